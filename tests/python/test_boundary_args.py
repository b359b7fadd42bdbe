"""Argument reading, the available tools and hash files, as seen from Python.

Operations whose bodies have not landed still read their items before they
refuse, so a call that gets past every reader ends in "... is not yet
available" and a bad item ends in that reader's error.
"""
import ctypes
import hashlib
import os
import stat

import pytest

from test_boundary_support import dispatch, make_handle

PENDING = RuntimeError
DONE = None
ANY_TEXT = None  # the message is the interpreter's own
ANSWERED = object()  # the items read, the operation answers


class Pairs:
    """An iterable that is not a list."""

    def __init__(self, *pairs):
        self.pairs = pairs

    def __iter__(self):
        return iter(self.pairs)


class D(dict):
    pass


class Handle:
    """Stands for a handle of that kind among the items."""

    def __init__(self, kind):
        self.kind = kind


COMPRESSION = ("compression must be CompiledFlowCompression.Throughput ('throughput') or "
               "CompiledFlowCompression.Compact ('compact')")

# Tools with bodies get past every reader into their first file error.
NO_FILE_CATALOG = 'PDF_IO_ERROR: No such file or directory'
NO_FILE_STAMP = 'invalid configuration: pdf compose error: No such file or directory'
NO_FILE_COMPOSE = 'invalid configuration: pdf compose error: No such file or directory'

