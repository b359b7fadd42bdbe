"""The reader against pikepdf, qpdf and Python's codecs on generated files."""
import base64
import binascii
import ctypes
import json
import pathlib
import random
import re
import subprocess
import zlib

import pikepdf
import pytest

from conftest import take_buffer


# ---- builders of small files: layouts pikepdf and qpdf do not write themselves ----

class RawPdf:
    """Collects numbered objects as raw bytes and writes them with a classic
    cross-reference table (or without one)."""

    def __init__(self, version=b"1.7"):
        self.version = version
        self.objects = {}  # number -> body bytes (between "obj" and "endobj")

    def add(self, num, body):
        self.objects[num] = body if isinstance(body, bytes) else body.encode("latin-1")
        return num

    def stream(self, num, dict_body, data):
        self.objects[num] = b"<< " + dict_body + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
        return num

    def build(self, trailer=b"", xref=True, gen=0):
        out = bytearray(b"%PDF-" + self.version + b"\n%\xe2\xe3\xcf\xd3\n")
        offsets = {}
        for num in sorted(self.objects):
            offsets[num] = len(out)
            out += b"%d %d obj\n" % (num, gen) + self.objects[num] + b"\nendobj\n"
        if not xref:
            out += b"trailer\n<< " + trailer + b" >>\n%%EOF\n"
            return bytes(out)
        start = len(out)
        size = max(offsets) + 1
        out += b"xref\n0 %d\n" % size
        for n in range(size):
            if n in offsets:
                out += b"%010d %05d n \n" % (offsets[n], gen)
            else:
                out += b"0000000000 65535 f \n"
        out += b"trailer\n<< /Size %d " % size + trailer + b" >>\nstartxref\n%d\n%%%%EOF\n" % start
        return bytes(out)


def last_startxref(data):
    i = data.rindex(b"startxref")
    return int(data[i + 9:].split()[0])


def append_update(data, objects, root, extra=b""):
    """Appends an incremental update holding `objects` (num -> body bytes)
    with a classic section whose Prev points at the previous section."""
    prev = last_startxref(data)
    out = bytearray(data)
    if not out.endswith(b"\n"):
        out += b"\n"
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    start = len(out)
    out += b"xref\n"
    for num in sorted(offsets):
        out += b"%d 1\n%010d 00000 n \n" % (num, offsets[num])
    size = max(offsets) + 1
    out += (b"trailer\n<< /Size %d /Root %s /Prev %d " % (size, root, prev) + extra +
            b" >>\nstartxref\n%d\n%%%%EOF\n" % start)
    return bytes(out)


def lzw_encode(data, early_change=1):
    """LZW as PDF writes it: 9 to 12 bit codes, MSB first, clear code first.
    The width grows when the decoder's table, one entry behind the encoder's,
    reaches the threshold."""
    state = {}

    def reset():
        state["table"] = {bytes([i]): i for i in range(256)}
        state["next"] = 258
        state["width"] = 9

    bits = []

    def emit(code):
        bits.append((code, state["width"]))

    def bump():
        if state["width"] < 12 and state["next"] == (1 << state["width"]) - early_change:
            state["width"] += 1

    reset()
    emit(256)
    w = b""
    for b in data:
        wc = w + bytes([b])
        if wc in state["table"]:
            w = wc
            continue
        emit(state["table"][w])
        bump()
        state["table"][wc] = state["next"]
        state["next"] += 1
        if state["next"] >= 4000:
            emit(256)
            reset()
        w = bytes([b])
    if w:
        emit(state["table"][w])
        bump()
    emit(257)
    acc, nbits, out = 0, 0, bytearray()
    for code, wd in bits:
        acc = (acc << wd) | code
        nbits += wd
        while nbits >= 8:
            nbits -= 8
            out.append((acc >> nbits) & 0xFF)
            acc &= (1 << nbits) - 1
    if nbits:
        out.append((acc << (8 - nbits)) & 0xFF)
    return bytes(out)


def run_length_encode(data):
    out = bytearray()
    i = 0
    while i < len(data):
        j = i
        while j < len(data) and j - i < 128 and data[j] == data[i]:
            j += 1
        if j - i >= 2:
            out += bytes([257 - (j - i), data[i]])
            i = j
            continue
        j = i
        while j < len(data) and j - i < 128 and not (j + 1 < len(data) and data[j] == data[j + 1]):
            j += 1
        j = max(j, i + 1)
        out += bytes([j - i - 1]) + data[i:j]
        i = j
    return bytes(out + b"\x80")


