// The notes folder on its own: passes driven one at a time over a temporary
// notebook and folder, and penwick-cli mirror killed in the middle of edits
// on both sides.
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "db/notes.h"
#include "store_fixture.h"
#include "transfer/notes_folder.h"

namespace penwick::testing {
namespace {

namespace fs = std::filesystem;
using transfer::MirrorReport;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Replaces a file the way editors and sync tools do: a new file renamed
// over the old one.
void replace_file(const fs::path& path, std::string_view bytes) {
  const fs::path temp = path.parent_path() / ".editor-save.tmp";
  write_file(temp, bytes);
  fs::rename(temp, path);
}

std::string id_line(const std::string& text) {
  const auto at = text.find("\nid: ");
  return at == std::string::npos ? "" : text.substr(at + 5, text.find('\n', at + 5) - at - 5);
}

class NotesFolderTest : public StoreTest {
 protected:
  fs::path folder() const { return dir_.path() / "notes"; }

  MirrorReport sync(std::chrono::milliseconds settle = std::chrono::milliseconds(0)) {
    if (!mirror_ || settle != settle_) {
      auto opened = transfer::NotesFolder::open(db_path(), folder(), {settle});
      if (!opened) throw std::runtime_error(opened.error());
      mirror_.emplace(std::move(*opened));
      settle_ = settle;
    }
    auto report = mirror_->sync();
    if (!report) throw std::runtime_error(report.error());
    return *report;
  }

