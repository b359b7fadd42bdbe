"""Stamping, composition and template catalogs through _dispatch, with qpdf,
pikepdf and poppler (pdftoppm, pdftotext) as oracles: every output passes
`qpdf --check`, stamped pages keep their own content streams and resources,
and each written page renders as its template page with the overlay page
composited over it."""
import io
import os
import shutil
import subprocess

import numpy
import pikepdf
import pypdf
import pytest
from pikepdf import Array, Dictionary, Name
from PIL import Image

from conftest import ROOT
from test_boundary_support import dispatch

LOST_TRAILER = ROOT / "tests" / "data" / "pdf-recovery" / "trailer-unparsable.pdf"
ENCRYPTED_OBJSTM = ROOT / "tests" / "data" / "pdf-encrypted" / "encrypted-objstm.pdf"
DAMAGED_PAGE_TREE = ROOT / "tests" / "data" / "pdf-unrecoverable" / "damaged-page-tree.pdf"

SIZE = 200  # points; rendered at 72 dpi, one pixel per point


def need(tool):
    if shutil.which(tool) is None:
        if os.environ.get("MIRALOTEN_APT_FAILED"):
            pytest.skip(f"{tool} could not be installed")
        pytest.fail(f"{tool} is not installed (scripts/test.sh installs poppler-utils)")


def helvetica(pdf):
    return pdf.make_indirect(Dictionary(Type=Name.Font, Subtype=Name.Type1, BaseFont=Name.Helvetica))


def make_template(path, encrypted=False):
    """Two pages. Page 1 has its own resources and three annotations (a link,
    a widget, a note). Page 2 inherits its font from an intermediate page-tree
    node and leaves a q open with a scale and a clip in force. The tree is
    built object by object: pikepdf's page list would push the inherited
    resources down onto the page."""
    pdf = pikepdf.new()
    font = helvetica(pdf)
    box = Array([0, 0, SIZE, SIZE])
    root = pdf.make_indirect(Dictionary(Type=Name.Pages, Count=2, MediaBox=box))
    p1 = pdf.make_indirect(Dictionary(Type=Name.Page, Parent=root, Resources=Dictionary(Font=Dictionary(F1=font))))
    p1.Contents = pdf.make_stream(b"1 0 0 rg 0 150 200 50 re f BT /F1 14 Tf 20 165 Td (Letterhead A) Tj ET")
    p1.Annots = Array([
        pdf.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Link, Rect=[20, 160, 120, 180],
                                     A=Dictionary(S=Name.URI, URI=pikepdf.String("https://example.com/")))),
        pdf.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Widget, Rect=[20, 20, 80, 40], FT=Name.Tx,
                                     T=pikepdf.String("field"))),
        pdf.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Text, Rect=[0, 0, 10, 10])),
    ])
    middle = pdf.make_indirect(Dictionary(Type=Name.Pages, Parent=root, Count=1,
                                          Resources=Dictionary(Font=Dictionary(F1=font))))
    p2 = pdf.make_indirect(Dictionary(Type=Name.Page, Parent=middle, Contents=Array([
        pdf.make_stream(b"0 1 0 rg 0 0 200 40 re f BT /F1 14 Tf 20 60 Td (Letterhead B) Tj ET"),
        pdf.make_stream(b"q 0.5 0 0 0.5 0 0 cm 0 0 100 100 re W n"),
    ])))
    middle.Kids = Array([p2])
    root.Kids = Array([p1, middle])
    pdf.Root.Pages = root
    kwargs = {"object_stream_mode": pikepdf.ObjectStreamMode.disable}
    if encrypted:
        kwargs["encryption"] = pikepdf.Encryption(owner="owner", user="")
    pdf.save(path, **kwargs)
    return path


def make_overlay(path, pages=2, blank=False):
    """Pages with a text and a blue square, each page's text at its own
    height; the first page's square covers part of the template's red band."""
    pdf = pikepdf.new()
    font = helvetica(pdf)
    squares = [b"150 150 40 40", b"20 20 40 40", b"60 60 20 20"]
    for i in range(pages):
        pdf.add_blank_page(page_size=(SIZE, SIZE))
        page = pdf.pages[i].obj
        page.Resources = Dictionary(Font=Dictionary(F1=font))
        if not blank:
            text = f"BT /F1 14 Tf 20 {100 + 30 * i} Td (Invoice {i + 1}) Tj ET".encode()
            page.Contents = pdf.make_stream(b"0 0 1 rg " + squares[i % 3] + b" re f " + text)
    pdf.save(path)
    return path


def qpdf_check(path):
    result = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def render(path, page):
    need("pdftoppm")
    # Annotations are left out: composition drops the template's note, whose icon poppler draws.
    args = ["pdftoppm", "-r", "72", "-hide-annotations", "-f", str(page), "-l", str(page), "-singlefile", "-png"]
    png = subprocess.run(args + [str(path)], capture_output=True, check=True).stdout
    return numpy.asarray(Image.open(io.BytesIO(png)).convert("RGB"), dtype=numpy.int16)