def png_predict(data, columns, bpp, tags):
    """Applies PNG row filters (tag per row, cycling through `tags`)."""
    rows = [data[i:i + columns] for i in range(0, len(data), columns)]
    out = bytearray()
    prev = bytes(columns)
    for r, row in enumerate(rows):
        tag = tags[r % len(tags)]
        out.append(tag)
        for j, x in enumerate(row):
            left = row[j - bpp] if j >= bpp else 0
            up = prev[j]
            ul = prev[j - bpp] if j >= bpp else 0
            if tag == 0:
                pred = 0
            elif tag == 1:
                pred = left
            elif tag == 2:
                pred = up
            elif tag == 3:
                pred = (left + up) // 2
            else:
                p = left + up - ul
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - ul)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else ul)
            out.append((x - pred) & 0xFF)
        prev = row
    return bytes(out)


def tiff_predict(data, columns, colors):
    """TIFF predictor 2 at 8 bits per component."""
    row_len = columns * colors
    out = bytearray(data)
    for r in range(0, len(data), row_len):
        for i in range(row_len - 1, colors - 1, -1):
            out[r + i] = (data[r + i] - data[r + i - colors]) & 0xFF
    return bytes(out)




@pytest.fixture(scope="session")
def rd(hooks):
    hooks.mqh_pdfread_describe.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_pdfread_describe.restype = ctypes.c_void_p
    hooks.mqh_pdfread_decode.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t,
                                         ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_pdfread_decode.restype = ctypes.c_int
    hooks.mqh_pdfread_rewrite.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int,
                                          ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_pdfread_rewrite.restype = ctypes.c_void_p
    hooks.mqh_pdfread_text_runs.argtypes = [ctypes.c_char_p, ctypes.c_uint, ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_pdfread_text_runs.restype = ctypes.c_void_p

    class Reader:
        def describe(self, path):
            n = ctypes.c_size_t()
            p = hooks.mqh_pdfread_describe(str(path).encode(), ctypes.byref(n))
            return json.loads(take_buffer(hooks, p, n.value).decode("ascii"))

        def decode(self, dict_src, data):
            out, n = ctypes.c_void_p(), ctypes.c_size_t()
            rc = hooks.mqh_pdfread_decode(dict_src.encode(), data, len(data), ctypes.byref(out), ctypes.byref(n))
            body = take_buffer(hooks, out.value, n.value)
            return (rc == 0, body if rc == 0 else body.decode())

        def rewrite(self, src, dst, compress=False):
            n = ctypes.c_size_t()
            p = hooks.mqh_pdfread_rewrite(str(src).encode(), str(dst).encode(), int(compress), ctypes.byref(n))
            return take_buffer(hooks, p, n.value).decode()

        def text_runs(self, path, page):
            n = ctypes.c_size_t()
            p = hooks.mqh_pdfread_text_runs(str(path).encode(), page, ctypes.byref(n))
            raw = take_buffer(hooks, p, n.value)
            if raw.startswith(b"ERROR:"):
                return raw[6:].decode()
            return [r.decode() for r in raw.split(b"\0")[:-1]]

    return Reader()


@pytest.fixture(scope="session")
def has_inflate(rd):
    ok, _ = rd.decode("<< /Filter /FlateDecode >>", zlib.compress(b"probe"))
    return ok


def need_inflate(has_inflate):
    if not has_inflate:
        pytest.skip("the zlib inflater has not landed on this branch yet")


# ---- pikepdf's view of a file, for comparison ----

def inherited(page, key):
    node, seen = page, set()
    while node is not None and node.objgen not in seen:
        seen.add(node.objgen)
        if key in node:
            return node[key]
        node = node.get("/Parent")
    return None


def joined_content(page):
    contents = page.get("/Contents")
    if contents is None:
        return b""
    streams = list(contents) if isinstance(contents, pikepdf.Array) else [contents]
    buf = bytearray()
    for s in streams:
        if buf and not buf.endswith(b"\n"):
            buf += b"\n"
        buf += s.read_bytes(decode_level=pikepdf.StreamDecodeLevel.specialized)
        if not buf.endswith(b"\n"):
            buf += b"\n"
    return bytes(buf)


def pikepdf_view(path):
    with pikepdf.open(path) as pdf:
        pages = []
        for p in pdf.pages:
            obj = p.obj
            mb = inherited(obj, "/MediaBox")
            res = inherited(obj, "/Resources")
            pages.append({
                "media_box": [float(x) for x in mb],
                "resource_keys": sorted(str(k)[1:] for k in res.keys()) if res is not None else [],
                "content": joined_content(obj),
            })
        return pages


def our_view(desc):
    assert "error" not in desc, desc
    pages = []
    for p in desc["pages"]:
        assert "content" in p, p
        assert p.get("resources_error", "PDF object is not a dictionary key") == "PDF object is not a dictionary key"
        pages.append({
            "media_box": [float(x) for x in p["media_box"]],
            "resource_keys": sorted(p.get("resource_keys", [])),
            "content": p["content"].encode("latin-1"),
        })
    return pages


def assert_agrees(rd, path):
    ours = our_view(rd.describe(path))
    theirs = pikepdf_view(path)
    assert len(ours) == len(theirs)
    for i, (a, b) in enumerate(zip(ours, theirs)):
        assert a == b, f"page {i + 1}"
    return ours


# ---- fixtures ----

def build_base(compress=False):
    """Five pages: MediaBox and Resources inherited from the Pages node on
    some, a Contents array on one, a nested Pages node, a rotated page."""
    pdf = pikepdf.new()
    font = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1,
                                                BaseFont=pikepdf.Name.Helvetica))
    for i in range(5):
        pdf.add_blank_page(page_size=(300 + i, 400 + 2 * i))
        pg = pdf.pages[-1]
        pg.Resources = pikepdf.Dictionary(Font=pikepdf.Dictionary(F1=font))
        body = b"BT /F1 %d Tf 20 20 Td (page %d) Tj ET" % (10 + i, i + 1)
        if i == 2:
            pg.Contents = pikepdf.Array([pdf.make_stream(b"q 1 0 0 1 5 5 cm"), pdf.make_stream(body + b"\n"),
                                         pdf.make_stream(b"Q")])
        else:
            pg.Contents = pdf.make_stream(body)
    root_pages = pdf.Root.Pages
    root_pages.MediaBox = pikepdf.Array([0, 0, 612, 792])
    root_pages.Resources = pikepdf.Dictionary(ProcSet=pikepdf.Array([pikepdf.Name.PDF]))
    for idx in (1, 3):
        del pdf.pages[idx].obj["/MediaBox"]
        del pdf.pages[idx].obj["/Resources"]
    return pdf