# (handle kind, operation, items, exception, message); PENDING rows got past
# every reader, and DONE rows got past them into a body that succeeded.
CASES = [
    # texts, flags and optional texts
    (None, "fetch_asset", ["http://x/\0y"], __import__("http.client").client.InvalidURL,
     "URL can't contain control characters. '/\\x00y' (found at least '\\x00')"),
    (None, "fetch_asset", [b"u"], TypeError, "bad argument type for built-in operation"),
    (None, "fetch_asset", [None], TypeError, "bad argument type for built-in operation"),
    (None, "vendored_asset", ["/nonexistent/s", "css", None, True, False], ValueError, "No such file or directory"),
    (None, "vendored_asset", ["s", "css", "", False, 1], TypeError, "expected bool"),
    (None, "vendored_asset", ["s", "css", 5, True, True], TypeError, ANY_TEXT),
    ("bundle", "AssetBundle.add_file", ["s", "font", None, 0, False], TypeError, "expected bool"),
    ("engine", "PdfEngine.set_document_css_required", [1], TypeError, "expected bool"),
    ("engine", "PdfEngine.set_document_css_required", [False], DONE, None),
    ("engine", "PdfEngine.set_document_title", [None], DONE, None),
    ("engine", "PdfEngine.render_pdf", ["<p>", "", ""], ValueError,
     "failed to write deterministic hash file: No such file or directory"),
    ("engine", "PdfEngine.render_pdf", ["<p>", "", 5], TypeError, ANY_TEXT),
    # unsigned 32-bit
    ("engine", "PdfEngine.render_image_pages", ["", "", 4294967295], ValueError, None),
    ("engine", "PdfEngine.render_image_pages", ["", "", 4294967296], ValueError, "integer out of range"),
    ("engine", "PdfEngine.render_image_pages", ["", "", -1], OverflowError, ANY_TEXT),
    ("engine", "PdfEngine.render_image_pages", ["", "", 150.0], TypeError, ANY_TEXT),
    # optional signed 64-bit and optional objects
    ("engine", "PdfEngine.verify_paged_media_rank_html", ["", "", "", "", None, -5, 2**63 - 1, None, None, {}, None],
     ANSWERED, None),
    ("engine", "PdfEngine.verify_paged_media_rank_html", ["", "", "", "", 2**63, None, None, None, None, None, None],
     OverflowError, ANY_TEXT),
    ("engine", "PdfEngine.verify_accessibility_html", ["", "", "", "", None, object(), None, 1, None], ValueError,
     "pagination_trace_summary must be a dict when supplied"),
    # text lists and pairs
    ("engine", "PdfEngine.render_pdf_batch", [("a", "b"), "", None], ANSWERED, None),
    ("engine", "PdfEngine.render_pdf_batch_parallel", ["ab", "", None], ANSWERED, None),
    ("engine", "PdfEngine.render_pdf_batch", [["a", 1], "", None], TypeError, ANY_TEXT),
    (None, "inspect_template_catalog", [[("a", "b"), ("c", "d", "e")]], ValueError,
     "expected a 2-item sequence, got 3 items"),
    (None, "inspect_template_catalog", [[]], ValueError, "template catalog cannot be empty"),
    (None, "inspect_template_catalog", [(p for p in [("a", "b"), ["c", "d"]])], ValueError, NO_FILE_CATALOG),
    (None, "inspect_template_catalog", [Pairs(("a", "b"))], ValueError, NO_FILE_CATALOG),
    (None, "inspect_template_catalog", [[("a", 1)]], TypeError, ANY_TEXT),
    (None, "inspect_template_catalog", [[5]], TypeError, "object of type 'int' has no len()"),
    (None, "inspect_template_catalog", [5], TypeError, "'int' object is not iterable"),
    # the output path is read before the pairs
    ("engine", "PdfEngine.render_pdf_batch_with_css_to_file", [5, 7, None], TypeError,
     "bad argument type for built-in operation"),
    ("engine", "PdfEngine.render_pdf_batch_with_css_to_file", [5, "out.pdf", None], TypeError,
     "'int' object is not iterable"),
    ("engine", "PdfEngine.plan_template_compose", ["", "", [("t", "p")], 1e39, -1], ValueError,
     'PDF_IO_ERROR: No such file or directory'),
    ("engine", "PdfEngine.plan_template_compose", ["", "", [("t", "p")], "1", 0], TypeError, ANY_TEXT),
    # page pairs and compose plans
    (None, "finalize_stamp_pdf", ["t", "o", "out", None, 0, 0], ValueError, NO_FILE_STAMP),
    (None, "finalize_stamp_pdf", ["t", "o", "out", [(0, 2**64 - 1)], 0.5, 2], ValueError, NO_FILE_STAMP),
    (None, "finalize_stamp_pdf", ["t", "o", "out", [(1, 2), (3,)], 0, 0], ValueError,
     "expected a 2-item sequence, got 1 items"),
    (None, "finalize_stamp_pdf", ["t", "o", "out", [(-1, 2)], 0, 0], OverflowError, ANY_TEXT),
    (None, "finalize_compose_pdf", [[("t", "p")], [("t", 0, 1, 2, 3.5)], "ov", "out", None], ValueError,
     NO_FILE_COMPOSE),
    (None, "finalize_compose_pdf", [[("t", "p")], [("t", 0, 1, 2)], "ov", "out", "links"], ValueError,
     "expected a 5-item sequence, got 4 items"),
    (None, "finalize_compose_pdf", [[("t", "p")], [("t", 0, 1, "2", 0)], "ov", "out", None], TypeError, ANY_TEXT),
    # items 2, 3, 4 are read before 0 and 1
    (None, "finalize_compose_pdf", [5, 5, 7, "out", None], TypeError, "bad argument type for built-in operation"),
    (None, "finalize_compose_pdf", [5, 5, "ov", "out", 7], TypeError, "bad argument type for built-in operation"),
    (None, "finalize_compose_pdf", [5, 5, "ov", "out", None], TypeError, "'int' object is not iterable"),
    # binding columns, compression, copy count; the hash path is read after the work
    ("compiled", "CompiledDocument.render_pdf_bindings", [{"name": ("x", "y")}, None], ANSWERED, None),
    ("compiled", "CompiledDocument.render_pdf_bindings", [{"name": "xy"}, None], ANSWERED, None),
    ("compiled", "CompiledDocument.render_pdf_bindings", [D(name=["x"]), None], ANSWERED, None),
    ("compiled", "CompiledDocument.render_pdf_bindings", [[("name", ["x"])], None], TypeError, "expected dict"),
    ("compiled", "CompiledDocument.render_pdf_bindings", [{1: ["x"]}, None], TypeError, ANY_TEXT),
    ("compiled", "CompiledDocument.render_pdf_bindings", [{"n": [1]}, None], TypeError, ANY_TEXT),
    ("compiled", "CompiledDocument.render_pdf_reflow_bindings", [{"name": ["x"]}, None, " Compact\n"], ANSWERED, None),
    ("compiled", "CompiledDocument.render_pdf_reflow_bindings", [{"name": ["x"]}, None, "THROUGHPUT"], ANSWERED, None),
    ("compiled", "CompiledDocument.render_pdf_reflow_bindings", [{}, None, "fast"], ValueError, COMPRESSION),
    ("compiled", "CompiledDocument.render_pdf_reflow_bindings", [{}, None, ""], ValueError, COMPRESSION),
    ("compiled", "CompiledDocument.render_pdf_reflow_bindings_to_file", [{}, 5, None, "compact"], TypeError,
     ANY_TEXT),
    ("compiled", "CompiledDocument.render_pdf_batch", [-1, None], OverflowError, ANY_TEXT),
    ("compiled", "CompiledDocument.render_pdf_batch", [2**64 - 1, None], ValueError,
     "invalid configuration: render_pdf_batch copies 18446744073709551615 give more than 8388607 pages"),
    ("compiled", "CompiledDocument.render_pdf", [5], TypeError, ANY_TEXT),
    # any object, and handles given as items
    (None, "audit_contract_wcag20aa_coverage", [object()], ValueError,
     "findings must be an iterable of mappings with rule_id/verdict"),
    (None, "audit_contract_registry", ["wcag20aa"], ValueError, "unknown audit contract registry: wcag20aa"),
    ("engine", "PdfEngine.register_bundle", [Handle("bundle")], DONE, None),
    ("bundle", "AssetBundle.add", [Handle("asset")], DONE, None),
]


