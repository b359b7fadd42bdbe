"""Text drawn as it was measured, shaped or not: invisible characters (joiners,
direction marks and controls, U+FEFF) take no room and draw nothing; every run
a fallback face draws advances as far as layout measured it, in scripts the
shaper covers (Arabic, Devanagari) and in those it does not (Bengali, Tamil);
an unshaped writer draws right-to-left words in visual order; reflow bindings
write what render_pdf writes.

Oracles: the content stream and the fonts' /W read with pikepdf, pdftotext
words and positions, the ink of page images. The fonts are made here with
fontTools: a box for every glyph, the advances chosen so that each fault
shows."""
import io
import re
import subprocess

import pikepdf
import pytest
from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from PIL import Image

import _miraloten
from engine_support import options, word_pages

dispatch = _miraloten._dispatch

BENGALI = "\u09ac\u09be\u0982\u09b2\u09be"                    # বাংলা
TAMIL = "\u0ba4\u0bae\u0bbf\u0bb4\u0bcd"                      # தமிழ்
ARABIC = "\u0627\u0644\u0639\u0631\u0628\u064a\u0629"         # العربية
DEVANAGARI = "\u0939\u093f\u0928\u094d\u0926\u0940"           # हिन्दी
MARKS = "\u0982\u0bcd\u094d"                                  # drawn with no advance
CONTROLS = "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"
INVISIBLE = ["\u200b", "\u200c", "\u200d", "\u200e", "\u200f", "\u2060", "\ufeff"]


def build_font(family, chars, advance_of, fea, marks=()):
    """A TrueType face mapping `chars` (glyph "u<hex>", a box each, zero-width
    glyphs empty), with the advances `advance_of(char)` and features `fea`."""
    names = {c: f"u{ord(c):04X}" for c in chars}
    extra = re.findall(r"\b(u[0-9A-F]{4}\.\w+)", fea)
    order = [".notdef"] + list(names.values()) + sorted(set(extra))
    advances = {".notdef": 500, **{names[c]: advance_of(c) for c in chars}}
    for name in extra:
        advances[name] = 150
    glyphs = {}
    for name in order:
        pen = TTGlyphPen(None)
        width = advances[name]
        if width > 0 and name != names.get(" "):
            pen.moveTo((50, 0)), pen.lineTo((50, 700)), pen.lineTo((width - 50, 700)), pen.lineTo((width - 50, 0))
            pen.closePath()
        glyphs[name] = pen.glyph()
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({ord(c): n for c, n in names.items()})
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (advances[n], 0) for n in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    mark_names = " ".join(names[c] for c in marks)
    fea += f"\ntable GDEF {{ GlyphClassDef , , [{mark_names}], ; }} GDEF;\n" if marks else ""
    addOpenTypeFeaturesFromString(fb.font, fea)
    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()


LATIN = " abcdxyAV()-"


@pytest.fixture(scope="module")
def fonts(tmp_path_factory):
    """Base: Latin in a monospace of 600 units, kerning A V, and widths for
    two invisible characters and the direction controls (as some faces give
    them). Scripts: Bengali, Tamil, Arabic and Devanagari, whose GSUB lists
    only "arab" and "dev2" (the shaper then refuses Bengali and Tamil), a
    narrow initial lam, marks of no advance, and wide invisible characters."""
    folder = tmp_path_factory.mktemp("fonts")
    base = build_font("Base", LATIN + "\u200d\ufeff" + CONTROLS, lambda c: 600,
                      "languagesystem DFLT dflt;\nlanguagesystem latn dflt;\nfeature kern { pos u0041 u0056 -200; } kern;")
    script_chars = sorted(set(BENGALI + TAMIL + ARABIC + DEVANAGARI)) + ["\u200c", "\u2060"] + list(CONTROLS)
    scripts = build_font("Scripts", "".join(script_chars),
                         lambda c: 0 if c in MARKS else 500 if c in "\u200c\u2060" + CONTROLS else 400 + 37 * (ord(c) % 7),
                         "languagesystem arab dflt;\nlanguagesystem dev2 dflt;\n"
                         "feature init { sub u0644 by u0644.init; } init;", marks=MARKS)
    paths = []
    for name, data in (("Base.ttf", base), ("Scripts.ttf", scripts)):
        (folder / name).write_bytes(data)
        paths.append(str(folder / name))
    return paths


def engine(fonts, shaping=True, measurement=True):
    return dispatch(None, "PdfEngine.new", options(font_files=fonts, text_shaping=shaping,
                                                   shaped_measurement=measurement))


ITEMS = pytest.mark.parametrize("shaping, measurement", [(True, True), (False, True), (True, False), (False, False)],
                                ids=["shaped", "writer-unshaped", "measurement-unshaped", "unshaped"])


