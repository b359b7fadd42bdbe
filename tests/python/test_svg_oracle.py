"""SVG rendering through the test hooks: the PNG fallback read back by Pillow,
effect names against Python's own SipHash-1-3 (hash() of bytes under
PYTHONHASHSEED=0), and the shared SVG test suite against its reference
pictures and the status table of tests/data (see svg_suite.py)."""
import base64
import ctypes
import io
import multiprocessing
import os
import subprocess
import sys
import warnings

import pytest
from PIL import Image

import svg_suite
from conftest import take_buffer


@pytest.fixture(scope="module")
def svg_hooks(hooks):
    svg_suite.bind(hooks)
    hooks.mqh_svg_first_effect.argtypes = [
        ctypes.c_char_p, ctypes.c_size_t, ctypes.c_double, ctypes.c_double,
        ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)), ctypes.POINTER(ctypes.c_size_t), ctypes.c_char_p,
        ctypes.c_size_t]
    return hooks


def png_of(hooks, svg, w, h):
    out, n = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.c_size_t()
    assert hooks.mqh_svg_png_data_uri(svg, len(svg), w, h, ctypes.byref(out), ctypes.byref(n)) == 0
    uri = take_buffer(hooks, out, n.value).decode()
    assert uri.startswith("data:image/png;base64,")
    return Image.open(io.BytesIO(base64.b64decode(uri[22:])))


def test_fallback_picture_has_one_pixel_per_css_pixel(svg_hooks):
    svg = b"<svg viewBox='0 0 4 4'><rect width='2' height='4' fill='#ff0000'/></svg>"
    image = png_of(svg_hooks, svg, 75.0, 30.0).convert("RGBA")
    assert image.size == (100, 40)
    # The view box meets the 100 x 40 pixels at scale 10, centred: red on the left half of the square.
    assert image.getpixel((35, 20)) == (255, 0, 0, 255)
    assert image.getpixel((65, 20))[3] == 0
    assert image.getpixel((5, 20))[3] == 0


def test_effect_names_hash_the_group_text_as_python_does(svg_hooks):
    svg = (b"<svg width='10' height='10'><filter id='f'><feGaussianBlur stdDeviation='2'/></filter>"
           b"<g filter='url(#f)'><circle r='3' fill='red'/></g></svg>")
    out, n = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.c_size_t()
    name = ctypes.create_string_buffer(64)
    assert svg_hooks.mqh_svg_first_effect(svg, len(svg), 10.0, 10.0, ctypes.byref(out), ctypes.byref(n), name, 64) == 0
    debug = take_buffer(svg_hooks, out, n.value)
    code = "import sys; print(format(hash(sys.stdin.buffer.read()) & (2**64 - 1), '016x'))"
    digest = subprocess.run([sys.executable, "-c", code], input=debug + b"\xff", capture_output=True, check=True,
                            env={"PYTHONHASHSEED": "0"}).stdout.decode().strip()
    assert name.value.decode() == "svg-effect:" + digest


@pytest.mark.skipif(not svg_suite.SUITE.is_dir(), reason="the shared SVG test suite is not present")
def test_suite_files_that_match_the_reference_keep_matching(svg_hooks):
    """Every file of the suite against its reference picture: a file that the
    status table marks as passing must still pass; files that pass now and
    did not are reported (rewrite the table with `svg_suite.py --table`)."""
    expected = svg_suite.read_status()
    names = [str(p.relative_to(svg_suite.SUITE)) for p in sorted(svg_suite.SUITE.rglob("*.svg"))]
    assert set(names) == set(expected), "the status table does not list the suite's files"
    # Fresh processes: the font lookups this one cached must not decide the text.
    with multiprocessing.get_context("spawn").Pool(min(4, os.cpu_count() or 1),
                                                   initializer=svg_suite.use_system_fonts) as pool:
        results = dict(pool.map(svg_suite.reference_passes, names, chunksize=8))
    regressed = [n for n in names if expected[n]["reference"] == "pass" and not results[n]]
    improved = [n for n in names if expected[n]["reference"] != "pass" and results[n]]
    if improved:
        warnings.warn("now matching the reference: " + ", ".join(improved))
    assert not regressed, f"{len(regressed)} files no longer match the reference: {regressed}"
