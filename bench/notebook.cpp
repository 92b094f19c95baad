/*
 * Builds repeatable generated notebooks and loads them into database files for the benchmarks.
 * generate_notebook and generate_body drive one seeded mt19937 through body_for, which appends
 * random Markdown blocks drawn from fixed topic and word tables until a size target is reached.
 * import_database inserts the notes in one transaction as unorganized Inbox rows. fill_database
 * runs the organization backfill on top of that, and make_version5_database replays that organized
 * result into a database migrated through only the first five migrations. copy_database, median
 * and ScratchDir are the helpers the benches use to reset, summarize and clean up.
 */
#include "notebook.h"

#include <stdlib.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "db/database.h"
#include "db/organization_pass.h"
#include "db/sqlite.h"
#include "db/uuid.h"

namespace penwick::bench {
namespace {

// Forty topics shared by every note, so many notes share words. A note's own topic also recurs
// inside its body: in one of seven paragraph words, two of three list items and half the
// sub-headings.
const std::vector<std::string> kTopics = {
    "budget planning",    "trip lisbon",        "garden tomatoes",   "release checklist", "team retrospective",
    "reading list",       "kitchen recipes",    "marathon training", "home renovation",   "client onboarding",
    "database migration", "quarterly goals",    "hiring pipeline",   "podcast ideas",     "tax documents",
    "wedding guests",     "camera settings",    "sourdough starter", "server outage",     "design review",
    "language learning",  "car maintenance",    "birthday party",    "investment notes",  "meeting minutes",
    "product roadmap",    "kubernetes cluster", "piano practice",    "moving house",      "book club",
    "security audit",     "newsletter draft",   "conference talk",   "garage sale",       "weekly groceries",
    "api design",         "family history",     "photo backup",      "yoga routine",      "board games"};

// Includes accented Portuguese words, so the generated text carries multi-byte UTF-8 as well as
// ASCII.
const std::vector<std::string> kWords = {
    "schedule", "decide",   "follow",    "draft",    "check",   "owner",    "numbers", "estimate", "priority",
    "question", "summary",  "detail",    "context",  "outcome", "problem",  "cost",    "risk",     "timeline",
    "friday",   "morning",  "evening",   "weekend",  "version", "update",   "change",  "issue",    "plan",
    "idea",     "reminder", "contact",   "price",    "option",  "budget",   "travel",  "quality",  "metric",
    "report",   "sketch",   "resource",  "approach", "balance", "progress", "support", "document", "archive",
    "café",     "reunião",  "orçamento", "prazo",    "lista",   "ideias",   "viagem",  "revisão",  "família"};

// Markdown fills three of the eight slots, so a note gets it with probability 3/8 and each other
// language with 1/8.
const std::vector<std::string> kLanguages = {"Plain Text", "Markdown", "Markdown",   "Markdown",
                                             "Python",     "SQL",      "JavaScript", "YAML"};

// Upper-cases an ASCII lower-case letter at the start or right after a space; other bytes pass
// through, so "trip lisbon" becomes "Trip Lisbon" and "café" keeps its accented letter.
std::string title_case(const std::string& text) {
  std::string out = text;
  bool start = true;
  for (char& c : out) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == ' ';
  }
  return out;
}

// Appends whole blocks while the body is shorter than `target`, so the result usually overshoots
// by up to one block. With a target of 0 it holds only the optional heading. Every call consumes
// numbers from the caller's engine, so each note depends on all the draws made before it.
std::string body_for(std::mt19937& random, const std::string& topic, std::size_t target) {
  auto word = [&] { return kWords[random() % kWords.size()]; };
  auto other_topic = [&] { return kTopics[random() % kTopics.size()]; };
  std::string body;
  // Two bodies in three open with a level-one heading.
  if (random() % 3 != 0) body += "# " + title_case(topic) + "\n\n";
  while (body.size() < target) {
    // Six equally likely cases; cases 0 and 1 share the paragraph, giving paragraphs a 2/6 chance.
    switch (random() % 6) {
      case 0:
      case 1: {  // a paragraph
        std::string line;
        // Between 8 and 27 words per paragraph.
        int length = 8 + static_cast<int>(random() % 20);
        for (int i = 0; i < length; ++i) {
          line += (random() % 7 == 0 ? topic : word()) + " ";
        }
        body += line + "\n\n";
        break;
      }
      case 2: {  // a list
        int items = 2 + static_cast<int>(random() % 5);
        for (int i = 0; i < items; ++i) {
          // Half the items are plain bullets, half unchecked task boxes.
          body += std::string(random() % 2 ? "- " : "- [ ] ") + word() + " " + (random() % 3 ? topic : word()) + " " +
                  word() + "\n";
        }
        body += "\n";
        break;
      }
      case 3:  // a sub-heading
        body += "## " + title_case(random() % 2 ? topic : other_topic()) + " " + word() + "\n";
        break;
      case 4: {  // a numbered list
        for (int i = 1; i <= 3; ++i) body += std::to_string(i) + ". " + word() + " " + word() + "\n";
        break;
      }
      default:  // a little code
        body += "```\nconst " + word() + " = load('" + word() + "');\nif (" + word() + ") { return 42; }\n```\n";
        break;
    }
  }
  return body;
}

}  // namespace

