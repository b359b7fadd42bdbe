"""The two visual audit tools, audit_contrast_render_png and
audit_sparse_page_visual_pair, against a Pillow and numpy model of their
rules (counts exact, ratios to 1e-12), on drawn images and on the engine's
own renders."""
import io
import math

import numpy as np
import pytest
from PIL import Image

from engine_support import options
import _miraloten


def dispatch(*args):
    return _miraloten._dispatch(*args)


def contrast(path):
    return dispatch(None, "audit_contrast_render_png", [str(path)])


def sparse_pair(source, render):
    return dispatch(None, "audit_sparse_page_visual_pair", [str(source), str(render)])


def half_up(x):
    return int(math.floor(x + 0.5))


def luminance(rgb):
    v = rgb.astype(np.float64) / 255.0
    lin = np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)
    return 0.2126 * lin[..., 0] + 0.7152 * lin[..., 1] + 0.0722 * lin[..., 2]


def contrast_model(rgba):
    """The render-based contrast seed over an RGBA array, sorting every
    opaque luminance."""
    h, w = rgba.shape[:2]
    pixels = rgba.reshape(-1, 4)
    lums = np.sort(luminance(pixels[pixels[:, 3] != 0][:, :3]))
    n = len(lums)
    out = {"width": w, "height": h, "opaque_pixel_count": n, "ink_pixel_count": 0, "background_luminance": 0.0,
           "foreground_luminance": None, "estimated_contrast_ratio": None}
    if n == 0:
        return {**out, "verdict": "manual_needed", "confidence": "low",
                "message": "Render preview PNG has no opaque pixels; contrast could not be estimated."}
    bg = float(lums[min(n - 1, half_up((n - 1) * 0.98))])
    bound = bg - 0.02 if bg > 0.9 else bg - 0.05
    ink = lums[lums < bound]
    k = len(ink)
    out.update(background_luminance=bg, ink_pixel_count=k)
    if k < 32 or k / n < 0.0001:
        return {**out, "verdict": "manual_needed", "confidence": "low",
                "message": "Insufficient foreground signal in render preview PNG for contrast estimation."}
    fg = float(ink[min(k - 1, half_up((k - 1) * 0.05))])
    ratio = (max(fg, bg) + 0.05) / (min(fg, bg) + 0.05)
    verdict = "pass" if ratio >= 4.5 else "warn"
    tail = ":1 (>= 4.5:1)." if verdict == "pass" else ":1 (< 4.5:1); manual confirmation required."
    return {**out, "foreground_luminance": fg, "estimated_contrast_ratio": ratio, "verdict": verdict,
            "confidence": "medium", "message": f"Render-based contrast seed estimate is {ratio:.2f}{tail}"}


