"""The canvas rasteriser against independent renderers.

A scene is a small JSON drawing that the test hooks turn into draw commands
and rasterise; the same scene is drawn with pycairo (and skia-python for
sweep gradients) and both are compared as unpremultiplied RGBA: pixels whose
3 x 3 neighbourhood is uniform in the reference within 1 level, edge pixels
within 40, and a PSNR of at least 38 dB. The edge bound follows from our
fixed anti-aliasing: 4 x 4 point samples a pixel against cairo's near-exact
area coverage, so a near-axis edge or a thin sliver can be off by an eighth of
full coverage (32 levels) and curves add their 0.18 px flattening. Blend modes
are compared with cairo's operators within 2 levels on opaque backdrops (not
near black, where pixman's 8-bit arithmetic drifts by a few levels from the
float formulas). Pillow reads our PNG pages back to our own buffers exactly.
"""
import base64
import ctypes
import io
import json
import math

import cairo
import numpy as np
import pytest
import skia
from PIL import Image

from conftest import take_buffer


# ---------------------------------------------------------------- our side

def render(hooks, scene, page=0):
    """Premultiplied RGBA of one page of the scene, as an (h, w, 4) array."""
    data = json.dumps(scene).encode()
    out = ctypes.POINTER(ctypes.c_ubyte)()
    w, h = ctypes.c_uint(), ctypes.c_uint()
    err = ctypes.create_string_buffer(256)
    fn = hooks.mqh_raster_json_rgba
    fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint, ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)),
                   ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint), ctypes.c_char_p, ctypes.c_size_t]
    if fn(data, len(data), page, ctypes.byref(out), ctypes.byref(w), ctypes.byref(h), err, 256):
        raise ValueError(err.value.decode())
    raw = take_buffer(hooks, out, w.value * h.value * 4)
    return np.frombuffer(raw, np.uint8).reshape(h.value, w.value, 4)


def render_pngs(hooks, scene):
    data = json.dumps(scene).encode()
    out = ctypes.POINTER(ctypes.c_ubyte)()
    n = ctypes.c_size_t()
    err = ctypes.create_string_buffer(256)
    fn = hooks.mqh_raster_json_png
    fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)),
                   ctypes.POINTER(ctypes.c_size_t), ctypes.c_char_p, ctypes.c_size_t]
    if fn(data, len(data), ctypes.byref(out), ctypes.byref(n), err, 256):
        raise ValueError(err.value.decode())
    blob = take_buffer(hooks, out, n.value)
    pngs, pos = [], 0
    while pos < len(blob):
        size = int.from_bytes(blob[pos:pos + 4], "big")
        pngs.append(blob[pos + 4:pos + 4 + size])
        pos += 4 + size
    return pngs


