"""Text of existing PDFs: `extract_pdf_page_texts` through `_dispatch`, its
words against pdftotext and pypdf, text advances against fontTools, and page
images with their text against pdftoppm and MuPDF.

Corpus: the committed first pages of two PDF manuals of Debian's documentation
packages (tests/data/pdf-corpus, the same on every machine) and a page made
here with pikepdf. Words are compared as multisets per page
(NFKC, case folded). Pages whose words the oracles themselves cut apart
differently fall below the bar for a known reason (words placed by Td get no
space between them in the runs) and are listed, not judged.
"""
import collections
import ctypes
import io
import re
import shutil
import statistics
import subprocess
import unicodedata
import zlib

import numpy as np
import pikepdf
import pytest
from fontTools.ttLib import TTFont

import _miraloten
from pdf_corpus import load_rgb, page_model_pages, render_oracles, render_ours, shipped_docs

DPI = 150
MAX_PAGES = 4
PREVIEW_FONTS = __import__("pathlib").Path(__file__).resolve().parents[2] / "src" / "font" / "faces" / "preview_fonts"


def extract(path):
    return _miraloten._dispatch(None, "extract_pdf_page_texts", [str(path)])


def pdf_with_pages(contents, fonts=None):
    pdf = pikepdf.new()
    font = fonts or pikepdf.Dictionary(
        F1=pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1,
                              BaseFont=pikepdf.Name.Helvetica, Encoding=pikepdf.Name.WinAnsiEncoding))
    for content in contents:
        stream = content if isinstance(content, pikepdf.Stream) else pikepdf.Stream(pdf, content)
        pdf.pages.append(pikepdf.Page(pikepdf.Dictionary(
            Type=pikepdf.Name.Page, MediaBox=[0, 0, 300, 200], Resources=pikepdf.Dictionary(Font=font),
            Contents=stream)))
    out = io.BytesIO()
    pdf.save(out)
    return out.getvalue()


def test_extract_pdf_page_texts_result(tmp_path):
    bad = pikepdf.Stream(pikepdf.new(), b"")
    path = tmp_path / "t.pdf"
    data = pdf_with_pages([
        b"BT /F1 12 Tf 10 100 Td (Hello ) Tj /F1 12 Tf (   ) Tj /F1 12 Tf (World) Tj",
        b"BT /F1 12 Tf (\\351) Tj ET",
        b"",
        b"q Q",
    ])
    # The fourth page's content: Flate data that does not inflate.
    pdf = pikepdf.open(io.BytesIO(data))
    pdf.pages[3].obj.Contents = pikepdf.Stream(pdf, b"not deflate data")
    pdf.pages[3].obj.Contents.Filter = pikepdf.Name.FlateDecode
    pdf.save(path)
    result = extract(path)
    assert list(result) == ["schema", "schema_version", "pdf_path", "extractor", "generated_at_unix_ms", "ok",
                            "pages", "summary", "warnings"]
    assert result["schema"] == "miraloten.pdf.page_text_extract.v1"
    assert result["schema_version"] == 1 and result["ok"] is True and result["pdf_path"] == str(path)
    assert result["generated_at_unix_ms"] > 1_600_000_000_000
    pages = result["pages"]
    assert [list(p) for p in pages[:1]] == [["page_index", "page", "text", "char_count", "chunk_count",
                                             "non_empty_chunk_count"]]
    assert pages[0]["text"] == "Hello\nWorld"
    assert (pages[0]["char_count"], pages[0]["chunk_count"], pages[0]["non_empty_chunk_count"]) == (11, 3, 2)
    assert pages[1]["text"] == "\u00e9" and pages[1]["char_count"] == 2
    assert (pages[2]["text"], pages[2]["chunk_count"]) == ("", 0)
    assert (pages[3]["text"], pages[3]["chunk_count"], pages[3]["non_empty_chunk_count"]) == ("", 1, 0)
    assert [p["page_index"] for p in pages] == [0, 1, 2, 3]
    assert result["summary"] == {"page_count": 4, "non_empty_pages": 2, "total_chars": 13}
    [warning] = result["warnings"]
    assert list(warning) == ["code", "page", "message"]
    assert warning["code"] == "PAGE_TEXT_CHUNK_ERROR" and warning["page"] == 4
    assert warning["message"].startswith("PDF stream error") or "deflate" in warning["message"].lower()


