"""Small TrueType fonts made with fontTools for the shaping tests and the
shaping fuzz seeds (tools/make_shape_fuzz_seeds.py)."""
import io

from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


def make_font(chars, fea, extra_glyphs=(), advance=500, mark_glyphs=()):
    """A font mapping each character of `chars` to an empty glyph named
    "u<hex>", plus `extra_glyphs`, with the features of `fea` (feature file
    syntax). Glyph i advances advance + 10 * i, marks 0. Returns its bytes."""
    names = [f"u{ord(c):04X}" for c in chars] + list(extra_glyphs)
    order = [".notdef", "space"] + names
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x20: "space", **{ord(c): f"u{ord(c):04X}" for c in chars}})
    fb.setupGlyf({n: TTGlyphPen(None).glyph() for n in order})
    fb.setupHorizontalMetrics({n: (0 if n in mark_glyphs else advance + 10 * i, 0) for i, n in enumerate(order)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Fixture", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    addOpenTypeFeaturesFromString(fb.font, fea)
    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()
