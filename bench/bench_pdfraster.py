"""Page images of existing PDFs at 150 DPI on one thread, all writing PNG:
pages per second of this rasteriser (through the test hooks) against
pdftoppm and MuPDF (`mutool draw -T 1`), same files, one run; and the peak
RSS of a 200-page file against that of its heaviest page alone. Not a test.

File classes, each a set of page-model copies (CropBox = MediaBox, no
Rotate) of the first PAGES pages of each file (or of the PDFs named):
  vector  Debian documentation PDFs with BT ... ET cut, the page made by the
          oracle tests, and documents this engine renders (article, report,
          long) likewise without text;
  text    the same files with their text, measured twice, each in a process
          of its own: with no font folder (text whose font the file does not
          embed is skipped) and with the font folders found on this machine
          in MIRALOTEN_FONT_DIR (that text drawn with a substitute), so that
          both figures stand side by side with MuPDF's;

    MIRALOTEN_MODULE_DIR=build-tests MIRALOTEN_TEST_HOOKS=build-tests/libmiraloten_testhooks.so \
        python3 bench/bench_pdfraster.py [--pages N] [--no-rss] [--no-speed] [--only CLASS] [PDF...]
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile

os.environ["MIRALOTEN_THREADS"] = "1"  # one worker, read once by the library
ROOT = pathlib.Path(__file__).resolve().parents[1]
if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])
sys.path.insert(0, str(ROOT / "tests" / "python"))
sys.path.insert(0, str(ROOT / "bench"))

import pikepdf  # noqa: E402
import test_pdfraster_oracles as oracles  # noqa: E402
from pdf_corpus import debian_docs, page_model_pages  # noqa: E402
from pdf_page_images import time_page_images  # noqa: E402

HOOKS = os.environ.get("MIRALOTEN_TEST_HOOKS", str(ROOT / "build-tests" / "libmiraloten_testhooks.so"))

RSS_CHILD = r"""
import ctypes, os, sys
os.environ["MIRALOTEN_THREADS"] = "1"
hooks = ctypes.CDLL(sys.argv[1])
hooks.mqh_pdfraster_render_to_dir.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_char_p,
                                              ctypes.c_size_t]
err = ctypes.create_string_buffer(1024)
n = 0
if sys.argv[2] != "-":
    n = hooks.mqh_pdfraster_render_to_dir(sys.argv[2].encode(), 150, sys.argv[3].encode(), err, 1024)
peak = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:"))
print(n, peak)
"""


# The engine operation writes each page image as it is made, under a
# temporary name renamed into place once all are made.
ENGINE_CHILD = r"""
import os, sys, tempfile
os.environ["MIRALOTEN_THREADS"] = "1"
sys.path[:0] = sys.argv[1].split(os.pathsep)
from engine_support import options
import _miraloten
e = _miraloten._dispatch(None, "PdfEngine.new", options())
paths = _miraloten._dispatch(e, "PdfEngine.render_finalized_pdf_image_pages_to_dir",
                             [sys.argv[2], tempfile.mkdtemp(dir=sys.argv[3]), 150, None])
peak = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:"))
print(len(paths), peak)
"""


def engine_documents(tmp):
    """The acceptance documents rendered by this engine: (name, PDF bytes)."""
    script = r"""
import os, pathlib, sys
sys.path[:0] = sys.argv[1].split(os.pathsep)
import test_render_acceptance as t
from PIL import Image
assets = pathlib.Path(sys.argv[2])
Image.new("RGB", (40, 30), (200, 40, 40)).save(assets / "chart.png")
Image.new("RGB", (40, 30), (40, 120, 200)).save(assets / "photo.jpg")
e = t.make_engine(assets)
for name in ("article", "report", "long"):
    html, css = t.DOCUMENTS[name]()
    pdf = t.dispatch(e, "PdfEngine.render_pdf", [html, css, None])
    (assets / (name + ".pdf")).write_bytes(bytes(pdf))