def text_runs(pdf):
    """Every string drawn on the first page: (baseline, x, font family, glyph ids,
    advance in points by the font's /W and /DW and the TJ adjustments)."""
    doc = pikepdf.open(io.BytesIO(pdf))
    page = doc.pages[0]
    fonts, families = {}, {}
    for name, font in page.Resources.Font.items():
        widths, default = {}, 1000
        if font.Subtype == "/Type0":
            cid = font.DescendantFonts[0]
            default = float(cid.get("/DW", 1000))
            w = list(cid.get("/W", []))
            for i in range(0, len(w), 2):
                for k, v in enumerate(w[i + 1]):
                    widths[int(w[i]) + k] = float(v)
        fonts[name] = (widths, default)
        families[name] = str(font.BaseFont).split("+")[-1]
    runs, font, size, x, y = [], None, 0, 0.0, 0.0
    for operands, op in pikepdf.parse_content_stream(page):
        op = str(op)
        if op == "BT":
            x = y = 0.0
        elif op == "Tf":
            font, size = str(operands[0]), float(operands[1])
        elif op == "Td":
            x, y = x + float(operands[0]), y + float(operands[1])
        elif op in ("Tj", "TJ"):
            widths, default = fonts[font]
            glyphs, advance = [], 0.0
            for item in (operands[0] if op == "TJ" else [operands[0]]):
                if isinstance(item, pikepdf.String):
                    data = bytes(item)
                    for i in range(0, len(data), 2):
                        g = data[i] << 8 | data[i + 1]
                        glyphs.append(g)
                        advance += widths.get(g, default) * size / 1000
                else:
                    advance -= float(item) * size / 1000
            runs.append((round(y, 3), x, families[font], glyphs, advance, op))
    return runs


def text_operations(pdf, page):
    """The text-showing operations of a page: (operator, their operands)."""
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        return [(str(op), pikepdf.unparse_content_stream([(operands, op)]))
                for operands, op in pikepdf.parse_content_stream(doc.pages[page]) if str(op) in ("Tj", "TJ")]


def glyph_ids(path, text):
    font = TTFont(path)
    cmap, order = font.getBestCmap(), font.getGlyphOrder()
    return [order.index(cmap[ord(c)]) for c in text]


@ITEMS
def test_every_drawn_run_advances_as_far_as_it_was_measured(fonts, shaping, measurement):
    html = "".join(f"<p>x {word} y</p>" for word in (BENGALI, TAMIL, ARABIC, DEVANAGARI))
    pdf = dispatch(engine(fonts, shaping, measurement), "PdfEngine.render_pdf",
                   [html, "body { font: 12pt Base }", None])
    runs = text_runs(pdf)
    lines = {}
    for run in runs:
        lines.setdefault(run[0], []).append(run)
    assert len(lines) == 4 and all(len(line) == 3 for line in lines.values())
    for line in lines.values():
        line.sort(key=lambda r: r[1])
        for run, following in zip(line, line[1:]):
            # Layout put the next run where this one's measured width ends.
            assert run[4] == pytest.approx(following[1] - run[1], abs=0.03), (run, following)
    bengali, tamil, arabic, devanagari = (line[1] for _, line in sorted(lines.items(), reverse=True))
    # The shaper covers Arabic (its narrow initial lam) and Devanagari only.
    assert [r[5] for r in (bengali, tamil, arabic, devanagari)] == (
        ["Tj", "Tj", "TJ", "TJ"] if shaping and measurement else ["Tj"] * 4)
    nominal = sum(400 + 37 * (ord(c) % 7) for c in ARABIC) * 12 / 1000
    assert (arabic[4] < nominal - 1) == (shaping and measurement)
    # A mark drawn unshaped has its own advance, none, in /W.
    with pikepdf.open(io.BytesIO(pdf)) as doc:
        scripts = [f for f in doc.pages[0].Resources.Font.values()
                   if "Scripts" in str(f.BaseFont)][0].DescendantFonts[0]
        w = list(scripts.W)
        widths = {int(w[i]): float(w[i + 1][0]) for i in range(0, len(w), 2)}
    assert widths[glyph_ids(fonts[1], "\u0bcd")[0]] == 0


@ITEMS
def test_unshaped_right_to_left_words_are_drawn_in_visual_order_without_controls(fonts, tmp_path, shaping,
                                                                                 measurement):
    html = f"<p>x {ARABIC} y</p><p>x <bdi>{ARABIC} ab</bdi> y</p><p dir=rtl>ab cd</p>"
    pdf = dispatch(engine(fonts, shaping, measurement), "PdfEngine.render_pdf",
                   [html, "@page { size: 300pt 200pt; margin: 0 } body { margin: 0; font: 12pt Base }", None])
    runs = text_runs(pdf)
    controls = set(glyph_ids(fonts[0], CONTROLS) + glyph_ids(fonts[1], CONTROLS))
    assert not controls & {g for run in runs for g in run[3]}
    assert 0 not in {g for run in runs for g in run[3]}
    if not (shaping and measurement):
        logical = glyph_ids(fonts[1], ARABIC)
        arabic = [run[3] for run in runs if "Scripts" in run[2]]
        assert arabic == [logical[::-1]] * 2
    # The right-to-left line ends at the right edge, its words left to right.
    words = word_pages(pdf, tmp_path)[0]
    last = [w for w in words if w[2] in ("ab", "cd") and w[1] == max(v[1] for v in words)]
    assert [w[2] for w in sorted(last)] == ["ab", "cd"]
    assert sorted(last)[1][0] == pytest.approx(300 - 2 * 7.2, abs=0.05)


