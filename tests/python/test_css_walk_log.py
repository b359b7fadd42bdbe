"""The JSON lines the stylesheet walk writes into the engine's log, read back
with Python's json module: every line must parse, and the selectors and
custom-property texts must come back exactly as written, control characters,
quotes, backslashes and non-ASCII text included."""
import ctypes
import json
import random

import pytest

from conftest import take_buffer


@pytest.fixture(scope="module")
def walk_log(hooks):
    fn = hooks.mqh_css_walk_log
    fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p

    def call(css):
        data = css.encode("utf-8")
        n = ctypes.c_size_t()
        ptr = fn(data, len(data), ctypes.byref(n))
        result = json.loads(take_buffer(hooks, ptr, n.value).decode("utf-8"))
        assert "error" not in result, result
        # Lines end at line feeds only: U+2028 and U+0085 may stand raw inside
        # JSON strings (str.splitlines would cut there).
        text = result["lines"]
        assert text.endswith("\n")
        return [json.loads(line) for line in text[:-1].split("\n")], result["counts"]

    return call


# Control characters that CSS treats as white space are trimmed from the
# ends of selectors; the others must survive as they are.
CONTROLS = [chr(c) for c in range(0x20) if chr(c) not in "\t\n\f\r"] + ["\x7f"]


def random_text(rng, n):
    alphabet = CONTROLS + list("ab.#=~|^$*_-") + ["\\\\", "é", "€", "𝄞", "\u2028", "\x85"]
    return "".join(rng.choice(alphabet) for _ in range(n))


def test_every_line_parses_and_round_trips(walk_log):
    rng = random.Random(18)
    rules, expected_selectors, expected_custom = [], [], []
    for i in range(60):
        # Letters at both ends: the walk trims Unicode white space.
        selector = f"s{i}{random_text(rng, 6)}z"
        value = "v" + random_text(rng, 8).replace("\\", "x") + "\t\"q\""
        rules.append(f"{selector}, t{i} {{ --v{i}: {value}; margin: 0 }}")
        expected_selectors += [selector, f"t{i}"]
        expected_custom.append((f"--v{i}", value))
    lines, counts = walk_log("\n".join(rules))
    by_type = {}
    for line in lines:
        by_type.setdefault(line["type"], []).append(line)
    # The user-agent sheet's selectors come first; then ours, in order.
    ours = [line["selector"] for line in by_type["css.rule"]][-len(expected_selectors):]
    assert ours == expected_selectors
    custom = [(line["name"], line["value"]) for line in by_type["css.custom"]]
    assert custom == expected_custom
    assert all(line["tokens"] == line["value"] for line in by_type["css.custom"])
    [flags] = by_type["css.flags"]
    assert flags["has_sibling_selectors"] is any("~" in s for s in expected_selectors)  # "~" is a combinator
    assert flags["has_positional_selectors"] is False
    assert by_type["css.media.prefer_print"] == [{"type": "css.media.prefer_print", "enabled": False}]
    assert counts.get("css.selector_unparsed", 0) == sum(not line["parsed"] for line in by_type["css.rule"])


def test_counters_of_skipped_and_grouping_rules(walk_log):
    css = """
    @media print { a { margin: 0 } } @media tv { b { margin: 0 } }
    @keyframes k { from { x: y } to { x: z } }
    @view-transition { navigation: auto }
    @scope .no-parens { c { margin: 0 } }
    @font-face { font-family: F; src: local(F) }
    """
    lines, counts = walk_log(css)
    assert all(isinstance(line, dict) for line in lines)
    assert counts["css.media.rules"] == 2
    assert counts["css.media.rules_matched"] == 1
    assert counts["css.media.rules_skipped"] == 1
    assert counts["css.keyframes.keyframes_skipped"] == 2
    assert counts["css.view_transition.descriptors_skipped"] == 1
    assert counts["css.scope.rules_skipped"] == 1
    assert counts["css.font_face.aliases_compiled"] == 1