  // The folder's files (hidden ones aside), relative, sorted.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder())) {
      if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".")) {
        out.push_back(fs::relative(entry.path(), folder()).string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Live notes as "title|content", sorted.
  std::vector<std::string> live() {
    return rows("SELECT title || '|' || content FROM notes WHERE status != 'deleted' ORDER BY 1");
  }

  db::NoteRecord save(const db::NoteRecord& note, const std::string& title, const std::string& content) {
    auto saved = db::save_note(db_path(), {note.id, title, content, note.language});
    if (!saved) throw std::runtime_error(saved.error());
    return *saved;
  }

  std::optional<transfer::NotesFolder> mirror_;
  std::chrono::milliseconds settle_{0};
};

TEST_F(NotesFolderTest, EveryEditInTheAppReachesItsFile) {
  // A body with no final line break, CRLF and a front-matter look-alike
  // must come out byte for byte.
  const std::string body = "# Plan\r\n---\ntitle: not mine\n---\nlast line";
  auto plan = create("", body, "Markdown");
  auto typed = create("Shopping", "eggs", "Plain Text");
  MirrorReport first = sync();
  EXPECT_EQ(first.files_written, 2u);
  ASSERT_EQ(files(), (std::vector<std::string>{"Plan.md", "Shopping.txt"}));
  const std::string plan_file = read_file(folder() / "Plan.md");
  EXPECT_TRUE(plan_file.ends_with("\n---\n" + body)) << plan_file;
  EXPECT_EQ(id_line(plan_file), plan.id);
  EXPECT_EQ(sync().changed_anything(), false);

  // A changed body; an automatic title that changes keeps the file's name.
  save(plan, "", "# Plan B\nmore");
  // A typed title renames the file.
  save(typed, "Groceries", "eggs and milk");
  MirrorReport second = sync();
  EXPECT_EQ(second.files_written, 2u);
  ASSERT_EQ(files(), (std::vector<std::string>{"Groceries.txt", "Plan.md"}));
  EXPECT_TRUE(read_file(folder() / "Plan.md").ends_with("---\n# Plan B\nmore"));
  EXPECT_TRUE(read_file(folder() / "Groceries.txt").ends_with("---\neggs and milk"));
  EXPECT_EQ(id_line(read_file(folder() / "Groceries.txt")), typed.id);
  EXPECT_EQ(live(), (std::vector<std::string>{"Groceries|eggs and milk", "Plan B|# Plan B\nmore"}));

  // A deleted note's file goes.
  ASSERT_TRUE(db::delete_note(db_path(), typed.id));
  EXPECT_EQ(sync().files_removed, 1u);
  EXPECT_EQ(files(), (std::vector<std::string>{"Plan.md"}));
  EXPECT_FALSE(sync().changed_anything());
}

TEST_F(NotesFolderTest, EveryKindOfFolderEditReachesTheNotes) {
  auto plan = create("", "# Plan\nstart", "Markdown");
  create("", "# Other\nstays", "Markdown");
  sync();
  const std::string header = read_file(folder() / "Plan.md").substr(0, read_file(folder() / "Plan.md").find("# Plan"));

  // Written in place.
  write_file(folder() / "Plan.md", header + "# Plan\nwritten in place");
  EXPECT_EQ(sync().notes_updated, 1u);
  EXPECT_EQ(scalar("SELECT content FROM notes WHERE id = '" + plan.id + "'"), "# Plan\nwritten in place");

  // Replaced through a rename, as editors save.
  replace_file(folder() / "Plan.md", header + "# Plan\nreplaced");
  EXPECT_EQ(sync().notes_updated, 1u);
  EXPECT_EQ(scalar("SELECT content FROM notes WHERE id = '" + plan.id + "'"), "# Plan\nreplaced");

  // Renamed, then moved into a sub-folder with a change: the same note.
  fs::rename(folder() / "Plan.md", folder() / "Renamed.md");
  MirrorReport renamed = sync();
  EXPECT_EQ(renamed.notes_created + renamed.notes_deleted + renamed.files_written, 0u);
  fs::create_directories(folder() / "work");
  fs::rename(folder() / "Renamed.md", folder() / "work" / "Renamed.md");
  write_file(folder() / "work" / "Renamed.md", header + "# Plan\nmoved and changed");
  MirrorReport moved = sync();
  EXPECT_EQ(moved.notes_updated, 1u);
  EXPECT_EQ(moved.notes_created + moved.notes_deleted, 0u);
  EXPECT_EQ(files(), (std::vector<std::string>{"Other.md", "work/Renamed.md"}));
  EXPECT_EQ(scalar("SELECT count(*) FROM notes WHERE status != 'deleted'"), "2");

  // An app edit after the move goes to the moved file.
  save(plan, "", "# Plan\nfrom the app");
  sync();
  EXPECT_TRUE(read_file(folder() / "work" / "Renamed.md").ends_with("# Plan\nfrom the app"));

  // A new file becomes a note and gets its id written into its front matter.
  write_file(folder() / "Idea.md", "# Idea\nfresh");
  EXPECT_EQ(sync().notes_created, 1u);
  const std::string idea = read_file(folder() / "Idea.md");
  EXPECT_TRUE(idea.ends_with("---\n# Idea\nfresh")) << idea;
  EXPECT_EQ(scalar("SELECT title || '|' || content FROM notes WHERE id = '" + id_line(idea) + "'"),
            "Idea|# Idea\nfresh");
  EXPECT_FALSE(sync().changed_anything());

  // A removed file moves its note to the deleted ones (restorable there).
  fs::remove(folder() / "work" / "Renamed.md");
  EXPECT_EQ(sync().notes_deleted, 1u);
  EXPECT_EQ(scalar("SELECT status FROM notes WHERE id = '" + plan.id + "'"), "deleted");
  EXPECT_EQ(live(), (std::vector<std::string>{"Idea|# Idea\nfresh", "Other|# Other\nstays"}));
}

// A pass told where the folder changed (as the watch tells it) reaches what
// a full look would, and takes every other file as recorded.
TEST_F(NotesFolderTest, APassThatLooksOnlyWhereTheFolderChangedReachesTheSameNotes) {
  auto plan = create("", "# Plan\nstart", "Markdown");
  auto other = create("", "# Other\nstays", "Markdown");
  sync();
  auto look = [&](std::set<std::string> touched) {
    auto report = mirror_->sync(touched);
    if (!report) throw std::runtime_error(report.error());
    return *report;
  };
  auto content = [&](const std::string& id) { return scalar("SELECT content FROM notes WHERE id = '" + id + "'"); };

  // Nothing touched: a save in the app still goes out; a new note gets a
  // name no file in the folder has, recorded or not.
  write_file(folder() / "Idea.md", std::string("\0binary", 7));
  EXPECT_EQ(look({"Idea.md"}).problems.size(), 1u);
  save(plan, "", "# Plan\nfrom the app");
  create("", "# Idea\nin the app", "Markdown");
  MirrorReport out = look({});
  EXPECT_EQ(out.files_written, 2u);
  EXPECT_TRUE(out.problems.empty()) << "said once while the file stays as it is";
  EXPECT_TRUE(read_file(folder() / "Plan.md").ends_with("# Plan\nfrom the app"));
  EXPECT_TRUE(read_file(folder() / "Idea (2).md").ends_with("# Idea\nin the app"));

  // A change where nothing was said is left for a full look.
  write_file(folder() / "Other.md", read_file(folder() / "Other.md") + "\nunseen");
  EXPECT_FALSE(look({}).changed_anything());
  EXPECT_EQ(content(other.id), "# Other\nstays");
  EXPECT_EQ(sync().notes_updated, 1u);
  EXPECT_EQ(content(other.id), "# Other\nstays\nunseen");

  // Written in place; renamed; a folder made, the file moved in and the
  // folder renamed; each is the same note.
  const std::string plan_header =
      read_file(folder() / "Plan.md").substr(0, read_file(folder() / "Plan.md").find("# Plan"));
  write_file(folder() / "Plan.md", plan_header + "# Plan\nwritten in place");
  EXPECT_EQ(look({"Plan.md"}).notes_updated, 1u);
  EXPECT_EQ(content(plan.id), "# Plan\nwritten in place");
  fs::rename(folder() / "Plan.md", folder() / "Renamed.md");
  EXPECT_FALSE(look({"Plan.md", "Renamed.md"}).changed_anything());
  fs::create_directories(folder() / "work");
  fs::rename(folder() / "Renamed.md", folder() / "work" / "Renamed.md");
  fs::rename(folder() / "work", folder() / "trips");
  MirrorReport moved = look({"Renamed.md", "work", "trips"});
  EXPECT_EQ(moved.notes_created + moved.notes_deleted + moved.files_written, 0u);
  save(plan, "", "# Plan\nafter the move");
  look({});
  EXPECT_TRUE(read_file(folder() / "trips" / "Renamed.md").ends_with("# Plan\nafter the move"));
  fs::rename(folder() / "trips", folder() / "journeys");
  MirrorReport renamed_folder = look({"trips", "journeys"});
  EXPECT_EQ(renamed_folder.notes_created + renamed_folder.notes_deleted + renamed_folder.files_written, 0u);

  // A new file; a removed one.
  write_file(folder() / "journeys" / "Lisbon.md", "# Lisbon\nfresh");
  EXPECT_EQ(look({"journeys/Lisbon.md"}).notes_created, 1u);
  fs::remove(folder() / "journeys" / "Renamed.md");
  EXPECT_EQ(look({"journeys/Renamed.md"}).notes_deleted, 1u);
  EXPECT_EQ(scalar("SELECT status FROM notes WHERE id = '" + plan.id + "'"), "deleted");
  EXPECT_EQ(live(), (std::vector<std::string>{"Idea|# Idea\nin the app", "Lisbon|# Lisbon\nfresh",
                                              "Other|# Other\nstays\nunseen"}));
  EXPECT_FALSE(sync().changed_anything()) << "a full look finds nothing left to do";
}

TEST_F(NotesFolderTest, AnotherToolsFrontMatterStaysInTheBody) {
  const std::string text = "---\nauthor: someone\ntags: [a, b]\nweird: |\n  block\n---\n# Theirs\nbody";
  write_file(folder() / "theirs.md", text);
  EXPECT_EQ(sync().notes_created, 1u);
  const std::string file = read_file(folder() / "theirs.md");
  EXPECT_TRUE(file.ends_with("---\n" + text)) << file;
  EXPECT_EQ(scalar("SELECT content FROM notes WHERE id = '" + id_line(file) + "'"), text);
  EXPECT_FALSE(sync().changed_anything());
}

TEST_F(NotesFolderTest, FilesThatCannotBeNotesAreReportedOnceAndLeftAlone) {
  const fs::path outside = dir_.path() / "outside.md";
  write_file(outside, "# Secret\n");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"binary.md", [](const fs::path& p) { write_file(p, std::string("PK\0\3\4", 5)); }, "NUL"},
      {"latin1.txt", [](const fs::path& p) { write_file(p, "caf\xe9"); }, "not UTF-8"},
      {"huge.md",
       [](const fs::path& p) {
         write_file(p, "");
         fs::resize_file(p, (std::uintmax_t{64} << 20) + 1);
       },
       "larger than"},
      {"blank.md", [](const fs::path& p) { write_file(p, "  \n\n"); }, "empty"},
      {"link-out.md", [&](const fs::path& p) { fs::create_symlink(outside, p); }, "outside the notes folder"},
      {"link-dir", [&](const fs::path& p) { fs::create_directory_symlink(dir_.path(), p); }, "outside"},
  };
  fs::create_directories(folder());
  for (const Case& c : cases) c.make(folder() / c.name);
  write_file(folder() / "good.md", "# Good\nfine");

