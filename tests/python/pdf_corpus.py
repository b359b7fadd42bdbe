"""Shared by the tests on existing PDFs: the committed corpus of existing
PDFs (and, for the benchmark, the PDF manuals of Debian's documentation
packages found on this machine), copies of their first pages in the
rasteriser's page model, and page images read as RGB arrays."""
import ctypes
import glob
import gzip
import io
import subprocess
from pathlib import Path

import numpy as np
import pikepdf
from PIL import Image


CORPUS = Path(__file__).resolve().parents[1] / "data" / "pdf-corpus"


def shipped_docs():
    """(file name, bytes) of the committed corpus of existing PDFs
    (tests/data/pdf-corpus): the same files on every machine."""
    return [(path.name, path.read_bytes()) for path in sorted(CORPUS.glob("*.pdf"))]


def debian_docs(limit=6):
    """(file name, bytes) of the PDF manuals found, the first `limit` of them (None: all)."""
    found = []
    for path in sorted(glob.glob("/usr/share/doc/*/*.pdf") + glob.glob("/usr/share/doc/*/*.pdf.gz")):
        data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
        if data.startswith(b"%PDF"):
            found.append((path.split("/")[-1], data))
    return found[:limit]


def page_model_pages(data, path, max_pages, each_page):
    """Saves at path the first max_pages pages of data in the rasteriser's
    page model (CropBox = MediaBox, no Rotate); each_page(out, page) is called
    on each page of the copy before it is saved, and its results are returned."""
    src = pikepdf.open(io.BytesIO(data))
    out = pikepdf.new()
    for page in list(src.pages)[:max_pages]:
        out.pages.append(page)
    results = []
    for page in out.pages:
        box = page.obj.get("/MediaBox", pikepdf.Array([0, 0, 612, 792]))
        page.obj.MediaBox = box
        page.obj.CropBox = box
        for key in ("/Rotate", "/TrimBox", "/BleedBox", "/ArtBox"):
            if key in page.obj:
                del page.obj[key]
        results.append(each_page(out, page))
    out.save(path)
    return results


def load_rgb(path, dtype):
    """An image file as an RGB array of dtype, transparency over white."""
    image = Image.open(path)
    if image.mode in ("RGBA", "LA", "P"):
        back = Image.new("RGBA", image.size, (255, 255, 255, 255))
        back.alpha_composite(image.convert("RGBA"))
        image = back
    return np.asarray(image.convert("RGB"), dtype=dtype)


def render_ours(hooks, copy, out_dir, dpi):
    """Pages of the file at copy drawn by the rasteriser through the hooks
    into out_dir (page-N.png): their count and the error buffer."""
    error = ctypes.create_string_buffer(1024)
    hooks.mqh_pdfraster_render_to_dir.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_char_p,
                                                  ctypes.c_char_p, ctypes.c_size_t]
    count = hooks.mqh_pdfraster_render_to_dir(str(copy).encode(), dpi, str(out_dir).encode(), error, 1024)
    return count, error


def render_oracles(copy, tmp_path, dpi):
    """Pages of the file at copy drawn by pdftoppm (poppler-N.png, whose paths
    are returned in order) and MuPDF (mupdf-N.png) into tmp_path."""
    subprocess.run(["pdftoppm", "-r", str(dpi), "-png", str(copy), str(tmp_path / "poppler")], check=True)
    subprocess.run(["mutool", "draw", "-q", "-r", str(dpi), "-o", str(tmp_path / "mupdf-%d.png"), str(copy)],
                   check=True, capture_output=True)
    return sorted(glob.glob(str(tmp_path / "poppler-*.png")))
