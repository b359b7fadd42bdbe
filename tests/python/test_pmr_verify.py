"""The paged-media-rank verification operations through _dispatch: the report
of a known document, the gate modes and guards, the staging files, the
artifact variant and the hashes; and a model of the scoring, the gate and
the coverage that recomputes them from the report's own audits and the audit
registry (categories, weights, gate levels), over random documents."""
import datetime
import hashlib
import json
import os
import random
import re
from fractions import Fraction
from math import floor

import pytest

from engine_support import options
from test_boundary_support import dispatch

I64_MIN, I64_MAX = -(2**63), 2**63 - 1
MATCHING = ("<!DOCTYPE html><html lang='en'><head><title>Quarterly</title></head>"
            "<body><main><p>Hello</p></main></body></html>")
# Unicode White_Space, the set the gate mode is trimmed of.
WHITE_SPACE = set("\t\n\v\f\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000") | {chr(c) for c in range(0x2000, 0x200B)}


def engine(lang=None, title=None):
    return dispatch(None, "PdfEngine.new", options(document_lang=lang, document_title=title))


def verify(e, html, css="p{color:red}", profile="strict", mode="error", overflow=None, known_loss=None,
           source_pages=None, render_pages=None, review_queue=None, summary=None, signals=None):
    return dispatch(e, "PdfEngine.verify_paged_media_rank_html",
                    [html, css, profile, mode, overflow, known_loss, source_pages, render_pages, review_queue,
                     summary, signals])


@pytest.fixture(autouse=True)
def private_tmpdir(tmp_path, monkeypatch):
    """Every test stages into its own directory, which must be empty afterwards."""
    staging = tmp_path / "staging"
    staging.mkdir()
    monkeypatch.setenv("TMPDIR", str(staging))
    yield staging
    assert list(staging.iterdir()) == []


@pytest.fixture(scope="module")
def registry():
    return json.loads(dispatch(None, "audit_contract_registry", ["miraloten.audit_registry.v1"]))


# The model -------------------------------------------------------------------------------------------

def round_half_away(x):
    """The integer nearest the float x, halves away from zero, computed exactly."""
    f = Fraction(x)
    n = floor(abs(f) + Fraction(1, 2))
    return float(n if f >= 0 else -n)


def hundredths(x):
    return round_half_away(x * 100.0) / 100.0


def normalized_mode(mode):
    start, end = 0, len(mode)
    while start < end and mode[start] in WHITE_SPACE:
        start += 1
    while end > start and mode[end - 1] in WHITE_SPACE:
        end -= 1
    text = "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in mode[start:end])
    return text or "error"


def gate_level(registry, profile, audit_id):
    lower = "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in profile)
    for override in registry["profiles"].get(lower, {}).get("overrides", []):
        if override["id"] == audit_id:
            return override["level"]
    return next(e["default_gate_level"] for e in registry["entries"] if e["id"] == audit_id)


