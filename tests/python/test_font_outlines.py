"""Glyph outlines against fontTools pens: 'glyf' with composites (DejaVu,
Liberation), CFF (URW base35, Cantarell), CID-keyed CFF in a collection
(Noto CJK), and CFF2 (Cantarell converted by fontTools, and a two-master
variable font built with fontTools.varLib so that blend and the variation
store are exercised at the default instance). Both sides are normalised to
one segment form; points agree within 1e-3 font units."""
import io

import pytest
from fontTools.designspaceLib import AxisDescriptor, DesignSpaceDocument, SourceDescriptor
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

from font_hooks import font_path, fonthooks, package_fonts  # noqa: F401
from outline_oracle import from_segments, pen_outline, same


def cff2_from(path):
    from fontTools.cffLib import CFFToCFF2
    tt = TTFont(path)
    CFFToCFF2.convertCFFToCFF2(tt)
    buf = io.BytesIO()
    tt.save(buf)
    return buf.getvalue()


def variable_cff2(path, count=120):
    """A wdth axis from two masters: the glyphs as they are and 1.25 times wider."""
    src = TTFont(path)
    gs = src.getGlyphSet()
    glyphs = src.getGlyphOrder()[:count]

    def master(sx):
        charstrings, metrics = {}, {}
        for g in glyphs:
            pen = T2CharStringPen(gs[g].width * sx, gs)
            gs[g].draw(TransformPen(pen, (sx, 0, 0, 1, 0, 0)))
            charstrings[g] = pen.getCharString()
            metrics[g] = (round(gs[g].width * sx), 0)
        fb = FontBuilder(1000, isTTF=False)
        fb.setupGlyphOrder(glyphs)
        fb.setupCharacterMap({u: n for u, n in src.getBestCmap().items() if n in charstrings})
        fb.setupCFF("VarTest", {"FullName": "VarTest"}, charstrings, {})
        fb.setupHorizontalMetrics(metrics)
        fb.setupHorizontalHeader(ascent=800, descent=-200)
        fb.setupNameTable({"familyName": "VarTest", "styleName": "Regular"})
        fb.setupOS2()
        fb.setupPost()
        return fb.font

    from fontTools import varLib
    doc = DesignSpaceDocument()
    axis = AxisDescriptor()
    axis.name = axis.tag = "wdth"
    axis.minimum, axis.default, axis.maximum = 100, 100, 125
    doc.addAxis(axis)
    for font, loc in ((master(1.0), 100), (master(1.25), 125)):
        s = SourceDescriptor()
        s.font, s.location = font, {"wdth": loc}
        doc.addSource(s)
    vf, _, _ = varLib.build(doc)
    buf = io.BytesIO()
    vf.save(buf)
    return buf.getvalue()


def collection_face(hooks, path, index):
    import ctypes
    from conftest import take_buffer
    raw = open(path, "rb").read()
    hooks.mqh_font_extract.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint,
                                       ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
    p, n = ctypes.c_void_p(), ctypes.c_size_t()
    assert hooks.mqh_font_extract(raw, len(raw), index, ctypes.byref(p), ctypes.byref(n)) == 0
    return take_buffer(hooks, p.value, n.value)


def sources():
    """(label, font bytes, fontTools font, glyph step)."""
    out = []
    for package, name, step in [("fonts-dejavu-core", "DejaVuSans.ttf", 1),
                                ("fonts-dejavu-core", "DejaVuSerif-Bold.ttf", 2),
                                ("fonts-liberation2", "LiberationSerif-Regular.ttf", 1),
                                ("fonts-liberation2", "LiberationSans-Italic.ttf", 2),
                                ("fonts-urw-base35", "C059-Roman.otf", 1),
                                ("fonts-urw-base35", "NimbusSans-Bold.otf", 1),
                                ("fonts-cantarell", "Cantarell-Regular.otf", 1)]:
        path = font_path(package, name)
        out.append((name, lambda path=path: open(path, "rb").read(), step))
    cantarell = font_path("fonts-cantarell", "Cantarell-Regular.otf")
    out.append(("Cantarell CFF2", lambda: cff2_from(cantarell), 1))
    out.append(("Cantarell variable CFF2", lambda: variable_cff2(cantarell), 1))
    return out


@pytest.mark.parametrize("label,load,step", sources(), ids=lambda v: v if isinstance(v, str) else "")
def test_outlines_equal_fonttools_pens(fonthooks, label, load, step):
    data = load()
    tt = TTFont(io.BytesIO(data))
    gs, order = tt.getGlyphSet(), tt.getGlyphOrder()
    ours = fonthooks.outlines(data, 0, len(order))
    checked = drawn = 0
    for gid in range(0, len(order), step):
        theirs = pen_outline(gs, order[gid], tt)
        mine = from_segments(ours[gid]["segs"]) if ours[gid]["box"] else []
        assert same(mine, theirs), f"{label}: glyph {gid} {order[gid]}"
        checked += 1
        drawn += bool(theirs)
    assert drawn > checked // 2
    if "glyf" in tt:
        composites = [g for g in order if tt["glyf"][g].isComposite()]
        assert composites, f"{label} has no composite glyph to check"


NOTO_CJK = ["NotoSansCJK-Regular.ttc", "NotoSerifCJK-Regular.ttc"]


def noto_cjk(name):
    return package_fonts("fonts-noto-cjk", f"/usr/share/fonts/opentype/noto/{name}")[0]


# Noto Serif CJK's 'CFF ' table passes 16 MiB: its Font DICTs point at Private DICTs at odd offsets
# above 2^24, which must be read exactly.
@pytest.mark.parametrize("name", NOTO_CJK)
def test_cid_keyed_collection_face(hooks, fonthooks, name):
    path = noto_cjk(name)
    data = collection_face(hooks, path, 0)
    tt = TTFont(path, fontNumber=0)
    assert tt["CFF "].cff.topDictIndex[0].ROS
    gs, order = tt.getGlyphSet(), tt.getGlyphOrder()
    for first in (0, 1000, 20000, 40000, len(order) - 200):
        ours = fonthooks.outlines(data, first, 200)
        for k, o in enumerate(ours):
            theirs = pen_outline(gs, order[first + k])
            assert same(from_segments(o["segs"]) if o["box"] else [], theirs), first + k


def test_raster_path_is_the_outline_scaled_and_moved(fonthooks):
    """The rasteriser's glyph path: every point at (x s + ox, y s + oy), the
    same box in font units, and the same segments but for the last close of
    a CFF2 contour."""
    data = open(font_path("fonts-urw-base35", "C059-Roman.otf"), "rb").read()
    plain = fonthooks.outlines(data, 30, 40)
    mapped = fonthooks.outlines(data, 30, 40, raster=True, scale=0.25, ox=10.0, oy=-20.0)
    for a, b in zip(plain, mapped):
        assert a["box"] == b["box"]
        assert [s[0] for s in a["segs"]] == [s[0] for s in b["segs"]]
        for sa, sb in zip(a["segs"], b["segs"]):
            for i, v in enumerate(sa[1:]):
                expect = v * 0.25 + (10.0 if i % 2 == 0 else -20.0)
                assert sb[1 + i] == pytest.approx(expect, abs=1e-3)
    # A scale that overflows to infinity drops the entries, not the run.
    huge = fonthooks.outlines(data, 40, 1, raster=True, scale=1e38)
    assert huge[0]["box"] == plain[10]["box"]
    assert all(s[0] == 4 for s in huge[0]["segs"]) or not huge[0]["segs"]
