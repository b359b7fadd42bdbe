"""PdfEngine.new: the 68 options read, interpreted in their order and built
into an engine (through _dispatch; the configuration is read back through
the boundary probe, which routes the same operations)."""
import gc
import random
import sys
from fractions import Fraction

import pytest

import _miraloten
from engine_support import INDEX, f32, options

dispatch = _miraloten._dispatch
P = "PdfEngine.new"


@pytest.fixture
def config(probe):
    def build(**given):
        engine = probe._dispatch(None, P, options(**given))
        return probe._dispatch(None, "probe.engine_config", [engine])
    return build


def fails(message, exc=ValueError, **given):
    with pytest.raises(exc) as e:
        dispatch(None, P, options(**given))
    if message is not None:
        assert str(e.value) == message
    return e.value


def test_defaults(config):
    c = config()
    assert c["page_size"] == (595280, 841890) and not c["page_size_set"]
    assert c["margins"] == (36000,) * 4 and not c["margins_set"] and c["page_margins"] == []
    assert (c["pdf_version"], c["pdf_profile"], c["color_space"]) == ("1.7", "none", "rgb")
    for key in ["output_intent", "header", "footer", "header_html", "watermark", "paginated_context",
                "jit_log_path", "perf_log_path", "document_timestamp"]:
        assert c[key] is None, key
    assert c["lazy"] == (False, False, 4, 50.0) and c["jit_mode"] == 0
    assert c["state"]["faces"] == [] and not c["state"]["jit_log"] and not c["state"]["perf_log"]
    assert dispatch(dispatch(None, P, options()), "PdfEngine.document_metadata", []) == {
        "document_lang": None, "document_title": None, "document_css_href": None,
        "document_css_source_path": None, "document_css_media": "all", "document_css_required": False}


@pytest.mark.parametrize("count", [67, 69])
def test_item_count(count):
    with pytest.raises(ValueError, match=f"^expected a 68-item sequence, got {count} items$"):
        dispatch(None, P, [None] * count)


# ---- lengths ----

UNITS = {"": (1000, 1), "pt": (1000, 1), "in": (72000, 1), "px": (750, 1), "mm": (720000, 254),
         "cm": (7200000, 254)}


def expected_milli(number, unit):
    """The exact decimal rule: nine fraction digits, the tenth rounding, then
    milli-points rounded half away from zero (Fraction as the oracle)."""
    sign = -1 if number.startswith("-") else 1
    body = number.lstrip("+-")
    whole, _, frac = body.partition(".")
    kept = frac[:9]
    n = int(whole or "0") * 10 ** len(kept) + int(kept or "0")
    if len(frac) > 9 and frac[9] >= "5":
        n += 1
    num, den = UNITS[unit.strip().lower()]
    q = Fraction(sign * n * num, 10 ** len(kept) * den)
    a = abs(q)
    r = int(a) + (1 if a - int(a) >= Fraction(1, 2) else 0)
    return r if q >= 0 else -r


def stored_milli(milli):
    """The length as the builder stores it: milli-points / 1000 as a 32-bit
    float, then back to milli-points, rounded half away from zero."""
    m = f32(f32(milli) / 1000.0) * 1000.0
    return int(m + (-0.49999999999999994 if m < 0 else 0.49999999999999994))


@pytest.mark.parametrize("text, milli", [
    ("8.5in", 612000), ("210mm", 595276), (" 21 CM ", 595276), ("12", 12000), ("12pt", 12000),
    ("96px", 72000), (".5in", 36000), ("+.5in", 36000), ("5.", 5000), ("-5mm", -14173),
    ("0.1234567895in", 8889), ("297mm", 841890),
])
def test_length_texts(config, text, milli):
    assert config(page_width=text, page_height=text)["page_size"] == (milli, milli)


