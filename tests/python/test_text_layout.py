"""Paragraph text layout through the test hooks, against independent oracles:
Python's str.upper()/str.lower() (on the code points Unicode 14.0 assigned)
and Unicode's DerivedCoreProperties.txt for the case tables, fontTools for
line heights and glyph bounds, and WeasyPrint's line boxes for where Latin
prose breaks."""
import ctypes
import json
import pathlib
import unicodedata

import pytest

from conftest import take_buffer

ROOT = pathlib.Path(__file__).resolve().parents[2]
SANS = ROOT / "src" / "font" / "faces" / "preview_fonts" / "MiralotenPreviewSans-Regular.ttf"
UCD = pathlib.Path("/usr/share/unicode")



def assigned_by_unicode14():
    """Per code point, whether Unicode 14.0 assigned it (DerivedAge.txt of
    the installed Unicode data, any later version): the engine's tables are
    Unicode 14.0's, and these code points keep their case in later versions."""
    age = [False] * 0x110000
    for line in open(UCD / "DerivedAge.txt", encoding="utf-8"):
        line = line.split("#")[0].strip()
        if not line:
            continue
        rng, version = [x.strip() for x in line.split(";")]
        if tuple(map(int, version.split("."))) <= (14, 0):
            a, _, b = rng.partition("..")
            for c in range(int(a, 16), int(b or a, 16) + 1):
                age[c] = True
    return age


def text_case(hooks, text, code):
    hooks.mqh_text_case.restype = ctypes.c_void_p
    hooks.mqh_text_case.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int, ctypes.POINTER(ctypes.c_size_t)]
    raw = text.encode("utf-8", "surrogatepass")
    n = ctypes.c_size_t()
    return take_buffer(hooks, hooks.mqh_text_case(raw, len(raw), code, ctypes.byref(n)), n.value).decode()


def layout(hooks, text, width, size=12.0, font=SANS, flags=0, height=1e6, orphans=2, widows=2):
    hooks.mqh_text_layout.restype = ctypes.c_void_p
    hooks.mqh_text_layout.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
                                      ctypes.c_int64, ctypes.c_int64, ctypes.c_int64, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_int, ctypes.POINTER(ctypes.c_size_t)]
    data = font.read_bytes() if font else b""
    raw = text.encode()
    n = ctypes.c_size_t()
    ptr = hooks.mqh_text_layout(data, len(data), raw, len(raw), round(size * 1000), round(width * 1000),
                                round(height * 1000), flags, orphans, widows, ctypes.byref(n))
    return json.loads(take_buffer(hooks, ptr, n.value))


def test_case_mappings_match_python_for_every_character(hooks):
    # Python's own database may be newer than 14.0 (Python 3.12 and later):
    # the code points 14.0 assigned are compared, on every Python.
    age = assigned_by_unicode14() if unicodedata.unidata_version != "14.0.0" else None
    chars = [chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF and (age is None or age[c])]
    text = "\n".join(chars)
    assert text_case(hooks, text, 1) == text.upper()
    assert text_case(hooks, text, 2) == text.lower()
    # Final sigma: after a cased letter (case-ignorable characters skipped),
    # unless a cased letter follows the same way.
    for sample in ["\u03a3", "A\u03a3", "A\u03a3B", "A'\u03a3'", "A\u03a3'b", "\u039f\u0394\u039f\u03a3 \u03a3",
                   "a.\u03a3.", "1\u03a3", "A\u0301\u03a3\u0301"]:
        assert text_case(hooks, sample, 2) == sample.lower(), sample


def test_case_properties_match_derived_core_properties(hooks):
    age = assigned_by_unicode14()
    expected = {name: bytearray(0x110000) for name in ("Lowercase", "Cased", "Case_Ignorable")}
    for line in open(UCD / "DerivedCoreProperties.txt", encoding="utf-8"):
        line = line.split("#")[0].strip()
        if not line:
            continue
        rng, name = [x.strip() for x in line.split(";")]
        if name in expected:
            a, _, b = rng.partition("..")
            for c in range(int(a, 16), int(b or a, 16) + 1):
                expected[name][c] = age[c]
    hooks.mqh_unicode_property_table.restype = ctypes.c_void_p
    hooks.mqh_unicode_property_table.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_size_t)]
    for which, name in ((5, "Lowercase"), (6, "Cased"), (7, "Case_Ignorable")):
        n = ctypes.c_size_t()
        got = take_buffer(hooks, hooks.mqh_unicode_property_table(which, ctypes.byref(n)), n.value)
        assert got == bytes(expected[name]), name


def font_files():
    files = [SANS, ROOT / "src" / "font" / "faces" / "preview_fonts" / "MiralotenPreviewSerif-Bold.ttf"]
    for extra in ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                  "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf"]:
        if pathlib.Path(extra).exists():
            files.append(pathlib.Path(extra))
    return files


def half_away(x):
    return int(x + 0.5) if x >= 0 else -int(-x + 0.5)


