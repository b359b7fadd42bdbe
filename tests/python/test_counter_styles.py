"""List markers and counter texts of every predefined list style, checked
against WeasyPrint's counter-style renderer (its user-agent @counter-style
rules are the CSS Counter Styles predefined tables) for 1..9999 and for
negative values, and against a short model of the Chinese and Ethiopic
algorithms, which WeasyPrint does not provide.

Where this engine departs from CSS Counter Styles on purpose, the departure
is named in DEPARTURES and the cases it covers are left out of the
comparison:
- roman values above 3999 are capped at "MMMCMXCIX" (CSS: decimal);
- cjk-earthly-branch and cjk-heavenly-stem are fixed lists, later values are
  decimal (CSS: alphabetic, 13 is "子子");
- zero and negative values are ASCII decimal with "-" in every style (CSS:
  the style's own digits and zero symbol, "マイナス" and "마이너스" for
  Japanese and Korean);
- decimal-leading-zero pads the magnitude ("-07"; CSS counts the sign: "-7");
- Korean styles write values above 9999 in CJK decimal digits like the
  Japanese ones (CSS: ASCII decimal);
- the square bullet is U+25A0 "■" (WeasyPrint: U+25AA "▪").
"""
import ctypes
import random

import pytest

from conftest import take_buffer

KINDS = [
    "auto", "none", "disc", "circle", "square", "decimal", "decimal-leading-zero", "arabic-indic", "armenian",
    "bengali", "cambodian", "cjk-decimal", "cjk-earthly-branch", "cjk-heavenly-stem", "devanagari",
    "ethiopic-numeric", "georgian", "gujarati", "gurmukhi", "hebrew", "japanese-informal", "japanese-formal",
    "kannada", "korean-hangul-formal", "korean-hanja-informal", "korean-hanja-formal", "lao", "lower-armenian",
    "malayalam", "mongolian", "myanmar", "oriya", "persian", "simp-chinese-informal", "simp-chinese-formal", "tamil",
    "telugu", "thai", "tibetan", "trad-chinese-informal", "trad-chinese-formal", "lower-roman", "upper-roman",
    "lower-alpha", "upper-alpha", "lower-greek", "hiragana", "hiragana-iroha", "katakana", "katakana-iroha",
    "disclosure-open", "disclosure-closed",
]
BULLETS = {"disc", "circle", "square", "disclosure-open", "disclosure-closed"}
# WeasyPrint names the upper Armenian style "armenian" and "upper-armenian".
WEASY_NAME = {"armenian": "upper-armenian"}
MODELLED = {"ethiopic-numeric", "simp-chinese-informal", "simp-chinese-formal", "trad-chinese-informal",
            "trad-chinese-formal"}

DEPARTURES = {
    "roman above 3999": lambda name, v: name.endswith("-roman") and v > 3999,
    "fixed CJK lists": lambda name, v: name in ("cjk-earthly-branch", "cjk-heavenly-stem") and v > 10,
    "plain zero and negatives": lambda name, v: v <= 0,
    "Korean above 9999 in CJK digits": lambda name, v: name.startswith("korean-") and v > 9999,
}