def test_length_texts_against_exact_fractions(config):
    rng = random.Random(45)
    for _ in range(300):
        whole = str(rng.randrange(0, 3000)) if rng.random() < 0.9 else ""
        frac = "".join(rng.choice("0123456789") for _ in range(rng.randrange(0 if whole else 1, 13)))
        number = rng.choice(["", "+", "-"]) + whole + ("." + frac if frac or rng.random() < 0.2 else "")
        unit = rng.choice(["", "pt", "in", "px", "mm", "cm", " MM", "In "])
        text = number + unit
        milli = stored_milli(expected_milli(number, unit))
        assert config(page_width=text, page_height="1")["page_size"] == (milli, 1000), text


@pytest.mark.parametrize("text", ["1e3pt", "1,5mm", ".", "-", "1.2.3", "1-2", "5pc", "", "12 em", "--1", "in"])
def test_texts_that_are_no_lengths(text):
    fails('Invalid length: "%s"' % text, page_width=text)


def test_page_size_needs_both_dimensions(config):
    assert config(page_width=300)["page_size"] == (595280, 841890)
    fails('Invalid length: "abc"', page_width="abc")  # validated even alone
    c = config(page_width=1e40, page_height=True)  # infinite as a 32-bit float: 0
    assert c["page_size"] == (0, 1000) and c["page_size_set"]
    fails("page_width/page_height must be a number (points) or a string like '8.5in'/'210mm'", page_height=[1])


# ---- margins ----

def sides(*v):
    return tuple(round(x * 1000) for x in v)


@pytest.mark.parametrize("margin, expect", [
    (10, sides(10, 10, 10, 10)), ("1in", sides(72, 72, 72, 72)), ({"top": "1in"}, sides(72, 0, 0, 0)),
    ({"left": 5, "top": None, "x": "junk"}, sides(0, 0, 0, 5)), (float("nan"), sides(0, 0, 0, 0)),
])
def test_margin(config, margin, expect):
    c = config(margin=margin)
    assert c["margins"] == expect and c["margins_set"]


@pytest.mark.parametrize("page_margins, expect", [
    ({2: 10, "n": 20}, [(2, sides(10, 10, 10, 10)), (3, sides(20, 20, 20, 20))]),
    ({0: 10}, [(1, sides(10, 10, 10, 10))]),
    ({"+3": 5}, [(3, sides(5, 5, 5, 5))]),
    ({"n": 20}, [(2, sides(20, 20, 20, 20))]),
    ({3: 1, " EACH ": 2}, [(3, sides(1, 1, 1, 1)), (4, sides(2, 2, 2, 2))]),
    ({1: 5, "1": 6}, [(1, sides(6, 6, 6, 6))]),
    ({True: {"bottom": "1pt"}}, [(1, sides(0, 0, 1, 0))]),
    ({10 ** 12: 20}, [(10 ** 12, sides(20, 20, 20, 20))]),
    ({2 ** 64 - 1: 1, "n": 2}, [(2 ** 64 - 1, sides(2, 2, 2, 2))]),  # n saturates
    ({}, []),
])
def test_page_margins(config, page_margins, expect):
    c = config(page_margins=page_margins)
    assert c["page_margins"] == expect
    assert c["margins_set"] == bool(expect) and c["margins"] == sides(36, 36, 36, 36)


KEYS = "page_margins keys must be integers (1, 2, ...) or strings ('n'/'each')"