def save(pdf, path, objstm=False, compress=False):
    pdf.save(path,
             object_stream_mode=pikepdf.ObjectStreamMode.generate if objstm else pikepdf.ObjectStreamMode.disable,
             compress_streams=compress,
             stream_decode_level=pikepdf.StreamDecodeLevel.none)
    return path


@pytest.mark.parametrize("objstm", [False, True], ids=["classic", "objstm"])
def test_uncompressed_files_agree_with_pikepdf(rd, tmp_path, objstm):
    path = save(build_base(), tmp_path / "f.pdf", objstm=objstm)
    pages = assert_agrees(rd, path)
    assert len(pages) == 5
    assert pages[1]["media_box"] == [0, 0, 612, 792]
    assert pages[1]["resource_keys"] == ["ProcSet"]
    assert pages[2]["content"].startswith(b"q 1 0 0 1 5 5 cm\nBT")
    desc = rd.describe(path)
    assert desc["version"] == pikepdf.open(path).pdf_version
    if objstm:
        assert b"/ObjStm" in path.read_bytes()


@pytest.mark.parametrize("objstm", [False, True], ids=["classic", "objstm"])
def test_compressed_files_agree_with_pikepdf(rd, has_inflate, tmp_path, objstm):
    need_inflate(has_inflate)
    path = save(build_base(), tmp_path / "f.pdf", objstm=objstm, compress=True)
    assert b"/Predictor" in path.read_bytes() or not objstm
    assert len(assert_agrees(rd, path)) == 5


def test_hybrid_file_takes_compressed_objects_from_xrefstm(rd, tmp_path):
    # The classic table lists objects 1-5 and 7 and marks 6 free; the XRefStm
    # stream (object 7) gives 6 as compressed in object stream 5.
    header = b"6 0 "
    bodies = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 100] >>",
        3: b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources 6 0 R >>",
        4: b"<< /Length 13 >>\nstream\n0 0 m 9 9 l S\nendstream",
        5: b"<< /Type /ObjStm /N 1 /First 4 /Length 29 >>\nstream\n" + header +
           b"<< /ProcSet [/PDF] >>     \nendstream",
        7: b"<< /Type /XRef /Size 8 /W [1 2 1] /Index [6 1] /Length 4 >>\nstream\n"
           b"\x02\x00\x05\x00\nendstream",
    }
    out = bytearray(b"%PDF-1.5\n")
    offsets = {}
    for num in sorted(bodies):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + bodies[num] + b"\nendobj\n"
    start = len(out)
    out += b"xref\n0 8\n0000000000 65535 f \n"
    for num in range(1, 8):
        out += (b"%010d 00000 n \n" % offsets[num]) if num in offsets else b"0000000000 00001 f \n"
    out += b"trailer\n<< /Size 8 /Root 1 0 R /XRefStm %d >>\nstartxref\n%d\n%%%%EOF\n" % (offsets[7], start)
    path = tmp_path / "hybrid.pdf"
    path.write_bytes(bytes(out))
    desc = rd.describe(path)
    assert desc["pages"][0]["content"] == "0 0 m 9 9 l S\n"
    assert desc["pages"][0]["resource_keys"] == ["ProcSet"]
    assert "XRefStm" in desc["trailer_keys"] and "W" not in desc["trailer_keys"]
    assert desc["objects"] == 7  # 1-5, 7 and the compressed 6
    # qpdf's command line agrees (the pikepdf build here resolves 6 as null).
    shown = subprocess.run(["qpdf", "--show-object=6", str(path)], capture_output=True, text=True).stdout
    assert shown.split() == "<< /ProcSet [ /PDF ] >>".split()


