"""Colours against independent readers and converters.

tinycss2's CSS Color 4 parser decides accept/reject for hex, named, rgb(),
hsl() and hwb() texts and gives the named table and the exact values of hex
and rgb() colours; coloraide converts lab(), lch(), oklab(), oklch(),
color() in its nine spaces and color-mix() in its fifteen, gamut-mapped by
clipping, and must agree within 1e-4.

Two sets of constants are the engine's own choice and are handed to
coloraide: the Lab reference white (0.96422, 1, 0.82521) in place of the
one derived from the D50 chromaticity, and the A98 and ProPhoto matrices.
Everything else (transfer functions, the Bradford adaptation, OKLab,
Display P3, Rec. 2020, chroma and hue, premultiplied mixing and hue
interpolation) is coloraide's.
"""
import ctypes
import json
import math
import random
import struct

import pytest
import tinycss2.color4
from coloraide import Color as BaseColor
from coloraide import algebra as alg
from coloraide.spaces.a98_rgb import A98RGB
from coloraide.spaces.a98_rgb_linear import A98RGBLinear
from coloraide.spaces.lab import CIELab
from coloraide.spaces.lch import CIELCh
from coloraide.spaces.prophoto_rgb import ProPhotoRGB
from coloraide.spaces.prophoto_rgb_linear import ProPhotoRGBLinear
from coloraide.spaces.rec2020_oetf import Rec2020OETF

from conftest import take_buffer

TOLERANCE = 1e-4


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def f32_div(a, b):
    """a / b rounded once to float32 (both operands exact floats)."""
    from fractions import Fraction

    q = Fraction(a) / Fraction(b)
    lo = f32(float(q))
    # float(q) is the nearest double; correct the rare double rounding.
    candidates = sorted({lo, math.nextafter(lo, -math.inf), math.nextafter(lo, math.inf)}, key=lambda c: abs(Fraction(f32(c)) - q))
    return f32(candidates[0])


@pytest.fixture(scope="module")
def parse(hooks):
    fn = hooks.mqh_css_colors
    fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p

    def run(texts):
        assert all("\n" not in t for t in texts)
        data = "\n".join(texts).encode()
        n = ctypes.c_size_t()
        ptr = fn(data, len(data), ctypes.byref(n))
        out = json.loads(take_buffer(hooks, ptr, n.value))
        assert len(out) == len(texts)
        # Nine significant digits name each float32 exactly.
        return [None if c is None else [f32(v) for v in c] for c in out]

    return run


# --- coloraide with the engine's Lab white and A98 / ProPhoto matrices.
ENGINE_D50 = (0.96422 / (0.96422 + 1 + 0.82521), 1 / (0.96422 + 1 + 0.82521))


class EngineLab(CIELab):
    WHITE = ENGINE_D50


class EngineLCh(CIELCh):
    WHITE = ENGINE_D50


A98_TO_XYZ = [[0.5767309, 0.1855540, 0.1881852], [0.2973769, 0.6273491, 0.0752741], [0.0270343, 0.0706872, 0.9911085]]
XYZ_TO_A98 = [[2.041369, -0.5649464, -0.3446944], [-0.969266, 1.8760108, 0.041556], [0.0134474, -0.1183897, 1.0154096]]
PROPHOTO_TO_XYZ = [[0.7977666, 0.1351813, 0.0313477], [0.2880748, 0.7118352, 0], [0, 0, 0.8251046]]
XYZ_TO_PROPHOTO = [[1.3459433, -0.2556075, -0.0511118], [-0.5445989, 1.5081673, 0.0205351], [0, 0, 1.2118129]]


class EngineA98Linear(A98RGBLinear):
    def to_base(self, coords):
        return alg.matmul_x3(A98_TO_XYZ, coords, dims=alg.D2_D1)

    def from_base(self, coords):
        return alg.matmul_x3(XYZ_TO_A98, coords, dims=alg.D2_D1)


