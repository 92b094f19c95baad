#include <algorithm>
#include <random>

#include "db/clock.h"
#include "db/collections.h"
#include "db/note_store.h"
#include "db/organization_pass.h"
#include "organization/planner.h"
#include "store_fixture.h"

namespace penwick::testing {
namespace {

using organization::NoteOverride;

class OrganizationPassTest : public StoreTest {
 protected:
  void replay(unsigned seed, int steps, bool outside_writes);

  std::string primary_of(const std::string& id) {
    return scalar("SELECT primary_collection_id FROM notes WHERE id = '" + id + "'");
  }
};

TEST_F(OrganizationPassTest, EmptyNotebookKeepsOnlyAFreshInbox) {
  open();
  exec(
      "INSERT INTO collections VALUES ('smart:old', 'Old', 'smart', NULL, 't', 't', NULL);"
      "UPDATE collections SET name = 'Renamed', type = 'smart', rule_json = '{}' WHERE id = 'inbox';"
      "INSERT INTO notes (id, title, content, content_plain, created_at, updated_at, status, primary_collection_id) "
      "VALUES ('dead', 'Dead', 'x', 'x', 't', 't', 'deleted', 'smart:old');"
      "INSERT INTO note_collection_links VALUES ('dead', 'smart:old', 0.9, 'heuristic', 'r', 't');");
  db::Connection conn = open();
  ASSERT_TRUE(db::backfill_organization(conn));
  EXPECT_EQ(rows("SELECT id, name, type, rule_json FROM collections"),
            (std::vector<std::string>{
                R"(inbox|Inbox|system|{"kind":"fallback","reason":"low confidence notes stay here"})"}));
  EXPECT_EQ(primary_of("dead"), "inbox");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM note_collection_links"), "0");
}

// Three notes share a topic; a fourth only touches it.
TEST_F(OrganizationPassTest, RecurringTopicBecomesSmartCollectionWithLinksAndTags) {
  std::vector<std::string> ids;
  for (const char* quarter : {"Q1", "Q2", "Q3"}) {
    ids.push_back(
        create("Budget planning", std::string("Budget planning for ") + quarter + "\n- review budget numbers").id);
  }
  auto misc = create("Misc", "budget owners");

  // The two secondary collections are discovered, but no note has them as
  // primary, so they go again in the same pass, and their links with them.
  EXPECT_EQ(
      rows("SELECT id, name, type, rule_json FROM collections ORDER BY id"),
      (std::vector<std::string>{
          R"(inbox|Inbox|system|{"kind":"fallback","reason":"low confidence notes stay here"})",
          R"(smart:budget-plann|Budget Planning|smart|{"kind":"discovered","theme":"budget plann","noteCount":3,"corpusScore":15.45,"topTerms":["Budget Planning"]})"}));
  auto note = db::get_note(db_path(), ids[0]);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->primary_collection_id, "smart:budget-plann");
  EXPECT_EQ(note->primary_collection_name, "Budget Planning");
  ASSERT_EQ(note->collection_links.size(), 1u);
  EXPECT_NEAR(*note->collection_links[0].confidence, 0.96, 1e-9);
  EXPECT_EQ(note->collection_links[0].reason_text, "Matched recurring theme \"Budget Planning\": 3 notes mention it.");
  EXPECT_NEAR(*note->primary_collection_confidence, 0.96, 1e-9);
  // Tags: the note's themes but the one its collection stands for.
  std::vector<std::string> tags;
  for (const auto& tag : note->tags) tags.push_back(tag.id);
  EXPECT_EQ(tags, (std::vector<std::string>{"budget", "plann", "budget-number", "feedback-budget"}));

  auto other = db::get_note(db_path(), misc.id);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->primary_collection_id, "inbox");
  ASSERT_EQ(other->collection_links.size(), 1u);
  EXPECT_EQ(other->collection_links[0].reason_text,
            "Kept in General because no recurring topic crossed 58% confidence.");
  EXPECT_EQ(other->collection_links[0].confidence, 1.0);
}