def model(registry, audits, profile, mode, review_queue):
    """Categories, rank, manual debt, gate and coverage of the scoring rules, from the audits alone."""
    categories = []
    for c in registry["pmr_categories"]:
        members = [a for a in audits if a["category"] == c["id"]]
        scored = [a for a in members if a["scored"] and "score" in a]
        score = 100.0
        if scored:
            num = den = 0.0
            for a in scored:
                num += a["score"] * a["weight"]
                den += a["weight"]
            score = round_half_away(num / (den if den != 0 else 1.0) * 100.0 * 100.0) / 100.0
        fails = sum(a["verdict"] == "fail" for a in members)
        warns = sum(a["verdict"] == "warn" for a in members)
        manual = sum(a["verdict"] == "manual_needed" for a in members)
        x = 100 - 10 * manual - 3 * warns - 5 * fails
        categories.append({"id": c["id"], "name": c["name"], "weight": float(c["weight"]), "score": score,
                           "confidence": 0.0 if x < 0 else hundredths(float(min(x, 100))),
                           "audit_count": len(members), "fail_count": fails, "warn_count": warns})
    weights = sum(float(c["weight"]) for c in categories) or 1.0
    s = c_sum = 0.0
    for c in categories:
        s += c["weight"] * c["score"]
    for c in categories:
        c_sum += c["weight"] * c["confidence"]
    s, conf = s / weights, c_sum / weights
    debt = {"item_count": 0, "high_risk_count": 0}
    if review_queue is not None and review_queue >= 1:
        conf = max(min(conf - min(3 * review_queue, 25), 100.0), 0.0)
        debt = {"item_count": review_queue, "high_risk_count": 0,
                "items": [{"id": "manual.transcription_quality.review_queue",
                           "reason": f"{review_queue} review-queue item(s) require human verification.",
                           "severity": "medium"}]}
    band = "excellent" if s >= 95 else "good" if s >= 85 else "watch" if s >= 70 else "poor"
    rank = {"score": hundredths(s), "confidence": hundredths(conf), "band": band, "raw_score": hundredths(s)}
    gate_mode = normalized_mode(mode)
    failed, errors, warnings = [], 0, 0
    for a in audits:
        if a["verdict"] not in ("fail", "warn") or gate_mode == "off":
            continue
        if gate_mode != "warn" and a["verdict"] == "fail" and gate_level(registry, profile, a["audit_id"]) == "error":
            failed.append(a["audit_id"])
            errors += 1
        else:
            warnings += 1
    gate = {"ok": errors == 0, "mode": gate_mode, "error_count": errors, "warn_count": warnings,
            "failed_audit_ids": failed, "reason_codes": []}
    coverage = {"evaluated_audit_count": len(audits),
                "applicable_audit_count": sum(a["verdict"] != "not_applicable" for a in audits),
                "scored_audit_count": sum(a["scored"] for a in audits),
                "manual_needed_count": sum(a["verdict"] == "manual_needed" for a in audits),
                "not_evaluated_audit_count": 0}
    return {"categories": categories, "rank": rank, "manual_debt": debt, "gate": gate, "coverage": coverage}


def check_audit_definitions(registry, audits):
    """Every audit carries its registry definition, and its score follows its verdict."""
    entries = {e["id"]: e for e in registry["entries"]}
    pmr_ids = [e["id"] for e in registry["entries"] if e.get("system") == "pmr"]
    assert [a["audit_id"] for a in audits] == pmr_ids
    for a in audits:
        e = entries[a["audit_id"]]
        assert (a["category"], a["weight"], a["class"], a["severity"], a["stage"], a["source"]) == \
               (e["category"], float(e["weight"]), e["class"], e["severity"], e["stage"], "miraloten")
        expected_score = {"pass": 1.0, "warn": 0.5, "fail": 0.0}.get(a["verdict"]) if a["scored"] else None
        assert a.get("score") == expected_score
        if a["verdict"] in ("manual_needed", "not_applicable"):
            assert a["scored"] is False


WORDS = ["signature", "Signed", "designed", "review queue", "DEBUG LOG", "parity report", "remediation note",
         "plain", "text", "component validation", "a11y validation", "source analysis", "transcription sidecar"]
PROFILES = ["strict", "transactional", "cav", "CAV", " cav", "", "Transactional", "other"]
MODES = ["off", "warn", "error", " WARN ", "", "  ", "strict", "Off", "\u3000warn\u00a0", "bogus"]
COUNTS = [None, None, 0, 1, 3, -1, -4, 9, 10, I64_MIN, I64_MAX]


def random_document(rng):
    lang = rng.choice([None, "en", "en", "en", "EN", "fr-CA", "en_US", "-en", ""])
    title = rng.choice([None, "Quarterly", "Quarterly", "Quarterly", "  ", "Other"])
    head = f"<title>{title}</title>" if title is not None else ""
    link = "<link rel='stylesheet' href='site.css'>" if rng.random() < 0.3 else ""
    body = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(6)))
    parts = [f"<p>{body}</p>"]
    if rng.random() < 0.15:
        parts.append("<span id=a></span><span id=a></span>")
    if rng.random() < 0.15:
        parts.append("<div aria-labelledby='nowhere'></div>")
    if rng.random() < 0.2:
        parts.append("<div data-mq-a11y-signature-status='signed'></div>")
    for _ in range(rng.randrange(3)):
        caption = "<caption>c</caption>" if rng.random() < 0.5 else ""
        cell = rng.choice(["<td>1</td>", "<th>h</th>", "<th scope=col>h</th>"])
        parts.append(f"<table>{caption}<tr>{cell}</tr></table>")
    lang_attr = f" lang='{lang}'" if lang is not None else ""
    return f"<html{lang_attr}><head>{head}{link}</head><body>{''.join(parts)}</body></html>"