@pytest.mark.parametrize("content", [b"", b"%PDF-1.7\n garbage"])
def test_extract_pdf_page_texts_unreadable_files(tmp_path, content):
    path = tmp_path / "x.pdf"
    path.write_bytes(content)
    for target in (path, tmp_path / "missing.pdf"):
        result = extract(target)
        assert result["ok"] is False and result["pages"] == []
        assert result["summary"] == {"page_count": 0, "non_empty_pages": 0, "total_chars": 0}
        [warning] = result["warnings"]
        assert warning["code"] == "PDF_PARSE_ERROR" and list(warning) == ["code", "message"]
        assert "seed_only" not in result
    assert extract(tmp_path / "missing.pdf")["warnings"][0]["message"].startswith("I/O error: ")


def test_extract_pdf_page_texts_argument_checks():
    with pytest.raises(TypeError):
        _miraloten._dispatch(None, "extract_pdf_page_texts", [3])
    with pytest.raises((TypeError, ValueError)):
        _miraloten._dispatch(None, "extract_pdf_page_texts", [])


# ---- Type 1 fonts with their own encoding, no ToUnicode ----

def type1_program(encoding, pfb=False):
    """A Type 1 program whose clear text carries `encoding` (code to glyph
    name) as its /Encoding array; the encrypted part is filler (no glyph is
    drawn from it here)."""
    clear = ("%!PS-AdobeFont-1.0: MadeHere 001\n11 dict begin\n/FontName /MadeHere def\n/FontType 1 def\n"
             "/FontInfo 2 dict dup begin /Notice (an (encoding) here: /Encoding StandardEncoding) def end readonly def\n"
             "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox {0 -200 1000 800} readonly def\n"
             "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
             + "".join(f"dup {code} /{name} put\n" for code, name in sorted(encoding.items()))
             + "readonly def\ncurrentdict end\ncurrentfile eexec\n").encode()
    secret = bytes(range(256)) * 2
    if pfb:
        return (b"\x80\x01" + len(clear).to_bytes(4, "little") + clear
                + b"\x80\x02" + len(secret).to_bytes(4, "little") + secret + b"\x80\x03"), len(clear), len(secret)
    return clear + secret, len(clear), len(secret)


def type1_font(pdf, encoding, differences=None, pfb=False):
    program, clear, secret = type1_program(encoding, pfb)
    file = pikepdf.Stream(pdf, program)
    file.Length1, file.Length2, file.Length3 = clear, secret, 0
    font = pikepdf.Dictionary(
        Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1, BaseFont=pikepdf.Name("/ABCDEF+MadeHere"),
        FirstChar=0, LastChar=255, Widths=[500] * 256,
        FontDescriptor=pikepdf.Dictionary(
            Type=pikepdf.Name.FontDescriptor, FontName=pikepdf.Name("/ABCDEF+MadeHere"), Flags=4,
            FontBBox=[0, -200, 1000, 800], ItalicAngle=0, Ascent=800, Descent=-200, CapHeight=700, StemV=80,
            FontFile=file))
    if differences is not None:
        font.Encoding = pikepdf.Dictionary(Type=pikepdf.Name.Encoding, Differences=differences)
    return font


# The program's own codes: TeX-like, below 32 and above 127, with names the
# glyph lists know only in full (eacute, zcaron, Aring).
OWN_CODES = {1: "H", 2: "eacute", 3: "l", 4: "o", 5: "space", 6: "W", 7: "r", 8: "d", 9: "zcaron",
             10: "fi", 11: "period", 0xC5: "Aring", 0x80: "germandbls", 12: "uni0416", 13: "n", 15: "f_f_i",
             16: "e.alt"}


