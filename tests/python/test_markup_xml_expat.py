"""The XML parser against Python's expat on generated documents: the same
documents are accepted and rejected, and accepted ones give the same elements,
attributes and text.

The documents use ASCII names and declare no entities in their DOCTYPE. The
parser deliberately differs from expat in a few places (DIFFERENCES below);
generated documents that touch one of them are set aside.
"""
import ctypes
import json
import random
import re
from xml.parsers import expat

import pytest

from conftest import take_buffer


@pytest.fixture(scope="module")
def parse(hooks):
    fn = hooks.mqh_xml_parse_json
    fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p

    def run(data):
        n = ctypes.c_size_t()
        ptr = fn(data, len(data), ctypes.byref(n))
        return json.loads(take_buffer(hooks, ptr, n.value))

    return run


def expat_tree(data):
    """expat's elements as (name, attributes, content) with content a list of
    child indices and merged texts; None when expat rejects the document."""
    nodes, stack = [], []
    p = expat.ParserCreate()
    p.ordered_attributes = True

    def text(data):
        if stack:
            content = nodes[stack[-1]][2]
            if content and isinstance(content[-1], str):
                content[-1] += data
            else:
                content.append(data)

    def start(name, attrs):
        nodes.append((name, list(zip(attrs[::2], attrs[1::2])), []))
        if stack:
            nodes[stack[-1]][2].append(len(nodes) - 1)
        stack.append(len(nodes) - 1)

    p.StartElementHandler = start
    p.EndElementHandler = lambda name: stack.pop()
    p.CharacterDataHandler = text
    try:
        p.Parse(data, True)
    except expat.ExpatError:
        return None
    return nodes


def engine_tree(result):
    nodes = []
    for n in result["nodes"]:
        content = []
        for c in n["content"]:
            if "child" in c:
                content.append(c["child"])
            elif content and isinstance(content[-1], str):
                content[-1] += c["text"]
            else:
                content.append(c["text"])
        nodes.append((n["name"], [tuple(a) for a in n["attributes"]], content))
    return nodes


# Where the parser accepts what expat rejects, on purpose.
DIFFERENCES = [
    # "+" after "#x" or "#" in a character reference.
    b"<a>&#x+41;&#+66;</a>",
    # An XML declaration after the start is an ordinary processing instruction.
    b"<!-- c --><?xml version='1.0'?><a/>",
    b"<a><?xml version='1.0'?></a>",
    # Unicode white space (not only XML white space) outside the root element.
    "\u00a0<a/>\u2003".encode(),
    # Processing instructions are skipped up to "?>" without reading a target.
    b"<a><? no target ?></a>",
    # A comment may end in "-" before "-->".
    b"<a><!-- x ---></a>",
    # The DOCTYPE is skipped without reading its contents; two may precede the root.
    b"<!DOCTYPE><!DOCTYPE r SYSTEM><a/>",
    # Characters are not checked against the XML character range.
    b"<a>\x01</a>",
]


@pytest.mark.parametrize("doc", DIFFERENCES)
def test_deliberate_differences(parse, doc):
    assert expat_tree(doc) is None
    assert parse(doc)["ok"], doc


NAMES = ["a", "b", "svg:rect", "x-y", "_z", "c.d", "e1", "rdf:li"]
ATTR_NAMES = ["id", "x", "xlink:href", "data-k", "v"]
VALUE_BITS = ["abc", " ", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#x41;", "&#66;", "&#10;", "\u00e9",
              "\u263a", ">", "]]>", "'", '"']
TEXT_BITS = ["word", " ", "\n", "\t", "&amp;", "&gt;", "&#x263A;", "&#233;", "\u00e9t\u00e9", "]]", ">", "'", '"']
EXTRAS = ["<!-- note -->", "<?pi data?>", "<![CDATA[<raw> & ]] > ]]>"]


