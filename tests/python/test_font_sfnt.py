"""Font readers against fontTools over Debian's font packages and small
fontTools-made fixtures: table directories, every mapping of every cmap
subtable, the Unicode walk, names, widths, vertical metrics, kerning,
collection extraction and registration."""
import ctypes
import io
import json
import pathlib
import struct

import pytest
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont, newTable
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
from fontTools.ttLib.tables._k_e_r_n import KernTable_format_0, KernTable_format_unkown

import font_hooks
from conftest import take_buffer

FONT_PACKAGES = {
    "fonts-dejavu-core": "/usr/share/fonts/truetype/dejavu/*.ttf",
    "fonts-liberation2": "/usr/share/fonts/truetype/liberation2/*.ttf",
    "fonts-noto-core": "/usr/share/fonts/truetype/noto/*.ttf",
    "fonts-noto-cjk": "/usr/share/fonts/opentype/noto/*.tt[co]",
}


def package_fonts(package):
    return font_hooks.package_fonts(package, FONT_PACKAGES[package])


def all_faces():
    """(path, face index) of every face of the four packages."""
    faces = []
    for package in FONT_PACKAGES:
        for path in package_fonts(package):
            if path.endswith((".ttc", ".otc")):
                count = struct.unpack(">I", pathlib.Path(path).read_bytes()[8:12])[0]
                faces += [(path, i) for i in range(count)]
            else:
                faces.append((path, 0))
    return faces


@pytest.fixture(scope="module")
def font(hooks):
    hooks.mqh_font_describe.restype = ctypes.c_void_p
    hooks.mqh_font_describe.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint, ctypes.c_char_p,
                                        ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_font_cmap_lookup.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint, ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_uint32), ctypes.c_size_t,
                                           ctypes.POINTER(ctypes.c_uint32)]
    hooks.mqh_font_kern_pairs.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint,
                                          ctypes.POINTER(ctypes.c_uint16), ctypes.c_size_t,
                                          ctypes.POINTER(ctypes.c_int32)]
    hooks.mqh_font_extract.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint,
                                       ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_font_select_collection_face.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p]
    hooks.mqh_font_register.restype = ctypes.c_void_p
    hooks.mqh_font_register.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t,
                                        ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t)]

    class Font:
        def describe(self, data, face=0, hint=""):
            n = ctypes.c_size_t()
            p = hooks.mqh_font_describe(data, len(data), face, hint.encode(), ctypes.byref(n))
            return json.loads(take_buffer(hooks, p, n.value))

        def lookup(self, data, face, subtable, codes):
            codes = list(codes)
            arr = (ctypes.c_uint32 * len(codes))(*codes)
            out = (ctypes.c_uint32 * len(codes))()
            assert hooks.mqh_font_cmap_lookup(data, len(data), face, subtable, arr, len(codes), out) == 0
            return dict(zip(codes, out))

        def kern(self, data, face, pairs):
            flat = [g for pair in pairs for g in pair]
            arr = (ctypes.c_uint16 * len(flat))(*flat)
            out = (ctypes.c_int32 * len(pairs))()
            assert hooks.mqh_font_kern_pairs(data, len(data), face, arr, len(pairs), out) == 0
            return list(out)

        def extract(self, data, index):
            p, n = ctypes.c_void_p(), ctypes.c_size_t()
            if hooks.mqh_font_extract(data, len(data), index, ctypes.byref(p), ctypes.byref(n)):
                return None
            return take_buffer(hooks, p.value, n.value)

        def select(self, data, hint):
            return hooks.mqh_font_select_collection_face(data, len(data), hint.encode())

        def register(self, dirs=(), files=(), asset=None, asset_name="", lookups=()):
            n = ctypes.c_size_t()
            p = hooks.mqh_font_register("\n".join(map(str, dirs)).encode(), "\n".join(map(str, files)).encode(),
                                        asset, len(asset or b""), asset_name.encode(), "\n".join(lookups).encode(),
                                        ctypes.byref(n))
            return json.loads(take_buffer(hooks, p, n.value))

    return Font()


# ---- oracle rules over fontTools objects ----

def is_unicode(platform, encoding, fmt):
    return platform == 0 or (platform == 3 and (encoding == 1 or (encoding == 10 and fmt in (12, 13))))


