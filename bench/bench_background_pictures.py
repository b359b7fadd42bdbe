"""Background pictures named by path: a document of 500 boxes, each with one
of 5 PNG backgrounds (from files beside the document, once placed alone
and once tiled), against the
same document with background colours in their place, and against
WeasyPrint on the pictures. Each picture should be read and decoded once
per render, so the pictures should cost little over the colours. Time per
render on one core (best of several), and the image objects of the PDF.
Not a test.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_background_pictures.py
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])
sys.path.insert(0, str(ROOT / "tests" / "python"))

COLOURS = [(200, 40, 40), (40, 120, 200), (40, 160, 80), (220, 160, 30), (120, 60, 160)]


def document(pictures, repeat="no-repeat"):
    style = ("<style>@page { size: A4; margin: 36pt } body { margin: 0; font-size: 10pt }"
             " div { height: 36px; margin: 0 0 4px 0; padding: 4px }"
             + "".join(f" .p{i} {{ background: {f'url(p{i}.png) {repeat}' if pictures else '#%02x%02x%02x' % c} }}"
                       for i, c in enumerate(COLOURS))
             + "</style>")
    return style + "".join(f'<div class="p{i % 5}">Box {i}</div>' for i in range(500))


CHILD = r"""
import json, os, sys, time
sys.path[:0] = sys.argv[1].split(os.pathsep)
which, folder, pictures, repeat, tiling = sys.argv[2], sys.argv[3], sys.argv[4] != "0", int(sys.argv[5]), sys.argv[4]
os.chdir(folder)
import bench_background_pictures as b
html = b.document(pictures, tiling)
if which == "engine":
    import _miraloten
    from engine_support import options
    e = _miraloten._dispatch(None, "PdfEngine.new", options())
    render = lambda: _miraloten._dispatch(e, "PdfEngine.render_pdf", [html, "", None])
else:
    import weasyprint
    render = lambda: weasyprint.HTML(string=html, base_url=folder + "/").write_pdf()
pdf = render()
open("out-%s-%s.pdf" % (which, sys.argv[4]), "wb").write(pdf)
best = 1e9
for _ in range(repeat):
    t0 = time.perf_counter(); render(); best = min(best, time.perf_counter() - t0)
print(json.dumps({"s": best}))
"""


def child(which, folder, tiling, repeat):
    """Best seconds of `repeat` renders; `tiling` is "0" for colours, else
    the background-repeat of the pictures."""
    env = dict(os.environ, MIRALOTEN_THREADS="1", OMP_NUM_THREADS="1")
    path = os.pathsep.join([str(ROOT / "bench")] + sys.path)
    out = subprocess.run([sys.executable, "-c", CHILD, path, which, folder, tiling, str(repeat)],
                         env=env, capture_output=True, text=True, check=True).stdout
    return json.loads(out.splitlines()[-1])["s"]


def image_objects(pdf):
    listing = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True,
                             check=True).stdout.splitlines()[2:]
    return len(listing), len({line.split()[10] for line in listing if line.strip()})


def main():
    from PIL import Image, ImageDraw
    # Noisy pictures (a paper texture: the worst case for the image encoder,
    # which decodes and recompresses each picture once) and drawn ones
    # (flat areas and edges, as logos and icons).
    for kind in ("noisy", "drawn"):
        with tempfile.TemporaryDirectory() as folder:
            for i, colour in enumerate(COLOURS):
                if kind == "noisy":
                    picture = Image.effect_noise((96, 96), 40).convert("RGB")
                    picture.paste(colour, (0, 0, 48, 48))
                else:
                    picture = Image.new("RGB", (96, 96), "white")
                    ImageDraw.Draw(picture).ellipse((8 + i, 8, 88, 80 - i), fill=colour, outline="black", width=3)
                picture.save(pathlib.Path(folder) / f"p{i}.png")
            colours = child("engine", folder, "0", 7)
            print(f"{kind} 96x96 pictures; 500 boxes with colours: {colours * 1e3:.1f} ms")
            for tiling in ("no-repeat", "repeat"):
                ours = child("engine", folder, tiling, 7)
                weasy = child("weasyprint", folder, tiling, 2)
                draws, objects = image_objects(str(pathlib.Path(folder) / f"out-engine-{tiling}.pdf"))
                print(f"  5 pictures, {tiling:9}: {ours * 1e3:6.1f} ms ({ours / colours:.2f}x the colours;"
                      f" WeasyPrint {weasy * 1e3:.0f} ms, {weasy / ours:.1f}x ours); {draws} draws of {objects} objects")


if __name__ == "__main__":
    main()