def test_incremental_update_wins_over_older_section(rd, tmp_path):
    base = save(build_base(), tmp_path / "base.pdf").read_bytes()
    with pikepdf.open(tmp_path / "base.pdf") as pdf:
        content = pdf.pages[0].obj.Contents
        num = content.objgen[0]
        root = b"%d 0 R" % pdf.Root.objgen[0]
    new = b"<< /Length 11 >>\nstream\n0 0 m 5 5 l\nendstream"
    updated = append_update(base, {num: new}, root)
    path = tmp_path / "upd.pdf"
    path.write_bytes(updated)
    pages = assert_agrees(rd, path)
    assert pages[0]["content"] == b"0 0 m 5 5 l\n"
    assert updated.count(b"startxref") == 2


def test_incremental_update_over_xref_stream(rd, tmp_path):
    base = save(build_base(), tmp_path / "base.pdf", objstm=True).read_bytes()
    with pikepdf.open(tmp_path / "base.pdf") as pdf:
        num = pdf.pages[4].obj.Contents.objgen[0]
        root = b"%d 0 R" % pdf.Root.objgen[0]
    path = tmp_path / "upd.pdf"
    path.write_bytes(append_update(base, {num: b"<< /Length 3 >>\nstream\nq Q\nendstream"}, root))
    assert assert_agrees(rd, path)[4]["content"] == b"q Q\n"


def test_broken_startxref_and_shifted_offsets_are_recovered(rd, tmp_path):
    good = save(build_base(), tmp_path / "good.pdf").read_bytes()
    expected = our_view(rd.describe(tmp_path / "good.pdf"))
    i = good.rindex(b"startxref")
    broken_start = good[:i] + b"startxref\n12\n%%EOF\n"
    # Bytes inserted after the header move every object away from its entry.
    nl = good.index(b"\n", good.index(b"\n") + 1) + 1
    shifted = good[:nl] + b"% padding moves every offset\n" + good[nl:]
    for name, data in (("start", broken_start), ("shifted", shifted), ("nostart", good[:i])):
        path = tmp_path / f"{name}.pdf"
        path.write_bytes(data)
        assert our_view(rd.describe(path)) == expected, name
        assert pikepdf_view(path) == expected, name


def test_indirect_length_and_its_strict_second_read(rd, tmp_path):
    raw = RawPdf()
    raw.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    raw.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 50 50] >>")
    raw.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>")
    body = b"1 0 0 RG 0 0 m 10 10 l S endstream inside"
    raw.add(4, b"<< /Length 5 0 R >>\nstream\n" + body + b"\nendstream")
    raw.add(5, b"%d" % len(body))
    path = tmp_path / "ind.pdf"
    path.write_bytes(raw.build(trailer=b"/Root 1 0 R"))
    assert assert_agrees(rd, path)[0]["content"] == body + b"\n"
    # A wrong indirect length fails the open, although the search found the data.
    raw.add(5, b"%d" % (len(body) - 3))
    path.write_bytes(raw.build(trailer=b"/Root 1 0 R"))
    assert rd.describe(path) == {"error": "PDF parse error: stream length does not reach endstream"}


def test_cyclic_and_shared_kids_list_each_page_once(rd, tmp_path):
    raw = RawPdf()
    raw.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    raw.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R 2 0 R] /Count 2 /MediaBox [0 0 10 10] >>")
    raw.add(3, "<< /Type /Page /Parent 2 0 R >>")
    raw.add(4, "<< /Kids [2 0 R 5 0 R] /Parent 2 0 R >>")
    raw.add(5, "<< /Type /Page /Parent 4 0 R /Contents [] >>")
    path = tmp_path / "cyc.pdf"
    path.write_bytes(raw.build(trailer=b"/Root 1 0 R"))
    desc = rd.describe(path)
    assert [p["id"] for p in desc["pages"]] == [[3, 0], [5, 0]]
    assert desc["pages"][1]["media_box"] == [0, 0, 10, 10]
    assert desc["pages"][1]["content"] == ""


