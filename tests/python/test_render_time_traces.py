"""The render-time traces of a PdfEngine through _dispatch: reading order,
structure, pagination and font resolution, read back from the draw commands
of a render, and the render that returns its PDF, glyph report and
reading-order trace together. pdftotext and qpdf read the same render's PDF
as oracles."""
import gc
import json
import re
import subprocess

import pytest

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch

OPS = {
    "reading_order": "PdfEngine.export_render_time_reading_order_trace",
    "structure": "PdfEngine.export_render_time_structure_trace",
    "pagination": "PdfEngine.export_render_time_pagination_trace",
    "font_resolution": "PdfEngine.export_render_time_font_resolution_trace",
}
COMBINED = "PdfEngine.render_pdf_with_glyph_report_and_render_time_reading_order_trace"

DOC = ('<h1>Title words</h1><p>First paragraph with a few words in it.</p>'
       '<section id="s2" style="break-before: page"><p>Second page text.</p></section>')


def engine(**given):
    return dispatch(None, "PdfEngine.new", options(**given))


@pytest.mark.parametrize("kind, schema, head", [
    ("reading_order", "miraloten.pdf.reading_order_trace.v1",
     ["schema", "schema_version", "seed_only", "extractor", "source", "ok", "pages", "summary", "warnings",
      "generated_at_unix_ms"]),
    ("structure", "miraloten.pdf.structure_trace.v1",
     ["schema", "schema_version", "seed_only", "extractor", "source", "ok", "summary", "token_counts", "pages",
      "warnings", "generated_at_unix_ms"]),
    ("pagination", "miraloten.pagination_trace.v1",
     ["schema", "schema_version", "extractor", "source", "ok", "page_size", "pages", "events",
      "page_break_attribution", "text_overlap_samples", "summary", "layout_collapse_diagnostics",
      "dominant_break_triggers", "suspect_flowables", "warnings", "generated_at_unix_ms"]),
    ("font_resolution", "miraloten.font_resolution_trace.v1",
     ["schema", "schema_version", "extractor", "source", "summary", "fonts", "warnings"]),
])
def test_each_trace_answers_with_its_keys_in_order(kind, schema, head):
    trace = dispatch(engine(), OPS[kind], [DOC, ""])
    assert list(trace) == head
    assert trace["schema"] == schema and trace["schema_version"] == 1


def test_a_failed_render_raises_its_error_and_builds_nothing():
    e = engine()
    css = "@page { size: 10pt 10pt; margin: 20pt }"
    for name in [*OPS.values(), COMBINED]:
        with pytest.raises(ValueError, match="^flowable cannot fit on any page: "):
            dispatch(e, name, ["<p>hello</p>", css])


def test_helvetica_text_resolves_alike_everywhere():
    trace = dispatch(engine(), OPS["font_resolution"], ["<p>Plain text only</p>", ""])
    assert trace["warnings"] == []
    (record,) = trace["fonts"]
    assert (record["requested_name"], record["resolved_name"], record["sample_text"]) == (
        "Helvetica", "Helvetica", "Plain text only")
    assert record["pdf_target"]["outcome"] == "base14"
    raster = record["raster_target"]
    assert (raster["outcome"], raster["resolved_file_name"], raster["license"]) == (
        "bundled_substitute", "MiralotenPreviewSans-Regular.ttf", "OFL-1.1")
    assert record["deterministic"] and trace["summary"]["deterministic_font_count"] == 1


def test_pagination_trace_names_the_page_break_and_its_owner():
    trace = dispatch(engine(), OPS["pagination"], [DOC, ""])
    assert (trace["extractor"], trace["source"]) == ("render_time_layout", "engine_doc_template")
    assert trace["summary"]["page_count"] == 2 and trace["summary"]["page_transition_count"] >= 1
    assert [a["to_page"] for a in trace["page_break_attribution"]] == [2] * len(trace["page_break_attribution"])
    page2 = trace["pages"][1]
    assert page2["dominant_owner"]["id"] == "s2" and page2["dominant_owner_source"] == "content_bbox"
    assert not trace["summary"]["layout_collapse_detected"]