@pytest.mark.parametrize("kind, name, items, exc, message", CASES)
def test_items_are_read_in_order_with_their_readers(hooks, kind, name, items, exc, message):
    handles = {k: make_handle(hooks, k) for k in ("engine", "bundle", "asset", "compiled")}
    handle = handles[kind] if kind else None
    items = [handles[i.kind] if isinstance(i, Handle) else i for i in items]
    if exc is DONE:
        assert dispatch(handle, name, items) is None
        return
    if exc is ANSWERED:
        assert dispatch(handle, name, items) is not None
        return
    with pytest.raises(exc) as e:
        dispatch(handle, name, items)
    assert type(e.value) is exc
    if exc is PENDING:
        assert str(e.value) == f"{name} is not yet available"
    elif message is not None:
        assert str(e.value) == message


@pytest.mark.parametrize("texts, expected", [
    (["a", "b"], "a\nb"),
    (["a"], "a"),
    ([], ""),
    ("ab", "a\nb"),
    (("x\0y", "", "\u00e9"), "x\0y\n\n\u00e9"),
])
def test_concat_css(texts, expected):
    assert dispatch(None, "concat_css", [texts]) == expected
    assert dispatch(None, "concat_css", [iter(texts)]) == expected


PROFILES = [
    # name, aliases, T, O, F, X, version, B
    ("none", ["none"], 0, 0, 0, 0, "1.7", 1),
    ("pdfa1a", ["pdfa1a", "pdfa-1a", "pdfa_1a", "pdf/a-1a", "pdf/a1a"], 1, 1, 1, 0, "1.7", 0),
    ("pdfa1b", ["pdfa1b", "pdfa-1b", "pdfa_1b", "pdf/a-1b", "pdf/a1b"], 0, 1, 1, 0, "1.7", 1),
    ("pdfa2a", ["pdfa2a", "pdfa-2a", "pdfa_2a", "pdf/a-2a", "pdf/a2a"], 1, 1, 1, 0, "1.7", 0),
    ("pdfa2b", ["pdfa2b", "pdfa-2b", "pdfa_2b", "pdf/a-2b", "pdf/a2b", "a", "pdfa", "pdf/a"], 0, 1, 1, 0, "1.7", 1),
    ("pdfa2u", ["pdfa2u", "pdfa-2u", "pdfa_2u", "pdf/a-2u", "pdf/a2u"], 0, 1, 1, 0, "1.7", 1),
    ("pdfa3a", ["pdfa3a", "pdfa-3a", "pdfa_3a", "pdf/a-3a", "pdf/a3a"], 1, 1, 1, 0, "1.7", 0),
    ("pdfa3b", ["pdfa3b", "pdfa-3b", "pdfa_3b", "pdf/a-3b", "pdf/a3b"], 0, 1, 1, 0, "1.7", 1),
    ("pdfa3u", ["pdfa3u", "pdfa-3u", "pdfa_3u", "pdf/a-3u", "pdf/a3u"], 0, 1, 1, 0, "1.7", 1),
    ("pdfa4", ["pdfa4", "pdfa-4", "pdfa_4", "pdf/a-4", "pdf/a4"], 0, 1, 1, 0, "2.0", 1),
    ("pdfa4e", ["pdfa4e", "pdfa-4e", "pdfa_4e", "pdf/a-4e", "pdf/a4e"], 0, 1, 1, 0, "2.0", 1),
    ("pdfa4f", ["pdfa4f", "pdfa-4f", "pdfa_4f", "pdf/a-4f", "pdf/a4f"], 0, 1, 1, 0, "2.0", 1),
    ("pdfx4", ["pdfx4", "pdfx-4", "pdfx_4", "pdf/x-4", "pdf/x4"], 0, 1, 1, 1, "1.6", 1),
    ("pdfua1", ["pdfua1", "pdfua-1", "pdf/ua-1", "ua", "pdfua", "pdf/ua"], 1, 0, 1, 0, "1.7", 0),
    ("pdfua2", ["pdfua2", "pdfua-2", "pdf/ua-2"], 1, 0, 1, 0, "2.0", 0),
    ("pdfvt1", ["pdfvt1", "pdfvt-1", "pdf/vt-1", "vt", "pdfvt", "pdf/vt"], 0, 1, 1, 1, "1.6", 1),
    ("wtpdf1r", ["wtpdf1r", "wtpdf-1r", "wtpdf_1r", "wt1r", "wt-1r"], 1, 0, 1, 0, "2.0", 0),
    ("wtpdf1a", ["wtpdf1a", "wtpdf-1a", "wtpdf_1a", "wt1a", "wt-1a"], 1, 0, 1, 0, "2.0", 0),
    ("tagged", ["tagged"], 1, 0, 0, 0, "1.7", 0),
]


