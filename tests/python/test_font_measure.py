"""Text measurement against fontTools and HarfBuzz: Latin-1 text is measured
from the face's metrics (hmtx advances plus the legacy kern pairs, read here
with fontTools), other text by shaping (the sum of HarfBuzz's advances, for
texts the shaping tests show equal to HarfBuzz); then fallback runs and the
glyph report over real fonts."""
import pytest
import uharfbuzz as hb
from fontTools.ttLib import TTFont

from font_hooks import font_path, fonthooks  # noqa: F401


def scaled(units, size, upem):
    """units x size / upem in thousandths of a point, halves up."""
    milli = round(size * 1000)
    return (2 * units * milli + upem) // (2 * upem) / 1000 if units > 0 else 0.0


def metrics_width(tt, text):
    cmap, hmtx = tt.getBestCmap(), tt["hmtx"]
    pairs = {}
    for sub in tt["kern"].kernTables if "kern" in tt else []:
        if getattr(sub, "format", None) == 0 and sub.coverage & 5 == 1:
            for (a, b), v in sub.kernTable.items():
                pairs[(a, b)] = pairs.get((a, b), 0) + v
    space = hmtx[cmap[32]][0] if 32 in cmap else 0
    total, previous = 0, None
    for ch in text:
        name = cmap.get(ord(ch)) if 32 <= ord(ch) <= 255 else None
        total += hmtx[name][0] if name else space
        if previous and name:
            total += pairs.get((previous, name), 0)
        previous = name
    return total


@pytest.mark.parametrize("name", ["DejaVuSans.ttf", "DejaVuSerif-Italic.ttf"])
def test_latin1_widths_are_hmtx_plus_kern(fonthooks, name):
    path = font_path("fonts-dejavu-core", name)
    tt = TTFont(path)
    assert "kern" in tt
    texts = ["AVATAR WAVE To", "Ta Te Yo LT", "naïve café", "", "Straße ÀÉÎõü", "A\u00a0V"]
    with fonthooks.registry([path]) as reg:
        family = reg.names()[0]
        for text in texts:
            expect = scaled(metrics_width(tt, text), 12, tt["head"].unitsPerEm)
            assert reg.width(family, 12, text) == expect, text
            assert reg.width(family, 12, text, mode=1) == expect, text
        assert reg.width(family, 12, "AV") < reg.width(family, 12, "A") + reg.width(family, 12, "V")


def harfbuzz_advance(data, text, features=None):
    buf = hb.Buffer()
    buf.add_str(text)
    buf.guess_segment_properties()
    hb.shape(hb.Font(hb.Face(data)), buf, features or {})
    return sum(p.x_advance for p in buf.glyph_positions)


def test_shaped_widths_are_harfbuzz_advance_sums(fonthooks):
    path = font_path("fonts-dejavu-core", "DejaVuSans.ttf")
    data = open(path, "rb").read()
    upem = TTFont(path)["head"].unitsPerEm
    with fonthooks.registry([path]) as reg:
        family = reg.names()[0]
        for text in ["Привет мир", "Καλημέρα κόσμε", "שלום עולם", "بسم الله الرحمن الرحيم", "Ŝtupo façade"]:
            assert reg.width(family, 10.5, text) == scaled(harfbuzz_advance(data, text), 10.5, upem), text
    with fonthooks.registry([path], shaping=False) as reg:
        # Shaping off: each character's nominal advance, as an unshaped
        # writer draws it: no kerning, no joining, no room for an invisible
        # character.
        tt = TTFont(path)
        cmap, hmtx = tt.getBestCmap(), tt["hmtx"]
        for text in ["aΩb", "AV\u200dAV", "\u0628\u0633\u0645 \u05e9\u05dc"]:
            units = sum(hmtx[cmap[ord(c)]][0] for c in text if c != "\u200d")
            assert reg.width(family, 12, text) == scaled(units, 12, upem), text


def test_feature_switches_change_the_width(fonthooks):
    path = font_path("fonts-dejavu-core", "DejaVuSans.ttf")
    data = open(path, "rb").read()
    upem = TTFont(path)["head"].unitsPerEm
    with fonthooks.registry([path]) as reg:
        family = reg.names()[0]
        plain, no_kern = reg.width(family, 12, "AVAV"), reg.width(family, 12, "AVAV", mode=2)
        assert no_kern > plain
        assert no_kern == scaled(harfbuzz_advance(data, "AVAV", {"kern": False}), 12, upem)


def test_fallback_runs_and_glyph_report(fonthooks):
    latin = font_path("fonts-dejavu-core", "DejaVuSans.ttf")
    cjk_free = font_path("fonts-liberation2", "LiberationSerif-Regular.ttf")
    with fonthooks.registry([cjk_free, latin]) as reg:
        serif, sans = reg.names()
        out = reg.fallback([serif, "Helvetica"], "aΩ\u2200b\U0010FFFD")
        # U+2200 is in DejaVu only; U+10FFFD in no registered face.
        assert out["runs"] == [[serif, "aΩ"], [sans, "\u2200"], [serif, "b\U0010FFFD"]]
        assert out["report"] == [{"codepoint": 0x10FFFD, "char": "\U0010FFFD", "fonts_tried": [serif], "count": 1}]
        twice = reg.fallback(["Nothing", serif], "\U0010FFFDx\U0010FFFD")
        assert twice["report"][0]["count"] == 2
        assert reg.fallback(["Nothing", "Helvetica"], "\U0010FFFD")["report"] == []
        assert reg.fallback(["Nothing", "Helvetica"], "a\u00e9\u20ac")["runs"] == [["Helvetica", "a\u00e9\u20ac"]]
