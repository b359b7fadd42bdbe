#!/usr/bin/env python3
"""Generate src/font/faces/base14_data.inc: the standard-14 metrics and the five PDF
base encodings.

Metrics come from Adobe's Core 14 AFM files in tools/core14_afm/ (kept with
Adobe's readme.txt, whose terms require it to travel with them). The character
of each glyph name comes from fontTools.agl: the AGLFN first, else the AGL, and
its ZapfDingbats list for the a-names; three Symbol glyphs are pinned to the
Greek letters the Symbol font draws (AGLFN gives the increment, ohm and micro
signs). The base encodings are the glyph-name tables of the PDF base
encodings, read through the same names; WinAnsiEncoding is Windows code page
1252 with 0xA0 as space, 0xAD as hyphen and a bullet at each unassigned code
above 0x7E. Run from the repository root:
    python3 tools/gen_base14.py
"""
import pathlib

from fontTools import agl
from fontTools.encodings.MacRoman import MacRoman
from fontTools.encodings.StandardEncoding import StandardEncoding

ROOT = pathlib.Path(__file__).resolve().parents[1]
AFM_DIR = ROOT / "tools" / "core14_afm"
OUT = ROOT / "src" / "font" / "faces" / "base14_data.inc"

NAMES = [
    "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique",
    "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic",
    "Symbol", "ZapfDingbats",
]
LATIN = NAMES[:12]

SYMBOL_PINS = {"Delta": 0x0394, "Omega": 0x03A9, "mu": 0x03BC}

# MacExpertEncoding, codes 0x20..0xFF ("" where the code has no glyph).
MAC_EXPERT = """
space exclamsmall Hungarumlautsmall centoldstyle dollaroldstyle dollarsuperior ampersandsmall Acutesmall
parenleftsuperior parenrightsuperior twodotenleader onedotenleader comma hyphen period fraction
zerooldstyle oneoldstyle twooldstyle threeoldstyle fouroldstyle fiveoldstyle sixoldstyle sevenoldstyle
eightoldstyle nineoldstyle colon semicolon - threequartersemdash - questionsmall
- - - - Ethsmall - - onequarter
onehalf threequarters oneeighth threeeighths fiveeighths seveneighths onethird twothirds
- - - - - - ff fi
fl ffi ffl parenleftinferior - parenrightinferior Circumflexsmall hypheninferior
Gravesmall Asmall Bsmall Csmall Dsmall Esmall Fsmall Gsmall
Hsmall Ismall Jsmall Ksmall Lsmall Msmall Nsmall Osmall
Psmall Qsmall Rsmall Ssmall Tsmall Usmall Vsmall Wsmall
Xsmall Ysmall Zsmall colonmonetary onefitted rupiah Tildesmall -
- asuperior centsuperior - - - - Aacutesmall
Agravesmall Acircumflexsmall Adieresissmall Atildesmall Aringsmall Ccedillasmall Eacutesmall Egravesmall
Ecircumflexsmall Edieresissmall Iacutesmall Igravesmall Icircumflexsmall Idieresissmall Ntildesmall Oacutesmall
Ogravesmall Ocircumflexsmall Odieresissmall Otildesmall Uacutesmall Ugravesmall Ucircumflexsmall Udieresissmall
- eightsuperior fourinferior threeinferior sixinferior eightinferior seveninferior Scaronsmall
- centinferior twoinferior - Dieresissmall - Caronsmall osuperior
fiveinferior - commainferior periodinferior Yacutesmall - dollarinferior -
- Thornsmall - nineinferior zeroinferior Zcaronsmall AEsmall Oslashsmall
questiondownsmall oneinferior Lslashsmall - - - - -
- Cedillasmall - - - - - OEsmall
figuredash hyphensuperior - - - - exclamdownsmall -
Ydieresissmall - onesuperior twosuperior threesuperior foursuperior fivesuperior sixsuperior
sevensuperior ninesuperior zerosuperior - esuperior rsuperior tsuperior -
- isuperior ssuperior dsuperior - - - -
- lsuperior Ogoneksmall Brevesmall Macronsmall bsuperior nsuperior msuperior
commasuperior periodsuperior Dotaccentsmall Ringsmall - - - -
""".split()

# Glyphs of the Mac OS Roman character set that MacRomanEncoding leaves out.
MAC_ROMAN_ABSENT = {
    "notequal", "infinity", "lessequal", "greaterequal", "partialdiff", "summation", "product", "pi",
    "integral", "Omega", "radical", "approxequal", "Delta", "lozenge", "apple",
}