class EngineProPhotoLinear(ProPhotoRGBLinear):
    def to_base(self, coords):
        return alg.matmul_x3(PROPHOTO_TO_XYZ, coords, dims=alg.D2_D1)

    def from_base(self, coords):
        return alg.matmul_x3(XYZ_TO_PROPHOTO, coords, dims=alg.D2_D1)


class Color(BaseColor):
    pass


for space in (EngineLab(), EngineLCh(), EngineA98Linear(), A98RGB(), EngineProPhotoLinear(), ProPhotoRGB()):
    Color.register(space, overwrite=True)
Color.register(Rec2020OETF())

# CSS names of color() spaces -> coloraide names.
COLOR_SPACES = {
    "srgb": "srgb",
    "srgb-linear": "srgb-linear",
    "display-p3": "display-p3",
    "a98-rgb": "a98-rgb",
    "prophoto-rgb": "prophoto-rgb",
    "rec2020": "rec2020-oetf",
    "xyz": "xyz-d65",
    "xyz-d65": "xyz-d65",
    "xyz-d50": "xyz-d50",
}
MIX_SPACES = dict(COLOR_SPACES, hsl="hsl", hwb="hwb", lab="lab", lch="lch", oklab="oklab", oklch="oklch")


def srgb_of(color):
    c = color.convert("srgb").clip()
    return [*c.coords(), c.alpha()]


def assert_close(texts, got, want, tolerance=TOLERANCE):
    for text, g, w in zip(texts, got, want):
        assert g is not None, text
        assert max(abs(a - b) for a, b in zip(g, w)) <= tolerance, (text, g, w)


# --- tinycss2: named colours, hex and the rgb()/hsl()/hwb() forms.

def test_named_colours_match_tinycss2(parse):
    table = tinycss2.color4._COLOR_KEYWORDS
    names = sorted(table)
    assert len(names) == 148
    texts = names + [n.upper() for n in names] + ["transparent", "TRANSPARENT"]
    got = parse(texts)
    for text, color in zip(texts, got):
        if text.lower() == "transparent":
            assert color == [0, 0, 0, 0]
            continue
        assert color == [f32_div(v, 255) for v in table[text.lower()]] + [1], text
    # No system colours, no currentcolor, nothing near a name.
    assert parse(["canvas", "ButtonFace", "currentcolor", "reds", "re d", "grey50"]) == [None] * 6


def _channel_corpus(rng):
    number = lambda: rng.choice(["0", "255", "300", "-5", "12.5", "1e2", ".5", "127.5"])
    percent = lambda: rng.choice(["0%", "50%", "100%", "150%", "-10%", "33.3%"])
    hue = lambda: rng.choice(["0", "120", "-30", "400", "90deg", "0.25turn", "100grad", "3.1rad", "none"])
    alpha = lambda: rng.choice(["0", "0.5", "1", "2", "50%", "-1"])
    junk = lambda: rng.choice(["x", "1px", "#f00", "+", "(1)", "5e", "1 2", "--1", "50px"])
    texts = []
    for _ in range(3000):
        kind = rng.choice(["rgb", "rgba", "hsl", "hsla", "hwb", "RGB", "Hsl"])
        low = kind.lower()
        if low.startswith("rgb"):
            chan = [number] * 3 if rng.random() < 0.5 else [percent] * 3
        elif low.startswith("hsl"):
            chan = [hue, percent, percent]
        else:
            chan = [hue, rng.choice([number, percent]), rng.choice([number, percent])]
        parts = [f() for f in chan]
        if rng.random() < 0.15:
            parts[rng.randrange(3)] = junk()
        if rng.random() < 0.1:
            parts.append(number())
        comma = low != "hwb" and rng.random() < 0.4
        if comma:
            body = ", ".join(parts + ([alpha()] if rng.random() < 0.5 else []))
        else:
            body = " ".join(parts) + (f" / {alpha()}" if rng.random() < 0.5 else "")
        texts.append(f"{kind}({body})")
    for _ in range(600):
        n = rng.choice([1, 2, 3, 4, 5, 6, 7, 8, 9])
        digits = "".join(rng.choice("0123456789abcdefABCDEFgx") for _ in range(n))
        texts.append("#" + digits)
    return texts