def shown(text):
    by_name = {"é": "eacute", "ž": "zcaron", " ": "space", ".": "period", "Å": "Aring", "ß": "germandbls",
               "Ж": "uni0416"}
    codes = {name: code for code, name in OWN_CODES.items()}
    return "<" + "".join(f"{codes[by_name.get(c, c)]:02X}" for c in text) + ">"


@pytest.mark.skipif(not shutil.which("pdftotext"), reason="pdftotext is needed")
def test_type1_fonts_with_their_own_encoding_read_as_pdftotext_reads_them(tmp_path):
    pdf = pikepdf.new()
    fonts = pikepdf.Dictionary(
        F1=type1_font(pdf, OWN_CODES),
        F2=type1_font(pdf, OWN_CODES, pfb=True),
        # Differences over the program's encoding: 1 and 2 renamed, the rest the program's.
        F3=type1_font(pdf, OWN_CODES, differences=[1, pikepdf.Name("/W"), pikepdf.Name("/uni0416")]),
        # A glyph name that no list knows: its text is lost, and said to be.
        F4=type1_font(pdf, {**OWN_CODES, 14: "xyzzy"}),
    )
    contents = [f"BT /{font} 12 Tf 10 100 Td {shown(text)} Tj ET".encode()
                for font, text in (("F1", "Héllo World. Åß Ж"), ("F2", "Héllo žorld."), ("F3", "Héllo"))]
    contents.append(b"BT /F4 12 Tf 10 100 Td <010E0E02> Tj ET")
    contents.append(b"BT /F1 12 Tf 10 100 Td <0F100D> Tj ET")  # a ligature's parts, a variant's suffix
    for content in contents:
        pdf.pages.append(pikepdf.Page(pikepdf.Dictionary(
            Type=pikepdf.Name.Page, MediaBox=[0, 0, 300, 200], Resources=pikepdf.Dictionary(Font=fonts),
            Contents=pikepdf.Stream(pdf, content))))
    path = tmp_path / "own-encoding.pdf"
    pdf.save(path)
    result = extract(path)
    assert result["ok"]
    expected = ["Héllo World. Åß Ж", "Héllo žorld.", "WЖllo", "Hé", "ffien"]
    assert [p["text"] for p in result["pages"]] == expected
    for page in result["pages"]:
        number = page["page"]
        poppler = subprocess.run(["pdftotext", "-q", "-f", str(number), "-l", str(number), str(path), "-"],
                                 capture_output=True, check=True).stdout.decode()
        if number != 4:
            assert words(page["text"]) == words(poppler), number
    # Only the page that shows an unknown glyph name is warned about, once.
    assert [(w["code"], w["page"]) for w in result["warnings"]] == [("PAGE_TEXT_UNMAPPED", 4)]
    assert result["warnings"][0]["message"].startswith("2 shown character codes have no Unicode mapping")


@pytest.mark.parametrize("program", [
    b"\x80\x01\xf0\xff\xff\xff%!FontType1\n/Encoding 256 array dup 1 /H put readonly def",  # length past the end
    b"%!FontType1\n/Notice (never closed /Encoding 256 array dup 1 /H put",
    b"%!FontType1\n/Encoding",
    b"%!FontType1\n/Encoding 256 array dup 999 /H put dup -1 /H put dup 1 H put dup /1 /H put readonly def",
    b"%!FontType1\n/Encoding StandardEncoding def",
    b"not a font program /Encoding 256 array dup 1 /H put readonly def",
])
def test_broken_type1_programs_leave_the_encoding_to_the_font(tmp_path, program):
    pdf = pikepdf.new()
    font = type1_font(pdf, {})
    font.FontDescriptor.FontFile = pikepdf.Stream(pdf, program)
    pdf.pages.append(pikepdf.Page(pikepdf.Dictionary(
        Type=pikepdf.Name.Page, MediaBox=[0, 0, 300, 200], Resources=pikepdf.Dictionary(Font={"/F1": font}),
        Contents=pikepdf.Stream(pdf, b"BT /F1 12 Tf 10 100 Td <0148> Tj ET"))))
    path = tmp_path / "broken.pdf"
    pdf.save(path)
    result = extract(path)
    # Code 1 is H where the program's array is read (the overlong PFB segment is
    # cut at the data's end), 0x48 where the standard encoding decides.
    assert result["ok"] and [p["text"] for p in result["pages"]] == ["H"] and result["warnings"] == []


