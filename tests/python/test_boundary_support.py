"""Helpers shared by the boundary tests (this module holds no tests): handles of every object kind
and the list of every operation.

Every handle comes from the module itself (PdfEngine.new, AssetBundle.new,
vendored_asset, PdfEngine.compile_pdf of a document with one slot, "name").
"""
import ctypes
import os
import tempfile

import _miraloten
from engine_support import options as engine_options

dispatch = _miraloten._dispatch

BUSY = "Miraloten native object is already in use by another call"
POISONED = "Miraloten native object is unavailable after a previous panic"
NOT_A_CAPSULE = "PyCapsule_GetPointer called with invalid PyCapsule object"
WRONG_CAPSULE = "PyCapsule_GetPointer called with incorrect name"

# Capsule names must outlive the capsules: module-level bytes objects.
CAPSULE_NAMES = {
    "engine": b"miraloten.PdfEngine",
    "bundle": b"miraloten.AssetBundle",
    "asset": b"miraloten.Asset",
    "compiled": b"miraloten.CompiledDocument",
}

_api = ctypes.pythonapi
_api.PyCapsule_New.restype = ctypes.py_object
_api.PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
_api.PyCapsule_GetPointer.restype = ctypes.c_void_p
_api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def new_bundle():
    return dispatch(None, "AssetBundle.new", [])


def cell_of(handle, kind):
    return _api.PyCapsule_GetPointer(handle, CAPSULE_NAMES[kind])


_ASSET_FILE = os.path.join(tempfile.mkdtemp(prefix="mq-boundary-"), "a.css")
with open(_ASSET_FILE, "w") as _f:
    _f.write("p { color: red }")


def make_handle(hooks, kind):
    """A handle of the given kind. Hook-made cells are never freed (the
    capsule has no destructor); they are a few bytes per test."""
    if kind == "bundle":
        return new_bundle()
    if kind == "engine":
        return dispatch(None, "PdfEngine.new", engine_options())
    if kind == "asset":
        return dispatch(None, "vendored_asset", [_ASSET_FILE, "css", None, False, False])
    if kind == "compiled":
        engine = dispatch(None, "PdfEngine.new", engine_options())
        return dispatch(engine, "PdfEngine.compile_pdf", ["<p>{{name}}</p>", ""])
    hooks.mqh_cell_new_bare.restype = ctypes.c_void_p
    return _api.PyCapsule_New(hooks.mqh_cell_new_bare(), CAPSULE_NAMES[kind], None)


def poison(hooks, handle, kind):
    """Lets an internal failure unwind through a guard on the handle's cell."""
    hooks.mqh_cell_fail_under_guard.argtypes = [ctypes.c_void_p]
    assert hooks.mqh_cell_fail_under_guard(cell_of(handle, kind)) == 0


def hold(hooks, handle, kind):
    hooks.mqh_cell_hold.argtypes = [ctypes.c_void_p]
    assert hooks.mqh_cell_hold(cell_of(handle, kind)) == 0


def release_held(hooks):
    hooks.mqh_cell_release_held()


# Every operation: (handle kind, None for the creating operations and the
# free tools, which ignore the handle; item count; reading order). Reader
# kinds: t text, ot optional text, b flag, f32/f64 numbers, of32 optional
# number, u32/u64 unsigned, ou8 optional byte, oi64 optional signed, tl text
# list, otl optional text list, tp text pairs, oup optional page pairs, ol
# overlay list, oo optional object, any object, bc binding columns, otm
# optional text map, comp compression, wm watermark, bundle/asset handles; a
# trailing "!" marks an item read by the body after its work (never by a row
# without a body).
TEXT_TEXT = "0:t 1:t"
BATCH_TO_FILE = "0:tl 1:t 2:t 3:ot"
VERIFY_ACCESSIBILITY = "0:t 1:t 2:t 3:t 4:ot 5:oo 6:oo 7:oo 8:oo"
VERIFY_RANK = "0:t 1:t 2:t 3:t 4:oi64 5:oi64 6:oi64 7:oi64 8:oi64 9:oo 10:oo"
ENGINE_OPTIONS = (
    "67:oo 0:oo 1:oo 2:oo 3:oo 12:oo 13:oo 24:oo 25:oo 32:oo 33:oo 34:oo 35:oo 39:oo 40:oo 44:wm 56:oo "
    "48:t 49:t 4:otl 5:otl 6:b 7:b 8:b 9:b 10:b 11:b 14:ot 15:ot 16:ot 17:ou8 18:ot 19:ot 20:ot 21:ot 22:ot "
    "23:ot 26:ot 27:of32 28:ot 29:ot 30:ot 31:ot 36:ot 37:ot 38:ot 41:ot 42:of32 43:ot 45:ot 46:ot 47:ot "
    "50:f32 51:f32 52:ot 53:of32 54:ot 55:otm 57:ot 58:b 59:u64 60:f64 61:ot 62:b 63:ot 64:b 65:ot 66:ot")