@pytest.mark.parametrize("path", font_files(), ids=lambda p: p.name)
@pytest.mark.parametrize("size", [7.5, 10.0, 12.0, 31.0])
def test_line_height_and_glyph_bounds_follow_fonttools(hooks, path, size):
    from fontTools.ttLib import TTFont
    f = TTFont(str(path))
    upem = f["head"].unitsPerEm
    os2, hhea = f["OS/2"], f["hhea"]
    if os2.fsSelection & 0x80:
        asc, desc, gap = os2.sTypoAscender, os2.sTypoDescender, os2.sTypoLineGap
    else:
        asc, desc, gap = hhea.ascent, hhea.descent, hhea.lineGap
    per_1000 = [half_away(v * 1000 / upem) for v in (asc, desc, gap)]
    g = per_1000[0] - per_1000[1] + per_1000[2]
    expected_line = half_away(g * size) if g > 0 else 0
    got = layout(hooks, "Hx", 500, size=size, font=path)
    assert got["line_height"] == expected_line
    glyphs = f.getGlyphSet()
    cmap = f.getBestCmap()

    def top(ch):
        from fontTools.pens.boundsPen import BoundsPen
        pen = BoundsPen(glyphs)
        glyphs[cmap[ord(ch)]].draw(pen)
        return max(int(pen.bounds[3]), 0)
    milli = round(size * 1000)
    cap = (top("H") * milli + upem // 2) // upem
    assert got["cap_height"] == (cap + 375) // 750 * 750
    assert got["x_height"] == (top("x") * milli * 2 + upem) // (2 * upem)
    assert got["ascent"] == half_away(asc * milli / upem)
    assert got["descent"] == half_away(-desc * milli / upem)


PROSE = ("Far out in the uncharted backwaters of the unfashionable end of the western spiral arm of the Galaxy "
         "lies a small unregarded yellow sun. Orbiting this at a distance of roughly ninety-two million miles is "
         "an utterly insignificant little blue green planet whose ape descended life forms are so amazingly "
         "primitive that they still think digital watches are a pretty neat idea. This planet has, or rather had, "
         "a problem, which was this: most of the people living on it were unhappy for pretty much of the time. "
         "Many solutions were suggested for this problem, but most of these were largely concerned with the "
         "movements of small green pieces of paper, which is odd because on the whole it was not the small green "
         "pieces of paper that were unhappy.").replace("-", " ")


def weasyprint_lines(text, width, size):
    weasyprint = pytest.importorskip("weasyprint")
    html = (f"<style>@font-face {{ font-family: Probe; src: url({SANS.as_uri()}) }}"
            f"@page {{ size: 2000pt 20000pt; margin: 0 }} body {{ margin: 0 }}"
            f"p {{ font-family: Probe; font-size: {size}pt; width: {width}pt; margin: 0; line-height: 1.2;"
            f" hyphens: manual }}</style><p>{text}</p>")
    doc = weasyprint.HTML(string=html).render()
    lines = []

    def walk(box):
        if type(box).__name__ == "LineBox":
            parts = []

            def texts(b):
                if hasattr(b, "text"):
                    parts.append(b.text)
                for child in getattr(b, "children", []):
                    texts(child)
            texts(box)
            lines.append("".join(parts).strip())
            return
        for child in getattr(box, "children", []):
            walk(child)
    walk(doc.pages[0]._page_box)
    return [line for line in lines if line]


@pytest.mark.parametrize("width", [150, 213, 277.5, 340, 401, 455, 500])
@pytest.mark.parametrize("size", [9.0, 12.0])
def test_prose_breaks_like_weasyprint(hooks, width, size):
    oracle = weasyprint_lines(PROSE, width, size)
    ours = [line[0] for line in layout(hooks, PROSE, width, size=size)["lines"]]
    for i, (a, b) in enumerate(zip(ours, oracle)):
        if a == b:
            continue
        # A line that differs must hold a near tie: the longer of the two
        # candidates fits within 0.05 pt of the width.
        longer = a if len(a) > len(b) else b
        w = layout(hooks, longer, 10000, size=size, flags=2)["lines"][0][1] / 1000
        assert abs(w - width) <= 0.05, (i, a, b, w)
        return
    assert len(ours) == len(oracle)


def test_split_keeps_orphans_and_widows(hooks):
    text = "\n".join("line %d" % i for i in range(5))
    line = layout(hooks, text, 300)["line_height"] / 1000
    cases = [(2.5, 2, 2, 2), (4.5, 2, 2, 3), (0.5, 2, 2, None), (5.5, 2, 2, None), (1.5, 2, 4, None)]
    for lines_high, orphans, widows, head in cases:
        got = layout(hooks, text, 300, height=line * lines_high, orphans=orphans, widows=widows)["split"]
        if head is None:
            assert got is None, lines_high
        else:
            assert got[0] == ["line %d" % i for i in range(head)]
            assert got[1] == ["line %d" % i for i in range(head, 5)]