// The output depends only on `seed` and the order of draws, never on `count` apart from the
// reservation. So the first 100 notes of a 1,000-note notebook equal a 100-note notebook with the
// same seed. Each body targets 200 to 4,999 bytes.
std::vector<GeneratedNote> generate_notebook(std::size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<GeneratedNote> notes;
  notes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& topic = kTopics[random() % kTopics.size()];
    std::size_t size = 200 + random() % 4800;
    GeneratedNote note;
    // Half the notes get a title; half of those add " " plus i % 97. For example, i = 150 on the
    // budget topic gives "Budget Planning 53".
    if (random() % 2 == 0) note.title = title_case(topic) + (random() % 2 ? " " + std::to_string(i % 97) : "");
    note.content = body_for(random, topic, size);
    note.language = kLanguages[random() % kLanguages.size()];
    notes.push_back(std::move(note));
  }
  return notes;
}

// A fresh engine per call: the topic is drawn first, then the body continues from the same engine.
std::string generate_body(uint32_t seed, std::size_t bytes) {
  std::mt19937 random(seed);
  return body_for(random, kTopics[random() % kTopics.size()], bytes);
}

// Placeholder ?3 is bound once and fills both content and content_plain. Placeholder ?4 fills all
// three timestamps. Any failure throws, and a throw between BEGIN and COMMIT leaves the rows
// uncommitted.
void import_database(const std::filesystem::path& database, const std::vector<GeneratedNote>& notes) {
  auto conn = db::open_database(database);
  if (!conn) throw std::runtime_error(conn.error());
  if (Status s = conn->exec("BEGIN", ""); !s) throw std::runtime_error(s.error());
  auto insert = db::Statement::prepare(*conn,
                                       "INSERT INTO notes ( id, title, content, content_plain, created_at, updated_at, "
                                       "last_opened_at, status, language, primary_collection_id ) VALUES (?1, ?2, ?3, "
                                       "?3, ?4, ?4, ?4, 'active', ?5, 'inbox')",
                                       "");
  if (!insert) throw std::runtime_error(insert.error());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const GeneratedNote& note = notes[i];
    char stamp[32];
    // The stamp fields cycle with the note's index: for i = 13 the month is 2, the day 14, the
    // hour 13 and the minute 13.
    std::snprintf(stamp, sizeof stamp, "2026-%02zu-%02zuT%02zu:%02zu:00Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    // Reset before rebinding, so one prepared statement serves every row.
    insert->reset();
    insert->bind(1, db::new_note_id())
        .bind(2, note.title.empty() ? std::string("Untitled") : note.title)
        .bind(3, note.content)
        .bind(4, std::string(stamp))
        .bind(5, note.language);
    if (Status s = insert->run("insert: "); !s) throw std::runtime_error(s.error());
  }
  if (Status s = conn->exec("COMMIT", ""); !s) throw std::runtime_error(s.error());
  // Truncating the write-ahead log folds every row into the main file, which is the only file
  // copy_database copies.
  if (Status s = conn->exec("PRAGMA wal_checkpoint(TRUNCATE);", ""); !s) throw std::runtime_error(s.error());
}