  MirrorReport first = sync();
  EXPECT_EQ(first.notes_created, 1u);  // the good file goes on
  std::map<std::string, std::string> reasons;
  for (const auto& problem : first.problems) reasons[problem.path.string()] = problem.reason;
  for (const Case& c : cases) {
    ASSERT_TRUE(reasons.contains(c.name)) << c.name;
    EXPECT_NE(reasons[c.name].find(c.reason), std::string::npos) << c.name << ": " << reasons[c.name];
  }
  EXPECT_EQ(reasons.size(), cases.size());
  EXPECT_EQ(read_file(folder() / "binary.md"), std::string("PK\0\3\4", 5));
  EXPECT_EQ(read_file(outside), "# Secret\n");
  EXPECT_EQ(live(), (std::vector<std::string>{"Good|# Good\nfine"}));

  // Reported once while it stays as it is; again once it changes.
  EXPECT_TRUE(sync().problems.empty());
  write_file(folder() / "binary.md", std::string("PK\0\3\4\5", 6));
  MirrorReport changed = sync();
  ASSERT_EQ(changed.problems.size(), 1u);
  EXPECT_EQ(changed.problems[0].path, "binary.md");
}

TEST_F(NotesFolderTest, BothSidesChangedKeepsBothTexts) {
  auto plan = create("", "# Plan\nbase", "Markdown");
  sync();
  const std::string header = read_file(folder() / "Plan.md").substr(0, read_file(folder() / "Plan.md").find("# Plan"));
  save(plan, "", "# Plan\nfrom the app");
  write_file(folder() / "Plan.md", header + "# Plan\nfrom the folder");
  MirrorReport report = sync();
  EXPECT_EQ(report.conflicts, 1u);
  const std::string conflict = transfer::conflict_title("Plan", std::chrono::system_clock::now());
  EXPECT_EQ(live(), (std::vector<std::string>{conflict + "|# Plan\nfrom the folder", "Plan|# Plan\nfrom the app"}));
  EXPECT_TRUE(read_file(folder() / "Plan.md").ends_with("# Plan\nfrom the app"));
  ASSERT_EQ(files().size(), 2u);
  // The copy's file names the note it was split from, and reads back as the copy's.
  const std::string copy_file = read_file(folder() / (files()[0] == "Plan.md" ? files()[1] : files()[0]));
  EXPECT_NE(copy_file.find("\nconflict_of: " + plan.id + "\n"), std::string::npos) << copy_file;
  EXPECT_FALSE(sync().changed_anything());

  // A sync tool's conflict copy names the same note: a different text is
  // kept as a note of its own; a copy that holds the note's text goes.
  const std::string ours = read_file(folder() / "Plan.md");
  write_file(folder() / "Plan.sync-conflict-20261214-101010-ABCDEFG.md",
             ours.substr(0, ours.find("# Plan")) + "# Plan\nfrom the other machine");
  write_file(folder() / "Plan.sync-conflict-20261214-111111-ABCDEFG.md", ours);
  MirrorReport copies = sync();
  EXPECT_EQ(copies.conflicts, 1u);
  EXPECT_EQ(copies.files_removed, 1u);
  EXPECT_EQ(scalar("SELECT count(*) FROM notes WHERE status != 'deleted' AND content = '# Plan\nfrom the other "
                   "machine' AND title LIKE 'Plan (conflict %'"),
            "1");
  EXPECT_FALSE(fs::exists(folder() / "Plan.sync-conflict-20261214-111111-ABCDEFG.md"));
  EXPECT_FALSE(sync().changed_anything());

  // Both machines changed the note while apart: the sync tool moves this
  // side's file to a conflict copy and puts the other side's text in its
  // place, in one go. The copy holds what the note held before this pass,
  // not what it holds after it, so it is kept.
  const std::string before = read_file(folder() / "Plan.md");
  const std::string head = before.substr(0, before.find("# Plan"));
  fs::rename(folder() / "Plan.md", folder() / "Plan.sync-conflict-20261214-121212-HIJKLMN.md");
  write_file(folder() / "Plan.md", head + "# Plan\nfrom the other side while apart");
  MirrorReport apart = sync();
  EXPECT_EQ(apart.files_removed, 0u);
  EXPECT_EQ(scalar("SELECT count(*) FROM notes WHERE status != 'deleted' AND content = '# Plan\nfrom the app'"), "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM notes WHERE status != 'deleted' AND content = '# Plan\nfrom the other side "
                   "while apart'"),
            "1");
  // Every copy kept leads back to the note.
  EXPECT_EQ(rows("SELECT (notes.title LIKE 'Plan (conflict %') || '|' || original_id FROM note_conflicts JOIN notes ON "
                 "notes.id = note_conflicts.note_id"),
            (std::vector<std::string>(3, "1|" + plan.id)));
  EXPECT_FALSE(sync().changed_anything());
}

