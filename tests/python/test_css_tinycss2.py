"""Rule and declaration splitting, strings, comments and !important checked
against tinycss2 as an independent oracle, through the ctypes test hooks.

Both sides are compared as tinycss2 component values: the engine keeps
selectors, preludes and values as text, which tinycss2 tokenizes again; the
oracle's own parse of the whole sheet gives the expected tokens.

Deliberate differences of the engine, kept out of the comparison:
- A comment between two characters that are not white space becomes one
  space ("a/**/b" gives "a b"); tinycss2 drops it. Modelled on the oracle side.
- Declarations with an empty value ("--x:") and style rules with an empty
  selector are dropped by the engine; tinycss2 keeps them. Filtered.
- Escapes in at-rule names stay undecoded ("@me\\64ia" is not "media");
  tinycss2 decodes them. Not generated.
- A raw line break inside a string is ordinary text to the engine; tinycss2
  makes a bad string. Not generated.
- Nested rules inside a style rule's block are declarations (or nothing) to
  the engine; tinycss2 parses them as rules. Not generated.
- Unterminated strings, comments and blocks and a stray "}" are errors with
  offsets in the engine; tinycss2 recovers. Covered by the C++ tests.
"""
import ctypes
import json
import random

import pytest
import tinycss2

from conftest import take_buffer


@pytest.fixture(scope="module")
def css(hooks):
    for name in ("mqh_css_parse_stylesheet", "mqh_css_parse_declaration_list"):
        fn = getattr(hooks, name)
        fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
        fn.restype = ctypes.c_void_p
    hooks.mqh_css_split_list.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char,
                                         ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_css_split_list.restype = ctypes.c_void_p

    def call(name, text, *extra):
        data = text.encode("utf-8")
        n = ctypes.c_size_t()
        ptr = getattr(hooks, name)(data, len(data), *extra, ctypes.byref(n))
        return json.loads(take_buffer(hooks, ptr, n.value).decode("utf-8"))

    return call


def canon(tokens):
    """Comparable form of component values: comments handled the engine's
    way, white space runs collapsed, blocks and functions recursed."""
    tokens = list(tokens)
    out = []
    for i, t in enumerate(tokens):
        if t.type == "comment":
            nxt = tokens[i + 1] if i + 1 < len(tokens) else None
            if out and out[-1] != " " and nxt is not None and nxt.type != "whitespace":
                out.append(" ")
            continue
        if t.type == "whitespace":
            if out and out[-1] != " ":
                out.append(" ")
            continue
        if t.type == "function":
            out.append(("fn", t.name, tuple(canon_raw(t.arguments))))
        elif t.type in ("() block", "[] block", "{} block"):
            out.append((t.type, tuple(canon_raw(t.content))))
        else:
            out.append(t.serialize())
    while out and out[-1] == " ":
        out.pop()
    while out and out[0] == " ":
        out.pop(0)
    return out


def canon_raw(tokens):
    # Inside functions and blocks leading and trailing space is kept by
    # neither side in a way that matters; compare without it.
    return canon(tokens)


def canon_text(text):
    return canon(tinycss2.parse_component_value_list(text, skip_comments=False))


def oracle_declarations(content):
    out = []
    for d in tinycss2.parse_declaration_list(content, skip_comments=False, skip_whitespace=True):
        if d.type != "declaration":
            continue
        value = canon(d.value)
        if value:
            out.append((d.name, value, d.important))
    return out


def engine_declarations(decls):
    return [(name, canon_text(value), important) for name, value, important in decls]


GROUPING = {"media", "layer", "scope", "supports", "container", "starting-style"}
DESCRIPTORS = {"page", "property", "font-face", "counter-style", "view-transition"}


def oracle_rules(nodes):
    out = []
    for node in nodes:
        if node.type == "qualified-rule":
            selector = canon(node.prelude)
            if selector:
                out.append(("style", selector, oracle_declarations(node.content)))
        elif node.type == "at-rule":
            name = node.lower_at_keyword
            if node.content is None:
                block = None
            elif name in GROUPING:
                block = ("rules", oracle_rules(tinycss2.parse_rule_list(node.content, skip_comments=False)))
            elif name in DESCRIPTORS:
                block = ("declarations", oracle_declarations(node.content))
            else:
                block = ("raw", canon(node.content))
            out.append(("at", name, canon(node.prelude), block))
    return out


def engine_rules(rules):
    out = []
    for r in rules:
        if r["type"] == "style":
            out.append(("style", canon_text(r["selector"]), engine_declarations(r["declarations"])))
            continue
        b = r["block"]
        if b is None:
            block = None
        elif "rules" in b:
            block = ("rules", engine_rules(b["rules"]))
        elif "declarations" in b:
            block = ("declarations", engine_declarations(b["declarations"]))
        else:
            block = ("raw", canon_text(b["raw"]))
        out.append(("at", r["name"], canon_text(r["prelude"]), block))
    return out


def compare_sheet(css, text):
    got = css("mqh_css_parse_stylesheet", text)
    assert "error" not in got, (text, got)
    expected = oracle_rules(tinycss2.parse_stylesheet(text, skip_comments=False, skip_whitespace=True))
    assert engine_rules(got["rules"]) == expected, text


