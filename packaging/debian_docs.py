#!/usr/bin/env python3
"""Writes the Debian package's documentation files at build time.

  debian_docs.py copyright UI_DIR PROJECT_COPYRIGHT OUT
      The machine-readable copyright file: PROJECT_COPYRIGHT (the project's
      own paragraphs) followed by one paragraph for every library the page
      bundles, found by walking the production dependencies of
      UI_DIR/package.json through UI_DIR/node_modules, with each library's
      licence and the copyright lines of its licence file, and one licence
      text for each licence named.

  debian_docs.py changelog METAINFO PACKAGE MAINTAINER OUT
      The changelog (gzip, reproducible) from the AppStream release list.
"""
import gzip
import json
import os
import re
import sys
import xml.etree.ElementTree as ET
from datetime import datetime, timezone
from email.utils import format_datetime

LICENCE_FILES = re.compile(r"^(licen[cs]e|copying)(\.(md|txt|markdown))?$", re.IGNORECASE)
COPYRIGHT_LINE = re.compile(r"^\s*(copyright\b|\(c\)|©)", re.IGNORECASE)


def fail(message):
    sys.exit(f"debian_docs: {message}")


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def resolve(name, from_dir, root):
    """Node's lookup: node_modules/NAME in from_dir and each folder above, up to root."""
    folder = from_dir
    while True:
        candidate = os.path.join(folder, "node_modules", name)
        if os.path.isfile(os.path.join(candidate, "package.json")):
            return os.path.realpath(candidate)
        if os.path.realpath(folder) == os.path.realpath(root):
            return None
        parent = os.path.dirname(folder)
        if parent == folder:
            return None
        folder = parent


def bundled_packages(ui_dir):
    manifest = read_json(os.path.join(ui_dir, "package.json"))
    found = {}
    pending = [(name, ui_dir, True) for name in sorted(manifest.get("dependencies", {}))]
    while pending:
        name, from_dir, required = pending.pop()
        folder = resolve(name, from_dir, ui_dir)
        if folder is None:
            if required:
                fail(f"{name} is not installed in {ui_dir}/node_modules (run npm ci)")
            continue
        if folder in found:
            continue
        package = read_json(os.path.join(folder, "package.json"))
        found[folder] = package
        for key, required_here in (("dependencies", True), ("optionalDependencies", False)):
            for dependency in sorted(package.get(key, {})):
                pending.append((dependency, folder, required_here))
    return sorted(found.items(), key=lambda item: (item[1]["name"], item[1].get("version", "")))


def licence_of(package):
    licence = package.get("license") or package.get("licenses")
    if isinstance(licence, dict):
        licence = licence.get("type")
    if isinstance(licence, list):
        licence = " or ".join(entry.get("type", "") if isinstance(entry, dict) else str(entry) for entry in licence)
    if not licence:
        fail(f"{package['name']} names no licence")
    # SPDX expressions become the copyright format's: "MIT OR Apache-2.0" -> "MIT or Apache-2.0".
    return re.sub(r"\s+OR\s+", " or ", re.sub(r"\s+AND\s+", " and ", str(licence).strip("() ")))


def licence_file(folder):
    for entry in sorted(os.listdir(folder)):
        if LICENCE_FILES.match(entry) and os.path.isfile(os.path.join(folder, entry)):
            with open(os.path.join(folder, entry), encoding="utf-8", errors="replace") as f:
                return f.read()
    return None


def author_of(package):
    author = package.get("author")
    if isinstance(author, dict):
        author = author.get("name")
    return author


def field_text(text):
    """A multi-line field value: each line indented, a run of blank lines as one " ."."""
    lines = []
    for line in text.strip().splitlines():
        line = line.rstrip()
        if line or (lines and lines[-1]):
            lines.append(line)
    return "\n".join(" " + line if line else " ." for line in lines)


def write_copyright(ui_dir, project_copyright, out):
    with open(project_copyright, encoding="utf-8") as f:
        text = f.read().rstrip("\n") + "\n"
    licence_texts = {}
    for folder, package in bundled_packages(ui_dir):
        name, version = package["name"], package.get("version", "")
        licence = licence_of(package)
        file_text = licence_file(folder) or ""
        copyrights = [line.strip() for line in file_text.splitlines() if COPYRIGHT_LINE.match(line)]
        if not copyrights:
            author = author_of(package)
            copyrights = [f"{author}" if author else f"the {name} authors"]
        text += f"\nFiles: ui/node_modules/{name}/*\n"
        text += "Copyright:" + field_text("\n".join(dict.fromkeys(copyrights))) + "\n"
        text += f"License: {licence}\n"
        text += f"Comment: {name} {version}, bundled into the page that penwick embeds.\n"
        for single in re.split(r"\s+(?:or|and)\s+", licence):
            if single not in licence_texts and file_text and " or " not in licence and " and " not in licence:
                body = "\n".join(line for line in file_text.splitlines() if not COPYRIGHT_LINE.match(line))
                licence_texts[single] = body
            licence_texts.setdefault(single, None)
    for single, body in sorted(licence_texts.items()):
        text += f"\nLicense: {single}\n"
        text += field_text(body) + "\n" if body and body.strip() else f" The {single} licence; see https://spdx.org/licenses/{single}.html\n"
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


def wrap(text, width=76):
    words, lines, line = text.split(), [], ""
    for word in words:
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    if line:
        lines.append(line)
    return lines


def write_changelog(metainfo, package, maintainer, out):
    root = ET.parse(metainfo).getroot()
    releases = root.findall("./releases/release")
    if not releases:
        fail(f"{metainfo} lists no release")
    text = ""
    for release in releases:
        version, date = release.get("version"), release.get("date")
        when = datetime.strptime(date, "%Y-%m-%d").replace(tzinfo=timezone.utc)
        items = [" ".join("".join(node.itertext()).split()) for node in release.findall("./description/*")]
        items = [item for item in items if item] or [f"Release {version}."]
        text += f"{package} ({version}) unstable; urgency=medium\n\n"
        for item in items:
            lines = wrap(item)
            text += "  * " + lines[0] + "\n" + "".join(f"    {line}\n" for line in lines[1:])
        text += f"\n -- {maintainer}  {format_datetime(when)}\n\n"
    # mtime 0 and no file name: the same bytes on every build.
    with open(out, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as f:
        f.write(text.rstrip("\n").encode() + b"\n")


def main(argv):
    if len(argv) == 5 and argv[1] == "copyright":
        write_copyright(argv[2], argv[3], argv[4])
    elif len(argv) == 6 and argv[1] == "changelog":
        write_changelog(argv[2], argv[3], argv[4], argv[5])
    else:
        fail(__doc__)


if __name__ == "__main__":
    main(sys.argv)
