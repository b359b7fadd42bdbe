"""The dispatch entry, routing, handles and their locks, as seen from Python."""
import threading

import pytest

from test_boundary_support import (BUSY, NOT_A_CAPSULE, ORDERS, POISONED, WRONG_CAPSULE, dispatch, hold,
                                   make_handle, new_bundle, poison, release_held)


class Boom(Exception):
    pass


class Seq:
    """A sequence whose length and items come from callbacks."""

    def __init__(self, items=(), on_len=None, on_item=None):
        self.items, self.on_len, self.on_item = list(items), on_len, on_item

    def __len__(self):
        if self.on_len:
            self.on_len()
        return len(self.items)

    def __getitem__(self, i):
        if self.on_item:
            self.on_item(i)
        return self.items[i]


@pytest.fixture
def handles(hooks):
    return {kind: make_handle(hooks, kind) for kind in ("engine", "bundle", "asset", "compiled")}


def test_module_exposes_only_the_dispatcher():
    import _miraloten
    assert _miraloten.__doc__ == "Miraloten's dependency-free CPython stable-ABI boundary."
    assert [n for n in dir(_miraloten) if not n.startswith("__")] == ["_dispatch"]
    assert _miraloten._dispatch.__doc__ == "Internal stable-ABI dispatcher for the MiraLoten Python facade."


@pytest.mark.parametrize("args", [(), (None,), (None, "pdf_profile_catalog"), (None, "pdf_profile_catalog", [], 1)])
def test_dispatch_takes_exactly_three_positional_arguments(args):
    with pytest.raises(TypeError) as e:
        dispatch(*args)
    assert str(e.value) == f"_dispatch expected 3 arguments, got {len(args)}"


def test_keyword_arguments_are_refused_by_the_interpreter():
    with pytest.raises(TypeError, match="keyword"):
        dispatch(None, "pdf_profile_catalog", args=[])


def test_interpreter_exceptions_pass_through_unchanged():
    sentinel = Boom("from python")

    def raise_sentinel(*_):
        raise sentinel

    def gen():
        yield "a"
        raise sentinel

    cases = [
        (None, Seq(on_len=raise_sentinel), "pdf_profile_catalog"),  # argument count
        (None, Seq(["x"], on_item=raise_sentinel), "concat_css"),  # item read
        (None, [gen()], "concat_css"),  # iteration
    ]
    for handle, args, name in cases:
        with pytest.raises(Boom) as e:
            dispatch(handle, name, args)
        assert e.value is sentinel

    table = [
        ((None, 5, []), TypeError, "bad argument type for built-in operation"),
        ((None, "\ud800", []), UnicodeEncodeError, None),
        ((None, "pdf_profile_catalog", 5), TypeError, "object of type 'int' has no len()"),
        ((None, "concat_css", [5]), TypeError, "'int' object is not iterable"),
        ((None, "concat_css", [["a", 1]]), TypeError, "bad argument type for built-in operation"),
        ((None, "concat_css", ["\ud800"]), UnicodeEncodeError, None),
    ]
    for args, kind, message in table:
        with pytest.raises(kind) as e:
            dispatch(*args)
        assert type(e.value) is kind
        if message:
            assert str(e.value) == message


def test_operation_name_may_be_a_str_subclass():
    class Name(str):
        pass

    assert len(dispatch(None, Name("pdf_profile_catalog"), ())) == 19


@pytest.mark.parametrize("kind, name, args, expected, got", [
    (None, "pdf_profile_catalog", [1], 0, 1),
    (None, "concat_css", [], 1, 0),
    (None, "concat_css", ("a", "b"), 1, 2),
    (None, "PdfEngine.new", [], 68, 0),
    (None, "AssetBundle.new", [None], 0, 1),
    (None, "finalize_compose_pdf", [1, 2, 3, 4], 5, 4),
    (None, "audit_contract_registry", [], 1, 0),
    ("bundle", "AssetBundle.add_file", [1, 2], 5, 2),
    ("asset", "Asset.info", [None], 0, 1),
    ("engine", "PdfEngine.render_pdf", ["a", "b"], 3, 2),
    ("engine", "PdfEngine.verify_paged_media_rank_html", [None] * 10, 11, 10),
    ("compiled", "CompiledDocument.stats", [1], 0, 1),
    ("compiled", "CompiledDocument.render_pdf_reflow_bindings_to_file", [], 4, 0),
])
def test_item_count_is_checked_before_any_item_is_read(handles, kind, name, args, expected, got):
    handle = handles[kind] if kind else None
    with pytest.raises(ValueError) as e:
        dispatch(handle, name, args)
    assert str(e.value) == f"expected a {expected}-item sequence, got {got} items"


