"""DOM queries against selectolax (lexbor) on generated documents that both
parsers build alike: every selector of the shared subset finds the same
elements, in document order.

Not compared (the subset differs from CSS there, on purpose): empty attribute
values ("[a^='']" matches every element with the attribute here, nothing in
CSS), two ids in one compound (the later one replaces the earlier here),
unquoted values that are not CSS identifiers, and pseudo-classes (an error
here).
"""
import ctypes
import json
import random

import pytest
from selectolax.lexbor import LexborHTMLParser

from conftest import take_buffer


@pytest.fixture(scope="module")
def query(hooks):
    fn = hooks.mqh_dom_query_json
    fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
                   ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p

    def run(html, selector):
        h, s = html.encode(), selector.encode()
        n = ctypes.c_size_t()
        ptr = fn(h, len(h), s, len(s), ctypes.byref(n))
        return json.loads(take_buffer(hooks, ptr, n.value))

    return run


CLASSES = ["x", "y", "x y", "Big", "y z"]
BLOCKS = ["div", "section", "ul"]
INLINE = ["span", "a", "em"]


def gen_inline(rng, depth, counter):
    if depth > 5 or rng.random() < 0.3:
        return rng.choice(["text", "more words", "x"])
    tag = rng.choice(INLINE)
    counter[0] += 1
    return f"<{tag} {attrs(rng, counter[0])}>" + gen_inline(rng, depth + 1, counter) + f"</{tag}>"


def attrs(rng, n):
    out = [f'id="e{n}"']
    if rng.random() < 0.6:
        out.append(f'class="{rng.choice(CLASSES)}"')
    if rng.random() < 0.4:
        out.append(f'data-k="v{rng.randint(0, 30)}"')
    if rng.random() < 0.2:
        out.append(f'lang="{rng.choice(["en", "en-gb", "english", "fr"])}"')
    if rng.random() < 0.2:
        out.append(f'title="{rng.choice(["a b", "a", "b-a"])}"')
    return " ".join(out)


def gen_block(rng, depth, counter):
    counter[0] += 1
    tag = rng.choice(BLOCKS)
    parts = []
    for _ in range(rng.randint(1, 5)):
        r = rng.random()
        if tag == "ul":
            counter[0] += 1
            parts.append(f"<li {attrs(rng, counter[0])}>" + gen_inline(rng, 0, counter) + "</li>")
        elif r < 0.35 and depth < 6:
            parts.append(gen_block(rng, depth + 1, counter))
        elif r < 0.7:
            counter[0] += 1
            parts.append(f"<p {attrs(rng, counter[0])}>" + gen_inline(rng, 0, counter) + "</p>")
        else:
            parts.append(gen_inline(rng, 0, counter))
        if rng.random() < 0.2:
            parts.append("<!-- c -->")
    return f"<{tag} {attrs(rng, counter[0])}>" + "".join(parts) + f"</{tag}>"


def gen_document(rng):
    counter = [0]
    body = "".join(gen_block(rng, 0, counter) for _ in range(rng.randint(2, 5)))
    return f"<!DOCTYPE html><html><head><title>t</title></head><body>{body}</body></html>"


def gen_compound(rng):
    parts = []
    r = rng.random()
    if r < 0.5:
        parts.append(rng.choice(BLOCKS + INLINE + ["p", "li", "DIV", "Span"]))
    elif r < 0.6:
        parts.append("*")
    has_id = False
    for _ in range(rng.choice([0, 0, 1, 2])):
        kind = rng.random()
        if kind < 0.2 and not has_id:
            has_id = True
            parts.append(f"#e{rng.randint(1, 40)}")
        elif kind < 0.55:
            parts.append("." + rng.choice(["x", "y", "z", "Big", "big"]))
        else:
            parts.append(rng.choice([
                "[data-k]", "[data-k=v1]", "[data-k^=v1]", "[data-k$='3']", '[data-k*="2"]', "[class~=y]",
                "[lang|=en]", "[title='a b']", "[title~=a]", "[title|=b]", "[ID=e3]", "[Class]",
            ]))
    if not parts:
        parts.append("*")
    return "".join(parts)


def gen_selector(rng):
    members = []
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        sel = gen_compound(rng)
        for _ in range(rng.choice([0, 1, 1, 2, 3])):
            sel += rng.choice([" ", " > ", ">", " + ", " ~ ", "~"]) + gen_compound(rng)
        members.append(sel)
    return ", ".join(members)


def elements(tree):
    return [node for node in tree.root.traverse() if not node.tag.startswith("-")]


def selectolax_matches(tree, selector):
    order = {node.mem_id: i for i, node in enumerate(elements(tree))}
    # lexbor may list an element twice for a selector list: compare the sets,
    # in document order.
    return sorted({order[node.mem_id] for node in tree.css(selector)})


def test_match_sets_agree_with_selectolax(query):
    rng = random.Random(2019)
    nonempty = 0
    for _ in range(40):
        html = gen_document(rng)
        tree = LexborHTMLParser(html)
        tags = [node.tag for node in elements(tree)]
        first = None
        for _ in range(60):
            selector = gen_selector(rng)
            ours = query(html, selector)
            assert ours["ok"], (selector, ours)
            if first is None:
                first = ours
                assert ours["tags"] == tags  # the two trees agree
            expected = selectolax_matches(tree, selector)
            assert ours["matches"] == expected, (selector, html)
            nonempty += bool(expected)
    assert nonempty > 1000, nonempty


def test_documented_selectors(query):
    html = ('<!DOCTYPE html><html><head></head><body><h1 id=a>1</h1><!--c--><p id=b lang=en-GB>2</p>'
            '<div id=c><p id=d class="q r">3</p></div></body></html>')
    tree = LexborHTMLParser(html)
    for selector in ["h1, p", "h1 + p", "h1 ~ p", "div > p", "body p", "[lang|=en]", "p.r.q", "#d", "*"]:
        assert query(html, selector)["matches"] == selectolax_matches(tree, selector), selector
    assert query(html, "a:hover") == {"ok": False,
                                      "error": "pseudo-classes are outside MiraLoten's DOM query subset"}
