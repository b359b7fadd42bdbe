"""Result trees, bodies and the interpreter lock, through the boundary probe:
the boundary code of _miraloten with a few test operations ("probe.*")
whose bodies return each kind of result, release the lock, or break the
lock rule (tests/pyprobe/probe_module.cpp)."""
import sys
import threading
import time

import pytest

PANIC = "panic in MiraLoten's native Python boundary"


@pytest.mark.parametrize("kind, expected", [
    ("none", None),
    ("absent", None),
    ("present", "x"),
    ("bool", True),
    ("int_min", -2**63),
    ("negative", -5),
    ("uint_max", 2**64 - 1),
    ("u32_max", 4294967295),
    ("float", -2.5),
    ("float32", 0.10000000149011612),
    ("float_list", [1.5, -0.0, 1e300]),
    ("str", "a\0\u00e9"),
    ("bytes", b"\0\xff%PDF"),
    ("empty_bytes", b""),
    ("str_list", ["a", "b"]),
    ("list", [1, "two", None]),
    ("tuple", (b"%PDF", None, {"n": 1})),
])
def test_every_result_kind_becomes_its_python_object(probe, kind, expected):
    result = probe._dispatch(None, "probe.result", [kind])
    assert result == expected
    assert type(result) is type(expected)
    if isinstance(result, (list, tuple)):
        assert [type(x) for x in result] == [type(x) for x in expected]


def test_dict_keeps_the_order_held_and_a_repeated_key_replaces(probe):
    result = probe._dispatch(None, "probe.result", ["dict"])
    assert result == {"z": 2, "a": [], "m": {}}
    assert list(result) == ["z", "a", "m"]


def test_native_result_is_a_working_capsule_of_its_kind(probe):
    bundle = probe._dispatch(None, "probe.result", ["bundle"])
    assert type(bundle).__name__ == "PyCapsule"
    # Locked and routed like any bundle.
    assert probe._dispatch(bundle, "AssetBundle.css", []) == ""
    with pytest.raises(ValueError, match="incorrect name"):
        probe._dispatch(bundle, "Asset.info", [])
    del bundle  # the capsule's destructor frees the cell


def test_a_failed_conversion_raises_the_interpreters_error(probe):
    with pytest.raises(UnicodeDecodeError):
        probe._dispatch(None, "probe.result", ["bad_str"])


def test_an_object_python_gave_comes_back_unchanged(probe):
    class Sub(bytes):
        pass

    for obj in (Sub(b"x"), object(), None):
        assert probe._dispatch(None, "probe.object", [obj]) is obj


def test_items_arrive_in_index_order_and_an_after_work_item_is_read_by_the_body(probe):
    assert probe._dispatch(None, "probe.mixed", [3, "late", "text"]) == (3, "text", "late")
    assert probe._dispatch(None, "probe.mixed", [3, None, "text"]) == (3, "text", None)
    # Item 2 is read before item 0.
    with pytest.raises(TypeError, match="bad argument type"):
        probe._dispatch(None, "probe.mixed", [-1, None, 7])
    with pytest.raises(OverflowError):
        probe._dispatch(None, "probe.mixed", [-1, None, "text"])
    # The after-work item fails only when the body reads it.
    with pytest.raises(TypeError, match="bad argument type"):
        probe._dispatch(None, "probe.mixed", [3, 5, "text"])
    # Without a body the after-work item is never read.
    with pytest.raises(RuntimeError, match="^probe.pending is not yet available$"):
        probe._dispatch(None, "probe.pending", [3, 5, "text"])


def test_a_released_body_lets_other_threads_run(probe):
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.001)

    t = threading.Thread(target=ticker)
    old = sys.getswitchinterval()
    sys.setswitchinterval(10.0)  # the ticker runs only when the lock is released
    try:
        t.start()
        time.sleep(0.01)
        before = len(ticks)
        assert probe._dispatch(None, "probe.sleep", [300]) == 300
        during = len(ticks) - before
    finally:
        stop.set()
        sys.setswitchinterval(old)
        t.join()
    assert during > 20


def test_a_body_that_releases_the_lock_against_its_row_is_an_internal_failure(probe):
    with pytest.raises(RuntimeError) as e:
        probe._dispatch(None, "probe.sleep_held", [1])
    assert str(e.value) == PANIC
    assert probe._dispatch(None, "probe.sleep", [1]) == 1


def test_a_failure_without_the_lock_is_raised_after_the_lock_is_back(probe):
    for _ in range(3):
        with pytest.raises(RuntimeError) as e:
            probe._dispatch(None, "probe.fail_released", [])
        assert str(e.value) == PANIC
    assert probe._dispatch(None, "concat_css", [["a", "b"]]) == "a\nb"