# ---- text advances against fontTools ----

def test_unicode_advances_match_fonttools(hooks):
    hooks.mqh_pdfraster_unicode_advance.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                                    ctypes.c_float]
    hooks.mqh_pdfraster_unicode_advance.restype = ctypes.c_float
    text = "Quick brown fox, 0123 \u00e9\u00df\u20ac \u4e2d"
    for path in sorted(PREVIEW_FONTS.glob("*.ttf"))[:4]:
        data = path.read_bytes()
        font = TTFont(io.BytesIO(data))
        upem, cmap, hmtx = font["head"].unitsPerEm, font.getBestCmap(), font["hmtx"]
        size = 11.0
        want = 0.0
        for ch in text:
            name = cmap.get(ord(ch))
            want += hmtx[name][0] * size / upem if name else size * 0.5
        got = hooks.mqh_pdfraster_unicode_advance(data, len(data), text.encode(), size)
        assert got == pytest.approx(want, rel=1e-5), path.name
    assert hooks.mqh_pdfraster_unicode_advance(b"", 0, b"AB", 12.0) == 12.0


# ---- corpus ----

def made_text_page():
    """Standard-14 text, a TrueType program with Identity-H and ToUnicode, and TJ kerning."""
    pdf = pikepdf.new()
    program = (PREVIEW_FONTS / "MiralotenPreviewSerif-Regular.ttf").read_bytes()
    ttf = TTFont(io.BytesIO(program))
    cmap = ttf.getBestCmap()
    order = ttf.getGlyphOrder()
    words = "Embedded serif words drawn from glyph ids"
    gids = [order.index(cmap[ord(c)]) for c in words]
    widths = [ttf["hmtx"][cmap[ord(c)]][0] * 1000 // ttf["head"].unitsPerEm for c in words]
    pairs = sorted(set(zip(gids, words)))
    tounicode = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Made def /CMapType 2 def "
                 b"1 begincodespacerange <0000> <FFFF> endcodespacerange %d beginbfchar\n" % len(pairs) +
                 b"".join(b"<%04X> <%04X>\n" % (g, ord(c)) for g, c in pairs) +
                 b"endbfchar endcmap CMapName currentdict /CMap defineresource pop end end")
    descendant = pikepdf.Dictionary(
        Type=pikepdf.Name.Font, Subtype=pikepdf.Name.CIDFontType2, BaseFont=pikepdf.Name("/ABCDEF+Serif"),
        CIDSystemInfo=pikepdf.Dictionary(Registry=pikepdf.String("Adobe"), Ordering=pikepdf.String("Identity"),
                                         Supplement=0),
        CIDToGIDMap=pikepdf.Name.Identity, DW=500,
        W=pikepdf.Array(sum(([g, [w]] for g, w in zip(gids, widths)), [])),
        FontDescriptor=pikepdf.Dictionary(
            Type=pikepdf.Name.FontDescriptor, FontName=pikepdf.Name("/ABCDEF+Serif"), Flags=4,
            FontBBox=[0, -300, 1000, 1000], ItalicAngle=0, Ascent=900, Descent=-250, CapHeight=700, StemV=80,
            FontFile2=pikepdf.Stream(pdf, program)))
    fonts = pikepdf.Dictionary(
        F1=pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1, BaseFont=pikepdf.Name.Helvetica,
                              Encoding=pikepdf.Name.WinAnsiEncoding),
        F2=pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type0, BaseFont=pikepdf.Name("/ABCDEF+Serif"),
                              Encoding=pikepdf.Name("/Identity-H"), DescendantFonts=[descendant],
                              ToUnicode=pikepdf.Stream(pdf, tounicode)))
    shown = b"".join(b"%04X" % g for g in gids)
    content = (b"BT /F1 18 Tf 40 700 Td (Standard fonts say hello) Tj ET "
               b"BT /F1 14 Tf 40 660 Td [(Kerned) -250 (words) -250 (with) -250 (spaces)] TJ ET "
               b"q 0.1 0 0 0.1 0 0 cm BT /F1 140 Tf 400 5000 Td (Words under a scaling CTM) Tj ET Q "
               b"BT /F2 20 Tf 40 600 Td <" + shown + b"> Tj ET")
    pdf.pages.append(pikepdf.Page(pikepdf.Dictionary(
        Type=pikepdf.Name.Page, MediaBox=[0, 0, 612, 792], Resources=pikepdf.Dictionary(Font=fonts),
        Contents=pikepdf.Stream(pdf, content))))
    out = io.BytesIO()
    pdf.save(out)
    return ("made-text.pdf", out.getvalue())


