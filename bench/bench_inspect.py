"""Benchmark (not a test): inspect two generated 2,000-page files (object
streams, Flate, an XMP packet) with the inspect_pdf operation and, in the same
run, open each with pikepdf, count its pages and read its XMP metadata;
prints the times and their ratio. The first file is plain; the second claims
PDF/X-4 and PDF/VT-1 and carries 1,000 document parts with metadata, so that
the print contract and the document-part walk run too.

    python3 bench/bench_inspect.py [BUILD_DIR]   (the folder of _miraloten)
"""
import pathlib
import sys
import tempfile
import time

import pikepdf
from pikepdf import Array, Dictionary, Name, String

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tools"))
from make_inspect_fixtures import output_intent, print_info, print_xmp, set_metadata, srgb_profile  # noqa: E402

PAGES = 2000
REPEATS = 5


def make_file(path, vt=True):
    pdf = pikepdf.new()
    font = pdf.make_indirect(Dictionary(Type=Name.Font, Subtype=Name.Type1, BaseFont=Name.Helvetica))
    for i in range(PAGES):
        page = pdf.add_blank_page(page_size=(612, 792))
        page.obj.TrimBox = Array([18, 18, 594, 774])
        page.obj.Resources = Dictionary(Font=Dictionary(F1=font))
        lines = [b"BT /F1 10 Tf 72 %d Td (Page %d line %d with some text) Tj ET" % (720 - 12 * k, i, k)
                 for k in range(40)]
        page.obj.Contents = pdf.make_stream(b"\n".join(lines))
    if not vt:
        set_metadata(pdf, print_xmp().replace(b"<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>", b""))
        pdf.save(path, object_stream_mode=pikepdf.ObjectStreamMode.generate, compress_streams=True,
                 fix_metadata_version=False, preserve_pdfa=False)
        return
    set_metadata(pdf, print_xmp(pdfvt=True))
    pdf.Root.OutputIntents = Array([output_intent(pdf, srgb_profile(), 3)])
    print_info(pdf)
    root = pdf.make_indirect(Dictionary(Type=Name.DPartRoot, NodeNameList=Array([Name.Job, Name.Document])))
    job = pdf.make_indirect(Dictionary(Type=Name.DPart, Parent=root))
    kids = []
    for d in range(PAGES // 2):
        first, last = pdf.pages[2 * d].obj, pdf.pages[2 * d + 1].obj
        meta = Dictionary(Miraloten=Dictionary(ID=String(f"doc-{d}"), Metadata=Dictionary(n=d, name=String("x"))))
        node = pdf.make_indirect(Dictionary(Type=Name.DPart, Parent=job, Start=first, End=last, DPM=meta))
        first.DPart = last.DPart = node
        kids.append(node)
    job.DParts = Array(kids)
    root.DPartRootNode = job
    pdf.Root.DPartRoot = root
    pdf.save(path, object_stream_mode=pikepdf.ObjectStreamMode.generate, compress_streams=True,
             fix_metadata_version=False, preserve_pdfa=False, min_version="1.6", force_version="1.6")


def inspect_pdf(dispatch, path):
    best = 1e30
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        report = dispatch(None, "inspect_pdf", [str(path)])
        best = min(best, time.perf_counter() - t0)
    return best, report


def pikepdf_read(path):
    best = 1e30
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        with pikepdf.open(path) as pdf:
            pages = len(pdf.pages)
            meta = pdf.open_metadata()
            modify = meta.get("xmp:ModifyDate")
        best = min(best, time.perf_counter() - t0)
    return best, pages, modify


def main():
    sys.path.insert(0, str(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()))
    import _miraloten

    for vt in (False, True):
        with tempfile.TemporaryDirectory() as tmp:
            path = pathlib.Path(tmp) / "bench.pdf"
            make_file(path, vt)
            size = path.stat().st_size
            ours, report = inspect_pdf(_miraloten._dispatch, path)
            theirs, pages, modify = pikepdf_read(path)
        profile = report["profile"]
        print(f"file: {PAGES} pages, {size} bytes, object streams, Flate, claims {profile['claims']}, "
              f"{len(profile['pdfvt_parts'])} document parts")
        print(f"  inspect_pdf: {ours * 1000:.1f} ms (read, open, pages, claims, print contract, parts, result dict)")
        print(f"  pikepdf:     {theirs * 1000:.1f} ms (open, {pages} pages counted, XMP ModifyDate {modify})")
        print(f"  ratio pikepdf / inspect_pdf: {theirs / ours:.2f}x")


if __name__ == "__main__":
    main()
