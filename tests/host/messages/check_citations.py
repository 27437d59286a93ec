#!/usr/bin/env python3
"""Checks that the module cites catalogue messages only by name.

The routines that print or format a catalogue message (print_catalog_message,
format_catalog_message, get_catalog_text, make_message_string,
make_message_string_args) take a named message, lfx::msg::<symbol>, which the
build generates from the catalogue, so a citation of a message the catalogue
lacks does not compile.  Their `call` keeps the host routine's own table and
number arguments for tests of the host; module code never uses it, and every
symbol it names is a catalogue line.
Usage: check_citations.py MODULE_DIR CATALOGUE_DIR
"""
import pathlib
import re
import sys

ROUTINES = r"(?:print_catalog_message|make_message_string_args|make_message_string|get_catalog_text|" \
           r"format_catalog_message)"
RAW_CALL = re.compile(r"\b" + ROUTINES + r"\s*\.\s*call\b")
NAMED = re.compile(r"\bmsg::([a-z][a-z0-9_]*)\b")


def load_symbols(directory):
    symbols = set()
    for f in pathlib.Path(directory).glob("*.txt"):
        for line in f.read_text().splitlines():
            fields = line.split(" ", 3)
            if line and not line.startswith("#") and len(fields) == 4:
                symbols.add(fields[2])
    return symbols


def main():
    module, catalogue = sys.argv[1], sys.argv[2]
    symbols = load_symbols(catalogue)
    problems = []
    cited = 0
    for f in sorted(pathlib.Path(module).rglob("*")):
        if f.suffix not in (".cpp", ".h", ".def", ".inc"):
            continue
        text = f.read_text(errors="replace")
        for m in RAW_CALL.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            problems.append(f"{f}:{line}: a message cited by table and number; cite lfx::msg::<symbol>")
        for m in NAMED.finditer(text):
            cited += 1
            if m.group(1) not in symbols:
                line = text.count("\n", 0, m.start()) + 1
                problems.append(f"{f}:{line}: msg::{m.group(1)} is not in the catalogue")
    for p in problems:
        print(p)
    print(f"{cited} citations checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