@pytest.mark.parametrize("page_margins, message", [
    ({"x": 10}, "page_margins key must be an int page number or 'n'/'each', got \"x\""),
    ({" -1 ": 10}, "page_margins key must be an int page number or 'n'/'each', got \"-1\""),
    ({"": 1}, "page_margins key must be an int page number or 'n'/'each', got \"\""),
    ({"+": 1}, "page_margins key must be an int page number or 'n'/'each', got \"+\""),
    ({"18446744073709551616": 1}, "page_margins key must be an int page number or 'n'/'each', got "
                                  "\"18446744073709551616\""),
    ({-1: 10}, KEYS), ({1.5: 1}, KEYS), ({2 ** 64: 1}, KEYS), ({(1,): 1}, KEYS),
    ({1: None}, "page_margins values must be a number (points) or a dict like "
                "{'top':'20mm','right':'10mm','bottom':'10mm','left':'10mm'}"),
    ({1: {"top": [1]}}, "page_width/page_height must be a number (points) or a string like '8.5in'/'210mm'"),
    ({1: 5, "x": "bad"}, "page_margins key must be an int page number or 'n'/'each', got \"x\""),
    ([1], "page_margins must be a dict like {1: {'top':'30mm',...}, 2: 24, 'n': {'top':'20mm',...}}"),
])
def test_page_margins_errors(page_margins, message):
    fails(message, page_margins=page_margins)


def test_huge_page_number_builds_quickly(config):
    # Only keyed pages are held: a page number of 10**12 costs one entry.
    c = config(page_margins={10 ** 12: 20, "n": 5})
    assert [p for p, _ in c["page_margins"]] == [10 ** 12, 10 ** 12 + 1]


# ---- output format ----

@pytest.mark.parametrize("text, version", [
    (" PDF1.6 ", "1.6"), ("16", "1.6"), ("1", "1.7"), ("pdf17", "1.7"), ("PDF2.0", "2.0"), ("2", "2.0"),
    ("  ", "1.7"),
])
def test_pdf_version(config, text, version):
    assert config(pdf_version=text)["pdf_version"] == version


@pytest.mark.parametrize("value, message", [
    ("1.8", 'Invalid pdf_version: "1.8". Expected one of: 1.6, 1.7, 2.0'),
    (" 1.5\t", 'Invalid pdf_version: " 1.5\\t". Expected one of: 1.6, 1.7, 2.0'),
    (17, "pdf_version must be a string like '1.6', '1.7' or '2.0'"),
    (1.7, "pdf_version must be a string like '1.6', '1.7' or '2.0'"),
    ("\ud800", "pdf_version must be a string like '1.6', '1.7' or '2.0'"),
])
def test_pdf_version_errors(value, message):
    fails(message, pdf_version=value)


def test_pdf_profile(config):
    assert config(pdf_profile=" PDFUA1 ")["pdf_profile"] == "pdfua1"
    assert config(pdf_profile="")["pdf_profile"] == "none"
    e = fails(None, pdf_profile="pdfa5")
    assert str(e).startswith("Invalid pdf_profile: pdfa5. Expected one of: none, pdfa1a,")
    fails("pdf_profile must be a string like 'pdfua1', 'pdfua2', 'pdfa2a', 'pdfa2u', 'pdfa4', 'pdfa4e', "
          "'pdfa4f', 'pdfvt1', 'wtpdf1r', 'wtpdf1a', 'tagged', or 'pdfx4'", pdf_profile=3)


def test_output_intent_sources(config, tmp_path):
    icc = tmp_path / "p.icc"
    icc.write_bytes(b"\x00ICC\xff")
    c = config(output_intent_icc=str(icc), output_intent_identifier="  FOGRA39 ", output_intent_info=" i ")
    assert c["output_intent"] == {"icc": b"\x00ICC\xff", "identifier": "FOGRA39", "info": " i ", "components": 3}
    c = config(output_intent_icc="data:application/vnd.iccprofile;base64,AAEC", output_intent_components=4)
    assert c["output_intent"] == {"icc": b"\x00\x01\x02", "identifier": "Custom", "info": None, "components": 4}
    assert config(output_intent_icc="data:x,AAEC%41")["output_intent"]["icc"] == b"AAEC%41"


