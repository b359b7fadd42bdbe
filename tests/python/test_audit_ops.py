"""The audit contract operations as Python sees them through _dispatch: the
metadata and registry texts against hashlib and json, and the coverage
reports' reading of their findings argument, its errors and its results."""
import gc
import hashlib
import json
import re
import sys

import pytest

from test_audit_contract import reference_s508, reference_wcag
from test_boundary_support import dispatch, new_bundle

IDS = ["miraloten.audit_registry.v1", "wcag20aa_registry.v1", "section508_html_registry.v1"]
COVERAGE = ["audit_contract_wcag20aa_coverage", "audit_contract_section508_html_coverage"]
NOT_ITERABLE = "findings must be an iterable of mappings with rule_id/verdict"
NOT_A_MAPPING = "findings entries must be dict-like mappings"
TEXT_KEYS = {"registry_id", "wcag_version", "target_level", "profile_id", "inherited_wcag_registry_id"}


@pytest.fixture(scope="module")
def registries():
    return {rid: dispatch(None, "audit_contract_registry", [rid]) for rid in IDS}


def test_metadata_publishes_the_registry_digests_and_the_fingerprint(registries):
    meta = dispatch(None, "audit_contract_metadata", [])
    again = dispatch(new_bundle(), "audit_contract_metadata", ())  # free tools ignore the handle
    assert meta == again and meta is not again
    assert list(meta) == ["contract_id", "contract_version", "contract_fingerprint", "registries"]
    assert (meta["contract_id"], meta["contract_version"]) == ("miraloten.audit_contract", "1")
    assert re.fullmatch("sha256:[0-9a-f]{64}", meta["contract_fingerprint"])
    assert type(meta["registries"]) is list and [list(r) for r in meta["registries"]] == [["id", "hash"]] * 3
    assert [r["id"] for r in meta["registries"]] == IDS
    for r in meta["registries"]:
        assert r["hash"] == "sha256:" + hashlib.sha256(registries[r["id"]].encode()).hexdigest()
    manifest = "\n".join([meta["contract_id"], meta["contract_version"]] +
                         [x for r in meta["registries"] for x in (r["id"], r["hash"][len("sha256:"):])])
    assert meta["contract_fingerprint"] == "sha256:" + hashlib.sha256(manifest.encode()).hexdigest()


def test_registry_texts_are_json_strs(registries):
    for rid, text in registries.items():
        assert type(text) is str and "\r\n" not in text
        assert json.loads(text)["schema"] == rid


@pytest.mark.parametrize("arg, kind, message", [
    ("WCAG20AA_REGISTRY.V1", ValueError, "unknown audit contract registry: WCAG20AA_REGISTRY.V1"),
    (" wcag20aa_registry.v1", ValueError, "unknown audit contract registry:  wcag20aa_registry.v1"),
    ("", ValueError, "unknown audit contract registry: "),
    ("wcag20aa_registry.v1\0", ValueError, "unknown audit contract registry: wcag20aa_registry.v1\\0"),
    (b"wcag20aa_registry.v1", TypeError, "bad argument type for built-in operation"),
    (None, TypeError, "bad argument type for built-in operation"),
    ("\ud800", UnicodeEncodeError, None),
])
def test_registry_argument_errors(arg, kind, message):
    with pytest.raises(kind) as e:
        dispatch(None, "audit_contract_registry", [arg])
    assert type(e.value) is kind
    if message is not None:
        assert str(e.value) == message


@pytest.mark.parametrize("name, items, expected", [
    ("audit_contract_metadata", [None], 0),
    ("audit_contract_registry", [], 1),
    ("audit_contract_registry", ["wcag20aa_registry.v1", "x"], 1),
    (COVERAGE[0], [], 1),
    (COVERAGE[1], [[], []], 1),
])
def test_item_counts(name, items, expected):
    with pytest.raises(ValueError) as e:
        dispatch(None, name, items)
    assert str(e.value) == f"expected a {expected}-item sequence, got {len(items)} items"


class LoudDict(dict):
    """A dict subclass whose own item getter must not be used."""

    def __getitem__(self, key):
        raise AssertionError("overridden getter called")

    def get(self, key, default=None):
        raise AssertionError("overridden getter called")


class Str(str):
    pass


def rule_ids(registries):
    entries = [e for rid in IDS[1:] for e in json.loads(registries[rid])["entries"]]
    return sorted({m["id"] for e in entries for m in e["miraloten_rule_mapping"]})


def check_reports(registries, findings_arg, pairs):
    """Both reports for findings_arg equal the reference count of pairs, key order included."""
    wcag = json.loads(registries["wcag20aa_registry.v1"])
    s508 = json.loads(registries["section508_html_registry.v1"])
    for name, want in [(COVERAGE[0], reference_wcag(wcag, pairs)), (COVERAGE[1], reference_s508(s508, wcag, pairs))]:
        got = dispatch(None, name, [findings_arg() if callable(findings_arg) else findings_arg])
        assert got == want, (name, pairs)
        assert list(got) == list(want)
        assert list(got["implemented_mapped_result_counts"]) == list(want["implemented_mapped_result_counts"])
        for key, value in got.items():
            assert type(value) is (str if key in TEXT_KEYS else dict if key.endswith("result_counts") else int), key


def test_empty_findings_give_the_registry_totals(registries):
    for arg in ([], (), "", iter([]), {}):
        check_reports(registries, arg, [])
    w = dispatch(None, COVERAGE[0], [[]])
    assert (w["total_entries"], w["implemented_mapped_entry_pending_count"], w["unmapped_entry_count"]) == (43, 43, 0)
    s = dispatch(None, COVERAGE[1], [()])
    assert (s["total_entries"], s["specific_entries_total"], s["implemented_mapped_entry_pending_count"]) == (49, 6, 49)
    assert s["inherited_wcag_registry_id"] == "wcag20aa_registry.v1"
    assert set(s["implemented_mapped_result_counts"].values()) == {0}