SELECTORS = ["a", "div.x", "ul > li", "a[href='x;y{']", "p:not(.a, .b)", "h1 + h2", "#id", "*",
             ":is(a,b) c", "li:nth-child(2n+1)", "a[title=\"}\"]", "x\\:y", "e\u00e9"]
NAMES = ["color", "margin", "--x", "font-family", "background", "COLOR"]
VALUES = ["red", "1px 2px", "url(a;b)", "'x;y}'", '"a\\"b"', "calc(1px + (2px * 3))", "rgb(1, 2, 3)",
          "[a;b]", "{a;b}", "'a\\'b'", "1e3 -.5 +2%", "x!y", '"!important"', "a(b, 'c)' )",
          "\\;x", "\u00e9t\u00e9", "f(/* ) */ 1)"]
IMPORTANCE = ["", " !important", "!IMPORTANT", " ! important", " !important ", " !imp", "!important!x"]
COMMENTS = ["/* c */", "/**/", "/* ; { } ' */", "/*/ x */"]


def pad(rng):
    return rng.choice(["", " ", "\n", "  ", "\t"])


def comment_or_space(rng):
    return rng.choice(["", " ", " ", rng.choice(COMMENTS), " " + rng.choice(COMMENTS) + " "])


def declaration_block(rng):
    parts = []
    for _ in range(rng.randint(0, 4)):
        decl = (rng.choice(NAMES) + comment_or_space(rng) + ":" + comment_or_space(rng)
                + rng.choice(VALUES) + comment_or_space(rng) + rng.choice(IMPORTANCE))
        parts.append(decl)
        if rng.random() < 0.2:
            parts.append("")
    text = ";".join(pad(rng) + p + pad(rng) for p in parts)
    if rng.random() < 0.5:
        text += ";"
    return text


def rule_list(rng, depth):
    rules = []
    for _ in range(rng.randint(0, 5)):
        kind = rng.random()
        if kind < 0.55 or depth > 2:
            sel = rng.choice(SELECTORS)
            if rng.random() < 0.3:
                sel += "," + pad(rng) + rng.choice(SELECTORS)
            rules.append(sel + comment_or_space(rng) + "{" + declaration_block(rng) + "}")
        elif kind < 0.7:
            prelude = rng.choice(["print", "screen and (min-width: 10px)", "(display: grid)", "x"])
            name = rng.choice(["media", "MEDIA", "supports", "layer", "container", "scope"])
            rules.append("@" + name + " " + prelude + pad(rng) + "{" + rule_list(rng, depth + 1) + "}")
        elif kind < 0.8:
            name = rng.choice(["page", "font-face", "counter-style", "property"])
            rules.append("@" + name + rng.choice(["", " :first", " --x"]) + " {" + declaration_block(rng) + "}")
        elif kind < 0.9:
            rules.append(rng.choice(["@import url(x.css);", "@layer a, b;", "@charset 'x;y';",
                                     "@namespace svg url(a);"]))
        else:
            rules.append(rng.choice(["@keyframes k { from { a: b } to { c: d; } }",
                                     "@-moz-document url-prefix() { a { b: c } }",
                                     "@font-feature-values F { @styleset { x: 1 } }"]))
    return "".join(comment_or_space(rng) + r + pad(rng) for r in rules)


def test_random_sheets_split_like_tinycss2(css):
    rng = random.Random(2026)
    for _ in range(400):
        text = rule_list(rng, 0)
        if rng.random() < 0.2:
            text = "<!-- " + text + " -->"
        compare_sheet(css, text)


@pytest.mark.parametrize("text", [
    "a { color: red; ; background : blue !important }",
    "a{x:'}'} b{y:\"{\"}",
    "a { b: url(x;y); c: 'x;y' }",
    "a /* { */ { b: c /* ; */ d }",
    "a/**/b { c: d/**/e }",
    "@media print { a { b: c } } @page :first { margin: 1in }",
    "@keyframes k { from { x: 1 } /* c */ }",
    "<!-- a { b: c } --> <!-- d { e: f } -->",
    "a { b: c !important; d: e ! IMPORTANT; f: g !important !x }",
    "a { --x: { a; b }; --y: [;] }",
    "@media screen { @supports (x: y) { @layer l { p { q: r } } } }",
])
def test_handwritten_sheets_split_like_tinycss2(css, text):
    compare_sheet(css, text)


def test_style_attribute_declarations_like_tinycss2(css):
    rng = random.Random(5)
    for _ in range(400):
        text = declaration_block(rng)
        got = css("mqh_css_parse_declaration_list", text)
        assert "error" not in got, (text, got)
        assert engine_declarations(got["declarations"]) == oracle_declarations(text), text


def test_errors_and_offsets_through_the_hooks(css):
    assert css("mqh_css_parse_stylesheet", "a { } }") == {"error": "unexpected closing brace", "offset": 6}
    assert css("mqh_css_parse_stylesheet", "@media x { a { b: 'c") == {"error": "unterminated block", "offset": 9}
    assert css("mqh_css_parse_declaration_list", "a: b; c: /* d") == {"error": "unterminated comment",
                                                                       "offset": 9}
    assert css("mqh_css_split_list", "a, (b, c), [d, e], 'f, g'", b",") == {
        "pieces": ["a", "(b, c)", "[d, e]", "'f, g'"]}
