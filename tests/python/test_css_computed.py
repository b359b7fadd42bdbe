"""The css.computed lines and the number texts behind them: fixed-decimal
and shortest float texts against numpy's float32 and Python's own decimal
formatting, every css.computed line read back with json.loads, and colours
resolved through var() and color-mix() against coloraide."""
import ctypes
import json
import struct

import numpy as np
import pytest
from coloraide import Color

from conftest import take_buffer
from test_style_compute import compute  # noqa: F401  (fixture)


@pytest.fixture(scope="module")
def format_f32(hooks):
    fn = hooks.mqh_css_format_f32
    fn.argtypes = [ctypes.POINTER(ctypes.c_float), ctypes.c_size_t, ctypes.c_int, ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p

    def call(values, digits):
        arr = np.ascontiguousarray(values, dtype=np.float32)
        n = ctypes.c_size_t()
        ptr = fn(arr.ctypes.data_as(ctypes.POINTER(ctypes.c_float)), len(arr), digits, ctypes.byref(n))
        return take_buffer(hooks, ptr, n.value).decode("ascii").split("\n")[:-1]

    return call


def python_fixed(v, digits):
    if np.isnan(v):
        return "NaN"
    if np.isinf(v):
        return "inf" if v > 0 else "-inf"
    text = "%.*f" % (digits, float(v))  # correctly rounded, ties to even, on the exact value
    if np.signbit(v) and not text.startswith("-"):
        text = "-" + text
    return text


def numpy_debug(v):
    if np.isnan(v):
        return "NaN"
    if np.isinf(v):
        return "inf" if v > 0 else "-inf"
    a = abs(float(v))
    if a == 0 or 1e-4 <= a < 1e16:
        return np.format_float_positional(v, unique=True, trim="0")
    text = np.format_float_scientific(v, unique=True, trim="-", exp_digits=1)
    return text.replace("e+", "e")


def random_floats(count, seed):
    rng = np.random.default_rng(seed)
    bits = rng.integers(0, 2**32, size=count, dtype=np.uint64).astype(np.uint32)
    values = bits.view(np.float32)
    # Everyday magnitudes too, where the decimals matter.
    values[: count // 2] = rng.uniform(-2000, 2000, count // 2).astype(np.float32)
    return values


def test_fixed_decimals_match_python_on_a_million_floats(format_f32):
    values = random_floats(1_000_000, 7)
    for digits in (3, 0):
        got = format_f32(values, digits)
        mismatches = [(v, g) for v, g in zip(values, got) if g != python_fixed(v, digits)]
        assert not mismatches[:5]


def test_fixed_decimals_ties_go_to_even(format_f32):
    ties = np.array([0.0625, 0.0625 * 3, 2.5, 0.5, 1.5, -0.0625, 1e-9, -1e-9, 0.0, -0.0, 1e30, float("nan"),
                     float("inf"), -float("inf"), 0.0005, 0.125, 0.375], dtype=np.float32)
    for digits in (0, 2, 3, 6):
        assert format_f32(ties, digits) == [python_fixed(v, digits) for v in ties]
    assert format_f32(np.array([0.0625, -1e-9], dtype=np.float32), 3) == ["0.062", "-0.000"]


def test_shortest_debug_form_matches_numpy(format_f32):
    values = random_floats(1_000_000, 11)
    got = format_f32(values, -1)
    mismatches = [(v, g) for v, g in zip(values, got) if g != numpy_debug(v)]
    assert not mismatches[:5]
    fixed = np.array([10.0, 0.5, 1e16, 1.5e-5, 0.00001, 100000000.0, 1e-4, -0.0], dtype=np.float32)
    assert format_f32(fixed, -1) == ["10.0", "0.5", "1e16", "1.5e-5", "1e-5", "100000000.0", "0.0001", "-0.0"]


def computed_styles(compute, css, chain):  # noqa: F811
    lines, _ = compute(css, chain)
    return [line for line in lines if line["type"] == "css.computed"]


def test_every_css_computed_line_is_json_with_its_keys(compute):  # noqa: F811
    css = """
    div { --c: red; --w: 20px; background: linear-gradient(var(--c), blue); width: calc(var(--w) + 50%);
          transform: rotate(180deg); font-family: "Odd \\"Name\\\\"; margin: 1pt 2pt; vertical-align: 3pt }
    p { color: var(--missing); border-radius: 5pt; font-style: oblique 14deg; opacity: 0.5 }
    """
    lines = computed_styles(compute, css, ["html", "div", "p"])
    assert len(lines) == 3
    html, div, p = (line["style"] for line in lines)
    assert len(html) == 119 and "background_paint" not in html
    assert len(div) == 120
    keys = list(div)
    assert keys.index("background_paint") == keys.index("background") + 1
    assert div["width"] == "calc(15.000pt + 50.000% + 0.000em + 0.000rem)"
    assert div["transform"] == "rotate(3.141593rad)"
    assert div["margin"] == "1.000pt 2.000pt 1.000pt 2.000pt"
    assert div["vertical_align"] == "Length(Absolute(Pt(I32F32(12884901888))))"
    assert div["font_size"] == 12.0 and div["line_height"] == 14.4
    assert div["background_paint"].startswith("LinearGradient { angle_deg: 180.0,")
    assert "color: Color { r: 1.0, g: 0.0, b: 0.0 }" in div["background_paint"]
    assert p["font_style"] == "Oblique(14.00deg)"
    assert p["border_radius"] == "5.000pt 5.000pt 5.000pt 5.000pt"
    assert p["opacity"] == 0.5
    assert lines[2]["vars_unresolved"] == ["var(--missing)"]
    assert lines[1]["vars_unresolved"] == []


BLUEISH = "rgb(0 128 255)"


@pytest.mark.parametrize("value, oracle", [
    ("color-mix(in srgb, var(--a) 25%, blue)", lambda: Color("red").mix("blue", 0.75, space="srgb")),
    ("color-mix(in hsl, var(--a), var(--b))", lambda: Color("red").mix(BLUEISH, 0.5, space="hsl")),
    ("color-mix(in oklch, var(--a) 70%, var(--b))", lambda: Color("red").mix(BLUEISH, 0.3, space="oklch")),
    ("hsl(var(--h) 60% 40%)", lambda: Color("hsl(200 60% 40%)")),
    ("hwb(var(--h) 10% 30%)", lambda: Color("hwb(200 10% 30%)")),
    ("rgb(var(--r), 20, 30)", lambda: Color("rgb(127.5 20 30)")),
])
def test_colours_through_references_match_coloraide(compute, value, oracle):  # noqa: F811
    css = f"div {{ --a: red; --b: rgb(0 128 255); --h: 200; --r: 0.5; color: {value} }}"
    _, styles = compute(css, ["div"])
    want = oracle().convert("srgb").fit("srgb")
    for g, w in zip(styles[0]["color"], want.coords()):
        assert abs(g - w) <= 1e-5, (value, styles[0]["color"], want.coords())


@pytest.mark.parametrize("rules", [
    # The colour through a reference in the same block, and in a later block
    # than the followers.
    "div { --c: rgb(0, 128, 0); color: var(--c); background-color: currentcolor;"
    " filter: drop-shadow(1px 1px 2px); backdrop-filter: drop-shadow(1px 1px currentcolor) }",
    "div { background-color: currentColor; filter: blur(1px) drop-shadow(1px 1px 2px);"
    " backdrop-filter: drop-shadow(1px 1px currentcolor) } div.x { --c: #008000; color: var(--c) }",
])
def test_currentcolor_followers_take_a_colour_given_through_a_reference(compute, rules):  # noqa: F811
    (style,) = (line["style"] for line in computed_styles(compute, rules, ["div.x"]))
    assert style["color"] == style["background"] == "#008000"
    assert "rgba(0,128,0,1.000)" in style["paint_filter"] and "rgba(0,0,0" not in style["paint_filter"]
    assert style["backdrop_filter"] == "drop-shadow(0.750pt 0.750pt 0.000pt rgba(0,128,0,1.000))"


def test_shorthands_given_as_one_reference_resolve_as_written_out(compute):  # noqa: F811
    css = """div { --f: 1px 2px 3px 4px; --g: 5px 7px; --gc: 2 / 4; position: absolute }
    div.v { inset: var(--f); gap: var(--g); grid-column: var(--gc) }
    div.w { inset: 1px 2px 3px 4px; gap: 5px 7px; grid-column: 2 / 4 }"""
    v, w = (line["style"] for line in computed_styles(compute, css, ["div.v"]) +
            computed_styles(compute, css, ["div.w"]))
    keys = ["inset_top", "inset_right", "inset_bottom", "inset_left", "row_gap", "gap", "grid_column_start"]
    assert [v[k] for k in keys] == [w[k] for k in keys] == [
        "0.750pt", "1.500pt", "2.250pt", "3.000pt", "3.750pt", "5.250pt", 2]
