#!/usr/bin/env python3
"""Imports a notebook into a fresh database and reports how readable the
organization came out: names and tags that are not words of their notes,
names that grew out of addresses, markup or dates, titles that carry markup,
and what every collection holds.

Usage: tools/organization_report.py [--cli PENWICK_CLI] [--notes FOLDER]
                                    [--database FILE] [--json] [--limit N]
                                    [--check]

--cli defaults to build/src/cli/penwick-cli, --notes to the real-text
notebook in tests/fixtures/real-notebook/notes. With --database the notebook
is imported into that file (which must not exist yet) and the file is kept;
otherwise a temporary database is used. --json prints the figures as JSON.
--check exits with status 1 when a goal is missed: every collection name
written in its notes, fewer than 2 % of the tags on notes not written there,
no name from addresses, markup, code blocks or dates, no title with markup.
"""

import argparse
import json
import re
import sqlite3
import subprocess
import sys
import tempfile
import unicodedata
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
DEFAULT_CLI = REPO / "build" / "src" / "cli" / "penwick-cli"
DEFAULT_NOTES = REPO / "tests" / "fixtures" / "real-notebook" / "notes"
PROSE_LANGUAGES = {"Markdown", "Plain Text"}

# Addresses: web and mail addresses, Markdown link and image targets,
# autolinks and reference definitions.
ADDRESS_PATTERNS = [
    re.compile(r"(?<=\])\([^)\s]*(?:\s+\"[^\"]*\")?\)"),  # ](target "title")
    re.compile(r"^\s{0,3}\[[^\]]+\]:\s*\S+.*$", re.M),  # [ref]: target
    re.compile(r"<(?:https?|ftp|mailto):[^>\s]*>", re.I),  # <autolink>
    re.compile(r"\b(?:https?|ftp|file)://[^\s<>()\[\]\"'`]+", re.I),
    re.compile(r"\bwww\.[^\s<>()\[\]\"'`]+", re.I),
    re.compile(r"\b[\w.+-]+@[\w-]+(?:\.[\w-]+)+\b"),
]
# Markup: images and badges, HTML tags, comments and entities.
MARKUP_PATTERNS = [
    re.compile(r"!\[[^\]\n]*\]"),
    re.compile(r"<!--.*?-->", re.S),
    re.compile(r"</?[A-Za-z][\w-]*(?:\s[^<>]*)?/?>"),
    re.compile(r"&(?:#\d+|#x[0-9a-fA-F]+|[A-Za-z]+);"),
]
# A fence closes with a run of its own character at least as long as the opening one.
FENCE = re.compile(r"^ {0,3}((`)``+|(~)~~+)[^\n]*\n.*?(?:^ {0,3}\1(?:\2|\3)*[ \t]*$|\Z)", re.M | re.S)
# Dates, times and version numbers.
DATE_PATTERNS = [
    re.compile(r"\b\d{4}-\d{1,2}-\d{1,2}(?:[T ]\d{1,2}:\d{2}(?::\d{2})?Z?)?\b"),
    re.compile(r"\b\d{1,2}[./]\d{1,2}[./]\d{2,4}\b"),
    re.compile(r"\b\d{1,2}:\d{2}(?::\d{2})?\b"),
    re.compile(r"\bv?\d+(?:\.\d+){1,3}(?:-[\w.]+)?\b"),
    re.compile(r"\b(?:19|20)\d{2}\b"),
]
TITLE_MARKUP = [
    ("link or bracket", re.compile(r"\[|\]\(")),
    ("image", re.compile(r"!\[")),
    ("code backtick", re.compile(r"`")),
    ("emphasis", re.compile(r"\*\*|__")),
    ("HTML tag", re.compile(r"</?[A-Za-z][\w-]*(?:\s[^<>]*)?/?>|<[A-Za-z][\w-]*\s+[\w-]+=")),
    ("leading #", re.compile(r"^\s*#")),
    ("closing #", re.compile(r"\s#+\s*$")),
]
INLINE_MARKS = re.compile(r"[\[\]*`]")
NOISE_LAYERS = (("addresses", "address"), ("markup", "markup"), ("code", "code block"), ("dates", "date or number"))
COMMENT_OR_DIRECTIVE = re.compile(r"^\s*(?:#|//|/\*|\*|--|;|\"\"\"|''')\s*")


def normal(text):
    return unicodedata.normalize("NFC", text)


