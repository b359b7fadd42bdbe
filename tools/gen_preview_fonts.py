#!/usr/bin/env python3
"""Build the fourteen embedded preview fonts in src/font/faces/preview_fonts/.

Each stands in for one standard PDF font wherever outlines are needed. Sans,
Serif and Mono come from Liberation 2 (Debian fonts-liberation2, SIL Open Font
License 1.1) at their own 2048 units per em; Symbol and Dingbats from DejaVu
Sans (Debian fonts-dejavu-core, Bitstream Vera licence, DejaVu changes in the
public domain), rescaled to 1000 units per em. Both licences forbid the
original names on modified fonts, so every font is renamed "Miraloten Preview
...". Each font holds .notdef and the glyphs of its standard-14 set (Symbol
without "apple"), composites decomposed and hinting dropped, with exactly the
tables OS/2, cmap, glyf, head, hhea, hmtx, loca, maxp, name and post, the
cmap subtables (0,3) and (3,1) in format 4, and every advance set to the Adobe
Core 14 width (outlines are centred in the new advance). Characters the
source font lacks are drawn with the nearest glyph listed in SUBSTITUTES.

The licence texts are written beside the fonts from the Debian copyright
files. Run from the repository root (needs fonts-liberation2 and
fonts-dejavu-core):
    python3 tools/gen_preview_fonts.py
"""
import pathlib
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import gen_base14  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[1]
OUT_DIR = ROOT / "src" / "font" / "faces" / "preview_fonts"
LIBERATION = pathlib.Path("/usr/share/fonts/truetype/liberation2")
DEJAVU = pathlib.Path("/usr/share/fonts/truetype/dejavu")

STYLES = {"Regular": (400, False), "Bold": (700, False), "Italic": (400, True), "BoldItalic": (700, True)}

# (standard-14 name, preview family, style, source file)
FONTS = []
for family, base, source in (("Sans", "Helvetica", "LiberationSans"), ("Serif", "Times", "LiberationSerif"),
                             ("Mono", "Courier", "LiberationMono")):
    slanted = "Italic" if base == "Times" else "Oblique"
    for style in STYLES:
        if base == "Times":
            std = {"Regular": "Times-Roman", "Bold": "Times-Bold", "Italic": "Times-Italic",
                   "BoldItalic": "Times-BoldItalic"}[style]
        else:
            std = base if style == "Regular" else f"{base}-{style.replace('Italic', slanted)}"
        FONTS.append((std, family, style, LIBERATION / f"{source}-{style}.ttf"))
FONTS.append(("Symbol", "Symbol", "Regular", DEJAVU / "DejaVuSans.ttf"))
FONTS.append(("ZapfDingbats", "Dingbats", "Regular", DEJAVU / "DejaVuSans.ttf"))

# Characters drawn with another character's glyph where the source has none.
SUBSTITUTES = {
    0xF6C3: 0x0326,  # commaaccent: combining comma below
    0xF8E5: 0x203E,  # radicalex: overline
    0xF8E6: 0x2502,  # arrowvertex: box drawings light vertical
    0xF8E7: 0x2500,  # arrowhorizex: box drawings light horizontal
    0xF6DA: 0x00AE, 0xF8E8: 0x00AE,  # registerserif, registersans
    0xF6D9: 0x00A9, 0xF8E9: 0x00A9,  # copyrightserif, copyrightsans
    0xF6DB: 0x2122, 0xF8EA: 0x2122,  # trademarkserif, trademarksans
    0x2329: 0x27E8, 0x232A: 0x27E9,  # angle brackets: mathematical angle brackets
    # Bracket and integral pieces: the Unicode bracket pieces.
    0xF8EB: 0x239B, 0xF8EC: 0x239C, 0xF8ED: 0x239D,  # paren left top, extender, bottom
    0xF8EE: 0x23A1, 0xF8EF: 0x23A2, 0xF8F0: 0x23A3,  # bracket left
    0xF8F1: 0x23A7, 0xF8F2: 0x23A8, 0xF8F3: 0x23A9, 0xF8F4: 0x23AA,  # brace left, brace extender
    0xF8F5: 0x23AE,  # integral extender
    0xF8F6: 0x239E, 0xF8F7: 0x239F, 0xF8F8: 0x23A0,  # paren right
    0xF8F9: 0x23A4, 0xF8FA: 0x23A5, 0xF8FB: 0x23A6,  # bracket right
    0xF8FC: 0x23AB, 0xF8FD: 0x23AC, 0xF8FE: 0x23AD,  # brace right
}

