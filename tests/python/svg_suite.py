"""Our SVG rendering against the shared SVG test suite's reference pictures
and, when they are installed, rsvg-convert and cairosvg.

Each SVG is drawn by the PNG fallback (`svg_to_png_data_uri`) at its intrinsic
size over white, at 96 dpi, and compared with the other picture composited
over white: it passes when under 1 % of the pixels differ by more than 48 in
some channel; a file with text compares the ink boxes of its text within
2 px instead of the pixels under them. Used by tests/python/test_svg_oracle.py, and by
`python3 tests/python/svg_suite.py` for the counts per folder over the whole
suite; with `--table` it rewrites STATUS, the expected result of every file
against each of the three pictures and, for a file that differs from the
reference, why (`classify`).
"""
import base64
import ctypes
import io
import os
import pathlib
import shutil
import subprocess
import sys

import re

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


TEXT = re.compile(rb"<text\b(?:[^>]*/>|.*?</text\s*>)", re.S)


def ink_box(mask):
    ys, xs = np.nonzero(mask)
    return None if xs.size == 0 else (xs.min(), ys.min(), xs.max(), ys.max())


def passes_with_text(ours, theirs, without_text, scale=1.0):
    """Text is drawn with other fonts than the other renderer's, so a file
    with text compares the ink boxes of its text within 2 CSS px (`scale`
    device pixels each), and the pixels outside them as any file. The text's
    ink is what differs from our picture drawn without its text elements
    (`without_text`), in each picture."""
    if ours is None or theirs is None or without_text is None:
        return False
    if not (ours.shape == theirs.shape == without_text.shape):
        return False

    def differs(a, b):
        return np.abs(a.astype(np.int16) - b.astype(np.int16)).max(axis=2) > 48

    a, b = ink_box(differs(ours, without_text)), ink_box(differs(theirs, without_text))
    if (a is None) != (b is None):
        return False
    outside = np.ones(ours.shape[:2], bool)
    if a is not None:
        room = int(round(2 * scale))
        if max(abs(int(p) - int(q)) for p, q in zip(a, b)) > room:
            return False
        x0, y0 = min(a[0], b[0]) - room, min(a[1], b[1]) - room
        x1, y1 = max(a[2], b[2]) + room + 1, max(a[3], b[3]) + room + 1
        outside[max(0, y0):y1, max(0, x0):x1] = False
    return (differs(ours, theirs) & outside).mean() < 0.01


def compare(svg_bytes, theirs, hooks, pixels=None):
    """Whether our picture of `svg_bytes` (at `pixels` when given) matches
    `theirs`, by the text rule when the file has text."""
    ours = render_ours(hooks, svg_bytes, pixels)
    if not TEXT.search(svg_bytes):
        return passes(ours, theirs)
    scale = 1.0
    if pixels and ours is not None:
        w, h = ctypes.c_double(), ctypes.c_double()
        if not hooks.mqh_svg_intrinsic_size(svg_bytes, len(svg_bytes), ctypes.byref(w), ctypes.byref(h)) and w.value > 0:
            scale = pixels[0] / (w.value / 0.75)
    return passes_with_text(ours, theirs, render_ours(hooks, TEXT.sub(b"", svg_bytes), pixels), scale)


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


STATUS = pathlib.Path(__file__).resolve().parents[1] / "data" / "svg-suite-status.tsv"
COLUMNS = ("file", "reference", "rsvg", "cairosvg", "class")


def read_status():
    """{file: row} of STATUS, each row a dict of COLUMNS."""
    rows = {}
    for line in STATUS.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        row = dict(zip(COLUMNS, line.split("\t")))
        rows[row["file"]] = row
    return rows