TEST_F(OrganizationPassTest, ManualPlacementWinsOverEveryLaterPass) {
  auto a = create("Budget planning", "Budget planning for Q1");
  auto b = create("Budget planning", "Budget planning for Q2");
  auto trip = create("Trip Lisbon", "trip lisbon flight\ntrip lisbon hotel");
  auto trip2 = create("Trip Lisbon", "trip lisbon museums");
  ASSERT_EQ(primary_of(a.id), "smart:budget-plann");
  ASSERT_EQ(primary_of(trip.id), "smart:trip-lisbon");

  auto moved = db::move_note_to_collection(db_path(), trip.id, "smart:budget-plann");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->primary_collection_id, "smart:budget-plann");
  EXPECT_EQ(moved->primary_collection_confidence, std::nullopt);

  // Saves of any note run the pass again; the placement holds, keeps its
  // origin, reason and missing confidence, and there is one row for it.
  ASSERT_TRUE(db::save_note(db_path(), {trip.id, "Trip Lisbon", "trip lisbon flight\ntrip lisbon hotel\nmore", ""}));
  ASSERT_TRUE(db::save_note(db_path(), {b.id, "Budget planning", "Budget planning for Q3", ""}));
  EXPECT_EQ(primary_of(trip.id), "smart:budget-plann");
  EXPECT_EQ(
      rows("SELECT collection_id, confidence, assigned_by, reason_text FROM note_collection_links WHERE "
           "note_id = '" +
           trip.id + "' AND collection_id = 'smart:budget-plann'"),
      (std::vector<std::string>{"smart:budget-plann|∅|user:sidebar-menu|Moved from the sidebar note actions menu."}));

  // Moving to a collection the planner also links it to, and to the Inbox.
  ASSERT_TRUE(db::move_note_to_collection(db_path(), trip2.id, "smart:trip-lisbon"));
  ASSERT_TRUE(db::save_note(db_path(), {trip2.id, "Trip Lisbon", "trip lisbon museums!", ""}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM note_collection_links WHERE note_id = '" + trip2.id +
                   "' AND collection_id = 'smart:trip-lisbon'"),
            "1");
  ASSERT_TRUE(db::move_note_to_collection(db_path(), a.id, "inbox"));
  ASSERT_TRUE(db::save_note(db_path(), {a.id, "Budget planning", "Budget planning for Q1!", ""}));
  EXPECT_EQ(primary_of(a.id), "inbox");
  EXPECT_EQ(
      rows("SELECT assigned_by FROM note_collection_links WHERE note_id = '" + a.id + "' AND collection_id = 'inbox'"),
      (std::vector<std::string>{"user:sidebar-menu"}));
}

TEST_F(OrganizationPassTest, UnusedSmartCollectionsDisappearAndUserNamesSurvive) {
  auto a = create("Trip Lisbon", "trip lisbon flight");
  auto b = create("Trip Lisbon", "trip lisbon hotel");
  ASSERT_EQ(primary_of(a.id), "smart:trip-lisbon");
  ASSERT_TRUE(db::rename_collection(db_path(), "smart:trip-lisbon", "Lisbon 2027"));
  ASSERT_TRUE(db::save_note(db_path(), {a.id, "Trip Lisbon", "trip lisbon flight, aisle seat", ""}));
  EXPECT_EQ(rows("SELECT name, user_name FROM collections WHERE id = 'smart:trip-lisbon'"),
            (std::vector<std::string>{"Trip Lisbon|Lisbon 2027"}));

  ASSERT_TRUE(db::save_note(db_path(), {b.id, "Garden", "tomatoes basil", ""}));
  ASSERT_TRUE(db::delete_note(db_path(), a.id));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM collections WHERE id = 'smart:trip-lisbon'"), "0");
  EXPECT_EQ(primary_of(a.id), "inbox");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM note_collection_links WHERE collection_id = 'smart:trip-lisbon'"), "0");
}