# PDFDocEncoding beyond Latin-1: 0x18..0x1F and 0x80..0xA0.
PDFDOC_SPECIAL = {
    0x18: 0x02D8, 0x19: 0x02C7, 0x1A: 0x02C6, 0x1B: 0x02D9, 0x1C: 0x02DD, 0x1D: 0x02DB, 0x1E: 0x02DA,
    0x1F: 0x02DC, 0x80: 0x2022, 0x81: 0x2020, 0x82: 0x2021, 0x83: 0x2026, 0x84: 0x2014, 0x85: 0x2013,
    0x86: 0x0192, 0x87: 0x2044, 0x88: 0x2039, 0x89: 0x203A, 0x8A: 0x2212, 0x8B: 0x2030, 0x8C: 0x201E,
    0x8D: 0x201C, 0x8E: 0x201D, 0x8F: 0x2018, 0x90: 0x2019, 0x91: 0x201A, 0x92: 0x2122, 0x93: 0xFB01,
    0x94: 0xFB02, 0x95: 0x0141, 0x96: 0x0152, 0x97: 0x0160, 0x98: 0x0178, 0x99: 0x017D, 0x9A: 0x0131,
    0x9B: 0x0142, 0x9C: 0x0153, 0x9D: 0x0161, 0x9E: 0x017E, 0xA0: 0x20AC,
}


def name_to_char(name, font):
    if font == "Symbol" and name in SYMBOL_PINS:
        return SYMBOL_PINS[name]
    if font == "ZapfDingbats" and name != "space":
        text = agl._zapfDingbatsToUnicode(name)
        assert text and len(text) == 1, name
        return ord(text)
    if name in agl.AGL2UV:
        return agl.AGL2UV[name]
    if name in agl.LEGACY_AGL2UV:
        return agl.LEGACY_AGL2UV[name][0]
    raise SystemExit(f"no character for {name} in {font}")


def parse_afm(path):
    glyphs = []
    in_metrics = False
    for line in path.read_text(encoding="latin-1").splitlines():
        if line.startswith("StartCharMetrics"):
            in_metrics = True
            continue
        if line.startswith("EndCharMetrics"):
            break
        if not in_metrics or not line.strip():
            continue
        fields = {}
        for part in line.split(";"):
            words = part.split()
            if len(words) >= 2:
                fields.setdefault(words[0], words[1])
        glyphs.append((fields["N"], int(fields["C"]), int(fields["WX"])))
    return glyphs


def encoding_from_names(names_by_code):
    table = [0] * 256
    for code, name in names_by_code.items():
        if name:
            table[code] = agl.AGL2UV.get(name) or agl.LEGACY_AGL2UV[name][0]
    return table


def base_encodings():
    standard = {c: n for c, n in enumerate(StandardEncoding) if n != ".notdef"}
    mac_roman = {}
    for code, name in enumerate(MacRoman):
        if code < 0x20 or code == 0x7F or name in MAC_ROMAN_ABSENT:
            continue
        mac_roman[code] = "space" if name == "nbspace" else name
    assert len(MAC_EXPERT) == 224
    mac_expert = {0x20 + i: ("" if n == "-" else n) for i, n in enumerate(MAC_EXPERT)}
    win_ansi = [0] * 256
    for code in range(0x20, 0x100):
        try:
            win_ansi[code] = ord(bytes([code]).decode("cp1252"))
        except UnicodeDecodeError:
            win_ansi[code] = 0x2022
    win_ansi[0x7F] = 0x2022
    win_ansi[0xA0] = 0x20
    win_ansi[0xAD] = 0x2D
    pdfdoc = [0] * 256
    for code in (0x09, 0x0A, 0x0D):
        pdfdoc[code] = code
    for code in range(0x20, 0x7F):
        pdfdoc[code] = code
    for code in range(0xA1, 0x100):
        pdfdoc[code] = code
    pdfdoc[0xAD] = 0
    for code, uv in PDFDOC_SPECIAL.items():
        pdfdoc[code] = uv
    tables = [encoding_from_names(standard), encoding_from_names(mac_roman), encoding_from_names(mac_expert),
              win_ansi, pdfdoc]
    assert sum(1 for v in tables[0] if v) == 149
    assert sum(1 for v in tables[1] if v) == 208
    assert sum(1 for v in tables[2] if v) == 165
    return tables


def cpp_string(s):
    out = ""
    escaped = False
    for b in s.encode("utf-8"):
        c = chr(b)
        if 0x20 <= b < 0x7F and c not in '"\\?':
            # A hex digit straight after a hex escape would extend it.
            out += ('""' if escaped and c in "0123456789abcdefABCDEF" else "") + c
            escaped = False
        else:
            out += f"\\x{b:02X}"
            escaped = True
    return '"' + out + '"'


