// A program's help, written once and rendered three ways: the text of
// --help, its manual page and, for programs with commands, its bash
// completion. Keeping one source means the three cannot drift apart.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace penwick::help {

// What completion offers after an entry's own words.
enum class Operand { none, file, folder, json };

struct Entry {
  Entry(std::string term_, std::string text_, std::vector<std::string> words_ = {},
        std::vector<std::string> options_ = {}, Operand operand_ = Operand::none)
      : term(std::move(term_)),
        text(std::move(text_)),
        words(std::move(words_)),
        options(std::move(options_)),
        operand(operand_) {}

  std::string term;  // as shown: "--database PATH", "export [--force] DIR"
  // Paragraphs separated by a blank line. A line that starts with two spaces
  // is an example, kept as it is; other text is wrapped.
  std::string text;
  // The words a user types for it ("--database"; "export"); completion
  // offers them, and the manual page must name each.
  std::vector<std::string> words;
  std::vector<std::string> options;  // a command's own options ("--force")
  Operand operand = Operand::none;
};

struct Section {
  Section(std::string title_, std::vector<Entry> entries_, bool commands_ = false)
      : title(std::move(title_)), entries(std::move(entries_)), commands(commands_) {}

  std::string title;  // "Commands", "Options"
  std::vector<Entry> entries;
  bool commands = false;  // its entries' words are commands, not options
};

struct Page {
  std::string program;                // "penwick-cli"
  std::string summary;                // the manual page's one-line NAME
  std::vector<std::string> usage;     // each a synopsis after the program's name
  std::string description;            // paragraphs, as in Entry::text
  std::vector<Section> sections;      // commands and options
  std::vector<Entry> exit_status;     // term: the status
  std::vector<Entry> environment;     // term: the variable
  std::vector<Entry> files;           // term: the path
  std::vector<std::string> see_also;  // "penwick(1)"
};

// The text --help prints, wrapped at 79 columns.
std::string help_text(const Page& page);

// The manual page in roff (man(7)), section 1, for `version` dated `date`
// ("2026-03-01").
std::string man_page(const Page& page, std::string_view version, std::string_view date);

// A bash completion script for the page's program: its options, commands,
// the commands' own options and what each takes.
std::string bash_completion(const Page& page);

// Every option and command the page names, in order.
std::vector<std::string> all_words(const Page& page);

}  // namespace penwick::help