def gray_of(rgba):
    r, g, b = (rgba[..., i].astype(np.int64) for i in range(3))
    return ((299 * r + 587 * g + 114 * b + 500) // 1000).astype(np.uint8)


def sparse_model(source_gray, render_gray):
    """The sparse-page pair over two 240 x 320 gray arrays."""
    def measure(gray):
        ink = gray < 245
        cells = ink.reshape(16, 20, 12, 20).sum(axis=(1, 3)) / 400.0 >= 0.01
        return ink.sum() / 76800.0, ink[:58].sum() / (58 * 240.0), cells.reshape(-1)[:36]
    s_ink, s_hdr, s_cells = measure(source_gray)
    r_ink, r_hdr, r_cells = measure(render_gray)
    S, R = int(s_cells.sum()), int(r_cells.sum())
    M = int((s_cells & ~r_cells).sum())
    L = M / S if S else 0.0
    counts = f"{M} of {S} source header cells are missing in the render."
    if s_ink > 0.12:
        v, c, msg = "not_applicable", "medium", "Source page is not sparse enough for sparse-page header omission diagnostics."
    elif (S >= 4 or s_hdr >= 0.01) and M >= 4 and L >= 0.5 and r_hdr <= max(0.65 * s_hdr, 0.0025):
        v, c, msg = "fail", "high", "Sparse-page header omission detected: " + counts
    elif not (S >= 4 or s_hdr >= 0.01):
        v, c, msg = "not_applicable", "medium", "Sparse-page source does not contain a prominent header cluster to compare."
    elif L >= 0.3:
        v, c, msg = "warn", "medium", "Sparse-page header drift detected: " + counts
    else:
        v, c, msg = "pass", "medium", "Sparse-page header cluster is materially preserved in the render preview."
    return {"width": 240, "height": 320, "sparse_source_page": bool(s_ink <= 0.12),
            "header_omission_detected": v == "fail", "source_ink_ratio": s_ink, "render_ink_ratio": r_ink,
            "source_header_ink_ratio": s_hdr, "render_header_ink_ratio": r_hdr,
            "source_header_occupied_cells": S, "render_header_occupied_cells": R, "missing_header_cell_count": M,
            "header_omission_ratio": L, "verdict": v, "confidence": c, "message": msg}


def assert_matches(got, expected):
    for key, want in expected.items():
        if isinstance(want, float) and not isinstance(want, bool):
            assert got[key] == pytest.approx(want, rel=1e-12, abs=1e-12), key
        else:
            assert got[key] == want, key


def save(tmp_path, name, array, fmt="PNG"):
    path = tmp_path / name
    Image.fromarray(array).save(path, fmt)
    return path


def white(w, h):
    return np.full((h, w, 4), 255, np.uint8)


def rng_page():
    rng = np.random.default_rng(7)
    page = white(300, 200)
    page[20:60, 10:290, :3] = rng.integers(0, 256, (40, 280, 3), dtype=np.uint8)  # many distinct luminances
    page[100:110, 10:200, :3] = (118, 118, 118)
    page[150:200, :, 3] = rng.integers(0, 3, (50, 300), dtype=np.uint8)  # alpha 0, 1 or 2
    return page


def noise(size):
    """Millions of distinct luminances: the select's buckets hold more than it gathers at once."""
    rng = np.random.default_rng(11)
    page = rng.integers(0, 256, (size, size, 4), dtype=np.uint8)
    page[..., 3] = 255
    return page


def grey_text(level, share):
    page = white(200, 200)
    page.reshape(-1, 4)[:int(40000 * share), :3] = level
    return page


def sparse_ink(page, k):
    page.reshape(-1, 4)[:k, :3] = 0
    return page


CONTRAST_IMAGES = {
    "31 black": sparse_ink(white(100, 100), 31),
    "32 black": sparse_ink(white(100, 100), 32),
    "transparent": np.zeros((7, 5, 4), np.uint8),
    "white": white(50, 40),
    "40 in 500000": sparse_ink(white(1000, 500), 40),
    "grey 119": grey_text(119, 0.015),
    "grey 118": grey_text(118, 0.015),
    "noise and faint alpha": rng_page(),
    "noise, 4 million pixels": noise(2000),
    "dark page": np.concatenate([np.full((50, 80, 3), 30, np.uint8), np.full((50, 80, 1), 255, np.uint8)], axis=2),
}


@pytest.mark.parametrize("name", CONTRAST_IMAGES)
def test_contrast_seed_follows_the_sorting_model(tmp_path, name):
    rgba = CONTRAST_IMAGES[name]
    got = contrast(save(tmp_path, "p.png", rgba))
    assert list(got) == ["schema", "width", "height", "opaque_pixel_count", "ink_pixel_count",
                         "background_luminance", "foreground_luminance", "estimated_contrast_ratio", "verdict",
                         "confidence", "message"]
    assert got["schema"] == "miraloten.contrast.render_seed.v1"
    assert_matches(got, contrast_model(rgba))


def test_contrast_seed_cases_named_by_the_rules(tmp_path):
    r = {name: contrast(save(tmp_path, f"{i}.png", a)) for i, (name, a) in enumerate(CONTRAST_IMAGES.items())}
    assert (r["32 black"]["estimated_contrast_ratio"], r["32 black"]["verdict"]) == (21.0, "pass")
    assert r["32 black"]["message"] == "Render-based contrast seed estimate is 21.00:1 (>= 4.5:1)."
    assert r["31 black"]["verdict"] == r["40 in 500000"]["verdict"] == "manual_needed"
    assert r["40 in 500000"]["ink_pixel_count"] == 40
    assert (r["transparent"]["opaque_pixel_count"], r["transparent"]["estimated_contrast_ratio"]) == (0, None)
    assert (r["white"]["background_luminance"], r["white"]["ink_pixel_count"]) == (1.0, 0)
    assert r["grey 119"]["message"].startswith("Render-based contrast seed estimate is 4.48:1 (< 4.5:1)")
    assert (r["grey 119"]["verdict"], r["grey 118"]["verdict"]) == ("warn", "pass")
    assert r["grey 118"]["message"] == "Render-based contrast seed estimate is 4.54:1 (>= 4.5:1)."


def test_contrast_seed_reads_jpeg_and_reports_file_errors(tmp_path):
    rgb = np.ascontiguousarray(grey_text(0, 0.02)[..., :3])
    path = save(tmp_path, "page.png", rgb, "JPEG")  # the name does not matter
    decoded = np.asarray(Image.open(path).convert("RGBA"))
    got = contrast(path)
    assert got["opaque_pixel_count"] == 40000 and got["verdict"] == "pass"
    # Decoders may differ in the last bit of a sample: compare counts loosely.
    assert abs(got["ink_pixel_count"] - contrast_model(decoded)["ink_pixel_count"]) <= 40
    (tmp_path / "text.png").write_text("not an image")
    with pytest.raises(ValueError, match="^failed to decode render preview image: unrecognized image signature$"):
        contrast(tmp_path / "text.png")
    with pytest.raises(ValueError, match="^failed to open render preview PNG: No such file or directory$"):
        contrast(tmp_path / "missing.png")
    with pytest.raises(ValueError, match="^failed to open render preview PNG: Is a directory$"):
        contrast(tmp_path)


def gray_page(cells=(), pixels_per_cell=400, extra_rows=None, level=0):
    """A white 240 x 320 page with ink in header grid cells (index 0 to 35)."""
    g = np.full((320, 240), 255, np.uint8)
    for cell in cells:
        y, x = divmod(cell, 12)
        block = g[y * 20:(y + 1) * 20, x * 20:(x + 1) * 20].reshape(-1)
        block[:pixels_per_cell] = level
        g[y * 20:(y + 1) * 20, x * 20:(x + 1) * 20] = block.reshape(20, 20)
    if extra_rows:
        g[extra_rows[0]:extra_rows[1]] = level
    return g


def body_ink(count):
    g = np.full((320, 240), 255, np.uint8)
    g[60:].reshape(-1)[:count] = 0
    return g


SPARSE_PAIRS = {
    "blank": (gray_page(), gray_page(), "not_applicable"),
    "9216 ink": (body_ink(9216), gray_page(), "not_applicable"),
    "9217 ink": (body_ink(9217), gray_page(range(8)), "not_applicable"),
    "3 thin cells": (gray_page(range(3), 4), gray_page(), "not_applicable"),
    "3 cells, band 1%": (gray_page(range(3), 47), gray_page(), "warn"),
    "4 thin cells": (gray_page(range(4), 4), gray_page(), "fail"),
    "8 cells gone": (gray_page(range(8)), gray_page(), "fail"),
    "3 of 8 gone": (gray_page(range(8)), gray_page(range(3, 8)), "warn"),
    "2 of 8 gone": (gray_page(range(8)), gray_page(range(2, 8)), "pass"),
    "gone, band still inked": (gray_page(range(8)), gray_page(extra_rows=(40, 58)), "warn"),
    "gray 245 is no ink": (gray_page(range(8), level=245), gray_page(), "not_applicable"),
    "gray 244 is ink": (gray_page(range(8), level=244), gray_page(), "fail"),
}


@pytest.mark.parametrize("name", SPARSE_PAIRS)
def test_sparse_pair_follows_the_model(tmp_path, name):
    source, render, verdict = SPARSE_PAIRS[name]
    s, r = save(tmp_path, "s.png", source), save(tmp_path, "r.png", render)
    got = sparse_pair(s, r)
    assert list(got)[:6] == ["schema", "source_preview_png_path", "render_preview_png_path", "width", "height",
                             "sparse_source_page"]
    assert got["schema"] == "miraloten.visual.sparse_page_pair.v1"
    assert (got["source_preview_png_path"], got["render_preview_png_path"]) == (str(s), str(r))
    expected = sparse_model(source, render)
    assert list(got)[3:] == list(expected)
    assert_matches(got, expected)
    assert got["verdict"] == verdict


def test_sparse_pair_named_outcomes_sizes_and_errors(tmp_path):
    gone = sparse_pair(save(tmp_path, "s.png", gray_page(range(8))), save(tmp_path, "r.png", gray_page()))
    assert (gone["verdict"], gone["confidence"], gone["missing_header_cell_count"], gone["header_omission_ratio"]) == (
        "fail", "high", 8, 1.0)
    assert gone["message"] == "Sparse-page header omission detected: 8 of 8 source header cells are missing in the render."
    # Previews of other sizes (RGB, and a JPEG) are compared on 240 x 320.
    big = np.full((640, 480, 3), 255, np.uint8)
    big[:100, :200] = 0
    other = sparse_pair(save(tmp_path, "big.png", big), save(tmp_path, "small.jpg", big[::4, ::4].copy(), "JPEG"))
    assert (other["width"], other["height"]) == (240, 320)
    assert other["source_header_occupied_cells"] >= 4 and other["verdict"] == "pass"
    (tmp_path / "text.png").write_text("not an image")
    with pytest.raises(ValueError, match="^failed to decode preview image: unrecognized image signature$"):
        sparse_pair(tmp_path / "text.png", tmp_path / "s.png")
    with pytest.raises(ValueError, match="^failed to open preview PNG: No such file or directory$"):
        sparse_pair(tmp_path / "missing.png", tmp_path / "text.png")  # the source fails first
    with pytest.raises(ValueError, match="^failed to open preview PNG: No such file or directory$"):
        sparse_pair(tmp_path / "s.png", tmp_path / "missing.png")


def page_images(html, dpi, **given):
    engine = dispatch(None, "PdfEngine.new", options(**given))
    return dispatch(engine, "PdfEngine.render_image_pages", [html, "", dpi])


TEXT = "The quick brown fox jumps over the lazy dog and keeps on running through the field. " * 6


@pytest.mark.parametrize("color, ratio, verdict", [("#000", "21.00", "pass"), ("#777", "4.48", "warn"),
                                                   ("#767676", "4.54", "pass")])
def test_contrast_of_rendered_text(tmp_path, color, ratio, verdict):
    png = page_images(f'<p style="font-size:14pt;color:{color}">{TEXT}</p>', 150)[0]
    path = tmp_path / "page.png"
    path.write_bytes(png)
    got = contrast(path)
    assert_matches(got, contrast_model(np.asarray(Image.open(io.BytesIO(png)).convert("RGBA"))))
    assert (got["message"].split(" ")[5], got["verdict"]) == (f"{ratio}:1", verdict)


def test_sparse_pair_of_renders_with_a_lost_heading(tmp_path):
    body = "<p style='margin-top:120pt'>A short line of body text.</p>"
    heading = "<h1 style='margin:0;font-size:28pt{}'>Quarterly Heading</h1>"
    size = dict(page_width=240.0, page_height=320.0, margin=10.0)
    original = page_images(heading.format("") + body, 72, **size)[0]
    lost = page_images(heading.format(";color:#fff") + body, 72, **size)[0]
    assert Image.open(io.BytesIO(original)).size == (240, 320)
    (tmp_path / "o.png").write_bytes(original)
    (tmp_path / "l.png").write_bytes(lost)
    got = sparse_pair(tmp_path / "o.png", tmp_path / "l.png")
    assert (got["verdict"], got["header_omission_detected"]) == ("fail", True)
    assert sparse_pair(tmp_path / "o.png", tmp_path / "o.png")["verdict"] == "pass"


def test_a_needle_thin_preview_stays_within_memory(tmp_path):
    """A 1 x 4,194,304 preview: the thumbnail's memory follows the output, not
    the image's height times the output width (8 GB before)."""
    import subprocess
    import sys
    Image.new("L", (1, 1 << 22), 0).save(tmp_path / "thin.png")
    Image.new("L", (240, 320), 255).save(tmp_path / "white.png")
    script = (
        "import resource, sys\n"
        "resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
        "import _miraloten\n"
        "r = _miraloten._dispatch(None, 'audit_sparse_page_visual_pair', [sys.argv[1], sys.argv[2]])\n"
        "print(r['source_ink_ratio'], r['verdict'])\n")
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "thin.png"), str(tmp_path / "white.png")],
                          capture_output=True, text=True, timeout=120, env={**__import__("os").environ,
                                                                            "PYTHONPATH": ":".join(sys.path)})
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["1.0", "not_applicable"]
