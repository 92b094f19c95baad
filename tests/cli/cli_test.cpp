// penwick-cli driven as a separate process, the way scripts and the page's
// store tests use it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "store_fixture.h"

// The parent's environment, which environment_with copies before each spawned process gets its
// changes.
extern char** environ;

namespace penwick::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Env = std::map<std::string, std::optional<std::string>>;  // nullopt unsets

// What one finished penwick-cli run left: the status from exit_status and the full text of its
// stdout and stderr files.
struct Outcome {
  int status;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

// Builds KEY=VALUE strings by dropping every inherited entry whose name is in changes, then
// appending each change that has a value, so a nullopt change only removes. For example {TZ:
// "UTC", HOME: nullopt} drops the inherited TZ and HOME and adds only TZ=UTC.
std::vector<std::string> environment_with(const Env& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string item = *entry;
    // The name is the text before the first '='; for an entry without '=', find gives npos and the
    // whole entry is compared.
    if (changes.count(item.substr(0, item.find('='))) == 0) env.push_back(item);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// Gives an execve-style array of pointers into strings, ending in nullptr; the pointers stay valid
// only while strings is alive and unchanged, which is why spawn keeps both vectors until execve.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Blocks until the child ends. A normal exit gives its code and a signal gives 128 plus the signal
// number, so SIGKILL (9) gives 137 and one int covers both.
int exit_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts penwick-cli with `args`; stdin, stdout and stderr are the given
// descriptors.
pid_t spawn(std::vector<std::string> args, const Env& env, int in, int out, int err) {
  // argv[0] is the full path in PENWICK_CLI_PATH, so execve needs no PATH search.
  args.insert(args.begin(), PENWICK_CLI_PATH);
  auto argv = pointers(args);
  auto env_strings = environment_with(env);
  auto envp = pointers(env_strings);
  // Both arrays are built before fork, so the child only calls dup2, execve and _exit.
  pid_t pid = fork();
  if (pid == 0) {
    // The child's standard streams become the given descriptors; dup2 leaves them open across
    // execve, while the O_CLOEXEC originals close there.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails: _exit skips the stdio flushing and exit handlers copied from
    // the parent, and 127 becomes the run's status.
    _exit(127);
  }
  return pid;
}

class CliTest : public ::testing::Test {
 protected:
  // With SIGPIPE ignored, writing to a batch child that has exited makes write fail, which ask
  // turns into an exception, instead of killing the test process.
  CliTest() { signal(SIGPIPE, SIG_IGN); }

  fs::path db_path() const { return dir_.path() / "data" / "penwick.sqlite"; }

  // Runs penwick-cli to completion with `input` on its standard input.
  Outcome run(const std::vector<std::string>& args, const std::string& input = "", const Env& env = {}) {
    // Standard streams go through files rather than pipes, so a child writing much output can
    // never block on a full pipe while the parent waits for it.
    const fs::path in_path = dir_.path() / "stdin", out_path = dir_.path() / "stdout",
                   err_path = dir_.path() / "stderr";
    // The temporary stream is flushed and closed at the end of this statement, so the input is
    // complete before the child's descriptor is opened.
    std::ofstream(in_path, std::ios::binary) << input;
    int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = spawn(args, env, in, out, err);
    ::close(in);
    ::close(out);
    ::close(err);
    // Waits for the child before reading the output files, so they hold everything it wrote.
    int status = exit_status(pid);
    return {status, read_file(out_path), read_file(err_path)};
  }

  // Runs one command on the test's database.
  Outcome run_on_db(std::vector<std::string> args, const Env& env = {}) {
    // Prepends the database option: {"list_notes"} becomes {"--database", <db path>,
    // "list_notes"}.
    args.insert(args.begin(), {"--database", db_path().string()});
    return run(args, "", env);
  }

  TempDir dir_;
};

// A --batch process fed one request at a time: each answer must arrive
// before the next request is written.
class BatchSession {
 public:
  explicit BatchSession(const fs::path& database) {
    // Index 0 is each pipe's read end and index 1 its write end.
    int to_child[2], from_child[2];
    // Close-on-exec, so that no child holds the request pipe open.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Standard error goes to /dev/null, so an unread stderr pipe can never fill and stall the
    // child.
    int err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawn({"--database", database.string(), "--batch"}, {}, to_child[0], from_child[1], err);
    ::close(err);
    ::close(to_child[0]);
    ::close(from_child[1]);
    // With the child's pipe ends closed above, the parent's write end is the only one left on
    // to_child and the child's stdout the only writer on from_child, so closing input_ ends the
    // requests and the child's exit brings EOF.
    input_ = to_child[1];
    // Wrapped in a FILE so that ask can read whole answer lines with getline.
    output_ = fdopen(from_child[0], "r");
  }
  ~BatchSession() {
    // A session not finished explicitly is finished here, which also waits for the child.
    if (input_ >= 0) finish();
  }

  // The answer line to one request line, parsed.
  Json ask(const std::string& line) {
    std::string request = line + "\n";
    // A short or failed write, such as EPIPE after the child has gone, becomes an exception.
    if (::write(input_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      throw std::runtime_error("penwick-cli stopped reading");
    }
    char* answer = nullptr;
    size_t capacity = 0;
    // Blocks until a line or EOF; getline allocates answer, which is freed whatever it returned.
    ssize_t length = getline(&answer, &capacity, output_);
    std::string text = length > 0 ? std::string(answer, static_cast<size_t>(length)) : "";
    free(answer);
    // An empty read or a final line without a line feed means the child stopped before answering;
    // only 80 characters of the request go into the message, since requests can be megabytes long.
    if (text.empty() || text.back() != '\n') throw std::runtime_error("no answer line to " + line.substr(0, 80));
    return Json::parse(text);
  }
  Json ask(const std::string& command, const Json& args) {
    // dump without indentation writes no line feeds, so the object stays a single request line.
    return ask(Json{{"command", command}, {"args", args}}.dump());
  }
  // Unwraps {"ok": value}; any answer without "ok", such as {"error": text}, becomes an exception
  // naming the command.
  Json ok(const std::string& command, const Json& args) {
    Json answer = ask(command, args);
    if (!answer.contains("ok")) throw std::runtime_error(command + ": " + answer.dump());
    return answer["ok"];
  }

  // Closes the input; gives the exit status and whatever was written after.
  std::pair<int, std::string> finish() {
    ::close(input_);
    // Marking the input closed keeps the destructor from finishing a second time.
    input_ = -1;
    std::string rest;
    // Collects whatever the child writes after its input closed, up to EOF, before waiting for its
    // status.
    for (int c; (c = fgetc(output_)) != EOF;) rest.push_back(static_cast<char>(c));
    fclose(output_);
    return {exit_status(pid_), rest};
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

// Formats the current UTC time moved by shift_seconds. With millis the seconds are padded with 000
// for a lower bound (negative shift) or 999 for an upper one, so any millisecond the tool prints
// falls between; at 12:00:05 with shift -1, %H%M%S gives 120004 and the result ends in 120004000.
std::string utc_now(const char* format, bool with_millis, int shift_seconds) {
  auto now = std::chrono::system_clock::now() + std::chrono::seconds(shift_seconds);
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  // gmtime_r rather than localtime, so the bounds never depend on TZ.
  gmtime_r(&seconds, &parts);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer) + (with_millis ? (shift_seconds < 0 ? "000" : "999") : "");
}

// Wraps a note as the {"input": {...}} args taken by create_note, with an empty language.
Json note_input(const std::string& title, const std::string& content) {
  return {{"input", {{"title", title}, {"content", content}, {"language", ""}}}};
}

// One --batch process runs the whole sequence, so each step sees the state the earlier answers
// left.
TEST_F(CliTest, BatchSessionAnswersEachLineInTurn) {
  BatchSession cli(db_path());
  // A fresh database lists a single collection, inbox.
  auto inbox_only = cli.ok("list_collections", Json::object());
  ASSERT_EQ(inbox_only.size(), 1u);
  EXPECT_EQ(inbox_only[0]["id"], "inbox");

  std::string trip1 = cli.ok("create_note", note_input("Trip Lisbon", "trip lisbon flight"))["id"];
  std::string trip2 = cli.ok("create_note", note_input("Trip Lisbon", "trip lisbon hotel"))["id"];
  // With an empty title, the title comes from the content's first Markdown heading.
  Json garden = cli.ok("create_note", note_input("", "# Garden plan\ntomatoes basil"));
  EXPECT_EQ(garden["title"], "Garden plan");
  std::string garden_id = garden["id"];
  Json saved = cli.ok("save_note", {{"input",
                                     {{"id", garden_id},
                                      {"title", "Garden plan"},
                                      {"content", "# Garden plan\ntomatoes basil peppers"},
                                      {"language", "Markdown"}}}});
  EXPECT_EQ(saved["language"], "Markdown");

  // Errors answer their line and the session goes on.
  EXPECT_TRUE(cli.ask("this is not json").contains("error"));
  // Keys are case sensitive: noteid does not satisfy noteId.
  EXPECT_EQ(cli.ask("get_note", {{"noteid", trip1}}),
            (Json{{"error", "command get_note missing required key noteId"}}));
  EXPECT_EQ(cli.ask("finish_quit", Json::object())["error"],
            "finish_quit is only available inside the Quillnest desktop application.");

  Json found = cli.ok("search_notes", {{"query", "lisb"}});
  ASSERT_EQ(found.size(), 2u);
  // Matches are wrapped in __penwick_open__ and __penwick_close__, and the prefix lisb matches
  // both Lisbon in the title and lisbon in the snippet.
  EXPECT_EQ(found[0]["titleHighlighted"], "Trip __penwick_open__Lisbon__penwick_close__");
  EXPECT_NE(found[0]["snippetHighlighted"].get<std::string>().find("__penwick_open__lisbon__penwick_close__"),
            std::string::npos);
  // PEPP is found only in the saved content, so the save replaced what is searched.
  Json peppers = cli.ok("search_notes", {{"query", "PEPP"}});
  ASSERT_EQ(peppers.size(), 1u);
  EXPECT_EQ(peppers[0]["id"], garden_id);
  // Query syntax characters give an empty list instead of an error.
  EXPECT_EQ(cli.ok("search_notes", {{"query", "\"NEAR( OR *"}}), Json::array());

  // Null args are accepted like an empty object.
  Json collections = cli.ok("list_collections", nullptr);
  ASSERT_EQ(collections.size(), 2u) << collections.dump();
  // The two notes titled Trip Lisbon form a smart collection with the id smart:trip-lisbon.
  EXPECT_EQ(collections[1]["id"], "smart:trip-lisbon");
  EXPECT_EQ(collections[1]["noteCount"], 2);

  // Another process can write between two answers: no transaction is held.
  Outcome other = run_on_db({"create_note", note_input("Elsewhere", "written by another process").dump()});
  ASSERT_EQ(other.status, 0) << other.err;

  // Moving trip1 to inbox leaves one note in the smart collection, as the count below shows.
  Json moved = cli.ok("move_note_to_collection", {{"noteId", trip1}, {"collectionId", "inbox"}});
  EXPECT_EQ(moved["primaryCollectionId"], "inbox");
  EXPECT_TRUE(
      cli.ok("rename_collection", {{"collectionId", "smart:trip-lisbon"}, {"name", " Lisbon 2027 "}}).is_null());
  collections = cli.ok("list_collections", Json::object());
  ASSERT_EQ(collections.size(), 2u);
  EXPECT_EQ(collections[1]["name"], "Lisbon 2027");
  EXPECT_EQ(collections[1]["noteCount"], 1);
  // Deleting a collection deletes the notes still in it, only trip2 here, and gives their ids.
  EXPECT_EQ(cli.ok("delete_collection", {{"collectionId", "smart:trip-lisbon"}}),
            (Json{{"deletedNoteIds", Json::array({trip2})}}));
  EXPECT_EQ(cli.ask("get_note", {{"noteId", trip2}}), (Json{{"error", "Note not found: " + trip2}}));
  // What a delete took comes back from Recently deleted.
  Json bin = cli.ok("list_deleted_notes", Json::object());
  ASSERT_EQ(bin.size(), 1u);
  EXPECT_EQ(bin[0]["id"], trip2);
  EXPECT_TRUE(cli.ok("restore_notes", {{"noteIds", Json::array({trip2})}}).is_null());
  EXPECT_EQ(cli.ok("get_note", {{"noteId", trip2}})["status"], "active");
  EXPECT_TRUE(cli.ok("delete_note", {{"noteId", trip2}}).is_null());
  // trip2 was restored and deleted again, so it is the single note the purge removes.
  EXPECT_EQ(cli.ok("purge_deleted_notes", Json::object()), (Json{{"purgedCount", 1}}));

  std::vector<std::string> listed;
  for (const auto& note : cli.ok("list_notes", Json::object())) listed.push_back(note["title"]);
  std::sort(listed.begin(), listed.end());
  // Sorted so that only the set of titles is compared; Elsewhere comes from the other process's
  // write.
  EXPECT_EQ(listed, (std::vector<std::string>{"Elsewhere", "Garden plan", "Trip Lisbon"}));

  std::string backup = cli.ok("backup_notes_for_update", {{"version", "0.30.0"}});
  // The answer is a file name found in a backups folder beside the database.
  EXPECT_TRUE(fs::is_regular_file(db_path().parent_path() / "backups" / backup)) << backup;
  EXPECT_TRUE(cli.ok("delete_note", {{"noteId", garden_id}}).is_null());

  // Closing the input ends the session with status 0 and nothing more on stdout.
  auto [status, rest] = cli.finish();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rest, "");
}

// Each case is one process run on the test database: status 1 goes with a command's own error, 2
// with a rejected invocation. An escaped line feed in a note id comes back as a space, keeping
// stderr to one line.
TEST_F(CliTest, SingleCommandPrintsOneLineAndExitsWithItsStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // exact; "*" for any one JSON line
    std::string err;  // exact; "*" for any non-empty text
  } cases[] = {
      {{"list_notes"}, 0, "[]\n", ""},
      {{"list_collections", "{}"}, 0, "*", ""},
      {{"create_note", note_input("Kettle", "descale").dump()}, 0, "*", ""},
      {{"get_note", R"({"noteId":"nope"})"}, 1, "", "Note not found: nope\n"},
      {{"get_note", R"({"noteId":"two\nlines"})"}, 1, "", "Note not found: two lines\n"},
      {{"get_note"}, 1, "", "command get_note missing required key noteId\n"},
      {{"search_notes", R"({"query":5})"},
       1,
       "",
       "invalid args `query` for command `search_notes`: invalid type: integer `5`, expected a string\n"},
      {{"delete_collection", R"({"collectionId":"inbox"})"}, 1, "", "The default collection cannot be deleted.\n"},
      {{"get_note", "{not json"}, 2, "", "*"},
      {{"finish_quit"}, 2, "", "*"},
      {{"no_such_command"}, 2, "", "*"},
      {{"list_notes", "{}", "extra"}, 2, "", "*"},
      {{"--batch", "list_notes"}, 2, "", "*"},
      {{"--frobnicate"}, 2, "", "*"},
      {{}, 2, "", "*"},
  };
  for (const Case& c : cases) {
    std::string label;
    // The label joins the args for failure messages.
    for (const auto& arg : c.args) label += arg + " ";
    Outcome outcome = run_on_db(c.args);
    EXPECT_EQ(outcome.status, c.status) << label << outcome.err;
    if (c.out == "*") {
      ASSERT_FALSE(outcome.out.empty()) << label;
      // A line feed first found at the last position means exactly one line, ended by it.
      EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << label;
      EXPECT_TRUE(Json::accept(outcome.out)) << label;
    } else {
      EXPECT_EQ(outcome.out, c.out) << label;
    }
    if (c.err == "*") {
      EXPECT_FALSE(outcome.err.empty()) << label;
    } else {
      EXPECT_EQ(outcome.err, c.err) << label;
    }
  }
  // The database option without a value is a usage error.
  EXPECT_EQ(run({"--database"}).status, 2);
  Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  // The help text must name each option, the answer shapes and that times are UTC.
  for (const char* topic : {"--database", "--batch", "ARGS-JSON", "{\"ok\"", "{\"error\"", "UTC"}) {
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
  }
}

// Starting the store beside another process that writes all the time: a
// start on an organized notebook only reads, so none of them waits for the
// writer's lock or fails.
TEST_F(CliTest, StartsBesideAWriterProcessNeverFail) {
  // Ends as the last created note's id, the one the writer keeps re-saving.
  std::string id;
  {
    // This session finishes at the end of the block, before the writer starts.
    BatchSession setup(db_path());
    for (int i = 0; i < 5; ++i)
      id = setup.ok("create_note", note_input("", "Budget planning\nnotes " + std::to_string(i)))["id"];
  }
  std::atomic<bool> stop{false};
  std::atomic<int> saves{0};
  std::string writer_error;
  // The writer runs its own batch process and stops at the first answer without "ok", keeping it
  // for the final check.
  std::thread writer([&] {
    BatchSession cli(db_path());
    for (int i = 0; !stop; ++i) {
      Json answer = cli.ask(
          "save_note",
          {{"input",
            {{"id", id}, {"title", ""}, {"content", "Budget planning\nedit " + std::to_string(i)}, {"language", ""}}}});
      if (!answer.contains("ok")) {
        writer_error = answer.dump();
        return;
      }
      ++saves;
    }
  });
  while (saves == 0 && writer_error.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The wait above for a first save means the writer is already busy before the starts are
  // counted.
  const int saves_before = saves;
  std::vector<std::string> failures;
  // A hundred short processes each start on the store and read while saves go on.
  for (int start = 0; start < 100; ++start) {
    Outcome outcome = run({"--database", db_path().string(), "list_collections"});
    if (outcome.status != 0) failures.push_back(outcome.err);
  }
  // Only saves made during the starts count, so a value above zero shows the writer really ran
  // beside them.
  const int saves_during = saves - saves_before;
  // stop is checked between saves, so join waits at most for the save in progress before the
  // session finishes.
  stop = true;
  writer.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(writer_error, "");
  EXPECT_GT(saves_during, 0);
}

// One batch run over hostile lines; each must get exactly one answer with a single key, and the
// process must still exit 0.
TEST_F(CliTest, BatchSurvivesWhateverComesIn) {
  // 100000 opening brackets, closed by the next string into a valid but very deep array.
  const std::string deep(100000, '[');
  const std::string closed(100000, ']');
  std::string deep_object;
  // Nests 100000 objects as {"a":{"a":...1}}}, closed by 100000 braces.
  for (int i = 0; i < 100000; ++i) deep_object += R"({"a":)";
  deep_object += "1" + std::string(100000, '}');
  // The literal keeps an embedded NUL; sizeof minus 1 below drops only the terminating one.
  const char nul_line[] = "{\"command\":\"list_notes\"\0}";
  // answer is the only key expected. Sizes: 8 << 20 gives an 8388608-byte line, 4 << 20 a
  // 4194304-byte note and 100 << 10 a query of 102400 parentheses.
  struct Line {
    std::string text;
    const char* answer;  // "ok" or "error"
  } lines[] = {
      {"not json", "error"},
      {"", "error"},
      {"[1,2]", "error"},
      {R"({"command":5})", "error"},
      {R"({"args":{}})", "error"},
      {R"({"command":"list_notes","args":5})", "ok"},
      {R"({"command":"get_note","args":"noteId"})", "error"},
      {"{\"command\":\"search_notes\",\"args\":{\"query\":\"\xff\xfe\"}}", "error"},  // ill-formed UTF-8
      {"\xc3\x28", "error"},
      {R"({"command":"search_notes","args":{"query":"\ud800"}})", "error"},  // lone surrogate
      {std::string(nul_line, sizeof nul_line - 1), "error"},
      {R"({"command":"list_notes","args":)" + deep + closed + "}", "ok"},
      {R"({"command":"get_note","args":{"noteId":)" + deep_object + "}}", "error"},
      {R"({"command":"list_notes","args":)" + deep, "error"},
      {std::string(8 << 20, 'x'), "error"},
      {R"({"command":"create_note","args":)" + note_input("Huge", std::string(4 << 20, 'h')).dump() + "}", "ok"},
      {R"({"command":"search_notes","args":{"query":"\u0000 huge"}})", "ok"},
      {R"({"command":"search_notes","args":)" + Json{{"query", std::string(100 << 10, '(')}}.dump() + "}", "ok"},
      {"{\"command\":\"list_notes\"}\r", "ok"},
      {R"({"command":"list_notes"})", "ok"},  // the last line has no line feed
  };
  std::string input;
  for (const Line& line : lines) input += line.text + "\n";
  // Drops the final line feed, so the last request ends at EOF and must still be answered.
  input.pop_back();

  Outcome outcome = run({"--database", db_path().string(), "--batch"}, input);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> answers;
  std::istringstream out(outcome.out);
  for (std::string answer; std::getline(out, answer);) answers.push_back(answer);
  // Equal counts show that no request was dropped or split, including the huge line and the one
  // holding a NUL.
  ASSERT_EQ(answers.size(), std::size(lines));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Json answer = Json::parse(answers[i]);  // also proves the line is well-formed UTF-8
    ASSERT_TRUE(answer.is_object()) << i;
    ASSERT_EQ(answer.size(), 1u) << i;
    EXPECT_TRUE(answer.contains(lines[i].answer)) << i << ": " << answers[i].substr(0, 200);
    if (answer.contains("error")) {
      EXPECT_FALSE(answer["error"].get<std::string>().empty()) << i;
    }
  }
  // Only the create_note line writes, so the final listing holds just that note.
  Json last = Json::parse(answers.back())["ok"];
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0]["title"], "Huge");
}

