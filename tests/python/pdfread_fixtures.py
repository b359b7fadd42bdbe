"""Builders of small PDF files for the reader tests: hand-written layouts
(hybrid files, incremental updates, indirect lengths, broken offsets) that
pikepdf and qpdf do not write themselves."""
import zlib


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


def deflate(data):
    return zlib.compress(data)
