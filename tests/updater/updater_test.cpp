// The updater against a real HTTPS server on loopback, with a certificate
// authority and minisign keys made for the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/updater/restart_guard.h"
#include "platform/updater/self_install.h"
#include "platform/updater/updater.h"

namespace penwick::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, because the
// stream's state is never checked.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates and writes in binary mode, so the file ends up holding exactly `text`. An existing
// file keeps its permission bits.
void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// Wraps a path in single quotes for the shell commands built below; nothing inside is escaped, so
// paths must not contain a single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// An ASSERT inside a void helper returns only from the helper, so a caller carries on after a
// failed command.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string base64_of(const std::string& bytes) {
  // sodium_base64_encoded_len counts a terminating NUL, which is why the text is cut by one
  // character below. The original variant (padded, '+' and '/') is the form used by the .minisig
  // and key files.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::vector<std::string> folder_listing(const fs::path& folder) {
  std::vector<std::string> names;
  // Names are sorted so the listings can be compared with fixed vectors, whatever order the
  // directory iterator yields.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Tiny shell scripts play the old and new program and companion, so an install can be checked just
// by comparing file contents.
constexpr const char* kOldProgram = "#!/bin/sh\necho old\n";
constexpr const char* kNewProgram = "#!/bin/sh\necho new\n";
constexpr const char* kOldCli = "#!/bin/sh\necho old cli\n";
constexpr const char* kNewCli = "#!/bin/sh\necho new cli\n";

// What the program folder holds when nothing is in progress and nothing is kept: the program and
// its companion, with no other files.
const std::vector<std::string> kPairOnly{"penwick", "penwick-cli"};

