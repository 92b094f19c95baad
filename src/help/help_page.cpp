/*
 * Renders one help page description in three forms: plain `--help` text, a roff manual page and a
 * bash completion script. Text is split into blank-line-separated paragraphs, and lines starting
 * with two spaces are examples that keep their layout while other lines are rewrapped or filled.
 * Entries carry a term and text for display; `words`, `options` and `operand` drive the completion
 * script, and sections flagged `commands` become subcommands there rather than options.
 */
#include "help/help_page.h"

#include <sstream>

namespace penwick::help {
namespace {

// Wrapping width for plain text, counting the indent; an example line may still run past it.
constexpr std::size_t kWidth = 79;

// Splits on empty lines; runs of blank lines, or blank lines at either end, yield no empty
// paragraph, and a paragraph's lines stay joined by '\n'.
std::vector<std::string> paragraphs_of(const std::string& text) {
  std::vector<std::string> paragraphs;
  std::string current;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      if (!current.empty()) paragraphs.push_back(current);
      current.clear();
      continue;
    }
    if (!current.empty()) current += '\n';
    current += line;
  }
  if (!current.empty()) paragraphs.push_back(current);
  return paragraphs;
}

std::vector<std::string> lines_of(const std::string& paragraph) {
  std::vector<std::string> lines;
  std::istringstream in(paragraph);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool is_example(const std::string& line) { return line.starts_with("  "); }

// Wraps the paragraph's prose at kWidth with `indent` spaces; example lines
// keep their own layout.
void write_wrapped(std::string& out, const std::string& paragraph, std::size_t indent) {
  const std::string margin(indent, ' ');
  std::string line;
  // Emits the pending prose line with the margin; an empty pending line writes nothing, so
  // consecutive flushes add no blank lines.
  const auto flush = [&] {
    if (!line.empty()) out += margin + line + '\n';
    line.clear();
  };
  for (const std::string& source : lines_of(paragraph)) {
    if (is_example(source)) {
      flush();
      out += margin + source + '\n';
      continue;
    }
    std::istringstream words(source);
    for (std::string word; words >> word;) {
      // With indent 6, a pending line of 70 chars and a 4-char word, 6+70+1+4 = 81 > 79, so the
      // line is flushed and the word starts the next one; a single overlong word still goes on its
      // own line.
      if (!line.empty() && indent + line.size() + 1 + word.size() > kWidth) flush();
      if (!line.empty()) line += ' ';
      line += word;
    }
  }
  flush();
}

// Separates paragraphs with one blank line; none before the first.
void write_text(std::string& out, const std::string& text, std::size_t indent) {
  bool first = true;
  for (const std::string& paragraph : paragraphs_of(text)) {
    if (!first) out += '\n';
    first = false;
    write_wrapped(out, paragraph, indent);
  }
}

// Writes nothing, not even the heading, for an empty list; terms sit at 2 spaces and their text at
// 6.
void write_entries(std::string& out, const std::string& title, const std::vector<Entry>& entries) {
  if (entries.empty()) return;
  out += '\n' + title + ":\n";
  for (const Entry& entry : entries) {
    out += "  " + entry.term + '\n';
    write_text(out, entry.text, 6);
  }
}

// Text for roff: backslashes escaped, a hyphen that starts a word (an
// option's) written as a minus sign, a control character at a line's start
// made harmless.
std::string roff(std::string_view text) {
  std::string out;
  // Starts as a space so a hyphen at the very start is also escaped: "--all" becomes "\-\-all",
  // since the second '-' follows a '-'.
  char before = ' ';
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && (before == ' ' || before == '[' || before == '(' || before == '-' || before == '|' ||
                            before == '\n' || before == '\'')) {
      out += "\\-";
    } else {
      out += c;
    }
    before = c;
  }
  // Second pass: a '.' or '\'' opening a line would be read by troff as a request, so it gets the
  // zero-width "\&" in front.
  std::string safe;
  bool line_start = true;
  for (const char c : out) {
    if (line_start && (c == '.' || c == '\'')) safe += "\\&";
    safe += c;
    line_start = c == '\n';
  }
  return safe;
}