@pytest.mark.parametrize("given, message", [
    (dict(output_intent_identifier="FOGRA39"),
     "output intent parameters require output_intent_icc (path or data URI)"),
    (dict(output_intent_components=3), "output intent parameters require output_intent_icc (path or data URI)"),
    (dict(output_intent_icc="data:abc"), "output_intent_icc data URI is missing payload"),
    (dict(output_intent_icc="data:x;base64,"), "output_intent_icc resolved to empty bytes"),
    (dict(output_intent_icc="data:x;base64,YR=="),
     "failed to decode base64 output_intent_icc data URI: invalid Base64 at byte 1: non-zero trailing bits"),
    (dict(output_intent_icc="data:,x", output_intent_components=2),
     "output_intent_components must be one of 1, 3, or 4 (got 2)"),
    (dict(output_intent_icc="data:,x", output_intent_components=256), "integer out of range"),
    (dict(output_intent_icc="data:,x", output_intent_identifier=" \u3000"),
     "output_intent_identifier cannot be empty"),
    (dict(output_intent_icc="/nonexistent/p.icc", output_intent_components=2),
     "failed to read output_intent_icc path /nonexistent/p.icc: No such file or directory"),
    (dict(color_space=""), "unsupported color_space:  (expected 'rgb' or 'cmyk')"),
    (dict(color_space=" Gray "), "unsupported color_space:  Gray  (expected 'rgb' or 'cmyk')"),
    (dict(document_timestamp="2024-01-01T00:00:00Z "), None),
    (dict(document_timestamp="Current"), None),
])
def test_output_format_errors(given, message):
    e = fails(message, **given)
    if message is None:
        assert str(e).startswith("PDF_TIMESTAMP_INVALID: ")


def test_color_space_and_timestamp(config):
    assert config(color_space=" SRGB ")["color_space"] == "rgb"
    assert config(color_space="cmyk")["color_space"] == "cmyk"
    assert config(document_timestamp="2024-03-05T06:07:08Z")["document_timestamp"] == "2024-03-05T06:07:08Z"
    engine = dispatch(None, P, options(document_timestamp="2024-03-05T06:07:08Z"))
    assert dispatch(engine, "PdfEngine.get_document_timestamp", []) == "2024-03-05T06:07:08Z"


def test_profile_rules_at_build():
    e = fails(None, pdf_profile="pdfx4")
    assert str(e).startswith("invalid configuration: ")
    e = fails(None, pdf_vt_job={"id": "job"})
    assert str(e).startswith("invalid configuration: PDF_VT_JOB_INVALID: ")


# ---- header, footer, watermark ----

GREY = [f32(0.333)] * 3


def test_header_and_footer(config):
    c = config(header_first_text="H", header_color="#1A2B3C", header_font_size=float("nan"), footer_each_text="F",
               footer_color="red", footer_y="1in")
    assert c["header"] == {"font_name": "Helvetica", "first": "H", "each": None, "last": None, "font_size": 0,
                           "x": 36000, "y": 18000, "color": [f32(26 / 255), f32(43 / 255), f32(60 / 255)]}
    assert c["footer"]["each"] == "F" and c["footer"]["y"] == 72000 and c["footer"]["color"] == GREY
    assert c["footer"]["font_size"] == 9000 and c["header_html"] is None
    c = config(header_html_first="<b>x</b>", header_first_text="ignored", header_x="bad", header_html_width="2in")
    assert c["header"] is None and c["header_html"] == {"first": "<b>x</b>", "each": None, "last": None,
                                                        "box": (36000, 18000, 144000, 42000)}
    fails('Invalid length: "bad"', header_x="bad")  # read without any header text
    fails('Invalid length: "bad"', footer_y="bad")
    for color in ["#12345", "#12345g", "#1234567", "#１２３４５６"]:
        assert config(header_last_text="x", header_color=color)["header"]["color"] == GREY


