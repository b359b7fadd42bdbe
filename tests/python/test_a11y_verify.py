"""The accessibility verification operations (verify_accessibility_html and
_artifacts): the report through _dispatch against a golden copy, the gate,
the caller's inputs, the staging files, and the fact counts against a small
model over html5lib's tree; the table header links of tagged renders
against networkx's strongly connected components and qpdf's JSON."""
import hashlib
import io
import json
import os
import random
import re
import subprocess
from pathlib import Path

import html5lib
import networkx
import pikepdf
import pytest

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch
GOLDEN = Path(__file__).resolve().parents[1] / "data" / "a11y" / "verify_report.golden.json"
DOC = ("<!DOCTYPE html><html lang='en'><head><title>Quarterly report</title></head><body><main>"
       "<h1>Quarterly report</h1><p id='a'>Revenue <a href='#t'>table</a></p>"
       "<figure><img src='c.png' alt='Revenue chart'><figcaption>Revenue by quarter</figcaption></figure>"
       "<label for='q'>Quarter</label><input id='q'></main></body></html>")
CSS = "a:focus { outline: 2px solid }"


def engine(**given):
    settings = {"document_lang": "en", "document_title": "Quarterly report", **given}
    return dispatch(None, "PdfEngine.new", options(**settings))


def verify(e, html=DOC, css=CSS, profile="strict", mode="", png=None, diagnostics=None, evidence=None,
           summary=None, signals=None):
    return dispatch(e, "PdfEngine.verify_accessibility_html",
                    [html, css, profile, mode, png, diagnostics, evidence, summary, signals])


def by_rule(report, rule_id):
    return [f for f in report["findings"] if f["rule_id"] == rule_id]


@pytest.fixture
def private_tmp(tmp_path, monkeypatch):
    folder = tmp_path / "tmp"
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    return folder


def masked(report):
    text = json.dumps(report, indent=1)
    text = re.sub(r'"(/[^"]*)?miraloten_a11y_verify_\d+_\d+\.(html|css)"', r'"<staged.\2>"', text)
    text = re.sub(r'"(target_hash|html_hash|css_hash)": "sha256:[0-9a-f]{64}"', r'"\1": "<hash>"', text)
    return re.sub(r'"generated_at": "[^"]*"', '"generated_at": "<time>"', text)