@pytest.mark.parametrize("html, reason, owner_id", [
    (DOC, "break_before_page", "s2"),
    # Nested a level deeper: the break still belongs to the section.
    ('<main><p>First.</p><section id="deep" style="break-before: page"><p>Second.</p></section></main>',
     "break_before_page", "deep"),
    ('<div id="a" style="break-after: page"><p>First.</p></div><p>Second.</p>', "break_after_page", "a"),
    # Both sides of one seam ask: the later box's break-before is the one told.
    ('<div style="break-after: page">First.</div><div id="b" style="break-before: page">Second.</div>',
     "break_before_page", "b"),
    ('<style>@page wide { size: 400pt 300pt }</style><p>First.</p><div id="w" style="page: wide">Second.</div>',
     "named_page_transition", "w"),
])
def test_a_forced_break_inside_the_document_is_told_with_its_owner(html, reason, owner_id):
    trace = dispatch(engine(), OPS["pagination"], [html, ""])
    assert trace["summary"]["page_count"] == 2
    forced = [a for a in trace["page_break_attribution"] if a["reason"] == reason]
    assert len(forced) == 1, trace["page_break_attribution"]
    (a,) = forced
    assert (a["from_page"], a["to_page"], a["owner"]["id"]) == (1, 2, owner_id)
    assert a["owner_label"] is not None
    # The move to page 2 is the break's, not a frame that ran out.
    assert not any(a["reason"] == "frame_exhausted" for a in trace["page_break_attribution"])
    assert {"reason": reason, "count": 1} in trace["dominant_break_triggers"]


def test_a_forced_side_break_inside_the_document_names_its_blank_page():
    html = '<p>First.</p><section id="r" style="break-before: right"><p>Third.</p></section>'
    trace = dispatch(engine(), OPS["pagination"], [html, ""])
    moves = [(a["from_page"], a["reason"], (a["owner"] or {}).get("id")) for a in trace["page_break_attribution"]
             if a["reason"] != "flowable_split"]
    assert moves == [(1, "break_before_page", "r"), (2, "break_before_side_blank", None)]


def test_combined_render_matches_its_parts(tmp_path):
    log = tmp_path / "jit.log"
    e = engine(jit_log_enabled=True, jit_log_path=str(log))
    pdf, glyphs, trace = dispatch(e, COMBINED, [DOC, ""])
    assert pdf == dispatch(e, "PdfEngine.render_pdf", [DOC, "", None])
    assert glyphs == dispatch(e, "PdfEngine.render_pdf_with_glyph_report", [DOC, ""])[1]
    alone = dispatch(e, OPS["reading_order"], [DOC, ""])
    del trace["generated_at_unix_ms"], alone["generated_at_unix_ms"]
    assert trace == alone
    contexts = [r["context"] for r in map(json.loads, log.read_text().splitlines()) if r["type"] == "debug.summary"]
    assert contexts[:2] == ["render_to_document_with_glyph_report", "render_with_glyph_report_and_document"]


def _pdftotext_words(pdf_path):
    html = subprocess.run(["pdftotext", "-bbox", str(pdf_path), "-"], capture_output=True, text=True,
                          check=True).stdout
    pages = []
    for page in re.findall(r"<page[^>]*>(.*?)</page>", html, re.S):
        words = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>',
                           page)
        pages.append([(float(a), float(b), float(c), float(d), w) for a, b, c, d, w in words])
    return pages


def test_pdftotext_words_lie_in_the_blocks_in_block_order(tmp_path):
    paragraphs = "".join(f"<p>Paragraph {i} holds several plain words that wrap over a line or two "
                         f"of the page, number {i}.</p>" for i in range(60))
    pdf, _, trace = dispatch(engine(), COMBINED, [f"<h2>Heading</h2>{paragraphs}", ""])
    path = tmp_path / "doc.pdf"
    path.write_bytes(pdf)
    word_pages = _pdftotext_words(path)
    assert len(word_pages) == len(trace["pages"]) > 1
    for words, page in zip(word_pages, trace["pages"]):
        blocks = page["blocks"]
        last = 0
        for x0, y0, x1, y1, word in words:
            cy = (y0 + y1) / 2
            inside = [b["index"] for b in blocks
                      if b["x"] - 0.5 <= x0 and x1 <= b["x"] + b["w"] + 0.5 and b["y"] <= cy <= b["y"] + b["h"]]
            assert inside, (page["page"], word)
            hit = min((i for i in inside if i >= last), default=None)
            assert hit is not None, (page["page"], word, inside, last)
            last = hit