// The documented pass, statement by statement, without any shortcut: the
// reference the store's pass must match row for row.
Status reference_pass(db::Connection& conn, const std::optional<NoteOverride>& override_note, const std::string& now) {
  using db::Statement;
  std::vector<organization::OrganizationInput> inputs;
  {
    auto q = Statement::prepare(
        conn, "SELECT id, title, content, auto_title_source, language FROM notes WHERE status != 'deleted'", "");
    while (q->step() == db::Step::Row) {
      organization::OrganizationInput input{q->text(0), q->text(1),          q->text(1),
                                            q->text(2), q->optional_text(3), q->optional_text(4).value_or("")};
      if (override_note && override_note->note_id == input.note_id) {
        input.requested_title = override_note->title;
        input.content = override_note->content;
        if (!override_note->language.empty()) input.language = override_note->language;
      }
      inputs.push_back(input);
    }
  }
  auto plan = organization::plan_organization(inputs);
  auto run = [&](const char* sql, auto bind) -> Status {
    auto s = Statement::prepare(conn, sql, "prepare: ");
    if (!s) return s.take_error();
    bind(*s);
    return s->run("run: ");
  };
  Status s =
      run("INSERT INTO collections (id, name, type, rule_json, created_at, updated_at) VALUES (?1, 'Inbox', "
          "'system', ?2, ?3, ?3) ON CONFLICT(id) DO UPDATE SET name = excluded.name, type = excluded.type, "
          "rule_json = excluded.rule_json, updated_at = excluded.updated_at",
          [&](Statement& st) { st.bind(1, "inbox").bind(2, organization::kInboxRuleJson).bind(3, now); });
  for (const auto& c : plan.collections) {
    if (!s) return s;
    s =
        run("INSERT INTO collections (id, name, type, rule_json, created_at, updated_at) VALUES (?1, ?2, 'smart', ?3, "
            "?4, ?4) ON CONFLICT(id) DO UPDATE SET name = excluded.name, type = excluded.type, rule_json = "
            "excluded.rule_json, updated_at = excluded.updated_at",
            [&](Statement& st) { st.bind(1, c.id).bind(2, c.name).bind(3, c.rule_json).bind(4, now); });
  }
  if (s)
    s = run("DELETE FROM note_collection_links WHERE assigned_by = ?1", [](Statement& st) { st.bind(1, "heuristic"); });
  if (s) s = run("DELETE FROM note_tags WHERE assigned_by = ?1", [](Statement& st) { st.bind(1, "heuristic"); });
  if (s) {
    s = run("UPDATE notes SET primary_collection_id = ?1 WHERE status = 'deleted'",
            [](Statement& st) { st.bind(1, "inbox"); });
  }
  for (const auto& note : plan.notes) {
    if (!s) return s;
    std::string primary(note.primary_collection_id);
    auto manual = Statement::prepare(conn,
                                     "SELECT collection_id FROM note_collection_links WHERE note_id = ?1 AND "
                                     "assigned_by = ?2 ORDER BY created_at DESC LIMIT 1",
                                     "");
    manual->bind(1, note.note_id).bind(2, "user:sidebar-menu");
    if (manual->step() == db::Step::Row) primary = manual->text(0);
    s =
        run("UPDATE notes SET title = ?2, auto_title_source = ?3, auto_title_confidence = ?4, primary_collection_id = "
            "?5 WHERE id = ?1",
            [&](Statement& st) {
              st.bind(1, note.note_id).bind(2, note.title).bind(4, note.auto_title_confidence).bind(5, primary);
              if (note.auto_title_source) st.bind(3, *note.auto_title_source);
            });
    for (const auto& link : note.links) {
      if (!s) return s;
      auto exists =
          Statement::prepare(conn, "SELECT 1 FROM note_collection_links WHERE note_id = ?1 AND collection_id = ?2", "");
      exists->bind(1, note.note_id).bind(2, link.collection_id);
      if (exists->step() == db::Step::Row) continue;
      s =
          run("INSERT INTO note_collection_links ( note_id, collection_id, confidence, assigned_by, reason_text, "
              "created_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
              [&](Statement& st) {
                st.bind(1, note.note_id).bind(2, link.collection_id).bind(3, link.confidence).bind(4, link.origin);
                st.bind(5, link.reason_text).bind(6, now);
              });
    }
    for (const auto& tag : note.tags) {
      if (!s) return s;
      // Tag names are unique: a tag of another id holding the name gives it
      // up, for "{name} ({id})" (or that with " 2", " 3" ... when taken).
      auto holder = Statement::prepare(conn, "SELECT id, name FROM tags WHERE name = ?1 AND id != ?2", "");
      holder->bind(1, tag.tag_name).bind(2, tag.tag_id);
      if (holder->step() == db::Step::Row) {
        const std::string id = holder->text(0);
        const std::string base = holder->text(1) + " (" + id + ")";
        std::string fresh = base;
        for (int n = 2;; ++n) {
          auto taken = Statement::prepare(conn, "SELECT 1 FROM tags WHERE name = ?1", "");
          taken->bind(1, fresh);
          if (taken->step() != db::Step::Row) break;
          fresh = base + " " + std::to_string(n);
        }
        s = run("UPDATE tags SET name = ?2 WHERE id = ?1", [&](Statement& st) { st.bind(1, id).bind(2, fresh); });
        if (!s) return s;
      }
      s = run("INSERT INTO tags (id, name) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET name = excluded.name",
              [&](Statement& st) { st.bind(1, tag.tag_id).bind(2, tag.tag_name); });
      if (!s) return s;
      s =
          run("INSERT INTO note_tags ( note_id, tag_id, confidence, assigned_by, reason_text, created_at ) VALUES (?1, "
              "?2, ?3, ?4, ?5, ?6)",
              [&](Statement& st) {
                st.bind(1, note.note_id).bind(2, tag.tag_id).bind(3, tag.confidence).bind(4, tag.origin);
                st.bind(5, tag.reason_text).bind(6, now);
              });
    }
  }
  if (!s) return s;
  std::vector<std::string> smart;
  {
    auto q = Statement::prepare(conn, "SELECT id FROM collections WHERE type = 'smart'", "");
    while (q->step() == db::Step::Row) smart.push_back(q->text(0));
  }
  for (const auto& id : smart) {
    auto count = Statement::prepare(
        conn, "SELECT COUNT(*) FROM notes WHERE status != 'deleted' AND primary_collection_id = ?1", "");
    count->bind(1, id);
    count->step();
    auto pinned = Statement::prepare(conn,
                                     "SELECT 1 FROM note_collection_links JOIN notes ON notes.id = "
                                     "note_collection_links.note_id WHERE note_collection_links.assigned_by = ?1 AND "
                                     "notes.status != 'deleted' AND note_collection_links.collection_id = ?2",
                                     "");
    pinned->bind(1, "user:sidebar-menu").bind(2, id);
    if (count->integer(0) < 1 && pinned->step() != db::Step::Row) {
      s = run("DELETE FROM collections WHERE id = ?1", [&](Statement& st) { st.bind(1, id); });
      if (!s) return s;
    }
  }
  return {};
}

