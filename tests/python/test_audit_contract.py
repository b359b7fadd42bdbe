"""Audit contract operation bodies against hashlib, json and a reference
count of the coverage summaries written here from the registry text."""
import ctypes
import hashlib
import json
import random

import pytest

from conftest import take_buffer

IDS = ["miraloten.audit_registry.v1", "wcag20aa_registry.v1", "section508_html_registry.v1"]


@pytest.fixture(scope="module")
def op(hooks):
    hooks.mqh_audit_op.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_audit_op.restype = ctypes.c_void_p

    def run(name, arg=b""):
        if isinstance(arg, str):
            arg = arg.encode()
        n = ctypes.c_size_t()
        ptr = hooks.mqh_audit_op(name.encode(), arg, len(arg), ctypes.byref(n))
        status, _, rest = take_buffer(hooks, ptr, n.value).decode().partition("\n")
        if status != "ok":
            return ("error", rest)
        return rest if name == "audit_contract_registry" else json.loads(rest)

    return run


@pytest.fixture(scope="module")
def registries(op):
    return {rid: op("audit_contract_registry", rid) for rid in IDS}


def test_metadata_digests_and_fingerprint(op, registries, hooks):
    meta = op("audit_contract_metadata")
    assert meta == op("audit_contract_metadata")
    assert list(meta) == ["contract_id", "contract_version", "contract_fingerprint", "registries"]
    assert meta["contract_id"] == "miraloten.audit_contract" and meta["contract_version"] == "1"
    assert [list(r) for r in meta["registries"]] == [["id", "hash"]] * 3
    assert [r["id"] for r in meta["registries"]] == IDS
    for r in meta["registries"]:
        assert r["hash"] == "sha256:" + hashlib.sha256(registries[r["id"]].encode()).hexdigest()
    # The fingerprint can be recomputed from the published values alone.
    manifest = "\n".join(["miraloten.audit_contract", "1"] +
                         [x for r in meta["registries"] for x in (r["id"], r["hash"][len("sha256:"):])])
    assert len(manifest) == 298
    assert meta["contract_fingerprint"] == "sha256:" + hashlib.sha256(manifest.encode()).hexdigest()
    hooks.mqh_audit_manifest.argtypes = [ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_audit_manifest.restype = ctypes.c_void_p
    n = ctypes.c_size_t()
    assert take_buffer(hooks, hooks.mqh_audit_manifest(ctypes.byref(n)), n.value).decode() == manifest


@pytest.mark.parametrize("bad", ["WCAG20AA_REGISTRY.V1", " wcag20aa_registry.v1", "wcag20aa_registry.v1 ", ""])
def test_unknown_registry_id_is_an_error_with_the_id_unchanged(op, bad):
    assert op("audit_contract_registry", bad) == ("error", "unknown audit contract registry: " + bad)


def test_registry_texts_are_plain_pretty_printed_json(registries):
    for rid, text in registries.items():
        assert "\r\n" not in text and text.isascii() and text.endswith("}\n")
        assert json.loads(text)["schema"] == rid
    assert '"delivery_targets": ["html"],' in registries["section508_html_registry.v1"]


def test_audit_registry_content(registries):
    reg = json.loads(registries["miraloten.audit_registry.v1"])
    assert list(reg) == ["schema", "version", "generated_for", "pmr_categories", "profiles", "entries"]
    assert reg["version"] == 1
    assert sum(c["weight"] for c in reg["pmr_categories"]) == 100
    assert list(reg["profiles"]) == ["strict", "transactional", "cav"]
    entries = reg["entries"]
    a11y = [e for e in entries if e["id"].startswith("mq.a11y.")]
    pmr = [e for e in entries if e["id"].startswith("pmr.")]
    assert (len(entries), len(a11y), len(pmr)) == (68, 55, 13)
    assert entries[:55] == a11y
    for e in a11y:
        assert list(e) == ["id", "kind", "system", "stage", "verification_mode", "severity", "default_gate_level"]
        assert (e["kind"], e["system"]) == ("rule", "a11y_verifier")
    cats = {c["id"] for c in reg["pmr_categories"]}
    for e in pmr:
        assert list(e) == ["id", "kind", "system", "category", "weight", "class", "stage", "verification_mode",
                           "severity", "default_gate_level", "scored"]
        assert (e["kind"], e["system"]) == ("audit", "pmr") and e["category"] in cats
    assert len({e["id"] for e in entries}) == 68


def test_wcag_and_section508_content(registries):
    audit_ids = {e["id"] for e in json.loads(registries["miraloten.audit_registry.v1"])["entries"]}
    wcag = json.loads(registries["wcag20aa_registry.v1"])
    s508 = json.loads(registries["section508_html_registry.v1"])
    kinds = [e["kind"] for e in wcag["entries"]]
    assert (len(kinds), kinds.count("success_criterion"), kinds.count("conformance_requirement")) == (43, 38, 5)
    assert wcag["scope"]["total_entries"] == 43 and wcag["scope"]["total_success_criteria"] == 38
    maps = [m for e in wcag["entries"] for m in e["miraloten_rule_mapping"]]
    assert len(maps) == 59 and sum("notes" in m for m in maps) == 39
    assert sum(list(m)[2] == "status" for m in maps) == 10
    assert sum("notes" in e for e in wcag["entries"]) == 32
    assert len(wcag["evidence_requirement_catalog"]) == 12
    first = wcag["entries"][0]
    assert (first["title"], first["principle"], first["guideline"]) == (
        "Non-text Content", "Perceivable", "1.1 Text Alternatives")
    assert len(s508["entries"]) == 6
    assert (s508["scope"]["total_specific_entries"], s508["scope"]["inherited_wcag_entry_count"],
            s508["scope"]["total_entries"]) == (6, 43, 49)
    assert [("notes" in e) for e in s508["entries"]] == [True, False, False, True, True, False]
    for e in wcag["entries"] + s508["entries"]:
        for m in e["miraloten_rule_mapping"]:
            assert m["id"] in audit_ids
            assert m["system"] == ("a11y_verifier" if m["id"].startswith("mq.a11y.") else "pmr")
        for key in e["evidence_requirements"]:
            catalog = (wcag if e in wcag["entries"] else s508)["evidence_requirement_catalog"]
            assert key in catalog


# Reference counting of the summaries, written from the rules independently.
RANK = {"fail": 5, "warn": 4, "manual_needed": 3, "pass": 2, "not_applicable": 1}


def reference_counts(entries, findings):
    index = {}
    for rid, verdict in findings:
        if rid.strip():
            index.setdefault(rid.strip(), []).append(verdict)
    c = dict(mapped=0, implemented=0, evaluated=0, pending=0, supporting=0, planned=0, mapped_kinds=[])
    results = dict.fromkeys(["pass", "fail", "warn", "manual_needed", "not_applicable", "unknown"], 0)
    for e in entries:
        maps = [m for m in e.get("miraloten_rule_mapping", []) if isinstance(m, dict)]
        if not maps:
            continue
        c["mapped"] += 1
        c["mapped_kinds"].append(e.get("kind"))
        statuses = {m["status"] for m in maps if isinstance(m.get("status"), str)}
        if "implemented" not in statuses:
            c["supporting" if "supporting" in statuses and "planned" not in statuses else "planned"] += 1
            continue
        c["implemented"] += 1
        verdicts = [v for m in maps if m.get("status") == "implemented" for v in index.get(m["id"], [])]
        if not verdicts:
            c["pending"] += 1
            continue
        c["evaluated"] += 1
        worst = max(verdicts, key=lambda v: RANK.get(v, 0))  # max keeps the first of equal rank
        results[worst if worst in RANK else "unknown"] += 1
    return c, results


def reference_wcag(wcag, findings):
    c, results = reference_counts(wcag["entries"], findings)
    return {
        "registry_id": "wcag20aa_registry.v1", "registry_version": 1, "wcag_version": "2.0", "target_level": "AA",
        "total_entries": 43, "success_criteria_total": 38, "conformance_requirements_total": 5,
        "mapped_entry_count": c["mapped"],
        "mapped_success_criteria_count": c["mapped_kinds"].count("success_criterion"),
        "mapped_conformance_requirement_count": c["mapped_kinds"].count("conformance_requirement"),
        "implemented_mapped_entry_count": c["implemented"],
        "implemented_mapped_entry_evaluated_count": c["evaluated"],
        "implemented_mapped_entry_pending_count": c["pending"],
        "supporting_only_mapped_entry_count": c["supporting"], "planned_only_mapped_entry_count": c["planned"],
        "unmapped_entry_count": max(0, 43 - c["mapped"]), "implemented_mapped_result_counts": results,
    }


def reference_s508(s508, wcag, findings):
    w = reference_wcag(wcag, findings)
    c, results = reference_counts(s508["entries"], findings)
    return {
        "registry_id": "section508_html_registry.v1", "registry_version": 1,
        "profile_id": "section508.revised.e205.html", "total_entries": 49, "specific_entries_total": 6,
        "inherited_wcag_entries_total": 43, "mapped_entry_count": c["mapped"] + w["mapped_entry_count"],
        "implemented_mapped_entry_count": c["implemented"] + w["implemented_mapped_entry_count"],
        "implemented_mapped_entry_evaluated_count": c["evaluated"] + w["implemented_mapped_entry_evaluated_count"],
        "implemented_mapped_entry_pending_count": c["pending"] + w["implemented_mapped_entry_pending_count"],
        "supporting_only_mapped_entry_count": c["supporting"] + w["supporting_only_mapped_entry_count"],
        "planned_only_mapped_entry_count": c["planned"] + w["planned_only_mapped_entry_count"],
        "unmapped_entry_count": max(0, 49 - c["mapped"] - w["mapped_entry_count"]),
        "specific_mapped_entry_count": c["mapped"], "specific_implemented_mapped_entry_count": c["implemented"],
        "specific_implemented_mapped_entry_evaluated_count": c["evaluated"],
        "specific_implemented_mapped_entry_pending_count": c["pending"],
        "specific_unmapped_entry_count": max(0, 6 - c["mapped"]),
        "inherited_wcag_registry_id": w["registry_id"],
        "inherited_wcag_implemented_mapped_entry_count": w["implemented_mapped_entry_count"],
        "inherited_wcag_implemented_mapped_entry_evaluated_count": w["implemented_mapped_entry_evaluated_count"],
        "inherited_wcag_unmapped_entry_count": w["unmapped_entry_count"],
        "implemented_mapped_result_counts": {
            k: v + w["implemented_mapped_result_counts"][k] for k, v in results.items()},
    }


def test_coverage_summaries_match_the_reference_count(op, registries):
    wcag = json.loads(registries["wcag20aa_registry.v1"])
    s508 = json.loads(registries["section508_html_registry.v1"])
    rule_ids = sorted({m["id"] for e in wcag["entries"] + s508["entries"] for m in e["miraloten_rule_mapping"]})
    verdicts = ["pass", "fail", "warn", "manual_needed", "not_applicable", "PASS", " pass", "", "odd"]
    rng = random.Random(5)
    cases = [[]]
    for size in [1, 2, 5, 20, 80]:
        for _ in range(6):
            cases.append([[rng.choice(["", " ", "\u00a0", "\t"]) + rng.choice(rule_ids + ["mq.a11y.unknown", " "]) +
                           rng.choice(["", " ", "\u3000"]), rng.choice(verdicts)] for _ in range(size)])
    for findings in cases:
        arg = json.dumps(findings)
        got = op("audit_contract_wcag20aa_coverage", arg)
        want = reference_wcag(wcag, findings)
        assert got == want and list(got) == list(want), findings
        assert list(got["implemented_mapped_result_counts"]) == list(want["implemented_mapped_result_counts"])
        got = op("audit_contract_section508_html_coverage", arg)
        want = reference_s508(s508, wcag, findings)
        assert got == want and list(got) == list(want), findings