// A conflict copy made on another computer arrives as a new file naming its
// original; a person who removes that line unlinks the copy.
TEST_F(NotesFolderTest, AConflictCopysLinkTravelsWithItsFile) {
  auto plan = create("", "# Plan\nbase", "Markdown");
  sync();
  const std::string copy_id = "01900000-0000-7000-8000-00000000c0c0";
  write_file(folder() / "Plan (conflict 2026-12-14).md", "---\ntitle: Plan (conflict 2026-12-14)\nid: " + copy_id +
                                                             "\nconflict_of: " + plan.id + "\n---\n# Plan\nelsewhere");
  EXPECT_EQ(sync().notes_created, 1u);
  auto copy = db::get_note(db_path(), copy_id);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(copy->content, "# Plan\nelsewhere");
  ASSERT_TRUE(copy->conflict_of);
  EXPECT_EQ(copy->conflict_of->id, plan.id);
  EXPECT_FALSE(sync().changed_anything());

  replace_file(folder() / "Plan (conflict 2026-12-14).md",
               "---\ntitle: Plan (conflict 2026-12-14)\nid: " + copy_id + "\n---\n# Plan\nelsewhere");
  EXPECT_EQ(sync().notes_updated, 1u);
  EXPECT_FALSE(db::get_note(db_path(), copy_id)->conflict_of);

  // A sync tool's conflict copy that the other computer already took (it
  // carries that computer's new id and its original) is that copy, not a
  // conflict of its own.
  const std::string taken_id = "01900000-0000-7000-8000-00000000c0c1";
  write_file(folder() / "Plan.sync-conflict-20261214-101010-ABCDEFG.md",
             "---\ntitle: Plan (conflict 2026-12-14)\nid: " + taken_id + "\nconflict_of: " + plan.id +
                 "\n---\n# Plan\nthird side");
  MirrorReport taken = sync();
  EXPECT_EQ(taken.conflicts, 0u);
  EXPECT_EQ(taken.notes_created, 1u);
  auto third = db::get_note(db_path(), taken_id);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->title, "Plan (conflict 2026-12-14)");
  ASSERT_TRUE(third->conflict_of);
  EXPECT_EQ(third->conflict_of->id, plan.id);
  EXPECT_FALSE(sync().changed_anything());
}