# name: (handle kind, item count, reading order)
ORDERS = {
    "PdfEngine.new": (None, 68, ENGINE_OPTIONS),
    "AssetBundle.new": (None, 0, ""),
    "PdfEngine.emit_css": ("engine", 2, TEXT_TEXT),
    "PdfEngine.emit_html": ("engine", 3, "0:t 1:t 2:b"),
    "PdfEngine.render_pdf": ("engine", 3, "0:t 1:t 2:ot"),
    "PdfEngine.compile_pdf": ("engine", 2, TEXT_TEXT),
    "PdfEngine.emit_artifacts": ("engine", 5, "0:t 1:t 2:t 3:t 4:b"),
    "PdfEngine.register_bundle": ("engine", 1, "0:bundle"),
    "PdfEngine.render_pdf_batch": ("engine", 3, "0:tl 1:t 2:ot"),
    "PdfEngine.render_pdf_batch_parallel": ("engine", 3, "0:tl 1:t 2:ot"),
    "PdfEngine.render_pdf_batch_with_css": ("engine", 2, "0:tp 1:ot"),
    "PdfEngine.render_pdf_to_file": ("engine", 4, "0:t 1:t 2:t 3:ot"),
    "PdfEngine.render_pdf_batch_to_file": ("engine", 4, BATCH_TO_FILE),
    "PdfEngine.render_pdf_batch_to_file_parallel": ("engine", 4, BATCH_TO_FILE),
    "PdfEngine.render_pdf_batch_with_css_to_file": ("engine", 3, "1:t 0:tp 2:ot"),
    "PdfEngine.render_pdf_batch_to_file_parallel_with_page_data": ("engine", 4, BATCH_TO_FILE),
    "PdfEngine.render_pdf_with_page_data": ("engine", 2, TEXT_TEXT),
    "PdfEngine.render_pdf_with_glyph_report": ("engine", 2, TEXT_TEXT),
    "PdfEngine.render_pdf_with_page_data_and_glyph_report": ("engine", 2, TEXT_TEXT),
    "PdfEngine.render_pdf_with_page_data_and_template_bindings": ("engine", 2, TEXT_TEXT),
    "PdfEngine.render_pdf_with_page_data_and_template_bindings_and_glyph_report": ("engine", 2, TEXT_TEXT),
    "PdfEngine.render_pdf_with_glyph_report_and_render_time_reading_order_trace": ("engine", 2, TEXT_TEXT),
    "PdfEngine.render_image_pages": ("engine", 3, "0:t 1:t 2:u32"),
    "PdfEngine.render_image_pages_to_dir": ("engine", 5, "0:t 1:t 2:t 3:u32 4:ot"),
    "PdfEngine.render_finalized_pdf_image_pages": ("engine", 2, "0:t 1:u32"),
    "PdfEngine.render_finalized_pdf_image_pages_to_dir": ("engine", 4, "0:t 1:t 2:u32 3:ot"),
    "PdfEngine.plan_template_compose": ("engine", 5, "0:t 1:t 2:tp 3:f32 4:f32"),
    "PdfEngine.document_metadata": ("engine", 0, ""),
    "PdfEngine.get_document_lang": ("engine", 0, ""),
    "PdfEngine.set_document_lang": ("engine", 1, "0:ot"),
    "PdfEngine.get_document_title": ("engine", 0, ""),
    "PdfEngine.set_document_title": ("engine", 1, "0:ot"),
    "PdfEngine.get_document_css_href": ("engine", 0, ""),
    "PdfEngine.set_document_css_href": ("engine", 1, "0:ot"),
    "PdfEngine.get_document_css_media": ("engine", 0, ""),
    "PdfEngine.set_document_css_media": ("engine", 1, "0:ot"),
    "PdfEngine.get_document_css_source_path": ("engine", 0, ""),
    "PdfEngine.set_document_css_source_path": ("engine", 1, "0:ot"),
    "PdfEngine.get_document_css_required": ("engine", 0, ""),
    "PdfEngine.set_document_css_required": ("engine", 1, "0:b"),
    "PdfEngine.get_document_timestamp": ("engine", 0, ""),
    "PdfEngine.verify_accessibility_html": ("engine", 9, VERIFY_ACCESSIBILITY),
    "PdfEngine.verify_accessibility_artifacts": ("engine", 9, VERIFY_ACCESSIBILITY),
    "PdfEngine.verify_paged_media_rank_html": ("engine", 11, VERIFY_RANK),
    "PdfEngine.verify_paged_media_rank_artifacts": ("engine", 11, VERIFY_RANK),
    "PdfEngine.export_render_time_structure_trace": ("engine", 2, TEXT_TEXT),
    "PdfEngine.export_render_time_pagination_trace": ("engine", 2, TEXT_TEXT),
    "PdfEngine.export_render_time_reading_order_trace": ("engine", 2, TEXT_TEXT),
    "PdfEngine.export_render_time_font_resolution_trace": ("engine", 2, TEXT_TEXT),
    "PdfEngine.export_render_time_asset_resolution_trace": ("engine", 2, TEXT_TEXT),
    "PdfEngine.export_render_time_typography_drift_trace": ("engine", 2, TEXT_TEXT),
    "PdfEngine.export_render_time_region_text_alignment_trace": ("engine", 2, TEXT_TEXT),
    "AssetBundle.add_file": ("bundle", 5, "0:t 1:t 2:ot 3:b 4:b"),
    "AssetBundle.add": ("bundle", 1, "0:asset"),
    "AssetBundle.assets_info": ("bundle", 0, ""),
    "AssetBundle.css": ("bundle", 0, ""),
    "Asset.info": ("asset", 0, ""),
    "CompiledDocument.stats": ("compiled", 0, ""),
    "CompiledDocument.render_pdf": ("compiled", 1, "0:ot!"),
    "CompiledDocument.render_pdf_batch": ("compiled", 2, "0:u64 1:ot!"),
    "CompiledDocument.render_pdf_to_file": ("compiled", 2, "0:t 1:ot!"),
    "CompiledDocument.render_pdf_bindings": ("compiled", 2, "0:bc 1:ot!"),
    "CompiledDocument.render_pdf_bindings_to_file": ("compiled", 3, "0:bc 1:t 2:ot!"),
    "CompiledDocument.render_pdf_reflow_bindings": ("compiled", 3, "0:bc 2:comp 1:ot!"),
    "CompiledDocument.render_pdf_reflow_bindings_to_file": ("compiled", 4, "0:bc 1:t 3:comp 2:ot!"),
    "concat_css": (None, 1, "0:tl"),
    "fetch_asset": (None, 1, "0:t"),
    "vendored_asset": (None, 5, "0:t 1:t 2:ot 3:b 4:b"),
    "build_features": (None, 0, ""),
    "inspect_pdf": (None, 1, "0:t"),
    "finalize_stamp_pdf": (None, 6, "0:t 1:t 2:t 3:oup 4:f32 5:f32"),
    "finalize_compose_pdf": (None, 5, "2:t 3:t 4:ot 0:tp 1:ol"),
    "inspect_template_catalog": (None, 1, "0:tp"),
    "extract_pdf_page_texts": (None, 1, "0:t"),
    "export_pdf_structure_trace": (None, 1, "0:t"),
    "export_pdf_reading_order_trace": (None, 1, "0:t"),
    "verify_pdf_ua_seed": (None, 2, TEXT_TEXT),
    "audit_contract_metadata": (None, 0, ""),
    "audit_contract_registry": (None, 1, "0:t"),
    "audit_contract_wcag20aa_coverage": (None, 1, "0:any"),
    "audit_contract_section508_html_coverage": (None, 1, "0:any"),
    "audit_sparse_page_visual_pair": (None, 2, TEXT_TEXT),
    "audit_contrast_render_png": (None, 1, "0:t"),
    "pdf_profile_catalog": (None, 0, ""),
}
