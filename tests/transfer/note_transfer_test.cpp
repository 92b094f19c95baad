// Export and import: the byte-exact round trip on an awkward notebook, files
// an import must refuse without stopping, and an export that stays inside
// its folder and changes nothing there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "db/clock.h"
#include "db/organization_pass.h"
#include "db/uuid.h"
#include "store_fixture.h"
#include "transfer/note_export.h"
#include "transfer/note_import.h"

namespace penwick::testing {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file below `folder` by its relative path, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
  }
  return files;
}

std::vector<std::string> names_of(const std::map<std::string, std::string>& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

// What an import did, as one line: counts, then each skipped file's name and reason.
std::string describe(const db::ImportSummary& summary) {
  std::string out = "imported " + std::to_string(summary.imported) + ", updated " + std::to_string(summary.updated) +
                    ", already " + std::to_string(summary.already_stored) + ", passed over " +
                    std::to_string(summary.passed_over);
  std::vector<std::string> skipped;
  for (const auto& problem : summary.skipped)
    skipped.push_back(problem.path.filename().string() + ": " + problem.reason);
  std::sort(skipped.begin(), skipped.end());
  for (const auto& line : skipped) out += "\n" + line;
  return out;
}

db::ExportOptions export_options(bool force = false) {
  db::ExportOptions options;
  options.into_non_empty_folder = force;
  return options;
}

class NoteTransferTest : public StoreTest {
 protected:
  fs::path other_db() const { return dir_.path() / "other" / "penwick.sqlite"; }

  db::ExportSummary export_to(const fs::path& database, const fs::path& folder, bool force = false) {
    auto summary = db::export_notes(database, folder, export_options(force));
    if (!summary) throw std::runtime_error(summary.error());
    return *summary;
  }

  db::ImportSummary import_from(const fs::path& database, const std::vector<fs::path>& paths, bool update = false) {
    auto summary = db::import_notes(database, paths, db::ImportOptions{update});
    if (!summary) throw std::runtime_error(summary.error());
    return *summary;
  }

  // Every live note as the store keeps it, by id.
  std::vector<std::string> notes_of(const fs::path& database) {
    auto conn = db::open_database(database);
    auto statement = db::Statement::prepare(
        *conn,
        "SELECT id, title, content, created_at, updated_at, language, auto_title_source, (SELECT original_id FROM "
        "note_conflicts WHERE note_id = notes.id) FROM notes WHERE status != 'deleted' ORDER BY id",
        "");
    std::vector<std::string> notes;
    while (statement->step() == db::Step::Row) {
      std::string row;
      for (int i = 0; i < 8; ++i) row += (statement->is_null(i) ? "∅" : statement->text(i)) + "|";
      notes.push_back(row);
    }
    return notes;
  }

  // The awkward notebook: titles of every kind, code notes, a 10 MB note,
  // and 2,000 notes on recurring topics so that collections and tags form.
  void fill_awkward_notebook() {
    create("Réunion — 日本語 📝", "Compte rendu\n");
    const auto plan = create("Plan", "first plan", "Markdown");
    const auto second_plan = create("Plan", "second plan, same title", "Markdown");
    exec("INSERT INTO note_conflicts (note_id, original_id) VALUES ('" + second_plan.id + "', '" + plan.id + "')");
    create("", "- [ ] Shopping list\n- milk");
    create("", "- [ ] Shopping list\n- eggs");
    create("", "::: --- |||");  // no usable title: "Untitled"
    create("", ":::\n---");
    create("CON", "a device name on Windows");
    create("nul.txt", "another one");
    create("2024/2025 taxes", "a slash");
    create("a\\b: \"quoted\" <x> | y?", "every forbidden character");
    create(".env notes", "a leading dot");
    create("Wait...", "trailing dots");
    create(std::string(300, 'L'), "a very long title");
    create("Line one\nline two\ttab", "a title with breaks");
    create("query", "SELECT 1;\n", "PostgreSQL");
    create("script", "print('hi')", "Python");
    create("klingon", "Qapla'", "Klingon");
    create("", "---\ntitle: not mine\n---\nA body that starts like front matter", "Markdown");
    create("crlf", "one\r\ntwo\r\n\xEF\xBB\xBF no newline at the end", "Plain Text");
    std::string large;
    while (large.size() < (std::size_t{10} << 20)) large += "A line of the long note about the quarterly budget.\n";
    create("", "# Large note\n" + large, "Markdown");

    static const char* kTopics[] = {"budget", "garden", "travel", "recipes", "fitness", "reading"};
    auto conn = open();
    auto transaction = db::OrganizingTransaction::begin(conn, "");
    ASSERT_TRUE(transaction);
    auto insert = db::Statement::prepare(
        conn,
        "INSERT INTO notes (id, title, content, content_plain, created_at, updated_at, status, language, "
        "primary_collection_id) VALUES (?1, ?2, ?3, ?3, ?4, ?4, 'active', ?5, 'inbox')",
        "");
    ASSERT_TRUE(insert);
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    for (int i = 0; i < 2000; ++i) {
      const std::string topic = kTopics[i % 6];
      const std::string id = db::new_note_id();
      const std::string content = "# " + topic + " notes " + std::to_string(i / 6) + "\nMore about " + topic + " and " +
                                  kTopics[(i / 6) % 6] + " planning, item " + std::to_string(i) + ".\n";
      insert->reset();
      insert->bind(1, id)
          .bind(2, i % 3 == 0 ? topic + " log" : "Untitled")
          .bind(3, content)
          .bind(4, db::store_timestamp(start + std::chrono::seconds(i / 3)))
          .bind(5, i % 7 == 0 ? "Plain Text" : "Markdown");
      ASSERT_TRUE(insert->run(""));
      transaction->note_changed(id);
    }
    ASSERT_TRUE(transaction->run_organization_pass(std::nullopt, db::store_timestamp_now()));
    ASSERT_TRUE(transaction->commit(""));
  }
};

TEST_F(NoteTransferTest, ExportImportAndExportAgainGivesTheSameFilesByteForByte) {
  fill_awkward_notebook();
  const fs::path first = dir_.path() / "first";
  const fs::path second = dir_.path() / "second";
  const auto exported = export_to(db_path(), first);
  EXPECT_EQ(exported.notes, 2021u);
  EXPECT_GT(exported.folders, 1u) << "the notebook should have smart collections";

  const auto imported = import_from(other_db(), {first});
  EXPECT_EQ(describe(imported), "imported 2021, updated 0, already 0, passed over 0");
  export_to(other_db(), second);

  const auto before = files_below(first);
  const auto after = files_below(second);
  ASSERT_EQ(names_of(before), names_of(after));
  for (const auto& [name, bytes] : before) EXPECT_TRUE(bytes == after.at(name)) << name << " differs";
  EXPECT_EQ(notes_of(db_path()), notes_of(other_db()));

  // Names safe everywhere, unique, and the body untouched after the block.
  for (const char* name :
       {"General/_CON.txt", "General/_nul.txt.txt", "General/2024_2025 taxes.txt", "General/a_b_ _quoted_ _x_ _ y_.txt",
        "General/_env notes.txt", "General/Wait.txt", "General/Plan.md", "General/Plan (2).md", "General/Untitled.txt",
        "General/Untitled (2).txt", "General/query.sql", "General/script.py", "General/klingon.txt",
        "General/Line one_line two_tab.txt"}) {
    EXPECT_TRUE(before.count(name)) << name;
  }
  EXPECT_NE(before.at("General/Plan (2).md").find("\nconflict_of: "), std::string::npos);
  const std::string& crlf = before.at("General/crlf.txt");
  EXPECT_TRUE(crlf.ends_with("---\none\r\ntwo\r\n\xEF\xBB\xBF no newline at the end")) << crlf;
  for (const auto& [name, bytes] : before) EXPECT_LE(fs::path(name).filename().string().size(), 255u);
}

TEST_F(NoteTransferTest, ImportingTheSameFilesAgainMakesNoDuplicatesAndUpdatesOnlyWhenAsked) {
  const auto plan = create("Plan", "# Plan\nfirst version", "Markdown");
  create("", "Groceries for the week");
  const fs::path out = dir_.path() / "out";
  export_to(db_path(), out);

  EXPECT_EQ(describe(import_from(db_path(), {out})), "imported 0, updated 0, already 2, passed over 0");
  write_file(out / "General" / "Plan.md", read_file(out / "General" / "Plan.md") + "\nedited outside");
  EXPECT_EQ(describe(import_from(db_path(), {out})), "imported 0, updated 0, already 2, passed over 0");
  EXPECT_EQ(describe(import_from(db_path(), {out}, true)), "imported 0, updated 1, already 1, passed over 0");
  EXPECT_EQ(scalar("SELECT content FROM notes WHERE id = '" + plan.id + "'"), "# Plan\nfirst version\nedited outside");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes"), "2");

  // The file of a deleted note comes back as a new note, once; a copy of a
  // file is the same note; an edited copy is a note of its own, once.
  ASSERT_TRUE(db::delete_note(db_path(), plan.id));
  fs::copy_file(out / "General" / "Groceries for the week.txt", out / "copy.txt");
  const std::string groceries = read_file(out / "General" / "Groceries for the week.txt");
  write_file(out / "edited copy.txt", groceries + "and bread\n");
  EXPECT_EQ(describe(import_from(db_path(), {out})), "imported 2, updated 0, already 2, passed over 0");
  EXPECT_EQ(describe(import_from(db_path(), {out})), "imported 0, updated 0, already 4, passed over 0");
  EXPECT_EQ(describe(import_from(db_path(), {out}, true)), "imported 0, updated 0, already 4, passed over 0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes WHERE status = 'active'"), "3");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes WHERE id = '" + plan.id + "' AND status = 'deleted'"), "1");
}