def test_tagged_table_structure_matches_the_pdf(tmp_path):
    rows = "".join(f"<tr><td headers='hn'>n{i}</td><td headers='hv'>{i}</td></tr>" for i in range(3))
    html = f"<table><tr><th id='hn'>Name</th><th id='hv'>Value</th></tr>{rows}</table>"
    e = engine(pdf_profile="tagged")
    trace = dispatch(e, OPS["structure"], [html, ""])
    pdf = dispatch(e, "PdfEngine.render_pdf", [html, "", None])
    path = tmp_path / "t.pdf"
    path.write_bytes(pdf)
    objects = json.loads(subprocess.run(["qpdf", "--json", "--json-key=qpdf", str(path)], capture_output=True,
                                        text=True, check=True).stdout)["qpdf"][1]
    elems = [o["value"] for o in objects.values()
             if isinstance(o.get("value"), dict) and o["value"].get("/Type") == "/StructElem"]
    for role in ("TH", "TD", "TR"):
        assert sum(1 for s in elems if s.get("/S") == "/" + role) == trace["token_counts"][role], role
    # Every header link the trace resolves is one the PDF writes, to a TH.
    summary = trace["summary"]
    assert summary["table_header_issue_counts"] == {}
    header_ids = {s["/ID"] for s in elems if s.get("/S") == "/TH" and "/ID" in s}
    # /Headers is a table attribute, in the element's /A dictionary.
    attrs = [s["/A"] for s in elems if isinstance(s.get("/A"), dict)]
    linked = [h for a in attrs for h in a.get("/Headers", [])]
    assert len(linked) == summary["resolved_table_header_link_count"]
    assert set(linked) <= header_ids


