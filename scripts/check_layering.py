#!/usr/bin/env python3
"""Layering check: a file under src/ may include headers of its own folder and
of folders of a strictly lower rank, never of a higher or an equal one.
Exits non-zero, listing every offending include, when the rule is broken or a
folder is missing from the table. Inside a folder listed in SUBRANKS the same
rule holds between its subfolders, and a file directly in such a folder sits
above all of them. tests/ and bench/ may include anything.

It also keeps Python's headers and objects inside src/python/, on which the
interpreter-lock rule (src/python/gil.h) rests. Whether a type or a function
is declared free of Python where Python is seen is the compiler's to decide
(core/python_free.h, and the lock_rule shapes of tests/compile_fail/): a line
check would miss spellings that compile."""
import pathlib
import re
import sys

RANKS = {
    "core": 0,
    "audit": 1, "diag": 1, "parallel": 1, "canvas": 1,
    "codec": 2, "markup": 2,
    "pdfread": 3, "css": 3, "assets": 3,
    "font": 4,
    "style": 5, "raster": 5,
    "paint": 6, "svg": 6,
    "layout": 7,
    "html": 8, "page": 8,
    "pdf": 9, "pdfraster": 9,
    "finalize": 10, "a11y": 10, "trace": 10,
    "engine": 11,
    "compiled": 12,
    "python": 13,
}

# Subfolders of one folder, ranked like the folders (see docs/architecture.md).
SUBRANKS = {
    "css": {"syntax": 0, "values": 1, "properties": 2, "rules": 3},
    "font": {"sfnt": 0, "cff": 1, "shaping": 1, "subset": 2, "faces": 3},
    "style": {"computed": 0, "var": 1, "finishing": 1, "cascade": 2},
    "layout": {"core": 0, "text": 1, "containers": 1, "flex": 1, "tables": 2},
    "html": {"walk": 0, "counters": 0, "text": 1, "grid": 1, "tables": 1, "replaced": 2, "blocks": 2,
             "dispatch": 3},
    "pdf": {"writer": 0, "fonts": 1, "content": 2, "document": 3},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
PYTHON_HEADER = re.compile(r"(^|/)(Python\.h|structmember\.h|pyconfig\.h|frameobject\.h)$")
PYTHON_NAME = re.compile(r"\b(PyObject|PyTypeObject|_object|_typeobject)\b")
SOURCES = {".h", ".hpp", ".cpp", ".cc", ".inc"}


def unknown(folder, where):
    return (f"{where}: folder src/{folder}/ is not in the layering table; add it to RANKS in "
            f"scripts/check_layering.py with its rank (see docs/architecture.md)")


def unknown_subfolder(folder, sub, where):
    return (f"{where}: folder src/{folder}/{sub}/ is not in the layering table; add it to "
            f'SUBRANKS["{folder}"] in scripts/check_layering.py with its rank (see docs/architecture.md)')


def subfolder(parts):
    """The subfolder of a path below a folder with subranks, or None for a file directly in it."""
    return parts[1] if len(parts) > 2 else None


def subfolder_problem(src, folder, inside, target, where):
    """The upward include between two subfolders of one ranked folder, if this is one."""
    ranks = SUBRANKS[folder]
    top = len(ranks)  # the rank of a file directly in the folder
    used = subfolder(target.split("/"))
    if used is not None and used not in ranks:
        return unknown_subfolder(folder, used, where) if (src / folder / used).is_dir() else None
    if inside is None or used == inside or ranks.get(used, top) < ranks[inside]:
        return None
    shown = f"{folder}/{used}" if used is not None else f"{folder}/ itself"
    return (f'{where}: "{target}": {folder}/{inside} (rank {ranks[inside]}) may not include {shown} '
            f"(rank {ranks.get(used, top)}); only its own subfolder and lower ranks")


def check(src):
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        rel = path.relative_to(src)
        if len(rel.parts) < 2:
            continue  # a file directly in src/ has no folder
        folder = rel.parts[0]
        if folder not in RANKS:
            problems.append(unknown(folder, f"src/{rel}"))
            continue
        inside = subfolder(rel.parts) if folder in SUBRANKS else None
        if inside is not None and inside not in SUBRANKS[folder]:
            problems.append(unknown_subfolder(folder, inside, f"src/{rel}"))
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if "/" not in target:
                continue  # beside the file, in its own folder
            used = target.split("/")[0]
            where = f"src/{rel}:{number}"
            if used not in RANKS:
                if (src / used).is_dir():
                    problems.append(unknown(used, where))
                continue  # not one of the engine's folders
            if used == folder and folder in SUBRANKS:
                problem = subfolder_problem(src, folder, inside, target, where)
                if problem:
                    problems.append(problem)
            elif used != folder and RANKS[used] >= RANKS[folder]:
                problems.append(f'{where}: "{target}": {folder} (rank {RANKS[folder]}) may not include {used} '
                                f"(rank {RANKS[used]}); only its own folder and lower ranks")
    return problems


def code_lines(path):
    """The file's lines with // comments and string literals blanked."""
    out = []
    for line in path.read_text(errors="replace").splitlines():
        line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
        out.append(line.split("//", 1)[0])
    return out


def check_python_boundary(src):
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        parts = path.relative_to(src).parts
        if len(parts) > 1 and parts[0] == "python":
            continue
        rel = path.relative_to(src.parent)
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = ANY_INCLUDE.match(line)
            if match and PYTHON_HEADER.search(match.group(1)):
                problems.append(f"{rel}:{number}: Python's headers belong to src/python/ alone")
        for number, line in enumerate(code_lines(path), 1):
            if PYTHON_NAME.search(line):
                problems.append(f"{rel}:{number}: Python objects belong to src/python/ alone")
    return problems


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1] / "src")
    problems = check(src) + check_python_boundary(src)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"layering: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    print("layering: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