FIXED_TIME = 0x7C259DC0  # 2020-01-01T00:00:00Z in the head table's 1904 epoch


def glyph_set(std):
    """(glyph name, character, Core 14 width) of the preview font's glyphs."""
    afm = gen_base14.parse_afm(gen_base14.AFM_DIR / f"{std}.afm")
    rows = []
    for name, _, width in sorted(afm, key=lambda g: g[0].encode("ascii")):
        if std == "Symbol" and name == "apple":
            continue
        rows.append((name, gen_base14.name_to_char(name, std), width))
    return rows


def outline(source, glyph_name, scale, shift):
    glyf = source["glyf"]
    rec = DecomposingRecordingPen(source.getGlyphSet())
    source.getGlyphSet()[glyph_name].draw(rec)
    pen = TTGlyphPen(None)
    rec.replay(TransformPen(pen, (scale, 0, 0, scale, shift, 0)))
    g = pen.glyph()
    g.recalcBounds(glyf)
    return g


def build(std, family, style, source_path):
    source = TTFont(source_path)
    src_upem = source["head"].unitsPerEm
    upem = 2048 if family in ("Sans", "Serif", "Mono") else 1000
    scale = upem / src_upem
    cmap = source.getBestCmap()
    hmtx = source["hmtx"]
    weight, italic = STYLES[style]

    order = [".notdef"]
    glyphs = {}
    metrics = {}
    char_map = {}
    notdef = outline(source, ".notdef", scale, 0)
    glyphs[".notdef"] = notdef
    metrics[".notdef"] = (round(hmtx[".notdef"][0] * scale), getattr(notdef, "xMin", 0))
    for name, char, width in glyph_set(std):
        src_name = cmap.get(char) or cmap.get(SUBSTITUTES.get(char, -1))
        if src_name is None:
            raise SystemExit(f"{source_path.name} has no glyph for U+{char:04X} ({name})")
        advance = round(width * upem / 1000)
        shift = round((advance - hmtx[src_name][0] * scale) / 2)
        g = outline(source, src_name, scale, shift)
        order.append(name)
        glyphs[name] = g
        metrics[name] = (advance, getattr(g, "xMin", 0) if g.numberOfContours else 0)
        char_map[char] = name

    fb = FontBuilder(upem, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(char_map)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    hhea = source["hhea"]
    fb.setupHorizontalHeader(ascent=round(hhea.ascent * scale), descent=round(hhea.descent * scale),
                             lineGap=round(hhea.lineGap * scale))
    src_os2 = source["OS/2"]
    style_name = {"Regular": "Regular", "Bold": "Bold", "Italic": "Italic", "BoldItalic": "Bold Italic"}[style]
    ps_name = f"MiralotenPreview{family}-{style}"
    src_names = source["name"]
    notice = src_names.getDebugName(0) or ""
    fb.setupNameTable({
        "copyright": notice + "\nModified for MiraLoten: renamed, reduced to the standard PDF font "
                                     "repertoire, advance widths set to the Adobe Core 14 metrics.",
        "familyName": f"Miraloten Preview {family}",
        "styleName": style_name,
        "uniqueFontIdentifier": ps_name,
        "fullName": f"Miraloten Preview {family} {style_name}",
        "version": "Version 1.0",
        "psName": ps_name,
        "licenseDescription": src_names.getDebugName(13) or "",
        "licenseInfoURL": src_names.getDebugName(14) or "",
    }, mac=False)
    fs_selection = (1 if italic else 0) | (0x20 if weight == 700 else 0) | (0x40 if style == "Regular" else 0)
    fb.setupOS2(
        version=4,
        usWeightClass=weight,
        usWidthClass=5,
        fsType=0,
        fsSelection=fs_selection,
        sTypoAscender=round(src_os2.sTypoAscender * scale),
        sTypoDescender=round(src_os2.sTypoDescender * scale),
        sTypoLineGap=round(src_os2.sTypoLineGap * scale),
        usWinAscent=round(src_os2.usWinAscent * scale),
        usWinDescent=round(src_os2.usWinDescent * scale),
        sxHeight=round(getattr(src_os2, "sxHeight", 0) * scale),
        sCapHeight=round(getattr(src_os2, "sCapHeight", 0) * scale),
        yStrikeoutSize=round(src_os2.yStrikeoutSize * scale),
        yStrikeoutPosition=round(src_os2.yStrikeoutPosition * scale),
        panose=src_os2.panose,
        achVendID="MRLT",
    )
    post = source["post"]
    fb.setupPost(italicAngle=post.italicAngle, underlinePosition=round(post.underlinePosition * scale),
                 underlineThickness=round(post.underlineThickness * scale),
                 isFixedPitch=1 if family == "Mono" else 0)
    fb.setupMaxp()
    head = fb.font["head"]
    head.created = head.modified = FIXED_TIME
    head.macStyle = (1 if weight == 700 else 0) | (2 if italic else 0)
    head.fontRevision = 1.0
    assert sorted(fb.font.keys()) == sorted(["GlyphOrder", "OS/2", "cmap", "glyf", "head", "hhea", "hmtx",
                                             "loca", "maxp", "name", "post"]), sorted(fb.font.keys())
    path = OUT_DIR / f"{ps_name}.ttf"
    fb.font.recalcTimestamp = False
    fb.font.save(path)
    return path


def licence_text(copyright_file):
    """The licence paragraph of the 'Files: *' stanza of a Debian copyright file."""
    lines = pathlib.Path(copyright_file).read_text(encoding="utf-8").splitlines()
    out, copying, in_main = [], False, False
    for line in lines:
        if line.startswith("Files:"):
            in_main = line.strip() == "Files: *"
            copying = False
            continue
        if not in_main:
            continue
        if line.startswith("Copyright:") or line.startswith("License:"):
            copying = True
            out.append(line)
            continue
        if copying and line.startswith(" "):
            out.append("" if line.strip() == "." else line[1:])
        elif line and not line.startswith(" "):
            copying = False
    return "\n".join(out).rstrip() + "\n"


def main():
    OUT_DIR.mkdir(parents=True, exist_ok=True)
    for std, family, style, path in FONTS:
        out = build(std, family, style, path)
        print(f"{std:22} {out.name:40} {out.stat().st_size}")
    (OUT_DIR / "LICENSE-Liberation.txt").write_text(
        "MiralotenPreviewSans, MiralotenPreviewSerif and MiralotenPreviewMono are Modified Versions of the\n"
        "Liberation 2 fonts (Debian package fonts-liberation2), under the SIL Open Font License 1.1.\n\n"
        + licence_text("/usr/share/doc/fonts-liberation2/copyright"), encoding="utf-8")
    (OUT_DIR / "LICENSE-DejaVu.txt").write_text(
        "MiralotenPreviewSymbol and MiralotenPreviewDingbats are renamed and modified glyphs of DejaVu Sans\n"
        "(Debian package fonts-dejavu-core), itself derived from Bitstream Vera.\n\n"
        + licence_text("/usr/share/doc/fonts-dejavu-core/copyright"), encoding="utf-8")


if __name__ == "__main__":
    main()
