"""The parser against html5lib on well-formed documents, where the reduced tree
builder and the full HTML algorithm must agree."""
import ctypes
import random

import html5lib
import pytest

from conftest import take_buffer

SVG = "http://www.w3.org/2000/svg"
XHTML = "http://www.w3.org/1999/xhtml"
MATHML = "http://www.w3.org/1998/Math/MathML"


@pytest.fixture(scope="module")
def parse_dump(hooks):
    fn = hooks.mqh_html_parse_dump
    fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p

    def run(text):
        raw = text.encode("utf-8")
        n = ctypes.c_size_t()
        ptr = fn(raw, len(raw), ctypes.byref(n))
        return take_buffer(hooks, ptr, n.value).decode("utf-8")

    return run


def quote(s):
    out = s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")
    return '"' + out + '"'


def html5lib_dump(text):
    """html5lib's tree in the engine's dump format."""
    root = html5lib.parse(text, treebuilder="etree")
    lines = ["#document"]

    def name_of(el):
        tag = el.tag
        if tag.startswith("{"):
            ns, local = tag[1:].split("}")
            prefix = {XHTML: "", SVG: "svg ", MATHML: "math "}.get(ns, "{" + ns + "} ")
            return prefix + local
        return tag

    def walk(el, depth):
        pad = "  " * depth
        if not isinstance(el.tag, str):
            lines.append(pad + "<!-- " + el.text + " -->")
        else:
            attrs = "".join(f" {k}={quote(v)}" for k, v in sorted(el.attrib.items()))
            lines.append(pad + "<" + name_of(el) + attrs + ">")
            if el.text:
                lines.append(pad + "  " + quote(el.text))
            for child in el:
                walk(child, depth + 1)
        if el.tail:
            lines.append(pad + quote(el.tail))

    walk(root, 1)
    return "\n".join(lines) + "\n"


WORDS = ["alpha", "beta &amp; gamma", "x &lt; y", "caf&eacute;", "&#x263A; smile", "a&nbsp;b", "plain text"]
INLINE = ["span", "em", "strong", "b", "i", "code", "small"]


def gen_inline(rng, depth):
    if depth > 3 or rng.random() < 0.4:
        return rng.choice(WORDS)
    tag = rng.choice(INLINE + ["a", "img", "br"])
    if tag == "img":
        return f'<img src="p{rng.randint(0, 9)}.png" alt="i &amp; j">'
    if tag == "br":
        return "<br>"
    inner = "".join(gen_inline(rng, depth + 1) for _ in range(rng.randint(1, 3)))
    if tag == "a":
        inner = "".join(gen_inline(rng, 9) for _ in range(2))  # no nested links
        return f'<a href="/l?a=1&amp;b=2" title=T{rng.randint(0, 9)}>{inner}</a>'
    return f"<{tag} class=c{rng.randint(0, 3)}>{inner}</{tag}>"


def gen_block(rng, depth):
    kind = rng.choice(["p", "div", "ul", "table", "h2", "svg", "pre"] if depth < 4 else ["p", "h2"])
    if kind in ("p", "h2"):
        return f"<{kind}>" + "".join(gen_inline(rng, 0) for _ in range(rng.randint(1, 4))) + f"</{kind}>"
    if kind == "pre":
        return "<pre>\n\nline one\n  line two</pre>"
    if kind == "div":
        return '<div id="d">' + "".join(gen_block(rng, depth + 1) for _ in range(rng.randint(1, 3))) + "</div>"
    if kind == "ul":
        items = "".join("<li>" + gen_block(rng, depth + 1) + "</li>" for _ in range(rng.randint(1, 3)))
        return "<ul>" + items + "</ul>"
    if kind == "svg":
        return ('<svg viewBox="0 0 10 10"><linearGradient id="g"><stop offset="0"/></linearGradient>'
                '<g><rect width="5" height="5"/></g></svg>')
    rows = "".join(
        "<tr>" + "".join("<td>" + gen_inline(rng, 0) + "</td>" for _ in range(rng.randint(1, 3))) + "</tr>"
        for _ in range(rng.randint(1, 3))
    )
    return "<table><thead><tr><th>H</th></tr></thead><tbody>" + rows + "</tbody></table>"


def test_generated_documents_match_html5lib(parse_dump):
    rng = random.Random(7)
    for i in range(300):
        body = "".join(gen_block(rng, 0) for _ in range(rng.randint(1, 5)))
        doc = f"<html><head><title>t{i}</title></head><body>{body}</body></html>"
        assert parse_dump(doc) == html5lib_dump(doc), doc


@pytest.mark.parametrize("doc", [
    "<p>one<p>two",
    "<ul><li>a<li>b</ul>",
    "<table><tr><td>a<td>b<tr><td>c</table>",
    "<dl><dt>t<dd>d</dl>",
    "<table><col><tr><td>x</td></tr></table>",
    "<select><option>a<option>b</select>",
    "<svg><foreignObject><div>x</div></foreignObject></svg>",
    "<math><mi>x</mi></math>",
])
def test_implied_elements_match_html5lib(parse_dump, doc):
    assert parse_dump(doc) == html5lib_dump(doc)


# Misnested formatting under a deep stack of open elements: the adoption
# agency takes elements out of the middle of the stack while the builder's
# position index holds many entries.
@pytest.mark.parametrize("inner", ["<b>1<i>2</b>3</i>4", "<a>1<b>2<a>3</b>4", "<b>1<p>2</b>3</p>"])
def test_misnested_formatting_under_deep_stack_matches_html5lib(parse_dump, inner):
    doc = "<div>" * 40 + inner * 3 + "</div>" * 40
    assert parse_dump(doc) == html5lib_dump(doc)
