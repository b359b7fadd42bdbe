"""The document objects of the PDF writer against independent readers: font
objects through pdffonts, pdftotext, fontTools and the OpenType Sanitizer;
the structure tree and the XMP packet through pikepdf and expat; every file
through qpdf --check. The pages come from the stand-in compiler of
tests/hooks/hooks_pdf_document.cpp, which files the font and structure
records the way the page compiler does."""
import ctypes
import io
import json
import pathlib
import subprocess
import tempfile
import xml.parsers.expat

import ots
import pikepdf
import pytest
from fontTools.ttLib import TTFont

from conftest import take_buffer
from test_pdf_writer import INTENT, write as write_plain, setup as setup_plain

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
ARABIC = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf"
CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
FACES = [{"path": DEJAVU, "name": "DejaVu Sans"}, {"path": ARABIC, "name": "Noto Sans Arabic"},
         {"path": CJK, "name": "Noto Sans CJK JP"}]
LINES = [("DejaVu Sans", "Hello, world"), ("DejaVu Sans", "Καλημέρα κόσμε"),
         ("Noto Sans Arabic", "مرحبا"), ("Noto Sans CJK JP", "日本語のテキスト")]


class WriterError(Exception):
    pass


@pytest.fixture(scope="module")
def lib(hooks):
    hooks.mqh_pdf_document_objects.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int),
                                               ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_pdf_document_objects.restype = ctypes.c_void_p
    return setup_plain(hooks)


def write(lib, **spec):
    data = json.dumps(spec).encode()
    ok, n = ctypes.c_int(), ctypes.c_size_t()
    out = take_buffer(lib, lib.mqh_pdf_document_objects(data, len(data), ctypes.byref(ok), ctypes.byref(n)), n.value)
    if not ok.value:
        raise WriterError(out.decode())
    return out


def run_tool(args, pdf):
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        return subprocess.run([*args, f.name, *(["-"] if args[0] == "pdftotext" else [])],
                              capture_output=True, text=True)


def qpdf_check(pdf):
    r = run_tool(["qpdf", "--check"], pdf)
    assert r.returncode == 0, r.stdout + r.stderr


def pdffonts(pdf):
    r = run_tool(["pdffonts"], pdf)
    assert r.returncode == 0, r.stderr
    rows = []
    for line in r.stdout.splitlines()[2:]:
        # name, type (with spaces), encoding, emb, sub, uni, object, id
        parts = line.split()
        rows.append({"name": parts[0], "type": " ".join(parts[1:-6]), "emb": parts[-5], "sub": parts[-4],
                     "uni": parts[-3]})
    return rows


def pdftotext(pdf):
    r = run_tool(["pdftotext", "-enc", "UTF-8"], pdf)
    assert r.returncode == 0, r.stderr
    return r.stdout


def font_objects(pdf):
    """Type0 fonts with their descendant, descriptor and program."""
    doc = pikepdf.open(io.BytesIO(pdf))
    fonts = doc.Root.Pages.Kids[0].Kids[0].Resources.Font
    out = []
    for name in fonts.keys():
        f = fonts[name]
        if f.Subtype == "/Type0":
            cid = f.DescendantFonts[0]
            out.append((f, cid, cid.FontDescriptor))
    return doc, out