def test_pdf_profile_catalog_is_exactly_the_nineteen_profiles():
    expected = [{
        "name": name,
        "aliases": aliases,
        "emits_tagged_structure": bool(t),
        "requires_output_intent": bool(o),
        "requires_embedded_fonts": bool(f),
        "uses_pdfx_page_boxes": bool(x),
        "default_pdf_version": version,
        "requires_document_title": bool(x),
        "requires_document_timestamp": bool(x),
        "fixed_bindings_supported": bool(b),
    } for name, aliases, t, o, f, x, version, b in PROFILES]
    catalog = dispatch(None, "pdf_profile_catalog", [])
    assert catalog == expected
    assert [list(d) for d in catalog] == [list(e) for e in expected]  # key order
    assert all(type(v) is bool for d in catalog for k, v in d.items() if k not in ("name", "aliases",
                                                                                   "default_pdf_version"))
    assert dispatch(None, "pdf_profile_catalog", []) is not catalog  # a new list each call


def _hash_hooks(hooks):
    hooks.mqh_write_hash_of_bytes.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
                                              ctypes.c_char_p, ctypes.c_size_t]
    hooks.mqh_sha256_file_hex.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]
    return hooks


def _write_hash(hooks, path, data):
    message = ctypes.create_string_buffer(512)
    raw = os.fsencode(path)
    rc = hooks.mqh_write_hash_of_bytes(raw, len(raw), data, len(data), message, 512)
    return rc, message.value.decode()


