"""The PDF structure and reading-order traces, the PDF/UA seed check and the
build's feature dict through `_dispatch`.

Oracles: pikepdf for the five catalog and information answers (on our renders,
on files of other producers in tests/data/inspect and on an object-stream
file), `bytes.count` for the twelve token counts (no token overlaps itself),
pdftotext for pages and words in block order.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pikepdf
import pytest

import _miraloten
from engine_support import options

DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
TOKENS = ["StructTreeRoot", "StructElem", "MarkInfo", "Marked", "MCID", "Alt", "ActualText", "Figure", "Table",
          "TH", "TD", "TR"]
SUMMARY = ["struct_tree_root_present", "mark_info_present", "marked_true_present", "lang_token_present",
           "title_token_present"]


def dispatch(name, *args):
    return _miraloten._dispatch(None, name, list(args))


def raw_pdf(objects, trailer):
    """A classic-xref PDF of numbered object bodies."""
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (number, objects[number])
    start = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n" % size
    for n in range(size):
        out += b"%010d 00000 n \n" % offsets[n] if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d %s >>\nstartxref\n%d\n%%%%EOF\n" % (size, trailer, start)
    return bytes(out)


CATALOG_PAGES = {2: b"<< /Type /Pages /Kids [] /Count 0 >>"}


def pikepdf_answers(path):
    """The five answers from the trailer's own Root and Info."""
    with pikepdf.open(path) as pdf:
        root = pdf.trailer.get("/Root")
        answers = dict.fromkeys(SUMMARY, False)
        if isinstance(root, pikepdf.Dictionary):
            answers["struct_tree_root_present"] = "/StructTreeRoot" in root
            answers["lang_token_present"] = "/Lang" in root
            if "/MarkInfo" in root:
                answers["mark_info_present"] = True
                mark_info = root.MarkInfo
                answers["marked_true_present"] = (isinstance(mark_info, pikepdf.Dictionary)
                                                  and mark_info.get("/Marked") is True)
        info = pdf.trailer.get("/Info")
        answers["title_token_present"] = isinstance(info, pikepdf.Dictionary) and "/Title" in info
        return answers


def render(path, html, **given):
    engine = _miraloten._dispatch(None, "PdfEngine.new", options(**given))
    path.write_bytes(_miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, "", None]))
    return path


@pytest.fixture(scope="module")
def renders(tmp_path_factory):
    folder = tmp_path_factory.mktemp("renders")
    html = ("<h1>Quarterly report</h1><p>First paragraph of plain text.</p>"
            "<table><tr><th>Head</th></tr><tr><td>Cell</td></tr></table><img alt='logo' src=''>")
    return {
        "tagged": render(folder / "tagged.pdf", html, pdf_profile="tagged", document_lang="en-GB",
                         document_title="Report"),
        "default": render(folder / "default.pdf", html),
    }


# ---- structure trace ----