def test_accept_reject_matches_tinycss2(parse):
    texts = _channel_corpus(random.Random(15))
    got = parse(texts)
    for text, color in zip(texts, got):
        peer = tinycss2.color4.parse_color(text)
        # hwb() with a bare number hue followed by numbers is where the
        # engine (numbers and percentages mix freely) and tinycss2 agree
        # too; the corpus avoids the forms where the two differ by design.
        assert (color is not None) == (peer is not None), (text, color, peer)
        if color is not None and peer.space == "srgb":
            if text.startswith("#") or "%" not in text:
                want = [min(1.0, max(0.0, c)) for c in peer.coordinates]
                for g, w in zip(color[:3], want):
                    assert abs(g - w) <= 1e-7, (text, color, want)


def test_hsl_hwb_values_match_coloraide(parse):
    rng = random.Random(3)
    texts, want = [], []
    for _ in range(500):
        h, a, b = rng.uniform(-400, 800), rng.uniform(0, 100), rng.uniform(0, 100)
        texts.append(f"hsl({h} {a}% {b}%)")
        want.append(srgb_of(Color("hsl", [h % 360, a / 100, b / 100])))
        texts.append(f"hwb({h} {a / 2}% {b / 2}%)")
        want.append(srgb_of(Color("hwb", [h % 360, a / 200, b / 200])))
    assert_close(texts, parse(texts), want, 2e-6)


# The engine's deliberate differences from CSS Color 4 (and tinycss2): each
# text is read by one of the two only.
@pytest.mark.parametrize(
    "text, expected",
    [
        ("ff0000", [1, 0, 0, 1]),  # hex without "#"
        ("#+f+f+f", [f32_div(15, 255)] * 3 + [1]),  # "+" in a pair
        ("red,", [1, 0, 0, 1]),  # trailing commas
        ("rgb(1 2 3),,", [f32_div(1, 255), f32_div(2, 255), f32_div(3, 255), 1]),
        ("rgb(255 0 0 / none)", [1, 0, 0, 1]),  # alpha "none" is opaque
        ("rgb(51. 0 0)", [f32_div(51, 255), 0, 0, 1]),  # "5." is a number
        ("rgb(255, 0%, none)", [1, 0, 0, 1]),  # numbers, percentages and none mix
        ("rgb(50 %, 0%, 0%)", [0.5, 0, 0, 1]),  # space before "%"
        ("rgb(, 255,, 0, 0)", [1, 0, 0, 1]),  # empty arguments drop out
        ("rgb(255 0 0", None),  # the closing parenthesis is required
        ("hwb(0, 0%, 0%)", None),  # hwb() has no comma syntax
    ],
)
def test_deliberate_differences(parse, text, expected):
    assert (tinycss2.color4.parse_color(text) is None) == (expected is not None)
    assert parse([text]) == [expected]


# --- coloraide: the lab family, color() and color-mix().

def test_lab_family_matches_coloraide(parse):
    rng = random.Random(7)
    texts, want = [], []
    for _ in range(1500):
        alpha = rng.choice([1, 0.25])
        l, a, b = rng.uniform(-5, 105), rng.uniform(-130, 130), rng.uniform(-130, 130)
        texts.append(f"lab({l} {a} {b} / {alpha})")
        want.append(srgb_of(Color("lab", [min(100, max(0, l)), a, b], alpha)))
        c, h = rng.uniform(-10, 160), rng.uniform(-720, 720)
        texts.append(f"LCH({l / 100 * 100}% {c / 150 * 100}% {h}deg)")
        want.append(srgb_of(Color("lch", [min(100, max(0, l)), max(0, c), h % 360])))
        ol, oa, ob = rng.uniform(-0.05, 1.05), rng.uniform(-0.45, 0.45), rng.uniform(-0.45, 0.45)
        texts.append(f"oklab({ol * 100}% {oa} {ob / 0.4 * 100}%)")
        want.append(srgb_of(Color("oklab", [min(1, max(0, ol)), oa, ob])))
        oc = rng.uniform(-0.1, 0.45)
        texts.append(f"oklch({ol} {oc} {h / 360}turn / {alpha * 100}%)")
        want.append(srgb_of(Color("oklch", [min(1, max(0, ol)), max(0, oc), h % 360], alpha)))
    assert_close(texts, parse(texts), want)


