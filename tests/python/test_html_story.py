"""Story compile: counter formats against a model of the additive counter
algorithm over the ready-made W3C tables, and the story's words against
the rendered text of the body."""
import ctypes

import pytest

from conftest import take_buffer


def _call_text(hooks, fn, *args):
    f = getattr(hooks, fn)
    f.restype = ctypes.c_void_p
    n = ctypes.c_size_t()
    ptr = f(*args, ctypes.byref(n))
    return take_buffer(hooks, ptr, n.value).decode("utf-8")


def _additive_table(digits, ten, hundred, thousand, one_with_digit):
    rows = []
    for marker, weight in ((thousand, 1000), (hundred, 100), (ten, 10)):
        for n in range(9, 0, -1):
            prefix = digits[n - 1] if (n > 1 or one_with_digit) else ""
            rows.append((n * weight, prefix + marker))
    for n in range(9, 0, -1):
        rows.append((n, digits[n - 1]))
    return rows


# additive-symbols of the ready-made counter styles, range 1..9999
TABLES = {
    2: _additive_table("一二三四五六七八九", "十", "百", "千", False),
    3: _additive_table("壱弐参四伍六七八九", "拾", "百", "阡", True),
    4: _additive_table(["일", "이", "삼", "사", "오", "육", "칠", "팔", "구"], "십", "백", "천", True),
    5: _additive_table("壹貳參四五六七八九", "拾", "百", "仟", True),
}
CJK_DECIMAL = "〇一二三四五六七八九"


def _additive(value, rows):
    # The counter-styles additive algorithm: each symbol as often as it fits.
    out = ""
    for weight, symbol in rows:
        reps, value = divmod(value, weight)
        out += symbol * reps
    assert value == 0
    return out


@pytest.mark.parametrize("style", sorted(TABLES))
def test_additive_cjk_counters_match_the_model(hooks, style):
    rows = TABLES[style]
    for value in range(1, 10000):
        assert _call_text(hooks, "mqh_html_cjk_counter", style, ctypes.c_ulonglong(value)) == _additive(value, rows)
    for value in (0, 10000, 123456):
        expected = "".join(CJK_DECIMAL[int(d)] for d in str(value))
        assert _call_text(hooks, "mqh_html_cjk_counter", style, ctypes.c_ulonglong(value)) == expected


DOCUMENTS = [
    ("<h1>Head  line</h1><p>Some <b>bold</b> and <i>italic</i> text.</p>", ""),
    ("<div>one<div>two</div>three</div>", ""),
    ("<p>a <span style='display:none'>hidden</span> b</p>", ""),
    ("<pre>  keep   spaces\n here</pre>", ""),
    ("<p style='white-space: pre-line'>x  \n\n  y</p>", ""),
    ("<p>up<sup>2</sup> down<sub>i</sub></p>", ""),
    ("<p class=t>shout</p>", ".t { text-transform: uppercase }"),
]


@pytest.mark.parametrize("html,css", DOCUMENTS)
def test_story_words_equal_the_rendered_text(hooks, html, css):
    text = _call_text(hooks, "mqh_html_story_texts", html.encode(), len(html.encode()), css.encode(),
                      len(css.encode()))
    words = text.replace("\u2028", " ").split()
    # The reference: the body's visible words (display none removed, tags
    # dropped), transformed where the sheet says so.
    import html.parser as hp

    blocks = {"h1", "h2", "p", "div", "pre", "body", "li"}

    class Visible(hp.HTMLParser):
        def __init__(self):
            super().__init__()
            self.text, self.hidden = "", 0

        def handle_starttag(self, tag, attrs):
            if self.hidden or "display:none" in (dict(attrs).get("style") or ""):
                self.hidden += 1
            if tag in blocks:
                self.text += " "

        def handle_endtag(self, tag):
            if self.hidden:
                self.hidden -= 1
            if tag in blocks:
                self.text += " "

        def handle_data(self, data):
            if not self.hidden:
                self.text += data

    v = Visible()
    v.feed(html)
    expected = v.text.split()
    if "uppercase" in css:
        expected = [w.upper() for w in expected]
    assert [w for w in words] == expected