def subtable_mapping(tt, sub):
    """code -> glyph id of a fontTools subtable, glyph 0 left out."""
    out = {}
    for code, name in sub.cmap.items():
        gid = tt.getGlyphID(name)
        if gid:
            out[code] = gid
    return out


def decoded_names(tt):
    """First decodable string of ids 1, 4, 6, 16 in table order, and the first family string."""
    first, family = {}, None
    for rec in tt["name"].names:
        if rec.nameID not in (1, 4, 6, 16) or rec.nameID in first:
            continue
        if not (rec.platformID == 0 or (rec.platformID == 3 and rec.platEncID in (0, 1))):
            continue
        raw = rec.string if isinstance(rec.string, bytes) else rec.string.encode("utf-16-be")
        if len(raw) % 2:
            continue
        try:
            text = raw.decode("utf-16-be")
        except UnicodeDecodeError:
            continue
        first[rec.nameID] = text
        if family is None and rec.nameID in (1, 16):
            family = text
    return first, family


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def to_1000(units, upem, lo=-32768, hi=32767):
    v = f32(f32(units) * f32(1000.0 / upem))
    r = int(v + 0.5) if v >= 0 else -int(-v + 0.5)
    return max(lo, min(hi, r))


def vertical_metrics(tt, raw):
    """(ascender, descender, line gap) in font units by the face-metrics rules."""
    hhea = raw["hhea"]
    h = lambda off: struct.unpack(">h", hhea[off:off + 2])[0] if len(hhea) >= off + 2 else 0
    if "OS/2" not in raw:
        return h(4), h(6), h(8)
    os2 = raw["OS/2"]
    n = len(os2)
    s = lambda off: struct.unpack(">h", os2[off:off + 2])[0] if n >= off + 2 else 0
    typo = n >= 64 and struct.unpack(">H", os2[0:2])[0] >= 4 and struct.unpack(">H", os2[62:64])[0] & 0x80
    if typo:
        return s(68), s(70), s(72)
    if len(hhea) >= 6 and h(4):
        asc = h(4)
    elif n >= 70 and s(68):
        asc = s(68)
    elif n >= 76:
        asc = s(74)
    else:
        asc = 0
    if len(hhea) >= 8 and h(6):
        desc = h(6)
    elif n >= 72 and s(70):
        desc = s(70)
    elif n >= 78:
        desc = -min(struct.unpack(">H", os2[76:78])[0], 32767)
    else:
        desc = 0
    if len(hhea) >= 8 and h(4) and h(6):
        gap = h(8)
    elif (n >= 70 and s(68)) or (n >= 74 and s(70)):
        gap = s(72)
    else:
        gap = 0
    return asc, desc, gap


def open_face(path, face):
    if path.endswith((".ttc", ".otc")):
        return TTCollection(path, lazy=True).fonts[face]
    return TTFont(path, lazy=True)


# ---- the Debian fonts ----

