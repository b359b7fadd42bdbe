"""shape_text against HarfBuzz (uharfbuzz) on Debian's DejaVu, Liberation and
Noto fonts, and on small fontTools-made fonts for what those lack (reverse
chaining, extension lookups, mark filtering sets, a "deva"-only font).

HarfBuzz is given the script and direction that shape_text decides itself
(the first script-deciding character, right to left from the first
right-to-left character) and its default cluster level; glyph ids, clusters,
advances and offsets must be equal. The deliberate differences are listed in
ACCEPTED_DIFFERENCES, each with the check that still holds for it."""
import ctypes
import io
import json
import os
import pathlib

import pytest
import uharfbuzz as hb

from conftest import take_buffer
from shape_fonts import make_font

FONTS = {
    "DejaVuSans": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "LiberationSerif": "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
    "LiberationSans": "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "NotoSans": "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "NotoNaskhArabic": "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
    "NotoSansArabic": "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
    "NotoSansHebrew": "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
    "NotoSansDevanagari": "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
}

LATIN = ["office affluent fjord", "AVATAR WAVE Tomorrow", "Ŝtupo façade naïve", "e\u0301 a\u0300\u0316 x\u0301\u0316",
         "1\u20442 and 3\u204416", "Привет мир", "Καλημέρα κόσμε", "Straße \ufb01 ǅ", "(a [b] {c})",
         "don't \"quote\" — dash…", "x\u00ady", "0123456789", "\u2003a\u2009b\u202fc", "ῷ ᾅ ậ ệ", "12 34"]
ARABIC = ["بسم الله الرحمن الرحيم", "ب", "بب", "ببب", "باب", "ب\u200cب", "بَّ", "مُحَمَّد", "١٢٣ ٤٥",
          "السلام عليكم (مرحبا)", "لا إله", "كتب «الكتاب»", "عربي English 12"]
HEBREW = ["שלום עולם", "(א) [ב]", "עברית English 123", "abc \u05d0"]
DEVANAGARI = ["नमस्ते", "क्षि", "र्क", "हिन्दी", "कि", "र्कि", "ा", "क़", "द्ध", "र्क्षि"]

# (font, texts) whose every glyph must equal HarfBuzz's.
MATCHING = [
    ("DejaVuSans", LATIN + ARABIC + HEBREW),
    ("LiberationSerif", LATIN + HEBREW),
    ("LiberationSans", LATIN + HEBREW),
    ("NotoSans", LATIN),
    ("NotoNaskhArabic", LATIN + ARABIC),
    # Its "ignore" exceptions keep HEH's form after DAL and ALEF.
    ("NotoSansArabic", ARABIC + ["ده", "اه", "داه", "وهه", "ذهب", "الله"]),
    ("NotoSansHebrew", ["שלום עולם", "(א) [ב]", "עברית 123"]),
    ("NotoSansDevanagari", DEVANAGARI),
]


def same_glyph_multiset(ours, theirs):
    return sorted(g[1] for g in ours) == sorted(g[1] for g in theirs)


def same_glyphs_and_clusters(ours, theirs):
    return [g[:2] for g in ours] == [g[:2] for g in theirs]


def same_glyphs(ours, theirs):
    return [g[1] for g in ours] == [g[1] for g in theirs]


# Deliberate differences: (reason, font, text, what still agrees).
ACCEPTED_DIFFERENCES = [
    # Devanagari is shaped per word, not per syllable: a reph that does not
    # start the word stays where "rphf" made it, clusters span the word.
    ("word-based Devanagari", "NotoSansDevanagari", "कर्म", same_glyph_multiset),
    ("word-based Devanagari", "NotoSansDevanagari", "श्री", same_glyph_multiset),
    ("word-based Devanagari", "NotoSansDevanagari", "स्त्री", same_glyph_multiset),
    # Default ignorables stay as zero-width space glyphs and take part in
    # pair positioning and clusters like any glyph.
    ("default ignorables kept as zero-width space glyphs", "DejaVuSans", "A\u200dB\u200cC", same_glyphs),
    ("default ignorables kept as zero-width space glyphs", "NotoNaskhArabic", "ب\u200dب", same_glyph_multiset),
    # A face without Hebrew mark positioning: HarfBuzz places the mark itself
    # and zeroes its advance; here it keeps the face's advance and no offset.
    ("HarfBuzz's fallback mark positioning", "LiberationSans", "\u05d1\u05b9", same_glyphs_and_clusters),
    # Composition keeps the exclusions, so a shin with its dot becomes the
    # face's presentation form U+FB2A.
    ("Hebrew presentation forms", "NotoSansHebrew", "שָׁלוֹם", None),
    ("Hebrew presentation forms", "DejaVuSans", "בְּרֵאשִׁית", None),
]


