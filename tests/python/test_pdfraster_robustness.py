"""Hostile existing PDFs through PdfEngine.render_finalized_pdf_image_pages at
150 DPI: each ends in page images or a clear error within seconds, under
2 GiB, without a crash. Each file is drawn in its own process so that its
peak memory can be read."""
import json
import os
import subprocess
import sys
import time
import zlib

import pikepdf
import pytest
from pikepdf import Array, Dictionary, Name

DPI = 150
LIMIT_MB = 2048

SCRIPT = r"""
import json, sys
import _miraloten
from engine_support import options
e = _miraloten._dispatch(None, "PdfEngine.new", options())
try:
    pngs = _miraloten._dispatch(e, "PdfEngine.render_finalized_pdf_image_pages", [sys.argv[1], int(sys.argv[2])])
    outcome = "images" if pngs and all(p.startswith(b"\x89PNG") for p in pngs) else "bad"
except ValueError as err:
    outcome = "error: " + str(err)
# The peak of this process's own memory (ru_maxrss can carry the parent's peak over the exec).
peak_kb = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:"))
print(json.dumps({"outcome": outcome, "rss_mb": peak_kb // 1024}))
"""


def page(pdf, content, resources=None, box=(0, 0, 612, 792)):
    pdf.pages.append(pikepdf.Page(Dictionary(Type=Name.Page, MediaBox=list(box), Resources=resources or Dictionary(),
                                             Contents=pikepdf.Stream(pdf, content))))


def clips(pdf):
    # Each q opens a clip the size of a band of the page; nothing closes them.
    content = b"".join(b"q 0 0 %d 700 re W n\n" % (612 - i % 300) for i in range(100_000))
    page(pdf, content + b"0 0 1 rg 0 0 612 792 re f")


def covering_clips(pdf):
    # Clips that hold the whole page: each leaves the clip as it is.
    page(pdf, b"q 0 0 m 5000 0 l 0 5000 l h W n\n" * 100_000 + b"0 0 1 rg 0 0 612 792 re f")


def narrowing_clips(pdf):
    # Each clip takes a sliver off the last: every one is a mask of its own until the clip budget refuses.
    content = b"".join(b"q 0 0 %.3f 700 re W n\n" % (612 - i * 0.003) for i in range(100_000))
    page(pdf, content + b"0 0 1 rg 0 0 612 792 re f")


def nested_forms(pdf):
    thousand = b"/X Do\n" * 1000
    inner = pikepdf.Stream(pdf, b"0 0 1 rg 0 0 10 10 re f")
    inner.Subtype, inner.BBox = Name.Form, [0, 0, 612, 792]
    for _ in range(63):
        outer = pikepdf.Stream(pdf, thousand)
        outer.Subtype, outer.BBox = Name.Form, [0, 0, 612, 792]
        outer.Resources = Dictionary(XObject=Dictionary(X=pdf.make_indirect(inner)))
        inner = outer
    page(pdf, b"/X Do", Dictionary(XObject=Dictionary(X=pdf.make_indirect(inner))))


def image_soft_mask(pdf):
    mask = pikepdf.Stream(pdf, b"\x80" * 64)
    mask.Type, mask.Subtype, mask.Width, mask.Height = Name.XObject, Name.Image, 65536, 65536
    mask.ColorSpace, mask.BitsPerComponent = Name.DeviceGray, 8
    image = pikepdf.Stream(pdf, b"\xff\x00\x00" * 4)
    image.Type, image.Subtype, image.Width, image.Height = Name.XObject, Name.Image, 2, 2
    image.ColorSpace, image.BitsPerComponent, image.SMask = Name.DeviceRGB, 8, pdf.make_indirect(mask)
    page(pdf, b"q 300 0 0 300 100 100 cm /I Do Q", Dictionary(XObject=Dictionary(I=pdf.make_indirect(image))))


