// The programs' help as --help prints it, as a manual page and as bash
// completion: one source, so what one says the others say too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/launch_args.h"
#include "cli/cli_help.h"
#include "commands/router.h"
#include "help/help_page.h"

namespace penwick::help {
namespace {

namespace fs = std::filesystem;

// Runs a shell command and collects its standard output until fread returns 0. It gives an empty
// string if popen fails, and stderr only when the command itself redirects it.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), got);
  ::pclose(pipe);
  return out;
}

class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time from sharing a
    // folder.
    folder_ = fs::temp_directory_path() / ("penwick-help-test-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name) << text;
    return folder_ / name;
  }

  // The manual page as man(1) shows it, one line per line, no hyphenation.
  std::string rendered(const Page& page) const {
    const fs::path file = write(page.program + ".1", man_page(page, "9.9.9", "2026-03-01"));
    // A width of 200 keeps each line whole, and --nh and --nj turn off hyphenation and
    // justification, so words can be searched for as written. 2>&1 brings man's warnings into the
    // text that is checked.
    return output_of("MANWIDTH=200 MAN_KEEP_FORMATTING= man --nh --nj -l '" + file.string() + "' 2>&1");
  }

  fs::path folder_;
};

// Every option and command --help names (the real penwick-cli's and the
// app's) is in the manual page as man shows it.
TEST_F(HelpTest, TheManualPagesNameEveryOptionAndCommandOfTheHelp) {
  if (::access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "man is not installed";
  // Options and store commands anywhere; other commands where the usage
  // lines name them, outside the brackets of what is optional.
  const std::regex token(R"((^|[\s\[(,])(--?[a-z][a-z-]*|[a-z]+_[a-z_]+)\b)");
  // For a line such as "  penwick-cli [--database PATH] export DIR", this skips the bracketed
  // groups and captures "export".
  const std::regex usage_command(R"(^  \S+ (?:\[[^\]]*\] )*([a-z]+)\b)");
  const struct {
    const Page& page;
    std::string help;
  } pages[] = {
      {cli::cli_help_page(), output_of(std::string("'") + PENWICK_CLI_PATH + "' --help")},
      {app::app_help_page(), help_text(app::app_help_page())},
  };
  for (const auto& [page, help] : pages) {
    SCOPED_TRACE(page.program);
    const std::string man = rendered(page);
    EXPECT_NE(man.find("EXIT STATUS"), std::string::npos) << man;
    EXPECT_NE(man.find("ENVIRONMENT"), std::string::npos);
    EXPECT_NE(man.find("FILES"), std::string::npos);
    EXPECT_EQ(man.find("warning"), std::string::npos) << man;
    std::set<std::string> named;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), token); it != std::sregex_iterator(); ++it) {
      named.insert((*it)[2]);
    }
    // Only the usage block, which runs up to the first blank line, is scanned for plain command
    // words.
    std::istringstream usage(help.substr(0, help.find("\n\n")));
    std::smatch match;
    for (std::string line; std::getline(usage, line);) {
      if (std::regex_search(line, match, usage_command)) named.insert(match[1]);
    }
    // Every word the page declares must also be found in --help, so the check runs in both
    // directions.
    for (const auto& word : all_words(page)) EXPECT_TRUE(named.contains(word)) << word << " is not in --help";
    for (const auto& word : named) {
      // Each name must appear as a whole word in the rendered page, bounded by characters other
      // than letters, "_" or "-", so "--f" does not match inside "--force".
      EXPECT_TRUE(std::regex_search(man, std::regex("(^|[^a-z_-])" + word + "([^a-z_-]|$)")))
          << word << " is not in the manual page";
    }
  }
}

TEST_F(HelpTest, EveryCommandAndSwitchTheHelpNamesIsOneTheProgramKnows) {
  for (const auto& name : cli::documented_store_commands()) EXPECT_TRUE(commands::is_store_command(name)) << name;
  for (const auto& word : all_words(app::app_help_page())) {
    const char* arguments[] = {word.c_str()};
    // Each word is parsed on its own; it counts as known only if it sets one of the three launch
    // flags.
    const auto options = app::parse_launch_arguments(arguments, false);
    EXPECT_TRUE(options.start_hidden || options.show_help || options.show_version) << word;
  }
}

// Roff's control characters in the text stay text.
TEST_F(HelpTest, TextThatLooksLikeRoffIsShownAsWritten) {
  if (::access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "man is not installed";
  Page page;
  page.program = "tricky";
  page.summary = "a test";
  page.usage = {"[--flag] FILE"};
  // A backslash escape, a line that starts with "." and a line that starts with "'" would each be
  // read as roff markup if they were not escaped.
  page.description = "A backslash \\fB stays, and so does\n.TH a line that starts with a dot\n'or a quote.";
  // The entry's text also holds dashes and an indented example line with quotes.
  page.sections.push_back({"Options", {Entry{"--flag", "Sets -x and --y.\n  tricky --flag 'a b'", {"--flag"}}}});
  const std::string man = rendered(page);
  for (const char* text : {"A backslash \\fB stays", ".TH a line that starts with a dot", "'or a quote.",
                           "Sets -x and --y.", "tricky --flag 'a b'"}) {
    EXPECT_NE(man.find(text), std::string::npos) << text << "\n" << man;
  }
}

TEST_F(HelpTest, BashCompletesTheCommandsAndTheirOptions) {
  const fs::path script = write("completion.bash", bash_completion(cli::cli_help_page()));
  fs::create_directory(folder_ / "notes-folder");
  write("notes.md", "# Notes");
  const struct {
    std::string line;  // the words before the cursor's, then the one being typed
    std::string expected;
  } cases[] = {
      {"penwick-cli sea", "search_notes"},
      {"penwick-cli --b", "--batch"},
      {"penwick-cli --database db.sqlite get_", "get_note\nget_note_summaries"},
      {"penwick-cli ex", "export"},
      {"penwick-cli export --f", "--force"},
      {"penwick-cli import --u", "--update"},
      {"penwick-cli export notes-", "notes-folder"},
      {"penwick-cli import notes.", "notes.md"},
      {"penwick-cli --database notes.", "notes.md"},
      {"penwick-cli list_notes --f", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Sets COMP_WORDS and COMP_CWORD the way bash does for completion. When the line ends in a
    // space, an empty word is added and the cursor moves onto it. The script's _penwick_cli
    // function is then called and each reply is printed on its own line.
    const std::string command = "cd '" + folder_.string() + "' && bash -c 'source \"" + script.string() +
                                "\"; COMP_WORDS=(" + c.line + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " + "[[ \"" +
                                c.line + "\" == *\" \" ]] && COMP_WORDS+=(\"\") && COMP_CWORD=$((COMP_CWORD + 1)); " +
                                "_penwick_cli; printf \"%s\\n\" \"${COMPREPLY[@]}\"'";
    std::string out = output_of(command);
    // Drops only the final newline, so two replies compare as "a\nb" and no reply compares as "".
    if (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace penwick::help