# Every operation with the object it needs and its item count.
OPERATIONS = [(name, kind or "any", count) for name, (kind, count, _) in ORDERS.items()]


@pytest.mark.parametrize("name, kind, count", OPERATIONS)
def test_every_operation_verifies_its_handle_and_counts_its_items(handles, name, kind, count):
    if kind in ("none", "any"):
        handle = object()  # never looked at
    else:
        with pytest.raises(ValueError) as e:
            dispatch(None, name, [])
        assert str(e.value) == NOT_A_CAPSULE
        handle = handles[kind]
    with pytest.raises(ValueError) as e:
        dispatch(handle, name, [None] * (count + 1))
    assert str(e.value) == f"expected a {count}-item sequence, got {count + 1} items"


@pytest.mark.parametrize("kind, name, message", [
    ("engine", "PdfEngine.Render_pdf", "unknown PdfEngine operation: PdfEngine.Render_pdf"),
    ("engine", "PdfEngine.render", "unknown PdfEngine operation: PdfEngine.render"),
    ("engine", "PdfEngine.new ", "unknown PdfEngine operation: PdfEngine.new "),
    ("bundle", "AssetBundle.nope", "unknown AssetBundle operation: AssetBundle.nope"),
    ("bundle", "AssetBundle.", "unknown AssetBundle operation: AssetBundle."),
    ("asset", "Asset.", "unknown Asset operation: Asset."),
    ("asset", "Asset.info ", "unknown Asset operation: Asset.info "),
    ("compiled", "CompiledDocument.render", "unknown CompiledDocument operation: CompiledDocument.render"),
    (None, "pdfengine.render_pdf", "unknown MiraLoten native operation: pdfengine.render_pdf"),
    (None, "PdfEngine", "unknown MiraLoten native operation: PdfEngine"),
    (None, "", "unknown MiraLoten native operation: "),
    ("bundle", "concat_css ", "unknown MiraLoten native operation: concat_css "),
    (None, "a\0b", "unknown MiraLoten native operation: a\\0b"),
    ("bundle", "AssetBundle.\0", "unknown AssetBundle operation: AssetBundle.\\0"),
])
def test_unmatched_names_never_read_the_arguments(handles, kind, name, message):
    handle = handles[kind] if kind else None
    untouchable = Seq(on_len=lambda: pytest.fail("arguments read"))
    with pytest.raises(ValueError) as e:
        dispatch(handle, name, untouchable)
    assert str(e.value) == message


def test_free_tools_ignore_the_handle(handles):
    for handle in (None, 3, handles["bundle"], handles["engine"]):
        assert dispatch(handle, "concat_css", [["a", "b"]]) == "a\nb"


@pytest.mark.parametrize("name", ["PdfEngine.render_pdf", "PdfEngine.nope", "AssetBundle.css", "AssetBundle.",
                                  "Asset.info", "CompiledDocument.stats", "CompiledDocument.nope"])
def test_object_operations_verify_the_handle_first(handles, name):
    for handle, message in [(None, NOT_A_CAPSULE), ("not a capsule", NOT_A_CAPSULE)]:
        with pytest.raises(ValueError) as e:
            dispatch(handle, name, [])
        assert str(e.value) == message
    owner = {"PdfEngine": "engine", "AssetBundle": "bundle", "Asset": "asset", "CompiledDocument": "compiled"}
    for kind, handle in handles.items():
        if kind != owner[name.split(".")[0]]:
            with pytest.raises(ValueError) as e:
                dispatch(handle, name, [])
            assert str(e.value) == WRONG_CAPSULE


def test_wrong_object_items_leave_their_holders_usable(handles):
    bundle = handles["bundle"]
    with pytest.raises(ValueError, match=WRONG_CAPSULE):
        dispatch(bundle, "AssetBundle.add", [bundle])
    with pytest.raises(ValueError, match=WRONG_CAPSULE):
        dispatch(handles["engine"], "PdfEngine.register_bundle", [handles["asset"]])
    with pytest.raises(ValueError, match=NOT_A_CAPSULE):
        dispatch(handles["engine"], "PdfEngine.register_bundle", [None])
    assert dispatch(bundle, "AssetBundle.css", []) == ""
    assert dispatch(handles["engine"], "PdfEngine.document_metadata", [])["document_css_media"] == "all"
    assert isinstance(dispatch(handles["asset"], "Asset.info", []), dict)


def test_asset_bundle_new_makes_independent_bundles():
    a, b = new_bundle(), new_bundle()
    assert a is not b and type(a).__name__ == "PyCapsule"
    assert dispatch(a, "AssetBundle.new", [])  # the handle of a creating operation is ignored


