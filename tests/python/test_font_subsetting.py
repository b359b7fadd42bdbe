"""Subsets for embedding, checked with fontTools (they load; each kept glyph
draws the original's outline, through the glyph map for CFF), the OpenType
Sanitizer (every subset passes) and zlib (the compressed form inflates to the
program): TrueType subsets of DejaVu and Liberation keep glyph ids and maxp,
CFF and CFF2 subsets of URW base35, Cantarell and Noto CJK are renumbered."""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import ots
import pytest
from fontTools.ttLib import TTFont

from font_hooks import font_path, fonthooks, package_fonts  # noqa: F401
from outline_oracle import pen_outline, same
from test_font_outlines import NOTO_CJK, cff2_from, collection_face, noto_cjk, variable_cff2


def sanitizer_accepts(data):
    with tempfile.NamedTemporaryFile(suffix=".otf", delete=False) as f:
        f.write(data)
    try:
        r = ots.sanitize(f.name, os.devnull, capture_output=True)
    finally:
        os.unlink(f.name)
    return r.returncode == 0, (r.stderr or b"").decode(errors="replace")


def table_directory(data):
    n = struct.unpack(">H", data[4:6])[0]
    return [struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i]) for i in range(n)]


def word_sum(data):
    return sum(struct.unpack(f">{len(data) // 4}I", data)) & 0xFFFFFFFF


TRUETYPE = [("fonts-dejavu-core", "DejaVuSans.ttf"), ("fonts-dejavu-core", "DejaVuSerif.ttf"),
            ("fonts-liberation2", "LiberationSerif-Regular.ttf"), ("fonts-liberation2", "LiberationSans-Bold.ttf")]


@pytest.mark.parametrize("package,name", TRUETYPE)
def test_truetype_subset(fonthooks, package, name):
    path = font_path(package, name)
    data = open(path, "rb").read()
    orig = TTFont(path)
    order = orig.getGlyphOrder()
    cmap = orig.getBestCmap()
    # Text glyphs plus composites, so that components are pulled in.
    wanted = sorted({orig.getGlyphID(cmap[ord(c)]) for c in "Héllo wörld, Ŝtupo façade" if ord(c) in cmap}
                    | {i for i, g in enumerate(order[:400]) if orig["glyf"][g].isComposite()})
    sub, kept = fonthooks.subset_truetype(data, wanted)
    assert sub is not None and len(sub) < len(data)
    tt = TTFont(io.BytesIO(sub))
    assert tt["maxp"].numGlyphs == orig["maxp"].numGlyphs
    assert not {"kern", "GSUB", "GPOS", "GDEF"} & set(tt.keys())
    assert tt["post"].formatType == 3.0 and table_directory(sub)[[t[0] for t in table_directory(sub)].index(b"post")][3] == 32
    tags = [t[0] for t in table_directory(sub)]
    assert tags == sorted(tags)
    assert all(t[2] % 4 == 0 for t in table_directory(sub)) and len(sub) % 4 == 0
    assert word_sum(sub) == 0xB1B0AFBA
    components = {c.glyphName for g in wanted for c in getattr(orig["glyf"][order[g]], "components", [])}
    assert kept >= len(set(wanted) | {0} | {orig.getGlyphID(c) for c in components})
    glyf, oglyf, new_order = tt["glyf"], orig["glyf"], tt.getGlyphOrder()  # post 3.0: no glyph names
    for g in wanted:
        assert same(pen_outline(None, new_order[g], tt), pen_outline(None, order[g], orig)), order[g]
        assert tt["hmtx"][new_order[g]] == orig["hmtx"][order[g]]
    dropped = [i for i in range(1, 400) if i not in wanted and oglyf[order[i]].numberOfContours and
               order[i] not in components]
    assert dropped and all(glyf[new_order[i]].numberOfContours == 0 for i in dropped)
    ok, why = sanitizer_accepts(sub)
    assert ok, why
    # The rewritten cmap still maps the kept characters to their glyphs.
    new_cmap = tt.getBestCmap()
    for c in "Héllo":
        assert new_order.index(new_cmap[ord(c)]) == orig.getGlyphID(cmap[ord(c)])


