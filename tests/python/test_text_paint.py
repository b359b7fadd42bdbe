"""Text painting through the test hooks, against independent oracles:
Unicode's BidiCharacterTest.txt for the visual order of drawn runs, fontTools
outlines for the ink that cuts an underline, and WeasyPrint for where the
words of left, centred, right and justified lines stand."""
import ctypes
import json
import pathlib

import pytest

from conftest import take_buffer

ROOT = pathlib.Path(__file__).resolve().parents[2]
FONTS = ROOT / "src" / "font" / "faces" / "preview_fonts"
SANS = FONTS / "MiralotenPreviewSans-Regular.ttf"
BIDI_TEST = pathlib.Path("/usr/share/unicode/BidiCharacterTest.txt")

# The explicit embedding, override and isolate controls: drawing keeps none
# of them, so they are compared without.
REMOVED = set(range(0x202A, 0x202F)) | set(range(0x2066, 0x206A))


def call(hooks, name, argtypes, *args):
    fn = getattr(hooks, name)
    fn.restype = ctypes.c_void_p
    fn.argtypes = argtypes + [ctypes.POINTER(ctypes.c_size_t)]
    n = ctypes.c_size_t()
    return json.loads(take_buffer(hooks, fn(*args, ctypes.byref(n)), n.value))


def draw_line(hooks, text, direction, bidi_mode):
    raw = text.encode()
    return call(hooks, "mqh_draw_text_line", [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int],
                raw, len(raw), direction, bidi_mode)


def visual_from_runs(runs):
    """The characters left to right: a run marked right to left is reversed."""
    out = []
    for _, text in runs:
        if text.startswith("\u202e"):
            out.extend(reversed(text[1:-1]))
        elif text.startswith("\u202d"):
            out.extend(text[1:-1])
        else:
            out.extend(text)
    return out


def bidi_cases():
    if not BIDI_TEST.exists():
        return []
    cases = []
    for raw in BIDI_TEST.read_text(encoding="utf-8").splitlines():
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        fields = line.split(";")
        codes = [int(c, 16) for c in fields[0].split()]
        levels = fields[3].split()
        order = [int(i) for i in fields[4].split()]
        # Drawing cuts lines at tabs and drops soft hyphens; a line holds no
        # paragraph separator.
        if any(c in (0x09, 0xAD, 0x0A, 0x0D, 0x1C, 0x1D, 0x1E, 0x85, 0x2029) for c in codes):
            continue
        cases.append((codes, int(fields[1]), levels, order))
    return cases


def test_drawn_runs_follow_bidi_character_test(hooks):
    cases = bidi_cases()
    if not cases:
        pytest.skip("unicode-data is not installed")
    failures = []
    for codes, direction, levels, order in cases:
        text = "".join(map(chr, codes))
        runs = draw_line(hooks, text, 1 if direction == 1 else 0, 5 if direction == 2 else 0)
        # Characters the file leaves out (level x) are dropped from both sides.
        kept = {i for i, lv in enumerate(levels) if lv != "x"}
        expected = [chr(codes[i]) for i in order if codes[i] not in REMOVED]
        drawn = [c for c in visual_from_runs(runs) if ord(c) not in REMOVED]
        left_out = {chr(codes[i]) for i in range(len(codes)) if i not in kept}
        drawn = [c for c in drawn if c not in left_out or c in expected]
        if drawn != expected:
            failures.append((text, direction, expected, drawn))
    assert not failures, (len(failures), len(cases), failures[:3])


def ink_intervals(hooks, font, text, size, top, bottom):
    data = font.read_bytes()
    raw = text.encode()
    return call(hooks, "mqh_glyph_ink_intervals",
                [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int64,
                 ctypes.c_double, ctypes.c_double],
                data, len(data), raw, len(raw), round(size * 1000), top, bottom)


