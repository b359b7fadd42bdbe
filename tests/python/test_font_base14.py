"""Standard-14 metrics against Adobe's AFM files and fontTools' glyph lists,
every stated property of the fourteen preview fonts through fontTools, and
the PDF base encodings against Python's code pages."""
import ctypes
import io
import json
import pathlib

import pytest
from fontTools import agl
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.ttLib import TTFont

from conftest import ROOT, take_buffer

AFM_DIR = ROOT / "tools" / "core14_afm"
NAMES = ["Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique", "Helvetica", "Helvetica-Bold",
         "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman", "Times-Bold", "Times-Italic",
         "Times-BoldItalic", "Symbol", "ZapfDingbats"]
PREVIEW = {
    "Helvetica": "MiralotenPreviewSans-Regular.ttf", "Helvetica-Bold": "MiralotenPreviewSans-Bold.ttf",
    "Helvetica-Oblique": "MiralotenPreviewSans-Italic.ttf",
    "Helvetica-BoldOblique": "MiralotenPreviewSans-BoldItalic.ttf",
    "Times-Roman": "MiralotenPreviewSerif-Regular.ttf", "Times-Bold": "MiralotenPreviewSerif-Bold.ttf",
    "Times-Italic": "MiralotenPreviewSerif-Italic.ttf", "Times-BoldItalic": "MiralotenPreviewSerif-BoldItalic.ttf",
    "Courier": "MiralotenPreviewMono-Regular.ttf", "Courier-Bold": "MiralotenPreviewMono-Bold.ttf",
    "Courier-Oblique": "MiralotenPreviewMono-Italic.ttf", "Courier-BoldOblique": "MiralotenPreviewMono-BoldItalic.ttf",
    "Symbol": "MiralotenPreviewSymbol-Regular.ttf", "ZapfDingbats": "MiralotenPreviewDingbats-Regular.ttf",
}
# Where the glyph lists give another character than the font draws: the
# Symbol font's Delta, Omega and mu are Greek letters, not the increment,
# ohm and micro signs of the AGLFN.
PINNED = {("Symbol", "Delta"): 0x0394, ("Symbol", "Omega"): 0x03A9, ("Symbol", "mu"): 0x03BC}


@pytest.fixture(scope="module")
def base14(hooks):
    hooks.mqh_base14_metrics.restype = ctypes.c_void_p
    hooks.mqh_base14_metrics.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_preview_font.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t,
                                       ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_is_base14_font_name.argtypes = [ctypes.c_char_p]
    hooks.mqh_pdf_base_encoding.argtypes = [ctypes.c_uint, ctypes.POINTER(ctypes.c_uint16)]
    hooks.mqh_parse_pdf_base_encoding_name.argtypes = [ctypes.c_char_p]

    class Base14:
        def metrics(self, name):
            n = ctypes.c_size_t()
            p = hooks.mqh_base14_metrics(name.encode(), ctypes.byref(n))
            return json.loads(take_buffer(hooks, p, n.value))

        def preview(self, name):
            file_name = ctypes.create_string_buffer(128)
            data, n = ctypes.c_void_p(), ctypes.c_size_t()
            if hooks.mqh_preview_font(name.encode(), file_name, 128, ctypes.byref(data), ctypes.byref(n)):
                return None
            return file_name.value.decode(), ctypes.string_at(data.value, n.value)

        def encoding(self, index):
            out = (ctypes.c_uint16 * 256)()
            hooks.mqh_pdf_base_encoding(index, out)
            return list(out)

    b = Base14()
    b.hooks = hooks
    return b


def parse_afm(name):
    glyphs = []
    for line in (AFM_DIR / f"{name}.afm").read_text(encoding="latin-1").splitlines():
        if line.startswith("C "):
            fields = dict(part.split(None, 1) for part in line.split(";") if part.strip())
            glyphs.append((fields["N"].split()[0], int(fields["C"]), int(fields["WX"])))
    return glyphs