def composite(template, overlay, dx, dy):
    """The overlay page rendered alone, moved by (dx, dy) points, painted over
    the template page wherever it drew anything."""
    moved = numpy.full_like(overlay, 255)
    h, w, _ = overlay.shape
    sx, sy = int(dx), int(-dy)  # image rows grow downwards
    moved[max(sy, 0):h + min(sy, 0), max(sx, 0):w + min(sx, 0)] = \
        overlay[max(-sy, 0):h - max(sy, 0), max(-sx, 0):w - max(sx, 0)]
    drawn = (moved != 255).any(axis=2, keepdims=True)
    return numpy.where(drawn, moved, template)


def assert_renders_alike(actual, expected):
    assert actual.shape == expected.shape
    diff = numpy.abs(actual - expected)
    assert diff.max() <= 8, f"{(diff > 8).any(axis=2).sum()} pixels differ"


def page_text(path, page):
    need("pdftotext")
    return subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), str(path), "-"], capture_output=True,
                          text=True, check=True).stdout


def stream_bytes(contents):
    items = contents if isinstance(contents, pikepdf.Array) else [contents]
    return [item.read_bytes() for item in items]


@pytest.fixture
def files(tmp_path):
    return {"template": make_template(tmp_path / "template.pdf"), "overlay": make_overlay(tmp_path / "overlay.pdf"),
            "blank": make_overlay(tmp_path / "blank.pdf", blank=True), "dir": tmp_path}


def stamp(template, overlay, out, page_map=None, dx=0.0, dy=0.0):
    return dispatch(None, "finalize_stamp_pdf", [str(template), str(overlay), str(out), page_map, dx, dy])


def test_stamped_pages_keep_their_content_and_resources(files):
    out = files["dir"] / "stamped.pdf"
    assert stamp(files["template"], files["overlay"], out, dx=10, dy=-20) == {"ok": True, "pages_written": 2}
    qpdf_check(out)
    with pikepdf.open(files["template"]) as before, pikepdf.open(out) as after:
        for n, (old, new) in enumerate(zip(before.pages, after.pages), start=1):
            old_streams, new_streams = stream_bytes(old.obj.Contents), stream_bytes(new.obj.Contents)
            # q, the page's own streams unchanged, the closing Q's, the overlay.
            assert new_streams[0] == b"q\n"
            assert new_streams[1:1 + len(old_streams)] == old_streams
            assert new_streams[-1] == f"q 1 0 0 1 10 -20 cm /MQ_OVL_{n} Do Q\n".encode()
            form = new.obj.Resources.XObject[f"/MQ_OVL_{n}"]
            assert form.Subtype == Name.Form and form.FormType == 1
            assert list(form.BBox) == [0, 0, SIZE, SIZE]
        assert stream_bytes(after.pages[1].obj.Contents)[-2] == b"Q\nQ\n"  # the page's own q and ours
        assert len(after.pages[0].obj.Annots) == 3  # the template stays whole
    # Page 2's inherited font is copied onto it; the shared node is unchanged.
    # (Read with pypdf: pikepdf pushes inherited entries down when it opens a file.)
    for path, own in [(files["template"], []), (out, ["/Font", "/XObject"])]:
        middle = pypdf.PdfReader(path).trailer["/Root"]["/Pages"]["/Kids"][1].get_object()
        assert sorted(middle["/Resources"].keys()) == ["/Font"]
        page = middle["/Kids"][0].get_object()
        assert sorted(page.get("/Resources", {}).keys()) == own


def test_stamped_pages_render_as_template_with_overlay(files):
    out, blank_out = files["dir"] / "stamped.pdf", files["dir"] / "blank_stamped.pdf"
    stamp(files["template"], files["overlay"], out, dx=10, dy=-20)
    stamp(files["template"], files["blank"], blank_out)
    qpdf_check(blank_out)
    for page in (1, 2):
        template = render(files["template"], page)
        # A blank overlay changes nothing, even on the page that leaves its state changed.
        assert (render(blank_out, page) == template).all()
        assert_renders_alike(render(out, page), composite(template, render(files["overlay"], page), 10, -20))
        text = page_text(out, page)
        assert f"Letterhead {'AB'[page - 1]}" in text and f"Invoice {page}" in text


