"""One text cut over many pages through _dispatch in a child process with a
time limit (a hang guard only: far above what the documents take).

Oracle: pdftotext. Every word of a paragraph of 200,000 words comes out once
and in order, the pieces of one word cut character by character under
`word-break: break-all` join back into it, and a compiled document's text
slot bound to one long text reads as that text."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

MODULE_DIR = os.path.abspath(os.environ["MIRALOTEN_MODULE_DIR"]) if os.environ.get("MIRALOTEN_MODULE_DIR") else ""
HERE = os.path.dirname(os.path.abspath(__file__))
WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()

CHILD = textwrap.dedent("""
    import json, sys
    if {module_dir!r}:
        sys.path.insert(0, {module_dir!r})
    sys.path.insert(0, {here!r})
    import _miraloten
    from engine_support import options
    job = json.loads(sys.stdin.read())
    dispatch = _miraloten._dispatch
    engine = dispatch(None, "PdfEngine.new", options())
    if job["slot"] is None:
        pdf = dispatch(engine, "PdfEngine.render_pdf", [job["html"], job["css"], None])
    else:
        doc = dispatch(engine, "PdfEngine.compile_pdf", [job["html"], job["css"]])
        pdf = dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [{{"text": [job["slot"]]}}, None, "throughput"])
    open(job["out"], "wb").write(bytes(pdf))
""").format(module_dir=MODULE_DIR, here=HERE)


def render_in_child(tmp_path, html, css="", slot=None, timeout=600):
    out = tmp_path / "out.pdf"
    job = {"html": html, "css": css, "slot": slot, "out": str(out)}
    try:
        done = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(job), capture_output=True, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the render did not finish within {timeout} s")
    assert done.returncode == 0, done.stderr[-2000:]
    return out


def pages_text(path):
    text = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return text.split("\f")[:-1]


def words(n):
    return [WORDS[(i * 5 + i // 7) % len(WORDS)] for i in range(n)]


@pytest.mark.parametrize("slot", [False, True], ids=["render_pdf", "reflow-slot"])
def test_a_paragraph_over_hundreds_of_pages_keeps_every_word_in_order(tmp_path, slot):
    given = words(200_000)
    text = " ".join(given)
    if slot:
        path = render_in_child(tmp_path, "<html><body><p>{{text}}</p></body></html>", slot=text)
    else:
        path = render_in_child(tmp_path, f"<html><body><p>{text}</p></body></html>")
    pages = pages_text(path)
    assert len(pages) > 100
    assert " ".join(pages).split() == given


def test_a_word_cut_character_by_character_over_many_pages_joins_back(tmp_path):
    word = "".join(chr(ord("a") + (i * 7) % 26) for i in range(400_000))
    path = render_in_child(tmp_path, f"<html><body><p style='word-break: break-all'>{word}</p></body></html>")
    pages = pages_text(path)
    assert len(pages) > 20
    assert "".join("".join(page.split()) for page in pages) == word

