"""Benchmark (not a test): a page of 5,000 mixed commands compiled by this
writer (bench_pdf_content) against pydyf writing the same operators in the
same run; also prints the cached shaped run and digit patching figures.

    python3 bench/bench_pdf_content.py [BUILD_DIR]

pydyf is not a test requirement: install it where the script can import it
(for instance pip install --target DIR pydyf, then PYTHONPATH=DIR).
"""
import pathlib
import subprocess
import sys
import time

import pydyf


def pydyf_page_seconds():
    best = 1e30
    for _ in range(5):
        t0 = time.perf_counter()
        s = pydyf.Stream()
        for i in range(5000):
            k = i % 10
            if k == 0:
                s.set_color_rgb((i % 7) / 7, 0.5, 0.25)
            elif k == 1:
                s.move_to(i * 13 % 500000 / 1000, 792 - i * 17 % 700000 / 1000)
            elif k == 2:
                s.line_to(i * 19 % 500000 / 1000, 792 - i * 23 % 700000 / 1000)
            elif k == 3:
                s.curve_to(i / 1000, 792 - 2 * i / 1000, 3 * i / 1000, 792 - 4 * i / 1000, 5 * i / 1000, 792 - 6 * i / 1000)
            elif k == 4:
                s.fill()
            elif k == 5:
                s.rectangle(i * 11 % 500000 / 1000, 792 - i * 7 % 700000 / 1000 - 6.789, 12.345, 6.789)
                s.fill()
            elif k == 6:
                s.push_state()
            elif k == 7:
                s.begin_text()
                s.set_font_size("F1", 12)
                s.move_text_to(i * 5 % 500000 / 1000, 780 - i * 3 % 700000 / 1000)
                s.show_text(pydyf.String("Item %d" % i))
                s.end_text()
            elif k == 8:
                s.push_state()
                s.set_matrix(1, 0, 0, 1, i % 400000 / 1000, 772 - i % 600000 / 1000)
                s.draw_x_object("Fm1")
                s.pop_state()
            else:
                s.pop_state()
        data = b"\n".join(s.stream)
        best = min(best, time.perf_counter() - t0)
    return best, len(data)


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    out = dict(line.split(" ", 1) for line in subprocess.run(
        [str(build / "bench_pdf_content")], capture_output=True, text=True, check=True).stdout.strip().splitlines())
    ours, our_bytes = out["page"].split()
    theirs, their_bytes = pydyf_page_seconds()
    print(f"5000 mixed commands: writer {float(ours) * 1e3:.3f} ms ({our_bytes} bytes), "
          f"pydyf {theirs * 1e3:.3f} ms ({their_bytes} bytes): {theirs / float(ours):.1f}x")
    print(f"cached shaped run: {float(out['cached_run_ns']):.1f} ns")
    patch, shape = float(out["patch_ns"]), float(out["shape_ns"])
    print(f"digit patching {patch:.0f} ns, shaping {shape:.0f} ns: {shape / patch:.1f}x")


if __name__ == "__main__":
    main()
