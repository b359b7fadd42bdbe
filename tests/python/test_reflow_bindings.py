"""Reflowed bindings through _dispatch: a compiled invoice whose line items
are bound HTML (data-mq-bind-html) and whose customer is a {{slot}}, written
record after record into one PDF, each record laid out again.

Oracles: pdftotext words of each record against render_pdf of the record's
filled HTML; qpdf --check; the bytes of the same batch under other thread
counts (separate processes: the worker count is read once)."""
import os
import subprocess
import sys

import pytest

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch

INVOICE = """<html><head><title>Invoice</title>
<style>td { padding: 2pt 6pt } .total { font-weight: bold }</style></head><body>
<h1>Invoice</h1><p>Customer: {{customer}}</p>
<table><thead><tr><th>Item</th><th>Qty</th><th>Price</th></tr></thead>
<tbody data-mq-bind-html="items"></tbody></table>
<p class="total">Thank you, {{customer}}.</p></body></html>"""

COMPRESSION = ("compression must be CompiledFlowCompression.Throughput ('throughput') or "
               "CompiledFlowCompression.Compact ('compact')")


def engine(**given):
    return dispatch(None, "PdfEngine.new", options(**given))


def records(n):
    customers, items = [], []
    for i in range(n):
        customers.append(f"Client {i} {'Müller' if i % 3 == 0 else 'Smith & Co'}")
        rows = "".join(f"<tr><td>Item {i}-{k}</td><td>{k + 1}</td><td>${(i * 7 + k) % 100},{k}0.50</td></tr>"
                       for k in range(1 + i % 5))
        items.append(rows)
    return {"customer": customers, "items": items}


def filled(bindings, i):
    return INVOICE.replace("{{customer}}", bindings["customer"][i].replace("&", "&amp;")).replace(
        '<tbody data-mq-bind-html="items"></tbody>', f'<tbody data-mq-bind-html="items">{bindings["items"][i]}</tbody>')


def page_words(pdf, tmp_path, name):
    path = tmp_path / name
    path.write_bytes(pdf)
    out = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return [page.split() for page in out.split("\f")[:-1]]


def test_reflow_records_read_as_their_filled_html_rendered_alone(tmp_path):
    e = engine()
    doc = dispatch(e, "PdfEngine.compile_pdf", [INVOICE, ""])
    bindings = records(200)
    pdf = dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [bindings, None, "throughput"])
    out = tmp_path / "out.pdf"
    written = dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings_to_file",
                       [bindings, str(out), None, " Compact "])
    assert written == out.stat().st_size
    for name, data in (("memory.pdf", pdf), ("file.pdf", out.read_bytes())):
        (tmp_path / name).write_bytes(data)
        subprocess.run(["qpdf", "--check", str(tmp_path / name)], check=True, capture_output=True)
    # The oracle: every record's filled HTML rendered on its own, one page each.
    alone = dispatch(e, "PdfEngine.render_pdf_batch", [[filled(bindings, i) for i in range(200)], "", None])
    expected = page_words(alone, tmp_path, "alone.pdf")
    assert len(expected) == 200
    assert page_words(pdf, tmp_path, "memory.pdf") == expected
    assert page_words(out.read_bytes(), tmp_path, "file.pdf") == expected
    for i in (0, 1, 199):
        single = dispatch(e, "PdfEngine.render_pdf", [filled(bindings, i), "", None])
        assert page_words(single, tmp_path, "single.pdf") == [expected[i]]
    assert "Müller" in expected[0] and "Item" in expected[4] and "4-4" in " ".join(expected[4])
    # Compact spends more effort: never larger than throughput's output.
    compact = dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [bindings, None, "compact"])
    assert len(compact) <= len(pdf)


def test_reflow_arguments_refused_before_rendering(tmp_path):
    doc = dispatch(engine(), "PdfEngine.compile_pdf", [INVOICE, ""])
    out = tmp_path / "never.pdf"
    with pytest.raises(ValueError) as e:
        dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings_to_file", [records(2), str(out), None, "fast"])
    assert str(e.value) == COMPRESSION and not out.exists()
    cases = [
        ({"customer": ["a"]}, "invalid configuration: "),
        ({"customer": [], "items": []}, "no documents provided to merge"),
        ({"customer": ["a", "b"], "items": ["<tr><td>x</td></tr>"]}, "invalid configuration: "),
        ({"customer": ["a"], "items": ["<tr data-miraloten-compiler-binding-root='0'><td>x</td></tr>"]},
         "invalid configuration: trusted HTML binding content must not use the reserved "
         "data-miraloten-compiler-binding-root attribute"),
    ]
    for bindings, message in cases:
        with pytest.raises(ValueError) as e:
            dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [bindings, None, "throughput"])
        assert str(e.value).startswith(message), bindings
    for html, message in [
            ("<p>No placeholder</p>", "compiled document has no reflow-capable {{slot}} text bindings"),
            ("<html><head><title>{{a}}</title></head><body><p>x</p></body></html>",
             'compiled reflow bindings must be inside the document body: ["a"]')]:
        plain = dispatch(engine(), "PdfEngine.compile_pdf", [html, ""])
        with pytest.raises(ValueError) as e:
            dispatch(plain, "CompiledDocument.render_pdf_reflow_bindings", [{"a": ["x"]}, None, "throughput"])
        assert str(e.value) == "invalid configuration: " + message