def test_structure_trace_of_renders_and_other_producers(renders, tmp_path):
    objstm = tmp_path / "objstm.pdf"
    with pikepdf.open(renders["tagged"]) as pdf:
        pdf.save(objstm, object_stream_mode=pikepdf.ObjectStreamMode.generate, compress_streams=True)
    files = [renders["tagged"], renders["default"], objstm] + [
        DATA / "inspect" / name for name in ("lo_pdfua.pdf", "lo_pdfa2b.pdf", "gs_plain.pdf", "reportlab_plain.pdf",
                                             "tagged_pdfua1.pdf", "wtpdf1a_no_declaration.pdf", "pdfx4_defects.pdf",
                                             "xmp_pdfa2b_compressed.pdf", "no_pages.pdf")]
    for path in files:
        trace = dispatch("export_pdf_structure_trace", str(path))
        assert list(trace) == ["schema", "schema_version", "seed_only", "pdf_path", "extractor",
                               "generated_at_unix_ms", "ok", "summary", "token_counts", "warnings"]
        assert (trace["schema"], trace["schema_version"], trace["seed_only"]) == (
            "miraloten.pdf.structure_trace.v1", 1, True)
        assert trace["pdf_path"] == str(path) and trace["ok"] is True and trace["warnings"] == [], path.name
        data = path.read_bytes()
        assert list(trace["summary"]) == ["bytes_len"] + SUMMARY
        assert trace["summary"]["bytes_len"] == len(data)
        assert {k: trace["summary"][k] for k in SUMMARY} == pikepdf_answers(path), path.name
        assert list(trace["token_counts"]) == TOKENS
        assert trace["token_counts"] == {t: data.count(b"/" + t.encode()) for t in TOKENS}, path.name
    # The object-stream copy keeps its catalog compressed: the bytes no longer
    # show the tokens, the answers still do.
    compressed = dispatch("export_pdf_structure_trace", str(objstm))
    assert compressed["token_counts"]["MarkInfo"] == 0 and compressed["summary"]["marked_true_present"]
    assert all(dispatch("export_pdf_structure_trace", str(renders["tagged"]))["summary"][k] for k in SUMMARY)
    assert not any(dispatch("export_pdf_structure_trace", str(renders["default"]))["summary"][k] for k in SUMMARY)


@pytest.mark.parametrize("catalog, trailer, expected, counts", [
    (b"<< /Type /Catalog /Pages 2 0 R /Alternate 1 >>", b"/Root 1 0 R", {}, {"Alt": 1}),
    (b"<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked false >> >>", b"/Root 1 0 R",
     {"mark_info_present": True}, {"MarkInfo": 1, "Marked": 1}),
    (b"<< /Type /Catalog /Pages 2 0 R /Lang (en) >>", b"/Root 1 0 R /Info 3 0 R",
     {"lang_token_present": True, "title_token_present": True}, {}),
])
def test_structure_trace_answers_of_small_files(tmp_path, catalog, trailer, expected, counts):
    path = tmp_path / "s.pdf"
    path.write_bytes(raw_pdf({1: catalog, **CATALOG_PAGES, 3: b"<< /Title () >>"}, trailer))
    trace = dispatch("export_pdf_structure_trace", str(path))
    assert trace["ok"] is True and trace["warnings"] == []
    assert {k: trace["summary"][k] for k in SUMMARY} == {k: expected.get(k, False) for k in SUMMARY}
    assert {k: v for k, v in trace["token_counts"].items() if v} == counts


@pytest.mark.parametrize("objects, trailer, message", [
    ({1: b"<< /Type /Catalog /Pages 2 0 R >>"}, b"/Root 9 0 R", "missing PDF object 9 0"),
    ({1: b"<< /Type /Catalog /Pages 2 0 R >>"}, b"/Root 1 0 R /Info 7 0 R", "missing PDF object 7 0"),
    ({1: b"<< /Type /Catalog /Pages 2 0 R >>", 5: b"6 0 R", 6: b"5 0 R"}, b"/Root 5 0 R", None),
    ({1: b"<< /Type /Catalog /Pages 2 0 R /MarkInfo 5 0 R >>", 5: b"6 0 R", 6: b"5 0 R"}, b"/Root 1 0 R", None),
    ({1: b"<< /Type /Catalog /Pages 2 0 R >>", 5: b"5 0 R"}, b"/Root 1 0 R /Info 5 0 R", None),
])
def test_structure_trace_dangling_and_looping_references(tmp_path, objects, trailer, message):
    path = tmp_path / "r.pdf"
    path.write_bytes(raw_pdf({**objects, **CATALOG_PAGES}, trailer))
    trace = dispatch("export_pdf_structure_trace", str(path))
    assert trace["ok"] is False and not any(trace["summary"][k] for k in SUMMARY)
    [warning] = trace["warnings"]
    assert warning["code"] == "PDF_PARSE_ERROR"
    assert warning["message"] == message if message else warning["message"].startswith("PDF parse error: ")


