"""Outlines in one comparable form: fontTools pens and the engine's segment
lists both become closed contours of ("L", end), ("Q", control, end) and
("C", c1, c2, end) segments with an explicit start point, zero-length lines
dropped, each contour rotated to start at its smallest point."""
from fontTools.pens.basePen import decomposeQuadraticSegment
from fontTools.pens.recordingPen import DecomposingRecordingPen


def _close(contours, start, segs):
    if start is None:
        return
    last = segs[-1][-1] if segs else start
    if last != start:
        segs.append(("L", start))
    segs = [s for i, s in enumerate(segs)
            if not (s[0] == "L" and s[1] == (segs[i - 1][-1] if i else start))]
    if segs:
        contours.append((start, segs))


def from_pen(recording):
    contours, start, segs, cur = [], None, [], None
    for op, args in recording:
        if op == "moveTo":
            _close(contours, start, segs)
            start = cur = tuple(args[0])
            segs = []
        elif op == "lineTo":
            cur = tuple(args[0])
            segs.append(("L", cur))
        elif op == "curveTo":
            pts = [tuple(p) for p in args]
            segs.append(("C",) + tuple(pts))
            cur = pts[-1]
        elif op == "qCurveTo":
            pts = [tuple(p) if p is not None else None for p in args]
            if pts[-1] is None:  # a contour of off-curve points only
                offs = pts[:-1]
                first = ((offs[-1][0] + offs[0][0]) / 2, (offs[-1][1] + offs[0][1]) / 2)
                start = cur = first
                segs = []
                pts = offs + [first]
            for c, e in decomposeQuadraticSegment(pts):
                segs.append(("Q", tuple(c), tuple(e)))
            cur = tuple(pts[-1])
        elif op in ("closePath", "endPath"):
            _close(contours, start, segs)
            start, segs = None, []
    _close(contours, start, segs)
    return normalise(contours)


def from_segments(segments):
    contours, start, segs = [], None, []
    for s in segments:
        kind, v = s[0], s[1:]
        if kind == 0:
            _close(contours, start, segs)
            start, segs = (v[0], v[1]), []
        elif kind == 1:
            segs.append(("L", (v[0], v[1])))
        elif kind == 2:
            segs.append(("Q", (v[0], v[1]), (v[2], v[3])))
        elif kind == 3:
            segs.append(("C", (v[0], v[1]), (v[2], v[3]), (v[4], v[5])))
        elif kind == 4:
            _close(contours, start, segs)
            start, segs = None, []
    _close(contours, start, segs)
    return normalise(contours)


def normalise(contours):
    out = []
    for start, segs in contours:
        ends = [start] + [s[-1] for s in segs[:-1]]  # start point of each segment
        k = min(range(len(segs)), key=lambda i: (round(ends[i][0], 2), round(ends[i][1], 2)))
        out.append(segs[k:] + segs[:k])
    return sorted(out, key=lambda c: [round(x, 2) for s in c[:1] for p in s[1:] for x in p])


def flat(contours):
    return [(s[0], len(s)) for c in contours for s in c], [x for c in contours for s in c for p in s[1:] for x in p]


def same(a, b, tol=1e-3):
    ka, va = flat(a)
    kb, vb = flat(b)
    return ka == kb and len(va) == len(vb) and all(abs(x - y) <= tol for x, y in zip(va, vb))


def pen_outline(glyph_set, name, font=None):
    """The glyph as fontTools draws it; for 'glyf' fonts from the glyf table
    itself (the glyph set moves outlines to the hmtx side bearing)."""
    if font is not None and "glyf" in font:
        from fontTools.pens.recordingPen import RecordingPen
        from fontTools.ttLib.tables._g_l_y_f import Glyph
        glyf = font["glyf"]
        coords, ends, flags = glyf[name].getCoordinates(glyf)  # composites resolved
        flat = Glyph()
        flat.numberOfContours = len(ends)
        flat.coordinates, flat.endPtsOfContours, flat.flags = coords, ends, flags
        pen = RecordingPen()
        flat.draw(pen, glyf)
        return from_pen(pen.value)
    pen = DecomposingRecordingPen(glyph_set)
    glyph_set[name].draw(pen)
    return from_pen(pen.value)
