#!/usr/bin/env python3
"""Checks that every catalogue message cited in the module's code exists.

A citation is a call of print_catalog_message, make_message_string,
make_message_string_args, get_catalog_text or format_catalog_message whose
table and number are integer literals (table 0 is the default table, 212),
or a comment-free `catalogue_message{TABLE, NUMBER}` literal.
Usage: check_citations.py MODULE_DIR CATALOGUE_DIR
"""
import pathlib
import re
import sys

CALL = re.compile(
    r"\b(?:print_catalog_message|make_message_string_args|make_message_string|get_catalog_text)"
    r"\s*\(\s*(\d+)\s*,\s*(\d+)\s*[,)]")
FORMAT_CALL = re.compile(r"\bformat_catalog_message\s*\([^,]+,[^,]+,\s*(\d+)\s*,\s*(\d+)\s*[,)]")
LITERAL = re.compile(r"\bcatalogue_message\s*\{\s*(\d+)\s*,\s*(\d+)\s*\}")


def load_catalogue(directory):
    known = set()
    for f in pathlib.Path(directory).glob("*.txt"):
        table = int(f.stem)
        for line in f.read_text().splitlines():
            if not line or line.startswith("#"):
                continue
            known.add((table, int(line.split(" ", 1)[0])))
    return known


def main():
    module, catalogue = sys.argv[1], sys.argv[2]
    known = load_catalogue(catalogue)
    missing = []
    cited = 0
    for f in sorted(pathlib.Path(module).rglob("*")):
        if f.suffix not in (".cpp", ".h", ".def", ".inc"):
            continue
        text = f.read_text(errors="replace")
        for pattern in (CALL, FORMAT_CALL, LITERAL):
            for m in pattern.finditer(text):
                table, number = int(m.group(1)), int(m.group(2))
                if table == 0:
                    table = 212
                cited += 1
                if (table, number) not in known:
                    line = text.count("\n", 0, m.start()) + 1
                    missing.append(f"{f}:{line}: message {table}/{number} is not in the catalogue")
    for m in missing:
        print(m)
    print(f"{cited} citations checked, {len(missing)} missing")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
