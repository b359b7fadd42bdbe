"""The render spine seen from Python: the compiled-CSS cache and the layout
records in the JIT log, the text header and footer on their pages, and the
render operations that return page data, template bindings and glyph
reports."""
import json
import subprocess

import pytest

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def engine(**given):
    return dispatch(None, "PdfEngine.new", options(**given))


def page_texts(pdf, tmp_path):
    path = tmp_path / "doc.pdf"
    path.write_bytes(pdf)
    out = subprocess.run(["pdftotext", "-layout", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return out.rstrip("\f").split("\f")


# Three A5 pages of body text (a short last page).
PAGED_CSS = "@page { size: 420pt 595pt; margin: 36pt }"


def three_pages():
    return "<body>" + "".join(f"<p>body {i}</p>" for i in range(100)) + "</body>"


def page_count_of(path):
    import pypdf
    return len(pypdf.PdfReader(str(path)).pages)


def log_lines(path, kind):
    return [json.loads(line) for line in path.read_text().splitlines() if f'"type":"{kind}"' in line]


def test_second_identical_render_hits_the_css_cache_and_eager_layout_runs_one_pass(tmp_path):
    log = tmp_path / "jit.log"
    e = engine(jit_log_enabled=True, jit_log_path=str(log))
    html = "<html><head><style>p { color: blue }</style></head><body><p>x</p></body></html>"
    for _ in range(2):
        dispatch(e, "PdfEngine.render_pdf", [html, "h1 { color: red }", None])
    css = log_lines(log, "jit.css")
    assert [line.get("cache_hit") for line in css] == [None, True]
    assert css[0]["bytes"] == css[1]["bytes"] == len("p { color: blue }") + len("h1 { color: red }")
    strategy = log_lines(log, "jit.layout_strategy")
    assert [(s["strategy"], s["passes"], s["pass_limit"], s["converged"]) for s in strategy] == [("eager", 1, 1, True)] * 2
    # A bundle registered meanwhile empties the cache: the next render compiles.
    sheet = tmp_path / "more.css"
    sheet.write_text("p { color: green }")
    bundle = dispatch(None, "AssetBundle.new", [])
    dispatch(bundle, "AssetBundle.add_file", [str(sheet), "css", None, False, False])
    dispatch(e, "PdfEngine.register_bundle", [bundle])
    dispatch(e, "PdfEngine.render_pdf", [html, "h1 { color: red }", None])
    assert "cache_hit" not in log_lines(log, "jit.css")[-1]


LAZY = dict(layout_strategy="lazy", accept_lazy_layout_cost=True, lazy_max_passes=3)


@pytest.mark.parametrize("given, css, expected", [
    # Lazy layout runs until two passes agree.
    (dict(LAZY, lazy_budget_ms=60000.0), "", ("lazy", 2, 3, True, False)),
    # A tiny budget stops it after the first pass.
    (dict(LAZY, lazy_budget_ms=1e-6), "", ("lazy", 1, 3, False, True)),
    # target-counter() (any case) needs the pages of the previous pass:
    # at least four passes are allowed, also for eager layout.
    ({}, "a::after { content: TARGET-COUNTER(attr(href), page) }", ("eager", 2, 4, True, False)),
])
def test_layout_passes(tmp_path, given, css, expected):
    log = tmp_path / "jit.log"
    e = engine(jit_log_enabled=True, jit_log_path=str(log), **given)
    dispatch(e, "PdfEngine.render_pdf", ["<p>stable</p>", css, None])
    (s,) = log_lines(log, "jit.layout_strategy")
    assert (s["strategy"], s["passes"], s["pass_limit"], s["converged"], s["budget_hit"]) == expected


@pytest.mark.parametrize("band, expected", [
    # A band with only an other-pages text: a footer is on every page, a
    # header misses the first.
    ("footer", ["band", "band", "band"]),
    ("header", [None, "band", "band"]),
])
def test_other_pages_text_bands(tmp_path, band, expected):
    e = engine(**{f"{band}_each_text": "band", f"{band}_x": 40.0, f"{band}_y": 20.0, f"{band}_font_size": 10.0,
                  f"{band}_font_name": "Helvetica"})
    pages = page_texts(dispatch(e, "PdfEngine.render_pdf", [three_pages(), PAGED_CSS, None]), tmp_path)
    assert len(pages) == 3
    for text, want in zip(pages, expected):
        assert "body" in text
        assert ("band" in text) == (want is not None)


@pytest.mark.parametrize("layer, body_css, fallback", [
    ("overlay", "", False),
    ("background", "", False),
    # A body that paints the whole page would hide a background watermark:
    # it is drawn over the page instead, and the JIT log says so.
    ("background", "@page { margin: 10pt } html { background: #eef }", True),
])
def test_text_watermark_on_every_page(tmp_path, layer, body_css, fallback):
    log = tmp_path / "jit.log"
    e = engine(watermark_text="DRAFT {page}", watermark_layer=layer, jit_log_enabled=True, jit_log_path=str(log))
    pdf = dispatch(e, "PdfEngine.render_pdf", [three_pages(), PAGED_CSS + body_css, None])
    pages = page_texts(pdf, tmp_path)
    assert len(pages) == 3
    for number, text in enumerate(pages, 1):
        assert "body" in text and f"DRAFT {number}" in text
    lines = [json.loads(line) for line in log.read_text().splitlines() if '"jit.watermark"' in line]
    assert lines == ([{"type": "jit.watermark", "layer": "background", "fallback": "overlay",
                       "reason": "body_background"}] if fallback else [])


def test_page_tokens_in_a_footer(tmp_path):
    e = engine(footer_each_text="Page {page} of {pages}", footer_x=40.0, footer_y=20.0, footer_font_size=10.0,
               footer_font_name="Helvetica")
    pages = page_texts(dispatch(e, "PdfEngine.render_pdf", [three_pages(), PAGED_CSS, None]), tmp_path)
    assert [p.split()[-4:] for p in pages] == [["Page", str(n), "of", "3"] for n in (1, 2, 3)]


def test_render_operations_with_data():
    html = "<p>body</p>"
    # The footer's characters reach the report.
    plain = engine(font_files=[DEJAVU], footer_first_text="caf\u00e9 \u4e2d", footer_font_name="DejaVu Sans",
                   footer_font_size=10.0)
    pdf, page_data = dispatch(plain, "PdfEngine.render_pdf_with_page_data", [html, ""])
    assert pdf.startswith(b"%PDF-") and page_data is None
    pdf, report = dispatch(plain, "PdfEngine.render_pdf_with_glyph_report", [html, ""])
    assert [r["codepoint"] for r in report] == sorted(r["codepoint"] for r in report)
    assert [(r["codepoint"], r["fonts_tried"], r["count"]) for r in report] == [(0x4E2D, ["DejaVu Sans"], 1)]
    assert all(list(r) == ["codepoint", "char", "fonts_tried", "count"] for r in report)
    assert all(r["char"] == chr(r["codepoint"]) for r in report)
    pdf, page_data, bindings = dispatch(plain, "PdfEngine.render_pdf_with_page_data_and_template_bindings", [html, ""])
    assert page_data is None and bindings is None
    four = dispatch(plain, "PdfEngine.render_pdf_with_page_data_and_template_bindings_and_glyph_report", [html, ""])
    assert len(four) == 4 and four[3] == report

    counted = engine(paginated_context={"items": "count", "amount": "sum"})
    pdf, page_data, report = dispatch(counted, "PdfEngine.render_pdf_with_page_data_and_glyph_report", ["<p>x</p>", ""])
    assert list(page_data) == ["page_count", "pages", "totals"]
    assert page_data["page_count"] == 1
    assert page_data["pages"][0]["page"] == 1
    assert page_data["totals"]["items"] == {"op": "count", "value": 0}
    assert page_data["totals"]["amount"] == {"op": "sum", "scale": 2, "value": 0, "formatted": "0.00"}
    assert report == []


def _template_pdf(path, pages):
    import pikepdf
    pdf = pikepdf.new()
    for _ in range(pages):
        pdf.add_blank_page(page_size=(420, 595))
    pdf.save(path)
    return str(path)


def test_plan_template_compose(tmp_path):
    two = _template_pdf(tmp_path / "two.pdf", 2)
    bound = engine(template_binding={"default_template_id": "letter"})
    html = "<body>" + "".join(f"<p>line {i}</p>" for i in range(160)) + "</body>"
    result = dispatch(bound, "PdfEngine.plan_template_compose", [html, PAGED_CSS, [("letter", two)], 0.1, 0.0])
    assert list(result) == ["ok", "dx", "dy", "page_data", "bindings", "plan", "template_catalog", "metrics"]
    assert result["dx"] == 0.10000000149011612 and result["page_data"] is None
    plan = result["plan"]
    assert len(plan) == 5
    assert [p["template_page"] for p in plan] == [0, 1, 0, 1, 0]
    assert [(p["page"], p["overlay_page"], p["template_id"]) for p in plan] == [(i + 1, i, "letter") for i in range(5)]
    assert result["metrics"] == {"pages": 5, "templates": 1, "dx": 0.10000000149011612, "dy": 0.0}

    errors = [
        (engine(), [("letter", two)], "template compose planning requires template_binding on PdfEngine and non-empty bindings"),
        (engine(template_binding={"default_template_id": "other"}), [("letter", two)],
         "binding references unknown template_id at page 1: other"),
        (bound, [("letter", two), ("letter", two)], "duplicate template_id in template catalog: letter"),
    ]
    for e, pairs, message in errors:
        with pytest.raises(ValueError) as raised:
            dispatch(e, "PdfEngine.plan_template_compose", ["<p>x</p>", "", pairs, 0.0, 0.0])
        assert str(raised.value) == message


def _pipeline(tmp_path, docs, css="", **given):
    out = tmp_path / "pipeline.pdf"
    written = dispatch(engine(**given), "PdfEngine.render_pdf_batch_to_file_parallel", [docs, css, str(out), None])
    assert written == out.stat().st_size
    return out


def test_pipeline_streams_documents_in_input_order(tmp_path):
    # A slow first document (many pages) and quick later ones: every
    # document lands in input order, the same as the serial batch.
    docs = ["<body>" + "".join(f"<p>first {i}</p>" for i in range(900)) + "</body>"]
    docs += [f"<p>doc {i}</p>" for i in range(1, 24)]
    perf = tmp_path / "perf.log"
    out = _pipeline(tmp_path, docs, perf_log_enabled=True, perf_log_path=str(perf))
    serial = dispatch(engine(), "PdfEngine.render_pdf_batch", [docs, "", None])
    assert out.read_bytes() == serial
    (batch,) = [line for line in log_lines(perf, "perf.counts") if line["name"] == "batch"]
    counts = batch["counts"]
    assert list(counts) == ["bytes", "docs", "buffer_cap", "send_count", "send_blocked", "pending_max"]
    assert counts["bytes"] == out.stat().st_size and counts["docs"] == 24 and counts["send_count"] == 24
    assert 1 <= counts["pending_max"] <= 24 and 4 <= counts["buffer_cap"] <= 256
    spans = [line["name"] for line in log_lines(perf, "perf.span") if line["name"].startswith("batch.")]
    assert spans == ["batch.recv_wait", "batch.send_wait", "batch.write_time", "batch.total"]


def test_pipeline_errors(tmp_path):
    with pytest.raises(ValueError) as e:
        _pipeline(tmp_path, [])
    assert str(e.value) == "no documents provided to merge"
    # The third document's own page size differs: the run fails with the
    # writer's error, the rest having been rendered.
    sized = "<style>@page { size: %s 400pt }</style><p>x</p>"
    docs = [sized % "300pt", sized % "300pt", sized % "300.02pt", sized % "300pt", sized % "300pt"]
    with pytest.raises(ValueError) as e:
        _pipeline(tmp_path, docs)
    assert str(e.value) == "io error: mixed page sizes are not supported in a single PDF stream"
    docs[2] = sized % "300.005pt"
    assert page_count_of(_pipeline(tmp_path, docs)) == 5


@pytest.mark.parametrize("value, lines", [("1", 1), ("true", 0), ("01", 0)])
def test_pipeline_timing_line(tmp_path, value, lines):
    import os
    import sys
    script = ("import sys; sys.path.insert(0, sys.argv[1]); import _miraloten; from engine_support import options;"
              "e = _miraloten._dispatch(None, 'PdfEngine.new', options());"
              "_miraloten._dispatch(e, 'PdfEngine.render_pdf_batch_to_file_parallel', [['<p>a</p>'] * 3, '', sys.argv[2], None])")
    env = dict(os.environ, MIRALOTEN_TIMING=value, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", script, os.path.dirname(__file__), str(tmp_path / "t.pdf")], env=env,
                         capture_output=True, text=True, check=True)
    found = [line for line in run.stderr.splitlines() if line.startswith("[miraloten] parallel pipeline: recv_wait=")]
    assert len(found) == lines
    if lines:
        assert " write_time=" in found[0]


def test_html_asset_warnings_on_stderr_and_in_the_jit_log(tmp_path, capfd):
    log = tmp_path / "jit.log"
    e = engine(jit_log_enabled=True, jit_log_path=str(log))
    scripts = "".join(f'<script src="{n}.js"></script>' for n in "abcde")
    html = ('<html><head><link rel="Alternate Stylesheet" href="x.css"><link rel="stylesheet" href="x.css">'
            '<link rel="preload" as="style" href="s.css"><link rel="preload" type="FONT/WOFF2" href="f.woff2">'
            '<link rel="prefetch" type="font" href="no.woff">'
            '<style>@import url(more.css); p { color: red }</style><style>p { color: "</style>'
            f"</head><body><p>x</p>{scripts}</body></html>")
    dispatch(e, "PdfEngine.render_pdf", [html, "", None])
    lines = [l for l in capfd.readouterr().err.splitlines() if l.startswith("[miraloten][assets]")]
    assert len(lines) == 5
    assert lines[0].endswith("register_bundle(bundle). (x.css, x.css)")
    assert lines[1].endswith("register fonts via AssetBundle. (f.woff2)")
    assert lines[2].endswith("supply stylesheet bytes through AssetBundle. (url(more.css))")
    assert lines[3].startswith("[miraloten][assets] doc 0: Embedded stylesheet 2 was ignored: CSS parse error at byte ")
    assert lines[4].endswith("remove scripts or precompute markup. (a.js, b.js, c.js, ...)")
    records = log_lines(log, "jit.html_asset_warning")
    assert [r["kind"] for r in records] == ["stylesheet", "font-preload", "style-import", "style-parse", "script"]
    assert records[3]["details"][0] == "stylesheet_index=1"
    assert records[4]["details"] == ["a.js", "b.js", "c.js", "d.js", "e.js"]
    assert list(records[0]) == ["type", "doc_id", "kind", "message", "details"]
    # A plain document says nothing.
    dispatch(e, "PdfEngine.render_pdf", ["<p>quiet</p>", "", None])
    assert "[miraloten][assets]" not in capfd.readouterr().err


def test_parallel_batch_to_file_with_page_data(tmp_path):
    docs = ["<p>a</p>", "<body>" + "<p>b</p>" * 150 + "</body>", "<p>c</p>"]
    out = tmp_path / "pd.pdf"
    plain = engine()
    written, data = dispatch(plain, "PdfEngine.render_pdf_batch_to_file_parallel_with_page_data",
                             [docs, "", str(out), str(tmp_path / "hash")])
    assert written == out.stat().st_size and data == [None, None, None]
    assert out.read_bytes() == dispatch(plain, "PdfEngine.render_pdf_batch", [docs, "", None])
    assert len((tmp_path / "hash").read_text()) == 64
    counted = engine(paginated_context={"n": "count"})
    written, data = dispatch(counted, "PdfEngine.render_pdf_batch_to_file_parallel_with_page_data",
                             [docs, "", str(out), None])
    assert [d["page_count"] for d in data] == [1, page_count_of(out) - 2, 1]
    with pytest.raises(ValueError) as e:
        dispatch(plain, "PdfEngine.render_pdf_batch_to_file_parallel_with_page_data", [[], "", str(out), None])
    assert str(e.value) == "no documents provided to merge"


def test_jit_metrics_and_perf_records_of_a_render(tmp_path):
    jit, perf = tmp_path / "jit.log", tmp_path / "perf.log"
    e = engine(jit_log_enabled=True, jit_log_path=str(jit), perf_log_enabled=True, perf_log_path=str(perf),
               footer_each_text="f", footer_font_name="Helvetica", footer_font_size=9.0)
    dispatch(e, "PdfEngine.render_pdf", [three_pages(), PAGED_CSS, None])
    (m,) = log_lines(jit, "jit.metrics")
    assert list(m) == ["type", "doc_id", "mode", "pdf_version", "pdf_profile", "timing_ms", "counts"]
    assert (m["doc_id"], m["mode"], m["pdf_version"], m["pdf_profile"]) == (0, "off", "1.7", "none")
    assert list(m["timing_ms"]) == ["story", "layout", "plan", "finalize"]
    counts = m["counts"]
    assert list(counts) == ["pages", "commands", "overlay_commands", "form_defs", "form_draws", "svg_form_defs",
                            "svg_form_draws", "paintables", "placements", "page_data_entries"]
    assert counts["pages"] == 3 and counts["overlay_commands"] == 3 * 4
    spans = [r["name"] for r in log_lines(perf, "perf.span") if r["name"] in ("story", "layout", "plan", "finalize")]
    assert spans == ["story", "layout", "plan", "finalize"]
    (doc,) = [r for r in log_lines(perf, "perf.counts") if r["name"] == "doc"]
    assert doc["counts"]["pages"] == 3 and doc["counts"]["commands"] == counts["commands"]


def test_page_setup_records_and_a_configured_size_winning(tmp_path):
    log = tmp_path / "jit.log"
    e = engine(jit_log_enabled=True, jit_log_path=str(log), page_width="400pt", page_height="500pt")
    pdf = dispatch(e, "PdfEngine.render_pdf", ["<p>x</p>", "@page { size: 300pt 350pt; margin: 10pt }", None])
    (loss,) = log_lines(log, "jit.known_loss")
    assert loss["code"] == "PAGE_SIZE_OVERRIDDEN"
    assert (loss["runtime"], loss["css"]) == ({"w": 400.0, "h": 500.0}, {"w": 300.0, "h": 350.0})
    (setup,) = log_lines(log, "jit.page_setup")
    assert setup["page_size"] == {"w": 400.0, "h": 500.0}
    assert setup["margins"] == {"top": 10.0, "right": 10.0, "bottom": 10.0, "left": 10.0}
    assert setup["css"] == {"size_present": True, "margin_present": True}
    import io
    import pypdf
    box = pypdf.PdfReader(io.BytesIO(pdf)).pages[0].mediabox
    assert (float(box.width), float(box.height)) == (400.0, 500.0)
