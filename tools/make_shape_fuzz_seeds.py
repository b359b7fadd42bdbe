#!/usr/bin/env python3
"""Write the seed corpora of fuzz_shape and fuzz_bidi.

fuzz_shape seeds: the cmap, GSUB, GPOS and GDEF tables of two Debian fonts
(Noto Sans Hebrew, Noto Naskh Arabic; SIL OFL 1.1) and of small fontTools-made
fonts (extension lookups, reverse chaining, mark filtering sets, contexts,
Devanagari features), each with a text of its script, in the layout
tests/fuzz/fuzz_shape.cpp reads. fuzz_bidi seeds: mixed-direction texts.
Run from the repository root:
    python3 tools/make_shape_fuzz_seeds.py
"""
import io
import pathlib
import struct
import sys

from fontTools.ttLib import TTFont

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))
from shape_fonts import make_font  # noqa: E402
SHAPE = ROOT / "tests" / "fuzz" / "corpus" / "shape"
BIDI = ROOT / "tests" / "fuzz" / "corpus" / "bidi"

FIXTURES = {
    "extensions": ("abcfiAV\u0301", """
languagesystem DFLT dflt; languagesystem latn dflt;
@MARKS = [u0301];
table GDEF { GlyphClassDef [u0061 u0062 u0063 u0066 u0069 u0041 u0056], [f_i], @MARKS, ; } GDEF;
lookup subst useExtension { sub u0061 by u0062; } subst;
lookup ligs useExtension { lookupflag IgnoreMarks; sub u0066 u0069 by f_i; } ligs;
lookup kern1 useExtension { pos u0041 u0056 -120; pos [u0056 u0041] [u0041 u0056] -80; } kern1;
lookup ctx useExtension { sub u0063' lookup subst u0061' lookup subst; } ctx;
lookup marks useExtension { markClass u0301 <anchor 0 0> @TOP; pos base [u0061 u0062] <anchor 250 700> mark @TOP; } marks;
feature liga { lookup ligs; } liga; feature calt { lookup ctx; } calt;
feature kern { lookup kern1; } kern; feature mark { lookup marks; } mark;
""", "caf\u0301i AVA b\u0301"),
    "reverse": ("abcde", """
languagesystem DFLT dflt; languagesystem latn dflt;
lookup rev { rsub [u0061 u0062] u0062' u0063 by u0064; rsub u0062' u0064 by u0065; } rev;
lookup mult { sub u0065 by u0061 u0062; } mult;
feature calt { lookup rev; } calt; feature ccmp { lookup mult; } ccmp;
""", "abbbc ebc"),
    "filtering": ("afi\u0300\u0301", """
languagesystem DFLT dflt; languagesystem latn dflt;
@GRAVE = [u0300];
table GDEF { GlyphClassDef [u0066 u0069 u0061], [f_i], [u0301 u0300], ; } GDEF;
lookup skip_acute { lookupflag UseMarkFilteringSet @GRAVE; sub u0066 u0069 by f_i; } skip_acute;
lookup mkmk1 { markClass u0300 <anchor 0 0> @M; pos mark u0301 <anchor 0 500> mark @M; } mkmk1;
feature liga { lookup skip_acute; } liga; feature mkmk { lookup mkmk1; } mkmk;
""", "f\u0300i f\u0301i a\u0301\u0300"),
    "devanagari": ("\u0915\u0930\u094D\u093F\u0937\u093E\u0902", """
languagesystem dev2 dflt; languagesystem deva dflt;
lookup half1 { sub u0915 u094D by ka_half; } half1;
feature rphf { sub u0930 u094D by reph; } rphf;
feature half { lookup half1; } half;
feature pres { sub ka_half u0937 by kssa; } pres;
feature abvs { sub u093F reph by i_reph; } abvs;
feature blwf { sub [u0915 u0930]' u094D' by virama_alt; } blwf;
""", "\u0930\u094D\u0915\u093F \u0915\u094D\u0937\u093F\u0902 \u093E"),
}

EXTRA_GLYPHS = ["f_i", "ka_half", "reph", "kssa", "i_reph", "virama_alt"]


def fixture_font(chars, fea):
    return TTFont(io.BytesIO(make_font(chars, fea, EXTRA_GLYPHS)))


def seed(font, text):
    raw = {}
    for tag in ("cmap", "GSUB", "GPOS", "GDEF"):
        raw[tag] = font.reader[tag] if tag in font.reader else b""
    flags = (1 if raw["GSUB"] else 0) | (2 if raw["GPOS"] else 0) | (4 if raw["GDEF"] else 0)
    data = text.encode()
    out = struct.pack(">H", len(data)) + data + bytes([flags])
    for tag in ("cmap", "GSUB", "GPOS", "GDEF"):
        out += struct.pack(">I", len(raw[tag])) + raw[tag]
    return out


def main():
    SHAPE.mkdir(parents=True, exist_ok=True)
    BIDI.mkdir(parents=True, exist_ok=True)
    system = {
        "hebrew": ("/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf", "שָׁלוֹם (עולם) 12 abc"),
        "arabic": ("/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf", "بِسْمِ اللَّهِ ١٢ لا «ب»"),
    }
    for name, (path, text) in system.items():
        (SHAPE / name).write_bytes(seed(TTFont(path), text))
    for name, (chars, fea, text) in FIXTURES.items():
        (SHAPE / name).write_bytes(seed(fixture_font(chars, fea), text))
    texts = {
        "mixed": "\x00abc \u05d0\u05d1\u05d2 (1, 2) \u0627\u0644\u0639\u0631\u0628\u064a\u0629 123.45%\n next",
        "isolates": "a\u2067\u05d0 [b]\u2069 c\u2068\u202e\u0661x\u202c\u2069\u2029\u202b\u05d0\u202a1\u202c",
        "brackets": "\x01\u05d0 (a [b {c} \u2329d\u232a] \u3008e\u3009) \u0661\u066b\u0662 \u00ad\u200d",
    }
    for name, text in texts.items():
        (BIDI / name).write_bytes(text.encode())


if __name__ == "__main__":
    main()