def phrase_pattern(name, prefix=False, loose=False):
    """A name as written: its words in order, separated by blanks or hyphens
    (loose: by anything but letters and digits), each a whole word (prefix:
    the start of a word)."""
    words = [re.escape(word) for word in normal(name).split()]
    if not words:
        return None
    tail = r"\w*" if prefix else r"(?!\w)"
    separator = r"[\W_]+" if loose else r"[\s\-_/]+"
    return re.compile(r"(?<!\w)" + (tail + separator).join(words) + tail, re.I)


def split_out(text, patterns):
    """The text with every match of the patterns blanked, and the matches."""
    found = []

    def blank(match):
        found.append(match.group(0))
        return " "

    for pattern in patterns:
        text = pattern.sub(blank, text)
    return text, " ".join(found)


class NoteText:
    """A note's text in layers: as a reader sees it with addresses left out,
    and with addresses, markup, code blocks, dates and versions all left out,
    plus what was taken."""

    def __init__(self, title, content, language):
        raw = normal(f"{title}\n{content}")
        without_addresses, self.addresses = split_out(raw, ADDRESS_PATTERNS)
        rest, self.markup = split_out(without_addresses, MARKUP_PATTERNS)
        # As a reader sees it: link brackets, emphasis and code marks gone.
        self.without_addresses = INLINE_MARKS.sub("", without_addresses)
        self.code = ""
        if language == "Markdown":
            rest, self.code = split_out(rest, [FENCE])
        self.clean, self.dates = split_out(rest, DATE_PATTERNS)


def open_notebook(cli, notes, database):
    try:
        result = subprocess.run(
            [str(cli.resolve()), "--database", str(database), "import", str(notes)],
            capture_output=True,
            text=True,
            check=False,
        )
    except OSError as error:
        sys.exit(f"organization_report: cannot run {cli}: {error.strerror}")
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        if not database.exists():
            sys.exit(f"organization_report: the import failed (status {result.returncode})")
    return result.stdout.strip()


def read_notebook(database):
    db = sqlite3.connect(f"file:{database}?mode=ro", uri=True)
    db.row_factory = sqlite3.Row
    notes = {
        row["id"]: dict(row)
        for row in db.execute(
            "SELECT id, title, content, language, primary_collection_id, auto_title_source FROM notes "
            "WHERE status != 'deleted' ORDER BY created_at, rowid"
        )
    }
    collections = [
        dict(row)
        for row in db.execute(
            "SELECT id, COALESCE(NULLIF(user_name, ''), name) AS name, type FROM collections ORDER BY type, name"
        )
    ]
    links = {}
    for row in db.execute("SELECT note_id, collection_id FROM note_collection_links"):
        if row["note_id"] in notes:
            links.setdefault(row["collection_id"], []).append(row["note_id"])
    tags = {}
    for row in db.execute(
        "SELECT t.id, t.name, nt.note_id FROM note_tags nt JOIN tags t ON t.id = nt.tag_id ORDER BY t.name"
    ):
        if row["note_id"] in notes:
            tags.setdefault((row["id"], row["name"]), []).append(row["note_id"])
    db.close()
    return notes, collections, links, tags


def words_of(name):
    return [word for word in normal(name).split() if word]


def noise_in(name, text):
    """The layers (address, markup, ...) a name comes from in one note when
    the note's prose lacks a word of it: the whole name found there, or each
    word the prose lacks. Empty when the prose has every word or the name
    comes from nowhere in particular."""
    phrase = phrase_pattern(name, prefix=True, loose=True)
    words = [phrase_pattern(word, prefix=True) for word in words_of(name)]
    if phrase.search(text.clean) or all(word.search(text.clean) for word in words):
        return []
    found = [label for layer, label in NOISE_LAYERS if phrase.search(getattr(text, layer))]
    if found:
        return found
    for pattern in words:
        if pattern.search(text.clean):
            continue
        layers = [label for layer, label in NOISE_LAYERS if pattern.search(getattr(text, layer))]
        if not layers:
            return []
        found.extend(label for label in layers if label not in found)
    return found


def name_source(name, texts):
    """Why a name exists at all when it comes from addresses, markup, code
    blocks or dates in most of its notes: those layers, joined; else None."""
    if re.fullmatch(r"[\d\s.:-]+", name):
        return "date or number"
    sources = []
    noisy = 0
    for text in texts:
        layers = noise_in(name, text)
        if layers:
            noisy += 1
            sources.extend(label for label in layers if label not in sources)
    return ", ".join(sources) if noisy * 2 > len(texts) else None