def unpremultiply(px):
    px = px.astype(np.int64)
    a = px[..., 3:4]
    safe = np.where(a == 0, 1, a)
    rgb = np.where(a == 0, 0, np.minimum(255, (px[..., :3] * 255 + safe // 2) // safe))
    return np.concatenate([rgb, a], axis=-1)


# ---------------------------------------------------------------- cairo side

OPERATORS = [cairo.OPERATOR_OVER, cairo.OPERATOR_MULTIPLY, cairo.OPERATOR_SCREEN, cairo.OPERATOR_OVERLAY,
             cairo.OPERATOR_DARKEN, cairo.OPERATOR_LIGHTEN, cairo.OPERATOR_COLOR_DODGE, cairo.OPERATOR_COLOR_BURN,
             cairo.OPERATOR_HARD_LIGHT, cairo.OPERATOR_SOFT_LIGHT, cairo.OPERATOR_DIFFERENCE,
             cairo.OPERATOR_EXCLUSION, cairo.OPERATOR_HSL_HUE, cairo.OPERATOR_HSL_SATURATION,
             cairo.OPERATOR_HSL_COLOR, cairo.OPERATOR_HSL_LUMINOSITY, cairo.OPERATOR_ADD]


def flip_wrap(n, page_h):
    """An upward-space transform as the same transform in top-down page space."""
    flip = cairo.Matrix(1, 0, 0, -1, 0, page_h)
    return flip.multiply(n).multiply(flip)


def data_uri_surface(uri):
    payload = uri.split(",", 1)[1]
    img = Image.open(io.BytesIO(base64.b64decode(payload))).convert("RGBA")
    arr = np.asarray(img).astype(np.uint16)
    a = arr[..., 3:4]
    pre = np.concatenate([(arr[..., :3] * a + 127) // 255, a], axis=-1).astype(np.uint8)
    bgra = np.ascontiguousarray(pre[..., [2, 1, 0, 3]])
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, img.width, img.height)
    stride = surf.get_stride()
    buf = surf.get_data()
    for y in range(img.height):
        buf[y * stride:y * stride + img.width * 4] = bgra[y].tobytes()
    surf.mark_dirty()
    return surf


def cairo_render(scene, antialias=cairo.ANTIALIAS_DEFAULT):
    w, h = int(scene["width"]), int(scene["height"])
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surf)
    ctx.set_antialias(antialias)
    if not scene.get("transparent"):
        ctx.set_source_rgb(1, 1, 1)
        ctx.paint()
    state = {"fill": (0, 0, 0), "stroke": (0, 0, 0), "fo": 1.0, "so": 1.0, "op": cairo.OPERATOR_OVER}
    stack = []

    def source(kind):
        r, g, b = state[kind]
        ctx.set_source_rgba(r, g, b, state["fo" if kind == "fill" else "so"])
        ctx.set_operator(state["op"])

    def gradient(pattern, stops):
        for off, r, g, b, a in stops:
            pattern.add_color_stop_rgba(off, r, g, b, a * state["fo"])
        pattern.set_extend(cairo.EXTEND_PAD)
        return pattern

    def paint_page(pattern, entry):
        # The gradient lives in the current space; the area is the whole page.
        ctx.save()
        ctx.set_source(pattern)
        ctx.set_operator(state["op"])
        current = ctx.get_matrix()
        ctx.set_matrix(entry)
        ctx.rectangle(0, 0, w, h)
        ctx.set_matrix(current)
        ctx.fill()
        ctx.restore()

    entry = ctx.get_matrix()
    forms = {}

    def run(commands, h):
        stack = []
        for c in commands:
            op, args = c[0], c[1:]
            if op == "save":
                ctx.save()
                stack.append(dict(state))
            elif op == "restore":
                ctx.restore()
                state.clear()
                state.update(stack.pop())
            elif op == "translate":
                ctx.translate(*args)
            elif op == "scale":
                ctx.transform(flip_wrap(cairo.Matrix(args[0], 0, 0, args[1], 0, 0), h))
            elif op == "rotate":
                phi = -args[0]
                co, si = math.cos(phi), math.sin(phi)
                ctx.transform(flip_wrap(cairo.Matrix(co, si, -si, co, 0, 0), h))
            elif op == "concat":
                a, b, cc, d, e, f = args
                ctx.transform(flip_wrap(cairo.Matrix(a, -b, -cc, d, e, -f), h))
            elif op in ("fill_color", "stroke_color"):
                state["fill" if op == "fill_color" else "stroke"] = tuple(args)
            elif op == "line_width":
                ctx.set_line_width(args[0])
            elif op == "line_cap":
                ctx.set_line_cap(args[0])
            elif op == "line_join":
                ctx.set_line_join(args[0])
            elif op == "miter_limit":
                ctx.set_miter_limit(args[0])
            elif op == "dash":
                ctx.set_dash(args[0], args[1])
            elif op == "opacity":
                state["fo"], state["so"] = args
            elif op == "blend":
                state["op"] = OPERATORS[args[0]]
            elif op == "move":
                ctx.move_to(*args)
            elif op == "line":
                ctx.line_to(*args)
            elif op == "curve":
                ctx.curve_to(*args)
            elif op == "close":
                ctx.close_path()
            elif op in ("fill", "fill_evenodd"):
                ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if op == "fill_evenodd" else cairo.FILL_RULE_WINDING)
                source("fill")
                ctx.fill()
            elif op == "stroke":
                source("stroke")
                ctx.stroke()
            elif op == "fill_stroke":
                ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
                source("fill")
                ctx.fill_preserve()
                source("stroke")
                ctx.stroke()
            elif op == "rect":
                ctx.rectangle(*args)
                ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
                source("fill")
                ctx.fill()
            elif op == "clip_rect":
                ctx.rectangle(*args)
                ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
                ctx.clip()
            elif op == "clip":
                ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if args[0] else cairo.FILL_RULE_WINDING)
                ctx.clip()
            elif op == "axial":
                x0, y0, x1, y1, stops = args
                pattern = gradient(cairo.LinearGradient(x0, y0, x1, y1), stops)
                paint_page(pattern, entry)
            elif op == "radial":
                x0, y0, r0, x1, y1, r1, stops = args
                pattern = gradient(cairo.RadialGradient(x0, y0, r0, x1, y1, r1), stops)
                paint_page(pattern, entry)
            elif op == "image":
                x, y, bw, bh, uri, interpolate = args
                img = data_uri_surface(uri)
                ctx.save()
                ctx.translate(x, y)
                ctx.scale(bw / img.get_width(), bh / img.get_height())
                ctx.set_source_surface(img)
                ctx.get_source().set_filter(cairo.FILTER_BILINEAR if interpolate else cairo.FILTER_NEAREST)
                ctx.get_source().set_extend(cairo.EXTEND_PAD)
                ctx.rectangle(0, 0, img.get_width(), img.get_height())
                ctx.set_operator(state["op"])
                ctx.clip()
                ctx.paint_with_alpha(state["fo"])
                ctx.restore()
            elif op == "form":
                forms[args[0]] = args[1:]
            elif op in ("draw_form", "masked_form"):
                x, y, bw, bh, name = args[:5]
                fw, fh, isolated, commands_of_form = forms[name]
                outer = dict(state)

                def placed(commands_to_draw, fw=fw, fh=fh):
                    # The box with an identity transform: the form lands on (x, y, bw, bh).
                    ctx.save()
                    ctx.translate(x, y)
                    ctx.scale(bw / fw if fw > 0 else 1, bh / fh if fh > 0 else 1)
                    run(commands_to_draw, fh)
                    ctx.restore()

                if op == "draw_form" and not isolated:
                    placed(commands_of_form)
                else:
                    state.update(fo=1.0, so=1.0, op=cairo.OPERATOR_OVER)
                    ctx.push_group()
                    placed(commands_of_form)
                    content = ctx.pop_group()
                    mask = None
                    if op == "masked_form":
                        (layer_name, mode, _), = args[5]  # one alpha layer
                        assert mode == 1
                        lw, lh, _, layer_commands = forms[layer_name]
                        ctx.push_group()
                        placed(layer_commands, lw, lh)
                        mask = ctx.pop_group()
                    state.clear()
                    state.update(outer)
                    ctx.set_source(content)
                    ctx.set_operator(state["op"])
                    if mask is None:
                        ctx.paint_with_alpha(state["fo"])
                    else:
                        ctx.mask(mask)
                state.clear()
                state.update(outer)
            else:
                raise AssertionError(f"no cairo form for {op}")

    run(scene["pages"][0], h)
    surf.flush()
    stride = surf.get_stride()
    arr = np.frombuffer(surf.get_data(), np.uint8).reshape(h, stride)[:, :w * 4].reshape(h, w, 4)
    return arr[..., [2, 1, 0, 3]].copy()


# ---------------------------------------------------------------- comparison

def compare(ours, ref, edge_tol=40, flat_tol=1, min_psnr=38.0):
    a = unpremultiply(ours)
    b = unpremultiply(ref)
    h, w, _ = b.shape
    padded = np.pad(b, ((1, 1), (1, 1), (0, 0)), mode="edge")
    uniform = np.ones((h, w), bool)
    for dy in range(3):
        for dx in range(3):
            uniform &= np.all(padded[dy:dy + h, dx:dx + w] == b, axis=-1)
    diff = np.abs(a - b).max(axis=-1)
    flat_bad = np.argwhere(uniform & (diff > flat_tol))
    edge_bad = np.argwhere(~uniform & (diff > edge_tol))
    mse = float(np.mean((a - b).astype(np.float64) ** 2))
    psnr = math.inf if mse == 0 else 10 * math.log10(255 ** 2 / mse)
    assert not len(flat_bad), f"flat pixels differ, first at {flat_bad[:3].tolist()}: " \
        f"{a[tuple(flat_bad[0])].tolist()} vs {b[tuple(flat_bad[0])].tolist()}"
    assert not len(edge_bad), f"edge pixels differ by more than {edge_tol}, first at {edge_bad[:3].tolist()}: " \
        f"{a[tuple(edge_bad[0])].tolist()} vs {b[tuple(edge_bad[0])].tolist()}"
    assert psnr >= min_psnr, f"PSNR {psnr:.1f} dB"


def scene(commands, width=64, height=48, transparent=False, **extra):
    return dict(width=width, height=height, dpi=72, transparent=transparent, pages=[commands], **extra)


STAR = [["move", 32, 2], ["line", 44, 44], ["line", 4, 16], ["line", 60, 16], ["line", 20, 44], ["close"]]
BLOB = [["move", 8, 24], ["curve", 8, 2, 56, 2, 56, 24], ["curve", 56, 46, 30, 30, 8, 24], ["close"]]
OPEN = [["move", 8, 40], ["line", 20, 8], ["line", 34, 40], ["line", 50, 10]]
STOPS = [[0, 1, 0, 0, 1], [0.5, 0.1, 0.8, 0.2, 1], [1, 0, 0, 1, 1]]

SCENES = {
    "star nonzero": scene([["fill_color", 0.2, 0.3, 0.9]] + STAR + [["fill"]]),
    "star even-odd": scene([["fill_color", 0.9, 0.3, 0.1]] + STAR + [["fill_evenodd"]]),
    "curves": scene([["fill_color", 0, 0.5, 0]] + BLOB + [["fill"]]),
    "translucent overlap": scene([["opacity", 0.5, 1], ["fill_color", 1, 0, 0], ["rect", 6, 6, 30, 30],
                                  ["fill_color", 0, 0, 1], ["rect", 22, 14, 36, 28]], transparent=True),
    "transforms": scene([["translate", 30, 4], ["rotate", 0.5], ["scale", 1.5, 0.8],
                         ["concat", 1, 0.2, 0, 1, 2, 3], ["fill_color", 0.5, 0.1, 0.7], ["rect", 0, 0, 20, 14]]),
    "clips": scene([["clip_rect", 4, 4, 40, 30]] + STAR + [["clip", True], ["fill_color", 0, 0, 0],
                                                               ["rect", 0, 0, 64, 48]]),
    "miter joins, butt caps": scene([["line_width", 5], ["stroke_color", 0.1, 0.1, 0.6]] + OPEN + [["stroke"]]),
    "round joins and caps": scene([["line_width", 6], ["line_join", 1], ["line_cap", 1]] + OPEN + [["stroke"]]),
    "bevel joins, square caps": scene([["line_width", 5], ["line_join", 2], ["line_cap", 2]] + OPEN + [["stroke"]]),
    "miter limit": scene([["line_width", 4], ["miter_limit", 1.5]] + OPEN + [["stroke"]]),
    "dashes": scene([["line_width", 3], ["dash", [6, 3, 1, 3], 2]] + OPEN + [["stroke"]]),
    "dashed closed shape": scene([["line_width", 2], ["dash", [7, 4], 3]] + STAR + [["stroke"]]),
    "dashed polyline, round caps": scene([["line_width", 4], ["line_cap", 1], ["dash", [6, 5], 0]] + OPEN +
                                         [["stroke"]]),
    "fill and stroke": scene([["fill_color", 1, 0.8, 0], ["stroke_color", 0, 0, 0], ["line_width", 2]] + BLOB +
                             [["fill_stroke"]]),
    "stroke opacity": scene([["opacity", 1, 0.4], ["line_width", 8]] + OPEN + [["stroke"]], transparent=True),
    "axial shading": scene([["axial", 8, 8, 56, 40, STOPS]]),
    "axial shading, clipped, translated": scene([["clip_rect", 10, 6, 40, 30], ["translate", 10, 5],
                                                 ["scale", 0.8, 1.2], ["axial", 0, 10, 40, 10, STOPS]]),
    "radial shading, two circles": scene([["radial", 20, 20, 4, 36, 24, 22, STOPS]], pdf_luminance=True),
    "radial shading, focus inside": scene([["radial", 30, 22, 0, 34, 24, 20, STOPS]]),
    "isolated form at half opacity": scene([
        ["form", "f", 32, 24, True, [["fill_color", 1, 0, 0], ["rect", 2, 2, 18, 14],
                                     ["fill_color", 0, 0, 1], ["rect", 10, 8, 18, 14]]],
        ["opacity", 0.5, 1], ["draw_form", 4, 4, 48, 36, "f"]], transparent=True),
    "plain form at half opacity": scene([
        ["form", "f", 32, 24, False, [["fill_color", 1, 0, 0], ["rect", 2, 2, 18, 14],
                                      ["fill_color", 0, 0, 1], ["rect", 10, 8, 18, 14]]],
        ["opacity", 0.5, 1], ["draw_form", 4, 4, 48, 36, "f"]], transparent=True),
    "masked form, alpha layer": scene([
        ["form", "content", 64, 48, False, [["axial", 0, 0, 64, 0, STOPS]]],
        ["form", "mask", 64, 48, False, [["opacity", 0.6, 1]] + STAR + [["fill"]]],
        ["masked_form", 0, 0, 64, 48, "content", [["mask", 1, 0]]]]),
}


@pytest.mark.parametrize("name", sorted(SCENES))
def test_scene_matches_cairo(hooks, name):
    s = SCENES[name]
    compare(render(hooks, s), cairo_render(s))


def test_dashed_curve_matches_cairo(hooks):
    # Dash ends along a curve follow each renderer's own flattening (the arc lengths differ by
    # the tolerances), so this edge-heavy picture gets a lower PSNR floor.
    s = scene([["line_width", 3], ["line_cap", 1], ["dash", [4, 5], 0]] + BLOB + [["stroke"]])
    compare(render(hooks, s), cairo_render(s), min_psnr=35.0)


def _png_uri(rgba, w, h):
    buf = io.BytesIO()
    Image.frombytes("RGBA", (w, h), bytes(rgba)).save(buf, "PNG")
    return "data:image/png;base64," + base64.b64encode(buf.getvalue()).decode()


@pytest.mark.parametrize("interpolate", [False, True])
def test_images_match_cairo(hooks, interpolate):
    rng = np.random.default_rng(7)
    px = rng.integers(0, 256, (6, 5, 4), dtype=np.uint8)
    # Nearest sampling keeps texels as they are, transparent ones included; bilinear mixes of
    # transparent and opaque texels have low alphas, where un-premultiplying magnifies rounding,
    # so that case uses an opaque image.
    px[..., 3] = np.where(px[..., 3] < 60, 0, px[..., 3]) if not interpolate else 255
    uri = _png_uri(px.tobytes(), 5, 6)
    s = scene([["opacity", 0.8, 1], ["image", 4, 3, 40, 36, uri, interpolate]], transparent=True)
    # Grid-aligned integer scaling: cairo and we agree except for rounding (pixman's bilinear
    # weights have 7 bits).
    compare(render(hooks, s), cairo_render(s), edge_tol=4 if interpolate else 2)


@pytest.mark.parametrize("mode", range(17))
def test_blend_modes_match_cairo_operators(hooks, mode):
    # An opaque backdrop of colour bands, a translucent and an opaque source over it.
    cmds = []
    for i, colour in enumerate([(0.9, 0.1, 0.2), (0.2, 0.7, 0.3), (0.1, 0.2, 0.9), (0.95, 0.9, 0.1),
                                (0.5, 0.5, 0.5), (0.25, 0.25, 0.25), (1, 1, 1), (0.6, 0.2, 0.8)]):
        cmds += [["fill_color", *colour], ["rect", i * 8, 0, 8, 32]]
    cmds += [["blend", mode], ["fill_color", 0.8, 0.4, 0.1], ["rect", 0, 4, 64, 10],
             ["opacity", 0.6, 1], ["fill_color", 0.2, 0.6, 0.9], ["rect", 0, 18, 64, 10]]
    s = scene(cmds, height=32)
    ours, ref = unpremultiply(render(hooks, s)), unpremultiply(cairo_render(s))
    diff = np.abs(ours - ref).max()
    # Colour dodge and burn divide by the source: pixman's 8-bit combiners land up to 5 levels
    # from the float formulas (130 where cb / (1 - cs) = 0.10196 / 0.2 gives exactly 130.0).
    assert diff <= (5 if mode in (6, 7) else 2), f"mode {mode}: max difference {diff}"


def test_conic_sweep_matches_skia(hooks):
    stops = [[0, 1, 0, 0, 1], [0.3, 1, 1, 0, 1], [0.7, 0, 0.6, 1, 1], [1, 1, 0, 0, 1]]
    for start in (0.0, 35.0):
        s = scene([["conic", 30, 24, start, stops]])
        ours = render(hooks, s)
        surface = skia.Surface(64, 48)
        canvas = surface.getCanvas()
        colors = [skia.Color4f(r, g, b, a) for _, r, g, b, a in stops]
        # Our sweep starts on the upward axis (up on the page) and turns clockwise on screen;
        # skia's starts on +x: rotate its start by -90 degrees plus the start angle.
        shader = skia.GradientShader.MakeSweep(30, 24, [c.toColor() for c in colors], [p[0] for p in stops],
                                               localMatrix=skia.Matrix.RotateDeg(start - 90, (30, 24)))
        canvas.drawPaint(skia.Paint(Shader=shader))
        ref = surface.makeImageSnapshot().toarray()[..., [2, 1, 0, 3]]
        # Skip the centre, where a pixel spans every angle.
        ours = ours.copy()
        ref = ref.copy()
        ours[22:27, 28:33] = ref[22:27, 28:33]
        compare(ours, ref)


def test_png_pages_read_back_exactly(hooks):
    s = dict(width=40, height=30, dpi=72, transparent=True,
             pages=[[["opacity", 0.37, 1], ["fill_color", 0.9, 0.5, 0.1]] + STAR + [["fill"]],
                    [["meta", "__mq_page_presentation", "0,0,0,1"], ["fill_color", 0, 0, 1],
                     ["rect", 0, 0, 10, 5]]])
    pngs = render_pngs(hooks, s)
    assert len(pngs) == 2
    for page, png in enumerate(pngs):
        img = Image.open(io.BytesIO(png))
        assert img.mode == "RGBA"
        got = np.asarray(img).astype(np.int64)
        assert np.array_equal(got, unpremultiply(render(hooks, s, page)))
    assert Image.open(io.BytesIO(pngs[1])).size == (30, 40)


def test_page_geometry_numbers(hooks):
    # Bleed 3 pt, crop marks: the margin is 6 pt; rotation 1 turns the page a quarter counter-clockwise.
    s = dict(width=20, height=10, dpi=144, transparent=True,
             pages=[[["meta", "__mq_page_presentation", "3000,1,0,0"], ["rect", 0, 0, 2, 2]],
                    [["meta", "__mq_page_presentation", "0,0,0,1"], ["rect", 0, 0, 2, 2]],
                    [["meta", "__mq_page_presentation", "0,0,0,2"], ["rect", 0, 0, 2, 2]]])
    first = render(hooks, s, 0)
    assert first.shape[:2] == (44, 64)  # (10 + 12) x (20 + 12) pt at 2 px per pt
    assert np.argwhere(first[..., 3] == 255).min(axis=0).tolist()[:2] == [12, 12]
    second = render(hooks, s, 1)
    assert second.shape[:2] == (40, 20)
    ys, xs = np.nonzero(second[..., 3])
    assert (ys.min(), ys.max(), xs.min(), xs.max()) == (36, 39, 0, 3)  # bottom-left
    third = render(hooks, s, 2)
    ys, xs = np.nonzero(third[..., 3])
    assert (ys.min(), ys.max(), xs.min(), xs.max()) == (0, 3, 16, 19)  # top-right
