#!/usr/bin/python3
"""Every C++ block in README.md is a copy of a region of an example program.

A block is announced by a comment on the line before it,

    <!-- snippet: examples/sync.cpp list -->
    ```cpp
    ...
    ```

and must equal, after removing the common indentation, the lines between
the two "//! [list]" markers in that file. The examples are built and run
by the test suite, so the code shown in the README compiles and works.

    check_readme_snippets.py README.md SOURCE_DIR
"""
import re
import sys
import textwrap


def region(path, name):
    lines = open(path, encoding="utf-8").read().split("\n")
    marker = "//! [%s]" % name
    marks = [i for i, line in enumerate(lines) if line.strip() == marker]
    if len(marks) != 2:
        raise ValueError("%s: %d lines '%s', expected 2" % (path, len(marks), marker))
    return textwrap.dedent("\n".join(lines[marks[0] + 1:marks[1]])).strip("\n")


def main():
    readme_path, source_dir = sys.argv[1], sys.argv[2]
    readme = open(readme_path, encoding="utf-8").read().split("\n")
    failures = []
    checked = 0
    i = 0
    while i < len(readme):
        line = readme[i]
        if line.strip().startswith("```cpp"):
            announced = re.match(r"<!-- snippet: (\S+) (\S+) -->$", readme[i - 1].strip()) if i > 0 else None
            end = i + 1
            while end < len(readme) and readme[end].strip() != "```":
                end += 1
            block = "\n".join(readme[i + 1:end]).strip("\n")
            if not announced:
                failures.append("README.md:%d: a C++ block without a '<!-- snippet: FILE NAME -->' line before it" % (i + 1))
            else:
                path, name = announced.groups()
                try:
                    expected = region("%s/%s" % (source_dir, path), name)
                except (OSError, ValueError) as error:
                    failures.append("README.md:%d: %s" % (i + 1, error))
                else:
                    if block != expected:
                        failures.append("README.md:%d: the block differs from %s [%s]; it should read:\n%s"
                                        % (i + 1, path, name, expected))
                    checked += 1
            i = end
        i += 1
    for failure in failures:
        print(failure)
    if failures:
        return 1
    if checked == 0:
        print("README.md has no C++ snippet")
        return 1
    print("%d README snippets match the examples" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