def corpus():
    return shipped_docs() + [made_text_page()]


def first_pages_copy(data, path):
    """The first pages in the rasteriser's page model (CropBox = MediaBox, no Rotate)."""
    return page_model_pages(data, path, MAX_PAGES, lambda out, page: font_kind(page))


def font_kind(page):
    """'type3' when any font draws CharProcs, 'embedded' when every font has a
    TrueType or OpenType program, else 'substitute'."""
    fonts = page.obj.get("/Resources", {}).get("/Font", {})
    kind = "embedded" if len(fonts) else "none"
    for font in fonts.values():
        if font.get("/Subtype") == "/Type3":
            return "type3"
        if font.get("/Subtype") == "/Type0":
            font = font.DescendantFonts[0]
        fd = font.get("/FontDescriptor", {})
        ok = "/FontFile2" in fd or ("/FontFile3" in fd and fd.FontFile3.get("/Subtype") == "/OpenType")
        if not ok:
            kind = "substitute"
    return kind


# ---- words against pdftotext and pypdf ----

def words(text):
    """Words with a letter or digit: leader dots, which the runs space out by
    their kerning, are not words."""
    tokens = unicodedata.normalize("NFKC", text).casefold().split()
    return collections.Counter(t for t in tokens if any(c.isalnum() for c in t))


def scores(mine, oracle):
    if not oracle and not mine:
        return 1.0, 1.0
    common = sum((mine & oracle).values())
    recall = common / max(1, sum(oracle.values()))
    precision = common / max(1, sum(mine.values()))
    return recall, precision


@pytest.mark.skipif(not shutil.which("pdftotext"), reason="pdftotext is needed")
def test_words_against_pdftotext_and_pypdf(tmp_path):
    import pypdf
    results = {"pdftotext": [], "pypdf": []}
    listed = []
    for name, data in corpus():
        path = tmp_path / name.replace(".gz", "")
        path.write_bytes(data)
        ours = extract(path)
        assert ours["ok"], ours["warnings"]
        reader = pypdf.PdfReader(io.BytesIO(data))
        for page in ours["pages"][:12]:
            number = page["page"]
            poppler = subprocess.run(["pdftotext", "-q", "-f", str(number), "-l", str(number), str(path), "-"],
                                     capture_output=True, check=True).stdout.decode("utf-8", "replace")
            oracles = {"pdftotext": words(poppler), "pypdf": words(reader.pages[number - 1].extract_text() or "")}
            mine = words(page["text"])
            for oracle, counted in oracles.items():
                if not counted and not mine:
                    continue
                r, p = scores(mine, counted)
                results[oracle].append((r, p))
                if min(r, p) < 0.8:
                    listed.append(f"{name} page {number} vs {oracle}: recall {r:.2f} precision {p:.2f} "
                                  "(words placed by Td run together, or split where a chunk of another font starts)")
    if listed:
        print("\n".join(listed))
    for oracle, bar in (("pdftotext", 0.95), ("pypdf", 0.9)):
        assert results[oracle], oracle
        assert statistics.median(r for r, _ in results[oracle]) >= bar, (oracle, results[oracle])
        assert statistics.median(p for _, p in results[oracle]) >= bar, (oracle, results[oracle])