std::string quoted_roff(std::string_view text) { return "\"" + roff(text) + "\""; }

void write_man_text(std::string& out, const std::string& text, bool in_item) {
  bool first = true;
  for (const std::string& paragraph : paragraphs_of(text)) {
    // Inside a .TP item, .IP starts the next paragraph at the item's indent; at top level .PP
    // starts a plain one.
    if (!first) out += in_item ? ".IP\n" : ".PP\n";
    first = false;
    bool in_example = false;
    for (const std::string& line : lines_of(paragraph)) {
      // Switches to no-fill (.nf) on entering an example run and back to fill (.fi) on leaving it,
      // so examples keep their line breaks.
      if (is_example(line) != in_example) {
        in_example = is_example(line);
        out += in_example ? ".nf\n" : ".fi\n";
      }
      // Example lines lose their two-space marker in the man page; roff's no-fill mode keeps the
      // layout instead.
      out += roff(in_example ? line.substr(2) : line) + '\n';
    }
    // Restores fill mode when a paragraph ends inside an example, so the next paragraph is filled
    // again.
    if (in_example) out += ".fi\n";
  }
}

void write_man_entries(std::string& out, const std::string& title, const std::vector<Entry>& entries) {
  if (entries.empty()) return;
  out += ".SH " + quoted_roff(title) + '\n';
  for (const Entry& entry : entries) {
    out += ".TP\n.B " + quoted_roff(entry.term) + '\n';
    write_man_text(out, entry.text, true);
  }
}

// ASCII letters only; other bytes, including UTF-8, pass through unchanged.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// compgen's action for an operand.
std::string operand_completion(Operand operand) {
  // ":" is bash's no-op, so json and none operands offer no completions.
  switch (operand) {
    case Operand::file:
      return "COMPREPLY+=($(compgen -f -- \"$cur\"))";
    case Operand::folder:
      return "COMPREPLY+=($(compgen -d -- \"$cur\"))";
    case Operand::json:
    case Operand::none:
      break;
  }
  return ":";
}

}  // namespace

// Usage lines, a blank line, the description, then each section, exit status, environment and
// files, each left out when empty.
std::string help_text(const Page& page) {
  std::string out = "Usage:\n";
  for (const auto& usage : page.usage) out += "  " + page.program + " " + usage + '\n';
  out += '\n';
  write_text(out, page.description, 0);
  for (const Section& section : page.sections) write_entries(out, section.title, section.entries);
  write_entries(out, "Exit status", page.exit_status);
  write_entries(out, "Environment", page.environment);
  write_entries(out, "Files", page.files);
  return out;
}

std::string man_page(const Page& page, std::string_view version, std::string_view date) {
  // Uppercases the program name for the title and places the page in manual section 1.
  std::string out = ".TH " + roff(upper(page.program)) + " 1 " + quoted_roff(date) + " " +
                    quoted_roff("Quillnest " + std::string(version)) + " \"User Commands\"\n";
  out += ".SH NAME\n" + roff(page.program) + " \\- " + roff(page.summary) + '\n';
  out += ".SH SYNOPSIS\n";
  bool first = true;
  for (const auto& usage : page.usage) {
    if (!first) out += ".br\n";
    first = false;
    out += ".B " + roff(page.program) + '\n' + roff(usage) + '\n';
  }
  out += ".SH DESCRIPTION\n";
  write_man_text(out, page.description, false);
  for (const Section& section : page.sections) write_man_entries(out, upper(section.title), section.entries);
  write_man_entries(out, "EXIT STATUS", page.exit_status);
  write_man_entries(out, "ENVIRONMENT", page.environment);
  write_man_entries(out, "FILES", page.files);
  if (!page.see_also.empty()) {
    out += ".SH \"SEE ALSO\"\n";
    for (std::size_t i = 0; i < page.see_also.size(); ++i) {
      const std::string& reference = page.see_also[i];
      // Splits "name(1)" so .BR sets the name bold and the section in roman; every reference but
      // the last is followed by a comma.
      const auto paren = reference.find('(');
      out += ".BR " + roff(reference.substr(0, paren)) + " " + reference.substr(paren) +
             (i + 1 < page.see_also.size() ? " ," : "") + '\n';
    }
  }
  return out;
}

