"""The page content compiler against independent oracles: Python's own
SipHash-1-3, HarfBuzz for shaped TJ arrays, pikepdf and qpdf for the
streams, pdftoppm against the canvas rasteriser for what is drawn."""
import ctypes
import io
import os
import random
import re
import shutil
import subprocess
import sys
import textwrap

import pikepdf
import pytest
import uharfbuzz as hb
from fontTools.ttLib import TTFont
from PIL import Image, ImageChops, ImageStat

from conftest import take_buffer

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
LIBERATION = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"


def setup(hooks):
    hooks.mqh_stable_hash.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    hooks.mqh_stable_hash.restype = ctypes.c_uint64
    hooks.mqh_pdf_shaped_tj.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
                                        ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_pdf_shaped_tj.restype = ctypes.c_void_p
    hooks.mqh_pdf_content_sample.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                                             ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_pdf_content_sample.restype = ctypes.c_void_p
    hooks.mqh_pdf_content_sample_pngs.argtypes = [ctypes.c_int, ctypes.c_uint32, ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_pdf_content_sample_pngs.restype = ctypes.c_void_p
    return hooks


@pytest.fixture(scope="module")
def lib(hooks):
    return setup(hooks)


def sample(lib, variant, path=None):
    ok, n = ctypes.c_int(), ctypes.c_size_t()
    ptr = lib.mqh_pdf_content_sample(variant, str(path).encode() if path else None, ctypes.byref(ok), ctypes.byref(n))
    out = take_buffer(lib, ptr, n.value)
    assert ok.value, out.decode()
    if path:
        with open(path, "rb") as f:
            return f.read()
    return out


def test_stable_hash_is_pythons_siphash13(lib):
    rng = random.Random(3)
    blobs = [b"", b"a", bytes(7), bytes(8), bytes(range(256))] + [
        rng.randbytes(rng.randint(0, 100)) for _ in range(60)]
    script = "import sys\nfor line in sys.stdin:\n    print(hash(bytes.fromhex(line.strip())))\n"
    feed = "".join((len(b).to_bytes(8, "little") + b).hex() + "\n" for b in blobs)
    env = dict(os.environ, PYTHONHASHSEED="0")
    out = subprocess.run([sys.executable, "-c", script], input=feed, env=env, capture_output=True, text=True,
                         check=True).stdout.split()
    for blob, expected in zip(blobs, out):
        got = lib.mqh_stable_hash(blob, len(blob))
        signed = got - (1 << 64) if got >= 1 << 63 else got
        assert (-2 if signed == -1 else signed) == int(expected)


def em(units, upem):
    q = abs(units) * 100000000
    q = (q + upem // 2) // upem
    text = f"{q // 100000}"
    rest = q % 100000
    if rest:
        text += "." + f"{rest:05d}".rstrip("0")
    return ("-" if units < 0 and q else "") + text


def harfbuzz_tj(path, text):
    """The TJ array the writer must produce, from HarfBuzz's glyph positions:
    x offsets shift the glyph and are taken back after it, and the nominal
    advance (hmtx) is corrected to HarfBuzz's advance."""
    data = open(path, "rb").read()
    face = hb.Face(data)
    font = hb.Font(face)
    buf = hb.Buffer()
    buf.add_str(text)
    buf.guess_segment_properties()
    hb.shape(font, buf, {})
    hmtx = TTFont(io.BytesIO(data))["hmtx"]
    order = TTFont(io.BytesIO(data)).getGlyphOrder()
    upem = face.upem
    parts = []
    for info, pos in zip(buf.glyph_infos, buf.glyph_positions):
        g = info.codepoint
        if g == 0:
            continue
        if pos.x_offset:
            parts.append(em(-pos.x_offset, upem))
        parts.append(f"<{g:04X}>")
        after = hmtx[order[g]][0] - pos.x_advance + pos.x_offset
        if after:
            parts.append(em(after, upem))
    return "[" + " ".join(parts) + "] TJ\n", data


@pytest.mark.parametrize("text", ["AVATAR Wave To", "office fifty", "e\u0301te\u0301 n\u0303"])
def test_shaped_tj_follows_harfbuzz(lib, text):
    if not os.path.exists(DEJAVU):
        pytest.skip("fonts-dejavu-core is not installed")
    expected, data = harfbuzz_tj(DEJAVU, text)
    raw = text.encode()
    n = ctypes.c_size_t()
    got = take_buffer(lib, lib.mqh_pdf_shaped_tj(data, len(data), raw, len(raw), ctypes.byref(n)), n.value).decode()
    assert got == expected


def balance(instructions):
    """Depths of q/Q, BT/ET and marked content; every stream must end at 0
    without going below."""
    depth = {"q": 0, "BT": 0, "MC": 0}
    for operands, op in instructions:
        op = str(op)
        key, step = {"q": ("q", 1), "Q": ("q", -1), "BT": ("BT", 1), "ET": ("BT", -1), "BMC": ("MC", 1),
                     "BDC": ("MC", 1), "EMC": ("MC", -1)}.get(op, (None, 0))
        if key:
            depth[key] += step
            assert depth[key] >= 0, op
    assert depth == {"q": 0, "BT": 0, "MC": 0}


@pytest.mark.parametrize("variant", [0, 1])
def test_every_stream_parses_and_balances(lib, tmp_path, variant):
    data = sample(lib, variant)
    path = tmp_path / "s.pdf"
    path.write_bytes(data)
    subprocess.run(["qpdf", "--check", str(path)], check=True, capture_output=True)
    with pikepdf.open(io.BytesIO(data)) as pdf:
        streams = 0
        for page in pdf.pages:
            balance(pikepdf.parse_content_stream(page))
            streams += 1
        for obj in pdf.objects:
            if isinstance(obj, pikepdf.Stream) and obj.get("/Subtype") == "/Form":
                balance(pikepdf.parse_content_stream(obj))
                streams += 1
        assert streams >= 4
        if variant == 1:
            # The font objects come with the document writer's font work; the
            # string itself decodes as WinAnsi.
            shown = [bytes(ops[0]) for ops, op in pikepdf.parse_content_stream(pdf.pages[0]) if str(op) == "Tj"]
            assert shown[0].decode("cp1252") == "Café (page) <= €5"


THREADS_SCRIPT = textwrap.dedent("""
    import ctypes, hashlib, sys
    sys.path.insert(0, {tests!r})
    from test_pdf_content import setup, sample
    lib = setup(ctypes.CDLL({hooks!r}))
    lib.mqh_free.argtypes = [ctypes.c_void_p]
    print(hashlib.sha256(sample(lib, 1)).hexdigest(), hashlib.sha256(sample(lib, 1, {path!r})).hexdigest())
""")


def test_same_bytes_for_every_thread_count_and_sink(lib, tmp_path):
    digests = set()
    for threads in ("1", "2", "3", "8"):
        env = dict(os.environ, MIRALOTEN_THREADS=threads)
        script = THREADS_SCRIPT.format(tests=os.path.dirname(__file__), hooks=lib._name,
                                       path=str(tmp_path / f"t{threads}.pdf"))
        out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
        memory, on_disk = out.stdout.split()
        assert memory == on_disk
        digests.add(memory)
    assert len(digests) == 1


@pytest.mark.skipif(shutil.which("pdftoppm") is None, reason="poppler-utils is not installed")
def test_pdftoppm_matches_the_rasteriser(lib, tmp_path):
    """Gradients, masks, images, clips, forms, rotation and bleed drawn by
    poppler from the PDF and by the canvas rasteriser from the commands."""
    path = tmp_path / "s.pdf"
    path.write_bytes(sample(lib, 0))
    subprocess.run(["pdftoppm", "-r", "72", "-png", str(path), str(tmp_path / "p")], check=True)
    n = ctypes.c_size_t()
    blob = take_buffer(lib, lib.mqh_pdf_content_sample_pngs(0, 72, ctypes.byref(n)), n.value)
    ours = []
    while blob:
        size = int.from_bytes(blob[:8], "little")
        ours.append(Image.open(io.BytesIO(blob[8:8 + size])).convert("RGB"))
        blob = blob[8 + size:]
    pages = sorted(tmp_path.glob("p-*.png"))
    assert len(pages) == len(ours) == 2
    for page, mine in zip(pages, ours):
        theirs = Image.open(page).convert("RGB")
        assert theirs.size == mine.size
        diff = ImageChops.difference(theirs, mine)
        mean = sum(ImageStat.Stat(diff).mean) / 3
        assert mean < 2.0, (page.name, mean)


def test_words_of_a_line_share_a_text_object_and_keep_their_places(tmp_path):
    # A tagged page gives each word its own text object (a marked-content
    # sequence may not cross an object's end); the same document untagged
    # shares one object across a line's words, fonts and colours. pdftotext
    # places every word on exactly the same box in both.
    import _miraloten
    from engine_support import options
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
    body = "".join(
        f"<p style='text-align:justify'>{' '.join(words[(i * 5 + k) % 12] for k in range(12))} <b>bold</b> "
        f"<span style='color:#c33;font-size:12pt'>{words[(i + 3) % 12]} red</span> <i>{' '.join(words[:7])}</i> "
        f"<span style='letter-spacing:1pt;font-variant:small-caps'>{words[i % 12]} caps</span> "
        f"{' '.join(words[(i + k * 7) % 12] for k in range(20))}</p>" for i in range(12))
    boxes, objects = {}, {}
    for profile in ("none", "tagged"):
        engine = _miraloten._dispatch(None, "PdfEngine.new", options(
            font_dirs=[os.path.dirname(DEJAVU)], pdf_profile=profile, document_timestamp="2026-01-01T00:00:00Z"))
        path = tmp_path / f"{profile}.pdf"
        path.write_bytes(bytes(_miraloten._dispatch(engine, "PdfEngine.render_pdf", [
            "<html><body>" + body, "body { font-family: 'DejaVu Sans'; font-size: 10pt }", None])))
        subprocess.run(["qpdf", "--check", str(path)], check=True, capture_output=True)
        layout = subprocess.run(["pdftotext", "-bbox-layout", str(path), "-"], check=True, capture_output=True,
                                text=True).stdout
        boxes[profile] = re.sub(r"<head>.*?</head>", "", layout, flags=re.S)
        with pikepdf.open(path) as pdf:
            objects[profile] = sum(page.Contents.read_bytes().count(b"BT\n") for page in pdf.pages)
    assert boxes["none"] == boxes["tagged"]
    lines = boxes["none"].count("<line ")
    assert objects["none"] <= lines < objects["tagged"]
