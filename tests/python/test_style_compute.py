"""Element style computation through the test hooks: the css.match lines the
computation writes are read back with Python's json module (every line must
parse, and the element paths must come back exactly as given, control
characters included), and a small chain shows inheritance, custom properties
across elements and the cascade order of layers."""
import ctypes
import json

import pytest

from conftest import take_buffer


@pytest.fixture(scope="module")
def compute(hooks):
    fn = hooks.mqh_style_compute
    fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
                   ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p

    def call(css, chain):
        data = css.encode("utf-8")
        doc = "\n".join(chain).encode("utf-8")
        n = ctypes.c_size_t()
        ptr = fn(data, len(data), doc, len(doc), ctypes.byref(n))
        result = json.loads(take_buffer(hooks, ptr, n.value).decode("utf-8"))
        assert "error" not in result, result
        text = result["lines"]
        lines = [json.loads(line) for line in text[:-1].split("\n")] if text else []
        return lines, result["styles"]

    return call


def test_match_lines_parse_and_keep_control_characters(compute):
    odd = "".join(chr(c) for c in range(1, 0x20) if chr(c) not in "\t\n") + "\"\\é"
    lines, _ = compute("div { color: red } p { margin: 1pt }", ["html", "div#a." + odd, "p.x"])
    matches = {m["node"]: m["selectors"] for m in lines if m["type"] == "css.match"}
    div = "html:nth-child(1) > div#a." + odd + ":nth-child(1)"
    assert matches[div][-1] == "div"
    assert matches[div + " > p.x:nth-child(1)"][-1] == "p"


def test_no_match_line_without_a_matching_rule(compute):
    lines, _ = compute("p { color: red }", ["x-card"])
    assert not [line for line in lines if line["type"] == "css.match"]


def test_chain_inherits_colour_and_custom_properties(compute):
    css = """
    @layer base { p { color: blue; margin-top: var(--m) } }
    div { --m: 4pt; color: rgb(255, 0, 0); font-weight: 700 }
    p { --m: 6pt }
    """
    _, styles = compute(css, ["html", "div", "p\tmargin-left: var(--m)", "span.x"])
    div, p, span = styles[1], styles[2], styles[3]
    assert div["color"] == [1, 0, 0] and div["font_weight"] == 700
    assert p["color"] == [0, 0, 1]  # the layered rule still applies where nothing else sets colour
    # Side lengths resolve at the end of each block against the custom
    # properties applied so far: the layered rule comes before the element's
    # own --m, the style attribute after it.
    assert p["margin"][0] == 4 and p["margin"][3] == 6
    assert span["color"] == [0, 0, 1] and span["font_weight"] == 700
    assert span["custom"]["--m"] == "6pt"
    assert span["margin"] == [0, 0, 0, 0]