def test_composite_fonts_round_trip_and_subsets(lib):
    pdf = write(lib, profile="pdfa1b", glyph_fonts=True, intent=INTENT, faces=FACES,
                lines=[{"family": f, "text": t} for f, t in LINES])
    qpdf_check(pdf)
    rows = pdffonts(pdf)
    assert len(rows) == 3
    for row in rows:
        assert row["emb"] == row["sub"] == row["uni"] == "yes", row
        assert row["name"][6] == "+" and row["name"][:6].isalpha() and row["name"][:6].isupper()
    assert sorted(r["type"] for r in rows) == ["CID TrueType", "CID TrueType", "CID Type 0C (OT)"]

    text = pdftotext(pdf)
    for family, line in LINES:
        if family == "Noto Sans Arabic":
            # Unshaped nominal glyphs; the reader may put right-to-left text
            # in either order.
            assert line in text or line[::-1] in text, text
        else:
            assert line in text, text

    doc, fonts = font_objects(pdf)
    sources = {"DejaVu": TTFont(DEJAVU), "Arabic": TTFont(ARABIC), "CJK": TTFont(CJK, fontNumber=0)}
    for type0, cid, descriptor in fonts:
        family = next(k for k in sources if k in str(type0.BaseFont))
        source = sources[family]
        key = "/FontFile3" if "/FontFile3" in descriptor else "/FontFile2"
        stream = descriptor[key]
        program = stream.read_bytes()
        assert int(stream.Length1) == len(program)
        assert _tmp(program).returncode == 0
        sub = TTFont(io.BytesIO(program))
        # CIDSet: one bit per glyph of the program.
        bits = cid.FontDescriptor.CIDSet.read_bytes()
        n = sub["maxp"].numGlyphs
        assert len(bits) == (n + 7) // 8
        assert sum(bin(b).count("1") for b in bits) == n
        widths = list(cid.W)
        upem = source["head"].unitsPerEm
        order, sub_order = source.getGlyphOrder(), sub.getGlyphOrder()
        assert widths
        for i in range(0, len(widths), 2):
            cid_value, w = int(widths[i]), float(list(widths[i + 1])[0])
            # TrueType subsets keep the glyph ids, so a CID is the face's glyph;
            # CFF subsets are renumbered and the CID is the program's glyph.
            advance = sub["hmtx"].metrics[sub_order[cid_value]][0]
            if key == "/FontFile2":
                assert advance == source["hmtx"].metrics[order[cid_value]][0]
            assert abs(w - advance * 1000 / upem) < 1e-5


def _tmp(program):
    path = pathlib.Path(tempfile.mkdtemp()) / "font.otf"
    path.write_bytes(program)
    return ots.sanitize(str(path), capture_output=True)


def test_simple_and_standard_fonts(lib):
    pdf = write(lib, profile="pdfa2b", intent=INTENT, faces=FACES[:1],
                lines=[{"family": "DejaVu Sans", "text": "Caf\u00e9 cr\u00e8me"}])
    qpdf_check(pdf)
    (row,) = pdffonts(pdf)
    assert row["type"] == "TrueType" and row["emb"] == "yes" and row["sub"] == "yes"
    assert "Caf\u00e9 cr\u00e8me" in pdftotext(pdf)
    doc = pikepdf.open(io.BytesIO(pdf))
    font = doc.Root.Pages.Kids[0].Kids[0].Resources.Font.F1
    assert "/CIDSet" not in font.FontDescriptor
    source = TTFont(DEJAVU)
    cmap = source.getBestCmap()
    # /Widths are the face's advances of the WinAnsi characters.
    assert int(font.Widths[ord("C") - 32]) == round(source["hmtx"].metrics[cmap[ord("C")]][0] * 1000 /
                                                    source["head"].unitsPerEm)

    # Profile none: a family nobody registered is named Courier, whose
    # metrics layout measured it with; standard names stay.
    pdf = write(lib, profile="none", lines=[{"family": "Arial", "text": "abc"}, {"family": "Times-Roman", "text": "x"}])
    qpdf_check(pdf)
    assert sorted(r["name"] for r in pdffonts(pdf)) == ["Courier", "Times-Roman"]

    with pytest.raises(WriterError, match="pdfa2b requires embedded fonts; unresolved font 'Helvetica'"):
        write(lib, profile="pdfa2b", intent=INTENT, lines=[{"family": "Helvetica", "text": "x"}])