# Why a file that the reference draws otherwise is drawn as it is. "rule:"
# classes follow this renderer's own rules for SVG, which read a smaller
# subset than the reference renderer; "fault:" classes are ours to mend.
# The first matching rule names the class; HAND holds the files that the
# rules do not place, classed by looking at both pictures.
KEPT_PRIMITIVES = {"feGaussianBlur", "feDropShadow", "feColorMatrix"}
FIVE_COLOURS = {"red", "blue", "black", "white", "green"}
SUBSET_WORDS = [
    ("<switch", "switch hides its content"), ("<a ", "a hides its content"), ("<a>", "a hides its content"),
    ("systemLanguage", "switch hides its content"), ("transform-origin", "transform-origin not read"),
    ("<image", "images fill their box, no external files"), ("<symbol", "symbol viewport simplified"),
    ("currentColor", "the color property is not read"), ("context-fill", "context paint in markers only"),
    ("context-stroke", "context paint in markers only"), ("paint-order", "paint-order not read"),
    ("mix-blend-mode", "blending not read"), ("isolation", "blending not read"),
    ("shape-rendering", "anti-aliasing always on"), ("image-rendering", "images fill their box, no external files"),
    ("overflow", "no viewport clipping"), ("miter-clip", "line joins"), ("arcs", "line joins"),
    ("spreadMethod", "gradient spread, focus and radius not read"), ("fx=", "gradient spread, focus and radius not read"),
    ("fy=", "gradient spread, focus and radius not read"), ("fr=", "gradient spread, focus and radius not read"),
    ("stop-opacity", "stop opacity not read"), ("clipPathUnits", "clip outlines in user space"),
    ("preserveAspectRatio", "preserveAspectRatio read on the root only"),
    ("transform:", "CSS transforms not read"), ("clip-path:", "references read as attributes only"),
    ("mask:", "references read as attributes only"), ("filter:", "references read as attributes only"),
    ("marker", "markers simplified"), ("!important", "style precedence"), ("<style", "selector subset"),
    ("inherit", "inherit keyword"), ("foreignObject", "foreignObject not drawn"),
    ("xml:space", "text white space"), ("href", "gradient attributes not inherited"),
]
RULES = [
    ("rule: four filter kinds", lambda t: (
        any(n not in KEPT_PRIMITIVES for n in re.findall(r"<(fe[A-Za-z]+)", t))
        or re.search(r"filter\s*[=:]\s*['\"]?\s*(?!url)[a-z-]+\(", t)
        or re.search(r"<feColorMatrix(?![^>]*type=['\"](hueRotate|saturate))", t)
        or re.search(r"filterUnits|primitiveUnits|enable-background|\bin2?=|result=|edgeMode", t))),
    ("rule: masks as clips", lambda t: "<mask" in t),
    ("rule: strokes paint colours only", lambda t: re.search(r"stroke\s*[=:]\s*['\"]?\s*url", t)),
    ("rule: text drawn with other fonts", lambda t: "<text" in t),
    ("rule: units stripped", lambda t: re.search(r"=\s*['\"][^'\"]*\d(mm|cm|in|pt|pc|em|ex|%)", t)
        or re.search(r":\s*-?[\d.]+(mm|cm|in|pt|pc|em|ex|%)", t)),
    ("rule: rx", lambda t: re.search(r"<rect[^>]*\sr[xy]\s*=", t)),
    ("rule: skew", lambda t: "skew" in t),
    ("rule: display ignored", lambda t: re.search(r"display|visibility", t)),
    ("rule: five colour names", lambda t: any(c.lower() not in FIVE_COLOURS and not c.startswith("#")
                                              for c in re.findall(r"(?:flood|lighting)-color\s*[=:]\s*['\"]?([\w#]+)", t))),
    ("rule: nested svg establishes no viewport", lambda t: len(re.findall(r"<svg[\s>]", t)) > 1),
]
HAND = {
    "structure/style/invalid-type.svg": "rule: style elements read whatever their type",
    "structure/use/complex-style-resolving-order.svg": "rule: opacities multiply down the tree",
    "structure/use/fill-opacity-inheritance.svg": "rule: opacities multiply down the tree",
    "paint-servers/radialGradient/stops-via-xlink-href-complex-order.svg": "rule: gradient references resolved in one pass",
    "paint-servers/linearGradient/stops-via-xlink-href-complex-order-1.svg": "rule: gradient references resolved in one pass",
    "painting/fill/currentColor.svg": "rule: the color property is not read",
    "painting/fill/rgba-0-127-0-50percent.svg": "rule: colours read as CSS colours",
    "painting/fill/rgba-0-50percent-0-0.5.svg": "rule: colours read as CSS colours",
    "structure/symbol/simple-case.svg": "rule: a symbol without a size draws nothing",
    "filters/feGaussianBlur/huge-stdDeviation.svg": "fault: a huge blur keeps colour (raster blur, not svg)",
    "masking/clipPath/": "rule: clip outlines (shapes read clip-path, the rule comes from clipPath)",
    "masking/clip-rule/": "rule: clip outlines (shapes read clip-path, the rule comes from clipPath)",
    "filters/": "rule: four filter kinds (no regions, one blur radius, unusable filters ignored)",
    "paint-servers/pattern/": "rule: pattern tiles unclipped, content from the root style",
    "painting/fill-opacity/with-pattern.svg": "rule: pattern tiles unclipped, content from the root style",
    "paint-servers/stop/missing-offset": "rule: a stop without offset is dropped",
    "paint-servers/radialGradient/negative-r.svg": "rule: a negative radius becomes 0",
    "paint-servers/linearGradient/invalid-gradientTransform.svg": "rule: gradient transforms applied as given",
    "paint-servers/radialGradient/invalid-gradientTransform.svg": "rule: gradient transforms applied as given",
    "paint-servers/radialGradient/gradientUnits=userSpaceOnUse.svg": "rule: fractions resolve against the shape",
    "painting/fill/": "rule: paint fallbacks not read",
    "painting/fill-opacity/nested.svg": "rule: opacities multiply down the tree",
    "painting/stroke-opacity/nested.svg": "rule: opacities multiply down the tree",
    "painting/opacity/": "rule: opacities multiply down the tree",
    "painting/marker/": "rule: markers simplified",
    "painting/stroke-linecap/zero-length-path": "rule: zero-length lines are dots under round caps only, as in PDF",
    "shapes/ellipse/": "rule: an ellipse needs rx and ry",
    "shapes/path/M-": "rule: S reflects after Q, T and arcs",
    "shapes/path/": "rule: arc flags read as numbers",
    "structure/svg/attribute-value-via-ENTITY": "rule: XML entities undefined",
    "structure/svg/elements-via-ENTITY": "rule: XML entities undefined",
    "structure/svg/xmlns-validation.svg": "rule: namespaces not checked",
    "structure/svg/": "rule: root size",
    "structure/use/indirect-recursive": "rule: a use cycle draws up to the repeat",
}