def cff_sources():
    out = []
    for package, name in [("fonts-urw-base35", "C059-Roman.otf"), ("fonts-urw-base35", "NimbusSans-Regular.otf"),
                          ("fonts-cantarell", "Cantarell-Bold.otf")]:
        out.append((name, lambda p=font_path(package, name): open(p, "rb").read()))
    cantarell = font_path("fonts-cantarell", "Cantarell-Regular.otf")
    out.append(("Cantarell CFF2", lambda: cff2_from(cantarell)))
    out.append(("variable CFF2", lambda: variable_cff2(cantarell)))
    return out


@pytest.mark.parametrize("label,load", cff_sources(), ids=lambda v: v if isinstance(v, str) else "")
@pytest.mark.parametrize("policy", [0, 1, 2], ids=["drop", "blank", "keep"])
def test_cff_subset(fonthooks, label, load, policy):
    data = load()
    orig = TTFont(io.BytesIO(data))
    n = len(orig.getGlyphOrder())
    wanted = sorted(set(range(3, n, 7)) | {1, n - 1})
    sub, kept = fonthooks.subset_cff(data, wanted, policy)
    assert kept[0] == 0 and kept == sorted(kept) and set(wanted) <= set(kept)
    tt = TTFont(io.BytesIO(sub))
    assert tt["maxp"].numGlyphs == len(kept) and tt["post"].formatType == 3.0
    gs, ogs = tt.getGlyphSet(), orig.getGlyphSet()
    order, oorder = tt.getGlyphOrder(), orig.getGlyphOrder()
    for new, old in enumerate(kept):
        assert same(pen_outline(gs, order[new]), pen_outline(ogs, oorder[old])), (label, old)
        assert gs[order[new]].width == ogs[oorder[old]].width
    if "CFF2" in orig:
        had = getattr(orig["CFF2"].cff.topDictIndex[0], "VarStore", None)
        has = getattr(tt["CFF2"].cff.topDictIndex[0], "VarStore", None)
        assert (has is None) == (had is None)
    ok, why = sanitizer_accepts(sub)
    assert ok, why
    # The cmap follows the renumbering.
    inverse = {old: new for new, old in enumerate(kept)}
    for code, name in orig.getBestCmap().items():
        gid = orig.getGlyphID(name)
        if gid in inverse:
            assert tt.getBestCmap()[code] == order[inverse[gid]]


def test_cff_subset_sizes_follow_the_subroutine_policy(fonthooks):
    data = open(font_path("fonts-urw-base35", "C059-Roman.otf"), "rb").read()
    sizes = [len(fonthooks.subset_cff(data, range(30, 90), policy)[0]) for policy in (0, 1, 2)]
    assert sizes[0] < sizes[1] < sizes[2] < len(data)


@pytest.mark.parametrize("name", NOTO_CJK)
def test_cid_keyed_subset_gives_glyph_k_the_cid_k(hooks, fonthooks, name):
    path = noto_cjk(name)
    data = collection_face(hooks, path, 0)
    orig = TTFont(path, fontNumber=0)
    wanted = [orig.getGlyphID(orig.getBestCmap()[ord(c)]) for c in "漢字かなカナ한글"]
    sub, kept = fonthooks.subset_cff(data, wanted)
    tt = TTFont(io.BytesIO(sub))
    cff = tt["CFF "].cff
    assert cff.topDictIndex[0].ROS and tt.getGlyphOrder() == [".notdef"] + [f"cid{k:05d}" for k in range(1, len(kept))]
    assert len(cff.topDictIndex[0].FDArray) < len(orig["CFF "].cff.topDictIndex[0].FDArray)
    gs, ogs = tt.getGlyphSet(), orig.getGlyphSet()
    for new, old in enumerate(kept):
        assert same(pen_outline(gs, tt.getGlyphOrder()[new]), pen_outline(ogs, orig.getGlyphOrder()[old]))
    ok, why = sanitizer_accepts(sub)
    assert ok, why
    assert len(sub) < 64 * 1024