def character(font, name):
    if (font, name) in PINNED:
        return PINNED[(font, name)]
    if font == "ZapfDingbats" and name != "space":
        return ord(agl.toUnicode(name, isZapfDingbats=True))
    return agl.AGL2UV.get(name) or agl.LEGACY_AGL2UV[name][0]


@pytest.mark.parametrize("name", NAMES)
def test_metrics_are_the_afm_files(base14, name):
    afm = parse_afm(name)
    got = base14.metrics(name)
    by_name = sorted(afm, key=lambda g: g[0].encode())
    assert [g[0] for g in got["glyphs"]] == [g[0] for g in by_name]
    assert [g[2] for g in got["glyphs"]] == [g[2] for g in by_name]
    assert [ord(g[1]) for g in got["glyphs"]] == [character(name, g[0]) for g in by_name]
    assert got["by_code_point"] == sorted([ord(g[1]), i] for i, g in enumerate(got["glyphs"]))
    encoding = [0] * 256
    for i, g in enumerate(by_name):
        if g[1] >= 0:
            encoding[g[1]] = i + 1
    assert got["encoding"] == encoding
    expected_counts = {"Symbol": (190, 189), "ZapfDingbats": (202, 202)}.get(name, (315, 149))
    assert (len(got["glyphs"]), sum(1 for e in encoding if e)) == expected_counts
    if name == "Times-Roman":
        assert [by_name[e - 1][0] if e else ".notdef" for e in encoding] == StandardEncoding


def test_pinned_characters(base14):
    symbol = {g[0]: g[1] for g in base14.metrics("Symbol")["glyphs"]}
    assert {k[1]: ord(symbol[k[1]]) for k in PINNED} == {"Delta": 0x0394, "Omega": 0x03A9, "mu": 0x03BC}
    latin = {g[0]: g[1] for g in base14.metrics("Helvetica")["glyphs"]}
    assert (latin["Delta"], latin["mu"]) == ("\u2206", "\u00b5")


@pytest.mark.parametrize("name", NAMES)
def test_preview_font_rules(base14, name):
    file_name, data = base14.preview(name)
    assert file_name == PREVIEW[name]
    assert data == (ROOT / "src" / "font" / "faces" / "preview_fonts" / file_name).read_bytes()
    tt = TTFont(io.BytesIO(data))
    assert sorted(tt.reader.keys()) == sorted(["OS/2", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp",
                                                "name", "post"])
    assert [(s.platformID, s.platEncID, s.format) for s in tt["cmap"].tables] == [(0, 3, 4), (3, 1, 4)]
    assert tt["cmap"].tables[0].cmap == tt["cmap"].tables[1].cmap
    latin = name not in ("Symbol", "ZapfDingbats")
    upem = tt["head"].unitsPerEm
    assert upem == (2048 if latin else 1000)
    assert tt["maxp"].numGlyphs == {"Symbol": 190, "ZapfDingbats": 203}.get(name, 316)
    assert tt.getGlyphOrder()[0] == ".notdef"
    # The repertoire is the standard-14 glyph set (Symbol without "apple"),
    # each glyph as wide as its standard-14 width.
    metrics = base14.metrics(name)
    want = {ord(g[1]): g[2] for g in metrics["glyphs"] if not (name == "Symbol" and g[0] == "apple")}
    cmap = tt["cmap"].tables[1].cmap
    assert set(cmap) == set(want)
    for cp, glyph in cmap.items():
        advance = tt["hmtx"][glyph][0]
        assert int(advance * 1000 / upem + 0.5) == want[cp], (name, hex(cp))
    assert len(set(cmap.values())) == len(cmap) == tt["maxp"].numGlyphs - 1
    bold = "Bold" in name
    italic = "Oblique" in name or "Italic" in name
    os2 = tt["OS/2"]
    assert os2.usWeightClass == (700 if bold else 400)
    assert bool(os2.fsSelection & 1) == italic
    assert bool(os2.fsSelection & 0x20) == bold
    assert bool(os2.fsSelection & 0x40) == (not bold and not italic)
    # Renamed: no reserved or original names on the modified fonts.
    for rec in tt["name"].names:
        if rec.nameID in (1, 2, 3, 4, 6, 16, 17):
            text = rec.toUnicode()
            assert not any(word in text for word in ("Liberation", "DejaVu", "Vera", "Bitstream")), text
    assert tt["name"].getDebugName(6) == file_name[:-4]
    assert "glyf" in tt and all(tt["glyf"][g].numberOfContours >= 0 for g in tt.getGlyphOrder())