def test_report_matches_its_golden_copy_and_leaves_no_staging_file(private_tmp):
    report = verify(engine())
    assert list(report) == ["schema", "target", "profile", "conformance_status", "gate", "summary", "findings",
                            "blocking_issue_summary", "observability", "coverage", "wcag20aa_claim_readiness",
                            "tooling", "artifacts"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z", report["tooling"]["generated_at"])
    html_hash = "sha256:" + hashlib.sha256(DOC.encode()).hexdigest()
    assert report["target"]["target_hash"] == report["artifacts"]["html_hash"] == html_hash
    assert report["artifacts"]["css_hash"] == "sha256:" + hashlib.sha256(CSS.encode()).hexdigest()
    assert list(private_tmp.iterdir()) == []
    if os.environ.get("MIRALOTEN_UPDATE_GOLDEN"):
        GOLDEN.parent.mkdir(parents=True, exist_ok=True)
        GOLDEN.write_text(masked(report) + "\n")
    assert masked(report) + "\n" == GOLDEN.read_text()


def test_seeds_and_claim_readiness_without_evidence(private_tmp):
    report = verify(engine())
    seeds = [f for f in report["findings"] if f["source"] == "adapter" and f["stage"] in ("adapter", "post-render")
             and f["rule_id"] not in ("mq.a11y.claim.non_interference_seed", "mq.a11y.claim.wcag20aa_level_readiness")]
    assert len(seeds) == 29
    # Scope seeds: "profile", then STEM_scope_declared, STEM_assessed, STEM_basis_recorded.
    def is_scope_seed(finding):
        keys = list(finding["evidence"][0]["values"])
        return keys[:1] == ["profile"] and len(keys) >= 4 and keys[1].endswith("_scope_declared") and \
            keys[2].endswith("_assessed") and keys[3].endswith("_basis_recorded")
    scope = [s for s in seeds if is_scope_seed(s)]
    assert len(scope) == 17
    assert {(s["verdict"], s["confidence"]) for s in scope} == {("not_applicable", "high")}
    readiness = report["wcag20aa_claim_readiness"]
    assert readiness["claim_ready"] is False
    assert readiness["notes"][-1] == "Manual claim evidence is required for WCAG conformance assertions."
    assert by_rule(report, "mq.a11y.focus.visible_seed")[0]["verdict"] == "pass"


def test_gate_modes_guards_and_contract_diagnostics(private_tmp):
    e = engine()
    with pytest.raises(ValueError, match=r"^invalid mode strict \(expected off\|warn\|error\)$"):
        verify(e, mode="strict")
    assert verify(e, mode=" Warn ")["gate"]["mode"] == "warn"
    gate = verify(e, mode="off", signals={"page_count_mismatch": True})["gate"]
    assert (gate["error_count"], gate["ok"], gate["failed_rule_ids"]) == (
        1, False, ["mq.a11y.layout.page_count_guard"])
    assert gate["reason_codes"] == ["page_count_mismatch"]
    diagnostics = {"diagnostics": [{"code": " ID_DUPLICATE ", "severity": "Error"}, {"code": "id_duplicate"}, 5]}
    report = verify(e, diagnostics=diagnostics)
    contract = [f for f in report["findings"] if f["source"] == "a11y_contract"]
    assert [(f["rule_id"], f["verdict"], f["severity"], f["message"]) for f in contract] == [
        ("mq.a11y.ids.duplicate_id", "fail", "critical", " ID_DUPLICATE ")]
    assert contract[0]["evidence"] == [{"values": {"code": " ID_DUPLICATE ", "dom_path": ""}}]
    assert report["gate"]["failed_rule_ids"] == ["mq.a11y.ids.duplicate_id"]
    with pytest.raises(ValueError, match="^diagnostic_signals must be a dict when supplied$"):
        verify(e, signals=[1])
    # Claim flags must be the bool True: the integer 1 reads as false.
    evidence = {"wcag20": {"keyboard_assessed": 1, "keyboard_basis_recorded": True}}
    keyboard = by_rule(verify(e, evidence=evidence), "mq.a11y.keyboard.operable_seed")[0]
    assert keyboard["evidence"][0]["values"]["keyboard_assessed"] == "false"
    assert list(private_tmp.iterdir()) == []


def test_pagination_summary_and_detection_flags(private_tmp):
    summary = {"page_count": 3, "low_coverage_page_count": 1, "overflow_event_count": None, "text_overlap_count": 0}
    signals = {"typography_spacing_drift_detected": True, "semantic_table_alignment_drift": False,
               "missing_header_cell_count": 2}
    report = verify(engine(), mode="warn", summary=summary, signals=signals)
    assert list(report)[2:4] == ["pagination_trace_summary", "diagnostic_signals"]
    assert report["pagination_trace_summary"] == {"page_count": 3, "low_coverage_page_count": 1,
                                                  "text_overlap_count": 0}
    assert report["diagnostic_signals"] == {"typography_spacing_drift_detected": True,
                                            "semantic_table_alignment_drift": False, "missing_header_cell_count": 2}
    gate = report["gate"]
    # Guards apply in every mode; a low-coverage page counts as a collapse.
    assert gate["failed_rule_ids"] == ["mq.a11y.layout.collapse_guard", "mq.a11y.typography.spacing_guard"]
    assert (gate["error_count"], gate["ok"]) == (2, False)
    assert gate["reason_codes"] == ["layout_collapse_detected", "typography_spacing_drift_detected"]
    signal_counts = report["observability"]["signal_counts"]
    assert list(signal_counts)[4:] == ["pagination_page_count", "pagination_low_coverage_page_count",
                                       "pagination_text_overlap_count", "diagnostic_missing_header_cell_count"]
    with pytest.raises(TypeError):
        verify(engine(), signals={"page_count_mismatch": 1})


def test_contrast_seed_of_a_missing_png(private_tmp, tmp_path):
    report = verify(engine(), png=str(tmp_path / "missing.png"))
    contrast = by_rule(report, "mq.a11y.contrast.minimum_render_seed")[0]
    assert (contrast["applicability"], contrast["verdict"], contrast["confidence"], contrast["stage"]) == (
        "unknown", "manual_needed", "low", "post-render")
    assert contrast["message"].startswith("Render-based contrast seed could not run: failed to open render preview PNG")


def test_artifacts_of_emit_artifacts(tmp_path):
    e = engine()
    html_path, css_path = tmp_path / "out" / "index.html", tmp_path / "out" / "site.css"
    dispatch(e, "PdfEngine.emit_artifacts", [DOC, CSS, str(html_path), str(css_path), True])
    report = dispatch(e, "PdfEngine.verify_accessibility_artifacts",
                      [str(html_path), str(css_path), "strict", "error", None, None, None, None, None])
    assert report["target"]["html_path"] == str(html_path)
    assert report["artifacts"]["packaging_mode"] == "linked-css" and report["artifacts"]["css_linked"] is True
    assert report["target"]["target_hash"] == "sha256:" + hashlib.sha256(html_path.read_bytes()).hexdigest()
    with pytest.raises(ValueError, match="^failed to read css artifact for accessibility verification: No such file"):
        dispatch(e, "PdfEngine.verify_accessibility_artifacts",
                 [str(html_path), str(tmp_path / "none.css"), "strict", "", None, None, None, None, None])
    (tmp_path / "bad.html").write_bytes(b"<p>\xff</p>")
    with pytest.raises(ValueError, match="^failed to read html artifact for accessibility verification: "):
        dispatch(e, "PdfEngine.verify_accessibility_artifacts",
                 [str(tmp_path / "bad.html"), str(css_path), "strict", "", None, None, None, None, None])


# ---- fixtures after the WCAG 2.0 Techniques' examples ----

def page(body, head="<title>Quarterly report</title>", lang="en"):
    return f"<!DOCTYPE html><html lang='{lang}'><head>{head}</head><body><main>{body}</main></body></html>"


TECHNIQUES = [
    # H25: a descriptive title; without one the title rule fails.
    ("H25", page("<p>x</p>"), "mq.a11y.html.title_present_nonempty", "pass"),
    ("H25", page("<p>x</p>", head=""), "mq.a11y.html.title_present_nonempty", "fail"),
    # H37 / F65: alt on img; an img without alt (and no title) fails.
    ("H37", page("<img src='logo.png' alt='Example Corp'>"), "mq.a11y.images.alt_or_decorative", "pass"),
    ("F65", page("<img src='logo.png'>"), "mq.a11y.images.alt_or_decorative", "fail"),
    # H44: label for names the control.
    ("H44", page("<label for='first'>First name</label><input id='first' type='text'>"),
     "mq.a11y.forms.labels_or_instructions_present", "pass"),
    ("H44", page("<input id='first' type='text'>"), "mq.a11y.forms.labels_or_instructions_present", "fail"),
    # H57: a valid language of the page; "en_US" is not a language tag.
    ("H57", page("<p>x</p>", lang="en_US"), "mq.a11y.html.lang_present_valid", "fail"),
    ("H57", page("<p lang='fr'>Bonjour</p>"), "mq.a11y.language.parts_declared_valid_seed", "pass"),
    # F77: duplicate ids.
    ("F77", page("<p id='intro'>a</p><p id='intro'>b</p>"), "mq.a11y.ids.duplicate_id", "fail"),
    # H43 / H63: data tables with headers and scope are not image, form or link problems.
    ("H63", page("<table><tr><th scope='col'>Name</th></tr><tr><td>A</td></tr></table>"),
     "mq.a11y.images.alt_or_decorative", "not_applicable"),
]


@pytest.mark.parametrize("technique, html, rule, verdict", TECHNIQUES)
def test_technique_fixtures(private_tmp, technique, html, rule, verdict):
    findings = by_rule(verify(engine(document_title=None), html=html), rule)
    assert [f["verdict"] for f in findings][:1] == [verdict], technique


def test_h43_headers_reach_the_tagged_pdf():
    # H43's example: id on th, headers on td naming them.
    html = ("<table><tr><th id='name'>Name</th><th id='age'>Age</th></tr>"
            "<tr><td headers='name'>Ann</td><td headers='age'>30</td></tr></table>")
    doc = pikepdf.open(io.BytesIO(tagged_pdf(html)))
    headers = []
    stack = [doc.Root.StructTreeRoot]
    while stack:
        e = stack.pop()
        if not isinstance(e, pikepdf.Dictionary):
            continue
        if e.get("/S") == "/TD":
            headers.append([str(h) for h in e.A.Headers])
        k = e.get("/K")
        if k is not None:
            stack.extend(list(k) if isinstance(k, pikepdf.Array) else [k])
    assert sorted(headers) == [["mq-d0-t4-c7"], ["mq-d0-t4-c9"]]


# ---- fact counts against a model over html5lib's tree ----

GENERIC = {"here", "more", "more...", "read more", "click here", "learn more"}
WS = " \t\n\r\x0c"


def _text(el):
    return "".join(el.itertext())


def _name(el):
    return el.tag.split("}")[-1].lower()


def model_counts(html):
    root = html5lib.parse(html, namespaceHTMLElements=True)
    elements = list(root.iter())
    c = dict(main=0, image_count=0, image_missing_alt_count=0, image_title_only_count=0, link_count=0,
             unnamed_link_count=0, generic_link_text_count=0, empty_heading_count=0, tabindex_attr_count=0,
             positive_tabindex_count=0, dl_block_count=0, dl_fragmentation_count=0, script_element_count=0)
    for el in elements:
        if not isinstance(el.tag, str):
            continue
        name, a = _name(el), el.attrib
        c["main"] += name == "main"
        c["script_element_count"] += name == "script"
        if "tabindex" in a:
            c["tabindex_attr_count"] += 1
            v = a["tabindex"].strip(WS)
            c["positive_tabindex_count"] += bool(re.fullmatch(r"\+?\d+", v)) and int(v) > 0
        if name in ("img", "svg"):
            c["image_count"] += 1
            alt = a.get("alt")
            if alt is None or (alt != "" and not alt.strip(WS)):
                if a.get("title", "").strip(WS):
                    c["image_title_only_count"] += 1
                else:
                    c["image_missing_alt_count"] += 1
        if name == "a" and a.get("href", "").strip(WS):
            c["link_count"] += 1
            words = " ".join(_text(el).split()).lower()
            c["unnamed_link_count"] += words == ""
            c["generic_link_text_count"] += words in GENERIC
        if name in ("h1", "h2", "h3") and not _text(el).strip(WS):
            c["empty_heading_count"] += 1
        # Runs of adjacent dl children; any other child node, text included, ends one.
        run = 0
        for child in el:
            if isinstance(child.tag, str) and _name(child) == "dl":
                c["dl_block_count"] += 1
                run += 1
            else:
                c["dl_fragmentation_count"] += max(run - 1, 0)
                run = 0
            if child.tail:
                c["dl_fragmentation_count"] += max(run - 1, 0)
                run = 0
        c["dl_fragmentation_count"] += max(run - 1, 0)
    return c


def report_counts(report):
    def values(rule):
        return by_rule(report, rule)[0].get("evidence", [{"values": {}}])[0]["values"]
    images = values("mq.a11y.images.alt_or_decorative")
    links = values("mq.a11y.links.purpose_in_context")
    focus = values("mq.a11y.focus.order_seed")
    dl = values("mq.a11y.dl.fragmentation_seed")
    return dict(main=int(values("mq.a11y.structure.single_main")["count"]),
                image_count=int(images.get("image_count", 0)),
                image_missing_alt_count=int(images.get("image_missing_alt_count", 0)),
                image_title_only_count=int(images.get("image_title_only_count", 0)),
                link_count=int(links.get("link_count", 0)),
                unnamed_link_count=int(links.get("unnamed_link_count", 0)),
                generic_link_text_count=int(links.get("generic_link_text_count", 0)),
                empty_heading_count=int(values("mq.a11y.headings_labels.present_nonempty")["empty_heading_count"]),
                tabindex_attr_count=int(focus["tabindex_attr_count"]),
                positive_tabindex_count=int(focus["positive_tabindex_count"]),
                dl_block_count=int(dl["dl_block_count"]), dl_fragmentation_count=int(dl["dl_fragmentation_count"]),
                script_element_count=int(values("mq.a11y.claim.non_interference_seed")["script_element_count"]))


# Links hold no further links: where formatting elements nest, tree builders
# may differ in how they rebuild them.
PIECES = ["<main>{}</main>", "<h2>{}</h2>", "<h3> </h3>", "<img alt=''>", "<img>", "<img alt='  ' title='t'>",
          "<img alt='Logo'>", "<svg></svg>", "<a href='x'>More...</a>", "<a href='x'>Learn<i>more</i></a>", "<a href='y'> <b>Read</b>  more </a>",
          "<a href=' '>here</a>", "<a href='z'></a>", "<p tabindex='{n}'>{}</p>", "<dl><dt>t</dt><dd>d</dd></dl>",
          "<div><dl><dt>a</dt></dl><dl><dd>b</dd></dl></div>", "<script>1</script>", "<span>{}</span>", "click here",
          "text"]


def random_document(rng, depth=0):
    parts = []
    for _ in range(rng.randint(1, 4)):
        piece = rng.choice(PIECES)
        inner = random_document(rng, depth + 1) if depth < 3 and "{}" in piece else "w"
        parts.append(piece.replace("{n}", str(rng.randint(-1, 3))).replace("{}", inner, 1))
    return "".join(parts)


def test_fact_counts_agree_with_a_model_over_html5lib(private_tmp):
    rng = random.Random(77)
    e = engine()
    for _ in range(60):
        doc = "<!DOCTYPE html><html lang='en'><head><title>T</title></head><body>" + random_document(rng) + \
              "</body></html>"
        assert report_counts(verify(e, html=doc)) == model_counts(doc), doc


# ---- table headers in tagged renders ----

def tagged_pdf(html):
    e = dispatch(None, "PdfEngine.new", options(pdf_profile="tagged", document_lang="en", document_title="T"))
    return dispatch(e, "PdfEngine.render_pdf", [html, "", None])


def th_records(pdf):
    """The TH structure elements in tree order: (ID, [Headers ids])."""
    doc = pikepdf.open(io.BytesIO(pdf))
    out, stack = [], [doc.Root.StructTreeRoot]
    while stack:
        e = stack.pop()
        if not isinstance(e, pikepdf.Dictionary):
            continue
        if e.get("/S") == "/TH":
            headers = [str(h) for h in e.A.Headers] if "/A" in e and "/Headers" in e.A else None
            out.append((str(e.ID) if "/ID" in e else None, headers))
        k = e.get("/K")
        if k is not None:
            stack.extend(reversed(list(k)) if isinstance(k, pikepdf.Array) else [k])
    return out


def test_header_links_follow_strongly_connected_components():
    rng = random.Random(79)
    for _ in range(6):
        n = rng.randint(3, 9)
        graph = networkx.DiGraph()
        graph.add_nodes_from(range(n))
        tokens = []
        for i in range(n):
            names = [rng.randrange(n) for _ in range(rng.randint(0, 3))]
            tokens.append(names)
            graph.add_edges_from((i, j) for j in names if j != i)
        cells = "".join(
            f"<th id='h{i}' headers='{' '.join(f'h{j}' for j in tokens[i])}'>H{i}</th>" for i in range(n))
        pdf = tagged_pdf(f"<table><tr>{cells}</tr><tr><td>x</td></tr></table>")
        records = th_records(pdf)
        assert len(records) == n
        ids = [rid for rid, _ in records]
        component = {}
        for k, comp in enumerate(networkx.strongly_connected_components(graph)):
            for v in comp:
                component[v] = (k, len(comp))
        for i, (_, headers) in enumerate(records):
            want = []
            for j in tokens[i]:
                if j == i or ids[j] in want:
                    continue
                if component[i][1] > 1 and component[j][0] == component[i][0]:
                    continue
                want.append(ids[j])
            assert (headers or []) == want, (tokens, i)


def test_tagged_table_headers_are_stable_and_name_the_th_ids(tmp_path):
    html = ("<table><thead><tr><th id='q'>Quarter</th><th id='r'>Revenue</th></tr></thead>"
            "<tbody><tr><td headers='q'>Q1</td><td headers='r q'>10</td></tr></tbody></table>"
            # A table made by CSS alone numbers its keys after the document's.
            "<div style='display:table'><div style='display:table-row'><div style='display:table-cell'>a</div>"
            "</div></div>")
    first, second = tagged_pdf(html), tagged_pdf(html)
    assert first == second
    path = tmp_path / "t.pdf"
    path.write_bytes(first)
    dump = json.loads(subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", str(path)], check=True,
                                     capture_output=True).stdout)
    cells = [v["value"] for v in dump["qpdf"][1].values()
             if isinstance(v.get("value"), dict) and v["value"].get("/S") in ("/TH", "/TD")]
    th_ids = [c["/ID"] for c in cells if c["/S"] == "/TH"]
    td_headers = [c["/A"]["/Headers"] for c in cells if c["/S"] == "/TD" and "/Headers" in c.get("/A", {})]
    # Keys are document positions: html 1, head 2, body 3, table 4 ... the
    # header cells q and r, named in the order of first mention.
    assert th_ids == ["u:mq-d0-t4-c7", "u:mq-d0-t4-c9"]
    assert sum(1 for v in dump["qpdf"][1].values() if isinstance(v.get("value"), dict)
               and v["value"].get("/S") == "/Table") == 2
    assert td_headers == [["u:mq-d0-t4-c7"], ["u:mq-d0-t4-c9", "u:mq-d0-t4-c7"]]
