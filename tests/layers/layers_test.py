#!/usr/bin/env python3
"""The folders include only the folders below them (CONTRIBUTING.md's table).

Usage: layers_test.py SOURCE_DIR. Exits 1, naming each include that points up
or sideways, when one does.
"""
import pathlib
import re
import sys

# What each folder of the library and its faces may include, besides itself.
ALLOWED = {
    "util": set(),
    "reflections": {"util"},
    "analysis": {"reflections", "util"},
    "export": {"reflections", "util"},
    "report": {"analysis", "reflections", "util"},
    "facade": {"report", "analysis", "reflections", "util"},
    "batch": {"facade", "report", "analysis", "reflections", "util"},
    "driver": {"batch", "facade", "report", "export", "analysis", "reflections", "util"},
    "python": {"facade", "report", "export", "analysis", "reflections", "util"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)


def violations(source):
    for folder, allowed in ALLOWED.items():
        for path in sorted((source / folder).glob("*.[ch]*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            text = path.read_text(encoding="utf-8")
            for included in INCLUDE.findall(text):
                if included != folder and included in ALLOWED and included not in allowed:
                    yield f"{path.relative_to(source)} includes {included}/"


def main(argv):
    source = pathlib.Path(argv[1])
    found = list(violations(source))
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
