"""Compiled documents through _dispatch: compile once, render alone, as
copies sharing their page content, or with fixed {{slot}} bindings row by
row; the reflow rules the compile checks; and the document plan of every
render (jit_mode "plan" and "replay" give the bytes of "off").

Oracles: pikepdf and qpdf --json for page order, shared streams and
/Contents arrays; pdftotext for the text of each row; Python's json with
object_pairs_hook for the key order of the jit lines."""
import gc
import hashlib
import io
import json
import os
import re
import subprocess
import threading

import pikepdf
import pytest

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch

INVOICE = """<html><head><title>Invoice</title></head><body>
<h1>Invoice</h1><p>Customer: {{customer}}</p><p>Total: {{total}}</p>
<div style="break-before: page"><p>Thanks, {{ customer }}.</p></div></body></html>"""

STATS_KEYS = [
    "page_count", "command_count", "compile_ms", "binding_slot_count", "binding_slots",
    "binding_program_page_count", "binding_program_command_count", "reflow_program_ready",
    "reflow_binding_slot_count", "reflow_binding_slots", "reflow_program_node_count",
    "reflow_program_binding_text_node_count", "reflow_program_html_binding_node_count", "reflow_program_error",
    "reflow_compression_modes", "reflow_default_compression"]

NO_PAGE_SLOTS = "invalid configuration: compiled document has no page-local {{slot}} text bindings"


def engine(**given):
    return dispatch(None, "PdfEngine.new", options(**given))


def compile_doc(html, css="", **given):
    return dispatch(engine(**given), "PdfEngine.compile_pdf", [html, css])