@pytest.mark.parametrize("package", list(FONT_PACKAGES))
def test_directories_cmaps_names_and_metrics_match_fonttools(font, package):
    checked_kern = 0
    for path in package_fonts(package):
        data = pathlib.Path(path).read_bytes()
        collection = path.endswith((".ttc", ".otc"))
        faces = struct.unpack(">I", data[8:12])[0] if collection else 1
        for face in range(faces):
            tt = open_face(path, face)
            where = f"{path}#{face}"
            got = font.describe(data, face, path)
            assert "error" not in got, where
            # Tables: tags, offsets and lengths, in record order.
            assert {t[0]: (t[1], t[2]) for t in got["tables"]} == {
                tag: (entry.offset, entry.length) for tag, entry in tt.reader.tables.items()}, where
            start = struct.unpack(">I", data[12 + 4 * face:16 + 4 * face])[0] if collection else 0
            assert [t[0] for t in got["tables"]] == [
                data[start + 12 + 16 * i:start + 16 + 16 * i].decode("latin-1") for i in range(len(got["tables"]))]
            raw = {tag: tt.reader[tag] for tag in tt.reader.keys()}

            # Every mapping of every subtable; codes fontTools leaves unmapped map to nothing.
            subs = [s for s in tt["cmap"].tables if s.platformID <= 4]
            assert [(p, e, fmt) for p, e, fmt, _ in got["subtables"]] == [
                (s.platformID, s.platEncID, s.format) for s in subs], where
            unicode_map = {}
            for index, sub in enumerate(subs):
                want = subtable_mapping(tt, sub) if sub.format != 14 else {}
                probes = set(want) | {c + 1 for c in want} | set(range(0, 0x3000, 7)) | {0x10FFFF, 0x110000}
                mapped = font.lookup(data, face, index, probes)
                assert {c: g for c, g in mapped.items() if g} == want, (where, index)
                if is_unicode(sub.platformID, sub.platEncID, sub.format):
                    for code, gid in want.items():
                        unicode_map.setdefault(code, gid)
            probes = set(unicode_map) | set(range(0, 0x3000, 5)) | {0xD800, 0x10FFFF}
            walked = font.lookup(data, face, -1, probes)
            assert {c: g for c, g in walked.items() if g} == unicode_map, where
            assert got["legacy"] is None or not unicode_map, where

            # Names.
            first, family = decoded_names(tt)
            stem = pathlib.Path(path).stem
            primary = first.get(6) or first.get(4) or family or stem
            assert got["primary"] == primary, where
            assert got["families"] == [first[i] for i in (1, 16) if i in first], where

            # Widths and glyphs of the codes 32..255, vertical metrics.
            m = got["metrics"]
            upem = tt["head"].unitsPerEm
            assert m["units_per_em"] == upem
            hmtx = tt["hmtx"].metrics
            order = tt.getGlyphOrder()
            for code in range(32, 256):
                gid = unicode_map.get(code, 0)
                advance = hmtx[order[gid]][0] if gid else 0
                assert m["glyph_ids"][code - 32] == gid, (where, code)
                assert m["advances"][code - 32] == advance, (where, code)
                assert m["widths_1000"][code - 32] == to_1000(advance, upem, 0, 65535), (where, code)
            asc, desc, gap = vertical_metrics(tt, raw)
            assert (m["ascender"], m["descender"]) == (asc, desc), where
            assert (m["ascent"], m["descent"], m["line_gap"]) == (
                to_1000(asc, upem), to_1000(desc, upem), to_1000(gap, upem)), where
            assert got["has_cff"] == ("CFF " in raw or "CFF2" in raw), where

            # Format 0 kerning: the Latin pairs, and every pair of the tables.
            if "kern" in raw:
                subtables = [t for t in tt["kern"].kernTables if t.format == 0 and (t.coverage & 5) == 1]
                sums = {}
                for t in subtables:
                    for (left, right), value in t.kernTable.items():
                        key = (tt.getGlyphID(left), tt.getGlyphID(right))
                        sums[key] = sums.get(key, 0) + value
                latin = {g for g in m["glyph_ids"] if g}
                want = {k: max(-32768, min(32767, v)) for k, v in sums.items()
                        if k[0] in latin and k[1] in latin and v}
                assert {(a, b): v for a, b, v in m["kerning"]} == want, where
                pairs = sorted(sums)
                values = font.kern(data, face, pairs)
                assert dict(zip(pairs, values)) == {k: max(-32768, min(32767, v)) for k, v in sums.items()}, where
                checked_kern += 1
    if package in ("fonts-dejavu-core", "fonts-liberation2"):
        assert checked_kern > 0


def test_collection_faces_extract_to_fonttools_tables(font):
    for path in package_fonts("fonts-noto-cjk"):
        data = pathlib.Path(path).read_bytes()
        collection = TTCollection(path, lazy=True)
        for index, tt in enumerate(collection.fonts):
            face = font.extract(data, index)
            assert face is not None
            assert len(face) % 4 == 0
            assert sum(struct.unpack(f">{len(face) // 4}I", face)) % 2**32 == 0xB1B0AFBA
            alone = TTFont(io.BytesIO(face), lazy=True)
            assert sorted(alone.reader.tables) == sorted(tt.reader.tables)
            for tag, entry in alone.reader.tables.items():
                assert entry.offset % 4 == 0
                mine, theirs = alone.reader[tag], tt.reader[tag]
                if tag == "head":
                    mine, theirs = mine[:8] + mine[12:], theirs[:8] + theirs[12:]
                assert mine == theirs, (path, index, tag)
                assert entry.checkSum == tt.reader.tables[tag].checkSum
            # The face is chosen by a file named after its PostScript name.
            ps = tt["name"].getDebugName(6)
            assert font.select(data, f"/fonts/{ps}.ttc") == index
        assert font.extract(data, len(collection.fonts)) is None