def group_soft_mask(pdf):
    # A luminosity mask whose group claims a 65,536-point square.
    group = pikepdf.Stream(pdf, b"1 g 0 0 65536 65536 re f")
    group.Type, group.Subtype, group.BBox = Name.XObject, Name.Form, [0, 0, 65536, 65536]
    group.Group = Dictionary(S=Name.Transparency, CS=Name.DeviceGray)
    gs = Dictionary(Type=Name.ExtGState, SMask=Dictionary(Type=Name.Mask, S=Name.Luminosity,
                                                          G=pdf.make_indirect(group)))
    page(pdf, b"/G gs 1 0 0 rg 0 0 612 792 re f", Dictionary(ExtGState=Dictionary(G=gs)),
         box=(0, 0, 612, 792))


def huge_image(pdf):
    # 2^28 + 1 grey pixels, all of their data there (deflated).
    packer, chunk, data = zlib.compressobj(9), bytes(1 << 20), []
    for _ in range(1 << 8):
        data.append(packer.compress(chunk))
    data.append(packer.compress(b"\x00") + packer.flush())
    image = pikepdf.Stream(pdf, b"".join(data))
    image.Type, image.Subtype, image.Width, image.Height = Name.XObject, Name.Image, 2 ** 28 + 1, 1
    image.ColorSpace, image.BitsPerComponent, image.Filter = Name.DeviceGray, 8, Name.FlateDecode
    page(pdf, b"q 100 0 0 100 0 0 cm /I Do Q", Dictionary(XObject=Dictionary(I=pdf.make_indirect(image))))


def self_naming_colour_space(pdf):
    space = pdf.make_indirect(Array([Name.Indexed, Name.DeviceRGB, 1, pikepdf.String(b"\x00" * 6)]))
    space[1] = space  # its own base
    page(pdf, b"/S cs 1 sc 0 0 612 792 re f", Dictionary(ColorSpace=Dictionary(S=space)))


def many_functions(pdf):
    red_blue = Dictionary(FunctionType=2, Domain=[0, 1], C0=[1, 0, 0], C1=[0, 0, 1], N=1)
    stitched = Dictionary(FunctionType=3, Domain=[0, 1], Functions=[red_blue] * 4097,
                          Bounds=[(k + 1) / 4097 for k in range(4096)], Encode=[0, 1] * 4097)
    shading = Dictionary(ShadingType=2, ColorSpace=Name.DeviceRGB, Coords=[0, 0, 612, 0], Function=stitched)
    page(pdf, b"/Sh sh", Dictionary(Shading=Dictionary(Sh=shading)))


def inline_images(pdf):
    page(pdf, b"BI " * (1 << 19) + b"0 0 1 rg 0 0 10 10 re f")


def simple_font(pdf, **entries):
    return pdf.make_indirect(Dictionary(Type=Name.Font, Subtype=Name.TrueType, BaseFont=Name("/HostileFace"),
                                        FirstChar=0, LastChar=255, Widths=[500] * 256, **entries))


def font_page(pdf, font, shown=b"(Hostile text) Tj"):
    page(pdf, b"BT /F1 12 Tf 50 700 Td " + shown + b" ET", Dictionary(Font=Dictionary(F1=font)))


