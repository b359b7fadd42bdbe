"""Benchmark (not a test): open a generated 2,000-page PDF with object streams
and walk every page's content, with this reader (bench_pdfread) and with
pikepdf in the same run; prints both times and their ratio.

    python3 bench/bench_pdfread.py [BUILD_DIR]
"""
import pathlib
import subprocess
import sys
import tempfile
import time

import pikepdf

PAGES = 2000
REPEATS = 5


def make_file(path):
    pdf = pikepdf.new()
    font = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1,
                                                BaseFont=pikepdf.Name.Helvetica))
    for i in range(PAGES):
        pdf.add_blank_page(page_size=(612, 792))
        page = pdf.pages[-1]
        page.Resources = pikepdf.Dictionary(Font=pikepdf.Dictionary(F1=font))
        lines = [b"BT /F1 10 Tf 72 %d Td (Page %d line %d with some text) Tj ET" % (720 - 12 * k, i, k)
                 for k in range(40)]
        body = b"\n".join(lines) + b"\nq 0.5 g 72 72 468 20 re f Q"
        if i % 10 == 0:
            page.Contents = pikepdf.Array([pdf.make_stream(body[:200]), pdf.make_stream(body[200:])])
        else:
            page.Contents = pdf.make_stream(body)
    pdf.save(path, object_stream_mode=pikepdf.ObjectStreamMode.generate, compress_streams=True)


def pikepdf_walk(path):
    best = 1e30
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        with pikepdf.open(path) as pdf:
            total = 0
            for page in pdf.pages:
                _ = page.mediabox
                contents = page.obj.Contents
                streams = list(contents) if isinstance(contents, pikepdf.Array) else [contents]
                data = b"\n".join(s.read_bytes() for s in streams)
                total += len(pikepdf.parse_content_stream(pikepdf.Stream(pdf, data)))
        best = min(best, time.perf_counter() - t0)
    return best, total


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build-tests")
    exe = build / "bench_pdfread"
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "bench.pdf"
        make_file(path)
        size = path.stat().st_size
        out = subprocess.run([str(exe), str(path), str(REPEATS)], capture_output=True, text=True, check=True).stdout
        fields = out.split()
        ours = float(fields[fields.index("best_seconds") + 1])
        ops = int(fields[fields.index("operations") + 1])
        theirs, their_ops = pikepdf_walk(path)
    print(f"file: {PAGES} pages, {size} bytes, object streams, Flate")
    print(f"reader:  {ours * 1000:.1f} ms (open, page tree, content decode + tokenize; {ops} operations)")
    print(f"pikepdf: {theirs * 1000:.1f} ms (open, page list, content read + parse; {their_ops} operations)")
    print(f"ratio pikepdf / reader: {theirs / ours:.2f}x")


if __name__ == "__main__":
    main()