def test_watermark_items(config):
    c = config(watermark_text="T", watermark_image="i.png", watermark_layer=" BG ", watermark_semantics="OCG",
               watermark_opacity=1.7, watermark_rotation=45.0, watermark_color="#ff0000", watermark_font_size=12)
    assert c["watermark"] == {"kind": 0, "content": "T", "font_name": "Helvetica", "font_size": 12000,
                              "opacity": 1.0, "rotation_deg": 45.0, "color": [1.0, 0.0, 0.0], "layer": 0,
                              "semantics": 2}
    w = config(watermark_image="i.png", watermark_opacity=-0.2, watermark_layer="Front")["watermark"]
    assert (w["kind"], w["opacity"], w["layer"], w["color"]) == (2, 0.0, 1, [f32(0.6)] * 3)
    assert config(watermark_color="red")["watermark"] is None  # no watermark: the colour is not read
    assert config(watermark_layer="nonsense")["watermark"] is None
    fails("Invalid watermark_color: \"red\". Expected '#RRGGBB'.", watermark_html="<p>", watermark_color="red")
    fails("Invalid watermark semantics: \"bogus\". Expected 'visual', 'artifact', or 'ocg'.",
          watermark_semantics="bogus")
    fails("Invalid watermark layer: \"up\". Expected 'background' or 'overlay'.", watermark_text="t",
          watermark_layer="up")


def test_watermark_spec_dict(config):
    spec = {"kind": " IMG ", "value": "logo.png", "layer": "bg", "opacity": 0.5, "rotation_deg": 10,
            "font_size": None}
    w = config(watermark=spec, watermark_text="ignored", watermark_color="red")["watermark"]
    assert (w["kind"], w["content"], w["layer"], w["semantics"], w["font_size"]) == (2, "logo.png", 0, 1, 48000)
    fails("Invalid watermark kind: \"svg\". Expected 'text', 'html', or 'image'.", watermark={**spec, "kind": "svg"})
    fails("Invalid watermark color: \"red\". Expected '#RRGGBB'.", watermark={**spec, "color": "red"})
    fails("missing required field value", watermark={"kind": "text"})
    fails("watermark must be a WatermarkSpec instance or None", watermark=[1])


# ---- page data, layout, programs, logs ----

def test_paginated_context(config):
    c = config(paginated_context={"a": " every ", "b": "COUNT", "c": "sum:+7", "d": "SUM: 0", "e": "sum"})
    assert c["paginated_context"] == {"a": (0, 2), "b": (1, 2), "c": (2, 7), "d": (2, 0), "e": (2, 2)}
    assert config(paginated_context={})["paginated_context"] == {}
    for bad in ["sum:", "sum:-1", "sum:1.5", "sum:12 3", "sum:4294967296", "total", ""]:
        fails(f"Invalid paginated_context op for key \"k\": \"{bad}\". Expected one of: 'every', 'count', 'sum', "
              "'sum:<scale>'", paginated_context={"k": bad})
    assert config(paginated_context={"k": "sum:4294967295"})["paginated_context"] == {"k": (2, 4294967295)}
    fails("expected dict", TypeError, paginated_context=[("a", "b")])


LAZY = "invalid configuration: layout_strategy=lazy requires "


@pytest.mark.parametrize("accept, passes, budget, message", [
    (False, 0, float("nan"), LAZY + "accept_lazy_layout_cost(true)"),
    (False, 4, 50.0, LAZY + "accept_lazy_layout_cost(true)"),
    (True, 1, 50.0, LAZY + "lazy_max_passes >= 2"),
    (True, 2, 0.0, LAZY + "lazy_budget_ms > 0"),
    (True, 2, float("nan"), LAZY + "lazy_budget_ms > 0"),
    (True, 2, float("inf"), LAZY + "lazy_budget_ms > 0"),
    (True, 2, 5e-324, None),
])
def test_lazy_layout_rules(config, accept, passes, budget, message):
    given = dict(layout_strategy=" LAZY ", accept_lazy_layout_cost=accept, lazy_max_passes=passes,
                 lazy_budget_ms=budget)
    if message:
        fails(message, **given)
    else:
        assert config(**given)["lazy"] == (True, True, 2, 5e-324)
    # The eager strategy looks at none of them.
    assert config(accept_lazy_layout_cost=accept, lazy_max_passes=passes, lazy_budget_ms=budget)["lazy"][0] is False