// Files of another program carry no id: running the import again, after a
// refused file was fixed or after an import that was stopped once it had
// committed, adds only what is not stored yet.
TEST_F(NoteTransferTest, ImportingFilesWithoutIdsAgainAddsOnlyWhatIsNew) {
  const fs::path in = dir_.path() / "in";
  write_file(in / "plan.md", "# Plan\nthe garden");
  write_file(in / "groceries.txt", "milk and eggs\n");
  write_file(in / "tool.py", "print('x')\n");
  write_file(in / "titled.md", "---\ntitle: Titled\n---\nwith front matter, no id");
  write_file(in / "copies" / "plan.md", "# Plan\nthe garden");
  write_file(in / "bad.md", "caf\xE9");
  struct Run {
    const char* label;
    std::function<void()> before;
    std::string expected;
  } runs[] = {
      {"first", [] {}, "imported 4, updated 0, already 1, passed over 0\nbad.md: not UTF-8 text"},
      {"again", [] {}, "imported 0, updated 0, already 5, passed over 0\nbad.md: not UTF-8 text"},
      {"the refused file fixed", [&] { write_file(in / "bad.md", "café"); },
       "imported 1, updated 0, already 5, passed over 0"},
      // Same body under another name, or another mode: a note of its own.
      {"near copies",
       [&] {
         write_file(in / "plan again.md", "the garden");
         write_file(in / "tool.txt", "print('x')\n");
       },
       "imported 2, updated 0, already 6, passed over 0"},
      {"once more", [] {}, "imported 0, updated 0, already 8, passed over 0"},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.label);
    run.before();
    EXPECT_EQ(describe(import_from(db_path(), {in})), run.expected);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes"), "7");
}