def test_glyph_runs_through_type3_fonts_keep_their_text(lib):
    source = TTFont(DEJAVU)
    cmap = source.getBestCmap()
    order = source.getGlyphOrder()
    gids = [source.getGlyphID(cmap[ord(c)]) for c in "Glyph\u0141"]
    pdf = write(lib, profile="pdfua1", title="Runs", faces=FACES[:1], runs=[{"family": "DejaVu Sans", "glyphs": gids}])
    qpdf_check(pdf)
    types = {r["type"] for r in pdffonts(pdf)}
    assert types == {"Type 3"}
    assert "Glyph\u0141" in "".join(pdftotext(pdf).split())
    doc = pikepdf.open(io.BytesIO(pdf))
    for name, font in doc.Root.Pages.Kids[0].Kids[0].Resources.Font.items():
        assert "-T3-" in str(font.BaseFont)
        first, last = int(font.FirstChar), int(font.LastChar)
        assert len(font.Widths) == last - first + 1
        diffs = list(font.Encoding.Differences)
        for code, glyph in zip(diffs[::2], diffs[1::2]):
            gid = int(str(glyph)[2:], 16)
            advance = source["hmtx"].metrics[order[gid]][0] * 1000 / source["head"].unitsPerEm
            assert abs(float(font.Widths[int(code) - first]) - advance) < 1e-3


def test_structure_tree_walk(lib):
    pdf = write(lib, profile="pdfua1", title="Table", lang="en", faces=FACES[:1], glyph_fonts=True, pages=3,
                table_rows=4, lines=[{"family": "DejaVu Sans", "text": "Intro"}])
    qpdf_check(pdf)
    doc = pikepdf.open(io.BytesIO(pdf))
    root = doc.Root.StructTreeRoot
    nums = list(root.ParentTree.Nums)
    pages = [p.objgen for p in doc.pages]
    assert [int(k) for k in nums[::2]] == list(range(len(pages)))
    for index, slots in zip(nums[::2], nums[1::2]):
        page = doc.pages[int(index)]
        content = page.Contents.read_bytes().decode()
        mcids = [int(x) for x in __import__("re").findall(r"<</MCID (\d+)>> BDC", content)]
        for mcid in mcids:
            element = slots[mcid]
            assert element.Pg.objgen == page.objgen
            k = element.K
            assert (int(k) if isinstance(k, int) else mcid) == mcid
    # Every /Headers id is in the ID tree, and the split table is one table.
    ids = {}

    def walk_names(node):
        if "/Names" in node:
            names = list(node.Names)
            ids.update({str(names[i]): names[i + 1] for i in range(0, len(names), 2)})
        for kid in node.get("/Kids", []):
            walk_names(kid)

    walk_names(root.IDTree)
    roles, headers = [], []
    stack = [root.K[i] for i in range(len(root.K))]
    while stack:
        e = stack.pop()
        if not isinstance(e, pikepdf.Dictionary):
            continue
        roles.append(str(e.S))
        if "/A" in e and "/Headers" in e.A:
            headers.extend(str(h) for h in e.A.Headers)
        k = e.K
        stack.extend(k if isinstance(k, pikepdf.Array) else [k])
    assert roles.count("/Table") == 1 and roles.count("/TBody") == 1 and roles.count("/TR") == 13
    assert headers and set(headers) <= set(ids)
    assert ids["mq-d0-t1-c100"].S == "/TH"