def test_structure_trace_unreadable_files(tmp_path):
    for content in (b"", b"%PDF-1.7\n garbage /TH"):
        path = tmp_path / "bad.pdf"
        path.write_bytes(content)
        trace = dispatch("export_pdf_structure_trace", str(path))
        assert trace["ok"] is False and trace["summary"]["bytes_len"] == len(content)
        assert trace["token_counts"] == {t: content.count(b"/" + t.encode()) for t in TOKENS}
        assert [w["code"] for w in trace["warnings"]] == ["PDF_PARSE_ERROR"]
    for target in (tmp_path / "missing.pdf", tmp_path):
        with pytest.raises(ValueError, match="^failed to read pdf: "):
            dispatch("export_pdf_structure_trace", str(target))
    with pytest.raises(ValueError, match="expected a 1-item sequence, got 2 items"):
        dispatch("export_pdf_structure_trace", "a", "b")


# A writer that serves the file once through a named pipe, then, for 2 s,
# an empty file to any second reader.
PIPE_WRITER = """
import os, sys, time
data = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as pipe:
    pipe.write(data)
deadline = time.time() + 2
while time.time() < deadline:
    try:
        os.close(os.open(sys.argv[2], os.O_WRONLY | os.O_NONBLOCK))
    except OSError:
        time.sleep(0.01)
"""


@pytest.mark.parametrize("name, args", [("export_pdf_structure_trace", []), ("verify_pdf_ua_seed", ["error"])])
def test_counts_and_answers_come_from_one_read(renders, tmp_path, name, args):
    pipe = tmp_path / "pipe.pdf"
    os.mkfifo(pipe)
    writer = subprocess.Popen([sys.executable, "-c", PIPE_WRITER, str(renders["tagged"]), str(pipe)])
    try:
        result = dispatch(name, str(pipe), *args)
    finally:
        writer.wait(timeout=10)
    if name == "verify_pdf_ua_seed":
        assert [c["verdict"] for c in result["checks"]] == ["pass"] * 7 and result["warnings"] == []
    else:
        assert result["ok"] is True and result["warnings"] == []
        assert result["summary"]["bytes_len"] == renders["tagged"].stat().st_size
        assert all(result["summary"][k] for k in SUMMARY)


# ---- reading-order trace ----

def page_pdf(path, contents):
    pdf = pikepdf.new()
    font = pikepdf.Dictionary(F1=pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1,
                                                    BaseFont=pikepdf.Name.Helvetica,
                                                    Encoding=pikepdf.Name.WinAnsiEncoding))
    for content in contents:
        pdf.pages.append(pikepdf.Page(pikepdf.Dictionary(
            Type=pikepdf.Name.Page, MediaBox=[0, 0, 300, 200], Resources=pikepdf.Dictionary(Font=font),
            Contents=pikepdf.Stream(pdf, content))))
    pdf.save(path)
    return path


def test_reading_order_trace_blocks_and_page_errors(tmp_path):
    path = page_pdf(tmp_path / "r.pdf", [
        b"BT /F1 12 Tf 10 100 Td (  ) Tj /F1 12 Tf (Hello) Tj /F1 12 Tf ( world ) Tj ET",
        b"",
        b"BT /F1 12 Tf 10 100 Td (two  words  inside ) Tj ET",
        b"",
    ])
    with pikepdf.open(path, allow_overwriting_input=True) as pdf:
        pdf.pages[1].obj.Contents = pikepdf.Stream(pdf, b"not deflate data")
        pdf.pages[1].obj.Contents.Filter = pikepdf.Name.FlateDecode
        pdf.save(path)
    trace = dispatch("export_pdf_reading_order_trace", str(path))
    assert list(trace) == ["schema", "schema_version", "seed_only", "pdf_path", "generated_at_unix_ms",
                           "extractor", "ok", "pages", "summary", "warnings"]
    assert trace["schema"] == "miraloten.pdf.reading_order_trace.v1" and trace["seed_only"] is True
    assert trace["extractor"] == dispatch("export_pdf_structure_trace", str(path))["extractor"]
    pages = trace["pages"]
    assert list(pages[0]) == ["page_index", "page", "width", "height", "block_count", "blocks"]
    assert pages[0]["blocks"] == [{"index": 1, "text": "Hello"}, {"index": 2, "text": "world"}]
    assert [(p["page_index"], p["page"], p["block_count"]) for p in pages] == [(0, 1, 2), (1, 2, 0), (2, 3, 1),
                                                                              (3, 4, 0)]
    assert pages[2]["blocks"][0]["text"] == "two  words  inside"
    assert all(p["width"] is None and p["height"] is None for p in pages)
    assert trace["summary"] == {"page_count": 4, "total_blocks": 3, "non_empty_pages": 2}
    [warning] = trace["warnings"]
    assert warning["code"] == "READING_TRACE_CHUNK_ERROR" and warning["message"].startswith("page 2: ")


