"""Benchmark (not a test): stamp a generated 500-page overlay onto a 500-page
template with `finalize_stamp_pdf` and, in the same run, do the same with
pikepdf (open both, `Page.add_overlay` on every page, save); then compose the
same pages with `finalize_compose_pdf` (one plan item per page). Prints the
best of a few runs of each and the ratio.

    python3 bench/bench_stamp.py [BUILD_DIR]
"""
import pathlib
import sys
import tempfile

import pikepdf
from pikepdf import Dictionary, Name

from bench_codec import best

PAGES = 500
REPEATS = 3


def make_file(path, label, lines):
    pdf = pikepdf.new()
    font = pdf.make_indirect(Dictionary(Type=Name.Font, Subtype=Name.Type1, BaseFont=Name.Helvetica))
    for i in range(PAGES):
        page = pdf.add_blank_page(page_size=(612, 792))
        page.obj.Resources = Dictionary(Font=Dictionary(F1=font))
        parts = [b"0.9 0.2 0.2 rg 36 740 540 30 re f q 0.5 w 36 36 540 700 re S Q"]
        parts += [b"BT /F1 10 Tf 72 %d Td (%s page %d line %d with some text) Tj ET" % (700 - 14 * k, label, i, k)
                  for k in range(lines)]
        page.obj.Contents = pdf.make_stream(b"\n".join(parts))
    pdf.save(path)


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    sys.path.insert(0, str(build))
    import _miraloten

    dispatch = _miraloten._dispatch
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        template, overlay = tmp / "template.pdf", tmp / "overlay.pdf"
        make_file(template, b"Letterhead", 8)
        make_file(overlay, b"Invoice", 40)
        out_ours, out_theirs, out_composed = tmp / "ours.pdf", tmp / "theirs.pdf", tmp / "composed.pdf"

        def ours():
            r = dispatch(None, "finalize_stamp_pdf", [str(template), str(overlay), str(out_ours), None, 0.0, 0.0])
            assert r["pages_written"] == PAGES

        def theirs():
            with pikepdf.open(template) as base, pikepdf.open(overlay) as over:
                for page, top in zip(base.pages, over.pages):
                    page.add_overlay(top)
                base.save(out_theirs)

        plan = [("letter", i, i, 0.0, 0.0) for i in range(PAGES)]

        def composed():
            r = dispatch(None, "finalize_compose_pdf",
                         [[("letter", str(template))], plan, str(overlay), str(out_composed), None])
            assert r["pages_written"] == PAGES

        t_ours, t_theirs, t_composed = best(ours, REPEATS), best(theirs, REPEATS), best(composed, REPEATS)
        sizes = [p.stat().st_size for p in (template, overlay, out_ours, out_theirs, out_composed)]
    print(f"files: {PAGES}-page template ({sizes[0]} bytes), {PAGES}-page overlay ({sizes[1]} bytes)")
    print(f"finalize_stamp_pdf:        {t_ours * 1000:.1f} ms ({sizes[2]} bytes written)")
    print(f"pikepdf add_overlay+save:  {t_theirs * 1000:.1f} ms ({sizes[3]} bytes written)")
    print(f"ratio pikepdf / stamp:     {t_theirs / t_ours:.2f}x")
    print(f"finalize_compose_pdf:      {t_composed * 1000:.1f} ms ({sizes[4]} bytes written, {PAGES} plan items)")


if __name__ == "__main__":
    main()