def test_model_recomputes_the_scoring_gate_and_coverage(registry):
    rng = random.Random(78)
    engines = {(lang, title): engine(lang, title) for lang in (None, "en") for title in (None, "Quarterly")}
    bands, gates = set(), set()
    for _ in range(300):
        e = engines[rng.choice(list(engines))]
        html = random_document(rng) if rng.random() < 0.95 else ""
        css = rng.choice(["", "p{}", "p{}"])
        profile, mode = rng.choice(PROFILES), rng.choice(MODES)
        # Mostly quiet counts, so that every band is reached.
        count = lambda: rng.choice(COUNTS) if rng.random() < 0.4 else rng.choice([None, 0])
        counts = [count() for _ in range(5)]
        counts[3] = counts[2] if rng.random() < 0.5 else counts[3]
        summary = rng.choice([None, {}, {"page_count": count(), "overflow_event_count": count()}])
        report = verify(e, html, css, profile, mode, *counts, summary)
        audits = report["audits"]
        check_audit_definitions(registry, audits)
        expected = model(registry, audits, profile, mode, counts[4])
        for key, value in expected.items():
            assert report[key] == value, (key, html, profile, mode, counts)
        bands.add(report["rank"]["band"])
        gates.add((report["gate"]["ok"], report["gate"]["warn_count"] > 0))
    # The sample reaches every band and every kind of gate outcome.
    assert bands == {"excellent", "good", "watch", "poor"} and len(gates) == 4


# Reports of known documents ----------------------------------------------------------------------------

def by_id(report):
    return {a["audit_id"]: a for a in report["audits"]}


def test_matching_document_ranks_excellent(registry):
    e = engine("en", "Quarterly")
    report = verify(e, MATCHING)
    assert list(report) == ["schema", "target", "profile", "rank", "gate", "categories", "audits",
                            "blocking_audit_summary", "observability", "manual_debt", "coverage", "tooling",
                            "artifacts"]
    assert report["schema"] == "miraloten.pmr.v1" and report["profile"] == "strict"
    assert report["rank"] == {"score": 100.0, "confidence": 97.05, "band": "excellent", "raw_score": 100.0}
    assert [c["confidence"] for c in report["categories"]] == [100.0, 100.0, 90.0, 100.0, 97.0]
    assert [c["score"] for c in report["categories"]] == [100.0] * 5
    assert [(c["id"], c["name"], c["weight"]) for c in report["categories"]] == \
           [(c["id"], c["name"], float(c["weight"])) for c in registry["pmr_categories"]]
    gate = report["gate"]
    assert (gate["ok"], gate["mode"], gate["error_count"], gate["warn_count"], gate["failed_audit_ids"],
            gate["reason_codes"]) == (True, "error", 0, 1, [], [])
    assert list(report["coverage"].values()) == [13, 10, 8, 1, 0]
    assert report["artifacts"]["packaging_mode"] == "separate-files" and report["artifacts"]["css_linked"] is False
    assert report["manual_debt"] == {"item_count": 0, "high_risk_count": 0}
    verdicts = {k: a["verdict"] for k, a in by_id(report).items()}
    assert [k for k, v in verdicts.items() if v == "pass"] == [
        "pmr.doc.lang_present_valid", "pmr.doc.title_present_nonempty", "pmr.doc.metadata_engine_persistence",
        "pmr.layout.overflow_none", "pmr.layout.known_loss_none_critical", "pmr.forms.id_ref_integrity",
        "pmr.artifacts.html_emitted", "pmr.artifacts.css_emitted"]
    linked = by_id(report)["pmr.artifacts.linked_css_reference"]
    assert linked["fix_hint"] == "Enable CSS link injection packaging mode for standalone HTML artifacts."
    assert linked["evidence"][0]["values"] == {"hrefs": ""}
    obs = report["observability"]
    assert list(obs["stage_counts"]) == ["post-emit", "post-render", "pre-render"]
    assert obs["verdict_counts"] == {"manual_needed": 1, "not_applicable": 3, "pass": 8, "warn": 1}
    # The page-count finding (manual) and the linked-CSS one (warn, hint) need attention.
    assert [c["audit_id"] for c in obs["correlation_index"]] == ["pmr.layout.page_count_target",
                                                                  "pmr.artifacts.linked_css_reference"]
    assert obs["correlated_audit_count"] == 2
    tooling = report["tooling"]
    meta = dispatch(None, "audit_contract_metadata", [])
    assert tooling["audit_contract_fingerprint"] == meta["contract_fingerprint"]
    assert [tooling[k] for k in ("audit_registry_hash", "wcag20aa_registry_hash", "section508_html_registry_hash")] \
        == [r["hash"] for r in meta["registries"]]
    assert tooling["generated_at"].endswith("Z")
    stamp = datetime.datetime.fromisoformat(tooling["generated_at"].replace("Z", "+00:00"))
    assert abs(datetime.datetime.now(datetime.timezone.utc) - stamp) < datetime.timedelta(minutes=5)
    assert report["artifacts"]["html_hash"] == "sha256:" + hashlib.sha256(MATCHING.encode()).hexdigest()
    assert report["artifacts"]["css_hash"] == "sha256:" + hashlib.sha256(b"p{color:red}").hexdigest()
    assert re.fullmatch(r".*/miraloten_pmr_\d+_\d+\.html", report["target"]["html_path"])
    assert report["target"]["css_path"] == report["target"]["html_path"][:-len("html")] + "css"