@pytest.mark.parametrize("space", sorted(COLOR_SPACES))
def test_color_function_matches_coloraide(parse, space):
    rng = random.Random(space)
    texts, want = [], []
    for _ in range(800):
        v = [rng.uniform(-0.2, 1.2) for _ in range(3)]
        if space.startswith("xyz"):
            v = [rng.uniform(0, 1.1) for _ in range(3)]
        texts.append(f"color({space} {v[0]} {v[1] * 100}% {v[2]})")
        want.append(srgb_of(Color(COLOR_SPACES[space], v)))
    assert_close(texts, parse(texts), want)
    # The inverse direction, through the relative form.
    origin = "rgb(200 40 90)"
    keys = "x y z" if space.startswith("xyz") else "r g b"
    got = parse([f"color(from {origin} {space} {keys})", f"color(from {origin} {space} {keys} / 0.5)"])
    want = [srgb_of(Color("srgb", [200 / 255, 40 / 255, 90 / 255]))] * 2
    want[1] = want[1][:3] + [0.5]
    assert_close(["relative"] * 2, got, want, 1e-3 if space == "prophoto-rgb" else TOLERANCE)


# No channel is near 0 in the non-polar spaces: the a98 and ProPhoto
# encodings are steep there and float32 rounding alone moves such a channel
# by about 1e-4. Greys join the polar mixes, where their hue is powerless
# and the other colour's hue is taken.
OPAQUE = ["rgb(230 40 30)", "rgb(20 120 230)", "#c1f", "hsl(45 90% 45%)"]
TRANSLUCENT = ["rgb(40 200 60 / 0.6)", "rgb(250 120 20 / 20%)"]
GREYS = ["white", "black", "#808080", "rgb(30 30 30)"]


def _coloraide_of(text, space=None):
    c = Color(text.replace("/ 20%", "/ 0.2"))
    # The engine's Lab white leaves sRGB greys a Lab chroma of about 0.016: their hue is still none.
    if space == "lch" and text in GREYS:
        c = c.convert("lch").set("hue", math.nan)
    return c


@pytest.mark.parametrize("space", sorted(MIX_SPACES))
def test_color_mix_matches_coloraide(parse, space):
    rng = random.Random(space + "mix")
    hues = ["shorter", "longer", "increasing", "decreasing"]
    texts, want = [], []
    polar = space in ("hsl", "hwb", "lch", "oklch")
    for _ in range(150):
        # In polar spaces the engine moves the hue by the alpha-weighted
        # share of the second colour, coloraide (and CSS) by its plain
        # share: the two agree when both colours have the same alpha.
        c1, c2 = rng.sample(OPAQUE + GREYS if polar else OPAQUE + TRANSLUCENT, 2)
        p1 = rng.choice([None, 0.2, 0.5, 0.75])
        p2 = rng.choice([None, 0.3, 0.6])
        # The longer arc between two equal hues is no arc here and the whole circle in coloraide (and
        # CSS); a grey takes the other colour's hue, so the two differ on greys mixed the longer way.
        hue = rng.choice(hues[:1] + hues[2:] if {c1, c2} & set(GREYS) else hues)
        method = f"in {space}" + (f" {hue} hue" if polar else "")
        item = lambda c, p: c if p is None else f"{c} {p * 100:g}%"
        texts.append(f"color-mix({method}, {item(c1, p1)}, {item(c2, p2)})")
        w1 = p1 if p1 is not None else (1 - p2 if p2 is not None else 0.5)
        w2 = p2 if p2 is not None else (1 - p1 if p1 is not None else 0.5)
        mixed = _coloraide_of(c1, space).mix(_coloraide_of(c2, space), w2 / (w1 + w2), space=MIX_SPACES[space],
                                      hue=hue if polar else "shorter", premultiplied=True)
        rgba = srgb_of(mixed)
        if p1 is not None and p2 is not None:
            rgba[3] *= min(1.0, p1 + p2)
        want.append(rgba)
    assert_close(texts, parse(texts), want)