def test_page_map_stamps_several_overlays_on_one_page(files):
    out = files["dir"] / "two.pdf"
    assert stamp(files["template"], files["overlay"], out, page_map=[(0, 0), (0, 1)]) == \
        {"ok": True, "pages_written": 2}
    qpdf_check(out)
    with pikepdf.open(out) as pdf:
        first = stream_bytes(pdf.pages[0].obj.Contents)
        assert first[-2:] == [b"q 1 0 0 1 0 0 cm /MQ_OVL_1 Do Q\n", b"q 1 0 0 1 0 0 cm /MQ_OVL_2 Do Q\n"]
        assert sorted(pdf.pages[0].obj.Resources.XObject.keys()) == ["/MQ_OVL_1", "/MQ_OVL_2"]
        assert "/XObject" not in pdf.pages[1].obj.get("/Resources", Dictionary())
    expected = render(files["template"], 1)
    for page in (1, 2):
        expected = composite(expected, render(files["overlay"], page), 0, 0)
    assert_renders_alike(render(out, 1), expected)


def compose(pairs, plan, overlay, out, mode):
    return dispatch(None, "finalize_compose_pdf", [pairs, plan, str(overlay), str(out), mode])


def test_composed_pages_render_as_template_with_overlay(files):
    out = files["dir"] / "composed.pdf"
    plan = [("letter", 0, 0, 0.0, 0.0), ("letter", 1, 1, 10.0, -20.0), ("letter", 0, 1, 0.0, 0.0)]
    result = compose([("letter", str(files["template"])), ("spare", str(files["blank"]))], plan, files["overlay"],
                     out, None)
    assert result == {"ok": True, "pages_written": 3, "annotation_mode": "link_only"}
    qpdf_check(out)
    assert out.read_bytes().startswith(b"%PDF-1.7\n")
    for n, (_, t, o, dx, dy) in enumerate(plan, start=1):
        expected = composite(render(files["template"], t + 1), render(files["overlay"], o + 1), dx, dy)
        assert_renders_alike(render(out, n), expected)
        text = page_text(out, n)
        assert f"Letterhead {'AB'[t]}" in text and f"Invoice {o + 1}" in text


@pytest.mark.parametrize("mode, reported, subtypes", [
    (None, "link_only", ["/Link"]),
    ("", "link_only", ["/Link"]),
    (" Link-Only ", "link_only", ["/Link"]),
    ("WIDGETS", "carry_widgets", ["/Link", "/Widget"]),
    ("off", "none", []),
])
def test_composition_carries_links_and_widgets(files, mode, reported, subtypes):
    out = files["dir"] / "annots.pdf"
    result = compose([("t", str(files["template"]))], [("t", 0, 0, 0, 0), ("t", 1, 1, 0, 0)], files["overlay"], out,
                     mode)
    assert result["annotation_mode"] == reported
    qpdf_check(out)
    with pikepdf.open(out) as pdf:
        page = pdf.pages[0].obj
        annots = list(page.get("/Annots", Array()))
        assert [str(a.Subtype) for a in annots] == subtypes
        for a in annots:
            assert a.P.objgen == page.objgen
        if annots:
            assert str(annots[0].A.URI) == "https://example.com/"
        assert "/Annots" not in pdf.pages[1].obj


def test_refusals_raise_value_errors_and_write_nothing(files, tmp_path):
    t, o = str(files["template"]), str(files["overlay"])
    three = str(make_overlay(tmp_path / "three.pdf", pages=3))
    encrypted = str(make_template(tmp_path / "encrypted.pdf", encrypted=True))
    out = tmp_path / "out.pdf"
    cases = [
        ("finalize_stamp_pdf", [t, three, str(out), None, 0, 0],
         "invalid configuration: template/overlay page count mismatch without explicit page map "
         "(template=2, overlay=3)"),
        ("finalize_stamp_pdf", [t, o, str(out), [(0, 0), (2, 0)], 0, 0],
         "invalid configuration: page_map item 1 template index out of range: 2 (allowed 0..1)"),
        ("finalize_stamp_pdf", [t, o, str(out), None, 1e39, 0],
         "invalid configuration: overlay offset must be finite (dx=inf, dy=0)"),
        ("finalize_stamp_pdf", [encrypted, o, str(out), None, 0, 0], "invalid configuration: template PDF is encrypted"),
        # The annotation mode is read first, then the catalog, then the files.
        ("finalize_compose_pdf", [[("a", t), ("a", t)], [("a", 0, 0, 0, 0)], "missing.pdf", str(out), "links"],
         "annotation_mode must be one of: link_only, none, carry_widgets"),
        ("finalize_compose_pdf", [[("a", t), ("a", t)], [("a", 0, 0, 0, 0)], "missing.pdf", str(out), None],
         "invalid configuration: duplicate template_id in catalog: a"),
        ("finalize_compose_pdf", [[("   ", t)], [("a", 0, 0, 0, 0)], o, str(out), None],
         "invalid configuration: template_id cannot be empty"),
        ("finalize_compose_pdf", [[("a", t)], [("a", 0, 2**64 - 1, 0, 0)], o, str(out), None],
         "invalid configuration: plan item 0 overlay_page out of range: 18446744073709551615 (allowed 0..1)"),
        ("finalize_compose_pdf", [[("a", t)], [("a", 0, 0, float("nan"), 0)], o, str(out), None],
         "invalid configuration: plan item 0 overlay offset must be finite (dx=NaN, dy=0)"),
        # Encrypted object streams are not decoded: the encryption is what is reported.
        ("finalize_stamp_pdf", [str(ENCRYPTED_OBJSTM), o, str(out), None, 0, 0],
         "invalid configuration: template PDF is encrypted"),
        ("finalize_compose_pdf", [[("a", t)], [("a", 0, 0, 0, 0)], str(ENCRYPTED_OBJSTM), str(out), None],
         "invalid configuration: overlay PDF is encrypted"),
        # A page tree that does not read back: the written file would hold no page.
        ("finalize_stamp_pdf", [str(DAMAGED_PAGE_TREE), str(make_overlay(tmp_path / "one.pdf", pages=1)), str(out),
                                None, 0, 0],
         "invalid configuration: pdf compose error: PDF parse error: written page tree does not read back "
         "(pages expected 1, read 0)"),
        ("finalize_compose_pdf", [[("a", str(DAMAGED_PAGE_TREE))], [("a", 0, 0, 0, 0)], o, str(out), None],
         "invalid configuration: pdf compose error: PDF object is not a content stream"),
        ("finalize_stamp_pdf", [t, o, str(tmp_path / "no" / "out.pdf"), None, 0, 0],
         "invalid configuration: pdf compose error: I/O error: No such file or directory"),
    ]
    for name, args, message in cases:
        with pytest.raises(ValueError) as e:
            dispatch(None, name, args)
        assert str(e.value) == message
        assert not out.exists()