def test_registering_the_debian_font_directories(font):
    dirs = [pathlib.Path(p).parent for p in (package_fonts("fonts-dejavu-core")[0],
                                            package_fonts("fonts-liberation2")[0])]
    cjk = package_fonts("fonts-noto-cjk")[0]
    result = font.register(dirs=dirs, files=[cjk], lookups=[
        "DejaVu Sans", "'Liberation Serif'", "liberationmono-bolditalic", "DejaVu Sans Bold", "Nope"])
    assert result["error"] is None
    files = sorted(p for d in dirs for p in d.iterdir() if p.suffix.lower() in (".ttf", ".otf"))
    faces = result["faces"]
    assert [f["source"] for f in faces[:-1]] == [str(p) for p in files]
    assert all(f["kind"] == "Directory" for f in faces[:-1])
    for f, p in zip(faces, files):
        assert f["name"] == TTFont(p, lazy=True)["name"].getDebugName(6)
    # The collection file is named after no face: face 0, cut out.
    assert faces[-1]["source"] == cjk + "#0" and faces[-1]["kind"] == "File"
    assert faces[-1]["has_cff"]
    names = [f["name"] for f in faces]
    lookups = result["lookups"]
    assert names[lookups[0]] == "DejaVuSans"  # the family names its regular, upright face
    assert names[lookups[1]] == "LiberationSerif"
    assert names[lookups[2]] == "LiberationMono-BoldItalic"
    assert names[lookups[3]] == "DejaVuSans-Bold"  # full name, an exact alias
    assert lookups[4] is None


def test_a_bad_font_asset_is_refused_by_name(font):
    result = font.register(asset=b"\0\1\0\0 not a font", asset_name="bad.ttf")
    assert result["error"] == "invalid font data for bad.ttf"
    assert result["faces"] == []


# ---- fontTools-made fixtures: cmap formats the packages lack, kern formats 2 and 3 ----