def test_dropped_engine_leaves_a_hot_log(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    e = engine(perf_log_enabled=True)
    dispatch(e, "PdfEngine.render_pdf", [DOC, "", None])
    assert not (tmp_path / "miraloten_perf_hot.log").exists()
    del e
    gc.collect()
    lines = (tmp_path / "miraloten_perf_hot.log").read_text().splitlines()
    records = [json.loads(line) for line in lines]
    spans = [r for r in records if r["type"] == "perf.hot.span"]
    assert spans and [r["rank"] for r in spans] == list(range(1, len(spans) + 1))
    assert [r["ms"] for r in spans] == sorted((r["ms"] for r in spans), reverse=True)
    assert any(r["type"] == "perf.hot.count" and r["name"] == "doc.pages" and r["value"] == 2 for r in records)


# ---- typography drift, region text alignment, asset resolution ----

SVG_PLAIN = '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>'
SVG_FILTERED = ('<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><filter id="f"><feGaussianBlur '
                'stdDeviation="1"/></filter><rect width="4" height="4" filter="url(#f)"/></svg>')
PNG = ("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAA"
       "BJRU5ErkJggg==")


@pytest.mark.parametrize("name, schema", [
    ("PdfEngine.export_render_time_typography_drift_trace", "miraloten.typography_drift_trace.v1"),
    ("PdfEngine.export_render_time_region_text_alignment_trace", "miraloten.region_text_alignment_trace.v1"),
    ("PdfEngine.export_render_time_asset_resolution_trace", "miraloten.asset_resolution_trace.v1"),
])
def test_drift_alignment_and_asset_traces_answer_and_fail_with_the_render(name, schema):
    e = engine()
    trace = dispatch(e, name, [DOC, ""])
    assert trace["schema"] == schema and trace["schema_version"] == 1
    with pytest.raises(ValueError, match="^flowable cannot fit on any page: "):
        dispatch(e, name, ["<p>hello</p>", "@page { size: 10pt 10pt; margin: 20pt }"])


def test_typography_drift_flags_a_capital_label_in_a_missing_family():
    html = '<h1 style="font-family: NoSuchFamily">BIG TITLE</h1><p>a b c d e</p><p>ab cd ef gh</p>'
    trace = dispatch(engine(), "PdfEngine.export_render_time_typography_drift_trace", [html, ""])
    flagged = {b["text"]: b["risk_codes"] for b in trace["pages"][0]["flagged_blocks"]}
    assert flagged["BIG TITLE"][:1] == ["fallback_sensitive"] and "short_label_lockup_risk" in flagged["BIG TITLE"]
    assert "token_fragmentation" in flagged["a b c d e"] and "ab cd ef gh" not in flagged


def test_region_alignment_reads_table_rows():
    cells = "".join(f"<td>c{i}</td>" for i in range(6))
    html = f"<table><tr><th>Name</th><th>Value</th></tr><tr>{cells}</tr></table>"
    trace = dispatch(engine(), "PdfEngine.export_render_time_region_text_alignment_trace", [html, ""])
    rows = trace["pages"][0]["table_rows"]
    assert [r["cell_count"] for r in rows] == [2, 6]
    assert [r["dense_row_risk"] for r in rows] == [False, True]
    assert trace["warnings"] == [{"code": "SEMANTIC_TABLE_ALIGNMENT_DRIFT", "count": 1}]


def _bundle_engine(folder, svg_raster_fallback=True):
    bundle = dispatch(None, "AssetBundle.new", [])
    for name, kind, text in (("plain.svg", "svg", SVG_PLAIN), ("filtered.svg", "svg", SVG_FILTERED),
                             ("notes.txt", "image", "just text")):
        (folder / name).write_text(text)
        dispatch(bundle, "AssetBundle.add_file", [str(folder / name), kind, name, False, False])
    e = engine(svg_raster_fallback=svg_raster_fallback)
    dispatch(e, "PdfEngine.register_bundle", [bundle])
    return e


def test_asset_trace_counts_sources_once_in_byte_order(tmp_path):
    html = ("<img src='zeta-missing.png'><img src='filtered.svg'><img src='filtered.svg'><img src='filtered.svg'>"
            f"<img><img src=''><img src='{PNG}'><img src='plain.svg'><img src='notes.txt'>")
    trace = dispatch(_bundle_engine(tmp_path), "PdfEngine.export_render_time_asset_resolution_trace", [html, ""])
    assert list(trace) == ["schema", "schema_version", "extractor", "source", "summary", "assets", "warnings"]
    assets = {a["source_uri"]: a for a in trace["assets"]}
    assert [a["source_uri"] for a in trace["assets"]] == sorted(assets, key=lambda s: s.encode())
    assert assets["filtered.svg"]["reference_count"] == 3
    assert assets["filtered.svg"]["render_outcome"] == "rasterized_svg"
    assert assets["plain.svg"]["render_outcome"] == "vector_svg"
    assert assets[""]["success"] is False and assets[""]["reference_count"] == 1
    s = trace["summary"]
    assert (s["image_reference_count"], s["unique_image_source_count"]) == (8, 6)
    assert (s["rasterized_svg_count"], s["vector_svg_count"], s["raster_image_count"], s["data_uri_resolved_count"],
            s["bundle_resolved_count"], s["unsupported_count"]) == (1, 1, 1, 1, 3, 1)
    assert "unresolved image source: zeta-missing.png" in trace["warnings"]
    assert "unsupported image payload for source: notes.txt" in trace["warnings"]
    off = dispatch(_bundle_engine(tmp_path, False), "PdfEngine.export_render_time_asset_resolution_trace",
                   ["<img src='filtered.svg'>", ""])
    assert off["assets"][0]["render_outcome"] == "vector_svg"


LONG_DOC = ("<style>.f { float: left; width: 30pt }</style>"
            + "".join(f'<p><a href="https://example.com/{i}">link {i}</a> <span class="f">F{i}</span> words '
                      f'{"more " * (i % 9)}</p>' for i in range(150))
            + "<table><tr><th>Head A</th><th>Head B</th></tr>"
            + "".join(f"<tr><td>cell {i}</td><td>B {i} X Y Z</td></tr>" for i in range(120)) + "</table>")


@pytest.mark.parametrize("kind", ["reading_order", "structure", "font_resolution", "typography_drift",
                                  "region_text_alignment", "asset_resolution"])
def test_a_trace_reads_the_same_from_pages_held_for_the_writer_alone(tmp_path, kind):
    # A plain engine may hold the laid-out pages packed while the trace reads
    # them page by page; an engine logging its plans keeps them whole.
    whole = engine(jit_log_enabled=True, jit_log_path=str(tmp_path / "jit.log"))
    name = f"PdfEngine.export_render_time_{kind}_trace"
    held, plain = dispatch(engine(), name, [LONG_DOC, ""]), dispatch(whole, name, [LONG_DOC, ""])
    held.pop("generated_at_unix_ms", None), plain.pop("generated_at_unix_ms", None)
    assert json.dumps(held) == json.dumps(plain)
    if kind == "reading_order":
        assert len(held["pages"]) > 3
        pdf, _, combined = dispatch(engine(), COMBINED, [LONG_DOC, ""])
        assert pdf == dispatch(whole, "PdfEngine.render_pdf", [LONG_DOC, "", None])
        combined.pop("generated_at_unix_ms")
        assert json.dumps(combined) == json.dumps(held)