std::string bash_completion(const Page& page) {
  std::string function = "_";
  // The function name is "_" plus the program name with hyphens turned to underscores, e.g.
  // "_penwick_cli".
  for (const char c : page.program) function += c == '-' ? '_' : c;
  std::vector<std::string> options;
  std::vector<std::string> commands;
  std::string options_with_values;
  std::string value_cases;
  std::string command_cases;
  for (const Section& section : page.sections) {
    for (const Entry& entry : section.entries) {
      if (section.commands) {
        commands.insert(commands.end(), entry.words.begin(), entry.words.end());
        std::string pattern;
        for (const auto& word : entry.words) pattern += (pattern.empty() ? "" : "|") + word;
        // In each command's case, a word starting with '-' completes from that command's options,
        // any other word from its operand.
        command_cases += "    " + pattern + ")\n      [[ $cur == -* ]] && COMPREPLY=($(compgen -W \"" +
                         joined(entry.options) + "\" -- \"$cur\")) || " + operand_completion(entry.operand) +
                         "\n      ;;\n";
        continue;
      }
      options.insert(options.end(), entry.words.begin(), entry.words.end());
      // Options with an operand are listed twice: in $prev cases that complete their value and
      // return, and in the pattern that makes the command scan skip their value.
      if (entry.operand != Operand::none) {
        for (const auto& word : entry.words) {
          options_with_values += (options_with_values.empty() ? "" : "|") + word;
          value_cases += "    " + word + ")\n      " + operand_completion(entry.operand) + "\n      return\n      ;;\n";
        }
      }
    }
  }
  std::string out = "# bash completion for " + page.program + "; made from its --help.\n";
  out += function + "() {\n";
  out += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n";
  out += "  COMPREPLY=()\n";
  if (!value_cases.empty()) out += "  case $prev in\n" + value_cases + "  esac\n";
  out += "  for ((i = 1; i < COMP_CWORD; i++)); do\n    case ${COMP_WORDS[i]} in\n";
  // Skips the value after an option that takes one, so it is not mistaken for the command.
  if (!options_with_values.empty()) out += "      " + options_with_values + ") ((i++)) ;;\n";
  // The first word that is neither an option nor an option's value is taken as the command; later
  // words are not looked at.
  out += "      -*) ;;\n      *) command=${COMP_WORDS[i]}; break ;;\n    esac\n  done\n";
  // With no command yet, offers every top-level option and every command word.
  out += "  case $command in\n    '')\n      COMPREPLY=($(compgen -W \"" + joined(options) + " " + joined(commands) +
         "\" -- \"$cur\"))\n      ;;\n" + command_cases + "  esac\n}\n";
  // "-o filenames" makes bash treat the file and folder completions as paths, for example adding a
  // slash to folders.
  out += "complete -o filenames -F " + function + " " + page.program + "\n";
  return out;
}

// Every entry's words and options in section order, duplicates kept; exit status, environment and
// files entries are not included.
std::vector<std::string> all_words(const Page& page) {
  std::vector<std::string> words;
  for (const Section& section : page.sections) {
    for (const Entry& entry : section.entries) {
      words.insert(words.end(), entry.words.begin(), entry.words.end());
      words.insert(words.end(), entry.options.begin(), entry.options.end());
    }
  }
  return words;
}

}  // namespace penwick::help