class ItemList(list):
    pass


def test_reflow_columns_read_alike_from_any_sequence_or_iterable():
    doc = dispatch(engine(), "PdfEngine.compile_pdf", [INVOICE, ""])
    bindings = records(6)
    bindings["customer"][2] = ""  # an empty value between others
    bindings["items"][5] = ""
    expected = dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [bindings, None, "throughput"])
    for shape in (tuple, ItemList, iter):
        given = {k: shape(v) for k, v in bindings.items()}
        assert dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [given, None, "throughput"]) == expected
    # The first value that cannot be read is the one raised, in every shape.
    for shape in (list, tuple, iter):
        for values, error in ((["a", "\ud800", 5], UnicodeEncodeError), (["a", 5, "\ud800"], TypeError)):
            with pytest.raises(error):
                dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings",
                         [{"customer": shape(values), "items": ["x"] * 3}, None, "throughput"])


DEJAVU = "/usr/share/fonts/truetype/dejavu/"
# The invoice in an embedded font, shaped, with right-aligned prices: the
# records are patched into cached layouts, glyph runs and moved x included.
DEJAVU_INVOICE = INVOICE.replace("<style>", "<style>body { font-family: 'DejaVu Sans' } "
                                 "td:last-child { text-align: right } ")


def dejavu_engine(**given):
    return engine(font_files=[DEJAVU + "DejaVuSans.ttf", DEJAVU + "DejaVuSans-Bold.ttf"], **given)


RUN = """
import sys
sys.path.insert(0, sys.argv[1])
import _miraloten
from engine_support import options
from test_reflow_bindings import INVOICE, DEJAVU_INVOICE, dejavu_engine, records
e, html = (dejavu_engine(), DEJAVU_INVOICE) if sys.argv[2] == "dejavu" else (
    _miraloten._dispatch(None, "PdfEngine.new", options()), INVOICE)
doc = _miraloten._dispatch(e, "PdfEngine.compile_pdf", [html, ""])
pdf = _miraloten._dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [records(60), None, "throughput"])
sys.stdout.buffer.write(pdf)
"""


@pytest.mark.parametrize("fonts", ["standard", "dejavu"])
def test_reflow_bytes_do_not_depend_on_the_thread_count(fonts):
    outputs = []
    for threads in ("1", "2", "8"):
        env = dict(os.environ, MIRALOTEN_THREADS=threads, PYTHONPATH=os.pathsep.join(sys.path))
        run = subprocess.run([sys.executable, "-c", RUN, os.path.dirname(__file__), fonts], env=env,
                             capture_output=True, check=True)
        outputs.append(run.stdout)
    assert outputs[0].startswith(b"%PDF-")
    assert outputs[0] == outputs[1] == outputs[2]


def perf_lines(log):
    import json
    return [json.loads(line) for line in log.read_text().splitlines()]


def writer_counts(lines):
    return [line["counts"] for line in lines if line.get("name") == "pdf.link" and "counts" in line]


def test_patched_records_read_as_their_filled_html_and_repeat_batches_splice_every_page(tmp_path):
    log = tmp_path / "perf.jsonl"
    e = dejavu_engine(perf_log_enabled=True, perf_log_path=str(log))
    doc = dispatch(e, "PdfEngine.compile_pdf", [DEJAVU_INVOICE, ""])
    bindings = records(200)
    first = dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [bindings, None, "throughput"])
    lines = perf_lines(log)
    flow = [line["counts"] for line in lines if line.get("name") == "compile.flow"]
    hits = sum(1 for f in flow if "cache_hit" in f)
    assert len(flow) == 200 and hits > 100, hits  # most records fit a layout made for another
    filled_dejavu = [DEJAVU_INVOICE.replace("{{customer}}", bindings["customer"][i].replace("&", "&amp;")).replace(
        '<tbody data-mq-bind-html="items"></tbody>',
        f'<tbody data-mq-bind-html="items">{bindings["items"][i]}</tbody>') for i in range(200)]
    alone = dispatch(e, "PdfEngine.render_pdf_batch", [filled_dejavu, "", None])
    assert page_words(first, tmp_path, "first.pdf") == page_words(alone, tmp_path, "alone.pdf")
    # The same batch again starts from the first one's paint programs: every
    # page is spliced and encoded on the workers, and the file is the same.
    mark = len(perf_lines(log))
    second = dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [bindings, None, "throughput"])
    (counts,) = writer_counts(perf_lines(log)[mark:])
    assert counts["compiled_flow_worker_encoded_pages"] == counts["compiled_flow_parallel_pages"] == 200
    assert second == first
    # A batch of another size starts with no programs: its first record's
    # page is compiled on the calling thread.
    mark = len(perf_lines(log))
    dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings",
             [{k: v[:199] for k, v in bindings.items()}, None, "throughput"])
    (counts,) = writer_counts(perf_lines(log)[mark:])
    assert counts["compiled_flow_worker_encoded_pages"] < 199
    subprocess.run(["qpdf", "--check", str(tmp_path / "first.pdf")], check=True, capture_output=True)