def line_text_x(words):
    """Per line (by baseline), the x of its word "x"."""
    return [x for x, _, text in sorted(words, key=lambda w: w[1]) if text == "x"]


@pytest.mark.parametrize("shaping", [True, False], ids=["shaped", "unshaped"])
def test_invisible_characters_take_no_room(fonts, tmp_path, shaping):
    html = "<div>ab x</div>" + "".join(f"<div>a{c}b x</div>" for c in INVISIBLE)
    css = "@page { size: 120px 90px; margin: 0 } body { margin: 0; font: 10px/10px Base }"
    pdf = dispatch(engine(fonts, shaping), "PdfEngine.render_pdf", [html, css, None])
    words = word_pages(pdf, tmp_path)[0]
    assert line_text_x(words) == [pytest.approx(13.5, abs=0.01)] * 8
    # Nothing drawn for them, and the letters keep their order (U+FEFF is
    # no Arabic letter to turn the line right to left).
    assert {g for run in text_runs(pdf) for g in run[3]} <= set(glyph_ids(fonts[0], "abx "))
    path = tmp_path / "doc.pdf"
    path.write_bytes(pdf)
    raw = subprocess.run(["pdftotext", "-raw", str(path), "-"], capture_output=True, text=True, check=True).stdout
    assert [line for line in raw.split("\n") if line.strip()] == ["ab x"] * 8


@pytest.mark.parametrize("family", ["Courier", "Helvetica"])
def test_invisible_characters_take_no_room_in_a_standard_font(tmp_path, family):
    # Set in a standard font they were written as "?" at its width.
    html = "<div>ab x</div>" + "".join(f"<div>a{c}b x</div>" for c in INVISIBLE)
    css = f"@page {{ size: 120px 90px; margin: 0 }} body {{ margin: 0; font: 10px/10px {family} }}"
    pdf = dispatch(dispatch(None, "PdfEngine.new", options()), "PdfEngine.render_pdf", [html, css, None])
    words = word_pages(pdf, tmp_path)[0]
    assert line_text_x(words) == [line_text_x(words)[0]] * 8
    path = tmp_path / "doc.pdf"
    path.write_bytes(pdf)
    raw = subprocess.run(["pdftotext", "-raw", str(path), "-"], capture_output=True, text=True, check=True).stdout
    assert [line for line in raw.split("\n") if line.strip()] == ["ab x"] * 8


@pytest.mark.parametrize("shaping", [True, False], ids=["shaped", "unshaped"])
def test_invisible_characters_take_no_room_in_page_images(fonts, shaping):
    html = "<div>ab x</div>" + "".join(f"<div>a{c}b x</div>" for c in INVISIBLE)
    css = "@page { size: 120px 90px; margin: 0 } body { margin: 0; font: 10px/10px Base }"
    png = dispatch(engine(fonts, shaping), "PdfEngine.render_image_pages", [html, css, 192])[0]
    image = Image.open(io.BytesIO(png)).convert("L")
    scale = image.width / 120
    rightmost = []
    for line in range(8):
        rows = range(int(line * 10 * scale) + 2, int((line + 1) * 10 * scale) - 2)
        ink = [x for x in range(image.width) if any(image.getpixel((x, y)) < 128 for y in rows)]
        rightmost.append(max(ink))
    # Every "x" ends where the first line's does: 3 boxes of 6 px then x.
    assert rightmost == [rightmost[0]] * 8
    assert rightmost[0] == pytest.approx(24 * scale - 0.5 * scale, abs=1.5)


def test_reflow_bindings_write_unshaped_text_when_the_engine_does_not_shape(fonts, tmp_path):
    html = "<p>{{name}} waves: AVAV</p>"
    css = "body { font: 12pt Base }"
    for shaping, measurement in ((False, True), (True, False), (True, True)):
        e = engine(fonts, shaping, measurement)
        doc = dispatch(e, "PdfEngine.compile_pdf", [html, css])
        names = ["AV Ada", "Grace VAV"]
        batch = dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [{"name": names}, None, "throughput"])
        records = word_pages(batch, tmp_path)
        for i, name in enumerate(names):
            alone = dispatch(e, "PdfEngine.render_pdf", [html.replace("{{name}}", name), css, None])
            # Kerned arrays only where the engine shapes, as render_pdf writes.
            got, expected = (text_operations(pdf, i) for pdf, i in ((batch, i), (alone, 0)))
            assert got == expected, (shaping, measurement)
            assert any(op == "TJ" for op, _ in got) == (shaping and measurement)
            assert records[i] == word_pages(alone, tmp_path)[0]