def font_bytes(name):
    path = pathlib.Path(FONTS[name])
    if not path.exists():
        if os.environ.get("MIRALOTEN_APT_FAILED"):
            pytest.skip(f"{path} could not be installed")
        pytest.fail(f"{path} is missing (scripts/test.sh installs the Debian font packages)")
    return path.read_bytes()


@pytest.fixture(scope="module")
def shape(hooks):
    """shape_text as (cluster, glyph id, x advance, x offset, y offset) per
    glyph, checked to give the same with the font's ShapeCache as without."""
    hooks.mqh_shape_text.restype = ctypes.c_void_p
    hooks.mqh_shape_text.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
                                     ctypes.c_int, ctypes.POINTER(ctypes.c_size_t)]

    def raw(font, text, use_cache):
        data = text.encode()
        n = ctypes.c_size_t()
        return take_buffer(hooks, hooks.mqh_shape_text(font, len(font), data, len(data), use_cache, ctypes.byref(n)),
                           n.value)

    def run(font, text):
        plain = raw(font, text, 0)
        assert raw(font, text, 1) == plain, f"cached shaping differs for {text!r}"
        out = json.loads(plain)
        if out is None:
            return None
        return [(g[0], g[6], g[2], g[4], g[5]) for g in out["glyphs"]]
    return run


SCRIPT_RANGES = [((0x370, 0x3FF), "Grek"), ((0x1F00, 0x1FFF), "Grek"), ((0x400, 0x52F), "Cyrl"),
                 ((0x2DE0, 0x2DFF), "Cyrl"), ((0xA640, 0xA69F), "Cyrl"), ((0x590, 0x5FF), "Hebr"),
                 ((0xFB1D, 0xFB4F), "Hebr"), ((0x600, 0x8FF), "Arab"), ((0xFB50, 0xFDFF), "Arab"),
                 ((0xFE70, 0xFEFE), "Arab"), ((0xE00, 0xE7F), "Thai"), ((0x900, 0x97F), "Deva"),
                 ((0xA8E0, 0xA8FF), "Deva"), ((0x41, 0x24F), "Latn"), ((0x1E00, 0x1EFF), "Latn")]


def script_of(text):
    for ch in text:
        for (a, b), script in SCRIPT_RANGES:
            if a <= ord(ch) <= b:
                return script
    return "Zyyy"


def rtl_of(text):
    for ch in text:
        c = ord(ch)
        if c in (0x202A, 0x202D, 0x2066):
            return False
        if c in (0x202B, 0x202E, 0x2067):
            return True
        if 0x590 <= c <= 0x8FF or 0xFB1D <= c <= 0xFDFF or 0xFE70 <= c <= 0xFEFE or 0x1EE00 <= c <= 0x1EEFF:
            return True
    return False


def harfbuzz(font, text, features=None, language=None):
    buf = hb.Buffer()
    buf.add_utf8(text.encode())
    buf.script = script_of(text)
    buf.direction = "rtl" if rtl_of(text) else "ltr"
    if language:
        buf.language = language
    hb.shape(hb.Font(hb.Face(font)), buf, features or {})
    return [(i.cluster, i.codepoint, p.x_advance, p.x_offset, p.y_offset)
            for i, p in zip(buf.glyph_infos, buf.glyph_positions)]


@pytest.mark.parametrize("name,texts", MATCHING, ids=[m[0] for m in MATCHING])
def test_system_fonts_match_harfbuzz(shape, name, texts):
    font = font_bytes(name)
    for text in texts:
        assert shape(font, text) == harfbuzz(font, text), text