def test_layout_and_jit_keywords(config):
    fails("invalid layout_strategy ' Fast ' (expected 'eager' or 'lazy')", layout_strategy=" Fast ")
    assert config(jit_mode=" Plan_And_Replay ")["jit_mode"] == 2
    assert config(jit_mode="PLAN-ONLY")["jit_mode"] == 1
    fails("invalid jit_mode 'none' (expected off, plan, replay)", jit_mode="none")
    fails("invalid jit_mode 'planonly' (expected off, plan, replay)", jit_mode=" PlanOnly ")


def test_logs(config, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    c = config(jit_log_path="j.log")
    assert c["jit_log_path"] is None and not c["state"]["jit_log"] and not (tmp_path / "j.log").exists()
    c = config(perf_log_path="p.log")
    assert c["perf_log_path"] == "p.log" and c["perf_log_enabled"] and (tmp_path / "p.log").exists()
    c = config(jit_log_enabled=True, perf_log_enabled=True)
    assert (c["jit_log_path"], c["perf_log_path"]) == ("miraloten_jit.log", "miraloten_perf.log")
    assert (tmp_path / "miraloten_jit.log").exists() and (tmp_path / "miraloten_perf.log").exists()
    e = fails(None, perf_log_path=str(tmp_path / "missing" / "p.log"))
    assert str(e) == "io error: No such file or directory"


# ---- reading order, then interpretation order ----

@pytest.mark.parametrize("given, exc, message", [
    # Item 48 is read before item 6.
    (dict(watermark_layer=None, share_identical_resources=1), TypeError, None),
    # Items 0 and 67 are both read unconverted; item 0 is interpreted first.
    (dict(page_width=[1], pdf_vt_job="x"), ValueError,
     "page_width/page_height must be a number (points) or a string like '8.5in'/'210mm'"),
    (dict(page_width="bad", margin="worse"), ValueError, 'Invalid length: "bad"'),
    (dict(pdf_version="9", page_margins={"x": 1}), ValueError,
     "page_margins key must be an int page number or 'n'/'each', got \"x\""),
    (dict(jit_mode="none", watermark_semantics="no"), ValueError,
     "Invalid watermark semantics: \"no\". Expected 'visual', 'artifact', or 'ocg'."),
    (dict(layout_strategy="lazy", color_space="gray"), ValueError,
     "unsupported color_space: gray (expected 'rgb' or 'cmyk')"),
    (dict(document_timestamp="never", pdf_vt_job=5), ValueError, None),
    (dict(header_x="a", footer_x="b"), ValueError, 'Invalid length: "a"'),
    (dict(pdf_vt_job=5, header_x="a"), TypeError, "expected dict"),
    (dict(output_intent_components=999, pdf_version=2), ValueError, "integer out of range"),
])
def test_precedence_and_reference_counts(given, exc, message):
    args = options(**given)
    # Shared singletons (None, bools, small numbers) move with unrelated work.
    owned = [a for a in args if a is not None and sys.getrefcount(a) < 1000]
    # Interned texts ("lazy", "gray") are held by other objects too: a garbage
    # collection during the test, freeing an earlier test's cycles, would move
    # their counts. Collected first and kept off while counting.
    gc.collect()
    gc.disable()
    try:
        before = [sys.getrefcount(a) for a in owned]
        with pytest.raises(exc) as e:
            dispatch(None, P, args)
        if message is not None:
            assert str(e.value) == message
        if "document_timestamp" in given:
            assert str(e.value).startswith("PDF_TIMESTAMP_INVALID: ")
        if exc is TypeError and "watermark_layer" in given:
            assert str(e.value) != "expected bool"
        del e
        assert [sys.getrefcount(a) for a in owned] == before
    finally:
        gc.enable()