@pytest.mark.parametrize("mode, reported, ok, errors, warnings", [
    (" WARN ", "warn", True, 0, 3),
    ("strict", "strict", False, 2, 1),
    ("", "error", False, 2, 1),
    ("off", "off", True, 0, 0),
])
def test_gate_modes(mode, reported, ok, errors, warnings):
    # Lang and title missing: two errors under "error"; the linked-CSS warning.
    report = verify(engine(), "<p>x</p>", mode=mode)
    gate = report["gate"]
    assert (gate["mode"], gate["ok"], gate["error_count"], gate["warn_count"]) == (reported, ok, errors, warnings)


def test_review_queue_lowers_the_confidence_to_its_cap():
    e = engine("en", "Quarterly")
    report = verify(e, MATCHING, review_queue=10)
    assert report["rank"]["confidence"] == 72.05
    assert report["manual_debt"] == {"item_count": 10, "high_risk_count": 0, "items": [
        {"id": "manual.transcription_quality.review_queue",
         "reason": "10 review-queue item(s) require human verification.", "severity": "medium"}]}
    # The largest count caps the same way, without overflowing.
    huge = verify(e, MATCHING, review_queue=I64_MAX)
    assert huge["rank"]["confidence"] == 72.05 and huge["manual_debt"]["item_count"] == I64_MAX
    for quiet in (0, -4):
        assert verify(e, MATCHING, review_queue=quiet)["rank"]["confidence"] == 97.05


def test_guards_ignore_the_gate_mode_and_stay_out_of_the_blocking_summary():
    report = verify(engine(), "<p>x</p>", mode="off", signals={"typography_spacing_drift_detected": True})
    gate = report["gate"]
    assert (gate["error_count"], gate["ok"], gate["failed_audit_ids"]) == (1, False, ["pmr.typography.spacing_guard"])
    assert gate["reason_codes"] == ["typography_spacing_drift_detected"]
    assert report["diagnostic_signals"] == {"typography_spacing_drift_detected": True}
    assert "pmr.typography.spacing_guard" not in [b["audit_id"] for b in report["blocking_audit_summary"]]


def test_pagination_summary_reaches_the_checks_signals_and_reason_codes():
    summary = {"page_count": 4, "overflow_event_count": 3, "low_coverage_page_count": 1, "split_count": 9}
    report = verify(engine(), "<p>x</p>", source_pages=4, render_pages=7, overflow=0, summary=summary,
                    signals={"layout_collapse_detected": False, "wrap_drift_block_count": -2})
    audits = by_id(report)
    assert audits["pmr.layout.page_count_target"]["verdict"] == "pass"
    overflow = audits["pmr.layout.overflow_none"]
    assert overflow["message"] == "Overflow placements detected (3)."
    assert report["pagination_trace_summary"] == summary
    assert report["gate"]["reason_codes"] == ["layout_collapse_detected", "pagination_overflow_detected"]
    assert "pmr.layout.collapse_guard" in report["gate"]["failed_audit_ids"]
    signals = report["observability"]["signal_counts"]
    assert list(signals) == ["figure_alt_over_budget_count", "figure_caption_redundancy_count",
                             "dl_fragmentation_count", "redundant_aria_count", "pagination_page_count",
                             "pagination_overflow_event_count", "pagination_low_coverage_page_count",
                             "diagnostic_wrap_drift_block_count"]
    assert signals["diagnostic_wrap_drift_block_count"] == -2


