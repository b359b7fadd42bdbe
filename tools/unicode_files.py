"""Readers of the Unicode Character Database text files shared by the generators.

SRC is the folder that holds them: the first command-line argument, else
Debian's unicode-data folder."""
import pathlib
import sys

SRC = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode")


def data_lines(name):
    """The fields of each data line of a file, comments and blank lines dropped."""
    with open(SRC / name, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    """'0041..005A' or '0041' as an inclusive (first, last) pair."""
    if ".." in text:
        a, b = text.split("..")
        return int(a, 16), int(b, 16)
    return int(text, 16), int(text, 16)


def version_of(name):
    """A file's first line: its name and version, as '# Name-15.0.0.txt'."""
    with open(SRC / name, encoding="utf-8") as f:
        return f.readline().strip()
