"""Every operation reads its items in its documented reading order, each with
its reader: a bad item reports that reader's error, and no item that comes
later in the order is touched before it. The orders (ORDERS, in
test_boundary_support) are written from the operations' descriptions, not
from the table in src/python.
"""
import pytest

from test_boundary_support import NOT_A_CAPSULE, ORDERS, dispatch, make_handle

BAD_TEXT = (TypeError, "bad argument type for built-in operation")
OUT_OF_RANGE = (ValueError, "integer out of range")
NOT_A_DICT = (TypeError, "expected dict")
ANY = None  # the interpreter's own message


def number_error(value):
    return (TypeError, f"must be real number, not {type(value).__name__}")


def not_iterable(value):
    return (TypeError, f"'{type(value).__name__}' object is not iterable")


def pairs_error(width, got):
    return (ValueError, f"expected a {width}-item sequence, got {got} items")


# kind: (a good value, [(a bad value, its exception, its message), ...]).
# None is among the bad values of every kind that does not accept it, so an
# optional reader in the place of a required one shows. oo and any accept
# every object: their order shows in the order items are fetched.
KINDS = {
    "t": ("", [(None, *BAD_TEXT)]),
    "ot": (None, [(5, *BAD_TEXT)]),
    "b": (False, [(1, TypeError, "expected bool"), (None, TypeError, "expected bool")]),
    "f32": (0.0, [("x", *number_error("x")), (None, *number_error(None))]),
    "f64": (0.0, [("x", *number_error("x")), (None, *number_error(None))]),
    "of32": (None, [("x", *number_error("x"))]),
    "u32": (0, [(2**32, *OUT_OF_RANGE), (None, TypeError, ANY)]),
    "u64": (0, [(-1, OverflowError, ANY), (None, TypeError, ANY)]),
    "ou8": (None, [(256, *OUT_OF_RANGE)]),
    "oi64": (None, [(2**63, OverflowError, ANY)]),
    "tl": ([], [(None, *not_iterable(None))]),
    "otl": (None, [(5, *not_iterable(5))]),
    "tp": ([], [([("a",)], *pairs_error(2, 1)), (None, *not_iterable(None))]),
    "oup": (None, [([(1,)], *pairs_error(2, 1))]),
    "ol": ([], [([("t", 0, 1, 2)], *pairs_error(5, 4)), (None, *not_iterable(None))]),
    "oo": (None, []),
    "any": (None, []),
    "bc": ({}, [([], *NOT_A_DICT), (None, *NOT_A_DICT)]),
    "otm": (None, [([], *NOT_A_DICT)]),
    "comp": ("compact", [("fast", ValueError, "compression must be CompiledFlowCompression.Throughput "
                                              "('throughput') or CompiledFlowCompression.Compact ('compact')"),
                         (None, *BAD_TEXT)]),
    "wm": (None, [([], ValueError, "watermark must be a WatermarkSpec instance or None")]),
    "bundle": ("bundle", [(None, ValueError, NOT_A_CAPSULE)]),
    "asset": ("asset", [(None, ValueError, NOT_A_CAPSULE)]),
}


class Later(Exception):
    """Raised when an item that comes later in the order is fetched."""


class Items:
    """The argument sequence: records the order items are fetched in, and
    raises Later for the indexes it is told to guard."""

    def __init__(self, values, guarded=()):
        self.values, self.guarded, self.fetched = values, set(guarded), []

    def __len__(self):
        return len(self.values)

    def __getitem__(self, i):
        self.fetched.append(i)
        if i in self.guarded:
            raise Later(i)
        return self.values[i]


def parse(order):
    items = []
    for field in order.split():
        index, kind = field.split(":")
        items.append((int(index), kind.rstrip("!"), kind.endswith("!")))
    return items


@pytest.mark.parametrize("name", list(ORDERS))
def test_items_are_read_in_the_documented_order_with_their_readers(hooks, name):
    kind, count, order = ORDERS[name]
    handles = {k: make_handle(hooks, k) for k in ("engine", "bundle", "asset", "compiled")}
    handle = handles[kind] if kind else None
    items = parse(order)
    assert sorted(i for i, _, _ in items) == sorted({i for i, _, _ in items}) and all(i < count for i, _, _ in items)

    def good(k):
        value = KINDS[k][0]
        return handles[value] if k in ("bundle", "asset") else value

    values = [None] * count
    for index, k, _ in items:
        values[index] = good(k)
    before_work = [(i, k) for i, k, later in items if not later]

    # With every item good, a row without a body fetches exactly its items,
    # in order, then refuses.
    seq = Items(list(values))
    try:
        dispatch(handle, name, seq)
        pending = False
    except RuntimeError as e:
        pending = str(e) == f"{name} is not yet available"
    except (ValueError, TypeError):
        pending = False  # a landed body refused the good values
    if pending:
        assert seq.fetched == [i for i, _ in before_work]

    # A bad item at each position: its reader's error, before any later item.
    for position, (index, k) in enumerate(before_work):
        for value, exc, message in KINDS[k][1]:
            trial = list(values)
            trial[index] = value
            seq = Items(trial, guarded=[i for i, _ in before_work[position + 1:]])
            with pytest.raises(exc) as e:
                dispatch(handle, name, seq)
            assert type(e.value) is exc, (index, k, value)
            if message is not None:
                assert str(e.value) == message, (index, k, value)