def test_reading_order_trace_unreadable_files(tmp_path):
    empty = tmp_path / "empty.pdf"
    empty.write_bytes(b"")
    for target, prefix in ((empty, "PDF parse error: "), (tmp_path / "missing.pdf", "I/O error: ")):
        trace = dispatch("export_pdf_reading_order_trace", str(target))
        assert trace["ok"] is False and trace["pages"] == []
        assert trace["summary"] == {"page_count": 0, "total_blocks": 0, "non_empty_pages": 0}
        [warning] = trace["warnings"]
        assert warning["code"] == "PDF_PARSE_ERROR" and warning["message"].startswith(prefix)


@pytest.mark.skipif(not shutil.which("pdftotext"), reason="pdftotext missing")
def test_reading_order_trace_against_pdftotext(tmp_path):
    paragraphs = "".join(f"<p>Paragraph {i} says hello to reader number {i * 7}.</p>" for i in range(120))
    path = render(tmp_path / "long.pdf", f"<h1>Heading words</h1>{paragraphs}<div style='page-break-before: always'>"
                                         "</div><div style='page-break-before: always'>Last page</div>")
    trace = dispatch("export_pdf_reading_order_trace", str(path))
    text = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, check=True).stdout.decode()
    oracle_pages = text.split("\f")[:-1]
    assert trace["summary"]["page_count"] == len(oracle_pages) > 2
    assert trace["summary"]["non_empty_pages"] == sum(1 for p in oracle_pages if p.strip())
    for page, oracle in zip(trace["pages"], oracle_pages):
        ours = " ".join(block["text"] for block in page["blocks"]).split()
        assert ours == oracle.split(), page["page"]


# ---- PDF/UA seed check ----

VERDICTS_UNTAGGED = ["fail", "fail", "fail", "warn", "warn", "pass", "manual_needed"]
CHECK_IDS = ["pdf.mark_info.present", "pdf.mark_info.marked_true", "pdf.structure_root.present",
             "pdf.catalog.lang.present_seed", "pdf.metadata.title.present_seed", "pdf.trace.reading_order.emitted",
             "pdf.trace.structure.emitted"]


def test_pdf_ua_seed_of_a_tagged_render(renders):
    report = dispatch("verify_pdf_ua_seed", str(renders["tagged"]), "error")
    assert list(report) == ["schema", "schema_version", "seed_only", "pdf_path", "mode", "ok", "gate", "checks",
                            "warnings", "generated_at_unix_ms", "tooling"]
    assert report["schema"] == "miraloten.pdf.ua_seed_verify.v1" and report["seed_only"] is True
    assert [c["id"] for c in report["checks"]] == CHECK_IDS
    assert [c["verdict"] for c in report["checks"]] == ["pass"] * 7 and report["ok"] is True
    assert report["gate"] == {"ok": True, "critical_fail_count": 0, "nonpass_count": 0, "mode": "error"}
    assert [c["severity"] for c in report["checks"]] == ["error"] * 3 + ["warn"] * 4
    reading = dispatch("export_pdf_reading_order_trace", str(renders["tagged"]))
    assert report["checks"][5]["evidence"] == {"extractor": reading["extractor"],
                                               "total_blocks": reading["summary"]["total_blocks"]}
    assert report["checks"][6]["evidence"] == {"extractor": reading["extractor"], "struct_tree_root_present": True,
                                               "marked_true_present": True}
    metadata = dispatch("audit_contract_metadata")
    assert list(report["tooling"]) == ["audit_contract_id", "audit_contract_version", "audit_contract_fingerprint"]
    assert report["tooling"]["audit_contract_fingerprint"] in str(metadata)
    assert not report["tooling"]["audit_contract_fingerprint"].startswith("sha256:")


