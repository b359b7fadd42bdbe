"""The value tokenizer checked against tinycss2's tokenizer: identifiers and
strings with their escapes decoded, numbers as written, functions, delimiters.

tinycss2 token kinds that the engine spells differently are mapped: a
dimension is a number followed by an identifier, a percentage a number
followed by the delimiter "%", a simple block its brackets as delimiters
around its content. Deliberate differences, kept out of the inputs:
- A surrogate escape ("\\D800") decodes to U+FFFD in the engine; tinycss2
  keeps the surrogate.
- A number takes a point even when no digit follows ("1." is one number);
  tinycss2 reads the number 1 and the delimiter ".".
- A "-" that ends the text starts an identifier; tinycss2 makes it a
  delimiter.
- A raw line break inside a string makes the engine's whole result nothing;
  tinycss2 makes a bad string and goes on.
- Hash, at-keyword, url and comment tokens are single tokens to tinycss2 and
  delimiters followed by names (or function tokens) to the engine; comments
  reach the tokenizer already removed.
"""
import ctypes
import json
import random

import tinycss2

from conftest import take_buffer


def engine_tokens(hooks, text):
    fn = hooks.mqh_css_tokenize_value
    fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p
    data = text.encode("utf-8")
    n = ctypes.c_size_t()
    ptr = fn(data, len(data), ctypes.byref(n))
    got = json.loads(take_buffer(hooks, ptr, n.value).decode("utf-8"))["tokens"]
    if got is None:
        return None
    return [tuple(t[:2]) if t[0] != "function" else tuple(t) for t in got]


def oracle_tokens(text):
    out = []
    for t in tinycss2.parse_component_value_list(text):
        if t.type == "whitespace":
            continue
        if t.type == "ident":
            out.append(("ident", t.value))
        elif t.type == "string":
            out.append(("string", t.value))
        elif t.type == "number":
            out.append(("number", t.representation))
        elif t.type == "dimension":
            out += [("number", t.representation), ("ident", t.unit)]
        elif t.type == "percentage":
            out += [("number", t.representation), ("delim", "%")]
        elif t.type == "literal":
            out.append(("delim", t.value))
        elif t.type == "function":
            out.append(("function", t.name, tinycss2.serialize(t.arguments)))
        elif t.type in ("() block", "[] block", "{} block"):
            inner = oracle_tokens(tinycss2.serialize(t.content))
            out += [("delim", t.type[0])] + inner + [("delim", t.type[1])]
        else:
            raise AssertionError(f"unexpected token {t.type} in {text!r}")
    return out


IDENTS = ["a", "-webkit-box", "--v", "\\62 c", "\\41", "x\\E9 y", "\u00e9t\u00e9", "_u", "\\30 x", "\\0 z",
          "a\\ b", "\\110000 q"]
STRINGS = ["'a'", '"x\\"y"', "'it\\'s'", '"\\62 c"', "'a\\\nb'", '""', "'\\E9'", "\"tab\\9 x\"", "'\\\\'"]
NUMBERS = ["12", "-3.5", ".5", "+1e3", "1.5E-2", "0", "-.25"]
UNITS = ["px", "em", "e", "Q", "\\70 x"]
DELIMS = [",", "/", ":", "!", "+", "*", "=", ";", "%"]
FUNCTIONS = ["rgb(1, 2, 3)", "calc(1px + 2px)", "var(--x,  red)", "f()", "g(a(b) c)"]


def random_value(rng):
    parts = []
    for _ in range(rng.randint(0, 8)):
        kind = rng.random()
        if kind < 0.25:
            parts.append(rng.choice(IDENTS))
        elif kind < 0.45:
            parts.append(rng.choice(STRINGS))
        elif kind < 0.65:
            n = rng.choice(NUMBERS)
            parts.append(n + rng.choice(["", "", "%"] + UNITS))
        elif kind < 0.8:
            parts.append(rng.choice(DELIMS))
        elif kind < 0.93:
            parts.append(rng.choice(FUNCTIONS))
        else:
            parts.append(rng.choice(["(a 1)", "[x, y]", "{p: q}"]))
    return rng.choice([" ", "  ", "\t", "\n"]).join(parts)


def test_tokens_like_tinycss2(hooks):
    rng = random.Random(11)
    for _ in range(3000):
        text = random_value(rng)
        assert engine_tokens(hooks, text) == oracle_tokens(text), text


def test_untokenizable_values(hooks):
    for text in ["'abc", "a(b", "'a\nb'", "f(/* x)", "\\\n"]:
        assert engine_tokens(hooks, text) is None, text
    assert engine_tokens(hooks, "") == []