def texts_by_page(pdf_bytes, tmp_path):
    path = tmp_path / "t.pdf"
    path.write_bytes(pdf_bytes)
    out = subprocess.run(["pdftotext", "-layout", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return [" ".join(page.split()) for page in out.split("\f")[:-1]]


@pytest.mark.parametrize("html, slots, reflow_slots, error", [
    ("<p>No placeholder</p>", [], [], None),
    ("<html><head><title>{{name}}</title></head><body><p>x</p></body></html>", [], [],
     'compiled reflow bindings must be inside the document body: ["name"]'),
    ("<body><p>{{a}} {{b}}</p><div data-mq-bind-html=' b '></div></body>", ["a", "b"], ["a", "b"], None),
    ("<body data-mq-bind-html='all'> <!-- kept --> </body>", [], ["all"], None),
    ("<body><script>var x = '{{a}}';</script></body>", [], [],
     'compiled reflow bindings do not execute inside <script> text: ["a"]'),
    ("<body><style>p::after { content: '{{a}}' }</style><p>x</p></body>", [], [],
     'compiled reflow bindings do not execute inside <style> text: ["a"]'),
    ("<body><!-- {{c}} --><p>x</p></body>", [], [],
     'compiled reflow bindings do not execute inside HTML comments: ["c"]'),
    ("<body><a title='{{t}}' href='{{h}}'>x</a></body>", [], [],
     'compiled reflow bindings currently support text nodes only; attribute href on <a> contains ["h"]'),
    ("<body><div data-mq-bind-html='a b'></div></body>", [], [],
     'invalid data-mq-bind-html slot name "a b" on <div>'),
    ("<body><div data-mq-bind-html='%s'></div></body>" % ("x" * 65), [], [],
     'invalid data-mq-bind-html slot name "%s" on <div>' % ("x" * 65)),
    ("<body><div data-mq-bind-html='s'><b>x</b></div></body>", [], [],
     "data-mq-bind-html target <div> must be empty apart from whitespace/comments"),
    ("<body><script data-mq-bind-html='s'></script></body>", [], [], "data-mq-bind-html is not supported on <script>"),
])
def test_stats_report_the_slots_and_the_first_broken_reflow_rule(html, slots, reflow_slots, error):
    doc = compile_doc(html)
    stats = dispatch(doc, "CompiledDocument.stats", [])
    assert list(stats) == STATS_KEYS
    assert stats["binding_slots"] == slots and stats["binding_slot_count"] == len(slots)
    assert (stats["binding_program_page_count"] > 0) == bool(slots)
    assert stats["reflow_program_error"] == error
    assert stats["reflow_program_ready"] == bool(reflow_slots)
    assert stats["reflow_binding_slots"] == reflow_slots
    assert stats["reflow_compression_modes"] == ["throughput", "compact"]
    assert stats["compile_ms"] == dispatch(doc, "CompiledDocument.stats", [])["compile_ms"] > 0
    if not slots:
        with pytest.raises(ValueError) as e:
            dispatch(doc, "CompiledDocument.render_pdf_bindings", [{"a": ["x"]}, None])
        assert str(e.value) == NO_PAGE_SLOTS


def test_node_counts_include_the_document_node():
    stats = dispatch(compile_doc("<html><head></head><body><p>{{a}}</p></body></html>"), "CompiledDocument.stats", [])
    # document, html, head, body, p, text
    assert stats["reflow_program_node_count"] == 6
    assert stats["reflow_program_binding_text_node_count"] == 1
    assert stats["reflow_program_html_binding_node_count"] == 0


@pytest.mark.parametrize("columns, message", [
    ({"a": ["1"], "b": ["2"], "c": ["3"]},
     'invalid configuration: binding columns do not match compiled slots (missing=[], unknown=["c"])'),
    ({"b": ["1"]}, 'invalid configuration: binding columns do not match compiled slots (missing=["a"], unknown=[])'),
    ({"a": ["1", "2", "3"], "b": ["1", "2"]}, "invalid configuration: binding column b has 2 rows; expected 3"),
    ({"a": ["1"], "c": ["2"]}, "invalid configuration: missing binding column for slot b"),
    ({"a": [], "b": []}, "no documents provided to merge"),
])
def test_binding_columns_are_checked_against_the_compiled_slots(tmp_path, columns, message):
    doc = compile_doc("<p>{{a}} and {{b}}</p>")
    with pytest.raises(ValueError) as e:
        dispatch(doc, "CompiledDocument.render_pdf_bindings", [columns, None])
    assert str(e.value) == message
    # The output is staged beside the file: a refused call leaves it whole.
    out = tmp_path / "out.pdf"
    out.write_bytes(b"old content")
    with pytest.raises(ValueError) as e:
        dispatch(doc, "CompiledDocument.render_pdf_bindings_to_file", [columns, str(out), None])
    assert str(e.value) == message and out.read_bytes() == b"old content"
    assert os.listdir(tmp_path) == ["out.pdf"]


@pytest.mark.parametrize("op, columns, exc, message", [
    ("CompiledDocument.render_pdf_bindings", {"a": ["1", 2], "b": ["x", "y"]}, TypeError,
     "binding column a row 1 must be a str"),
    ("CompiledDocument.render_pdf_bindings", {"a": ("1", "2"), "b": iter(["x", None])}, TypeError,
     "binding column b row 1 must be a str"),
    ("CompiledDocument.render_pdf_reflow_bindings", {"a": ["1", "2"], "b": ["<i>ok</i>", "<html><body>x</body></html>"]},
     ValueError, "invalid configuration: failed to materialize <div> HTML binding fragment for slot b of record 1"),
])
def test_a_bad_binding_value_names_its_column_and_row(op, columns, exc, message):
    doc = compile_doc("<body><p>{{a}}</p><div data-mq-bind-html='b'></div></body>")
    args = [columns, None] if "reflow" not in op else [columns, None, "throughput"]
    with pytest.raises(exc) as e:
        dispatch(doc, op, args)
    assert str(e.value) == message


def test_bindings_write_every_page_row_by_row_on_shared_static_streams(tmp_path):
    doc = compile_doc(INVOICE)
    rows = {"customer": ["(a)\\", "Tab\there", "\u00c9mile"], "total": ["10", "20", "30"]}
    pdf = dispatch(doc, "CompiledDocument.render_pdf_bindings", [rows, None])
    out = tmp_path / "rows.pdf"
    written = dispatch(doc, "CompiledDocument.render_pdf_bindings_to_file", [rows, str(out), None])
    assert written == len(pdf) and out.read_bytes() == pdf

    with pikepdf.open(out) as p:
        assert len(p.pages) == 6
        contents = [page.obj.Contents for page in p.pages]
        assert all(isinstance(c, pikepdf.Array) and len(c) == 2 for c in contents)
        statics = [c[0].objgen for c in contents]
        assert statics[:2] * 3 == statics and len(set(statics)) == 2
        assert len({c[1].objgen for c in contents}) == 6
        row_streams = [c[1].read_bytes() for c in contents]
    assert b"(Customer: \\(a\\)\\\\)" in row_streams[0]
    assert b"Tab\\011here" in row_streams[2]
    assert b"(Customer: \\311mile)" in row_streams[4]  # WinAnsi

    pages = texts_by_page(pdf, tmp_path)
    shown = ["(a)\\", "Tab", "\u00c9mile"]
    for r in range(3):
        assert pages[2 * r].startswith(f"Invoice Customer: {shown[r]}")
        assert pages[2 * r].endswith(f"Total: {rows['total'][r]}")
        assert pages[2 * r + 1].startswith(f"Thanks, {shown[r]}")
    # qpdf agrees on the structure.
    qpdf = json.loads(subprocess.run(["qpdf", "--json", str(out)], capture_output=True, check=True).stdout)
    assert len(qpdf["pages"]) == 6 and all(len(page["contents"]) == 2 for page in qpdf["pages"])


def test_a_registered_font_binds_by_compiling_the_slot_commands(tmp_path):
    doc = dispatch(engine(font_dirs=["/usr/share/fonts/truetype/dejavu"]), "PdfEngine.compile_pdf",
                   ["<p style=\"font-family: 'DejaVu Sans'\">Name: {{name}}</p>", ""])
    names = ["\u00c5sa \u0141ukasz", "\u03a3\u03bf\u03c6\u03af\u03b1"]
    pdf = dispatch(doc, "CompiledDocument.render_pdf_bindings", [{"name": names}, None])
    pages = texts_by_page(pdf, tmp_path)
    assert pages == ["Name: " + n for n in names]


def test_batches_of_copies(tmp_path):
    doc = compile_doc(INVOICE)
    single = dispatch(doc, "CompiledDocument.render_pdf", [None])
    with pytest.raises(ValueError, match="^no documents provided to merge$"):
        dispatch(doc, "CompiledDocument.render_pdf_batch", [0, None])
    assert dispatch(doc, "CompiledDocument.render_pdf_batch", [1, None]) == single
    out = tmp_path / "copies.pdf"
    out.write_bytes(dispatch(doc, "CompiledDocument.render_pdf_batch", [3, None]))
    with pikepdf.open(out) as p:
        assert len(p.pages) == 6
        streams = [page.obj.Contents.objgen for page in p.pages]
        assert streams == streams[:2] * 3 and len(set(streams)) == 2
    tagged = compile_doc(INVOICE, pdf_profile="tagged")
    out.write_bytes(dispatch(tagged, "CompiledDocument.render_pdf_batch", [2, None]))
    with pikepdf.open(out) as p:
        assert len(p.pages) == 4 and len({page.obj.Contents.objgen for page in p.pages}) == 4
    with pytest.raises(ValueError, match="do not yet support tagged page structure"):
        dispatch(tagged, "CompiledDocument.render_pdf_bindings", [{"customer": ["x"], "total": ["y"]}, None])


def test_a_compiled_document_outlives_its_engine_and_renders_on_two_threads(tmp_path):
    eng = engine()
    doc = dispatch(eng, "PdfEngine.compile_pdf", [INVOICE, ""])
    expected = dispatch(eng, "PdfEngine.render_pdf", [INVOICE, "", None])
    del eng
    gc.collect()
    results = []
    threads = [threading.Thread(target=lambda: results.append(dispatch(doc, "CompiledDocument.render_pdf", [None])))
               for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected, expected]
    # The hash path is read after the work: a bad one fails a finished render.
    with pytest.raises(TypeError):
        dispatch(doc, "CompiledDocument.render_pdf", [5])
    digest = tmp_path / "pdf.sha256"
    pdf = dispatch(doc, "CompiledDocument.render_pdf", [str(digest)])
    assert digest.read_text() == hashlib.sha256(pdf).hexdigest()
    out = tmp_path / "doc.pdf"
    assert dispatch(doc, "CompiledDocument.render_pdf_to_file", [str(out), str(digest)]) == len(expected)
    assert out.read_bytes() == expected and digest.read_text() == hashlib.sha256(expected).hexdigest()
    with pytest.raises(ValueError, match="^io error: "):
        dispatch(doc, "CompiledDocument.render_pdf_to_file", [str(tmp_path / "missing" / "x.pdf"), None])


DECORATED = dict(watermark_text="DRAFT", header_each_text="Head {page}", footer_each_text="Foot {page}")


def test_plan_and_replay_give_the_bytes_of_off(tmp_path):
    html = "<body>" + "".join(f"<p>Paragraph {i} of the report.</p>" for i in range(120)) + "</body>"
    outputs = {}
    for mode in ("off", "plan", "replay"):
        eng = engine(jit_mode=mode, **DECORATED)
        single = dispatch(eng, "PdfEngine.render_pdf", [html, "", None])
        batch = tmp_path / f"{mode}.pdf"
        dispatch(eng, "PdfEngine.render_pdf_batch_to_file_parallel", [[html, html, html], "", str(batch), None])
        outputs[mode] = (single, batch.read_bytes())
    assert outputs["off"] == outputs["plan"] == outputs["replay"]
    with pikepdf.open(tmp_path / "replay.pdf") as batch, pikepdf.open(io.BytesIO(outputs["off"][0])) as one:
        assert len(batch.pages) == 3 * len(one.pages) > 3


def _json_lines(path):
    return [json.loads(line, object_pairs_hook=lambda pairs: pairs) for line in open(path)]


def test_plan_lines_with_a_log(tmp_path):
    log = tmp_path / "jit.jsonl"
    eng = engine(jit_mode="plan", jit_log_enabled=True, jit_log_path=str(log), paginated_context={"item": "every"},
                 **DECORATED)
    rows = "".join(f'<div data-mq="item=t{i}">x</div>' for i in range(201))
    css = "@page { size: 612pt 792pt } div { font-size: 2pt; line-height: 3pt }"
    dispatch(eng, "PdfEngine.render_pdf", [f"<body>{rows}</body>", css, None])
    text = log.read_text()
    assert '"page_size":{"w":612.000,' in text
    lines = {dict(l)["type"]: l for l in _json_lines(log) if dict(l)["type"].startswith("jit.")}
    plan = lines["jit.plan"]
    assert [k for k, _ in plan] == ["type", "doc_id", "pages", "paintables", "overlay_pages", "background_pages",
                                    "page_data", "page_bounds"]
    docplan = lines["jit.docplan"]
    assert [k for k, _ in docplan] == ["type", "doc_id", "page_size", "page_count", "font_use", "pages"]
    page = dict(dict(docplan)["pages"][0])
    assert list(page) == ["n", "page_count", "page_size", "placements", "data"]
    placements = [dict(p) for p in page["placements"]]
    assert [p["layer"] for p in placements] == ["content", "overlay"]
    assert [k for k, _ in page["placements"][0]] == ["id", "layer", "bbox"]
    every = dict(dict(page["data"])["item"])
    assert len(every["every"]) == 200 and every["every"][0] == "t0"
    assert every["truncated"] is True and every["total"] == 201
    metrics = dict(dict(lines["jit.metrics"])["counts"])
    assert metrics["paintables"] == dict(plan)["paintables"] == 2 and metrics["placements"] == 2
    # Bounds and sizes print with three decimals.
    assert re.search(r'"bbox":\{"x":\d+\.\d{3},"y":-?\d+\.\d{3},"w":\d+\.\d{3},"h":\d+\.\d{3}\}', text)


def test_replay_writes_a_paint_line_per_page(tmp_path):
    log = tmp_path / "jit.jsonl"
    eng = engine(jit_mode="replay", jit_log_enabled=True, jit_log_path=str(log))
    html = "<body>" + "".join(f"<p>Line {i}</p>" for i in range(90)) + "</body>"
    pages = len(pikepdf.open(io.BytesIO(dispatch(eng, "PdfEngine.render_pdf", [html, "", None]))).pages)
    paints = [dict(l) for l in _json_lines(log) if dict(l)["type"] == "jit.paint"]
    assert [p["page"] for p in paints] == list(range(1, pages + 1)) and pages > 1
    assert all(list(p) == ["type", "doc_id", "page", "commands"] and p["commands"] > 0 for p in paints)


def test_the_compile_writes_its_span_and_counts_to_the_perf_log(tmp_path):
    log = tmp_path / "perf.jsonl"
    doc = dispatch(engine(perf_log_enabled=True, perf_log_path=str(log)), "PdfEngine.compile_pdf", [INVOICE, ""])
    stats = dispatch(doc, "CompiledDocument.stats", [])
    lines = [dict(l) for l in _json_lines(log) if dict(l).get("name") == "compile.document"]
    assert [(l["type"], l["doc_id"]) for l in lines] == [("perf.span", 0), ("perf.counts", 0)]
    assert [(k, v) for k, v in lines[1]["counts"]] == [
        ("pages", stats["page_count"]), ("commands", stats["command_count"]), ("reflow_slots", 2)]


def test_pdfvt1_makes_a_record_of_every_row_and_every_copy(tmp_path):
    import base64
    from test_pdf_writer import icc_profile
    icc = "data:application/vnd.iccprofile;base64," + base64.b64encode(icc_profile()).decode()
    eng = engine(pdf_profile="pdfvt1", output_intent_icc=icc, document_title="T",
                 document_timestamp="2024-03-05T06:07:08Z", font_dirs=["/usr/share/fonts/truetype/dejavu"])
    doc = dispatch(eng, "PdfEngine.compile_pdf", ["<p style=\"font-family: 'DejaVu Sans'\">Hi {{n}}</p>", ""])
    for pdf in (dispatch(doc, "CompiledDocument.render_pdf_bindings", [{"n": ["a", "b", "c"]}, None]),
                dispatch(doc, "CompiledDocument.render_pdf_batch", [3, None])):
        with pikepdf.open(io.BytesIO(pdf)) as p:
            records = [str(page.obj.DPart.Parent.DPM.Miraloten.ID) for page in p.pages]
        assert records == ["record-1", "record-2", "record-3"]
    assert texts_by_page(dispatch(doc, "CompiledDocument.render_pdf_bindings", [{"n": ["a", "b"]}, None]),
                         tmp_path) == ["Hi a", "Hi b"]