std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Every row of the store's tables, for comparing two databases. Heuristic
// rows that the store left in place keep the time they were made; the
// reference rewrites them all. Every other column must match.
std::vector<std::string> rows_of(const std::filesystem::path& path) {
  std::vector<std::string> all;
  auto conn = db::open_database(path);
  for (const char* sql :
       {"SELECT * FROM notes ORDER BY id", "SELECT * FROM collections ORDER BY id",
        "SELECT note_id, collection_id, confidence, assigned_by, reason_text, CASE assigned_by WHEN 'heuristic' "
        "THEN '' ELSE created_at END FROM note_collection_links ORDER BY note_id, collection_id",
        "SELECT * FROM tags ORDER BY id",
        "SELECT note_id, tag_id, confidence, assigned_by, reason_text FROM note_tags ORDER BY note_id, tag_id"}) {
    auto q = db::Statement::prepare(*conn, sql, "");
    while (q->step() == db::Step::Row) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(q->handle()); ++i) row += (q->is_null(i) ? "∅" : q->text(i)) + "|";
      all.push_back(row);
    }
  }
  return all;
}

// Replays random operations on two databases: one through the store, one
// with the operations' own statements and the reference pass. Both must hold
// the same rows after every step, timestamps included (but the creation time
// of heuristic rows that the store did not need to rewrite). With
// `outside_writes`, another connection, kept open as another process would
// keep one, also writes straight into both files between the store's
// operations, as penwick-cli, another build or a hand-run SQL tool may.
void OrganizationPassTest::replay(unsigned seed, int steps, bool outside_writes) {
  const std::filesystem::path reference_path = dir_.path() / "reference.sqlite";
  std::mt19937 random(seed);
  const std::vector<std::string> topics = {"budget planning",    "trip lisbon",  "garden tomatoes", "release checklist",
                                           "team retrospective", "reading list", "kitchen recipes"};
  const std::vector<std::string> words = {"numbers",
                                          "owner",
                                          "flight",
                                          "hotel",
                                          "basil",
                                          "deploy",
                                          "notes",
                                          "review",
                                          "books",
                                          "pasta",
                                          "meeting",
                                          "quarter",
                                          "[hotel](https://example.com/hotel-booking)",
                                          "2026-10-19"};
  // Modes that read differently: headings, fenced code and comments.
  const std::vector<std::string> languages = {"Plain Text", "Markdown", "Python"};
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  auto make_body = [&] {
    std::string body = "# " + pick(topics) + "\n";
    for (int line = 0; line < 1 + static_cast<int>(random() % 4); ++line) {
      body += "- " + pick(topics) + " " + pick(words) + " " + pick(words) + "\n";
    }
    if (random() % 3 == 0) body += "```\n" + pick(topics) + " " + pick(words) + "\n```\n";
    return body;
  };
  // Runs `statement` then the reference pass on the reference database.
  auto mirror = [&](const std::string& statement, const std::optional<NoteOverride>& override_note,
                    const std::string& now) {
    auto conn = db::open_database(reference_path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("BEGIN", ""));
    ASSERT_TRUE(conn->exec(statement.c_str(), "")) << statement;
    ASSERT_TRUE(reference_pass(*conn, override_note, now));
    ASSERT_TRUE(conn->exec("COMMIT", ""));
  };

  open();
  {
    // The two files may have been made in different seconds.
    auto reference = db::open_database(reference_path);
    ASSERT_TRUE(reference);
    std::string sql = "UPDATE collections SET created_at = " + quote(scalar("SELECT created_at FROM collections")) +
                      " WHERE id = 'inbox'";
    ASSERT_TRUE(reference->exec(sql.c_str(), ""));
  }
  // The other writer's connections: open all along, one per file, with
  // foreign keys off, as a plain SQL tool has them.
  const auto plain_connection = [](const std::filesystem::path& path) {
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
    return db::Connection(handle);
  };
  db::Connection outside_store = plain_connection(db_path());
  db::Connection outside_reference = plain_connection(reference_path);
  std::vector<std::string> live;
  const db::PassCounts before = db::pass_counts();
  int outside = 0;
  for (int step = 0; step < steps; ++step) {
    const int action = live.size() < 6 ? 0 : static_cast<int>(random() % (outside_writes ? 10 : 8));
    if (action <= 1) {
      std::string title = random() % 2 ? "" : pick(topics);
      const std::string language = pick(languages);
      auto note = create(title, make_body(), language);
      live.push_back(note.id);
      mirror("INSERT INTO notes VALUES (" + quote(note.id) + ", " + quote(title.empty() ? "Untitled" : title) + ", " +
                 quote(note.content) + ", " + quote(note.content) + ", " + quote(note.created_at) + ", " +
                 quote(note.created_at) + ", " + quote(note.created_at) + ", 'active', " + quote(language) +
                 ", 'inbox', NULL, NULL, NULL)",
             NoteOverride{note.id, title.empty() ? "Untitled" : title, note.content, language}, note.created_at);
    } else if (action <= 3) {
      std::string id = pick(live);
      auto current = db::get_note(db_path(), id);
      ASSERT_TRUE(current) << current.error();
      std::string title = random() % 3 == 0 ? pick(topics) : current->title;
      // Mostly a few words typed at the end, sometimes a new body.
      std::string body = random() % 3 == 0 ? make_body() : current->content + pick(words) + " ";
      // Now and then the note changes its mode, alone or with its text.
      const std::string language = random() % 4 == 0 ? pick(languages) : current->language;
      if (random() % 5 == 0) body = current->content;
      auto saved = db::save_note(db_path(), {id, title, body, language});
      ASSERT_TRUE(saved) << saved.error();
      mirror("UPDATE notes SET content = " + quote(body) + ", content_plain = " + quote(body) + ", updated_at = " +
                 quote(saved->updated_at) + ", language = " + quote(language) + " WHERE id = " + quote(id),
             NoteOverride{id, title, body, language}, saved->updated_at);
    } else if (action == 4) {
      std::string id = pick(live);
      auto collections = db::list_collections(db_path());
      std::string target = (*collections)[random() % collections->size()].id;
      auto moved = db::move_note_to_collection(db_path(), id, target);
      ASSERT_TRUE(moved) << moved.error();
      auto conn = db::open_database(reference_path);
      ASSERT_TRUE(conn->exec(
          ("UPDATE notes SET primary_collection_id = " + quote(target) + ", updated_at = " + quote(moved->updated_at) +
           " WHERE id = " + quote(id) + "; DELETE FROM note_collection_links WHERE note_id = " + quote(id) +
           " AND assigned_by = 'user:sidebar-menu'; INSERT INTO note_collection_links VALUES (" + quote(id) + ", " +
           quote(target) + ", NULL, 'user:sidebar-menu', 'Moved from the sidebar note actions menu.', " +
           quote(moved->updated_at) +
           ") ON CONFLICT(note_id, collection_id) DO UPDATE SET confidence = NULL, assigned_by = "
           "excluded.assigned_by, reason_text = excluded.reason_text, created_at = "
           "excluded.created_at")
              .c_str(),
          ""));
    } else if (action == 5) {
      std::size_t index = random() % live.size();
      std::string id = live[index];
      live.erase(live.begin() + static_cast<long>(index));
      ASSERT_TRUE(db::delete_note(db_path(), id));
      std::string now = scalar("SELECT updated_at FROM notes WHERE id = " + quote(id));
      mirror("UPDATE notes SET status = 'deleted', updated_at = " + quote(now) +
                 ", primary_collection_id = 'inbox' WHERE id = " + quote(id),
             std::nullopt, now);
    } else if (action == 6) {
      // Delete a smart collection (with the notes filed in it) now and then.
      auto collections = db::list_collections(db_path());
      ASSERT_TRUE(collections);
      std::vector<std::string> smart;
      for (const auto& c : *collections) {
        if (c.collection_type == "smart" && c.note_count <= 2) smart.push_back(c.id);
      }
      if (smart.empty() || random() % 3 != 0) continue;
      const std::string id = pick(smart);
      const auto gone = rows("SELECT id FROM notes WHERE status != 'deleted' AND primary_collection_id = " + quote(id));
      ASSERT_TRUE(db::delete_collection(db_path(), id));
      for (const std::string& note : gone) live.erase(std::find(live.begin(), live.end(), note));
      std::string now = scalar("SELECT MAX(updated_at) FROM notes");
      mirror("UPDATE notes SET status = 'deleted', updated_at = " + quote(now) +
                 ", primary_collection_id = 'inbox' WHERE primary_collection_id = " + quote(id) +
                 " AND status != 'deleted'; DELETE FROM collections WHERE id = " + quote(id),
             std::nullopt, now);
    } else if (action == 7) {
      auto collections = db::list_collections(db_path());
      const std::string id = (*collections)[random() % collections->size()].id;
      if (id == "inbox") continue;
      ASSERT_TRUE(db::rename_collection(db_path(), id, pick(words)));
      auto conn = db::open_database(reference_path);
      ASSERT_TRUE(conn->exec(("ATTACH DATABASE " + quote(db_path().string()) +
                              " AS store; UPDATE main.collections SET user_name = (SELECT user_name FROM "
                              "store.collections WHERE id = " +
                              quote(id) + "), updated_at = (SELECT updated_at FROM store.collections WHERE id = " +
                              quote(id) + ") WHERE id = " + quote(id) + "; DETACH DATABASE store;")
                                 .c_str(),
                             ""));
    } else {
      // The other writer changes the same rows in both files.
      ++outside;
      const std::string id = pick(live);
      const std::string body = make_body();
      std::vector<std::string> writes = {
          "UPDATE notes SET content = " + quote(body) + ", content_plain = " + quote(body) + " WHERE id = " + quote(id),
          "UPDATE notes SET title = " + quote(pick(topics)) +
              ", auto_title_source = NULL, auto_title_confidence = "
              "NULL WHERE id = " +
              quote(id),
          "DELETE FROM note_tags WHERE note_id = " + quote(id),
          "UPDATE note_collection_links SET confidence = 0.5, reason_text = 'edited' WHERE note_id = " + quote(id),
          "INSERT INTO notes (id, title, content, content_plain, created_at, updated_at, status, language, "
          "primary_collection_id) VALUES ('imported-" +
              std::to_string(step) + "', 'Untitled', " + quote(body) + ", " + quote(body) +
              ", '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 'active', 'Plain Text', NULL)",
          "UPDATE notes SET status = 'deleted' WHERE id = " + quote(id),
          "UPDATE tags SET name = name || ' (renamed)' WHERE id IN (SELECT tag_id FROM note_tags WHERE note_id = " +
              quote(id) + ")",
          "DELETE FROM collections WHERE id IN (SELECT primary_collection_id FROM notes WHERE id = " + quote(id) +
              " AND primary_collection_id LIKE 'smart:%')",
          "INSERT OR REPLACE INTO note_collection_links VALUES (" + quote(id) +
              ", 'inbox', NULL, 'user:sidebar-menu', 'placed by a script', '2027-06-01T00:00:00Z')",
      };
      const std::size_t kind = random() % writes.size();
      ASSERT_TRUE(outside_store.exec(writes[kind].c_str(), "")) << writes[kind];
      ASSERT_TRUE(outside_reference.exec(writes[kind].c_str(), "")) << writes[kind];
      if (kind == 4) live.push_back("imported-" + std::to_string(step));
      if (kind == 5) live.erase(std::find(live.begin(), live.end(), id));
      if (kind == 7) live = rows("SELECT id FROM notes WHERE status != 'deleted'");
      continue;  // compared after the next pass
    }
    // get_note wrote last_opened_at on one side only.
    exec("UPDATE notes SET last_opened_at = NULL");
    auto conn = db::open_database(reference_path);
    ASSERT_TRUE(conn->exec("UPDATE notes SET last_opened_at = NULL", ""));
    ASSERT_EQ(rows_of(db_path()), rows_of(reference_path)) << "after step " << step;
  }
  EXPECT_GT(std::stoi(scalar("SELECT COUNT(*) FROM collections WHERE type = 'smart'")), 0);
  // Most passes started from what the last one left; every outside write
  // made the next pass read everything again.
  const db::PassCounts after = db::pass_counts();
  EXPECT_GT(after.remembered - before.remembered, static_cast<std::size_t>(steps / 3));
  if (outside_writes) {
    EXPECT_GT(outside, 5);
  }
}