def gen_element(rng, depth, out):
    name = rng.choice(NAMES)
    out.append("<" + name)
    for attr in rng.sample(ATTR_NAMES, rng.randint(0, 3)):
        quote = rng.choice(["'", '"'])
        bits = [b for b in VALUE_BITS if b != quote]
        value = "".join(rng.choice(bits) for _ in range(rng.randint(0, 4)))
        out.append(" ")
        out.append(f"{attr}{rng.choice(['=', ' = '])}{quote}{value}{quote}")
    if depth > 3 or rng.random() < 0.25:
        out.append(rng.choice(["/>", " />"]))
        return
    out.append(">")
    for _ in range(rng.randint(0, 4)):
        r = rng.random()
        if r < 0.4:
            out.append("".join(rng.choice(TEXT_BITS) for _ in range(rng.randint(1, 4))))
        elif r < 0.55:
            out.append(rng.choice(EXTRAS))
        else:
            gen_element(rng, depth + 1, out)
    out.append(f"</{name}{rng.choice(['', ' '])}>")


def gen_document(rng):
    out = []
    if rng.random() < 0.1:
        out.append("\ufeff")
    if rng.random() < 0.4:
        out.append("<?xml version='1.0' encoding='UTF-8'?>")
    if rng.random() < 0.3:
        out.append(rng.choice(["<!DOCTYPE a>", "<!DOCTYPE a [<!ELEMENT a ANY>]>", '<!DOCTYPE a SYSTEM "a.dtd">']))
    for _ in range(rng.randint(0, 2)):
        out.append(rng.choice(["\n", " ", "<!-- pre -->", "<?pi x?>"]))
    gen_element(rng, 0, out)
    for _ in range(rng.randint(0, 2)):
        out.append(rng.choice(["\n", "<!-- post -->", "<?pi y?>"]))
    return out


BAD_TOKENS = ["<", ">", "&", "</a>", "<a>", "<b/>", "'", '"', "=", "<!--", "-->", "--", "&nope;", "&#x;", "&#0;",
              "&#xD800;", "&#65", "<![CDATA[", "]]>", "b='1'", "/>", " ", "<!DOCTYPE a>", "<!doctype a>",
              "<!ENTITY e 'x'>", "x", "<?pi", "?>", ":", "1"]


def mutate(rng, tokens):
    tokens = list(tokens)
    for _ in range(rng.randint(1, 3)):
        i = rng.randrange(len(tokens) + 1)
        op = rng.random()
        if op < 0.35 and i < len(tokens):
            del tokens[i]
        elif op < 0.5 and i < len(tokens):
            tokens.insert(i, tokens[i])
        elif op < 0.6 and i + 1 < len(tokens):
            tokens[i], tokens[i + 1] = tokens[i + 1], tokens[i]
        else:
            tokens.insert(i, rng.choice(BAD_TOKENS))
    return tokens


def touches_a_difference(text):
    """Whether a document reaches one of the deliberate differences."""
    if "&#x+" in text or "&#+" in text:
        return True
    for m in re.finditer(r"<\?", text):
        rest = text[m.end():]
        at_start = m.start() == 0 or (m.start() == 1 and text[0] == "\ufeff")
        if not at_start and rest.startswith("xml"):  # a declaration not at the start
            return True
        if not re.match(r"(pi|xml) ", rest):  # no usable target
            return True
    if text.count("<!DOCTYPE") > 1:
        return True
    # Comments as the parser reads them: ending in "-" before "-->".
    for m in re.finditer(r"<!--", text):
        end = text.find("-->", m.end())
        if end > m.end() and text[end - 1] == "-":
            return True
    return False


def test_generated_documents_agree_with_expat(parse):
    rng = random.Random(19)
    accepted = rejected = 0
    for i in range(3000):
        tokens = gen_document(rng)
        if i % 3:
            tokens = mutate(rng, tokens)
        text = "".join(tokens)
        if touches_a_difference(text):
            continue
        data = text.encode()
        theirs = expat_tree(data)
        ours = parse(data)
        assert ours["ok"] == (theirs is not None), (text, ours)
        if theirs is None:
            rejected += 1
            continue
        accepted += 1
        assert engine_tree(ours) == theirs, text
    assert accepted > 500 and rejected > 500, (accepted, rejected)


def test_error_messages_and_positions(parse):
    # A few spot checks through the hooks; the full table is in the C++ tests.
    assert parse(b"<a>&#X41;</a>") == {"ok": False, "message": "invalid decimal character reference", "position": 3}
    assert parse(b"<a/><b/>") == {"ok": False, "message": "document has more than one root element", "position": 6}
    assert parse("<a>&#x+41;</a>".encode())["nodes"][0]["text"] == "A"