def test_findings_are_read_as_pairs_of_unchanged_texts(registries):
    ids = rule_ids(registries)
    a, b, c = ids[0], ids[3], ids[-1]
    findings = [
        {"rule_id": a, "verdict": "fail"},
        {"rule_id": f"  {b}\u3000", "verdict": " pass"},  # the rule id is trimmed, the verdict is not
        LoudDict(rule_id=c, verdict="warn"),  # read from the dict itself
        {"rule_id": Str(c), "verdict": Str("pass"), "extra": 1},
        {"rule_id": "   ", "verdict": "fail"},  # blank: skipped
        {"verdict": "fail"},  # no rule id: skipped
        {"rule_id": 5, "verdict": "fail"},  # not a str: skipped
        {"rule_id": b"x", "verdict": "fail"},
        {"rule_id": "\ud800" + a, "verdict": "fail"},  # no UTF-8 form: skipped
        {"rule_id": a, "verdict": 7},  # not a str: empty verdict
        {"rule_id": b},  # no verdict: empty verdict
        {"rule_id": c, "verdict": "\udc00"},
    ]
    pairs = [(a, "fail"), (f"  {b}\u3000", " pass"), (c, "warn"), (c, "pass"), (a, ""), (b, ""), (c, "")]
    check_reports(registries, findings, pairs)
    check_reports(registries, tuple(findings), pairs)
    check_reports(registries, lambda: (f for f in findings), pairs)
    # A verdict as the only one of its entry that is not an exact known text counts as unknown.
    got = dispatch(None, COVERAGE[0], [[{"rule_id": "mq.a11y.images.alt_or_decorative", "verdict": "PASS"}]])
    assert got["implemented_mapped_result_counts"]["unknown"] == 1
    assert got["implemented_mapped_entry_evaluated_count"] == 1


class Boom(Exception):
    pass


class CollidesWithVerdict:
    """A key whose lookup under "verdict" raises."""

    def __hash__(self):
        return hash("verdict")

    def __eq__(self, other):
        raise Boom("compared")


class ClaimsDict:
    @property
    def __class__(self):
        return dict


class ClassRaises:
    @property
    def __class__(self):
        raise Boom("no class")


def raising_iterator():
    yield {"rule_id": "mq.a11y.images.alt_or_decorative", "verdict": "pass"}
    raise Boom("iterator")


@pytest.mark.parametrize("name", COVERAGE)
@pytest.mark.parametrize("findings, kind, message", [
    (5, ValueError, NOT_ITERABLE),
    (None, ValueError, NOT_ITERABLE),
    (object(), ValueError, NOT_ITERABLE),
    ("ab", ValueError, NOT_A_MAPPING),
    ({"rule_id": "x"}, ValueError, NOT_A_MAPPING),  # iterated by keys
    ([{"rule_id": "mq.a11y.images.alt_or_decorative", "verdict": "pass"}, "x"], ValueError, NOT_A_MAPPING),
    ([[("rule_id", "x")]], ValueError, NOT_A_MAPPING),
    ([ClaimsDict()], ValueError, NOT_A_MAPPING),
    ([ClassRaises()], ValueError, NOT_A_MAPPING),
    (raising_iterator, Boom, "iterator"),
    ([{"rule_id": "x", CollidesWithVerdict(): 1}], Boom, "compared"),
])
def test_findings_errors(name, findings, kind, message):
    with pytest.raises(kind) as e:
        dispatch(None, name, [findings() if callable(findings) else findings])
    assert type(e.value) is kind and str(e.value) == message


@pytest.mark.parametrize("name", COVERAGE)
def test_a_skipped_finding_has_its_verdict_never_looked_up(name):
    # A blank rule id ends the item before the raising "verdict" lookup.
    report = dispatch(None, name, [[{"rule_id": " \n", CollidesWithVerdict(): 1}]])
    assert report["implemented_mapped_entry_evaluated_count"] == 0


def test_calls_leak_no_references(registries):
    rule = rule_ids(registries)[0]
    findings = [{"rule_id": rule, "verdict": "fail"}, {"rule_id": " " + rule, "verdict": "pass"},
                {"rule_id": "", "verdict": "x"}, {"rule_id": rule, "verdict": 3}]
    bad_tail = findings + ["x"]
    collide = [{"rule_id": rule, CollidesWithVerdict(): 1}]
    rid, bad_id = "wcag20aa_registry.v1", "nope"
    cases = [
        ("audit_contract_metadata", []),
        ("audit_contract_metadata", [rid]),
        ("audit_contract_registry", [rid]),
        ("audit_contract_registry", [bad_id]),
        ("audit_contract_registry", [5]),
    ] + [(name, args) for name in COVERAGE
         for args in ([findings], [tuple(findings)], [bad_tail], [5], [collide], [], [[]])]
    watched = [rule, rid, bad_id, findings, bad_tail, collide] + findings + [args for _, args in cases]

    def run_all(times):
        for name, args in cases:
            for _ in range(times):
                try:
                    dispatch(None, name, args)
                except (ValueError, TypeError, Boom):
                    pass

    run_all(100)
    gc.collect()
    counts = [sys.getrefcount(o) for o in watched]
    blocks = sys.getallocatedblocks()
    run_all(2000)
    gc.collect()
    assert [sys.getrefcount(o) for o in watched] == counts
    assert sys.getallocatedblocks() - blocks < 200