TEST_F(OrganizationPassTest, StorePassMatchesFullRewriteRowForRow) { replay(7, 80, false); }

// No cache may serve a stale plan: another connection writes straight into
// the database between the store's operations, and every pass after it
// still gives the rows of a full rewrite.
TEST_F(OrganizationPassTest, OutsideWritesNeverLeaveAStalePlan) { replay(11, 120, true); }

// A start on an organized notebook has nothing to do: it needs no write lock
// (another connection holds it all along) and changes nothing.
TEST_F(OrganizationPassTest, StartOnAnOrganizedNotebookWritesNothing) {
  create("Budget planning", "Budget planning for Q1");
  create("Budget planning", "Budget planning for Q2");
  create("", "Trip to Lisbon\nflights");
  const auto before = snapshot();
  db::Connection writer = open();
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE", ""));
  db::forget_remembered_organization();
  auto started = db::initialize_note_store_at(db_path());
  EXPECT_TRUE(started) << started.error();
  ASSERT_TRUE(writer.exec("ROLLBACK", ""));
  EXPECT_EQ(snapshot(), before);
}

// Rows written without a pass (an import, a title typed by hand) are
// organized at the next start exactly as a full pass organizes them; the
// start records the notebook as organized, and the next start writes nothing.
TEST_F(OrganizationPassTest, StartOrganizesWhatChangedSinceTheLastPass) {
  create("Budget planning", "Budget planning for Q1");
  create("Budget planning", "Budget planning for Q2");
  exec(
      "INSERT INTO notes (id, title, content, content_plain, created_at, updated_at, status, language, "
      "primary_collection_id) VALUES ('imported', 'Untitled', '# Budget planning\nQ3', '# Budget planning\nQ3', "
      "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 'active', 'Plain Text', NULL);"
      "UPDATE notes SET title = 'Typed by hand', auto_title_source = NULL WHERE title = 'Budget planning' AND "
      "rowid = (SELECT MIN(rowid) FROM notes)");
  const std::filesystem::path reference_path = dir_.path() / "reference.sqlite";
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
  std::filesystem::copy_file(db_path(), reference_path);

  db::forget_remembered_organization();
  ASSERT_TRUE(db::initialize_note_store_at(db_path()));
  EXPECT_EQ(scalar("SELECT title FROM notes WHERE id = 'imported'"), "Budget planning");
  {
    const std::string now = scalar("SELECT updated_at FROM collections WHERE id = 'inbox'");
    auto conn = db::open_database(reference_path);
    ASSERT_TRUE(conn && conn->exec("BEGIN", ""));
    ASSERT_TRUE(reference_pass(*conn, std::nullopt, now));
    ASSERT_TRUE(conn->exec("COMMIT", ""));
  }
  EXPECT_EQ(rows_of(db_path()), rows_of(reference_path));
  EXPECT_EQ(scalar("SELECT organized_token = change_token FROM organization_state"), "1");

  const auto before = snapshot();
  db::forget_remembered_organization();
  ASSERT_TRUE(db::initialize_note_store_at(db_path()));
  EXPECT_EQ(snapshot(), before);
}