def build_font(cmap_tables=(), kern_tables=(), extra=None):
    glyphs = [".notdef"] + [f"g{i}" for i in range(1, 300)]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(glyphs)
    fb.setupCharacterMap({0x41: "g1"})
    pen = TTGlyphPen(None)
    fb.setupGlyf({g: pen.glyph() for g in glyphs})
    fb.setupHorizontalMetrics({g: (500 + i, 0) for i, g in enumerate(glyphs)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupMaxp()
    fb.setupPost()
    if cmap_tables:
        fb.font["cmap"].tables = list(cmap_tables)
    if kern_tables:
        kern = newTable("kern")
        kern.version = 0
        kern.kernTables = list(kern_tables)
        fb.font["kern"] = kern
    out = io.BytesIO()
    fb.font.save(out)
    return out.getvalue()


def subtable(fmt, platform, encoding, mapping):
    sub = CmapSubtable.newSubtable(fmt)
    sub.platformID, sub.platEncID, sub.language = platform, encoding, 0
    sub.cmap = {c: f"g{g}" for c, g in mapping.items()}
    return sub


def raw_subtable(platform, encoding, data):
    sub = CmapSubtable.newSubtable(10)
    sub.platformID, sub.platEncID, sub.language = platform, encoding, 1
    sub.data = data
    sub.format = struct.unpack(">H", data[:2])[0]
    sub.compile = lambda ttFont: data
    return sub


def format10(start, glyphs):
    return struct.pack(">HHIIII", 10, 0, 20 + 2 * len(glyphs), 0, start, len(glyphs)) + struct.pack(
        f">{len(glyphs)}H", *glyphs)


def test_every_cmap_format_against_its_mapping(font):
    f0 = {c: (c * 7) % 250 + 1 for c in range(32, 200, 3)}
    f2 = {**{c: c % 290 + 1 for c in range(0x20, 0x7F)}, **{0x8140 + i: 100 + i for i in range(40)},
          **{0x9F41 + i: 200 + i for i in range(0, 60, 2)}}
    f4 = {**{c: c - 0x20 + 1 for c in range(0x20, 0x7F)}, **{c: (c * 13) % 299 + 1 for c in range(0x400, 0x500, 3)},
          0xFFFE: 9}
    f6 = {c: (c * 5) % 299 + 1 for c in range(0x3000, 0x3040)}
    f12 = {**{c: (c % 250) + 1 for c in range(0x1F600, 0x1F650)}, **{c: c - 0x40 for c in range(0x41, 0x5B)}}
    f13 = {c: 77 for c in range(0x20000, 0x20100)}
    f10_glyphs = [(i * 3) % 299 for i in range(50)]
    tables = [subtable(0, 1, 0, f0), subtable(2, 3, 3, f2), subtable(4, 3, 1, f4), subtable(6, 0, 3, f6),
              subtable(12, 3, 10, f12), subtable(13, 0, 6, f13), raw_subtable(3, 10, format10(0x10400, f10_glyphs))]
    data = build_font(tables)
    got = font.describe(data)
    tt = TTFont(io.BytesIO(data))
    assert [s[:3] for s in got["subtables"]] == [[s.platformID, s.platEncID, s.format] for s in tt["cmap"].tables]
    want_by_format = {0: f0, 2: f2, 4: f4, 6: f6, 12: f12, 13: f13,
                      10: {0x10400 + i: g for i, g in enumerate(f10_glyphs) if g}}
    for index, sub in enumerate(got["subtables"]):
        want = want_by_format[sub[2]]
        probes = set(want) | {c + 1 for c in want} | {c - 1 for c in want} | set(range(0, 0x400))
        mapped = font.lookup(data, 0, index, probes)
        assert {c: g for c, g in mapped.items() if g} == want, sub
    # The Unicode walk uses platform 0, (3,1) and (3,10) of format 12 or 13 in
    # record order; (3,10) of format 10 is not one of them.
    unicode_map = {}
    for sub in got["subtables"]:
        if is_unicode(*sub[:3]):
            for c, g in want_by_format[sub[2]].items():
                unicode_map.setdefault(c, g)
    probes = set(unicode_map) | set(range(0x10400, 0x10440))
    walked = font.lookup(data, 0, -1, probes)
    assert {c: g for c, g in walked.items() if g} == unicode_map


def test_symbol_font_is_read_through_its_legacy_subtable(font):
    data = build_font([subtable(4, 3, 0, {0xF020 + i: i + 1 for i in range(0xE0)}), subtable(0, 1, 0, {0x41: 5})])
    got = font.describe(data)
    assert got["legacy"] == [3, 0, True]
    assert got["metrics"]["symbolic"]
    assert got["metrics"]["glyph_ids"][0x41 - 32] == 0x41 - 0x20 + 1
    covered = font.lookup(data, 0, -2, [0x41, 0xF041, 0x19, 0x110041])
    assert covered == {0x41: 1, 0xF041: 1, 0x19: 0, 0x110041: 0}


def kern_format_2(left_classes, right_classes, rows, cols, values):
    """A Microsoft format 2 subtable: class tables over glyphs, a rows x cols array."""
    header = 6
    first_left, first_right = min(left_classes), min(right_classes)
    n_left = max(left_classes) - first_left + 1
    n_right = max(right_classes) - first_right + 1
    left_at = header + 8
    right_at = left_at + 4 + 2 * n_left
    array_at = right_at + 4 + 2 * n_right
    body = struct.pack(">HHHH", 2 * cols, left_at, right_at, array_at)
    body += struct.pack(">HH", first_left, n_left) + struct.pack(
        f">{n_left}H", *[array_at + left_classes.get(first_left + i, 0) * 2 * cols for i in range(n_left)])
    body += struct.pack(">HH", first_right, n_right) + struct.pack(
        f">{n_right}H", *[2 * right_classes.get(first_right + i, 0) for i in range(n_right)])
    body += struct.pack(f">{rows * cols}h", *values)
    return body


def kern_subtable(fmt, coverage, body):
    t = KernTable_format_unkown(fmt)
    t.data = struct.pack(">HHBB", 0, 6 + len(body), fmt, coverage) + body
    t.compile = lambda ttFont: t.data
    return t


def test_kern_formats_0_and_2_from_fonttools_fixtures(font):
    f0 = KernTable_format_0()
    f0.version, f0.coverage, f0.tupleIndex = 0, 1, 0
    f0.kernTable = {("g1", "g2"): -50, ("g3", "g4"): 30, ("g10", "g11"): 7}
    cross = KernTable_format_0()
    cross.version, cross.coverage, cross.tupleIndex = 0, 5, 0  # cross-stream: ignored
    cross.kernTable = {("g1", "g2"): 1000}
    left = {10: 1, 11: 2, 12: 1}
    right = {11: 1, 20: 2}
    values = [0, 1, 2, 3, 4, 5, 6, 7, 8]
    f2 = kern_subtable(2, 1, kern_format_2(left, right, 3, 3, values))
    data = build_font(kern_tables=[f0, cross, f2])
    pairs = [(1, 2), (3, 4), (10, 11), (11, 20), (12, 99), (13, 11), (2, 1)]
    got = dict(zip(pairs, font.kern(data, 0, pairs)))
    row = lambda g: left.get(g)
    col = lambda g: right.get(g, 0)
    expect = {(1, 2): -50, (3, 4): 30, (2, 1): 0, (13, 11): 0}
    for l, r in [(10, 11), (11, 20), (12, 99)]:
        expect[(l, r)] = values[row(l) * 3 + col(r)] + (7 if (l, r) == (10, 11) else 0)
    assert got == expect
    # The same values reach the face metrics' Latin pairs.
    data = build_font([subtable(4, 3, 1, {0x41: 10, 0x42: 11, 0x43: 20})], [f0, cross, f2])
    pairs = {(a, b): v for a, b, v in font.describe(data)["metrics"]["kerning"]}
    assert pairs == {(10, 11): expect[(10, 11)], (11, 20): values[2 * 3 + 2], (10, 20): values[1 * 3 + 2],
                     (11, 11): values[2 * 3 + 1], (10, 10): values[3], (11, 10): values[6]}


def test_apple_kern_format_3(font):
    # Apple header (version 1.0), one format 3 subtable: 6 glyphs, 2 x 2 classes.
    glyph_count, values = 6, [0, 25, -40]
    left_class = [0, 1, 1, 0, 1, 0]
    right_class = [1, 0, 1, 0, 0, 1]
    index = [0, 1, 2, 1]
    body = struct.pack(">HBBBB", glyph_count, len(values), 2, 2, 0) + struct.pack(">3h", *values)
    body += bytes(left_class) + bytes(right_class) + bytes(index)
    sub = struct.pack(">IBBH", 8 + len(body), 0, 3, 0) + body
    table = struct.pack(">II", 0x00010000, 1) + sub
    data = build_font()
    tt = TTFont(io.BytesIO(data))
    kern = newTable("kern")
    kern.decompile = None
    tt["kern"] = kern
    kern.compile = lambda ttFont: table
    out = io.BytesIO()
    tt.save(out)
    data = out.getvalue()
    pairs = [(l, r) for l in range(8) for r in range(8)]
    got = dict(zip(pairs, font.kern(data, 0, pairs)))
    for l, r in pairs:
        want = values[index[left_class[l] * 2 + right_class[r]]] if max(l, r) < glyph_count else 0
        assert got[(l, r)] == want, (l, r)


def test_malformed_fonts_are_refused_or_read_safely(font):
    good = build_font([subtable(4, 3, 1, {0x41: 1}), subtable(12, 3, 10, {0x1F600: 2})])
    assert "error" not in font.describe(good)
    # Every truncation: refused, or read without leaving the bytes.
    for cut in range(0, len(good), 17):
        got = font.describe(good[:cut])
        if "error" not in got:
            font.lookup(good[:cut], 0, -1, [0x41, 0x1F600])
    # Huge counts: numTables, cmap numTables, name count, kern nTables.
    huge_tables = good[:4] + b"\xff\xff" + good[6:]
    assert font.describe(huge_tables) == {"error": "Malformed"}
    tt = TTFont(io.BytesIO(good))
    cmap_at = tt.reader.tables["cmap"].offset
    huge_cmap = bytearray(good)
    huge_cmap[cmap_at + 2:cmap_at + 4] = b"\xff\xff"
    got = font.describe(bytes(huge_cmap))
    assert got["subtables"] == [] and got["metrics"]["glyph_ids"] == [0] * 224
    assert font.describe(b"wOFF" + good[4:]) == {"error": "UnknownFormat"}
    assert font.describe(good, face=1) == {"error": "FaceIndexOutOfRange"}