@pytest.mark.parametrize("name,base14_name,preview", [
    ("'Times-Roman'", True, "MiralotenPreviewSerif-Regular.ttf"),
    ("HELVETICA", True, "MiralotenPreviewSans-Regular.ttf"),
    (" Courier ", True, "MiralotenPreviewMono-Regular.ttf"),
    ("Times New Roman", False, None),
    ("ABCDEF+Helvetica", False, "MiralotenPreviewSans-Regular.ttf"),
    ("ABCDEF+Times-Bold", False, "MiralotenPreviewSerif-Bold.ttf"),
    ("ABCDE+Times-Bold", False, None),
    ('"Courier-Oblique"', True, "MiralotenPreviewMono-Italic.ttf"),
])
def test_names(base14, name, base14_name, preview):
    assert bool(base14.hooks.mqh_is_base14_font_name(name.encode())) == base14_name
    got = base14.preview(name)
    assert (got[0] if got else None) == preview


def test_base_encodings(base14):
    names = [b"StandardEncoding", b"MacRomanEncoding", b"MacExpertEncoding", b"WinAnsiEncoding", b"PDFDocEncoding"]
    assert [base14.hooks.mqh_parse_pdf_base_encoding_name(n) for n in names] == [0, 1, 2, 3, 4]
    assert base14.hooks.mqh_parse_pdf_base_encoding_name(b"winansiencoding") == 255
    standard, mac_roman, mac_expert, win_ansi, pdf_doc = (base14.encoding(i) for i in range(5))
    # WinAnsiEncoding: code page 1252, space at 0xA0, hyphen at 0xAD, bullets
    # at the unassigned codes above 0x7E.
    for code in range(256):
        try:
            cp = ord(bytes([code]).decode("cp1252"))
        except UnicodeDecodeError:
            cp = 0x2022
        if code < 0x20:
            cp = 0
        cp = {0x7F: 0x2022, 0xA0: 0x20, 0xAD: 0x2D}.get(code, cp)
        assert win_ansi[code] == cp, hex(code)
    # MacRomanEncoding: the Mac OS Roman code page without its 15 mathematical
    # and Apple glyphs, with the currency sign at 0xDB and space at 0xCA.
    absent = {0xAD, 0xB0, 0xB2, 0xB3, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBD, 0xC3, 0xC5, 0xC6, 0xD7, 0xF0}
    for code in range(256):
        cp = ord(bytes([code]).decode("mac_roman"))
        if code < 0x20 or code == 0x7F or code in absent:
            cp = 0
        cp = {0xCA: 0x20, 0xDB: 0xA4}.get(code, cp)
        assert mac_roman[code] == cp, hex(code)
    for code, name in enumerate(StandardEncoding):
        assert standard[code] == (0 if name == ".notdef" else character("Times-Roman", name)), hex(code)
    assert sum(1 for v in mac_expert if v) == 165
    assert mac_expert[0x20] == 0x20 and mac_expert[0x61] == 0xF761
    # PDFDocEncoding agrees with Latin-1 from 0xA1, except the soft hyphen.
    assert [pdf_doc[c] for c in range(0xA1, 0x100)] == [0 if c == 0xAD else c for c in range(0xA1, 0x100)]
    assert pdf_doc[0xA0] == 0x20AC and pdf_doc[0x80] == 0x2022 and pdf_doc[0x9F] == 0