@pytest.mark.parametrize("reason,name,text,check", ACCEPTED_DIFFERENCES,
                         ids=[f"{a[0]}:{a[2]}" for a in ACCEPTED_DIFFERENCES])
def test_accepted_differences(shape, reason, name, text, check):
    font = font_bytes(name)
    ours, theirs = shape(font, text), harfbuzz(font, text)
    assert ours is not None and ours != theirs, f"{reason}: no longer differs, move it to MATCHING"
    if check is not None:
        assert check(ours, theirs), reason


def test_hebrew_presentation_form_is_the_faces_glyph(shape):
    font = font_bytes("NotoSansHebrew")
    glyph_of = hb.Font(hb.Face(font)).get_nominal_glyph
    ours = shape(font, "\u05e9\u05c1")  # shin, shin dot
    assert [g[1] for g in ours] == [glyph_of(0xFB2A)]


def test_script_missing_from_gsub_gives_nothing(shape):
    # The Devanagari face's GSUB lists neither "latn" nor "DFLT".
    font = font_bytes("NotoSansDevanagari")
    assert shape(font, "abc") is None
    assert shape(font, "क abc") is not None


# --- Small fonts made with fontTools ---------------------------------------

REVERSE_CHAINING = """
languagesystem DFLT dflt;
languagesystem latn dflt;
lookup rev { rsub [u0061 u0062] u0062' u0063 by u0064; rsub u0062' u0064 by u0065; } rev;
feature calt { lookup rev; } calt;
"""

EXTENSIONS = """
languagesystem DFLT dflt;
languagesystem latn dflt;
lookup subst useExtension { sub u0061 by u0062; } subst;
lookup ligs useExtension { sub u0066 u0069 by f_i; } ligs;
lookup kern1 useExtension { pos u0041 u0056 -120; pos u0056 u0041 -80; } kern1;
lookup ctx useExtension { sub u0063' lookup subst u0061' lookup subst; } ctx;
feature liga { lookup ligs; } liga;
feature calt { lookup ctx; } calt;
feature ccmp { lookup subst; } ccmp;
feature kern { lookup kern1; } kern;
"""

MARK_FILTERING = """
languagesystem DFLT dflt;
languagesystem latn dflt;
@ACUTE = [u0301];
@GRAVE = [u0300];
table GDEF { GlyphClassDef [u0066 u0069 u0061], [f_i], [u0301 u0300], ; } GDEF;
lookup skip_acute { lookupflag UseMarkFilteringSet @GRAVE; sub u0066 u0069 by f_i; } skip_acute;
lookup base { markClass u0301 <anchor 0 0> @TOP; pos base u0061 <anchor 250 700> mark @TOP; } base;
feature liga { lookup skip_acute; } liga;
feature mark { lookup base; } mark;
"""

# "ignore" rules compile to context rules without lookup records, each in a subtable of its own
# ahead of the rule it makes an exception to: once one matches, the lookup is done at that glyph.
IGNORE_RULES = """
languagesystem DFLT dflt;
languagesystem latn dflt;
lookup ignore_sub { ignore sub u0061 u0062'; subtable; sub u0062' by u0063; } ignore_sub;
lookup ignore_pos { ignore pos u0061 u0063'; subtable; pos u0063' 100; } ignore_pos;
feature calt { lookup ignore_sub; } calt;
feature kern { lookup ignore_pos; } kern;
"""

DEVA_ONLY = """
languagesystem deva dflt;
feature pres { sub u0915 by ka_alt; } pres;
feature blws { sub u094D by virama_alt; } blws;
"""

DEVA_BOTH = """
languagesystem deva dflt;
languagesystem dev2 dflt;
feature pres { script deva; sub u0915 by ka_alt; script dev2; sub u0915 by ka_dev2; } pres;
"""


