"""Lists in a tagged PDF: the structure tree holds L with its ListNumbering
over LI, Lbl and LBody (read with pikepdf), and the markers read in order
(pdftotext)."""
import ctypes
import io
import shutil
import subprocess

import pikepdf
import pytest

from conftest import take_buffer


def _tagged_pdf(hooks, html, css=""):
    f = hooks.mqh_html_story_tagged_pdf
    f.restype = ctypes.c_void_p
    n = ctypes.c_size_t()
    h, c = html.encode(), css.encode()
    ptr = f(h, len(h), c, len(c), ctypes.byref(n))
    data = take_buffer(hooks, ptr, n.value)
    assert data.startswith(b"%PDF-")
    return data


def _elements(node, out):
    """Structure elements in document order as (type, numbering, depth)."""
    def walk(n, depth):
        kids = n.get("/K")
        if kids is None:
            return
        items = list(kids) if isinstance(kids, pikepdf.Array) else [kids]
        for k in items:
            if isinstance(k, pikepdf.Dictionary) and "/S" in k:
                numbering = None
                attrs = k.get("/A")
                if isinstance(attrs, pikepdf.Dictionary) and "/ListNumbering" in attrs:
                    numbering = str(attrs.ListNumbering)
                out.append((str(k.S), numbering, depth))
                walk(k, depth + 1)
    walk(node, 0)
    return out


@pytest.mark.parametrize("html,numbering", [
    ("<ol><li>one</li><li>two</li></ol>", "/Decimal"),
    ("<ul><li>one</li><li>two</li></ul>", "/Disc"),
    ("<ol style='list-style-type: upper-roman'><li>one</li></ol>", "/UpperRoman"),
    # Mixed bullets give "Unordered", which PDF 1.7 writes as None.
    ("<ul><li>one</li><li style='list-style-type: square'>two</li></ul>", "/None"),
])
def test_structure_tree_holds_lists(hooks, html, numbering):
    pdf = pikepdf.open(io.BytesIO(_tagged_pdf(hooks, html)))
    elems = _elements(pdf.Root.StructTreeRoot, [])
    lists = [e for e in elems if e[0] == "/L"]
    assert len(lists) == 1 and lists[0][1] == numbering
    depth = lists[0][2]
    items = [e for e in elems if e[0] == "/LI"]
    assert len(items) == html.count("<li") and all(e[2] == depth + 1 for e in items)
    # Each LI holds a label, then a body.
    kinds = [e[0] for e in elems if e[2] == depth + 2]
    assert kinds == ["/Lbl", "/LBody"] * len(items)


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="pdftotext not installed")
def test_reversed_markers_read_in_order(hooks, tmp_path):
    path = tmp_path / "list.pdf"
    path.write_bytes(_tagged_pdf(hooks, "<ol reversed><li>a</li><li>b</li><li>c</li><li>d</li></ol>"))
    text = subprocess.run(["pdftotext", "-layout", str(path), "-"], capture_output=True, text=True,
                          check=True).stdout
    assert [w for w in text.split() if w.endswith(".")] == ["4.", "3.", "2.", "1."]


def test_render_pdf_tags_and_numbers_lists(tmp_path):
    # Through the engine: markers read "4. 3. 2. 1." and the structure tree
    # holds L /Decimal over LI, Lbl and LBody.
    import _miraloten
    from engine_support import options

    dispatch = _miraloten._dispatch
    engine = dispatch(None, "PdfEngine.new", options(pdf_profile="tagged"))
    html = "<html><body><ol reversed><li>a</li><li>b</li><li>c</li><li>d</li></ol></body></html>"
    pdf = dispatch(engine, "PdfEngine.render_pdf", [html, "", None])
    path = tmp_path / "render.pdf"
    path.write_bytes(pdf)
    if shutil.which("pdftotext"):
        text = subprocess.run(["pdftotext", "-layout", str(path), "-"], capture_output=True, text=True,
                              check=True).stdout
        assert [w for w in text.split() if w.endswith(".")] == ["4.", "3.", "2.", "1."]
    doc = pikepdf.open(path)
    elems = _elements(doc.Root.StructTreeRoot, [])
    lists = [e for e in elems if e[0] == "/L"]
    assert len(lists) == 1 and lists[0][1] == "/Decimal"
    depth = lists[0][2]
    assert [e[0] for e in elems if e[2] == depth + 1] == ["/LI"] * 4
    assert [e[0] for e in elems if e[2] == depth + 2] == ["/Lbl", "/LBody"] * 4