def test_cff_subset_cmap_past_the_format_4_segment_limit(hooks, fonthooks):
    """Every second ideograph kept makes one format 4 segment each, more than its u16 length can
    count: the format 4 subtable stops at the limit and the format 12 one beside it maps them all."""
    path = package_fonts("fonts-noto-cjk")[0]
    data = collection_face(hooks, path, 0)
    orig = TTFont(path, fontNumber=0)
    cmap = orig.getBestCmap()
    codes = [c for c in range(0x4E00, 0xA000, 2) if c in cmap]
    assert len(codes) > 8189
    sub, kept = fonthooks.subset_cff(data, sorted({orig.getGlyphID(cmap[c]) for c in codes}))
    ok, why = sanitizer_accepts(sub)
    assert ok, why
    tt = TTFont(io.BytesIO(sub))
    f4 = tt["cmap"].getcmap(3, 1)
    assert f4.format == 4 and len(f4.cmap) == 8188
    inverse = {old: new for new, old in enumerate(kept)}
    order = tt.getGlyphOrder()
    full = tt["cmap"].getcmap(3, 10).cmap
    assert {c: full[c] for c in codes} == {c: order[inverse[orig.getGlyphID(cmap[c])]] for c in codes}
    assert all(full[c] == name for c, name in f4.cmap.items())


def test_cff_subset_errors(fonthooks):
    data = open(font_path("fonts-urw-base35", "C059-Roman.otf"), "rb").read()
    n = len(TTFont(io.BytesIO(data)).getGlyphOrder())
    with pytest.raises(ValueError, match="beyond the font's glyph count"):
        fonthooks.subset_cff(data, [n])
    with pytest.raises(ValueError, match="no CFF or CFF2 table"):
        fonthooks.subset_cff(open(font_path("fonts-dejavu-core", "DejaVuSans.ttf"), "rb").read(), [1])


def test_embedding_through_the_registry(fonthooks):
    ttf = font_path("fonts-dejavu-core", "DejaVuSans.ttf")
    otf = font_path("fonts-urw-base35", "C059-Roman.otf")
    with fonthooks.registry([ttf, otf]) as reg:
        tt_name, cff_name = reg.names()
        glyphs = [36, 37, 38, 72, 73]
        tt = reg.embed(tt_name, glyphs, 0)
        assert reg.embed(tt_name, glyphs, 1) is None
        cff = reg.embed(cff_name, glyphs, 1)
        assert reg.embed(cff_name, glyphs, 0) is None
        for rec in (tt, cff):
            assert rec["compressed"] is not None and zlib.decompress(rec["compressed"]) == rec["program"]
            assert len(rec["tag"]) == 6 and rec["tag"].isupper()
        assert sorted(cff["glyph_map"]) == [0] + glyphs and list(cff["glyph_map"].values()) == list(range(6))
        assert cff["glyph_count"] == 6 and tt["glyph_count"] >= 6
        # A second ask returns the same shared record.
        assert reg.embed(tt_name, glyphs, 0)["record"] == tt["record"]
        assert reg.embed(tt_name, [65535], 0) is None  # beyond the glyph count
    # Another registry (another engine) shares the process-wide record.
    with fonthooks.registry([ttf]) as other:
        assert other.embed(tt_name, glyphs, 0)["record"] == tt["record"]


def test_subset_tags_are_equal_across_processes(fonthooks):
    ttf = font_path("fonts-dejavu-core", "DejaVuSans.ttf")
    with fonthooks.registry([ttf]) as reg:
        here = reg.embed(reg.names()[0], [36, 37], 0)["tag"]
    code = ("import sys, ctypes; sys.path[:0] = sys.argv[1:3]; import conftest;"
            "from font_hooks import FontHooks; lib = ctypes.CDLL(sys.argv[3]);"
            "lib.mqh_free.argtypes = [ctypes.c_void_p]; r = FontHooks(lib).registry([sys.argv[4]]);"
            "print(r.embed(r.names()[0], [36, 37], 0)['tag'])")
    hooks_path = os.environ.get("MIRALOTEN_TEST_HOOKS") or str(
        __import__("pathlib").Path(__file__).resolve().parents[2] / "build-tests" / "libmiraloten_testhooks.so")
    there = subprocess.run([sys.executable, "-c", code, os.path.dirname(__file__), "", hooks_path, ttf],
                           capture_output=True, text=True, check=True).stdout.strip()
    assert here == there