TEST_F(CliTest, DatabaseFolderThatCannotBeCreatedFailsStartUp) {
  // A plain file stands where the database folders would have to be created.
  std::ofstream(dir_.path() / "file") << "in the way";
  const std::string prefix = "Failed to create app data directory: ";
  // XDG_DATA_HOME points at that file, so runs without the database option fail to create their
  // default folder too.
  const Env isolated = {{"HOME", dir_.path().string()}, {"XDG_DATA_HOME", (dir_.path() / "file").string()}};
  struct Case {
    std::vector<std::string> args;
    Env env;
  } cases[] = {
      {{"--database", (dir_.path() / "file" / "sub" / "penwick.sqlite").string(), "list_notes"}, {}},
      {{"--database", (dir_.path() / "file" / "sub" / "penwick.sqlite").string(), "--batch"}, {}},
      {{"list_notes"}, isolated},
      {{"--batch"}, isolated},
  };
  for (const Case& c : cases) {
    // Single-command and --batch runs alike get a request, and each must fail at start-up with
    // status 1 and empty stdout.
    Outcome outcome = run(c.args, std::string(R"({"command":"list_notes"})") + "\n", c.env);
    EXPECT_EQ(outcome.status, 1) << c.args[0];
    EXPECT_EQ(outcome.out, "") << c.args[0];
    // rfind(prefix, 0) equal to 0 means stderr starts with the prefix; the next check keeps it to
    // one line.
    EXPECT_EQ(outcome.err.rfind(prefix, 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
  }
}

// A database that can be read but not written (here a damaged search index,
// which binds root too): commands that read still answer, and standard error
// says once why nothing can be saved.
TEST_F(CliTest, DatabaseThatCannotBeWrittenIsStillRead) {
  const fs::path database = dir_.path() / "penwick.sqlite";
  ASSERT_EQ(run({"--database", database.string(), "create_note", note_input("Kettle", "descale").dump()}).status, 0);
  {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &handle), SQLITE_OK);
    db::Connection conn(handle);
    // Looks up the first page of the search index's data table in the schema.
    auto page = db::Statement::prepare(conn, "SELECT rootpage FROM sqlite_master WHERE name = 'notes_fts_data'", "");
    ASSERT_TRUE(page && page->step() == db::Step::Row);
    // Page numbers start at 1, so taking pages as 4096 bytes, rootpage 3 begins at byte 8192.
    const auto offset = static_cast<std::streamoff>(page->integer(0) - 1) * 4096;
    std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    // Overwrites that whole page with one repeated byte, damaging the index while the notes stay
    // readable.
    file.write(std::string(4096, '\xa5').data(), 4096);
  }
  Outcome listed = run({"--database", database.string(), "list_notes"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(Json::parse(listed.out)[0]["title"], "Kettle");
  // stderr begins with the read-only notice and carries SQLite's malformed-image message, on one
  // line.
  EXPECT_EQ(listed.err.rfind("The note database can only be read: ", 0), 0u) << listed.err;
  EXPECT_NE(listed.err.find("database disk image is malformed"), std::string::npos) << listed.err;
  EXPECT_EQ(listed.err.find('\n'), listed.err.size() - 1) << listed.err;
}

TEST_F(CliTest, WithoutDatabaseOptionUsesTheApplicationDataFolder) {
  const Env env = {{"HOME", dir_.path().string()}, {"XDG_DATA_HOME", (dir_.path() / "xdg").string()}};
  Outcome created = run({"create_note", note_input("Kettle", "descale").dump()}, "", env);
  ASSERT_EQ(created.status, 0) << created.err;
  // Without the option, the database is created in an application folder under XDG_DATA_HOME.
  fs::path database = dir_.path() / "xdg" / "com.penwick.desktop" / "penwick.sqlite";
  ASSERT_TRUE(fs::exists(database));
  Outcome listed = run({"--database", database.string(), "list_notes"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(Json::parse(listed.out)[0]["title"], "Kettle");
}

TEST_F(CliTest, TimesAreUtcWhateverTheTimeZone) {
  // Two POSIX-style TZ values with large offsets and one zone-database name, all far from UTC.
  for (const char* zone : {"XXX-14", "YYY+12", "Pacific/Kiritimati"}) {
    // Bounds are widened by a second each way; equal-format UTC strings compare in time order as
    // text.
    std::string before = utc_now("%Y-%m-%dT%H:%M:%SZ", false, -1);
    std::string before_ms = utc_now("%Y%m%dT%H%M%S", true, -1);
    std::string input = Json{{"command", "create_note"}, {"args", note_input("Clock", "what time is it")}}.dump() +
                        "\n" + R"({"command":"backup_notes_for_update","args":{"version":"1"}})" + "\n";
    Outcome outcome = run({"--database", db_path().string(), "--batch"}, input, {{"TZ", zone}});
    std::string after = utc_now("%Y-%m-%dT%H:%M:%SZ", false, 1);
    std::string after_ms = utc_now("%Y%m%dT%H%M%S", true, 1);
    ASSERT_EQ(outcome.status, 0) << zone;
    std::istringstream out(outcome.out);
    std::string note_line, backup_line;
    std::getline(out, note_line);
    std::getline(out, backup_line);
    Json note = Json::parse(note_line)["ok"];
    for (const char* key : {"createdAt", "updatedAt", "lastOpenedAt"}) {
      std::string time = note[key];
      EXPECT_LE(before, time) << zone << " " << key;
      EXPECT_GE(after, time) << zone << " " << key;
    }
    std::string name = Json::parse(backup_line)["ok"];
    // The 18 characters after the backup name's prefix are its timestamp: 15 from %Y%m%dT%H%M%S
    // plus 3 of milliseconds.
    std::string stamp = name.substr(std::string("penwick-before-update-1-").size(), 18);
    EXPECT_LE(before_ms, stamp) << zone << " " << name;
    EXPECT_GE(after_ms, stamp) << zone << " " << name;
  }
}

// export and import as a person uses them: the messages, the refusals, the
// exit statuses, and an import beside a running process that then sees the
// new notes at its next read.
TEST_F(CliTest, ExportAndImportReportWhatTheyDidAndRefuseWhatTheyMust) {
  // This session stays open through the whole test, so exports and imports run beside a live
  // process.
  BatchSession running(db_path());
  running.ok("create_note", note_input("Kettle", "descale it"));
  running.ok("create_note", note_input("Plan", "# Plan\nthe week"));
  const fs::path out = dir_.path() / "out";
  // A second database, in a folder that does not exist yet.
  const std::string other = (dir_.path() / "other" / "penwick.sqlite").string();

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // exact
    std::string err;  // a part of it; "" for none at all
  } cases[] = {
      {{"export", out.string()}, 0, "Exported 2 notes to " + out.string() + "\n", ""},
      {{"export", out.string()}, 1, "", "--force"},
      {{"export", "--force", out.string()}, 0, "Exported 2 notes to " + out.string() + "\n", ""},
      {{"export"}, 2, "", "export takes one folder"},
      {{"export", "a", "b"}, 2, "", "export takes one folder"},
      {{"export", "--update", "a"}, 2, "", "unknown export option '--update'"},
      {{"import"}, 2, "", "import needs at least one file or folder"},
      {{"import", ""}, 2, "", "import takes no empty path"},
  };
  // Cases run in order and share out: the second export finds the folder the first made and must
  // point to --force, and the third overwrites it.
  for (const Case& c : cases) {
    Outcome outcome = run_on_db(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.args[0] << " " << outcome.err;
    EXPECT_EQ(outcome.out, c.out) << c.args[0];
    if (c.err.empty()) {
      EXPECT_EQ(outcome.err, "") << c.args[0];
    } else {
      EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    }
  }

  // Into another database: the first export's files, a file of the second
  // (the same notes again), a bad file and a file of another type.
  std::ofstream(dir_.path() / "bad.md", std::ios::binary) << "caf\xE9";
  // A file of another type inside the export folder, which imports count as passed over.
  std::ofstream(out / "photo.jpg", std::ios::binary) << "\xFF\xD8";
  // Each note appears twice among out's files, so two are imported and two found already stored;
  // the skipped bad.md, not UTF-8 text, gives status 1.
  Outcome first = run({"--database", other, "import", out.string(), (dir_.path() / "bad.md").string()});
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.out,
            "Imported 2 notes; 2 notes were already stored (--update replaces them); skipped 1 file; passed over 1 "
            "file of other types.\n");
  EXPECT_EQ(first.err, (dir_.path() / "bad.md").string() + ": skipped, not UTF-8 text\n");
  // -- ends the options, so the folder is taken as a path; with --update, files matching stored
  // notes are reported as stored as they are.
  Outcome again = run({"--database", other, "import", "--update", "--", out.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "Imported 0 notes; 4 notes were already stored as they are; passed over 1 file of other types.\n");

  // The running process sees what an import beside it wrote.
  std::ofstream(dir_.path() / "groceries.txt") << "milk and eggs\n";
  // Written by another process while the running session stays open.
  Outcome beside = run_on_db({"import", (dir_.path() / "groceries.txt").string()});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(beside.out, "Imported 1 note.\n");
  std::vector<std::string> titles;
  // running's next read sees the imported note, and its search finds eggs.
  for (const Json& note : running.ok("list_notes", Json::object())) titles.push_back(note["title"]);
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Kettle", "Plan", "groceries"}));
  EXPECT_EQ(running.ok("search_notes", {{"query", "eggs"}}).size(), 1u);

  // The window's own commands are refused in a batch.
  Outcome batch = run({"--database", db_path().string(), "--batch"},
                      "{\"command\":\"import_dropped_files\"}\n{\"command\":\"export_notes\"}\n");
  // Commands that only the desktop window serves each get a single error line pointing to the
  // CLI's own import and export.
  EXPECT_EQ(batch.out,
            "{\"error\":\"import_dropped_files is only available inside the Quillnest desktop application; "
            "penwick-cli has its own import and export.\"}\n"
            "{\"error\":\"export_notes is only available inside the Quillnest desktop application; penwick-cli "
            "has its own import and export.\"}\n");

  Outcome help = run({"--help"});
  // The help text must show the usage of both export and import.
  for (const char* topic : {"export [--force] DIR", "import [--update] PATH..."}) {
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
  }
}

}  // namespace
}  // namespace penwick::testing