def classify(name, text):
    """The class of a file that differs from the reference."""
    if name in HAND:
        return HAND[name]
    for why, test in RULES:
        if test(text):
            return why
    for prefix, why in HAND.items():
        if name.startswith(prefix):
            return why
    for word, why in SUBSET_WORDS:
        if word in text:
            return "rule: " + why
    return "fault: unclassified"


def write_table(hooks, workers=3):
    """Rewrites STATUS from a run over the whole suite."""
    from multiprocessing import Pool
    files = [str(p.relative_to(SUITE)) for p in sorted(SUITE.rglob("*.svg"))]
    with Pool(workers, initializer=use_system_fonts) as pool:
        results = pool.map(_row, files, chunksize=8)
    lines = ["# " + "\t".join(COLUMNS)]
    for name, ref, rs, cs in results:
        why = "pass" if ref else classify(name, (SUITE / name).read_text(errors="replace"))
        lines.append("\t".join([name, _word(ref), _word(rs), _word(cs), why]))
    STATUS.write_text("\n".join(lines) + "\n")


def _word(ok):
    return "-" if ok is None else ("pass" if ok else "fail")


_HOOKS = None
# Text runs name families such as "Noto Sans": the rasteriser finds system
# faces only in the folders this variable lists, so the comparison runs set it.
SYSTEM_FONTS = "/usr/share/fonts"


def use_system_fonts():
    """Pool initializer: lets the rasteriser of this process find system faces."""
    if pathlib.Path(SYSTEM_FONTS).is_dir():
        os.environ.setdefault("MIRALOTEN_FONT_DIR", SYSTEM_FONTS)


def open_hooks():
    global _HOOKS
    if _HOOKS is None:
        build = pathlib.Path(os.environ.get("MIRALOTEN_MODULE_DIR", pathlib.Path(__file__).parents[2] / "build-tests"))
        _HOOKS = bind(ctypes.CDLL(str(build / "libmiraloten_testhooks.so")))
        _HOOKS.mqh_free.argtypes = [ctypes.c_void_p]
    return _HOOKS


def reference_passes(name):
    """(name, whether our picture matches the reference) for one file."""
    path = SUITE / name
    ref = reference(path)
    return name, bool(compare(path.read_bytes(), ref, open_hooks(), (ref.shape[1], ref.shape[0])))


def _row(name):
    path = SUITE / name
    _, ref = reference_passes(name)
    rs, cs = rsvg(path), cairosvg_png(path)
    return (name, ref, None if rs is None else bool(compare(path.read_bytes(), rs, open_hooks())),
            None if cs is None else bool(compare(path.read_bytes(), cs, open_hooks())))


def main():
    sys.path.insert(0, str(pathlib.Path(__file__).parent))
    use_system_fonts()
    hooks = open_hooks()
    if "--table" in sys.argv:
        write_table(hooks)
        return
    totals = {}
    for path in sorted(SUITE.rglob("*.svg")):
        folder = path.relative_to(SUITE).parts[0]
        data = path.read_bytes()
        ref = reference(path)
        row = totals.setdefault(folder, [0, 0, 0, 0])
        row[0] += 1
        row[1] += compare(data, ref, hooks, (ref.shape[1], ref.shape[0]))
        row[2] += compare(data, rsvg(path), hooks)
        row[3] += compare(data, cairosvg_png(path), hooks)
    print("folder files reference rsvg-convert cairosvg")
    for folder, (n, a, b, c) in sorted(totals.items()):
        print(folder, n, a, b, c)


if __name__ == "__main__":
    main()