void make_executable(const fs::path& file, const std::string& text) {
  write_file(file, text);
  // Sets mode 0755: the owner may do everything, while group and others may read and execute.
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// One server and one fixture for the whole suite: made once, served from
// `files`.
class UpdaterTest : public ::testing::Test {
 protected:
  // Runs once for the suite. It makes a root folder named after the process id, so concurrent runs
  // do not collide, and removes group and other write from it. It then has the fixture script
  // create keys and certificates, and starts one HTTPS server that every test uses.
  static void SetUpTestSuite() {
    // sodium_init returns a negative value only when libsodium cannot be used, and nothing in the
    // suite can run without it.
    if (sodium_init() < 0) std::abort();
    root_ = fs::temp_directory_path() / ("penwick-updater-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "files");
    fs::permissions(root_, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    keys_ = root_ / "keys";
    run(std::string(PENWICK_SOURCE_DIR) + "/tests/support/make_update_fixture.sh " + quoted(keys_));
    start_server();
  }

  static void TearDownTestSuite() {
    // The server is stopped with SIGTERM and reaped, so no child process outlives the suite.
    // Removal errors are ignored because the folder may already be gone.
    if (server_pid_ > 0) {
      ::kill(server_pid_, SIGTERM);
      ::waitpid(server_pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static void start_server() {
    // The server's stdout is a pipe; its first line must read 'port N'. The parent takes the port
    // from that line, so the server may bind any free port.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const std::string script = std::string(PENWICK_SOURCE_DIR) + "/tests/support/update_server.py";
    const std::string files = (root_ / "files").string();
    const std::string cert = (keys_ / "server.pem").string();
    const std::string key = (keys_ / "server.key").string();
    server_pid_ = ::fork();
    ASSERT_GE(server_pid_, 0);
    // In the child, stdout becomes the pipe's write end. If exec fails, _exit(127) ends the child
    // without running the parent's exit handlers or test teardown.
    if (server_pid_ == 0) {
      ::dup2(pipe_ends[1], 1);
      ::close(pipe_ends[0]);
      ::execlp("python3", "python3", script.c_str(), "--root", files.c_str(), "--cert", cert.c_str(), "--key",
               key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_ends[1]);
    // The parent closes its copy of the write end beforehand, so fgets sees end-of-file if the
    // server dies without printing, instead of blocking forever.
    FILE* output = ::fdopen(pipe_ends[0], "r");
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, output), nullptr) << "the update server did not start";
    // A first line that is not 'port N' stops the suite here and is printed in the failure
    // message.
    ASSERT_EQ(std::sscanf(line, "port %d", &port_), 1) << line;
    std::fclose(output);
  }

  // Each test gets a fresh folder named after the test, with mode 0755, holding the old program
  // and companion. The loops below call SetUp again so that every case starts from that same
  // state.
  void SetUp() override {
    app_folder_ = root_ / ("app-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(app_folder_);
    fs::create_directories(app_folder_);
    fs::permissions(app_folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    make_executable(app_folder_ / "penwick", kOldProgram);
    make_executable(app_folder_ / "penwick-cli", kOldCli);
  }

  void TearDown() override {
    std::error_code ignored;
    // Owner permissions are restored first, because a test may leave the folder read-only, and its
    // entries could not be removed then.
    fs::permissions(app_folder_, fs::perms::owner_all, ignored);
    fs::remove_all(app_folder_, ignored);
  }

  static std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // A file written here is served at url("/files/" + name).
  static fs::path served(const std::string& name) { return root_ / "files" / name; }

  // A package holding each (entry, program) under "penwick-9.9.9-linux-x86_64/<entry>".
  static void make_package(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries = {
                                                        {"penwick", kNewProgram}, {"penwick-cli", kNewCli}}) {
    // Entries are laid out in a staging folder and packed with tar under one top-level folder. The
    // staging copy is then removed, leaving only the served archive. Each entry gets owner-only
    // permissions before packing.
    const fs::path staging = root_ / ("staging-" + name);
    fs::remove_all(staging);
    fs::create_directories(staging / "penwick-9.9.9-linux-x86_64");
    for (const auto& [entry, program] : entries) {
      const fs::path file = staging / "penwick-9.9.9-linux-x86_64" / entry;
      write_file(file, program);
      fs::permissions(file, fs::perms::owner_all);
    }
    run("tar -C " + quoted(staging) + " -czf " + quoted(served(name)) + " penwick-9.9.9-linux-x86_64");
    fs::remove_all(staging);
  }

  // The trusted comment the release script signs.
  static std::string release_comment(const std::string& version) {
    // A trusted comment of the form '<name> <version> <target>'. The refusal cases below alter
    // each part to show that the updater reads all of them.
    return "quillnest " + version + " " + std::string(update_target());
  }

  // The Base64 of a .minisig for `package`, by the key named `key`.
  static std::string sign(const std::string& package, const std::string& key = "release",
                          const std::string& comment = release_comment("9.9.9"), bool legacy = false) {
    // The file name includes the key and the legacy flag, so signing one package with several keys
    // does not overwrite an earlier signature.
    const fs::path signature = root_ / (package + "." + key + (legacy ? ".legacy" : "") + ".minisig");
    // -t sets the trusted comment and -l makes a legacy whole-file signature. The comment goes
    // inside single quotes unescaped.
    std::string command = "minisign -S -s " + quoted(keys_ / (key + ".key")) + " -m " + quoted(served(package)) +
                          " -x " + quoted(signature) + " -t '" + comment + "'" + (legacy ? " -l" : "");
    command += " >/dev/null";
    // EXPECT rather than ASSERT, because this helper returns a value. A failed signing still
    // returns whatever the signature file holds.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // The manifest carries the whole .minisig file Base64-encoded, not just its signature line.
    return base64_of(read_file(signature));
  }

  static void write_manifest(const std::string& name, const std::string& version, const std::string& package_url,
                             const std::string& signature) {
    // Both Linux targets get the same package and signature, so the tests run unchanged on either
    // architecture. The notes and date are always the same.
    write_file(served(name), R"({"version":")" + version +
                                 R"(","notes":"New things","pub_date":"2026-03-01T09:05:00Z","platforms":{)" +
                                 R"("linux-x86_64":{"url":")" + package_url + R"(","signature":")" + signature +
                                 R"("},"linux-aarch64":{"url":")" + package_url + R"(","signature":")" + signature +
                                 R"("}}})");
  }

  // The public key is the whole release.pub file in Base64. package_query_program names a program
  // that does not exist, which counts as not installed by a package manager (see the last test).
  // ca_file trusts only the run's own certificate authority.
  UpdaterSettings settings(const std::string& manifest) const {
    UpdaterSettings settings;
    settings.endpoint = url("/files/" + manifest);
    settings.public_key_base64 = base64_of(read_file(keys_ / "release.pub"));
    // Every manifest version in these tests is compared against this one.
    settings.current_version = "0.29.0";
    settings.executable = app_folder_ / "penwick";
    settings.package_query_program = (root_ / "no-package-manager-here").string();
    settings.ca_file = (keys_ / "ca.pem").string();
    return settings;
  }

  // Static inline members are shared by all tests and set once in SetUpTestSuite; only app_folder_
  // changes per test.
  static inline fs::path root_;
  static inline fs::path keys_;
  static inline pid_t server_pid_ = -1;
  static inline int port_ = 0;
  fs::path app_folder_;
};

TEST_F(UpdaterTest, FindsANewerReleaseAndInstallsItKeepingThePreviousUntilForgotten) {
  make_package("good.tar.gz");
  {
    write_manifest("good.json", "9.9.9", url("/files/good.tar.gz"), sign("good.tar.gz"));
    Updater updater(settings("good.json"));

    // check takes a time-out in milliseconds. Its offer carries a handle that the later download
    // and install calls must name.
    auto offer = updater.check(30000);
    ASSERT_TRUE(offer.ok()) << offer.error();
    ASSERT_TRUE(offer.value().has_value());
    // to_json renames fields: notes become 'body', pub_date becomes 'date', and the manifest as
    // read becomes 'rawJson'.
    auto json = offer.value()->to_json();
    EXPECT_EQ(json["currentVersion"], "0.29.0");
    EXPECT_EQ(json["version"], "9.9.9");
    EXPECT_EQ(json["date"], "2026-03-01T09:05:00Z");
    EXPECT_EQ(json["body"], "New things");
    EXPECT_EQ(json["rawJson"]["platforms"]["linux-x86_64"]["url"], url("/files/good.tar.gz"));
    EXPECT_TRUE(json["handle"].is_number_integer());

    std::uint64_t last_progress = 0;
    // The callback receives the bytes so far and an optional total. Its last value must equal the
    // archive's size, so the final count is always reported.
    auto installed = updater.download_and_install(
        offer.value()->handle,
        [&](std::uint64_t downloaded, std::optional<std::uint64_t>) { last_progress = downloaded; });
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(last_progress, fs::file_size(served("good.tar.gz")));
    EXPECT_EQ(read_file(app_folder_ / "penwick"), kNewProgram);
    EXPECT_EQ(::access((app_folder_ / "penwick").c_str(), X_OK), 0);
    EXPECT_EQ(read_file(app_folder_ / "penwick-cli"), kNewCli);
    EXPECT_EQ(::access((app_folder_ / "penwick-cli").c_str(), X_OK), 0);
    // The replaced pair is kept beside the new one with a '.previous' suffix, and an undo record
    // stays until forget_previous_executable removes it.
    EXPECT_EQ(read_file(previous_executable_path(app_folder_ / "penwick")), kOldProgram);
    EXPECT_EQ(read_file(previous_executable_path(app_folder_ / "penwick-cli")), kOldCli);
    EXPECT_EQ(folder_listing(app_folder_), (std::vector<std::string>{"penwick", "penwick-cli", "penwick-cli.previous",
                                                                     "penwick.previous", "penwick.update-undo"}));
    // A start now (the new app's) leaves the finished pair alone.
    settle_interrupted_update(app_folder_ / "penwick", "penwick");
    // Settling with no interruption leaves the new companion in place, so a normal start of the
    // new app does not undo a finished install.
    EXPECT_EQ(read_file(app_folder_ / "penwick-cli"), kNewCli);

    // Forgetting removes both kept copies and the undo record, leaving only the pair.
    forget_previous_executable(app_folder_ / "penwick");
    EXPECT_EQ(folder_listing(app_folder_), kPairOnly);
  }
}

TEST_F(UpdaterTest, GivesNothingForTheSameOrAnOlderVersionAndFollowsHttpsRedirects) {
  // The same version, an older one, a prerelease of the same version, and the same version with
  // build metadata all rank no higher than 0.29.0. Each must give a successful check with no
  // offer.
  for (const std::string version : {"0.29.0", "0.28.9", "0.29.0-rc.1", "0.29.0+build.2"}) {
    write_manifest("same.json", version, url("/files/none.tar.gz"), "c2ln");
    Updater updater(settings("same.json"));
    auto offer = updater.check(30000);
    ASSERT_TRUE(offer.ok()) << offer.error();
    EXPECT_FALSE(offer.value().has_value()) << version;
  }
  write_file(served("none.tar.gz"), "never downloaded");
  // Signed as 0.29.1-beta.1, so the trusted comment's version matches what the manifest offers.
  // The package is written only so that it can be signed.
  write_manifest("newer.json", "0.29.1-beta.1", url("/files/none.tar.gz"),
                 sign("none.tar.gz", "release", release_comment("0.29.1-beta.1")));
  auto redirected = settings("newer.json");
  // The server's /redirect answers with the 'to' address, and a redirect from HTTPS to HTTPS is
  // followed.
  redirected.endpoint = url("/redirect?to=" + url("/files/newer.json"));
  auto offer = Updater(redirected).check(30000);
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer.value().has_value());
  EXPECT_EQ(offer.value()->version, "0.29.1-beta.1");
}

// Rewrites line `line` (0-based) of a Base64 .minisig with `edit`.
std::string edit_signature(const std::string& base64, int line, const std::function<void(std::string&)>& edit) {
  // The buffer is as long as the Base64 text, which always suffices because decoding shrinks it.
  // The file is then split on newlines, one line is edited, and it is rejoined with a newline
  // after every line.
  std::vector<unsigned char> bytes(base64.size());
  std::size_t length = 0;
  sodium_base642bin(bytes.data(), bytes.size(), base64.data(), base64.size(), nullptr, &length, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  std::istringstream in(std::string(reinterpret_cast<char*>(bytes.data()), length));
  std::vector<std::string> lines;
  for (std::string text; std::getline(in, text);) lines.push_back(text);
  // at() throws for a line past the end of the file, so a wrong index fails the test rather than
  // reading out of range.
  edit(lines.at(static_cast<std::size_t>(line)));
  std::string file;
  for (const auto& text : lines) file += text + "\n";
  return base64_of(file);
}

// Replaces the key id inside a signature line (Base64 of algorithm, key id, signature).
void set_key_id(std::string& signature_line, const std::string& key_line_source) {
  // A minisign signature line decodes to 74 bytes (2-byte algorithm, 8-byte key id, 64-byte
  // signature) and a public key to 42 (algorithm, key id, 32-byte key). The buffers are larger,
  // and signature_length keeps the re-encoded line at its true size.
  std::vector<unsigned char> signature(80);
  std::vector<unsigned char> key(60);
  std::size_t signature_length = 0;
  std::size_t key_length = 0;
  sodium_base642bin(signature.data(), signature.size(), signature_line.data(), signature_line.size(), nullptr,
                    &signature_length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  sodium_base642bin(key.data(), key.size(), key_line_source.data(), key_line_source.size(), nullptr, &key_length,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  // Bytes 2 to 9 hold the key id in both layouts, so only the id changes while the signature bytes
  // still come from the other key.
  std::copy(key.begin() + 2, key.begin() + 10, signature.begin() + 2);
  signature_line = base64_of(std::string(reinterpret_cast<char*>(signature.data()), signature_length));
}

// Each case writes a manifest, runs check and then, if there is an offer, download_and_install. It
// expects an error that starts with a given text and fits on one line, and it expects the program,
// companion and folder to be exactly as before.
TEST_F(UpdaterTest, RefusesEveryUntrustworthyUpdateAndLeavesTheExecutableIntact) {
  make_package("signed.tar.gz");
  const std::string good = sign("signed.tar.gz");
  const std::string by_other = sign("signed.tar.gz", "other");
  // A minisign public key file holds an untrusted comment line, then the Base64 key; the second
  // getline keeps the key.
  const std::string release_key_line = [] {
    std::istringstream in(read_file(keys_ / "release.pub"));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    return line;
  }();
  // The package changed after signing.
  write_file(served("tampered.tar.gz"), read_file(served("signed.tar.gz")));
  {
    // Overwrites one byte 20 bytes from the end of a copy of the signed package, so the original
    // signature no longer matches the contents.
    std::fstream file(served("tampered.tar.gz"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(-20, std::ios::end);
    file.put('\x55');
  }
  // Validly signed but lacking the main program, so the refusal has to come from the package's
  // contents, not from its signature.
  make_package("no-program.tar.gz", {{"something-else", kNewProgram}, {"penwick-cli", kNewCli}});
  const std::string no_program_signature = sign("no-program.tar.gz");
  // A package from before the companion came: never a new app beside an old companion.
  make_package("no-cli.tar.gz", {{"penwick", kNewProgram}});
  const std::string no_cli_signature = sign("no-cli.tar.gz");
  // Signed but not gzip data, so the signature checks pass and the refusal comes from unpacking.
  write_file(served("damaged.tar.gz"), "not a gzip file at all");
  const std::string damaged_signature = sign("damaged.tar.gz");

  // Each case gives the manifest a package address and a signature, an optional change to the
  // settings, and the start of the expected error.
  struct Case {
    std::string name;
    std::string package_url;
    std::string signature;
    // Runs after SetUp and before the Updater is built, so it can change the settings or the fresh
    // folder. The size cases set 1 << 20 bytes, which the error shows as '1 MB', and must fail
    // whether or not the server announces the length.
    std::function<void(UpdaterSettings&)> adjust;
    std::string expected;  // the start of the error
    // Only the manifest time-out case shortens this; its server delay is 5 while the check allows
    // 1000 ms.
    long check_timeout_ms = 30000;
  };
  // Port 1 on loopback. Cases using this address must be refused before any download, because a
  // download would fail with a different error.
  const std::string unreachable = "https://127.0.0.1:1/never-fetched.tar.gz";
  // Plain HTTP on the server's TLS port, so the expected errors show that the updater refuses by
  // scheme, whether the address is given directly or reached by redirect.
  const std::string plain_manifest = "http://127.0.0.1:" + std::to_string(port_) + "/files/refusal.json";
  // For a signature by another key carrying the release key's id, the expected error is the
  // trusted comment check rather than the contents check. The signed trusted comment must agree
  // with the manifest's version and with this machine's target, and must name a release at all.
  const Case cases[] = {
      {"tampered package",
       url("/files/tampered.tar.gz"),
       good,
       {},
       "The update package's signature does not match its contents."},
      {"signature by another key",
       url("/files/signed.tar.gz"),
       by_other,
       {},
       "The update package is signed with another key (key id "},
      {"another key's signature under this key's id",
       url("/files/signed.tar.gz"),
       edit_signature(by_other, 1, [&](std::string& line) { set_key_id(line, release_key_line); }),
       {},
       "The update signature's trusted comment does not match its global signature."},
      {"wrong key id",
       url("/files/signed.tar.gz"),
       edit_signature(good, 1,
                      [&](std::string& line) {
                        std::string other = read_file(keys_ / "other.pub");
                        // The 56 Base64 characters after the first newline are the other key's
                        // second line, which decode to its 42 bytes.
                        set_key_id(line, other.substr(other.find('\n') + 1, 56));
                      }),
       {},
       "The update package is signed with another key (key id "},
      {"broken trusted comment",
       url("/files/signed.tar.gz"),
       edit_signature(good, 2, [](std::string& line) { line += " and 10.0.0"; }),
       {},
       "The update signature's trusted comment does not match its global signature."},
      // The manifest is not signed: what it offers must be what the signature names.
      {"downgrade: a package signed as an older release, offered as newer",
       url("/files/signed.tar.gz"),
       sign("signed.tar.gz", "release", release_comment("0.28.0")),
       {},
       "The update package is signed as Quillnest 0.28.0, which is not newer than this version (0.29.0), although "
       "the release manifest offers 9.9.9."},
      {"signed version differs from the manifest's",
       url("/files/signed.tar.gz"),
       sign("signed.tar.gz", "release", release_comment("10.0.0")),
       {},
       "The update package is signed as Quillnest 10.0.0, but the release manifest offers 9.9.9."},
      {"signed for another machine",
       url("/files/signed.tar.gz"),
       sign("signed.tar.gz", "release", "quillnest 9.9.9 linux-other"),
       {},
       "The update package is signed for linux-other, not for this computer (" + std::string(update_target()) + ")."},
      {"trusted comment that names no release",
       url("/files/signed.tar.gz"),
       sign("signed.tar.gz", "release", "timestamp:1767225600 file:signed.tar.gz"),
       {},
       "The update signature does not name a Quillnest release (its trusted comment is \"timestamp:"},
      {"legacy signature of the whole file",
       url("/files/signed.tar.gz"),
       sign("signed.tar.gz", "release", release_comment("9.9.9"), true),
       {},
       "The update signature is in minisign's legacy form, which Quillnest no longer accepts; the release must be "
       "signed again."},
      {"signature that is not minisign",
       url("/files/signed.tar.gz"),
       base64_of("hello\n"),
       {},
       "The update signature is not a minisign signature."},
      {"manifest over plain HTTP", url("/files/signed.tar.gz"), good,
       [&](UpdaterSettings& s) { s.endpoint = plain_manifest; },
       "The update manifest address must use HTTPS: http://127.0.0.1:"},
      {"manifest redirected to HTTP", url("/files/signed.tar.gz"), good,
       [&](UpdaterSettings& s) { s.endpoint = url("/redirect?to=" + plain_manifest); },
       "The update server redirected the update manifest to an address that is not HTTPS."},
      {"package over plain HTTP",
       "http://127.0.0.1:" + std::to_string(port_) + "/files/signed.tar.gz",
       good,
       {},
       "The update package address must use HTTPS: http://"},
      {"package redirected to HTTP",
       url("/redirect?to=http://127.0.0.1:" + std::to_string(port_) + "/files/signed.tar.gz"),
       good,
       {},
       "The update server redirected the update package to an address that is not HTTPS."},
      {"manifest time-out", url("/files/signed.tar.gz"), good,
       [&](UpdaterSettings& s) { s.endpoint = url("/slow/refusal.json?delay=5"); },
       "The update server did not answer in time", 1000},
      {"package stalls", url("/slow/signed.tar.gz?delay=5"), good,
       [](UpdaterSettings& s) { s.stall_timeout_ms = 1000; }, "The update server did not answer in time"},
      {"oversized package, announced", url("/stream?bytes=3000000&length=1"), good,
       [](UpdaterSettings& s) { s.max_package_bytes = 1 << 20; },
       "The update package is larger than the allowed 1 MB."},
      {"oversized package, not announced", url("/stream?bytes=3000000"), good,
       [](UpdaterSettings& s) { s.max_package_bytes = 1 << 20; },
       "The update package is larger than the allowed 1 MB."},
      {"oversized manifest", url("/files/signed.tar.gz"), good, [](UpdaterSettings& s) { s.max_manifest_bytes = 100; },
       "The update manifest is larger than the allowed 100 bytes."},
      {"untrusted server certificate", url("/files/signed.tar.gz"), good,
       [](UpdaterSettings& s) { s.ca_file = "/etc/ssl/certs/ca-certificates.crt"; },
       "The update server's identity could not be verified: "},
      {"missing package",
       url("/files/gone.tar.gz"),
       good,
       {},
       "The update server answered HTTP 404 for the update package."},
      {"package without the program",
       url("/files/no-program.tar.gz"),
       no_program_signature,
       {},
       "The update package holds no penwick program."},
      {"package without the command-line program",
       url("/files/no-cli.tar.gz"),
       no_cli_signature,
       {},
       "The update package holds no penwick-cli program."},
      {"damaged package", url("/files/damaged.tar.gz"), damaged_signature, {}, "The update package is damaged: "},
      {"installed by the system's package manager", unreachable, good,
       [&](UpdaterSettings& s) {
         // A fake dpkg-query that claims whatever path it is asked about. The package address is
         // unreachable, so this refusal must come before downloading.
         s.package_query_program = (root_ / "dpkg-query-owns-it").string();
         // Printing the package name, a colon and the asked path ($2) is the answer the last test
         // counts as installed.
         make_executable(s.package_query_program, "#!/bin/sh\necho \"penwick: $2\"\n");
       },
       "This copy of Quillnest is updated by the system's package manager: it cannot replace itself in "},
      {"program folder writable by its group", unreachable, good,
       [&](UpdaterSettings&) { fs::permissions(app_folder_, fs::perms::group_write, fs::perm_options::add); },
       "Quillnest will not update itself: other users can change " + app_folder_.string() + ". "},
      {"program writable by everyone", unreachable, good,
       [&](UpdaterSettings&) {
         // Only the program's own mode changes; the folder stays 0755, so the error has to name
         // the file.
         fs::permissions(app_folder_ / "penwick", fs::perms::others_write, fs::perm_options::add);
       },
       "Quillnest will not update itself: other users can change " + (app_folder_ / "penwick").string() + ". "},
      {"program folder of another user", unreachable, good,
       [&](UpdaterSettings&) { ASSERT_EQ(::chown(app_folder_.c_str(), ::geteuid() + 1, ::getegid()), 0); },
       "Quillnest will not update itself: " + app_folder_.string() + " belongs to another user"},
      {"command-line program writable by everyone", unreachable, good,
       [&](UpdaterSettings&) {
         fs::permissions(app_folder_ / "penwick-cli", fs::perms::others_write, fs::perm_options::add);
       },
       "Quillnest will not update itself: other users can change " + (app_folder_ / "penwick-cli").string() + ". "},
      {"program of another user", unreachable, good,
       [&](UpdaterSettings&) {
         // The owner becomes a uid one above the test's own, which only root can do (see the skip
         // below).
         ASSERT_EQ(::chown((app_folder_ / "penwick").c_str(), ::geteuid() + 1, ::getegid()), 0);
       },
       "Quillnest will not update itself: " + (app_folder_ / "penwick").string() + " belongs to another user"},
      {"unusable build key", url("/files/signed.tar.gz"), good,
       [](UpdaterSettings& s) { s.public_key_base64 = base64_of("untrusted comment: x\nRWQ=\n"); },
       "This build's update key cannot be used: The update public key is not a minisign public key."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a file away.
    if (c.name.find("another user") != std::string::npos && ::geteuid() != 0) continue;
    // SetUp is called per case to restore the fresh old pair. adjust runs after it, so its
    // permission and owner changes land on that fresh folder.
    SetUp();
    write_manifest("refusal.json", "9.9.9", c.package_url, c.signature);
    auto s = settings("refusal.json");
    if (c.adjust) c.adjust(s);
    Updater updater(s);
    Status status;
    // A refusal may come from check or from download_and_install. Both are gathered into one
    // status, so the same expectations hold for every case.
    auto offer = updater.check(c.check_timeout_ms);
    if (!offer.ok()) {
      status = offer.take_error();
    } else {
      ASSERT_TRUE(offer.value().has_value());
      status = updater.download_and_install(offer.value()->handle);
    }
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().starts_with(c.expected)) << status.error();
    // The error must be a single line of text.
    EXPECT_EQ(status.error().find('\n'), std::string::npos) << status.error();
    // Nothing a refused case did may remain: no kept copy, no undo record and no partly written
    // file.
    EXPECT_EQ(read_file(app_folder_ / "penwick"), kOldProgram);
    EXPECT_EQ(read_file(app_folder_ / "penwick-cli"), kOldCli);
    EXPECT_EQ(folder_listing(app_folder_), kPairOnly);
  }
}

// A folder the user cannot write is a system install: refused before any
// download (the package address is unreachable, so a download would fail
// differently).
TEST_F(UpdaterTest, RefusesBeforeDownloadingWhenTheProgramFolderIsNotWritable) {
  // Written only so that it can be signed; the manifest points at an unreachable address, so a
  // download would fail differently.
  write_file(served("system.tar.gz"), "never downloaded");
  write_manifest("system.json", "9.9.9", "https://127.0.0.1:1/never-fetched.tar.gz", sign("system.tar.gz"));
  Updater updater(settings("system.json"));
  auto offer = updater.check(30000);
  ASSERT_TRUE(offer.ok() && offer.value().has_value());
  // Read and execute for everyone, with no write even for the owner.
  fs::permissions(app_folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Root writes anywhere; act as an ordinary user for file access on this thread.
  const bool as_root = ::geteuid() == 0;
  if (as_root) ::setfsuid(65534);
  auto status = updater.download_and_install(offer.value()->handle);
  // The file-system uid goes back to 0 right after the call, so the checks and TearDown can read
  // and remove the folder.
  if (as_root) ::setfsuid(0);
  ASSERT_FALSE(status.ok());
  // An unwritable program folder yields the package-manager message word for word, with the
  // folder's path.
  EXPECT_EQ(status.error(),
            "This copy of Quillnest is updated by the system's package manager: it cannot replace "
            "itself in " +
                app_folder_.string() + ".");
  EXPECT_EQ(read_file(app_folder_ / "penwick"), kOldProgram);
  EXPECT_EQ(folder_listing(app_folder_), kPairOnly);
}

TEST_F(UpdaterTest, RestoresThePreviousPairAndTakesAwayACompanionTheUpdateAdded) {
  make_package("restore.tar.gz");
  write_manifest("restore.json", "9.9.9", url("/files/restore.tar.gz"), sign("restore.tar.gz"));
  Updater updater(settings("restore.json"));
  auto offer = updater.check(30000);
  ASSERT_TRUE(offer.ok() && offer.value().has_value());
  // Download and install are called separately here, each naming the offer's handle.
  ASSERT_TRUE(updater.download(offer.value()->handle).ok());
  ASSERT_TRUE(updater.install(offer.value()->handle).ok());
  // The listing shows that restoring puts both kept copies back and removes the undo record.
  ASSERT_TRUE(restore_previous_executable(app_folder_ / "penwick").ok());
  EXPECT_EQ(read_file(app_folder_ / "penwick"), kOldProgram);
  EXPECT_EQ(read_file(app_folder_ / "penwick-cli"), kOldCli);
  EXPECT_EQ(folder_listing(app_folder_), kPairOnly);

  // A copy from before the companion came gets one with the update, and
  // loses it again with the roll-back.
  fs::remove(app_folder_ / "penwick-cli");
  // The same handle is downloaded and installed again after the restore. This time the folder has
  // no companion, so the install adds one.
  ASSERT_TRUE(updater.download(offer.value()->handle).ok());
  ASSERT_TRUE(updater.install(offer.value()->handle).ok());
  EXPECT_EQ(read_file(app_folder_ / "penwick-cli"), kNewCli);
  // roll_back_update takes the version that failed. The listing shows that the companion the
  // install added is removed and a '.failed-update' record is written.
  ASSERT_TRUE(roll_back_update(app_folder_ / "penwick", "9.9.9").ok());
  EXPECT_EQ(read_file(app_folder_ / "penwick"), kOldProgram);
  EXPECT_EQ(folder_listing(app_folder_), (std::vector<std::string>{"penwick", "penwick.failed-update"}));
  // A handle from before a newer check is refused.
  EXPECT_EQ(updater.install(offer.value()->handle + 1).error(),
            "This update is no longer on offer; check for updates again.");
}

// An update replaced the program with one that may not start; the process
// that restarts stays until it knows.
TEST_F(UpdaterTest, PutsThePreviousVersionBackWhenTheNewOneEndsBeforeItHasStarted) {
  const fs::path program = app_folder_ / "penwick";
  // Lives in the root, outside the app folder, so SetUp's clearing of the folder does not remove
  // it.
  const fs::path record = root_ / "restored-started";
  // The kept version records how it was started and reports its start-up.
  const std::string previous = "#!/bin/sh\nprintf '%s\\n' \"$*\" \"$PENWICK_UPDATE_ROLLED_BACK\" >'" + record.string() +
                               ".new'\nmv '" + record.string() + ".new' '" + record.string() +
                               "'\nprintf 1 >&\"$PENWICK_RESTART_STARTED_FD\"\n";
  // A new program that reports its start by writing to the descriptor named in
  // PENWICK_RESTART_STARTED_FD. The other new programs never write to it.
  const std::string reports = "#!/bin/sh\nprintf 1 >&\"$PENWICK_RESTART_STARTED_FD\"\n";
  struct Case {
    std::string name;
    std::string new_program;
    std::string ending;  // empty: it started, nothing is put back
  };
  // An empty ending means the start was reported before the exit, so nothing is put back even
  // after exit 3. The other programs end without reporting, and each ending text names the exit
  // code or signal.
  const Case cases[] = {
      {"a start reported, then an end", reports + "exit 3\n", ""},
      {"a missing library", "#!/bin/sh\nexit 127\n", "it ended with exit code 127"},
      {"a crash", "#!/bin/sh\nkill -SEGV $$\n", "it was ended by signal 11 (Segmentation fault)"},
      {"an end without a start", "#!/bin/sh\nexit 0\n", "it ended with exit code 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fs::remove(record);
    // Builds by hand the state a finished install leaves: the new pair in place and the old pair
    // kept as '.previous'.
    write_file(program, c.new_program);
    write_file(previous_executable_path(program), previous);
    write_file(app_folder_ / "penwick-cli", kNewCli);
    write_file(previous_executable_path(app_folder_ / "penwick-cli"), kOldCli);
    // Owner-only modes. The '.previous' file was just created by write_file, so it gains execute
    // permission only here.
    fs::permissions(program, fs::perms::owner_all);
    fs::permissions(previous_executable_path(program), fs::perms::owner_all);

    // finish_restart waits until the successor reports a start or ends, and returns 0 in every
    // case here, including after putting the previous version back. The version passed is what
    // gets recorded as failed.
    auto successor = start_successor(program, {"--background"});
    ASSERT_TRUE(successor.ok()) << successor.error();
    EXPECT_EQ(finish_restart({std::move(successor).value(), program, {"--background"}, "9.9.9"}), 0);
    if (c.ending.empty()) {
      EXPECT_EQ(read_file(program), c.new_program);
      EXPECT_EQ(failed_update_version(program), std::nullopt);
      continue;
    }
    EXPECT_EQ(read_file(program), previous);
    EXPECT_EQ(read_file(app_folder_ / "penwick-cli"), kOldCli);
    EXPECT_EQ(failed_update_version(program), "9.9.9");
    EXPECT_EQ(folder_listing(app_folder_),
              (std::vector<std::string>{"penwick", "penwick-cli", "penwick.failed-update"}));
    while (!fs::exists(record)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The put-back program is run again with the same arguments and gets the message through
    // PENWICK_UPDATE_ROLLED_BACK. It writes under a temporary name and renames, so the wait above
    // never reads a half-written record.
    EXPECT_EQ(read_file(record), "--background\nQuillnest 9.9.9 could not start on this computer (" + c.ending +
                                     "), so the version you had before was put back. Your notes are as they were; "
                                     "9.9.9 will not be installed again.\n");
  }

  // The version that could not start (recorded by the last case) is not
  // offered again; a later one is.
  make_package("failed.tar.gz");
  // The failed-update record left by the last case makes check return an error for exactly that
  // version, rather than an empty offer.
  write_manifest("failed.json", "9.9.9", url("/files/failed.tar.gz"), sign("failed.tar.gz"));
  auto again = Updater(settings("failed.json")).check(30000);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(),
            "Quillnest 9.9.9 could not start on this computer, so the version you had was put back; it will not be "
            "installed again. A later release will be offered when there is one.");
  // A later version is offered even though the failed-update record is still there.
  write_manifest("later.json", "9.9.10", url("/files/failed.tar.gz"),
                 sign("failed.tar.gz", "release", release_comment("9.9.10")));
  auto later = Updater(settings("later.json")).check(30000);
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_TRUE(later.value().has_value());
}

TEST_F(UpdaterTest, RemovesWhatAnInstallKilledHalfWayLeftBehind) {
  // Removed leftovers are regular files named '.<program or companion>-update-' plus exactly six
  // letters or digits. A five-letter suffix, another prefix and a folder with a six-letter suffix
  // all stay.
  for (const char* name : {".penwick-update-a1B2c3", ".penwick-update-ZZZZZZ", ".penwick-cli-update-q1W2e3"}) {
    write_file(app_folder_ / name, "part");
  }
  // Anything else stays: other names, folders, the kept previous version.
  for (const char* name : {".penwick-update-short", ".other-update-a1B2c3", "penwick.previous"}) {
    write_file(app_folder_ / name, "kept");
  }
  fs::create_directory(app_folder_ / ".penwick-update-folder");
  // No undo record exists here, so settling only sweeps the leftovers and keeps penwick.previous.
  settle_interrupted_update(app_folder_ / "penwick", "penwick");
  EXPECT_EQ(folder_listing(app_folder_),
            (std::vector<std::string>{".other-update-a1B2c3", ".penwick-update-folder", ".penwick-update-short",
                                      "penwick", "penwick-cli", "penwick.previous"}));
}

// The states a crash can leave between the renames of a pair, and what the
// next start makes of them: never a new app beside an old companion or the
// other way round.
TEST_F(UpdaterTest, AStartFinishesAPairReplacedOrRolledBackOnlyInPart) {
  // The undo record's first line is 'installing <temporary name>' or 'rolling-back <version>'.
  // Each further line names a file: 'restore' puts back its '.previous' copy, and 'remove' deletes
  // a companion the install added.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // name, contents
    std::string undo_record;
    std::vector<std::pair<std::string, std::string>> expected;  // name, contents; nothing else is left
  };
  // An install whose temporary program file is still present is undone. One with both renames done
  // and no temporary file is kept, with its undo record, for the new app's own start. A half-done
  // roll-back is completed, and its version is recorded.
  const Case cases[] = {
      {"install stopped after the companion's rename",
       {{"penwick", kOldProgram},
        {"penwick.previous", kOldProgram},
        {"penwick-cli", kNewCli},
        {"penwick-cli.previous", kOldCli},
        {".penwick-update-Ab12Cd", kNewProgram}},
       "installing .penwick-update-Ab12Cd\nrestore penwick\nrestore penwick-cli\n",
       {{"penwick", kOldProgram}, {"penwick-cli", kOldCli}}},
      {"install that adds the companion, stopped after its rename",
       {{"penwick", kOldProgram},
        {"penwick.previous", kOldProgram},
        {"penwick-cli", kNewCli},
        {".penwick-update-Ab12Cd", kNewProgram}},
       "installing .penwick-update-Ab12Cd\nrestore penwick\nremove penwick-cli\n",
       {{"penwick", kOldProgram}}},
      {"install stopped before any rename",
       {{"penwick", kOldProgram},
        {"penwick.previous", kOldProgram},
        {"penwick-cli", kOldCli},
        {"penwick-cli.previous", kOldCli},
        {".penwick-update-Ab12Cd", kNewProgram},
        {".penwick-cli-update-Ef34Gh", kNewCli}},
       "installing .penwick-update-Ab12Cd\nrestore penwick\nrestore penwick-cli\n",
       {{"penwick", kOldProgram}, {"penwick-cli", kOldCli}}},
      {"install done: both renamed, the new app not yet started",
       {{"penwick", kNewProgram},
        {"penwick.previous", kOldProgram},
        {"penwick-cli", kNewCli},
        {"penwick-cli.previous", kOldCli}},
       "installing .penwick-update-Ab12Cd\nrestore penwick\nrestore penwick-cli\n",
       {{"penwick", kNewProgram},
        {"penwick.previous", kOldProgram},
        {"penwick-cli", kNewCli},
        {"penwick-cli.previous", kOldCli},
        {"penwick.update-undo", ""}}},
      {"roll-back stopped after the app's rename",
       {{"penwick", kOldProgram}, {"penwick-cli", kNewCli}, {"penwick-cli.previous", kOldCli}},
       "rolling-back 9.9.9\nrestore penwick\nrestore penwick-cli\n",
       {{"penwick", kOldProgram}, {"penwick-cli", kOldCli}, {"penwick.failed-update", "9.9.9\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The companion from SetUp is removed, so each case's file list alone decides whether one
    // exists.
    fs::remove(app_folder_ / "penwick-cli");
    for (const auto& [name, text] : c.files) make_executable(app_folder_ / name, text);
    // The record is written in every case; only its contents steer settle_interrupted_update.
    write_file(app_folder_ / "penwick.update-undo", c.undo_record);
    settle_interrupted_update(app_folder_ / "penwick", "penwick");
    std::vector<std::string> names;
    for (const auto& [name, text] : c.expected) {
      names.push_back(name);
      // Only the undo record's presence is checked, not its contents.
      if (name != "penwick.update-undo") {
        EXPECT_EQ(read_file(app_folder_ / name), text) << name;
      }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(folder_listing(app_folder_), names);
  }
}

// The package manager is asked, not its database read: a fake dpkg-query
// shows what counts as an answer, the real one (where there is one) that the
// question is asked right.
TEST_F(UpdaterTest, AsksThePackageManagerWhetherItInstalledTheProgram) {
  const fs::path program = app_folder_ / "penwick";
  const fs::path query = root_ / "fake-dpkg-query";
  // Installed only when the query exits 0 and prints a package list, a colon and exactly the asked
  // path. A different matched path, a diversion line, an error, or the right output with a nonzero
  // exit all count as not installed.
  const struct {
    std::string script;
    bool installed;
  } cases[] = {
      {"echo \"penwick: $2\"", true},
      {"echo \"penwick, penwick-extra: $2\"", true},
      {"echo \"other: $2.old\"", false},  // the argument is a pattern: another file matched
      {"echo \"diversion by other from: $2\"", false},
      {"echo \"dpkg-query: no path found matching pattern $2\" >&2; exit 1", false},
      {"echo \"penwick: $2\"; exit 2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // The fake exits 9 unless its first argument is -S, so a case can count as installed only if
    // the updater asks with -S and passes the path second.
    make_executable(query, "#!/bin/sh\n[ \"$1\" = -S ] || exit 9\n" + c.script + "\n");
    EXPECT_EQ(installed_by_package_manager(program, query.string()), c.installed);
  }
  // A query program that cannot be run counts as not installed.
  EXPECT_FALSE(installed_by_package_manager(program, (root_ / "no-such-program").string()));
  // Only where dpkg-query exists: the real tool owns its own file and not the test's program.
  if (::access("/usr/bin/dpkg-query", X_OK) == 0) {
    EXPECT_TRUE(installed_by_package_manager("/usr/bin/dpkg-query", "dpkg-query"));
    EXPECT_FALSE(installed_by_package_manager(program, "dpkg-query"));
  }
}

}  // namespace
}  // namespace penwick::platform