# ---- damaged files that the field's readers open (tests/data/pdf-recovery) ----

RECOVERY = pathlib.Path(__file__).resolve().parents[1] / "data" / "pdf-recovery"


def assert_recovered(rd, tmp_path, path):
    """Pages and content agree with pikepdf, the trailer names the Root, and
    the file written back from it opens in pikepdf with the same pages."""
    pages = assert_agrees(rd, path)
    assert "Root" in rd.describe(path)["trailer_keys"]
    out = tmp_path / ("rewritten-" + path.name)
    assert rd.rewrite(path, out) == ""
    assert pikepdf_view(out) == pikepdf_view(path)
    return pages


@pytest.mark.parametrize("name,content", [
    # The indirect Length is right; the data runs into "endstream" with no end-of-line.
    ("indirect-length-no-eol.pdf", b"0 0 m 100 100 l S\n"),
    # The cross-reference stream says /Filter null.
    ("xref-stream-filter-null.pdf", b"0 0 m 100 100 l S\n"),
    # A FlateDecode content stream with no bytes of data.
    ("empty-flate-content.pdf", b"\n"),
])
def test_damaged_files_open_as_pikepdf_opens_them(rd, tmp_path, name, content):
    pages = assert_recovered(rd, tmp_path, RECOVERY / name)
    assert [p["content"] for p in pages] == [content]


def test_file_whose_trailer_is_lost_is_written_back_with_its_catalog(rd, tmp_path):
    # No trailer reads (a stray "{"), so the open's trailer is empty; the
    # writer names the one /Type /Catalog object as Root rather than write a
    # file without one.
    src = RECOVERY / "trailer-unparsable.pdf"
    assert rd.describe(src)["trailer_keys"] == []
    out = tmp_path / "rewritten.pdf"
    assert rd.rewrite(src, out) == ""
    assert subprocess.run(["qpdf", "--check", str(out)], capture_output=True).returncode == 0
    with pikepdf.open(src) as before, pikepdf.open(out) as after:
        assert after.Root.Type == pikepdf.Name.Catalog
        assert [p.Contents.read_bytes() for p in after.pages] == [p.Contents.read_bytes() for p in before.pages]


def test_rescan_takes_the_trailer_from_the_last_xref_stream(rd, tmp_path):
    # With startxref broken the file holds no "trailer" keyword: the Root comes
    # from the cross-reference stream's dictionary, the newest one winning.
    data = (RECOVERY / "xref-stream-filter-null.pdf").read_bytes()
    broken = re.sub(rb"startxref\s+\d+", b"startxref\n7", data)
    older = broken.replace(b"/Root 1 0 R /Filter", b"/Root 9 0 R /Info 9 0 R /Filter", 1)
    i = broken.index(b"5 0 obj")
    path = tmp_path / "rescan.pdf"
    # An older copy of the stream with another Root comes first in the file.
    path.write_bytes(broken[:i] + older[i:older.index(b"startxref")].replace(b"5 0 obj", b"6 0 obj")
                     + broken[i:])
    pages = assert_recovered(rd, tmp_path, path)
    assert pages[0]["content"] == b"0 0 m 100 100 l S\n"
    assert rd.describe(path)["trailer_keys"] == ["Root"]


def test_prev_chain_that_loops_back_recovers_by_rescan(rd, tmp_path):
    pdf = pikepdf.new()
    for i in range(30):
        pdf.add_blank_page(page_size=(100 + i, 200))
        pdf.pages[-1].Contents = pdf.make_stream(b"0 0 m %d %d l S" % (i, i))
    base = save(pdf, tmp_path / "base.pdf").read_bytes()
    with pikepdf.open(tmp_path / "base.pdf") as p:
        root = b"%d 0 R" % p.Root.objgen[0]
        nums = [p.pages[k].Contents.objgen[0] for k in (0, 1, 2)]
    updated = append_update(base, {n: b"<< /Length 3 >>\nstream\nq Q\nendstream" for n in nums}, root)
    # The update's Prev names its own section instead of the base file's.
    looped = re.sub(rb"/Prev \d+", b"/Prev %d" % last_startxref(updated), updated)
    path = tmp_path / "loop.pdf"
    path.write_bytes(looped)
    pages = assert_recovered(rd, tmp_path, path)
    assert len(pages) == 30
    assert [p["content"] for p in pages[2:4]] == [b"q Q\n", b"0 0 m 3 3 l S\n"]


# ---- filters against Python's codecs ----

SAMPLE = bytes(random.Random(5).choice(b"BT ET Tj 0123456789 abc\n") for _ in range(5000)) + bytes(range(256))