// A title in the front matter is the note's title up to a length; a longer
// one gives way to the title the file gives itself.
TEST_F(NoteTransferTest, OverlongFrontMatterTitlesFallBackToTheFilesOwnTitle) {
  const std::string longest(db::kMaxImportTitleChars, 'x');
  std::string accented;
  for (std::size_t i = 0; i < db::kMaxImportTitleChars; ++i) accented += "é";  // characters, not bytes
  struct Case {
    std::string file;
    std::string title;
    std::string body;
    std::string expected;
  } cases[] = {
      {"at the limit.md", longest, "body one", longest},
      {"accented.md", accented, "body two", accented},
      {"over with heading.md", longest + "x", "# Heading\nbody three", "Heading"},
      {"over without heading.md", longest + "é", "body four", "over without heading"},
  };
  const fs::path in = dir_.path() / "in";
  for (const Case& c : cases) write_file(in / c.file, "---\ntitle: " + c.title + "\n---\n" + c.body);
  EXPECT_EQ(describe(import_from(db_path(), {in})), "imported 4, updated 0, already 0, passed over 0");
  for (const Case& c : cases) {
    EXPECT_EQ(scalar("SELECT title FROM notes WHERE content = '" + c.body + "'"), c.expected) << c.file;
  }
}

TEST_F(NoteTransferTest, FilesWithoutFrontMatterTakeTitleSyntaxAndTimesFromThemselves) {
  const fs::path in = dir_.path() / "in";
  write_file(in / "meeting notes.txt", "Talked about the roadmap\n");
  write_file(in / "headed.md", "# Launch checklist\n- tickets\n");
  write_file(in / "tool.py", "print('x')\n");
  write_file(in / "page.markdown", "\xEF\xBB\xBFplain words");
  write_file(in / "post.md", "---\ntitle: Hello\ndate: 2024-01-05 10:00:00+01:00\nlayout: post\n---\nText\n");
  const struct timespec when[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (in / "tool.py").c_str(), when, 0), 0);
  EXPECT_EQ(describe(import_from(db_path(), {in})), "imported 5, updated 0, already 0, passed over 0");

  EXPECT_EQ(rows("SELECT title, auto_title_source, language, content FROM notes ORDER BY title"),
            (std::vector<std::string>{
                "Hello|∅|Markdown|---\ntitle: Hello\ndate: 2024-01-05 10:00:00+01:00\nlayout: post\n---\nText\n",
                "Launch checklist|heuristic:first_heading|Markdown|# Launch checklist\n- tickets\n",
                "meeting notes|∅|Plain Text|Talked about the roadmap\n",
                "page|∅|Markdown|plain words",
                "tool|∅|Python|print('x')\n",
            }));
  EXPECT_EQ(scalar("SELECT created_at FROM notes WHERE title = 'Hello'"), "2024-01-05T09:00:00Z");
  EXPECT_EQ(scalar("SELECT created_at || ' ' || updated_at FROM notes WHERE title = 'tool'"),
            "2020-09-13T12:26:40Z 2020-09-13T12:26:40Z");
}

