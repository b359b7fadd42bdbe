"""Tables through the story compile, pagination and the PDF writer: the
structure tree read back with pikepdf, the file checked by qpdf, and the
words in order by pdftotext."""
import ctypes
import io
import re
import shutil
import subprocess

import pikepdf
import pytest

from conftest import take_buffer


def _pdf(hooks, html, css="", width=300.0, height=250.0):
    f = hooks.mqh_table_story_pdf
    f.restype = ctypes.c_void_p
    n = ctypes.c_size_t()
    h, c = html.encode(), css.encode()
    ptr = f(h, len(h), c, len(c), ctypes.c_double(width), ctypes.c_double(height), ctypes.byref(n))
    data = take_buffer(hooks, ptr, n.value)
    assert data.startswith(b"%PDF-")
    return data


def _elements(pdf):
    """The structure elements in document order as (depth, role, attributes)."""
    out = []

    def walk(node, depth):
        if not isinstance(node, pikepdf.Dictionary) or "/S" not in node:
            return
        attrs = node.get("/A")
        found = {}
        if isinstance(attrs, pikepdf.Dictionary):
            for key in ("/Scope", "/RowSpan", "/ColSpan"):
                if key in attrs:
                    found[key] = str(attrs[key]) if key == "/Scope" else int(attrs[key])
        out.append((depth, str(node.S), found))
        kids = node.get("/K")
        for kid in kids if isinstance(kids, pikepdf.Array) else [kids]:
            walk(kid, depth + 1)

    root = pdf.Root.StructTreeRoot.K
    for kid in root if isinstance(root, pikepdf.Array) else [root]:
        walk(kid, 0)
    return out


LONG_TABLE = (
    "<table border=1 cellpadding=4><thead><tr><th>Name</th><th scope=row>Value</th></tr></thead><tbody>"
    + "".join(f"<tr><td>name{i}</td><td>value{i}</td></tr>" for i in range(30))
    + "</tbody><tbody><tr><td rowspan=2>span</td><td>a</td></tr><tr><td>b</td></tr></tbody>"
    "<tfoot><tr><td>total</td><td>sum</td></tr></tfoot></table>"
)


def test_split_table_is_one_tagged_table(hooks, tmp_path):
    data = _pdf(hooks, LONG_TABLE)
    pdf = pikepdf.open(io.BytesIO(data))
    assert len(pdf.pages) >= 3
    roles = _elements(pdf)
    tables = [r for r in roles if r[1] == "/Table"]
    assert len(tables) == 1
    groups = [r[1] for r in roles if r[1] in ("/THead", "/TBody", "/TFoot")]
    # One group per row group of the source, however many pages they cross;
    # the repeated header and footer rows are artifacts.
    assert groups == ["/THead", "/TBody", "/TBody", "/TFoot"]
    assert sum(1 for r in roles if r[1] == "/TR") == 1 + 30 + 2 + 1
    headers = [r[2].get("/Scope") for r in roles if r[1] == "/TH"]
    assert headers == ["/Column", "/Row"]
    assert any(r[1] == "/TD" and r[2].get("/RowSpan") == 2 for r in roles)

    path = tmp_path / "table.pdf"
    path.write_bytes(data)
    if shutil.which("qpdf"):
        assert subprocess.run(["qpdf", "--check", str(path)], capture_output=True).returncode == 0
    if shutil.which("pdftotext"):
        text = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True).stdout
        words = text.split()
        # Every page repeats the header; the body words come in order.
        assert words.count("Name") == len(pdf.pages)
        body = [w for w in words if w.startswith("name")]
        assert body == [f"name{i}" for i in range(30)]


def test_single_tall_row_is_cut_into_bands(hooks):
    # 600 CSS pixels are 450 pt: three frames of 210 pt each show a band of
    # the one recording, each drawn as a form of the whole row's height that
    # holds the text of its own band only: "tall" is read once.
    data = _pdf(hooks, "<table><tr><td style='height: 600px'>tall</td></tr></table>")
    pdf = pikepdf.open(io.BytesIO(data))
    assert len(pdf.pages) == 3
    for page in pdf.pages:
        contents = page.Contents
        content = b"".join(c.read_bytes() for c in (contents if isinstance(contents, pikepdf.Array) else [contents]))
        drawn = re.findall(rb"/(\w+) Do", content)
        assert len(drawn) == 1
        assert float(page.Resources.XObject["/" + drawn[0].decode()].BBox[3]) == 450
    if shutil.which("pdftotext"):
        text = subprocess.run(["pdftotext", "-", "-"], input=data, capture_output=True).stdout.decode()
        assert text.split() == ["tall"]
