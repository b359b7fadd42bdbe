"""Helpers shared by the engine tests (this module holds no tests): the 68
PdfEngine.new items by name with the defaults a facade passes, and the
engine's configuration as the boundary probe reports it; the word boxes
of a rendered PDF."""
import re
import struct
import subprocess

NAMES = [
    "page_width", "page_height", "margin", "page_margins", "font_dirs", "font_files",
    "share_identical_resources", "svg_as_form", "svg_raster_fallback", "glyph_fonts", "text_shaping",
    "shaped_measurement", "pdf_version", "pdf_profile", "output_intent_icc", "output_intent_identifier",
    "output_intent_info", "output_intent_components", "color_space", "document_lang", "document_title",
    "header_first_text", "header_each_text", "header_last_text", "header_x", "header_y", "header_font_name",
    "header_font_size", "header_color", "header_html_first", "header_html_each", "header_html_last",
    "header_html_x", "header_html_y", "header_html_width", "header_html_height", "footer_first_text",
    "footer_each_text", "footer_last_text", "footer_x", "footer_y", "footer_font_name", "footer_font_size",
    "footer_color", "watermark", "watermark_text", "watermark_html", "watermark_image", "watermark_layer",
    "watermark_semantics", "watermark_opacity", "watermark_rotation", "watermark_font_name",
    "watermark_font_size", "watermark_color", "paginated_context", "template_binding", "layout_strategy",
    "accept_lazy_layout_cost", "lazy_max_passes", "lazy_budget_ms", "jit_mode", "jit_log_enabled",
    "jit_log_path", "perf_log_enabled", "perf_log_path", "document_timestamp", "pdf_vt_job",
]
assert len(NAMES) == 68
INDEX = {name: i for i, name in enumerate(NAMES)}

REQUIRED = {
    "share_identical_resources": True, "svg_as_form": False, "svg_raster_fallback": True, "glyph_fonts": True,
    "text_shaping": True, "shaped_measurement": True, "watermark_layer": "overlay",
    "watermark_semantics": "artifact", "watermark_opacity": 0.15, "watermark_rotation": 0.0,
    "accept_lazy_layout_cost": False, "lazy_max_passes": 4, "lazy_budget_ms": 50.0, "jit_log_enabled": False,
    "perf_log_enabled": False,
}


def options(**given):
    items = [None] * 68
    for name, value in {**REQUIRED, **given}.items():
        items[INDEX[name]] = value
    return items


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


_WORD_BOX = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="[\d.]+">(.*?)</word>')


def word_pages(pdf, tmp_path):
    """Per page of a PDF, the (x_min, y_min, text) of every word `pdftotext -bbox` finds."""
    path = tmp_path / "words.pdf"
    path.write_bytes(pdf)
    out = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return [[(float(x), float(y), t) for x, y, t in _WORD_BOX.findall(page)] for page in out.split("<page ")[1:]]