@pytest.mark.parametrize("name,dict_src,encode", [
    ("ascii85", "<< /Filter /ASCII85Decode >>", lambda d: base64.a85encode(d, adobe=True)),
    ("ascii85-short", "<< /Filter /A85 >>", lambda d: base64.a85encode(d, adobe=True, wrapcol=64)),
    ("asciihex", "<< /Filter /ASCIIHexDecode >>", lambda d: binascii.hexlify(d) + b">"),
    ("asciihex-spaced", "<< /Filter /AHx >>", lambda d: b" ".join(binascii.hexlify(d[i:i + 7])
                                                                  for i in range(0, len(d), 7))),
    ("runlength", "<< /Filter /RunLengthDecode >>", run_length_encode),
    ("lzw", "<< /Filter /LZWDecode >>", lzw_encode),
    ("lzw-late", "<< /Filter /LZW /DecodeParms << /EarlyChange 0 >> >>", lambda d: lzw_encode(d, 0)),
    ("flate-tiff", "<< /Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 3 /Columns 10 >> >>",
     lambda d: zlib.compress(tiff_predict(d[:4980], 10, 3))),
    ("lzw-tiff", "<< /Filter /LZWDecode /DecodeParms << /Predictor 2 /Colors 3 /Columns 10 >> >>",
     lambda d: lzw_encode(tiff_predict(d[:4980], 10, 3))),
    ("chain", "<< /Filter [/AHx /RL] >>", lambda d: binascii.hexlify(run_length_encode(d))),
])
def test_filters_match_python_codecs(rd, has_inflate, name, dict_src, encode):
    if name.startswith("flate"):
        need_inflate(has_inflate)
    data = SAMPLE[:4980] if name.endswith("tiff") else SAMPLE
    ok, out = rd.decode(dict_src, encode(data))
    assert ok, out
    assert out == data


@pytest.mark.parametrize("tags", [[0], [1], [2], [3], [4], [0, 1, 2, 3, 4]])
@pytest.mark.parametrize("colors,columns", [(1, 5), (3, 7)])
def test_png_predictors_after_flate(rd, has_inflate, tags, colors, columns):
    need_inflate(has_inflate)
    row = colors * columns
    data = SAMPLE[:row * 40]
    predicted = png_predict(data, row, colors, tags)
    ok, out = rd.decode(f"<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Colors {colors} "
                        f"/Columns {columns} >> >>", zlib.compress(predicted))
    assert ok, out
    assert out == data


def test_png_predictors_after_lzw_without_inflate(rd):
    data = SAMPLE[:21 * 30]
    predicted = png_predict(data, 21, 3, [0, 1, 2, 3, 4])
    ok, out = rd.decode("<< /Filter /LZWDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns 7 >> >>",
                        lzw_encode(predicted))
    assert ok, out
    assert out == data


def test_flate_matches_zlib_and_reports_corruption(rd, has_inflate):
    need_inflate(has_inflate)
    for level in (0, 1, 9):
        ok, out = rd.decode("<< /Filter /Fl >>", zlib.compress(SAMPLE, level))
        assert ok and out == SAMPLE
    bad = bytearray(zlib.compress(SAMPLE))
    bad[-1] ^= 1
    ok, text = rd.decode("<< /Filter /FlateDecode >>", bytes(bad))
    assert not ok and text.startswith("PDF stream error: ") and "Adler-32 checksum mismatch" in text


def test_every_filter_in_page_content_agrees_with_pikepdf(rd, tmp_path):
    body = b"BT /F1 9 Tf 10 10 Td (filtered) Tj ET " * 40
    variants = [
        (b"/Filter /ASCII85Decode", base64.a85encode(body, adobe=True)[2:]),  # qpdf refuses a leading <~
        (b"/Filter /ASCIIHexDecode", binascii.hexlify(body) + b">"),
        (b"/Filter /RunLengthDecode", run_length_encode(body)),
        (b"/Filter /LZWDecode", lzw_encode(body)),
        (b"/Filter /LZWDecode /DecodeParms << /Predictor 12 /Columns 8 >>",
         lzw_encode(png_predict(body, 8, 1, [2, 4, 1]))),
    ]
    raw = RawPdf()
    raw.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    kids = " ".join(f"{10 + i} 0 R" for i in range(len(variants)))
    raw.add(2, f"<< /Type /Pages /Kids [{kids}] /Count {len(variants)} /MediaBox [0 0 100 100] >>")
    for i, (d, enc) in enumerate(variants):
        raw.add(10 + i, f"<< /Type /Page /Parent 2 0 R /Contents {30 + i} 0 R >>")
        raw.stream(30 + i, d, enc)
    path = tmp_path / "filters.pdf"
    path.write_bytes(raw.build(trailer=b"/Root 1 0 R"))
    pages = assert_agrees(rd, path)
    assert all(p["content"] == body + b"\n" for p in pages)