def absence_kind(name, texts):
    """How a name that its notes do not write came about: made of addresses,
    markup or dates ('noise'), a cut word ('stem': the notes write a longer
    word), words the notes write apart ('apart'), or words they do not write."""
    if name_source(name, texts):
        return "noise"
    stem = phrase_pattern(name, prefix=True)
    if any(stem.search(text.without_addresses) for text in texts):
        return "stem"
    words = [phrase_pattern(word) for word in words_of(name)]
    if len(words) > 1 and any(all(word.search(text.without_addresses) for word in words) for text in texts):
        return "apart"
    return "not written"


def title_faults(note):
    title = note["title"]
    faults = [label for label, pattern in TITLE_MARKUP if pattern.search(title)]
    if note["language"] not in PROSE_LANGUAGES and note["auto_title_source"]:
        for line in note["content"].splitlines():
            if line.strip() and COMMENT_OR_DIRECTIVE.match(line) and COMMENT_OR_DIRECTIVE.sub("", line).strip() == title:
                faults.append("comment or directive line of code")
                break
    return faults


def percent(part, whole):
    return 0.0 if whole == 0 else round(100.0 * part / whole, 1)


def measure(notes, collections, links, tags):
    texts = {note_id: NoteText(n["title"], n["content"], n["language"]) for note_id, n in notes.items()}

    # A collection's name is judged against all the notes linked to it.
    collection_rows = []
    for collection in (c for c in collections if c["type"] != "system"):
        members = links.get(collection["id"], [])
        primary = [note_id for note_id, n in notes.items() if n["primary_collection_id"] == collection["id"]]
        pattern = phrase_pattern(collection["name"])
        mentioning = [m for m in members if pattern and pattern.search(texts[m].without_addresses)]
        member_texts = [texts[m] for m in members]
        collection_rows.append(
            {
                "id": collection["id"],
                "name": collection["name"],
                "linked": len(members),
                "primary": len(primary),
                "mentioning": len(mentioning),
                "absent": absence_kind(collection["name"], member_texts) if not mentioning else None,
                "source": name_source(collection["name"], member_texts),
                "titles": [notes[m]["title"] for m in (primary or members)[:6]],
            }
        )

    # A tag is judged on each note that carries it.
    tag_rows = []
    kinds = {}
    for (tag_id, name), carriers in sorted(tags.items(), key=lambda item: (-len(item[1]), item[0][1])):
        pattern = phrase_pattern(name)
        absent = [c for c in carriers if not (pattern and pattern.search(texts[c].without_addresses))]
        row = {
            "id": tag_id,
            "name": name,
            "notes": len(carriers),
            "absent_on": len(absent),
            "example": notes[absent[0]]["title"] if absent else None,
            "absent": absence_kind(name, [texts[c] for c in absent]) if absent else None,
            "source": name_source(name, [texts[c] for c in carriers]),
        }
        if absent:
            kinds[row["absent"]] = kinds.get(row["absent"], 0) + len(absent)
        tag_rows.append(row)

    title_rows = []
    for note in notes.values():
        faults = title_faults(note)
        if faults:
            title_rows.append({"title": note["title"], "language": note["language"], "faults": faults})

    return {
        "notes": len(notes),
        "filed": sum(1 for n in notes.values() if n["primary_collection_id"] not in (None, "inbox")),
        "collections": collection_rows,
        "collections_absent": sum(1 for c in collection_rows if c["absent"]),
        "collections_from_noise": sum(1 for c in collection_rows if c["source"]),
        "tags": tag_rows,
        "tag_uses": sum(t["notes"] for t in tag_rows),
        "tag_uses_absent": sum(t["absent_on"] for t in tag_rows),
        "tag_uses_absent_by_kind": kinds,
        "tags_absent": sum(1 for t in tag_rows if t["absent_on"] == t["notes"]),
        "tags_from_noise": sum(1 for t in tag_rows if t["source"]),
        "tag_uses_from_noise": sum(t["notes"] for t in tag_rows if t["source"]),
        "titles_with_markup": title_rows,
    }


def listed(rows, limit, line):
    out = [line(row) for row in rows[:limit]]
    if len(rows) > limit:
        out.append(f"    ... and {len(rows) - limit} more")
    return out