// Many rows of each kind at once (as after an import, then a script that
// rewrote bodies, links and tags): the pass writes them in bulk and still
// leaves the rows of a full rewrite.
TEST_F(OrganizationPassTest, StartOverAManyNoteImportMatchesFullRewrite) {
  const std::vector<std::string> first = {"garden", "budget", "kitchen", "travel", "reading", "release", "fitness"};
  const std::vector<std::string> second = {"planning", "checklist", "journal", "review", "ideas", "schedule"};
  const auto import = [&](int from, int count, std::size_t shift) {
    std::string sql;
    for (int i = from; i < from + count; ++i) {
      const std::size_t n = static_cast<std::size_t>(i) + shift;
      const std::string topic = first[n % first.size()] + " " + second[(n / first.size()) % second.size()];
      const std::string body = "# " + topic + "\n- " + topic + " notes " + std::to_string(i) + "\n";
      sql +=
          "INSERT INTO notes (id, title, content, content_plain, created_at, updated_at, status, language, "
          "primary_collection_id) VALUES ('imported-" +
          std::to_string(i) + "', 'Untitled', " + quote(body) + ", " + quote(body) +
          ", '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 'active', 'Plain Text', NULL) ON CONFLICT(id) DO "
          "UPDATE SET content = excluded.content, content_plain = excluded.content_plain;";
    }
    return sql;
  };
  const std::filesystem::path reference_path = dir_.path() / "reference.sqlite";
  // Starts the store on its file, runs the reference pass on a copy of the
  // file as it was before, and compares.
  const auto start_and_compare = [&] {
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::filesystem::remove(reference_path);
    std::filesystem::copy_file(db_path(), reference_path);
    db::forget_remembered_organization();
    ASSERT_TRUE(db::initialize_note_store_at(db_path()));
    const std::string now = scalar("SELECT updated_at FROM collections WHERE id = 'inbox'");
    auto conn = db::open_database(reference_path);
    ASSERT_TRUE(conn && conn->exec("BEGIN", ""));
    ASSERT_TRUE(reference_pass(*conn, std::nullopt, now));
    ASSERT_TRUE(conn->exec("COMMIT", ""));
    EXPECT_EQ(rows_of(db_path()), rows_of(reference_path));
  };
  open();
  exec(import(0, 300, 0));
  start_and_compare();
  EXPECT_GT(std::stoi(scalar("SELECT COUNT(*) FROM note_collection_links WHERE assigned_by = 'heuristic'")), 100);
  EXPECT_GT(std::stoi(scalar("SELECT COUNT(*) FROM tags")), 32);

  // Half the bodies move to other topics, more notes arrive, and a script
  // changes heuristic rows and tag names behind the store's back.
  exec(import(0, 150, 5) + import(300, 100, 0) +
       "UPDATE note_collection_links SET confidence = 0.01 WHERE assigned_by = 'heuristic';"
       "UPDATE note_tags SET reason_text = 'edited' WHERE assigned_by = 'heuristic';"
       "UPDATE tags SET name = name || ' (renamed)';"
       "INSERT INTO tags (id, name) VALUES ('intruder', 'Garden');");
  start_and_compare();
  EXPECT_EQ(scalar("SELECT name FROM tags WHERE id = 'intruder'"), "Garden (intruder)");
}

