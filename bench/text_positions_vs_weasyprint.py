"""Word positions of paragraphs, list items and table cells against WeasyPrint.

Each document is rendered by PdfEngine.render_pdf (the DejaVu and Liberation
faces registered as font files) and by WeasyPrint (the same files, found by
fontconfig), and read back with `pdftotext -bbox`. Words are paired in
reading order; the report gives, per document, the number of words, the
largest horizontal and vertical difference of the paired word boxes, the
lines per block in each engine, and the words that differ by more than the
tolerance. Not a test: tests/python/test_text_positions.py checks a subset.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/text_positions_vs_weasyprint.py [--verbose] [NAME ...]
"""
import difflib
import html as htmllib
import os
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])
sys.path.insert(0, str(ROOT / "tests" / "python"))

import _miraloten  # noqa: E402
from engine_support import options  # noqa: E402
from text_positions import DOCUMENTS, FONT_FILES  # noqa: E402

TOLERANCE = 0.5
WORD = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>')


def words(pdf):
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        xml = subprocess.run(["pdftotext", "-bbox", f.name, "-"], capture_output=True, text=True, check=True).stdout
    out, page = [], -1
    for chunk in xml.split("<page ")[1:]:
        page += 1
        for a, b, c, d, w in WORD.findall(chunk):
            out.append((page, float(a), float(b), float(c), float(d), htmllib.unescape(w)))
    return out


def render_ours(doc):
    engine = _miraloten._dispatch(None, "PdfEngine.new", options(font_files=FONT_FILES))
    return _miraloten._dispatch(engine, "PdfEngine.render_pdf", [doc, "", None])


def render_peer(doc):
    import weasyprint
    return weasyprint.HTML(string=doc).write_pdf()


def pair(ours, peer):
    """Pairs of (our word, peer word) with equal text, in reading order."""
    matcher = difflib.SequenceMatcher(a=[w[5] for w in ours], b=[w[5] for w in peer], autojunk=False)
    pairs = []
    for block in matcher.get_matching_blocks():
        for k in range(block.size):
            pairs.append((ours[block.a + k], peer[block.b + k]))
    return pairs


def line_count(boxes):
    return len({(b[0], round(b[2], 1)) for b in boxes})


def compare(name, doc, verbose=False):
    ours, peer = words(render_ours(doc)), words(render_peer(doc))
    pairs = pair(ours, peer)
    dx = max((abs(a[1] - b[1]) for a, b in pairs), default=0.0)
    dy = max((abs(a[2] - b[2]) for a, b in pairs), default=0.0)
    off = [(a, b) for a, b in pairs if abs(a[1] - b[1]) > TOLERANCE or abs(a[2] - b[2]) > TOLERANCE or a[0] != b[0]]
    print(f"{name:28s} words {len(ours):4d}/{len(peer):4d} paired {len(pairs):4d}  max dx {dx:6.2f}  max dy {dy:6.2f}"
          f"  lines {line_count(ours)}/{line_count(peer)}  off {len(off)}")
    if verbose:
        for a, b in off[:40]:
            print(f"    {a[5]!r:20s} ours p{a[0]} ({a[1]:.2f}, {a[2]:.2f})  peer p{b[0]} ({b[1]:.2f}, {b[2]:.2f})")
        unpaired_ours = set(map(id, ours)) - {id(a) for a, _ in pairs}
        unpaired_peer = set(map(id, peer)) - {id(b) for _, b in pairs}
        if unpaired_ours or unpaired_peer:
            print("    unpaired ours:", [w[5] for w in ours if id(w) in unpaired_ours][:20])
            print("    unpaired peer:", [w[5] for w in peer if id(w) in unpaired_peer][:20])
    return dx, dy, off


def main(argv):
    verbose = "--verbose" in argv
    names = [a for a in argv if not a.startswith("--")]
    for name, doc in DOCUMENTS.items():
        if names and name not in names:
            continue
        compare(name, doc, verbose)


if __name__ == "__main__":
    main(sys.argv[1:])