def print_report(figures, imported, limit):
    out = []
    notes = figures["notes"]
    collections = figures["collections"]
    tags = figures["tags"]
    uses = figures["tag_uses"]
    out.append(f"Notebook: {notes} notes ({imported})")
    out.append("")
    out.append("(a) Names that are not words of their notes (addresses left out, case ignored)")
    out.append(
        f"  collections: {figures['collections_absent']} of {len(collections)} "
        f"({percent(figures['collections_absent'], len(collections))} %) occur in none of their notes"
    )
    out += [f"    - {c['name']!r} ({c['linked']} notes): {c['absent']}" for c in collections if c["absent"]]
    kinds = ", ".join(f"{kind} {count}" for kind, count in sorted(figures["tag_uses_absent_by_kind"].items()))
    out.append(
        f"  tags on notes: {figures['tag_uses_absent']} of {uses} "
        f"({percent(figures['tag_uses_absent'], uses)} %) are not written in the note that carries them ({kinds or 'none'})"
    )
    out.append(
        f"  distinct tags: {figures['tags_absent']} of {len(tags)} "
        f"({percent(figures['tags_absent'], len(tags))} %) are written in none of their notes"
    )
    out += listed(
        [t for t in tags if t["absent_on"]],
        limit,
        lambda t: f"    - {t['name']!r}: not on {t['absent_on']} of {t['notes']} notes ({t['absent']}), e.g. {t['example']!r}",
    )
    out.append("")
    out.append("(b) Names that exist only because of addresses, markup, code blocks or dates")
    out.append(f"  collections: {figures['collections_from_noise']} of {len(collections)}")
    out += [f"    - {c['name']!r}: {c['source']}" for c in collections if c["source"]]
    out.append(
        f"  tags: {figures['tags_from_noise']} of {len(tags)} distinct, "
        f"{figures['tag_uses_from_noise']} of {uses} on notes ({percent(figures['tag_uses_from_noise'], uses)} %)"
    )
    out += listed([t for t in tags if t["source"]], limit, lambda t: f"    - {t['name']!r} ({t['notes']} notes): {t['source']}")
    out.append("")
    titles = figures["titles_with_markup"]
    out.append(f"(c) Titles holding markup or a code comment/directive: {len(titles)} of {notes} ({percent(len(titles), notes)} %)")
    out += [f"    - {t['title']!r} [{t['language']}]: {', '.join(t['faults'])}" for t in titles]
    out.append("")
    out.append(f"(d) Notes filed outside General: {figures['filed']} of {notes} ({percent(figures['filed'], notes)} %)")
    for c in collections:
        out.append(f"  {c['name']!r}: {c['primary']} filed, {c['linked']} linked, name written in {c['mentioning']} of them")
        out += [f"      · {title}" for title in c["titles"]]
    out.append("")
    out.append(f"Tags: {len(tags)} distinct, {uses} on notes")
    out.append("  " + ", ".join(f"{t['name']} ({t['notes']})" for t in tags))
    print("\n".join(out))


def unmet_goals(figures):
    """The goals the notebook misses: no collection name or address-born name,
    fewer than 2 % of tags on notes not written there, no title with markup."""
    unmet = []
    if figures["collections_absent"]:
        unmet.append(f"{figures['collections_absent']} collection names are not written in their notes")
    if figures["collections_from_noise"] or figures["tags_from_noise"]:
        unmet.append(
            f"{figures['collections_from_noise']} collections and {figures['tags_from_noise']} tags come from "
            "addresses, markup, code blocks or dates"
        )
    if figures["tag_uses_absent"] * 50 >= max(figures["tag_uses"], 1):
        unmet.append(f"{percent(figures['tag_uses_absent'], figures['tag_uses'])} % of tags on notes are not written there")
    if figures["titles_with_markup"]:
        unmet.append(f"{len(figures['titles_with_markup'])} titles carry markup or a code comment")
    return unmet


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", type=Path, default=DEFAULT_CLI)
    parser.add_argument("--notes", type=Path, default=DEFAULT_NOTES)
    parser.add_argument("--database", type=Path)
    parser.add_argument("--json", action="store_true")
    parser.add_argument("--check", action="store_true", help="exit with status 1 when a goal is missed")
    parser.add_argument("--limit", type=int, default=40, help="offending tags listed per figure (default 40)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="organization-report-") as scratch:
        database = args.database or Path(scratch) / "notebook.sqlite"
        if database.exists():
            parser.error(f"{database} exists already; the report imports into a new database")
        imported = open_notebook(args.cli, args.notes, database)
        figures = measure(*read_notebook(database))
    if args.json:
        json.dump(figures, sys.stdout, indent=2, ensure_ascii=False)
        print()
    else:
        print_report(figures, imported, args.limit)
    if args.check:
        unmet = unmet_goals(figures)
        print("\nGoals: " + ("all met" if not unmet else "missed: " + "; ".join(unmet)))
        sys.exit(1 if unmet else 0)


if __name__ == "__main__":
    main()