@pytest.mark.parametrize("index, value, kind, message", [
    (9, [], ValueError, "pagination_trace_summary must be a dict when supplied"),
    (10, (), ValueError, "diagnostic_signals must be a dict when supplied"),
    (10, {"page_count_mismatch": 1}, TypeError, None),
    (4, 2**63, OverflowError, None),
])
def test_argument_errors_leave_no_staging_file(index, value, kind, message):
    args = [MATCHING, "", "strict", "error", None, None, None, None, None, None, None]
    args[index] = value
    with pytest.raises(kind) as raised:
        dispatch(engine(), "PdfEngine.verify_paged_media_rank_html", args)
    if message:
        assert str(raised.value) == message
    # private_tmpdir checks that the staging directory is empty.


def test_staging_failure_is_reported(private_tmpdir, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(private_tmpdir / "missing"))
    with pytest.raises(ValueError, match="^failed to write temp html for PMR verification: No such file"):
        verify(engine(), MATCHING)


def test_artifacts_after_emit_with_link_injection(tmp_path):
    e = engine("en", "Quarterly")
    html_path, css_path = tmp_path / "out" / "index.html", tmp_path / "out" / "site.css"
    dispatch(e, "PdfEngine.emit_artifacts", ["<main><p>Hello</p></main>", "p{}", str(html_path), str(css_path), True])
    args = [str(html_path), str(css_path), "strict", "error", None, None, None, None, None, None, None]
    report = dispatch(e, "PdfEngine.verify_paged_media_rank_artifacts", args)
    assert report["target"] == {"html_path": str(html_path), "css_path": str(css_path)}
    linked = by_id(report)["pmr.artifacts.linked_css_reference"]
    assert linked["verdict"] == "pass" and "fix_hint" not in linked
    assert report["artifacts"] == {
        "html_hash": "sha256:" + hashlib.sha256(html_path.read_bytes()).hexdigest(),
        "css_hash": "sha256:" + hashlib.sha256(css_path.read_bytes()).hexdigest(),
        "css_linked": True, "packaging_mode": "linked-css"}
    for index, missing, what in [(0, tmp_path / "none.html", "html"), (1, tmp_path / "none.css", "css")]:
        bad = list(args)
        bad[index] = str(missing)
        with pytest.raises(ValueError, match=f"^failed to read {what} artifact for PMR verification: No such file"):
            dispatch(e, "PdfEngine.verify_paged_media_rank_artifacts", bad)
    not_utf8 = tmp_path / "latin1.html"
    not_utf8.write_bytes(b"<p>caf\xe9</p>")
    with pytest.raises(ValueError, match="^failed to read html artifact for PMR verification: "):
        dispatch(e, "PdfEngine.verify_paged_media_rank_artifacts", [str(not_utf8)] + args[1:])


def test_a_large_stylesheet_is_hashed_not_parsed():
    css = "{" * (64 << 20)  # unbalanced blocks: a parse would have to read it all
    report = verify(engine(), "<p>x</p>", css)
    assert by_id(report)["pmr.artifacts.css_emitted"]["verdict"] == "pass"
    assert report["artifacts"]["css_hash"] == "sha256:" + hashlib.sha256(css.encode()).hexdigest()


def resident_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def test_repeated_calls_leave_no_files_and_hold_no_memory():
    e = engine("en", "Quarterly")
    html = MATCHING.replace("Hello", "Hello " * 500)
    for _ in range(100):
        verify(e, html, review_queue=3, summary={"page_count": 2}, signals={"page_count_mismatch": True})
    before = resident_kib()
    for _ in range(1000):
        verify(e, html, review_queue=3, summary={"page_count": 2}, signals={"page_count_mismatch": True})
    assert resident_kib() - before < 4096