# ---- the writer against qpdf and pikepdf ----

def canonical(obj, seen=None):
    """A plain Python value of an object and everything it reaches (an object
    met again becomes a marker), so that two files' objects compare."""
    seen = set() if seen is None else seen
    if isinstance(obj, pikepdf.Object) and obj.is_indirect:
        if obj.objgen in seen:
            return "<seen>"
        seen = seen | {obj.objgen}
    if isinstance(obj, pikepdf.Stream):
        return ("stream", canonical(dict(obj.items()), seen), obj.read_bytes())
    if isinstance(obj, (pikepdf.Dictionary, dict)):
        return {str(k): canonical(v, seen) for k, v in obj.items() if str(k) != "/Length"}
    if isinstance(obj, pikepdf.Array):
        return [canonical(v, seen) for v in obj]
    if isinstance(obj, pikepdf.Name):
        return ("name", str(obj))
    if isinstance(obj, pikepdf.String):
        return ("string", bytes(obj))
    return obj


def fixture_files(tmp_path):
    out = {"classic": save(build_base(), tmp_path / "classic.pdf"),
           "objstm": save(build_base(), tmp_path / "objstm.pdf", objstm=True)}
    return out


@pytest.mark.parametrize("kind", ["classic", "objstm"])
def test_rewritten_file_passes_qpdf_check_and_keeps_objects(rd, tmp_path, kind):
    src = fixture_files(tmp_path)[kind]
    dst = tmp_path / "out.pdf"
    assert rd.rewrite(src, dst) == ""
    check = subprocess.run(["qpdf", "--check", str(dst)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    assert "No syntax or stream encoding errors" in check.stdout
    assert pikepdf_view(dst) == pikepdf_view(src)
    with pikepdf.open(src) as a, pikepdf.open(dst) as b:
        assert b.pdf_version == a.pdf_version
        # Same objects: every page's dictionary keys and the resource fonts agree.
        assert canonical(b.Root) == canonical(a.Root)
        # Renumbered consecutively from 1 with a single classic section.
        nums = sorted(o.objgen[0] for o in b.objects if o.objgen != (0, 0))
        assert nums == list(range(1, len(nums) + 1))
    text = dst.read_bytes()
    assert text.startswith(b"%PDF-" + pikepdf.open(src).pdf_version.encode() + b"\n%\xe2\xe3\xcf\xd3\n")
    assert text.count(b"\nxref\n") == 1 and b"/ObjStm" not in text


def test_rewritten_compressed_file_passes_qpdf_check(rd, has_inflate, tmp_path):
    need_inflate(has_inflate)
    src = save(build_base(), tmp_path / "src.pdf", objstm=True, compress=True)
    dst = tmp_path / "out.pdf"
    assert rd.rewrite(src, dst, compress=True) == ""
    check = subprocess.run(["qpdf", "--check", str(dst)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout
    assert pikepdf_view(dst) == pikepdf_view(src)


def test_writer_reports_unwritable_path(rd, tmp_path):
    src = fixture_files(tmp_path)["classic"]
    out = tmp_path / "missing" / "out.pdf"
    assert rd.rewrite(src, out) == 'I/O error: No such file or directory'


# ---- page text runs ----

def test_text_runs_split_at_font_changes(rd, tmp_path):
    raw = RawPdf()
    raw.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    raw.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>")
    raw.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>")
    raw.stream(4, b"", b"BT /F1 9 Tf (Hello) Tj ET BT (world) Tj ET /F2 9 Tf BT [(Ke) -50 (rn) -250 (ed)] TJ "
                       b"(next) ' ET q BI /W 1 /H 1 /BPC 8 /CS /G ID \xff) EI Q BT <FEFF00E9> Tj ET")
    path = tmp_path / "text.pdf"
    path.write_bytes(raw.build(trailer=b"/Root 1 0 R"))
    assert rd.text_runs(path, 1) == ["Hello\nworld\n", "Kern ed \nnext\n\u00e9\n"]
    assert rd.text_runs(path, 2) == "PDF parse error: page 2 not found"
    assert rd.text_runs(path, 0) == "PDF parse error: page 0 not found"


# ---- hostile files: errors, never a crash, a hang or unbounded memory ----

def test_hostile_files_fail_cleanly(rd, tmp_path):
    cases = {}
    deep = b"[" * 5000 + b"]" * 5000
    cases["deep"] = b"%PDF-1.7\n1 0 obj\n" + deep + b"\nendobj\ntrailer << /Root 1 0 R >>\n"
    raw = RawPdf()
    raw.add(1, b"<< /Length 99999999999999 >>\nstream\nabc\nendstream")
    cases["huge-length"] = raw.build()
    raw.add(1, b"<< /Length 18446744073709551615 >>\nstream\nabc\nendstream")
    cases["overflow-length"] = raw.build()
    cases["length-loop"] = (b"%PDF-1.7\n1 0 obj\n<< /Length 2 0 R >>\nstream\nabc\nendstream\nendobj\n"
                            b"2 0 obj\n3 0 R\nendobj\n3 0 obj\n2 0 R\nendobj\ntrailer << /Root 1 0 R >>\n")
    cases["prev-loop"] = (b"%PDF-1.7\n1 0 obj\n<< >>\nendobj\nxref\n0 2\n0000000000 65535 f \n"
                          b"0000000009 00000 n \ntrailer << /Size 2 /Prev 29 >>\nstartxref\n29\n%%EOF\n")
    cases["no-objects"] = b"%PDF-1.7\n" + b"garbage " * 1000
    expect = {
        "deep": "PDF parse error: PDF contains no indirect objects",
        "huge-length": "PDF parse error: cannot read xref object 1 0 at byte 15: PDF parse error: truncated PDF stream",
        "overflow-length": None,  # a Real length is no length: the data runs to endstream
        "length-loop": None,
        "prev-loop": None,
        "no-objects": "PDF parse error: PDF contains no indirect objects",
    }
    for name, data in cases.items():
        path = tmp_path / f"{name}.pdf"
        path.write_bytes(data)
        desc = rd.describe(path)
        if expect[name] is None:
            assert "error" not in desc, (name, desc)
        else:
            assert desc == {"error": expect[name]}, name


def test_content_array_naming_one_stream_many_times_is_capped(rd, tmp_path):
    # 20,000 references to one stream of 30 KiB would join to 600 MiB: the joined
    # content of the page is capped at 512 MiB with the filters' own error.
    block = b"0 0 m 1 1 l S\n" * 2200
    refs = b" ".join([b"4 0 R"] * 20000)
    raw = RawPdf()
    raw.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    raw.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 10 10] >>")
    raw.add(3, b"<< /Type /Page /Parent 2 0 R /Contents [" + refs + b"] >>")
    raw.stream(4, b"", block)
    path = tmp_path / "many.pdf"
    path.write_bytes(raw.build(trailer=b"/Root 1 0 R"))
    desc = rd.describe(path)
    assert desc["pages"][0]["content_error"] == "PDF stream error: decoded stream exceeds safety limit"


def test_flate_bomb_stops_at_the_512_mib_cap(rd, has_inflate):
    need_inflate(has_inflate)
    bomb = zlib.compress(bytes(512 * 1024 * 1024 + 1), 9)
    ok, text = rd.decode("<< /Filter /FlateDecode >>", bomb)
    assert not ok
    assert text.startswith("PDF stream error: ") and text.endswith("decoded output exceeds configured limit")


def test_xref_stream_bomb_falls_back_to_rescan(rd, has_inflate, tmp_path):
    # 200 MB of free entries from a 200 KB stream would make a table of
    # hundreds of millions of entries: the section is refused, the rescan reads
    # the file.
    need_inflate(has_inflate)
    rows = zlib.compress(bytes(200_000_000), 9)
    head = b"%PDF-1.5\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n" \
           b"2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
    start = len(head)
    body = (b"3 0 obj\n<< /Type /XRef /W [1 0 0] /Size 4294967295 /Root 1 0 R /Filter /FlateDecode /Length %d >>\n"
            b"stream\n" % len(rows)) + rows + b"\nendstream\nendobj\n"
    path = tmp_path / "bomb.pdf"
    path.write_bytes(head + body + b"startxref\n%d\n%%%%EOF\n" % start)
    desc = rd.describe(path)
    assert desc["objects"] == 3 and desc["pages"] == []


def test_object_stream_bomb_is_refused(rd, has_inflate, tmp_path):
    # Three million header pairs from a few kilobytes: more objects than the
    # file can hold is an error, not gigabytes of objects.
    need_inflate(has_inflate)
    n = 3_000_000
    header = b"0 0 " * n
    data = zlib.compress(header + b"null ", 9)
    body = (b"%%PDF-1.5\n1 0 obj\n<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\nstream\n"
            % (n, len(header), len(data))) + data + b"\nendstream\nendobj\n"
    path = tmp_path / "objstm-bomb.pdf"
    path.write_bytes(body)
    assert rd.describe(path) == {"error": "PDF parse error: object streams hold more objects than the file can hold"}
    # The same stream with a modest count opens.
    small = body.replace(b"/N %d " % n, b"/N 1000 ")
    path.write_bytes(small)
    assert rd.describe(path)["objects"] == 2