@pytest.mark.parametrize("mode, ok", [("error", False), ("ERROR", False), ("Error", False), ("errors", True),
                                      ("warn", True), ("off", True), (" error", True)])
def test_pdf_ua_seed_of_a_default_render(renders, mode, ok):
    report = dispatch("verify_pdf_ua_seed", str(renders["default"]), mode)
    assert [c["verdict"] for c in report["checks"]] == VERDICTS_UNTAGGED
    assert [c["critical"] for c in report["checks"]] == [True] * 3 + [False] * 4
    assert report["gate"] == {"ok": ok, "critical_fail_count": 3, "nonpass_count": 6, "mode": mode}
    assert report["ok"] is ok and report["mode"] == mode
    assert report["checks"][0]["message"] == "PDF MarkInfo token not found"
    assert all(len(c) == 5 for c in report["checks"][:5])


def test_pdf_ua_seed_errors_and_warnings(tmp_path):
    with pytest.raises(ValueError, match="^failed to read pdf: "):
        dispatch("verify_pdf_ua_seed", str(tmp_path / "missing.pdf"), "error")
    with pytest.raises(ValueError, match="expected a 2-item sequence, got 1 items"):
        dispatch("verify_pdf_ua_seed", "a.pdf")
    bad = tmp_path / "bad.pdf"
    bad.write_bytes(b"not a pdf")
    report = dispatch("verify_pdf_ua_seed", str(bad), "error")
    # Both traces' warnings, the structure trace's first.
    assert [w["code"] for w in report["warnings"]] == ["PDF_PARSE_ERROR", "PDF_PARSE_ERROR"]
    assert report["warnings"] == (dispatch("export_pdf_structure_trace", str(bad))["warnings"]
                                  + dispatch("export_pdf_reading_order_trace", str(bad))["warnings"])
    assert report["ok"] is False and report["checks"][5]["verdict"] == "manual_needed"


# ---- build features ----

def test_build_features():
    features = dispatch("build_features")
    assert features == dispatch("build_features")
    assert list(features) == ["schema", "python", "svg_raster", "compiled_reflow", "explicit_table_headers",
                              "logical_table_pagination", "bundled_standard_font_previews", "embedded_stylesheets",
                              "compiled_flow_compression_modes"]
    assert features["schema"] == "miraloten.build_features.v1"
    assert all(features[k] is True for k in ("python", "svg_raster", "explicit_table_headers",
                                             "logical_table_pagination", "bundled_standard_font_previews",
                                             "embedded_stylesheets"))
    # Reflow and its compression modes are announced together, and not by a
    # build whose compiled documents cannot be made yet.
    assert features["compiled_flow_compression_modes"] == (
        ["throughput", "compact"] if features["compiled_reflow"] else [])
    assert features["compiled_reflow"] is True
    engine = _miraloten._dispatch(None, "PdfEngine.new", options())
    try:
        _miraloten._dispatch(engine, "PdfEngine.compile_pdf", ["<p>x</p>", ""])
    except RuntimeError as e:
        if "is not yet available" in str(e):
            assert features["compiled_reflow"] is False
    with pytest.raises(ValueError, match="expected a 0-item sequence, got 1 items"):
        dispatch("build_features", 1)