def test_template_catalog_report_agrees_with_pikepdf(files, tmp_path):
    encrypted = make_template(tmp_path / "encrypted.pdf", encrypted=True)
    pairs = [(" letter ", f" {files['template']}\t"), ("enc", str(encrypted)), ("over", str(files["overlay"]))]
    report = dispatch(None, "inspect_template_catalog", [pairs])
    assert list(report) == ["ok", "templates", "metrics"]
    for entry, (ident, path) in zip(report["templates"], pairs):
        path = path.strip()
        with pikepdf.open(path) as pdf:
            assert entry == {
                "template_id": ident.strip(), "path": path, "pdf_version": pdf.pdf_version,
                "page_count": len(pdf.pages), "encrypted": pdf.is_encrypted,
                "file_size_bytes": os.path.getsize(path), "warnings": [],
                "composition": {"supported": not pdf.is_encrypted,
                                "issues": ["PDF_ENCRYPTED_UNSUPPORTED"] if pdf.is_encrypted else []},
            }
    assert report["metrics"] == {"templates": 3, "compatible_templates": 2, "incompatible_templates": 1,
                                 "total_template_pages": 6}
    for pairs, message in [([], "template catalog cannot be empty"),
                           ([("a", str(encrypted)), (" a ", "missing.pdf")],
                            "duplicate template_id in template catalog: a"),
                           ([("a", str(tmp_path / "missing.pdf"))],
                            'PDF_IO_ERROR: No such file or directory')]:
        with pytest.raises(ValueError) as e:
            dispatch(None, "inspect_template_catalog", [pairs])
        assert str(e.value) == message


def test_stamping_a_template_whose_trailer_is_lost_keeps_its_catalog(files, tmp_path):
    # No trailer reads; the catalog is found as the one /Type /Catalog object.
    out = tmp_path / "stamped.pdf"
    overlay = make_overlay(tmp_path / "one.pdf", pages=1)
    assert stamp(LOST_TRAILER, overlay, out) == {"ok": True, "pages_written": 1}
    qpdf_check(out)
    with pikepdf.open(out) as pdf:
        assert pdf.Root.Type == Name.Catalog and len(pdf.pages) == 1
        assert list(pdf.pages[0].obj.Resources.XObject.keys()) == ["/MQ_OVL_1"]
    text = page_text(out, 1)
    assert "Potato" in text and "Invoice 1" in text

    # Two objects claiming to be the catalog: nothing is guessed or written.
    data = LOST_TRAILER.read_bytes()
    twice = tmp_path / "two-catalogs.pdf"
    twice.write_bytes(data.replace(b"/Type /Font", b"/Type /Catalog"))
    with pytest.raises(ValueError) as e:
        stamp(twice, overlay, out.with_name("never.pdf"))
    assert str(e.value) == ("invalid configuration: pdf compose error: PDF parse error: document has no catalog: "
                            "the trailer names no Root and no single /Type /Catalog object exists")
    assert not out.with_name("never.pdf").exists()