CITY = """<html><head><style>body { font-family: 'DejaVu Sans' } .r { text-align: right }</style></head><body>
<p>Offices in Paris and Lyon</p><p>Paris</p><p class="r">City: {{city}}</p>
<div data-mq-bind-html="note"></div></body></html>"""


def test_static_text_holding_a_bound_value_stays_and_patched_glyphs_reach_the_subset(tmp_path):
    import io
    import pikepdf
    from fontTools.ttLib import TTFont
    log = tmp_path / "perf.jsonl"
    e = dejavu_engine(perf_log_enabled=True, perf_log_path=str(log))
    doc = dispatch(e, "PdfEngine.compile_pdf", [CITY, ""])
    # A first batch lays the page out for "Paris"; in the second both records
    # reuse that layout, so "Zoë" reaches the file only through a patched page.
    dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings",
             [{"city": ["Paris"], "note": ["<p>Note 1</p>"]}, None, "throughput"])
    mark = len(perf_lines(log))
    bindings = {"city": ["Paris", "Zoë"], "note": ["<p>Note 1</p>", "<p>Note 22</p>"]}
    pdf = dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [bindings, None, "throughput"])
    lines = perf_lines(log)[mark:]
    assert [line["counts"] for line in lines if line.get("name") == "compile.flow"] == [{"cache_hit": 1}] * 2
    (counts,) = writer_counts(lines)
    assert counts["compiled_flow_parallel_pages"] == 1
    words = page_words(pdf, tmp_path, "city.pdf")
    for i, city in enumerate(bindings["city"]):
        html = CITY.replace("{{city}}", city).replace('<div data-mq-bind-html="note"></div>', bindings["note"][i])
        assert words[i] == page_words(dispatch(e, "PdfEngine.render_pdf", [html, "", None]), tmp_path, "one.pdf")[0]
    assert words[1][:6] == ["Offices", "in", "Paris", "and", "Lyon", "Paris"]
    assert "Zoë" in words[1]
    # fontTools on the embedded subset: the glyph of "ë" has its outline.
    face = TTFont(DEJAVU + "DejaVuSans.ttf")
    gid = face.getGlyphID(face.getBestCmap()[ord("ë")])
    with pikepdf.open(io.BytesIO(pdf)) as p:
        (font,) = p.pages[1].Resources.Font.values()
        data = font.DescendantFonts[0].FontDescriptor.FontFile2.read_bytes()
    subset = TTFont(io.BytesIO(data))
    assert subset["glyf"][subset.getGlyphOrder()[gid]].numberOfContours != 0


def test_perf_log_of_identical_records_and_of_the_batch(tmp_path):
    import json
    log = tmp_path / "perf.jsonl"
    e = engine(perf_log_enabled=True, perf_log_path=str(log))
    doc = dispatch(e, "PdfEngine.compile_pdf", [INVOICE, ""])
    same = {"customer": ["Ann"] * 20, "items": ["<tr><td>Pen</td><td>1</td><td>$2.50</td></tr>"] * 20}
    pdf = dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [same, None, "compact"])
    lines = [json.loads(line, object_pairs_hook=list) for line in log.read_text().splitlines()]
    lines = [dict(line) for line in lines]
    flow = [dict(line["counts"]) for line in lines if line.get("name") == "compile.flow"]
    # One layout for the key, then every other record reuses it, whatever
    # the order in which the workers took them.
    assert len(flow) == 20
    assert sum(1 for f in flow if "cache_miss" in f) == 1
    assert sum(1 for f in flow if f == {"cache_hit": 1}) == 19
    (miss,) = [f for f in flow if "cache_miss" in f]
    assert list(miss) == ["cache_miss", "values", "patched_values", "patches", "variants"]
    assert miss["values"] == 5 and miss["variants"] == 1  # "Ann" twice, then "Pen", "1", "$2.50"
    (span,) = [line for line in lines if line.get("name") == "compile.reflow.batch" and line["type"] == "perf.span"]
    (counts,) = [line for line in lines if line.get("name") == "compile.reflow.batch" and line["type"] == "perf.counts"]
    assert span["doc_id"] == counts["doc_id"] == 0
    assert [k for k, _ in counts["counts"]] == ["records", "pages", "workers", "buffer_cap", "bytes",
                                                 "compression_compact"]
    c = dict(counts["counts"])
    assert (c["records"], c["pages"], c["bytes"], c["compression_compact"]) == (20, 20, len(pdf), 1)
    assert c["buffer_cap"] == min(4 * c["workers"], 256)
    words = page_words(pdf, tmp_path, "same.pdf")
    assert len(words) == 20 and all(w == words[0] for w in words) and "Ann." in words[0]
