"""Benchmark (not a test): 10,000 pages of 4 KB content each, compressed,
written by this writer (bench_pdf_writer: queued pages on 1 worker and on
all workers, and pages compiled one by one) and saved by pikepdf from an
equivalent prebuilt document in the same run (the save alone is timed).
Prints pages per second and the ratios.

    python3 bench/bench_pdf_writer.py [BUILD_DIR] [PAGES]
"""
import io
import pathlib
import subprocess
import sys
import time

import pikepdf

REPEATS = 3


def page_content(i):
    parts, size, k = [], 0, 0
    while size < 4096:
        line = "%d %d %d %d re f\n" % ((i * 7 + k * 13) % 500, (i * 3 + k * 29) % 800, k % 97 + 1, (i + k) % 41 + 1)
        parts.append(line)
        size += len(line)
        k += 1
    return "".join(parts).encode()[:4096]


def pikepdf_save_seconds(pages):
    pdf = pikepdf.new()
    for i in range(pages):
        pdf.add_blank_page(page_size=(595.276, 841.89))
        pdf.pages[-1].Contents = pdf.make_stream(page_content(i))
    best = 1e30
    for _ in range(REPEATS):
        out = io.BytesIO()
        t0 = time.perf_counter()
        pdf.save(out, compress_streams=True, object_stream_mode=pikepdf.ObjectStreamMode.disable)
        best = min(best, time.perf_counter() - t0)
    return best, len(out.getvalue())


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    out = subprocess.run([str(build / "bench_pdf_writer"), str(pages), str(REPEATS)], capture_output=True, text=True,
                         check=True).stdout
    theirs, their_bytes = pikepdf_save_seconds(pages)
    their_rate = pages / theirs
    print(f"{pages} pages x 4096 bytes of content, compressed")
    print(f"pikepdf save: {theirs * 1000:.1f} ms, {their_rate:.0f} pages/s, {their_bytes} bytes")
    for line in out.strip().splitlines():
        f = line.split()
        seconds, rate, size = float(f[4]), float(f[6]), int(f[8])
        print(f"writer {f[0]} ({f[2]} worker{'s' if f[2] != '1' else ''}): {seconds * 1000:.1f} ms, {rate:.0f} pages/s, "
              f"{size} bytes, {rate / their_rate:.2f}x pikepdf")


if __name__ == "__main__":
    main()
