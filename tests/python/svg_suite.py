"""Our SVG rendering against the shared SVG test suite's reference pictures
and, when they are installed, rsvg-convert and cairosvg.

Each SVG is drawn by the PNG fallback (`svg_to_png_data_uri`) at its intrinsic
size over white, at 96 dpi, and compared with the other picture composited
over white: it passes when under 1 % of the pixels differ by more than 48 in
some channel. Used by tests/python/test_svg_oracle.py on a sample and by
`python3 tests/python/svg_suite.py` for the counts over the whole suite.
"""
import base64
import ctypes
import io
import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

SUITE = pathlib.Path(__file__).resolve().parents[3] / "shared" / "testdata" / "svg-suite"
if not SUITE.is_dir():
    SUITE = pathlib.Path("/work/shared/testdata/svg-suite")


def bind(hooks):
    hooks.mqh_svg_intrinsic_size.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_double),
                                             ctypes.POINTER(ctypes.c_double)]
    hooks.mqh_svg_png_data_uri.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_double, ctypes.c_double,
                                           ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)),
                                           ctypes.POINTER(ctypes.c_size_t)]
    return hooks


def take(hooks, ptr, n):
    data = ctypes.string_at(ptr, n)
    hooks.mqh_free(ptr)
    return data


def render_ours(hooks, svg_bytes, pixels=None):
    """Our picture over white as an (h, w, 3) array, or None: at the intrinsic
    size, or at `pixels` (width, height) when given."""
    w, h = ctypes.c_double(), ctypes.c_double()
    if hooks.mqh_svg_intrinsic_size(svg_bytes, len(svg_bytes), ctypes.byref(w), ctypes.byref(h)):
        return None
    if pixels:
        w.value, h.value = pixels[0] * 0.75, pixels[1] * 0.75
    out, n = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.c_size_t()
    if hooks.mqh_svg_png_data_uri(svg_bytes, len(svg_bytes), w.value, h.value, ctypes.byref(out), ctypes.byref(n)):
        return np.full((max(1, round(h.value / 0.75)), max(1, round(w.value / 0.75)), 3), 255, np.uint8)
    uri = take(hooks, out, n.value).decode()
    return over_white(Image.open(io.BytesIO(base64.b64decode(uri.split(",", 1)[1]))))


def over_white(image):
    rgba = image.convert("RGBA")
    white = Image.new("RGBA", rgba.size, (255, 255, 255, 255))
    return np.asarray(Image.alpha_composite(white, rgba).convert("RGB"))


def passes(ours, theirs):
    if ours is None or theirs is None:
        return False
    if ours.shape != theirs.shape:
        return False
    diff = np.abs(ours.astype(np.int16) - theirs.astype(np.int16)).max(axis=2)
    return (diff > 48).mean() < 0.01


def reference(path):
    """The suite's reference, drawn at its own size (larger than 96 dpi): ours
    is drawn at that size to be compared with it."""
    return over_white(Image.open(path.with_suffix(".png")))


def rsvg(path):
    if not shutil.which("rsvg-convert"):
        return None
    r = subprocess.run(["rsvg-convert", "--dpi-x", "96", "--dpi-y", "96", str(path)], capture_output=True, timeout=20)
    return over_white(Image.open(io.BytesIO(r.stdout))) if r.returncode == 0 and r.stdout else None


def cairosvg_png(path):
    try:
        import cairosvg
    except ImportError:
        return None
    try:
        return over_white(Image.open(io.BytesIO(cairosvg.svg2png(url=str(path), dpi=96))))
    except Exception:
        return None


def main():
    sys.path.insert(0, str(pathlib.Path(__file__).parent))
    build = pathlib.Path(os.environ.get("MIRALOTEN_MODULE_DIR", pathlib.Path(__file__).parents[2] / "build-tests"))
    hooks = bind(ctypes.CDLL(str(build / "libmiraloten_testhooks.so")))
    hooks.mqh_free.argtypes = [ctypes.c_void_p]
    totals = {}
    for path in sorted(SUITE.rglob("*.svg")):
        folder = path.relative_to(SUITE).parts[0]
        ours = render_ours(hooks, path.read_bytes())
        ref = reference(path)
        row = totals.setdefault(folder, [0, 0, 0, 0])
        row[0] += 1
        row[1] += passes(render_ours(hooks, path.read_bytes(), (ref.shape[1], ref.shape[0])), ref)
        row[2] += passes(ours, rsvg(path))
        row[3] += passes(ours, cairosvg_png(path))
    print("folder files reference rsvg-convert cairosvg")
    for folder, (n, a, b, c) in sorted(totals.items()):
        print(folder, n, a, b, c)


if __name__ == "__main__":
    main()