def _file_hex(hooks, path):
    out, message = ctypes.create_string_buffer(65), ctypes.create_string_buffer(512)
    rc = hooks.mqh_sha256_file_hex(os.fsencode(path), out, message, 512)
    return (out.value.decode() if rc == 0 else None), message.value.decode()


@pytest.mark.parametrize("data", [b"", b"abc", bytes(range(256)) * 100])
def test_hash_file_is_64_lower_hex_without_line_end(hooks, tmp_path, data):
    hooks = _hash_hooks(hooks)
    path = tmp_path / "out.sha256"
    path.write_bytes(b"x" * 200)  # an existing longer file is truncated
    assert _write_hash(hooks, path, data) == (0, "")
    content = path.read_bytes()
    assert content == hashlib.sha256(data).hexdigest().encode()
    assert len(content) == 64 and content == content.lower() and not content.endswith(b"\n")


def test_new_hash_file_gets_0666_less_umask(hooks, tmp_path):
    hooks = _hash_hooks(hooks)
    old = os.umask(0o027)
    try:
        assert _write_hash(hooks, tmp_path / "h", b"x")[0] == 0
    finally:
        os.umask(old)
    assert stat.S_IMODE((tmp_path / "h").stat().st_mode) == 0o640


@pytest.mark.parametrize("size", [0, 1, 8191, 8192, 8193, 3 * 8192 + 5])
def test_file_digest_matches_hashlib(hooks, tmp_path, size):
    hooks = _hash_hooks(hooks)
    data = os.urandom(size)
    path = tmp_path / "f.pdf"
    path.write_bytes(data)
    assert _file_hex(hooks, path) == (hashlib.sha256(data).hexdigest(), "")


def test_hash_file_errors_carry_the_system_text(hooks, tmp_path):
    hooks = _hash_hooks(hooks)
    assert _write_hash(hooks, tmp_path / "missing" / "h", b"x") == (
        1, "failed to write deterministic hash file: No such file or directory")
    assert _file_hex(hooks, tmp_path / "gone.pdf") == (
        None, "failed to open output file for hashing: No such file or directory")
    assert _file_hex(hooks, tmp_path) == (None, "failed to read output file for hashing: Is a directory")
    # A NUL byte must not cut the path short and write "cut" instead.
    assert _write_hash(hooks, str(tmp_path / "cut") + "\0.sha256", b"x") == (
        1, "failed to write deterministic hash file: Invalid argument")
    assert not (tmp_path / "cut").exists()


@pytest.mark.parametrize("handle_kind, name, args, note", [
    (None, "PdfEngine.new", [None] * 68, "PdfEngine.new: item 48 (watermark_layer) must be str, not NoneType"),
    ("engine", "PdfEngine.render_pdf", [1, "", None], "PdfEngine.render_pdf: item 0 (html) must be str, not int"),
    ("engine", "PdfEngine.render_pdf_batch", [["a", b"b"], "", None],
     "PdfEngine.render_pdf_batch: item 0 (html_list) must be a list of str, not list: element 1 is bytes"),
    ("engine", "PdfEngine.render_image_pages", ["", "", "150"],
     "PdfEngine.render_image_pages: item 2 (dpi) must be int (0 or more), not str"),
    (None, "vendored_asset", ["s", "css", None, True, 1],
     "vendored_asset: item 4 (remote) must be bool, not int"),
    (None, "concat_css", [5], "concat_css: item 0 (css_list) must be a list of str, not int"),
])
def test_a_type_error_keeps_its_text_and_notes_the_operation_item_and_shape(hooks, handle_kind, name, args, note):
    handle = make_handle(hooks, handle_kind) if handle_kind else None
    with pytest.raises(TypeError) as raised:
        dispatch(handle, name, args)
    assert "must be" not in str(raised.value)  # the reader's own text stands as it was
    assert raised.value.__notes__ == [note]