"""
    try:
        subprocess.run([sys.executable, "-c", script, os.pathsep.join(sys.path), tmp], check=True,
                       capture_output=True)
    except subprocess.CalledProcessError as e:
        print("engine documents skipped:", e.stderr.decode(errors="replace").strip().splitlines()[-1:])
        return []
    return [(f"engine-{n}.pdf", open(os.path.join(tmp, n + ".pdf"), "rb").read()) for n in ("article", "report",
                                                                                            "long")]


def copy_pages(data, path, pages, keep_text):
    """The first pages in the page model at path, text kept or cut: their count."""
    if keep_text:
        return len(page_model_pages(data, path, pages, lambda out, page: None))
    oracles.MAX_PAGES = pages
    return len(oracles.page_model_copy(data, path))


def speed(files, pages, keep_text, tmp):
    totals = {"miraloten": 0.0, "pdftoppm": 0.0, "mutool": 0.0}
    count = 0
    copy = os.path.join(tmp, "copy.pdf")
    out = os.path.join(tmp, "out")
    os.makedirs(out, exist_ok=True)
    rows = []
    for name, data in files:
        n = copy_pages(data, copy, pages, keep_text)
        before = dict(totals)
        time_page_images(copy, out, totals)
        count += n
        t = {k: totals[k] - before[k] for k in totals}
        rows.append(f"    {name:28s} {n:4d} p  ours {n / t['miraloten']:6.2f}  pdftoppm {n / t['pdftoppm']:6.2f}"
                    f"  mutool {n / t['mutool']:6.2f} p/s  x MuPDF {t['mutool'] / t['miraloten']:.2f}")
    return count, totals, rows


FONT_FOLDERS = ["/usr/share/fonts", "/usr/local/share/fonts", os.path.expanduser("~/.fonts"),
                os.path.expanduser("~/.local/share/fonts")]


def found_font_folders():
    """The font folders of this machine (searched with their subfolders)."""
    return [d for d in FONT_FOLDERS if os.path.isdir(d)]


def text_speed_in_child(pdfs, pages, font_dir):
    """The text class measured by this script in a fresh process (the
    rasteriser keeps the fonts it found for the process), with
    MIRALOTEN_FONT_DIR set to font_dir or unset: its printed lines and figures."""
    env = dict(os.environ)
    env.pop("MIRALOTEN_FONT_DIR", None)
    if font_dir:
        env["MIRALOTEN_FONT_DIR"] = font_dir
    r = subprocess.run([sys.executable, __file__, "--only", "text", "--no-rss", "--in-child", "--pages", str(pages),
                        *pdfs], env=env, capture_output=True, text=True, check=True)
    lines = r.stdout.strip().splitlines()
    return lines[:-1], json.loads(lines[-1]).get("text", {})


def child_peak(path, out):
    r = subprocess.run([sys.executable, "-c", RSS_CHILD, HOOKS, path, out], capture_output=True, text=True, check=True)
    n, kb = r.stdout.split()
    return int(n), int(kb) / 1024


def rss(name, data, tmp, pages=200):
    """Peak RSS rendering the first `pages` pages at once against rendering
    each of them alone (its heaviest), in fresh processes."""
    whole = os.path.join(tmp, "whole.pdf")
    n = len(page_model_pages(data, whole, pages, lambda out, page: None))
    out = os.path.join(tmp, "rss")
    os.makedirs(out, exist_ok=True)
    _, base = child_peak("-", out)
    _, all_peak = child_peak(whole, out)
    src = pikepdf.open(whole)
    heaviest, which = 0.0, 0
    for i in range(len(src.pages)):
        one = os.path.join(tmp, "one.pdf")
        single = pikepdf.new()
        single.pages.append(src.pages[i])
        single.save(one)
        _, peak = child_peak(one, out)
        if peak > heaviest:
            heaviest, which = peak, i + 1
    print(f"  {name}: {n} pages peak {all_peak:.0f} MiB; heaviest page alone (p. {which}) {heaviest:.0f} MiB;"
          f" ratio {all_peak / heaviest:.2f} (above the {base:.0f} MiB of a process that renders nothing:"
          f" {all_peak - base:.0f} vs {heaviest - base:.0f} MiB)")
    single = pikepdf.new()
    single.pages.append(src.pages[which - 1])
    single.save(os.path.join(tmp, "one.pdf"))
    peaks = []
    for path in (whole, os.path.join(tmp, "one.pdf")):
        try:
            r = subprocess.run([sys.executable, "-c", ENGINE_CHILD, os.pathsep.join(sys.path), path, out],
                               capture_output=True, text=True, check=True)
        except subprocess.CalledProcessError:
            return
        peaks.append(int(r.stdout.split()[1]) / 1024)
    print(f"    through render_finalized_pdf_image_pages_to_dir: {peaks[0]:.0f} MiB"
          f" against {peaks[1]:.0f} MiB for that page alone; ratio {peaks[0] / peaks[1]:.2f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=12, help="first pages of each file")
    ap.add_argument("--no-rss", action="store_true")
    ap.add_argument("--no-speed", action="store_true")
    ap.add_argument("--only", choices=["vector", "text"])
    ap.add_argument("--in-child", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("pdf", nargs="*")
    args = ap.parse_args()
    if not args.in_child and not args.no_speed and args.only != "vector":
        # The text class, with and without the fonts found, each in its own process.
        folders = os.pathsep.join(found_font_folders())
        results = {}
        for label, font_dir in (("no font folder", ""), ("fonts found: " + (folders or "none"), folders)):
            lines, figures = text_speed_in_child(args.pdf, args.pages, font_dir)
            print(f"text, {label}:")
            print("\n".join(lines))
            results["text, " + ("fonts found" if font_dir else "no font folder")] = figures
        if args.only == "text":
            args.no_speed = True  # measured: what is left is the memory
        args.only = "vector"
        text_results = results
    else:
        text_results = {}
    with tempfile.TemporaryDirectory() as tmp:
        files = ([(p, open(p, "rb").read()) for p in args.pdf] or
                 debian_docs(limit=None) + [oracles.made_page()] + engine_documents(tmp))
        results = {}
        for cls, keep in (("vector", False), ("text", True)):
            if args.no_speed or (args.only and args.only != cls):
                continue
            count, totals, rows = speed(files, args.pages, keep, tmp)
            print(f"{cls}: {count} pages")
            print("\n".join(rows))
            for k, v in totals.items():
                print(f"  {k:10s} {count / v:7.2f} pages/s ({v:.2f} s)")
            print(f"  ours / MuPDF {totals['mutool'] / totals['miraloten']:.2f},"
                  f" ours / pdftoppm {totals['pdftoppm'] / totals['miraloten']:.2f}")
            results[cls] = {k: count / v for k, v in totals.items()}
        results.update(text_results)
        if not args.no_rss and not args.in_child:
            print("peak RSS (one thread, 150 DPI)")
            by_name = dict(files)
            for name in ("valgrind_manual.pdf.gz", "engine-long.pdf"):
                if name in by_name:
                    rss(name, by_name[name], tmp)
        print(json.dumps(results))


if __name__ == "__main__":
    main()