// Syncthing keeps both sides of a conflict by moving this side's file aside
// as a conflict copy and then writing the other side's text in its place. A
// pass that comes between the two steps, or while the new file is still
// being written, must neither drop the copy nor take the note as deleted.
TEST_F(NotesFolderTest, AConflictCopyWaitsForTheNotesOwnFileToComeBack) {
  for (const bool place_empty : {true, false}) {
    SCOPED_TRACE(place_empty ? "the note's place empty" : "the note's file being written");
    exec("DELETE FROM notes");
    mirror_.reset();
    fs::remove_all(folder());
    auto plan = create("", "# Plan\nthis side", "Markdown");
    sync();
    const std::string ours = read_file(folder() / "Plan.md");
    const fs::path copy = folder() / "Plan.sync-conflict-20261214-101010-ABCDEFG.md";
    fs::rename(folder() / "Plan.md", copy);
    // This side's edit was a while ago; a rename keeps that time.
    fs::last_write_time(copy, fs::last_write_time(copy) - std::chrono::seconds(10));
    const std::string theirs = ours.substr(0, ours.find("# Plan")) + "# Plan\nthe other side";
    if (!place_empty) write_file(folder() / "Plan.md", theirs);

    const MirrorReport between = sync(std::chrono::milliseconds(700));
    EXPECT_TRUE(between.unsettled);
    EXPECT_EQ(between.files_removed + between.notes_deleted + between.notes_created + between.conflicts, 0u);
    EXPECT_TRUE(fs::exists(copy));

    if (place_empty) write_file(folder() / "Plan.md", theirs);
    sync();
    EXPECT_EQ(live(), (std::vector<std::string>{
                          transfer::conflict_title("Plan", std::chrono::system_clock::now()) + "|# Plan\nthis side",
                          "Plan|# Plan\nthe other side"}));
    EXPECT_EQ(scalar("SELECT count(*) FROM note_conflicts WHERE original_id = '" + plan.id + "'"), "1");
  }
}

