/*
 * Builds penwick-cli's help as data. documented_store_commands and cli_help_page each fill a
 * function-local static on their first call and return a reference to it, so every caller shares
 * one copy. The page holds the program name, summary, usage forms and description, sections of
 * entries, exit statuses, environment variables, files and see-also references. Each Entry carries
 * a heading, its text, the words that name it, its flags and its operand kind. The store command
 * list is used twice: joined into the COMMAND entry's text, and passed as that entry's names.
 */
#include "cli/cli_help.h"

namespace penwick::cli {

const std::vector<std::string>& documented_store_commands() {
  // The order here is the order the names appear in the COMMAND entry's text. A function-local
  // static is initialized once, thread-safely, on the first call.
  static const std::vector<std::string> commands{"list_notes",
                                                 "get_note",
                                                 "create_note",
                                                 "save_note",
                                                 "delete_note",
                                                 "search_notes",
                                                 "list_sidebar",
                                                 "list_notes_page",
                                                 "get_note_summaries",
                                                 "list_collections",
                                                 "rename_collection",
                                                 "delete_collection",
                                                 "move_note_to_collection",
                                                 "backup_notes_for_update",
                                                 "list_deleted_notes",
                                                 "restore_notes",
                                                 "purge_notes",
                                                 "purge_deleted_notes"};
  return commands;
}

const help::Page& cli_help_page() {
  using help::Entry;
  using help::Operand;
  // An immediately invoked lambda lets the page be filled step by step and still be stored as a
  // const static built once.
  static const help::Page page = [] {
    help::Page p;
    p.program = "penwick-cli";
    p.summary = "run Quillnest's note commands from the command line";
    // Each string is one synopsis form. The optional --database PATH precedes every form but
    // --help.
    p.usage = {"[--database PATH] COMMAND [ARGS-JSON]",  "[--database PATH] --batch",
               "[--database PATH] export [--force] DIR", "[--database PATH] import [--update] PATH...",
               "[--database PATH] mirror DIR",           "--help"};
    // Two paragraphs separated by a blank line. The text describes store start-up, read-only and
    // lock behaviour that this file only prints, so it must change along with that behaviour.
    p.description =
        "Runs Quillnest's store commands without the desktop application, on the same database and with the same "
        "rules. Before the first command the store starts up as the application does: the folder is created, the "
        "database opened and migrated and the notes organized; a failure there is reported like a command's and "
        "exits with status 1. A database written by a newer version, or another program's SQLite file, is refused "
        "before anything is written to it.\n"
        "\n"
        "A database that can be read but not written still starts: \"The note database can only be read:\" and the "
        "cause go to standard error once; commands that read answer as usual, commands that write fail with their "
        "cause. A database another program keeps locked is waited for a few seconds, then used as it is, with a "
        "note that it is busy. No transaction is held between commands; all times are written in UTC.";

    // Joins the names with ", ": the first three give "list_notes, get_note, create_note". The
    // empty check keeps the separator off the front.
    std::string commands_list;
    for (const auto& name : documented_store_commands()) {
      commands_list += (commands_list.empty() ? "" : ", ") + name;
    }
    // The store command names are this entry's names, so any of them selects it. The empty braces
    // give it no flags, and Operand::json marks its argument as JSON text.
    Entry store{"COMMAND [ARGS-JSON]",
                "Runs one store command. COMMAND is one of: " + commands_list +
                    ". ARGS-JSON is the JSON object of named arguments, exactly as the page sends it (default {}), "
                    "for example:\n"
                    "  penwick-cli get_note '{\"noteId\":\"0190...\"}'\n"
                    "  penwick-cli create_note '{\"input\":{\"title\":\"\",\"content\":\"# Plan\",\"language\":"
                    "\"Markdown\"}}'\n"
                    "On success the JSON result is printed on one line to standard output; on failure the error "
                    "text is printed on one line to standard error.",
                documented_store_commands(),
                {},
                Operand::json};
    // --force is the only flag here, and Operand::folder marks DIR as a folder operand.
    Entry export_notes{
        "export [--force] DIR",
        "Writes every note as a file: DIR/<collection>/<title>.md (.txt for plain text, the syntax mode's usual "
        "extension for code), starting with a small YAML front matter block (title, created, updated, collection, "
        "tags, language, id) followed by the note's body byte for byte. Names are made safe for every common file "
        "system and unique within their folder. DIR is created when missing and must be empty unless --force is "
        "given; nothing in it is ever overwritten or deleted, and nothing is written through a link in it. The notes "
        "are read as one consistent state, also while the app is running. A summary goes to standard output.",
        {"export"},
        {"--force"},
        Operand::folder};
    // The operand is marked as a file, though the text lets PATH name folders as well. --update is
    // the only flag.
    Entry import_notes{
        "import [--update] PATH...",
        "Imports files, and folders with everything below them: Markdown (.md, .markdown), text (.txt) and code "
        "files of every extension a syntax mode knows (folders' hidden entries and other files are passed over). "
        "The front matter, when there is one, gives the title, times, syntax mode and id; otherwise the title is "
        "the first heading or the file name and the syntax mode follows the extension. A file that is not UTF-8 "
        "text, is larger than 64 MB or cannot be read is refused with one line on standard error, and the rest goes "
        "on. Inside a folder, a link that leads out of it is refused. All notes are written in one transaction and "
        "organized once; other writers wait for it.\n"
        "\n"
        "A note whose id is already stored is left alone, or replaced with --update; a file whose note is already "
        "stored (same title, body and syntax mode) is left alone, so running an import again adds no duplicates. A "
        "summary goes to standard output.",
        {"import"},
        {"--update"},
        Operand::file};
    // Mirror takes no flags, hence the empty list before the folder operand.
    Entry mirror{
        "mirror DIR",
        "Keeps the notebook and DIR in step, both ways, until SIGTERM or SIGINT: every live note is a file in DIR in "
        "the export's format (written atomically within a second of its save), and a file changed, added, renamed, "
        "moved or removed there changes its note (a removed file marks its note deleted). When a note and its file "
        "both changed, both texts are kept: the note keeps its own and the file's becomes a second note titled "
        "\"<title> (conflict <date>)\". A file that cannot be a note is named once on standard error and left "
        "alone. One process at a time keeps a notebook's folder: the window's \"Notes folder…\" or one mirror.",
        {"mirror"},
        {},
        Operand::folder};
    // The trailing flag is true for Commands and false for the Options section below; the help
    // module decides what it changes.
    p.sections.push_back({"Commands", {store, export_notes, import_notes, mirror}, true});

    Entry database{"--database PATH",
                   "Works on that database file; its folder is created when missing. Without it the application's "
                   "own database is used (see FILES).",
                   {"--database"},
                   {},
                   Operand::file};
    // --batch and --help give only heading, text and names, leaving flags and operand at Entry's
    // defaults.
    Entry batch{"--batch",
                "Reads one JSON request per line from standard input,\n"
                "  {\"command\": NAME, \"args\": {...}}\n"
                "and writes one JSON line per input line to standard output, flushed before the next line is read: "
                "{\"ok\": RESULT} or {\"error\": \"TEXT\"}. It goes on after errors (a line that is not a JSON "
                "request gets an error line too) and exits with status 0 at the end of input.",
                {"--batch"}};
    // Both spellings name one entry, shown under the combined heading.
    Entry help_option{"--help, -h", "Prints this help and exits.", {"--help", "-h"}};
    p.sections.push_back({"Options", {database, batch, help_option}, false});

    // Statuses are kept as text, listed in ascending order, each with the cases that produce it.
    p.exit_status = {
        {"0", "The command succeeded; for --batch, the end of input was reached."},
        {"1",
         "The command failed, the store could not start, an export failed, or an import refused a file or failed. "
         "The reason is on standard error."},
        {"2", "The command line was wrong (a usage error)."},
    };
    // Describes the XDG Base Directory default: an unset or empty XDG_DATA_HOME falls back to
    // ~/.local/share.
    p.environment = {
        {"XDG_DATA_HOME",
         "Where the application's data folder is; ~/.local/share when unset or empty. --database overrides it."},
        {"HOME", "Gives the default of XDG_DATA_HOME."},
    };
    // Paths are written with $XDG_DATA_HOME unexpanded, so the help reads the same whatever its
    // value.
    p.files = {
        {"$XDG_DATA_HOME/com.penwick.desktop/penwick.sqlite",
         "The note database shared with the desktop application, with its -wal and -shm files beside it."},
        {"$XDG_DATA_HOME/com.penwick.desktop/backups/",
         "Copies of the database made by backup_notes_for_update before an update."},
    };
    // Names the desktop program's manual page in section 1.
    p.see_also = {"penwick(1)"};
    return p;
  }();
  // Callers get a reference to the one static page, built on the first call.
  return page;
}

}  // namespace penwick::cli