// Works in three steps: import, then the backfill on a separate connection, then a checkpoint so
// the result sits in the main file.
void fill_database(const std::filesystem::path& database, const std::vector<GeneratedNote>& notes) {
  import_database(database, notes);
  auto conn = db::open_database(database);
  if (!conn) throw std::runtime_error(conn.error());
  // A search index whose triggers find a note's row by scanning the whole
  // index (schema version 5) would make the first pass quadratic: set such a
  // notebook up with the update trigger off and index it once.
  std::string trigger;
  {
    // Reads the update trigger's SQL text. It stays empty when the trigger is absent, and then
    // nothing is dropped or rebuilt.
    auto query =
        db::Statement::prepare(*conn, "SELECT sql FROM sqlite_master WHERE name = 'notes_fts_after_update'", "");
    if (query && query->step() == db::Step::Row) trigger = query->text(0);
  }
  const bool scanning = trigger.find("note_id = OLD.id") != std::string::npos;
  if (scanning) {
    // The trigger is dropped before the backfill, so the backfill's many note updates do not fire
    // the index scan once per row.
    if (Status s = conn->exec("DROP TRIGGER notes_fts_after_update;", ""); !s) throw std::runtime_error(s.error());
  }
  if (Status s = db::backfill_organization(*conn); !s) throw std::runtime_error(s.error());
  if (scanning) {
    // Rebuilds the search index from live notes in one statement, then recreates the trigger from
    // its saved SQL text, so the schema ends as it began.
    const std::string reindex =
        "DELETE FROM notes_fts; INSERT INTO notes_fts (note_id, title, content_plain) SELECT id, title, content_plain "
        "FROM notes WHERE status != 'deleted'; " +
        trigger + ";";
    if (Status s = conn->exec(reindex.c_str(), ""); !s) throw std::runtime_error(s.error());
  }
  if (Status s = conn->exec("PRAGMA wal_checkpoint(TRUNCATE);", ""); !s) throw std::runtime_error(s.error());
}

void make_version5_database(const std::filesystem::path& database, const std::vector<GeneratedNote>& notes,
                            std::size_t untitled) {
  // The organized notebook is built in a scratch folder, which is removed when this function
  // returns, after its rows have been copied.
  ScratchDir scratch;
  const auto organized = scratch.path() / "organized.sqlite";
  fill_database(organized, notes);
  sqlite3* handle = nullptr;
  // Opened with sqlite3_open directly, so only the migrations applied below run on this file.
  if (sqlite3_open(database.c_str(), &handle) != SQLITE_OK) throw std::runtime_error("open version 5 database");
  db::Connection conn(handle);
  auto run = [&](const std::string& sql) {
    if (Status s = conn.exec(sql.c_str(), ""); !s) throw std::runtime_error(s.error());
  };
  // WAL mode and the schema_migrations table are set up by hand before the first five migrations
  // are applied.
  run("PRAGMA journal_mode = WAL; CREATE TABLE IF NOT EXISTS schema_migrations ( version TEXT PRIMARY KEY, "
      "applied_at TEXT NOT NULL );");
  // The first five entries of migrations(), in their listed order.
  const std::vector<db::Migration> five(db::migrations().begin(), db::migrations().begin() + 5);
  if (Status s = db::apply_migrations(conn, five); !s) throw std::runtime_error(s.error());
  // The organized file is attached under the name `organized` so its tables can be read in the
  // same statements.
  run("ATTACH DATABASE '" + organized.string() + "' AS organized;");
  // temp.reset holds the first `untitled` notes with a derived title, in rowid order. Those rows
  // are stored titled "Untitled" with both auto_title fields NULL; every other row is copied as it
  // stands. Collections are cleared before the organized ones are copied in, all inside one
  // transaction.
  run("BEGIN;"
      "CREATE TEMP TABLE reset AS SELECT id FROM organized.notes WHERE auto_title_source IS NOT NULL ORDER BY rowid "
      "LIMIT " +
      std::to_string(untitled) +
      ";"
      "INSERT INTO notes SELECT id, CASE WHEN id IN (SELECT id FROM temp.reset) THEN 'Untitled' ELSE title END, "
      "content, content_plain, created_at, updated_at, last_opened_at, status, language, primary_collection_id, "
      "ai_summary, CASE WHEN id IN (SELECT id FROM temp.reset) THEN NULL ELSE auto_title_source END, CASE WHEN id IN "
      "(SELECT id FROM temp.reset) THEN NULL ELSE auto_title_confidence END FROM organized.notes ORDER BY rowid;"
      "DELETE FROM collections; INSERT INTO collections SELECT * FROM organized.collections;"
      "INSERT INTO note_collection_links SELECT * FROM organized.note_collection_links;"
      "INSERT INTO tags SELECT * FROM organized.tags;"
      "INSERT INTO note_tags SELECT * FROM organized.note_tags;"
      "COMMIT; DETACH DATABASE organized; PRAGMA wal_checkpoint(TRUNCATE);");
}

void copy_database(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Removes the target's WAL and shared-memory files first; a leftover WAL from an earlier copy
  // would otherwise be read together with the newly copied main file.
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(to.string() + suffix);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Takes the vector by value, so sorting leaves the caller's samples untouched. An empty vector
// gives 0. An even count averages the middle two: {3, 1, 4, 2} sorts to 1 2 3 4 and gives 2.5.
double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  std::size_t mid = samples.size() / 2;
  return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

ScratchDir::ScratchDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the folder's name is read back from
  // `pattern` after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "penwick-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Errors go into the error_code, so the destructor never throws.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace penwick::bench