def outline_extent_in_band(font_path, char, size, top, bottom):
    """The x-extent (pt) of a glyph's outline inside the band [top, bottom]
    below the baseline, from fontTools' outline, curves sampled densely."""
    from fontTools.pens.recordingPen import DecomposingRecordingPen
    from fontTools.ttLib import TTFont

    font = TTFont(font_path)
    glyph_set = font.getGlyphSet()
    name = font.getBestCmap()[ord(char)]
    pen = DecomposingRecordingPen(glyph_set)
    glyph_set[name].draw(pen)
    scale = size / font["head"].unitsPerEm
    xs = []

    def point(p):
        return p[0] * scale, -p[1] * scale

    def visit(a, b):
        (x0, y0), (x1, y1) = a, b
        for e in (top, bottom):
            if (y0 - e) * (y1 - e) < 0:
                xs.append(x0 + (x1 - x0) * (e - y0) / (y1 - y0))
        if top < y1 < bottom:
            xs.append(x1)

    current = start = None
    for op, args in pen.value:
        if op == "moveTo":
            current = start = point(args[0])
            if top < current[1] < bottom:
                xs.append(current[0])
        elif op == "lineTo":
            p = point(args[0])
            visit(current, p)
            current = p
        elif op in ("qCurveTo", "curveTo"):
            # Decompose implied on-curve points, then sample each piece.
            pts = [current] + [point(a) for a in args]
            if op == "qCurveTo":
                pieces = []
                on = pts[0]
                for i in range(1, len(pts) - 1):
                    ctrl = pts[i]
                    nxt = pts[i + 1] if i + 1 == len(pts) - 1 else ((pts[i][0] + pts[i + 1][0]) / 2,
                                                                    (pts[i][1] + pts[i + 1][1]) / 2)
                    pieces.append((on, ctrl, nxt))
                    on = nxt
                for p0, c, p1 in pieces:
                    prev = p0
                    for k in range(1, 401):
                        t = k / 400
                        q = ((1 - t) ** 2 * p0[0] + 2 * t * (1 - t) * c[0] + t * t * p1[0],
                             (1 - t) ** 2 * p0[1] + 2 * t * (1 - t) * c[1] + t * t * p1[1])
                        visit(prev, q)
                        prev = q
            else:
                p0, c1, c2, p1 = pts
                prev = p0
                for k in range(1, 401):
                    t = k / 400
                    u = 1 - t
                    q = (u ** 3 * p0[0] + 3 * u * u * t * c1[0] + 3 * u * t * t * c2[0] + t ** 3 * p1[0],
                         u ** 3 * p0[1] + 3 * u * u * t * c1[1] + 3 * u * t * t * c2[1] + t ** 3 * p1[1])
                    visit(prev, q)
                    prev = q
            current = pts[-1]
        elif op in ("closePath", "endPath"):
            if current and start:
                visit(current, start)
            current = start
    return (min(xs), max(xs)) if xs else None


@pytest.mark.parametrize("face", ["MiralotenPreviewSans-Regular.ttf", "MiralotenPreviewSerif-Italic.ttf",
                                  "MiralotenPreviewMono-Bold.ttf"])
@pytest.mark.parametrize("size", [12, 24, 48])
def test_underline_gaps_match_fonttools_outlines(hooks, face, size):
    pytest.importorskip("fontTools")
    path = FONTS / face
    top, bottom = 0.08 * size, 0.16 * size
    for char in "pgyj":
        got = ink_intervals(hooks, path, char, size, top, bottom)
        want = outline_extent_in_band(path, char, size, top, bottom)
        assert want is not None and len(got) == 1, (char, got, want)
        start, end = got[0][0] / 1000, got[0][1] / 1000
        assert abs(start - want[0]) <= 0.01 and abs(end - want[1]) <= 0.01, (char, got, want)


PROSE = ("Far out in the uncharted backwaters of the unfashionable end of the western spiral arm of the "
         "Galaxy lies a small unregarded yellow sun. Orbiting this at a distance of roughly ninety two "
         "million miles is an utterly insignificant little blue green planet whose ape descended life "
         "forms are so amazingly primitive that they still think digital watches are a pretty neat idea.")


def word_positions(hooks, text, width, size, align):
    data = SANS.read_bytes()
    raw = text.encode()
    got = call(hooks, "mqh_paragraph_word_positions",
               [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int64, ctypes.c_int64,
                ctypes.c_int],
               data, len(data), raw, len(raw), round(size * 1000), round(width * 1000), align)
    lines = {}
    for line, x, word in got:
        lines.setdefault(line, []).append((word, x / 1000))
    return [lines[k] for k in sorted(lines)]


def weasyprint_word_positions(text, width, size, align):
    weasyprint = pytest.importorskip("weasyprint")
    words = "".join(f"<span>{w}</span> " for w in text.split())
    html = (f"<style>@font-face {{ font-family: Probe; src: url({SANS.as_uri()}) }}"
            f"@page {{ size: 2000pt 20000pt; margin: 0 }} body {{ margin: 0 }}"
            f"p {{ font-family: Probe; font-size: {size}pt; width: {width}pt; margin: 0; line-height: 1.2;"
            f" text-align: {align}; hyphens: manual; font-kerning: normal }}</style><p>{words}</p>")
    doc = weasyprint.HTML(string=html).render()
    lines = []

    def walk(box):
        if type(box).__name__ == "LineBox":
            found = []

            def texts(b):
                if type(b).__name__ == "TextBox" and b.text.strip():
                    found.append((b.text.strip(), b.position_x * 0.75))
                for child in getattr(b, "children", []):
                    texts(child)
            texts(box)
            lines.append(found)
            return
        for child in getattr(box, "children", []):
            walk(child)
    walk(doc.pages[0]._page_box)
    return [line for line in lines if line]


@pytest.mark.parametrize("align,code", [("left", 0), ("center", 1), ("right", 2), ("justify", 3)])
@pytest.mark.parametrize("width", [240, 333])
def test_aligned_words_stand_where_weasyprint_puts_them(hooks, align, code, width):
    oracle = weasyprint_word_positions(PROSE, width, 12, align)
    ours = word_positions(hooks, PROSE, width, 12, code)
    compared = 0
    for mine, theirs in zip(ours, oracle):
        if [w for w, _ in mine] != [w for w, _ in theirs]:
            break  # a line broken elsewhere (a near tie): later lines differ too
        for (word, x), (_, wx) in zip(mine, theirs):
            assert abs(x - wx) <= 0.05, (align, word, x, wx)
        compared += 1
    assert compared >= 2