# The operations that release the interpreter lock while they work: every
# render (to bytes, to files, batches, the renders that return tuples), the
# page images, the render-time traces, plan_template_compose, compile_pdf
# and every compiled-document render.
RELEASING = {
    "PdfEngine.render_pdf", "PdfEngine.compile_pdf", "PdfEngine.render_pdf_batch",
    "PdfEngine.render_pdf_batch_parallel", "PdfEngine.render_pdf_batch_with_css", "PdfEngine.render_pdf_to_file",
    "PdfEngine.render_pdf_batch_to_file", "PdfEngine.render_pdf_batch_to_file_parallel",
    "PdfEngine.render_pdf_batch_with_css_to_file", "PdfEngine.render_pdf_batch_to_file_parallel_with_page_data",
    "PdfEngine.render_pdf_with_page_data", "PdfEngine.render_pdf_with_glyph_report",
    "PdfEngine.render_pdf_with_page_data_and_glyph_report",
    "PdfEngine.render_pdf_with_page_data_and_template_bindings",
    "PdfEngine.render_pdf_with_page_data_and_template_bindings_and_glyph_report",
    "PdfEngine.render_pdf_with_glyph_report_and_render_time_reading_order_trace", "PdfEngine.render_image_pages",
    "PdfEngine.render_image_pages_to_dir", "PdfEngine.render_finalized_pdf_image_pages",
    "PdfEngine.render_finalized_pdf_image_pages_to_dir", "PdfEngine.plan_template_compose",
    "PdfEngine.export_render_time_structure_trace", "PdfEngine.export_render_time_pagination_trace",
    "PdfEngine.export_render_time_reading_order_trace", "PdfEngine.export_render_time_font_resolution_trace",
    "PdfEngine.export_render_time_asset_resolution_trace", "PdfEngine.export_render_time_typography_drift_trace",
    "PdfEngine.export_render_time_region_text_alignment_trace", "CompiledDocument.render_pdf",
    "CompiledDocument.render_pdf_batch", "CompiledDocument.render_pdf_to_file", "CompiledDocument.render_pdf_bindings",
    "CompiledDocument.render_pdf_bindings_to_file", "CompiledDocument.render_pdf_reflow_bindings",
    "CompiledDocument.render_pdf_reflow_bindings_to_file",
}
AVAILABLE = {"PdfEngine.compile_pdf", "CompiledDocument.stats", "CompiledDocument.render_pdf",
             "CompiledDocument.render_pdf_batch", "CompiledDocument.render_pdf_to_file",
             "CompiledDocument.render_pdf_bindings", "CompiledDocument.render_pdf_bindings_to_file",
             "CompiledDocument.render_pdf_reflow_bindings", "CompiledDocument.render_pdf_reflow_bindings_to_file",
             "AssetBundle.new", "concat_css", "pdf_profile_catalog", "audit_contract_metadata",
             "audit_contract_registry", "audit_contract_wcag20aa_coverage",
             "audit_contract_section508_html_coverage", "inspect_pdf", "finalize_stamp_pdf",
             "finalize_compose_pdf", "inspect_template_catalog", "PdfEngine.new", "PdfEngine.register_bundle",
             "PdfEngine.document_metadata", "PdfEngine.get_document_timestamp", "AssetBundle.add_file",
             "AssetBundle.add", "AssetBundle.css", "vendored_asset", "extract_pdf_page_texts", "Asset.info",
             "AssetBundle.assets_info", "PdfEngine.render_pdf", "PdfEngine.render_pdf_to_file",
             "PdfEngine.render_pdf_batch", "PdfEngine.render_pdf_batch_parallel", "PdfEngine.render_pdf_batch_with_css",
             "PdfEngine.render_pdf_batch_to_file", "PdfEngine.render_pdf_batch_to_file_parallel",
             "PdfEngine.render_pdf_batch_with_css_to_file", "PdfEngine.render_image_pages",
             "PdfEngine.render_image_pages_to_dir", "PdfEngine.render_finalized_pdf_image_pages",
             "PdfEngine.render_finalized_pdf_image_pages_to_dir", "PdfEngine.render_pdf_with_page_data",
             "PdfEngine.render_pdf_with_glyph_report", "PdfEngine.render_pdf_with_page_data_and_glyph_report",
             "PdfEngine.render_pdf_with_page_data_and_template_bindings",
             "PdfEngine.render_pdf_with_page_data_and_template_bindings_and_glyph_report",
             "PdfEngine.plan_template_compose", "PdfEngine.emit_css", "PdfEngine.emit_html",
             "PdfEngine.emit_artifacts", "fetch_asset", "PdfEngine.render_pdf_batch_to_file_parallel_with_page_data",
             "PdfEngine.verify_paged_media_rank_html", "PdfEngine.verify_paged_media_rank_artifacts"} | {
             "PdfEngine.render_pdf_with_glyph_report_and_render_time_reading_order_trace"} | {
                 f"PdfEngine.export_render_time_{trace}_trace"
                 for trace in ("structure", "pagination", "reading_order", "font_resolution", "asset_resolution",
                               "typography_drift", "region_text_alignment")} | {
                 f"PdfEngine.{verb}_document_{what}" for verb in ("get", "set")
                 for what in ("lang", "title", "css_href", "css_media", "css_source_path", "css_required")}
AVAILABLE |= {"export_pdf_structure_trace", "export_pdf_reading_order_trace", "verify_pdf_ua_seed", "build_features"}
AVAILABLE |= {"audit_sparse_page_visual_pair", "audit_contrast_render_png"}
AVAILABLE |= {"PdfEngine.verify_accessibility_html", "PdfEngine.verify_accessibility_artifacts"}


def test_the_table_says_which_operations_release_the_lock(probe):
    rows = probe._dispatch(None, "probe.table", [])
    assert len(rows) == 84 == len({name for name, *_ in rows})
    assert {name for name, _, released, _ in rows if released} == RELEASING
    assert {name for name, _, _, available in rows if available} == AVAILABLE