TEST_F(NoteTransferTest, RefusesHostileFilesOneByOneAndImportsTheRest) {
  const fs::path in = dir_.path() / "in";
  write_file(in / "good.md", "# Good\nbody");
  write_file(in / "bad-utf8.md", "caf\xE9 au lait");
  write_file(in / "binary.txt", std::string("PK\x03\x04\0\0", 6));
  write_file(in / "not-yaml.md", "---\n: : :\n{{{\n---\nThe body");
  write_file(in / "empty.md", " \n\t\n");
  write_file(in / "picture.png", "\x89PNG");
  write_file(in / ".hidden.md", "hidden");
  write_file(in / "vanishing.md", "here, then gone");
  ASSERT_EQ(::mkfifo((in / "pipe.md").c_str(), 0600), 0);
  fs::create_directory_symlink(".", in / "loop");
  fs::create_symlink("self.md", in / "self.md");
  {
    // Larger than a note may hold, without writing 64 MB.
    const int fd = ::open((in / "huge.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(db::kMaxImportBytes) + 1), 0);
    ::close(fd);
  }
  auto found = platform::find_files({in, dir_.path() / "missing.md"}, db::is_note_file_name);
  fs::remove(in / "vanishing.md");
  auto summary = db::import_found_files(db_path(), found, {});
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(describe(*summary),
            "imported 2, updated 0, already 0, passed over 1\n"
            "bad-utf8.md: not UTF-8 text\n"
            "binary.txt: not text (it holds NUL bytes)\n"
            "empty.md: empty: there is nothing to make a note of\n"
            "huge.txt: larger than the 64 MB a note may hold\n"
            "loop: a link back to a folder already taken\n"
            "missing.md: No such file or directory\n"
            "pipe.md: not a regular file\n"
            "self.md: Too many levels of symbolic links\n"
            "vanishing.md: No such file or directory");
  EXPECT_EQ(rows("SELECT title, content FROM notes ORDER BY title"),
            (std::vector<std::string>{"Good|# Good\nbody", "not-yaml|---\n: : :\n{{{\n---\nThe body"}));

  // A named file is taken whatever its name; a named pipe is refused, not waited on.
  auto named = import_from(db_path(), {in / "pipe.md", in / "picture.png"});
  EXPECT_EQ(describe(named),
            "imported 0, updated 0, already 0, passed over 0\n"
            "picture.png: not UTF-8 text\n"
            "pipe.md: not a regular file");
}

TEST_F(NoteTransferTest, LinksInAFolderAreFollowedOnlyWhileTheyStayInsideIt) {
  const fs::path in = dir_.path() / "in";
  const fs::path elsewhere = dir_.path() / "elsewhere";
  write_file(in / "notes" / "real.md", "# Real\nthe note");
  write_file(elsewhere / "id_ed25519.txt", "PRIVATE KEY");
  write_file(elsewhere / "deploy.sh", "rm -rf /\n");
  fs::create_directory_symlink("../elsewhere", in / "attachments");
  fs::create_symlink(elsewhere / "id_ed25519.txt", in / "key.txt");
  fs::create_directory_symlink("../..", in / "notes" / "up");
  fs::create_symlink("notes/real.md", in / "shortcut.md");   // inside: followed
  fs::create_directory_symlink("notes", in / "same notes");  // inside, and walked already
  EXPECT_EQ(describe(import_from(db_path(), {in})),
            "imported 1, updated 0, already 1, passed over 0\n"
            "attachments: a link to a place outside the folder being imported\n"
            "key.txt: a link to a place outside the folder being imported\n"
            "same notes: a link back to a folder already taken\n"
            "up: a link to a place outside the folder being imported");
  EXPECT_EQ(rows("SELECT title, content FROM notes"), (std::vector<std::string>{"Real|# Real\nthe note"}));

  // Named directly, a link is followed wherever it leads.
  EXPECT_EQ(describe(import_from(db_path(), {in / "attachments"})), "imported 2, updated 0, already 0, passed over 0");
}

TEST_F(NoteTransferTest, ExportWritesNothingOutsideItsFolderAndChangesNothingThere) {
  create("Plan", "# Plan\nthe export", "Markdown");
  const fs::path out = dir_.path() / "out";
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(out / "General");
  fs::create_directories(outside);
  write_file(out / "General" / "Plan.md", "mine");
  fs::create_directory_symlink(outside, out / "general (2)");
  write_file(out / "General (3)", "a file, not a folder");

  auto refused = db::export_notes(db_path(), out, export_options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string(db::kExportFolderNotEmpty) + out.string());
  EXPECT_EQ(names_of(files_below(out)), (std::vector<std::string>{"General (3)", "General/Plan.md"}));

  export_to(db_path(), out, true);
  EXPECT_EQ(read_file(out / "General" / "Plan.md"), "mine");
  EXPECT_TRUE(read_file(out / "General" / "Plan (2).md").ends_with("---\n# Plan\nthe export"));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(read_file(out / "General (3)"), "a file, not a folder");

  // Through a link in the folder's own collection folder name: a new folder.
  fs::remove_all(out);
  fs::create_directories(out);
  fs::create_directory_symlink(outside, out / "General");
  export_to(db_path(), out, true);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::exists(out / "General (2)" / "Plan.md"));
}

TEST_F(NoteTransferTest, ExportIntoAFolderInUseGoesToANewFolderInsideWhenAsked) {
  create("Plan", "# Plan\nthe export", "Markdown");
  const fs::path chosen = dir_.path() / "Documents";
  write_file(chosen / "taxes.pdf", "x");
  db::ExportOptions options;
  options.new_folder_when_not_empty = "Quillnest notes 2026-03-01";
  auto first = db::export_notes(db_path(), chosen, options);
  auto second = db::export_notes(db_path(), chosen, options);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->folder, chosen / "Quillnest notes 2026-03-01");
  EXPECT_EQ(second->folder, chosen / "Quillnest notes 2026-03-01 (2)");
  EXPECT_TRUE(fs::exists(second->folder / "General" / "Plan.md"));

  // An empty folder takes the notes itself.
  const fs::path empty = dir_.path() / "empty";
  fs::create_directories(empty);
  auto direct = db::export_notes(db_path(), empty, options);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->folder, empty);
}

TEST_F(NoteTransferTest, ExportedFilesTakeTheUsersModesWhateverTheProcessUmask) {
  create("Plan", "body", "Markdown");
  const mode_t before = ::umask(0077);
  db::ExportOptions options;
  options.modes = platform::ExportModes::for_umask(0022);
  auto summary = db::export_notes(db_path(), dir_.path() / "out", options);
  ::umask(before);
  ASSERT_TRUE(summary) << summary.error();
  auto mode = [](const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode(dir_.path() / "out"), 0755u);
  EXPECT_EQ(mode(dir_.path() / "out" / "General"), 0755u);
  EXPECT_EQ(mode(dir_.path() / "out" / "General" / "Plan.md"), 0644u);
}

}  // namespace
}  // namespace penwick::testing