def test_powerless_hue_of_greys(parse):
    """A grey's hue is none: a mix in a polar space keeps the other colour's hue (a blue mixed with
    white stays blue), and a relative colour reads the grey's hue as 0."""
    cases = [
        ("color-mix(in oklch, #2c30c5 65%, white)", Color("#2c30c5").mix("white", 0.35, space="oklch")),
        ("color-mix(in lch, white, #2c30c5)", Color("#2c30c5").mix(_coloraide_of("white", "lch"), 0.5, space="lch")),
        ("color-mix(in oklch, white, black)", Color("white").mix("black", 0.5, space="oklch")),
        ("oklch(from white l 0.1 h)", Color("oklch", [1, 0.1, 0])),
        ("lch(from #808080 l 30 h)", Color("lch", [Color("#808080").convert("lch")["lightness"], 30, 0])),
        ("oklch(from rgb(30 30 30) calc(l + 0.2) 0.05 calc(h + 90))",
         Color("oklch", [Color("rgb(30 30 30)").convert("oklch")["lightness"] + 0.2, 0.05, 90])),
    ]
    texts = [t for t, _ in cases]
    got = parse(texts)
    assert_close(texts, got, [srgb_of(c) for _, c in cases])
    assert got[0][2] > 0.8 > got[0][0]  # blue, not pink


# --- Known-loss lines: every one is a JSON object that Python's json reads
# back to the texts that went in, whatever the selector holds.

@pytest.fixture(scope="module")
def known_losses(hooks):
    fn = hooks.mqh_css_known_losses
    fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p

    def run(selector, declarations):
        data = (selector + "\n" + "".join(f"{n}\t{v}\n" for n, v in declarations)).encode()
        n = ctypes.c_size_t()
        ptr = fn(data, len(data), ctypes.byref(n))
        return json.loads(take_buffer(hooks, ptr, n.value))

    return run


@pytest.mark.parametrize("selector", [".card", 'a[title="x\\y"]', "p\u0001\u001f\u007f", "@inline html > body > p:nth-child(2)",
                                      "h1\u00e9\u4e2d\U0001f600", "  .padded  "])
def test_known_loss_lines_are_json(known_losses, selector):
    declarations = [("display", "-WEBKIT-Box"), ("display", "Ruby-Text"), ("mask-image", "none"),
                    ("background", "conic-gradient(red)"), ("colour", "red"), ("--x", "1"), ("color", "red")]
    out = known_losses(selector, declarations)
    lines = out["log"].splitlines()
    records = [json.loads(line) for line in lines]
    assert [r["code"] for r in records] == ["LAYOUT_MODE_NORMALIZED", "LAYOUT_MODE_NORMALIZED", "FILTERS_EFFECTS_FALLBACK",
                                            "CONIC_GRADIENT_FALLBACK", "DECLARATION_PARSED_NO_EFFECT"]
    assert all(r["type"] == "jit.known_loss" and r["selector"] == selector.strip() for r in records)
    assert records[0] == {"type": "jit.known_loss", "code": "LAYOUT_MODE_NORMALIZED", "property": "display",
                          "requested": "-webkit-box", "applied": "block",
                          "reason": "display_legacy_box_not_supported", "selector": selector.strip()}
    assert records[1]["reason"] == "display_ruby_internal_not_supported"
    assert records[4]["property"] == "colour"
    assert out["counts"] == {"jit.known_loss.layout_mode_normalized": 2, "jit.known_loss.filters_effects_fallback": 1,
                             "jit.known_loss.conic_gradient_fallback": 1,
                             "jit.known_loss.declaration_parsed_no_effect": 1}