# ---- page images with text ----

def load(path):
    return load_rgb(path, np.float64)


def psnr(a, b):
    h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    a, b = a[:h, :w], b[:h, :w]
    mse = float(np.mean((a - b) ** 2))
    return 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse), float(np.mean(np.abs(a - b).max(axis=2) > 96))


def quarter(a):
    h, w = a.shape[0] // 4 * 4, a.shape[1] // 4 * 4
    return a[:h, :w].reshape(h // 4, 4, w // 4, 4, 3).mean(axis=(1, 3))


def render_all(hooks, tmp_path, data):
    copy = tmp_path / "copy.pdf"
    kinds = first_pages_copy(data, copy)
    ours = tmp_path / "ours"
    ours.mkdir()
    count, error = render_ours(hooks, copy, ours, DPI)
    assert count == len(kinds), error.value.decode()
    poppler = render_oracles(copy, tmp_path, DPI)
    for i in range(count):
        yield kinds[i], load(ours / f"page-{i + 1}.png"), load(poppler[i]), load(tmp_path / f"mupdf-{i + 1}.png")


@pytest.mark.skipif(not (shutil.which("pdftoppm") and shutil.which("mutool")), reason="pdftoppm and mutool are needed")
def test_text_pages_against_pdftoppm_and_mupdf(hooks, tmp_path, monkeypatch):
    """Embedded TrueType/OpenType text: every page >= 24 dB with at most 2% of
    pixels off by more than 96. Substitute text (standard 14, Type 1, bare
    CFF): placement is judged at quarter size (4 x 4 means): the median page
    >= 24 dB and every page >= 20 dB; pages below 24 dB are listed (the
    substitute is Liberation Sans regular where the document has bold or
    serif faces). Type3 glyphs of other producers are listed, not judged."""
    # Fonts without a usable program draw with a system substitute: the
    # search looks in the usual folders and then in MIRALOTEN_FONT_DIR.
    monkeypatch.setenv("MIRALOTEN_FONT_DIR", "/usr/share/fonts/truetype/liberation2")
    failures, listed, substitute = [], [], []
    for name, data in corpus():
        folder = tmp_path / name.replace(".", "_")
        folder.mkdir()
        for i, (kind, mine, pop, mu) in enumerate(render_all(hooks, folder, data)):
            where = f"{name} page {i + 1}"
            if kind == "type3":
                listed.append(f"{where}: Type3 glyphs (CharProcs are not drawn)")
                continue
            quarter_mode = kind == "substitute"
            a, b, c = (quarter(x) for x in (mine, pop, mu)) if quarter_mode else (mine, pop, mu)
            between, between_off = psnr(b, c)
            if between < 24 or (not quarter_mode and between_off > 0.02):
                listed.append(f"{where}: oracles disagree ({between:.1f} dB)")
                continue
            for oracle, other in (("pdftoppm", b), ("mutool", c)):
                value, off = psnr(a, other)
                if quarter_mode:
                    substitute.append(value)
                    if value < 24:
                        listed.append(f"{where} vs {oracle}: {value:.1f} dB at quarter size (substitute face)")
                    if value < 20:
                        failures.append(f"{where} vs {oracle}: {value:.1f} dB at quarter size")
                elif value < 24 or off > 0.02:
                    failures.append(f"{where} ({kind}) vs {oracle}: {value:.1f} dB, {off:.2%} off")
    if listed:
        print("\n".join(listed))
    assert not failures, "\n".join(failures)
    if substitute:
        assert statistics.median(substitute) >= 24, substitute