// A notebook organized under the earlier naming rules (names made from the
// stemmed keys, the older reason texts) is brought up to date at the next
// start: collections and tags take the notes' own words, automatic titles
// follow the content, and what the user typed or renamed stays. A tag that
// no note carries any more but that holds a name a tag now takes gives the
// name up; two tags may swap names. The result is the full rewrite's.
TEST_F(OrganizationPassTest, StartUpgradesANotebookOrganizedUnderEarlierRules) {
  const auto a = create("Budget planning", "Budget planning for Q1\n- review budget numbers");
  const auto b = create("Budget planning", "Budget planning for Q2\n- review budget numbers");
  const auto heading = create("", "# Shopping lists\nshopping lists for the week");
  const auto typed = create("my shopping", "shopping lists\nshopping lists");
  ASSERT_TRUE(db::rename_collection(db_path(), "smart:budget-plann", "Money"));
  exec(
      "UPDATE collections SET name = 'Budget Plann', rule_json = replace(rule_json, 'Budget Planning', 'Budget "
      "Plann') WHERE id = 'smart:budget-plann';"
      "UPDATE note_collection_links SET reason_text = 'Matched recurring theme \"Budget Plann\" shared across 2 "
      "notes.' WHERE collection_id = 'smart:budget-plann';"
      "UPDATE tags SET name = upper(id);"
      "UPDATE tags SET name = 'Planning' WHERE id = 'budget';"
      "UPDATE tags SET name = 'Budget' WHERE id = 'plann';"
      "INSERT INTO tags (id, name) VALUES ('old', 'Shopping');"
      "UPDATE notes SET title = 'Shopp', auto_title_source = 'heuristic:first_heading' WHERE id = '" +
      heading.id +
      "';"
      "UPDATE organization_state SET organized_token = change_token, organized_by = 'planner-1/pass-1';");
  const std::filesystem::path reference_path = dir_.path() / "reference.sqlite";
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
  std::filesystem::copy_file(db_path(), reference_path);

  db::forget_remembered_organization();
  auto started = db::initialize_note_store_at(db_path());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(rows("SELECT name, user_name FROM collections WHERE id = 'smart:budget-plann'"),
            (std::vector<std::string>{"Budget Planning|Money"}));
  EXPECT_EQ(scalar("SELECT reason_text FROM note_collection_links WHERE note_id = '" + a.id +
                   "' AND collection_id = 'smart:budget-plann'"),
            "Matched recurring theme \"Budget Planning\": 2 notes mention it.");
  EXPECT_EQ(rows("SELECT id, name FROM tags WHERE id IN ('budget', 'plann', 'feedback-budget', 'shopp', 'old') "
                 "ORDER BY id"),
            (std::vector<std::string>{"budget|Budget", "feedback-budget|Review Budget", "old|Shopping (old)",
                                      "plann|Planning", "shopp|Shopping"}));
  EXPECT_EQ(scalar("SELECT title FROM notes WHERE id = '" + heading.id + "'"), "Shopping lists");
  EXPECT_EQ(scalar("SELECT title FROM notes WHERE id = '" + typed.id + "'"), "my shopping");
  EXPECT_EQ(scalar("SELECT title FROM notes WHERE id = '" + b.id + "'"), "Budget planning");

  const std::string now = scalar("SELECT updated_at FROM collections WHERE id = 'inbox'");
  {
    auto conn = db::open_database(reference_path);
    ASSERT_TRUE(conn && conn->exec("BEGIN", ""));
    ASSERT_TRUE(reference_pass(*conn, std::nullopt, now));
    ASSERT_TRUE(conn->exec("COMMIT", ""));
  }
  EXPECT_EQ(rows_of(db_path()), rows_of(reference_path));

  // The next start finds it organized and writes nothing.
  const auto before = snapshot();
  db::forget_remembered_organization();
  ASSERT_TRUE(db::initialize_note_store_at(db_path()));
  EXPECT_EQ(snapshot(), before);
}