TEST_F(NotesFolderTest, ARenameThatWritesTheNewNameFirstIsTheSameNote) {
  auto plan = create("Plan", "Flights and hotel", "Plain Text");
  sync();
  const std::string old_file = read_file(folder() / "Plan.txt");
  std::string renamed = old_file;
  renamed.replace(renamed.find("title: Plan"), 11, "title: Lisbon plans");

  // A sync tool writes the new name, and only later removes the old one.
  write_file(folder() / "Lisbon plans.txt", renamed);
  MirrorReport waiting = sync();
  EXPECT_TRUE(waiting.unsettled);
  EXPECT_EQ(live(), (std::vector<std::string>{"Plan|Flights and hotel"}));
  fs::remove(folder() / "Plan.txt");
  sync();
  EXPECT_EQ(live(), (std::vector<std::string>{"Lisbon plans|Flights and hotel"}));
  EXPECT_EQ(scalar("SELECT count(*) FROM notes"), "1");
  EXPECT_EQ(files(), (std::vector<std::string>{"Lisbon plans.txt"}));

  // A copy made by hand that stays beside the note's file is a note of its own.
  const std::string copy = read_file(folder() / "Lisbon plans.txt");
  write_file(folder() / "Copy of plans.txt", copy);
  fs::last_write_time(folder() / "Copy of plans.txt", fs::file_time_type::clock::now() - std::chrono::minutes(1));
  sync();
  EXPECT_EQ(scalar("SELECT count(*) FROM notes WHERE status != 'deleted'"), "2");
  EXPECT_NE(id_line(read_file(folder() / "Copy of plans.txt")), plan.id);
}

TEST_F(NotesFolderTest, TemporaryAndUnsettledFilesWait) {
  auto plan = create("", "# Plan\nbase", "Markdown");
  sync();
  for (const char* name : {".syncthing.Plan.md.tmp", "Plan.md~", ".Plan.md.swp", ".#Plan.md", "Plan.md.swp"}) {
    write_file(folder() / name, "# Temp\n");
  }
  EXPECT_FALSE(sync().changed_anything());
  EXPECT_EQ(scalar("SELECT count(*) FROM notes"), "1");

  // A file still being written is not read, and while one is, no note is
  // deleted for a file that may be on its way under another name.
  const std::chrono::hours settle(1);
  fs::rename(folder() / "Plan.md", folder() / "Moving.md");
  write_file(folder() / "Half.md", "# Half\nwritt");
  MirrorReport waiting = sync(settle);
  EXPECT_TRUE(waiting.unsettled);
  EXPECT_FALSE(waiting.changed_anything());
  EXPECT_EQ(scalar("SELECT status FROM notes WHERE id = '" + plan.id + "'"), "active");
  MirrorReport settled = sync();
  EXPECT_EQ(settled.notes_created, 1u);
  EXPECT_EQ(settled.notes_deleted, 0u);
}

TEST_F(NotesFolderTest, OneProcessAtATimeKeepsANotebooksFolder) {
  auto first = transfer::MirrorLock::acquire(db_path());
  ASSERT_TRUE(first);
  auto second = transfer::MirrorLock::acquire(db_path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), transfer::kMirrorBusy);
  // penwick-cli mirror says so and ends at once with status 1.
  const std::string command = std::string(PENWICK_CLI_PATH) + " --database '" + db_path().string() + "' mirror '" +
                              folder().string() + "' 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string said;
  std::array<char, 256> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), out) != nullptr) said += chunk.data();
  const int status = ::pclose(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(said, std::string(transfer::kMirrorBusy) + "\n");
  { auto moved = std::move(*first); }
  EXPECT_TRUE(transfer::MirrorLock::acquire(db_path()));
}

