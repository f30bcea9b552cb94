"""The command examples of the README and docs/, run against a build.

A fenced block opened with ```console is an example: each `$ ` line is a command
(a line ending in a backslash goes on), the lines after it are what it prints on
stdout. `...` alone on a line stands for any number of lines, `...` inside a line
for any text; runs of blanks compare equal, so tables may be aligned for reading.
A last line `[exit N]` expects that status, otherwise 0. A command shown with no
output is checked for its status only. Other blocks are prose and are not run.

The commands of one page run in order in one scratch folder that holds links to
the top-level entries of the source tree and `build` linked to the build folder,
so a page may write files and use them in its next command.
"""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

TIMEOUT_SECONDS = 600
EXIT_LINE = re.compile(r"^\[exit (\d+)\]$")


class Example:
    def __init__(self, page, line, command, expected, status):
        self.page, self.line = page, line
        self.command, self.expected, self.status = command, expected, status


def parse_examples(page, text):
    examples = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        if lines[i].strip() != "```console":
            i += 1
            continue
        i += 1
        block = []
        while i < len(lines) and lines[i].strip() != "```":
            block.append((i + 1, lines[i]))
            i += 1
        if i == len(lines):
            raise ValueError(f"{page}: the console block is not closed")
        i += 1
        current = None
        j = 0
        while j < len(block):
            number, line = block[j]
            if line.startswith("$ "):
                command = line[2:]
                while command.endswith("\\") and j + 1 < len(block):
                    j += 1
                    command = command[:-1] + "\n" + block[j][1]
                current = Example(page, number, command, [], 0)
                examples.append(current)
            elif current is None:
                raise ValueError(f"{page}:{number}: output before any command")
            elif EXIT_LINE.match(line.strip()):
                current.status = int(EXIT_LINE.match(line.strip()).group(1))
            else:
                current.expected.append(line)
            j += 1
    return examples


def normalise(line):
    return " ".join(line.split())


def output_pattern(expected):
    parts = []
    for line in expected:
        line = normalise(line)
        if line == "...":
            parts.append(r"(?:[^\n]*\n)*?")
        else:
            parts.append(".*".join(re.escape(piece) for piece in line.split("...")) + r"\n")
    return re.compile("".join(parts))


def matches(expected, actual):
    # Blank lines at either end are layout, not output.
    while expected and not expected[-1].strip():
        expected = expected[:-1]
    lines = [normalise(line) for line in actual.split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    text = "".join(line + "\n" for line in lines)
    return output_pattern(expected).fullmatch(text) is not None


def scratch_folder(source, build):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="kestrin-doc-examples-"))
    for entry in source.iterdir():
        if entry.name == ".git" or entry.name.startswith("build"):
            continue
        (folder / entry.name).symlink_to(entry)
    (folder / "build").symlink_to(build)
    return folder


def run_page(page, examples, source, build):
    folder = scratch_folder(source, build)
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([str(build / "driver"), env.get("PATH", "")])
    env["PYTHONPATH"] = os.pathsep.join(
        p for p in [str(build / "python"), env.get("PYTHONPATH", "")] if p)
    env["KESTRIN_BUILD_DIR"] = str(build)
    env["LC_ALL"] = "C.UTF-8"
    failures = 0
    try:
        for example in examples:
            where = f"{page}:{example.line}"
            try:
                # As a user's shell runs it: a pipeline's status is its last
                # command's, so `| head` closing early is no failure.
                done = subprocess.run(["bash", "-c", example.command],
                                      cwd=folder, env=env, capture_output=True,
                                      timeout=TIMEOUT_SECONDS)
            except subprocess.TimeoutExpired:
                print(f"FAIL {where}: {example.command}\n  still running after "
                      f"{TIMEOUT_SECONDS} s")
                failures += 1
                continue
            out = done.stdout.decode("utf-8", "replace")
            err = done.stderr.decode("utf-8", "replace")
            problems = []
            if done.returncode != example.status:
                problems.append(f"exit status {done.returncode}, the doc says "
                                f"{example.status}")
            if example.expected and not matches(example.expected, out):
                problems.append("stdout differs from the doc")
            if problems:
                failures += 1
                print(f"FAIL {where}: {example.command}")
                for problem in problems:
                    print(f"  {problem}")
                print("  the doc shows:")
                print("".join(f"    | {line}\n" for line in example.expected), end="")
                print("  stdout was:")
                print("".join(f"    | {line}\n" for line in out.splitlines()), end="")
                if err:
                    print("  stderr was:")
                    print("".join(f"    | {line}\n" for line in err.splitlines()[-20:]),
                          end="")
            else:
                print(f"ok   {where}: {example.command.splitlines()[0]}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return failures


# The matcher's own cases: a doc that should fail must fail.
MATCHER_CASES = [
    ("exact", ["a b", "c"], "a b\nc\n", True),
    ("aligned columns equal tabs", ["1   2.5   x"], "1\t2.5\tx\n", True),
    ("a changed value", ["ice in rings 2, 5"], "ice in rings 2\n", False),
    ("a missing line", ["a", "b"], "a\n", False),
    ("an extra line", ["a"], "a\nb\n", False),
    ("elided lines", ["head", "...", "tail"], "head\nx\ny\ntail\n", True),
    ("elision of no lines", ["head", "...", "tail"], "head\ntail\n", True),
    ("elision keeps the order", ["head", "...", "tail"], "tail\nhead\n", False),
    ("elided text in a line", ["page: .../x.html"], "page: /tmp/a/x.html\n", True),
    ("elided text keeps the ends", ["page: .../x.html"], "page: /tmp/a/y.html\n", False),
    ("regex characters are text", ["a.c (d)"], "abc (d)\n", False),
    ("trailing blank lines", ["a", ""], "a\n\n", True),
]

PARSER_CASE = """text
```console
$ one \\
  --flag
out 1
...
$ two
[exit 3]
```
```
$ not run
```
"""


def self_test():
    failures = 0
    for name, expected, actual, want in MATCHER_CASES:
        if matches(expected, actual) != want:
            print(f"FAIL matcher case '{name}'")
            failures += 1
    examples = parse_examples("case.md", PARSER_CASE)
    got = [(e.line, e.command, e.expected, e.status) for e in examples]
    want = [(3, "one \n  --flag", ["out 1", "..."], 0), (7, "two", [], 3)]
    if got != want:
        print(f"FAIL parser case: {got}")
        failures += 1
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", type=pathlib.Path, required=True)
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("pages", nargs="*", help="markdown files (default: README.md, docs/*.md)")
    args = parser.parse_args()
    source, build = args.source.resolve(), args.build.resolve()
    failures = self_test()
    pages = [pathlib.Path(p) for p in args.pages] or \
        [source / "README.md"] + sorted((source / "docs").glob("*.md"))
    total = 0
    for page in pages:
        name = str(page.relative_to(source)) if page.is_relative_to(source) else str(page)
        examples = parse_examples(name, page.read_text(encoding="utf-8"))
        total += len(examples)
        if examples:
            failures += run_page(name, examples, source, build)
    print(f"{total} examples, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