def _call_from_other_thread(handle, name, args):
    outcome = {}

    def run():
        try:
            outcome["result"] = dispatch(handle, name, args)
        except Exception as exc:  # noqa: BLE001 - the test inspects it
            outcome["error"] = exc

    t = threading.Thread(target=run)
    t.start()
    t.join()
    return outcome


# What a call of each operation below answers on a fresh object (a type:
# an answer of that type).
ANSWERS = {"AssetBundle.css": "", "PdfEngine.get_document_lang": None, "Asset.info": dict,
           "CompiledDocument.stats": dict}


def answer(handle, name, args):
    """Calls the operation and checks its answer: its result when its body
    has landed, else "... is not yet available"."""
    if isinstance(ANSWERS.get(name), type):
        assert isinstance(dispatch(handle, name, args), ANSWERS[name])
    elif name in ANSWERS:
        assert dispatch(handle, name, args) == ANSWERS[name]
    else:
        with pytest.raises(RuntimeError, match=f"^{name} is not yet available$"):
            dispatch(handle, name, args)


@pytest.mark.parametrize("kind, name", [("bundle", "AssetBundle.css"), ("engine", "PdfEngine.get_document_lang"),
                                        ("asset", "Asset.info")])
def test_locked_object_refuses_other_calls_until_the_call_returns(handles, kind, name):
    handle = handles[kind]
    seen = []

    def during_call():
        # Runs while the outer call holds the object: another thread, this
        # thread again, and an unknown name (locking comes before matching).
        seen.append(_call_from_other_thread(handle, name, []).get("error"))
        seen.append(_call_from_other_thread(handle, name.split(".")[0] + ".nope", []).get("error"))
        try:
            dispatch(handle, name, [])
        except RuntimeError as exc:
            seen.append(exc)

    answer(handle, name, Seq(on_len=during_call))
    assert [type(e) for e in seen] == [RuntimeError] * 3
    assert [str(e) for e in seen] == [BUSY] * 3
    answer(handle, name, [])


def test_compiled_document_is_locked_only_while_a_call_takes_its_reference(handles):
    doc = handles["compiled"]
    inner = []

    def during_call():
        inner.append(_call_from_other_thread(doc, "CompiledDocument.stats", []).get("error"))

    assert dispatch(doc, "CompiledDocument.stats", Seq(on_len=during_call))["binding_slots"] == ["name"]
    assert inner == [None]


def test_bundle_add_holds_the_bundle_then_the_asset(hooks, handles):
    bundle, asset = handles["bundle"], handles["asset"]
    hold(hooks, asset, "asset")
    try:
        with pytest.raises(RuntimeError, match=f"^{BUSY}$"):
            dispatch(bundle, "AssetBundle.add", [asset])
    finally:
        release_held(hooks)
    assert dispatch(bundle, "AssetBundle.add", [asset]) is None


@pytest.mark.parametrize("kind, names", [
    ("bundle", ["AssetBundle.css", "AssetBundle.assets_info", "AssetBundle.nope", "AssetBundle.add"]),
    ("engine", ["PdfEngine.get_document_lang", "PdfEngine.render_pdf", "PdfEngine.nope"]),
    ("asset", ["Asset.info", "Asset.nope"]),
    ("compiled", ["CompiledDocument.stats", "CompiledDocument.nope"]),
])
def test_internal_failure_poisons_the_object_for_every_later_call(hooks, handles, kind, names):
    handle = handles[kind]
    poison(hooks, handle, kind)
    for _ in range(2):
        for name in names:
            with pytest.raises(RuntimeError) as e:
                dispatch(handle, name, [])
            assert str(e.value) == POISONED
    # A busy poisoned object reports busy.
    hold(hooks, handle, kind)
    try:
        with pytest.raises(RuntimeError, match=f"^{BUSY}$"):
            dispatch(handle, names[0], [])
    finally:
        release_held(hooks)
    # Another object of the same kind is unaffected.
    answer(make_handle(hooks, kind), names[0], [])


def test_poisoned_items_are_refused(hooks, handles):
    poison(hooks, handles["asset"], "asset")
    with pytest.raises(RuntimeError, match=f"^{POISONED}$"):
        dispatch(handles["bundle"], "AssetBundle.add", [handles["asset"]])
    poison(hooks, handles["bundle"], "bundle")
    with pytest.raises(RuntimeError, match=f"^{POISONED}$"):
        dispatch(handles["engine"], "PdfEngine.register_bundle", [handles["bundle"]])
    # The holders themselves stay usable.
    assert dispatch(handles["engine"], "PdfEngine.get_document_lang", []) is None
