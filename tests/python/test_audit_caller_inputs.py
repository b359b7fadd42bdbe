"""The verification operations' optional inputs as the boundary reads them
(through the probe's "probe.caller_inputs"): the pagination summary, the
detection flags and the 67 claim-evidence flags, written back as the reports
write them."""
import pytest

SUMMARY = "pagination_trace_summary must be a dict when supplied"
SIGNALS = "diagnostic_signals must be a dict when supplied"


class IndexOnly:
    def __index__(self):
        return 7


class DictSub(dict):
    pass


class Colliding:
    """Hashes like "page_count_mismatch" and refuses to compare: its lookup raises."""
    def __hash__(self):
        return hash("page_count_mismatch")

    def __eq__(self, other):
        raise LookupError("compare refused")


def read(probe, summary=None, signals=None, claims=None):
    return probe._dispatch(None, "probe.caller_inputs", [summary, signals, claims])


@pytest.mark.parametrize("summary, expected", [
    (None, None),
    ({}, {}),
    ({"page_count": None}, {}),
    ({"page_count": True, "split_count": -4, "unknown": "x"}, {"page_count": 1, "split_count": -4}),
    ({"text_overlap_count": IndexOnly(), "page_count": 2**63 - 1}, {"page_count": 2**63 - 1, "text_overlap_count": 7}),
    (DictSub(event_count=3), {"event_count": 3}),
])
def test_pagination_summary_keeps_present_counts_in_table_order(probe, summary, expected):
    got = read(probe, summary=summary)["pagination_trace_summary"]
    assert got == expected
    if expected:
        assert list(got) == sorted(expected, key=list(got).index)  # table order, whatever the caller's


@pytest.mark.parametrize("summary, exc, message", [
    ([1], ValueError, SUMMARY),
    ("page_count", ValueError, SUMMARY),
    ({"page_count": 3.0}, TypeError, None),
    ({"page_count": "3"}, TypeError, None),
    ({"page_count": 2**63}, OverflowError, None),
    # Two bad keys: the first in table order is the one reported.
    ({"text_overlap_count": 1.5, "page_count": 2**64}, OverflowError, None),
])
def test_pagination_summary_errors(probe, summary, exc, message):
    with pytest.raises(exc) as e:
        read(probe, summary=summary, signals=[])  # the summary is read first
    assert type(e.value) is exc
    if message:
        assert str(e.value) == message


def test_detection_flags_three_states_and_order(probe):
    got = read(probe, signals={"fragmented_table_cell_count": 0, "semantic_table_alignment_drift": False,
                               "page_count_mismatch": True, "low_coverage_page_count": -2,
                               "layout_collapse_detected": None, "other": 1})["diagnostic_signals"]
    assert list(got.items()) == [("page_count_mismatch", True), ("semantic_table_alignment_drift", False),
                                 ("low_coverage_page_count", -2), ("fragmented_table_cell_count", 0)]
    assert read(probe)["diagnostic_signals"] is None
    assert read(probe, signals={})["diagnostic_signals"] == {}


@pytest.mark.parametrize("signals, exc, message", [
    ({"page_count_mismatch": 1}, TypeError, "expected bool"),
    ({"sparse_page_header_omission_detected": "true"}, TypeError, "expected bool"),
    ({"missing_header_cell_count": 1.0}, TypeError, None),
    ((("page_count_mismatch", True),), ValueError, SIGNALS),
    ({Colliding(): 1}, LookupError, "compare refused"),
])
def test_detection_flag_errors(probe, signals, exc, message):
    with pytest.raises(exc) as e:
        read(probe, signals=signals)
    assert type(e.value) is exc
    if message:
        assert str(e.value) == message


def test_claim_flags_are_true_only_for_a_nested_true(probe):
    none = read(probe)["claim_flags"]
    assert none == [False] * 67
    claims = {"technology_support": {"assessed": True, "basis_recorded": 1},
              "wcag20": {"keyboard_assessed": True, "keyboard_basis_recorded": "true",
                         "consistent_navigation_basis_recorded": True},
              "section508": {"nara_exception_determination_recorded": True}}
    flags = read(probe, claims=claims)["claim_flags"]
    assert [i for i, f in enumerate(flags) if f] == [0, 7, 62, 66]
    for bad in ([claims], {"wcag20": [("keyboard_assessed", True)]}, {"wcag20": {}}, {"technology_support": None}):
        assert read(probe, claims=bad)["claim_flags"] == [False] * 67