def main():
    fonts = {name: parse_afm(AFM_DIR / f"{name}.afm") for name in NAMES}
    # The twelve Latin fonts share names and codes.
    latin_set = sorted((n, c) for n, c, _ in fonts["Times-Roman"])
    for name in LATIN:
        assert sorted((n, c) for n, c, _ in fonts[name]) == latin_set, name
    assert len(latin_set) == 315 and len(fonts["Symbol"]) == 190 and len(fonts["ZapfDingbats"]) == 202
    assert {c: n for n, c in latin_set if c >= 0} == {c: n for c, n in enumerate(StandardEncoding) if n != ".notdef"}

    sets = {"Latin": LATIN, "Symbol": ["Symbol"], "ZapfDingbats": ["ZapfDingbats"]}
    lines = [
        "// Generated by tools/gen_base14.py from Adobe's Core 14 AFM files",
        "// (tools/core14_afm/, see readme.txt there) and fontTools.agl. Do not edit.",
        "",
    ]
    width_tables = []  # (symbol, widths by sorted name, fonts using it)
    set_symbols = {}
    for set_name, members in sets.items():
        glyphs = sorted(fonts[members[0]], key=lambda g: g[0].encode("ascii"))
        names = [g[0] for g in glyphs]
        chars = [name_to_char(n, members[0]) for n in names]
        assert len(set(chars)) == len(chars), f"two glyphs share a character in {set_name}"
        encoding = [0] * 256
        for index, (name, code, _) in enumerate(glyphs):
            if code >= 0:
                encoding[code] = index + 1
        codes = sum(1 for v in encoding if v)
        assert codes == {"Latin": 149, "Symbol": 189, "ZapfDingbats": 202}[set_name], (set_name, codes)
        sym = set_name.lower()
        set_symbols[set_name] = sym
        lines.append(f"constexpr Base14GlyphName k_{sym}_names[] = {{")
        for n, c in zip(names, chars):
            lines.append(f"    {{{cpp_string(n)}, {cpp_string(chr(c))}}},")
        lines.append("};")
        by_cp = sorted((c, i) for i, c in enumerate(chars))
        lines.append(f"constexpr Base14CodePoint k_{sym}_by_code_point[] = {{")
        for i in range(0, len(by_cp), 6):
            lines.append("    " + " ".join(f"{{0x{c:04X}, {g}}}," for c, g in by_cp[i:i + 6]))
        lines.append("};")
        lines.append(f"constexpr uint16_t k_{sym}_encoding[256] = {{")
        for i in range(0, 256, 16):
            lines.append("    " + " ".join(f"{v}," for v in encoding[i:i + 16]))
        lines.append("};")
        for member in members:
            width_by_name = {n: w for n, _, w in fonts[member]}
            widths = [width_by_name[n] for n in names]
            for entry in width_tables:
                if entry[0] == set_name and entry[1] == widths:
                    entry[2].append(member)
                    break
            else:
                width_tables.append((set_name, widths, [member]))
        lines.append("")
    assert len(width_tables) == 9, [t[2] for t in width_tables]
    for index, (set_name, widths, members) in enumerate(width_tables):
        lines.append(f"// {', '.join(members)}")
        lines.append(f"constexpr uint16_t k_widths_{index}[] = {{")
        for i in range(0, len(widths), 16):
            lines.append("    " + " ".join(f"{w}," for w in widths[i:i + 16]))
        lines.append("};")
    lines.append("")
    lines.append("// One entry per standard-14 name, in canonical order: glyph set and width table.")
    lines.append("constexpr Base14Entry k_base14_entries[14] = {")
    for name in NAMES:
        index = next(i for i, t in enumerate(width_tables) if name in t[2])
        sym = set_symbols[width_tables[index][0]]
        lines.append(f"    {{{cpp_string(name)}, k_{sym}_names, k_{sym}_by_code_point, k_{sym}_encoding, "
                     f"k_widths_{index}}},")
    lines.append("};")
    lines.append("")
    lines.append("// StandardEncoding, MacRomanEncoding, MacExpertEncoding, WinAnsiEncoding, PDFDocEncoding.")
    lines.append("constexpr uint16_t k_base_encodings[5][256] = {")
    for table in base_encodings():
        lines.append("    {")
        for i in range(0, 256, 12):
            lines.append("        " + " ".join(f"0x{v:04X}," for v in table[i:i + 12]))
        lines.append("    },")
    lines.append("};")
    OUT.write_text("\n".join(lines) + "\n", encoding="ascii")


if __name__ == "__main__":
    main()