def engine_texts(hooks, name, start, end, mode=0):
    fn = hooks.mqh_counter_texts
    fn.argtypes = [ctypes.c_uint32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p
    n = ctypes.c_size_t()
    ptr = fn(KINDS.index(name), start, end, mode, ctypes.byref(n))
    return take_buffer(hooks, ptr, n.value).decode().split("\n")[:-1]


@pytest.fixture(scope="module")
def weasy():
    counters = pytest.importorskip("weasyprint.html")
    return counters.UA_COUNTER_STYLE


def departure(name, v):
    return any(rule(name, v) for rule in DEPARTURES.values())


@pytest.mark.parametrize("name", [k for k in KINDS[2:] if k not in MODELLED])
def test_predefined_styles_match_weasyprint(hooks, weasy, name):
    extra = [10000, 10999, 11000, 19999, 20000, 2147483647, -1, -7, -12, -9999, -2147483648, 0]
    got_texts = dict(zip(range(1, 10000), engine_texts(hooks, name, 1, 9999)))
    for v in extra:
        got_texts[v] = engine_texts(hooks, name, v, v)[0]
    wname = WEASY_NAME.get(name, name)
    mismatches = []
    for v, got in got_texts.items():
        if name in BULLETS:
            if name == "square":
                assert got == "\u25a0"
                continue
            assert got == weasy.render_marker(wname, v).strip(), (name, v)
            continue
        if departure(name, v) or (name == "decimal-leading-zero" and v < 0):
            continue
        want = weasy.render_value(v, wname)
        if got != want:
            mismatches.append((v, got, want))
    assert not mismatches[:5], (name, mismatches[:5])


@pytest.mark.parametrize("name", [k for k in KINDS[5:50] if k not in MODELLED])
def test_markers_match_weasyprint(hooks, weasy, name):
    wname = WEASY_NAME.get(name, name)
    texts = engine_texts(hooks, name, 1, 2000, mode=1)
    for v in list(range(1, 200)) + random.Random(name).sample(range(200, 2001), 100):
        if departure(name, v):
            continue
        assert texts[v - 1] == weasy.render_marker(wname, v), (name, v)


def chinese_model(n, digits, markers, informal):
    """The Chinese algorithm of CSS Counter Styles for 1..9999."""
    out = []
    places = [(n // 1000) % 10, (n // 100) % 10, (n // 10) % 10, n % 10]
    for i, d in enumerate(places):
        place = 3 - i
        if d == 0:
            out.append(None)
        elif informal and place == 1 and d == 1 and n < 20:
            out.append(markers[1])
        else:
            out.append(digits[d] + markers[place])
    while out and out[0] is None:
        out.pop(0)
    while out and out[-1] is None:
        out.pop()
    text, last_zero = "", False
    for item in out:
        if item is None:
            if not last_zero:
                text += digits[0]
            last_zero = True
        else:
            text += item
            last_zero = False
    return text


def ethiopic_model(n):
    """The Ethiopic numeric algorithm of CSS Counter Styles."""
    if n == 1:
        return "\u1369"
    groups = []
    s = str(n)
    if len(s) % 2:
        s = "0" + s
    groups = [int(s[i:i + 2]) for i in range(0, len(s), 2)]  # most significant first
    count = len(groups)
    text = ""
    for pos, g in enumerate(groups):
        index = count - 1 - pos
        digits = ""
        if g:
            if not ((g == 1 and pos == 0) or (g == 1 and index % 2 == 1)):
                if g >= 10:
                    digits += chr(0x1372 + g // 10 - 1)
                if g % 10:
                    digits += chr(0x1369 + g % 10 - 1)
            text += digits
            if index % 2 == 1:
                text += "\u137B"
        if index % 2 == 0 and index:
            text += "\u137C"
    return text


CHINESE = {
    "simp-chinese-informal": ("零一二三四五六七八九", ["", "十", "百", "千"], True),
    "trad-chinese-informal": ("零一二三四五六七八九", ["", "十", "百", "千"], True),
    "simp-chinese-formal": ("零壹贰叁肆伍陆柒捌玖", ["", "拾", "佰", "仟"], False),
    "trad-chinese-formal": ("零壹貳參肆伍陸柒捌玖", ["", "拾", "佰", "仟"], False),
}


@pytest.mark.parametrize("name", sorted(CHINESE))
def test_chinese_styles_match_model(hooks, name):
    digits, markers, informal = CHINESE[name]
    texts = engine_texts(hooks, name, 1, 9999)
    for v in range(1, 10000):
        assert texts[v - 1] == chinese_model(v, digits, markers, informal), (name, v)
    assert engine_texts(hooks, name, 12345, 12345) == ["一二三四五"]


def test_ethiopic_matches_model(hooks):
    texts = engine_texts(hooks, "ethiopic-numeric", 1, 9999)
    for v in range(1, 10000):
        assert texts[v - 1] == ethiopic_model(v), v
    for v in (10000, 12345, 100000, 1000000, 10101010, 2147483647):
        assert engine_texts(hooks, "ethiopic-numeric", v, v) == [ethiopic_model(v)], v