@pytest.mark.parametrize("chars,fea,extra,texts", [
    ("abcde", REVERSE_CHAINING, (), ["abbbc", "bbc", "abc", "xbbcb"]),
    ("abcfiAV", EXTENSIONS, ("f_i",), ["a", "fi", "ca", "cab", "AVA VA"]),
    ("afi\u0300\u0301", MARK_FILTERING, ("f_i",), ["f\u0300i", "f\u0301i", "a\u0301", "f\u0301\u0300i"]),
    ("abc", IGNORE_RULES, (), ["ab", "bb", "cab", "b", "ac", "cc", "abc"]),
], ids=["reverse chaining", "extensions", "mark filtering sets", "ignore rules"])
def test_fixture_fonts_match_harfbuzz(shape, chars, fea, extra, texts):
    font = make_font(chars, fea, extra, mark_glyphs={"u0300", "u0301"})
    for text in texts:
        assert shape(font, text) == harfbuzz(font, text), text


def test_devanagari_falls_back_to_deva_and_prefers_dev2(shape):
    deva_only = make_font("\u0915\u094D\u093F", DEVA_ONLY, ("ka_alt", "virama_alt"))
    glyphs = hb.Font(hb.Face(deva_only))
    ka_alt = glyphs.get_glyph_from_name("ka_alt")
    virama_alt = glyphs.get_glyph_from_name("virama_alt")
    assert [g[1] for g in shape(deva_only, "\u0915\u094D")] == [ka_alt, virama_alt]
    assert shape(deva_only, "\u0915") == harfbuzz(deva_only, "\u0915")
    both = make_font("\u0915", DEVA_BOTH, ("ka_alt", "ka_dev2"))
    assert [g[1] for g in shape(both, "\u0915")] == [hb.Font(hb.Face(both)).get_glyph_from_name("ka_dev2")]


def with_required_feature(font, feature_tag):
    """The font with its `feature_tag` feature made the required feature of
    the default language system (and left out of its feature list)."""
    from fontTools.ttLib import TTFont
    tt = TTFont(io.BytesIO(font))
    gsub = tt["GSUB"].table
    index = next(i for i, r in enumerate(gsub.FeatureList.FeatureRecord) if r.FeatureTag == feature_tag)
    for record in gsub.ScriptList.ScriptRecord:
        lang = record.Script.DefaultLangSys
        lang.ReqFeatureIndex = index
        lang.FeatureIndex = [i for i in lang.FeatureIndex if i != index]
        lang.FeatureCount = len(lang.FeatureIndex)
    out = io.BytesIO()
    tt.save(out)
    return out.getvalue()


def test_required_feature_only_when_asked(shape):
    """Accepted difference: a required feature runs only when its tag is among
    the stage's; HarfBuzz always applies it."""
    font = with_required_feature(make_font("ab", "languagesystem DFLT dflt;\nlanguagesystem latn dflt;\n"
                                                 "feature ss01 { sub u0061 by u0062; } ss01;\n"), "ss01")
    a, b = (hb.Font(hb.Face(font)).get_nominal_glyph(c) for c in (0x61, 0x62))
    assert [g[1] for g in shape(font, "a")] == [a]
    assert [g[1] for g in harfbuzz(font, "a")] == [b]
    font = with_required_feature(make_font("ab", "languagesystem DFLT dflt;\nlanguagesystem latn dflt;\n"
                                                 "feature liga { sub u0061 by u0062; } liga;\n"), "liga")
    assert [g[1] for g in shape(font, "a")] == [b]
    assert [g[1] for g in shape(font, "\U000F0001a")] == [a]  # ligatures switched off


def test_language_systems_are_never_chosen_by_language(shape):
    """Accepted difference: the default LangSys serves every language, and a
    script without one uses its first LangSys."""
    font = make_font("abcd", "languagesystem DFLT dflt;\nlanguagesystem latn dflt;\nlanguagesystem latn TRK;\n"
                             "feature locl { script latn; language dflt; sub u0063 by u0064;\n"
                             "  language TRK exclude_dflt; sub u0061 by u0062; } locl;\n")
    assert shape(font, "ac") == harfbuzz(font, "ac")
    assert shape(font, "ac") != harfbuzz(font, "ac", language="tr")
    font = make_font("ab", "languagesystem DFLT dflt;\nlanguagesystem latn TRK;\n"
                           "feature locl { script latn; language TRK; sub u0061 by u0062; } locl;\n")
    assert shape(font, "a") == harfbuzz(font, "a", language="tr") != harfbuzz(font, "a")