// The watching loop: saves that land while a pass runs still reach the
// file, and a file written meanwhile still reaches its note.
TEST_F(NotesFolderTest, RunningMirrorFollowsSavesThatLandDuringAPass) {
  auto plan = create("", "# Plan\nstart", "Markdown");
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<int> passes{0};
  std::thread keeper([&] {
    Status s = transfer::run_mirror(
        db_path(), folder(), stop, [&](const MirrorReport&) { ++passes; }, [](const std::string&) {},
        {std::chrono::milliseconds(0)});
    EXPECT_TRUE(s) << s.error();
  });
  while (passes.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string last;
  for (int i = 0; i < 40; ++i) {
    last = "# Plan\nsave " + std::to_string(i);
    save(plan, "", last);
  }
  while (!read_file(folder() / "Plan.md").ends_with(last)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string text = read_file(folder() / "Plan.md");
  replace_file(folder() / "Plan.md", text.substr(0, text.find("# Plan")) + "# Plan\nfrom the folder");
  while (scalar("SELECT content FROM notes WHERE id = '" + plan.id + "'") != "# Plan\nfrom the folder") {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  keeper.join();
  ::close(stop);
}

// penwick-cli mirror killed with SIGKILL at random moments while the app
// side and the folder side both keep editing: after a last clean run, the
// last text each side wrote for each note is in a note and in a file.
TEST_F(NotesFolderTest, KilledMirrorLosesNoText) {
  constexpr int kNotes = 4;
  std::vector<db::NoteRecord> notes;
  for (int i = 0; i < kNotes; ++i) notes.push_back(create("", "# Note " + std::to_string(i) + "\nstart", "Markdown"));
  sync();
  mirror_.reset();

  auto start = [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      ::execl(PENWICK_CLI_PATH, PENWICK_CLI_PATH, "--database", db_path().c_str(), "mirror", folder().c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  std::mt19937 random(20261214);
  std::set<std::string> last_texts;
  std::map<std::string, std::string> last_app;  // note id -> last body the app saved
  std::map<int, std::string> last_file;         // file number -> last body written in the folder
  for (int round = 0; round < 6; ++round) {
    const pid_t pid = start();
    for (int step = 0; step < 8; ++step) {
      const int i = static_cast<int>(random() % kNotes);
      const std::string text = "# Note " + std::to_string(i) + "\napp " + std::to_string(round * 10 + step);
      auto saved = db::save_note(db_path(), {notes[static_cast<std::size_t>(i)].id, "", text, "Markdown"});
      if (saved) last_app[saved->id] = text;
      const int j = static_cast<int>(random() % 3);
      const std::string body = "# Loose " + std::to_string(j) + "\nfolder " + std::to_string(round * 10 + step);
      replace_file(folder() / ("loose-" + std::to_string(j) + ".md"), body);
      last_file[j] = body;
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  // A last run that ends cleanly once every file has settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const pid_t pid = start();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::set<std::string> contents;
  for (const std::string& row : rows("SELECT content FROM notes WHERE status != 'deleted'")) contents.insert(row);
  std::string all_files;
  for (const std::string& name : files()) all_files += read_file(folder() / name) + "\n";
  for (const auto& [id, text] : last_app) {
    EXPECT_TRUE(contents.contains(text)) << text;
    EXPECT_NE(all_files.find(text), std::string::npos) << text;
  }
  for (const auto& [j, text] : last_file) {
    EXPECT_TRUE(contents.contains(text)) << text;
    EXPECT_NE(all_files.find(text), std::string::npos) << text;
  }
  // Every live note has exactly one file.
  std::multiset<std::string> ids;
  for (const std::string& name : files()) ids.insert(id_line(read_file(folder() / name)));
  for (const std::string& id : rows("SELECT id FROM notes WHERE status != 'deleted'")) {
    EXPECT_EQ(ids.count(id), 1u) << id;
  }
}

}  // namespace
}  // namespace penwick::testing
