#!/usr/bin/env python3
"""Which unit-test sources hold tests that start threads.

Reads the log of `ctest -V` run with scripts/thread_starts.cpp preloaded:
ctest prefixes each line of test number N with "N: ", GoogleTest names each
test in a "[ RUN      ] Suite.Name" line, and the preload library writes
"[ THREAD   ]" whenever the test process starts a thread. Prints the sources
(paths under tests/unit) that define the suites of those tests, separated by
";", for the build option MIRALOTEN_TEST_SOURCES. A suite that no source of
its folder names with a TEST macro takes the whole folder, so that no test
that starts a thread is left out. With --filter, prints those tests instead,
as a GoogleTest filter (Suite.Name:Suite.Other:...).

Usage: thread_tests.py [--filter] CTEST_LOG TESTS_UNIT_DIR
"""
import re
import sys
from pathlib import Path


def main() -> int:
    args = sys.argv[1:]
    as_filter = args[:1] == ["--filter"]
    if as_filter:
        args = args[1:]
    log_path, unit_dir = Path(args[0]), Path(args[1])
    binary = {}    # ctest test number -> folder of tests/unit
    current = {}   # ctest test number -> the GoogleTest test running
    starters = set()  # (folder, suite)
    line_re = re.compile(r"^(\d+): (.*)$")
    for line in log_path.read_text(errors="replace").splitlines():
        m = line_re.match(line)
        if not m:
            continue
        number, text = m.group(1), m.group(2)
        if text.startswith("Test command: "):
            name = Path(text.split()[2]).name
            if name.startswith("test_"):
                binary[number] = name[len("test_"):]
        elif text.startswith("[ RUN      ] "):
            current[number] = text[len("[ RUN      ] "):].strip()
        elif text.startswith("[ THREAD   ]") and number in binary and number in current:
            starters.add((binary[number], current[number]))

    if as_filter:
        print(":".join(sorted({test for _, test in starters})))
        return 0
    sources = set()
    for folder, test in sorted(starters):
        # Suite.Name, Prefix/Suite.Name/Param or Suite/TypeIndex.Name.
        suite = test.split(".", 1)[0]
        suite = suite.split("/")[1] if "/" in suite and not suite.split("/")[1].isdigit() else suite.split("/")[0]
        macro = re.compile(r"\b(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\(\s*" + re.escape(suite) + r"\s*,")
        files = sorted(unit_dir.joinpath(folder).glob("*.cpp"))
        named = [f for f in files if macro.search(f.read_text(errors="replace"))]
        for f in named or files:
            sources.add(f"{folder}/{f.name}")
    print(";".join(sorted(sources)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