@pytest.mark.parametrize("profile, checks", [
    ("pdfua1", {"pdfuaid:part": "1"}),
    ("pdfa2b", {"pdfaid:part": "2", "pdfaid:conformance": "B"}),
    ("pdfa4f", {"pdfaid:part": "4", "pdfaid:conformance": "F", "pdfaid:rev": "2020"}),
    ("pdfx4", {"pdfxid:GTS_PDFXVersion": "PDF/X-4", "pdf:Trapped": "False"}),
    ("pdfvt1", {"pdfxid:GTS_PDFXVersion": "PDF/X-4", "{http://www.npes.org/pdfvt/ns/id/}GTS_PDFVTVersion": "PDF/VT-1",
                "{http://www.npes.org/pdfvt/ns/id/}GTS_PDFVTModDate": "2024-03-05T06:07:08Z"}),
    ("wtpdf1a", {}),
])
def test_xmp_packet(lib, profile, checks):
    spec = {"profile": profile, "title": "A & B <c> \u00e9", "lang": "en-GB", "timestamp": "2024-03-05T06:07:08Z",
            "documents": [[{}], [{}]] if profile == "pdfvt1" else [[{}]]}
    if profile in ("pdfa2b", "pdfa4f", "pdfx4", "pdfvt1"):
        spec["intent"] = INTENT
    pdf = write_plain(lib, spec)
    qpdf_check(pdf)
    doc = pikepdf.open(io.BytesIO(pdf))
    packet = doc.Root.Metadata.read_bytes()
    xml.parsers.expat.ParserCreate(namespace_separator=" ").Parse(packet, True)
    meta = doc.open_metadata()
    assert meta["dc:title"] == "A & B <c> \u00e9"
    assert meta["pdf:Producer"] == "MiraLoten"
    assert meta["xmp:CreateDate"].startswith("2024-03-05T06:07:08")
    for key, value in checks.items():
        assert meta[key] == value, key
    if profile == "wtpdf1a":
        assert b"<pdfd:conformsTo>http://pdfa.org/declarations#wtpdf-accessibility1.0</pdfd:conformsTo>" in packet
    if profile in ("pdfx4", "pdfvt1"):
        assert meta["xmpMM:DocumentID"].startswith("uuid:")
        assert str(doc.trailer.Info.Title) == "A & B <c> \u00e9"
    if profile == "pdfa4f":
        names = list(doc.Root.Names.EmbeddedFiles.Names)
        assert str(names[0]) == "miraloten-pdfa4f-seed.txt"
        assert names[1].EF.F.read_bytes() == b"MiraLoten deterministic PDF/A-4f associated file seed."
    if profile == "pdfvt1":
        assert doc.Root.DPartRoot.DPartRootNode.DParts[0].DParts[0].Start.objgen == doc.pages[0].objgen


def test_xmp_refuses_texts_outside_xml10(lib):
    with pytest.raises(Exception, match="pdfua1: document language contains characters forbidden in XML 1.0"):
        write_plain(lib, {"profile": "pdfua1", "lang": "en\u0001", "documents": [[{}]]})


@pytest.mark.parametrize("profile", ["pdfua1", "pdfa2b", "none"])
def test_page_compiler_text_round_trip(lib, profile):
    # The real page compiler files the fonts, glyph runs and tags; the text
    # comes back out of every kind of font it chooses.
    source = TTFont(DEJAVU)
    cmap = source.getBestCmap()
    run = [source.getGlyphID(cmap[ord(c)]) for c in "Run\u0141"]
    extra = {"intent": INTENT} if profile == "pdfa2b" else {}
    pdf = write(lib, real=True, profile=profile, title="Real", glyph_fonts=profile != "pdfa2b", faces=FACES,
                lines=[{"family": f, "text": t} for f, t in LINES if profile != "pdfa2b" or "Hello" in t],
                runs=[{"family": "DejaVu Sans", "glyphs": run}], **extra)
    qpdf_check(pdf)
    text = "".join(pdftotext(pdf).split())
    assert "Hello,world" in text
    if profile != "pdfa2b":
        assert "Καλημέρακόσμε" in text and "日本語のテキスト" in text
    assert "Run\u0141" in text
    for row in pdffonts(pdf):
        assert row["emb"] == "yes" or profile == "none"
    if profile == "pdfua1":
        doc = pikepdf.open(io.BytesIO(pdf))
        nums = list(doc.Root.StructTreeRoot.ParentTree.Nums)
        assert [str(e.S) for e in nums[1]] == ["/P"] * 4 + ["/Span"]