def font_programs(pdf):
    # A garbage and a truncated TrueType program, garbage and a truncated OpenType (FontFile3) program.
    program = open("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb").read()
    for key, data, subtype in (("/FontFile2", b"\x00\x01\x00\x00garbage" * 100, None),
                               ("/FontFile2", program[:len(program) // 3], None),
                               ("/FontFile3", b"OTTO" + b"\xff" * 400, "/OpenType"),
                               ("/FontFile3", program[:4000], "/OpenType")):
        stream = pikepdf.Stream(pdf, data)
        if subtype:
            stream.Subtype = Name(subtype)
        descriptor = Dictionary(Type=Name.FontDescriptor, FontName=Name("/HostileFace"), Flags=32)
        descriptor[key] = stream
        font_page(pdf, simple_font(pdf, FontDescriptor=descriptor))


def wide_w(pdf):
    w = Array()
    for i in range(1_000_000):
        w.append(0)
        w.append(65535)
        w.append(i % 900 + 1)
    composite_page(pdf, W=w)


def composite_page(pdf, shown=b"<00410042> Tj", to_unicode=None, **descendant):
    cid = Dictionary(Type=Name.Font, Subtype=Name.CIDFontType2, BaseFont=Name("/HostileFace"),
                     CIDSystemInfo=Dictionary(Registry=pikepdf.String("Adobe"), Ordering=pikepdf.String("Identity"),
                                              Supplement=0), **descendant)
    font = Dictionary(Type=Name.Font, Subtype=Name.Type0, BaseFont=Name("/HostileFace"),
                      Encoding=Name("/Identity-H"), DescendantFonts=[cid])
    if to_unicode is not None:
        font.ToUnicode = pikepdf.Stream(pdf, to_unicode)
    font_page(pdf, pdf.make_indirect(font), shown)


def wide_to_unicode(pdf):
    ranges = b"".join(b"<%04X> <%04X> <%04X>\n" % (i % 65533, i % 65533 + 2, 0x41 + i % 26) for i in range(1_000_000))
    cmap = b"1 begincodespacerange <0000> <FFFF> endcodespacerange\n1000000 beginbfrange\n" + ranges + b"endbfrange"
    shown = b"<" + b"".join(b"%04X" % (i % 65536) for i in range(1_000_000)) + b"> Tj"
    composite_page(pdf, shown, cmap)


def many_differences(pdf):
    names = Array([0])
    for i in range(1_000_000):
        names.append(Name("/uni%04X" % (0x41 + i % 26)))
    font_page(pdf, simple_font(pdf, Encoding=Dictionary(Type=Name.Encoding, Differences=names)))


def long_glyph_name(pdf):
    font_page(pdf, simple_font(pdf, Encoding=Dictionary(Type=Name.Encoding,
                                                       Differences=[65, Name("/uni" + "0041" * (1 << 18))])))


CASES = {f.__name__: f for f in (clips, covering_clips, narrowing_clips, nested_forms, image_soft_mask, group_soft_mask, huge_image, self_naming_colour_space,
                                  many_functions, inline_images,
                                  font_programs, wide_w, wide_to_unicode, many_differences, long_glyph_name)}


@pytest.mark.parametrize("case", list(CASES))
def test_hostile_files_end_in_images_or_an_error(tmp_path, case):
    pdf = pikepdf.new()
    CASES[case](pdf)
    path = tmp_path / f"{case}.pdf"
    pdf.save(path)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(__file__)] + sys.path))
    start = time.monotonic()
    run = subprocess.run([sys.executable, "-c", SCRIPT, str(path), str(DPI)], env=env, capture_output=True, text=True,
                         timeout=300)
    seconds = time.monotonic() - start
    assert run.returncode == 0, run.stderr[-2000:]
    result = json.loads(run.stdout.splitlines()[-1])
    print(case, result, f"{seconds:.1f} s")
    assert result["outcome"] == "images" or result["outcome"].startswith("error: invalid configuration: "), result
    assert result["rss_mb"] < LIMIT_MB
    assert seconds < 60


@pytest.mark.parametrize("data", [
    b"%PDF-1.7\n1 0 obj\n" + b"[" * 5000 + b"]" * 5000 + b"\nendobj\ntrailer << /Root 1 0 R >>\n",
    b"%PDF-1.7\n1 0 obj\n<< /Length 2 0 R >>\nstream\nabc\nendstream\nendobj\n"
    b"2 0 obj\n3 0 R\nendobj\n3 0 obj\n2 0 R\nendobj\ntrailer << /Root 1 0 R >>\n",
    b"%PDF-1.7\n1 0 obj\n<< >>\nendobj\nxref\n0 2\n0000000000 65535 f \n"
    b"0000000009 00000 n \ntrailer << /Size 2 /Prev 29 >>\nstartxref\n29\n%%EOF\n",
    b"%PDF-1.7\n" + b"garbage " * 1000,
], ids=["deep", "length-loop", "prev-loop", "no-objects"])
def test_damaged_files_fail_with_an_error(tmp_path, data):
    import _miraloten
    from engine_support import options
    path = tmp_path / "damaged.pdf"
    path.write_bytes(data)
    engine = _miraloten._dispatch(None, "PdfEngine.new", options())
    with pytest.raises(ValueError, match="^invalid configuration: pdf raster error: "):
        _miraloten._dispatch(engine, "PdfEngine.render_finalized_pdf_image_pages", [str(path), DPI])
