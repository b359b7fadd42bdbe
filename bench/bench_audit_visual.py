"""The two visual audit tools against the Pillow and numpy model of their
rules (tests/python/test_audit_visual.py), both reading and decoding the same
files: a 300-dpi A4 text page through audit_contrast_render_png, and a 150-dpi
A4 pair (the page and the page with its heading made white) through
audit_sparse_page_visual_pair. Wall time, best of several rounds. Not a test.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_audit_visual.py [rounds]
"""
import os
import pathlib
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])
sys.path.insert(0, str(ROOT / "tests" / "python"))

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

import _miraloten  # noqa: E402
from engine_support import options  # noqa: E402
from test_audit_visual import contrast_model, gray_of, sparse_model  # noqa: E402

TEXT = "The quick brown fox jumps over the lazy dog while the audit counts its ink. " * 40
PAGE = "<h1 style='font-size:30pt{}'>Quarterly Report</h1>" + f"<p style='font-size:11pt;color:#333'>{TEXT}</p>"


def render(html, dpi):
    engine = _miraloten._dispatch(None, "PdfEngine.new", options())
    return _miraloten._dispatch(engine, "PdfEngine.render_image_pages", [html, "", dpi])[0]


def best(fn, rounds):
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def model_contrast(path):
    return contrast_model(np.asarray(Image.open(path).convert("RGBA")))


def model_pair(source, render_path):
    def working(path):
        image = Image.open(path).convert("RGBA")
        if image.size != (240, 320):  # the model's own resampling: Pillow's bilinear
            image = image.resize((240, 320), Image.BILINEAR)
        return gray_of(np.asarray(image))
    return sparse_model(working(source), working(render_path))


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    with tempfile.TemporaryDirectory() as folder:
        page = pathlib.Path(folder) / "page300.png"
        page.write_bytes(render(PAGE.format(""), 300))
        src, lost = pathlib.Path(folder) / "src150.png", pathlib.Path(folder) / "lost150.png"
        src.write_bytes(render(PAGE.format(""), 150))
        lost.write_bytes(render(PAGE.format(";color:#fff"), 150))
        size = Image.open(page).size
        ours = best(lambda: _miraloten._dispatch(None, "audit_contrast_render_png", [str(page)]), rounds)
        model = best(lambda: model_contrast(page), rounds)
        print(f"contrast seed, {size[0]} x {size[1]}: ours {ours * 1e3:.1f} ms, model {model * 1e3:.1f} ms, "
              f"{model / ours:.1f}x")
        size = Image.open(src).size
        ours = best(lambda: _miraloten._dispatch(None, "audit_sparse_page_visual_pair", [str(src), str(lost)]), rounds)
        model = best(lambda: model_pair(src, lost), rounds)
        print(f"sparse pair, {size[0]} x {size[1]} twice: ours {ours * 1e3:.1f} ms, model {model * 1e3:.1f} ms, "
              f"{model / ours:.1f}x")
        print("load average", " ".join(f"{x:.1f}" for x in os.getloadavg()))


if __name__ == "__main__":
    main()