// Tag names are unique. A save never fails because a tag of another id (one
// no note carries, a script's) holds the name a tag now takes: that tag
// gives the name up for "{name} ({id})", numbered when that is taken too.
TEST_F(OrganizationPassTest, ATagHoldingAWantedNameGivesItUp) {
  open();
  exec("INSERT INTO tags (id, name) VALUES ('intruder', 'Budget'), ('other', 'Budget (intruder)')");
  auto created = db::create_note(db_path(), {"Budget", "budget numbers", ""});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(rows("SELECT id, name FROM tags WHERE id IN ('budget', 'intruder', 'other') ORDER BY id"),
            (std::vector<std::string>{"budget|Budget", "intruder|Budget (intruder) 2", "other|Budget (intruder)"}));
  // The next pass, from what this one left, finds the names in place.
  ASSERT_TRUE(db::save_note(db_path(), {created->id, "Budget", "budget numbers and more", ""}));
  EXPECT_EQ(rows("SELECT id, name FROM tags WHERE id IN ('budget', 'intruder', 'other') ORDER BY id"),
            (std::vector<std::string>{"budget|Budget", "intruder|Budget (intruder) 2", "other|Budget (intruder)"}));
}

// A start whose record of the organization is stale, but whose pass would
// change nothing (here: the record was cleared), only reads: it succeeds
// while another connection holds the write lock, and records the notebook as
// organized once the lock is free.
TEST_F(OrganizationPassTest, StartWithNothingToChangeOnlyReads) {
  create("Budget planning", "Budget planning for Q1");
  create("Budget planning", "Budget planning for Q2");
  exec("UPDATE organization_state SET organized_token = NULL");
  const auto before = snapshot();
  {
    db::Connection writer = open();
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE", ""));
    db::forget_remembered_organization();
    auto started = db::initialize_note_store_at(db_path());
    EXPECT_TRUE(started) << started.error();
    ASSERT_TRUE(writer.exec("ROLLBACK", ""));
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(scalar("SELECT organized_token IS NULL FROM organization_state"), "1");
  db::forget_remembered_organization();
  ASSERT_TRUE(db::initialize_note_store_at(db_path()));
  EXPECT_EQ(scalar("SELECT organized_token = change_token FROM organization_state"), "1");
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace penwick::testing
