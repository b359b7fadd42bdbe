"""The PDF writer against qpdf, pikepdf, pypdf, hashlib, FNV-1a and datetime,
through the test hooks (tests/hooks/hooks_pdf.cpp): files of every kind of
profile, their identifiers recomputed from the written bytes, and the same
bytes whatever the thread count or the sink."""
import ctypes
import datetime
import hashlib
import io
import json
import os
import random
import re
import subprocess
import sys
import textwrap

import pikepdf
import pypdf
import pytest

from conftest import take_buffer


class WriterError(Exception):
    pass


def setup(hooks):
    hooks.mqh_pdf_write.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_pdf_write.restype = ctypes.c_void_p
    hooks.mqh_pdf_identity.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
                                       ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_pdf_identity.restype = ctypes.c_void_p
    for name in ("mqh_pdf_text_string", "mqh_pdf_parse_timestamp"):
        getattr(hooks, name).argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
        getattr(hooks, name).restype = ctypes.c_void_p
    hooks.mqh_pdf_timestamp_from_seconds.argtypes = [ctypes.c_ulonglong, ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_pdf_timestamp_from_seconds.restype = ctypes.c_void_p
    return hooks


@pytest.fixture(scope="module")
def lib(hooks):
    return setup(hooks)


def write(lib, spec, path=None):
    data = json.dumps(spec).encode()
    ok, n = ctypes.c_int(), ctypes.c_size_t()
    ptr = lib.mqh_pdf_write(data, len(data), str(path).encode() if path else None, ctypes.byref(ok), ctypes.byref(n))
    out = take_buffer(lib, ptr, n.value)
    if not ok.value:
        raise WriterError(out.decode())
    return out


def icc_profile(device_class=b"mntr", space=b"RGB "):
    b = bytearray(188)
    b[0:4] = (188).to_bytes(4, "big")
    b[8], b[9] = 4, 0x30
    b[12:16], b[16:20], b[20:24], b[36:40] = device_class, space, b"Lab ", b"acsp"
    b[128:132] = (2).to_bytes(4, "big")
    b[132:144] = b"desc" + (156).to_bytes(4, "big") + (12).to_bytes(4, "big")
    b[144:156] = b"wtpt" + (168).to_bytes(4, "big") + (20).to_bytes(4, "big")
    b[156:160], b[168:172] = b"text", b"XYZ "
    return bytes(b)


INTENT = {"icc_hex": icc_profile().hex(), "identifier": "sRGB IEC61966-2.1", "info": "sRGB", "n": 3}
PROFILE_NAMES = ["none", "pdfa1a", "pdfa1b", "pdfa2a", "pdfa2b", "pdfa2u", "pdfa3a", "pdfa3b", "pdfa3u", "pdfa4",
                 "pdfa4e", "pdfa4f", "pdfx4", "pdfua1", "pdfua2", "pdfvt1", "wtpdf1r", "wtpdf1a", "tagged"]
OUTPUT_INTENT = {"pdfa1a", "pdfa1b", "pdfa2a", "pdfa2b", "pdfa2u", "pdfa3a", "pdfa3b", "pdfa3u", "pdfa4", "pdfa4e",
                 "pdfa4f", "pdfx4", "pdfvt1"}
TAGGED = {"pdfa1a", "pdfa2a", "pdfa3a", "pdfua1", "pdfua2", "wtpdf1r", "wtpdf1a", "tagged"}
FORCED = {"pdfa4": "2.0", "pdfa4e": "2.0", "pdfa4f": "2.0", "pdfua2": "2.0", "wtpdf1r": "2.0", "wtpdf1a": "2.0",
          "pdfx4": "1.6", "pdfvt1": "1.6"}


def spec_for(profile, version="1.7", **extra):
    spec = {"profile": profile, "version": version, "lang": "de-CH", "compress": True, "threshold": 64,
            "documents": [
                [{"rects": 5}, {"rects": 300, "ocg": ["Layer A", "MQWM"]},
                 {"size": [300000, 400000], "presentation": "3000,0,0,0", "rects": 2}],
                [{"rects": 1, "ocg": ["MQWM"]}, {"presentation": "0,1,0,1", "rects": 3}],
            ]}
    if profile in OUTPUT_INTENT:
        spec["intent"] = INTENT
    if profile in ("pdfx4", "pdfvt1"):
        spec["title"] = "Quarterly report"
        spec["timestamp"] = "2024-03-05T06:07:08Z"
    spec.update(extra)
    return spec


def qpdf_check(path):
    r = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def xref_table(data):
    start = int(data[data.rindex(b"startxref") + 9:].split()[0])
    assert data[start:start + 5] == b"xref\n"
    head_end = data.index(b"\n", start + 5)
    first, size = map(int, data[start + 5:head_end].split())
    assert first == 0
    entries = []
    for i in range(size):
        line = data[head_end + 1 + 20 * i: head_end + 21 + 20 * i]
        assert len(line) == 20 and line.endswith(b" \n")
        entries.append((int(line[:10]), int(line[11:16]), line[17:18].decode()))
    trailer = data[head_end + 1 + 20 * size:]
    return start, entries, trailer


def fnv_fallback_id(profile, version, lang, title, pages, highest, offset):
    h = 0x0611BAF68FF3836C

    def feed(b):
        nonlocal h
        for byte in b + b"\xff":
            h = ((h ^ byte) * 0x100000001B3) % (1 << 64)

    feed(profile.encode())
    feed(version.encode())
    if lang is not None:
        feed(lang.encode())
    if title is not None:
        feed(title.encode())
    for n in (pages, highest, offset):
        feed(str(n).encode())
    h1 = h
    feed(b"secondary")
    return "%016X%016X" % (h1, h)


def with_length(b):
    return len(b).to_bytes(8, "big") + b


def identity_suffix(spec, profile):
    intent = spec.get("intent") or {}
    fields = [profile.encode(), (spec.get("lang") or "").encode(), (spec.get("title") or "").encode(),
              bytes.fromhex(intent.get("icc_hex", "")), intent.get("identifier", "").encode(),
              (intent.get("info") or "").encode()]
    return b"".join(with_length(f) for f in fields)


def uuid_text(digest):
    b = bytearray(digest[:16])
    b[6] = (b[6] & 0x0F) | 0x80
    b[8] = (b[8] & 0x3F) | 0x80
    h = b.hex()
    return f"uuid:{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


@pytest.mark.parametrize("profile", PROFILE_NAMES)
def test_every_profile_writes_a_valid_file(lib, tmp_path, profile):
    spec = spec_for(profile, version="2.0")
    data = write(lib, spec)
    path = tmp_path / f"{profile}.pdf"
    path.write_bytes(data)
    code, report = qpdf_check(path)
    assert code == 0 and "No syntax or stream encoding errors found" in report and "WARNING" not in report, report

    # Header: the forced version, else the configured 2.0, capped at 1.7 for PDF/A-1 to 3.
    version = FORCED.get(profile, "1.7" if profile.startswith(("pdfa1", "pdfa2", "pdfa3")) else "2.0")
    assert data[:15] == b"%PDF-" + version.encode() + b"\n%\xe2\xe3\xcf\xd3\n"
    assert data.endswith(b"%%EOF")

    start, entries, trailer = xref_table(data)
    assert data[start - 7:start] == b"endobj\n"
    for number, (offset, gen, kind) in enumerate(entries):
        if kind == "n":
            assert data[offset:].startswith(b"%d 0 obj\n" % number), number
    # Every reserved number is written, the PDF/VT document parts included.
    free = [n for n, e in enumerate(entries) if e[2] == "f" and n]
    assert free == []

    with pikepdf.open(path) as pdf:
        assert pdf.pdf_version == version
        assert len(pdf.pages) == 5
        root = pdf.Root
        assert root.Type == "/Catalog" and str(root.Lang) == "de-CH"
        assert int(pdf.trailer.Size) == len(entries)
        ids = pdf.trailer.get("/ID")
        assert ids is not None and bytes(ids[0]) == bytes(ids[1]) and len(bytes(ids[0])) == 16
        ocgs = root.OCProperties.OCGs
        assert sorted(str(g.Name) for g in ocgs) == ["Layer A", "MQWM"]
        props = pdf.pages[1].Resources.Properties
        assert set(props.keys()) == {"/Layer A", "/MQWM"}
        assert props["/MQWM"].objgen == [g for g in ocgs if str(g.Name) == "MQWM"][0].objgen
        boxes = [(list(map(float, p.MediaBox)), "/TrimBox" in p.obj and list(map(float, p.TrimBox))) for p in pdf.pages]
        structparents = [p.obj.get("/StructParents") for p in pdf.pages]
        assert structparents == ([0, 1, 2, 3, 4] if profile in TAGGED else [None] * 5)
        assert all(p.obj.get("/Tabs") == ("/S" if profile in TAGGED else None) for p in pdf.pages)
    a4 = [0, 0, 595.276, 841.89]
    pdfx = profile in ("pdfx4", "pdfvt1")
    assert boxes[0] == (a4, pdfx and a4)
    assert boxes[2] == ([0, 0, 306, 406], [3, 3, 303, 403])
    # Crop marks and a rotated sheet: bleed 6 on each side, width and height exchanged.
    assert boxes[4] == ([0, 0, 853.89, 607.276], [6, 6, 847.89, 601.276])

    reader = pypdf.PdfReader(io.BytesIO(data), strict=True)
    assert len(reader.pages) == 5
    assert [float(x) for x in reader.pages[2].mediabox] == [0, 0, 306, 406]
    assert reader.trailer["/Root"]["/Pages"]["/Count"] == 5


def test_trailer_identifiers_are_recomputed_from_the_bytes(lib, tmp_path):
    # PDF/X-4: SHA-256 of every byte up to the identity step (the page tree
    # and the document parts come before it; the metadata stream, which
    # carries the identifiers, follows it), then the fields.
    for profile in ("pdfx4", "pdfvt1"):
        for timestamp in ("2024-03-05T06:07:08Z", "2030-12-31T23:59:59Z"):
            spec = spec_for(profile, timestamp=timestamp)
            data = write(lib, spec)
            _, entries, trailer = xref_table(data)
            metadata = data.index(b" 0 obj\n<< /Type /Metadata ")
            hashed = data[:data.rindex(b"\n", 0, metadata) + 1]
            state = hashlib.sha256(hashed + identity_suffix(spec, profile))
            d2 = state.copy()
            d2.update(timestamp.encode() + b"miraloten-pdf-instance-v1")
            expected = d2.digest()[:16].hex().upper()
            assert re.search(rb"/ID \[<([0-9A-F]{32})> <\1>\]", trailer).group(1).decode() == expected

            ident = json.loads(take_ident(lib, spec, hashed[15:]))
            assert ident == {"document_id": uuid_text(state.digest()), "instance_id": uuid_text(d2.digest()),
                             "id_hex": expected}

    # Every other identified file: FNV-1a over the profile and the shape.
    cases = [("pdfa2b", "1.7", None, None), ("tagged", "1.6", "", None), ("none", "2.0", "en", "T"),
             ("pdfua2", "1.7", None, ""), ("pdfa4", "1.7", "fr", "Titre")]
    for profile, version, lang, title in cases:
        spec = spec_for(profile, version=version, lang=lang, title=title)
        data = write(lib, spec)
        start, entries, trailer = xref_table(data)
        written_version = FORCED.get(profile, version)
        expected = fnv_fallback_id(profile, written_version, lang, title, 5, len(entries) - 1, start)
        assert re.search(rb"/ID \[<([0-9A-F]{32})> <\1>\]", trailer).group(1).decode() == expected, profile

    # Profile none below 2.0: no identifier.
    _, _, trailer = xref_table(write(lib, spec_for("none", version="1.7")))
    assert b"/ID" not in trailer


def take_ident(lib, spec, prefix):
    data = json.dumps(spec).encode()
    n = ctypes.c_size_t()
    ptr = lib.mqh_pdf_identity(data, len(data), prefix, len(prefix), ctypes.byref(n))
    return take_buffer(lib, ptr, n.value).decode()


def test_checks_refuse_before_any_byte(lib, tmp_path):
    cases = [
        (spec_for("pdfa2b", intent=dict(INTENT, n=2)), "pdfa2b output intent n_components must be one of 1, 3, or 4 (got 2)"),
        (spec_for("pdfa2b", intent=None), "pdfa2b requires output_intent"),
        (spec_for("pdfx4", intent=dict(INTENT, icc_hex=icc_profile(space=b"CMYK").hex())),
         "PDF_PROFILE_CONTRACT_VIOLATION: pdfx4: output_intent components do not match the ICC color space"),
        (spec_for("pdfx4", title=None), "PDF_PROFILE_CONTRACT_VIOLATION: pdfx4: requires non-empty document title"),
        (spec_for("pdfa1b", documents=[[{"text": True}]], fonts="Times"),
         "pdfa1b requires embedded fonts; unresolved font 'Helvetica'. register an embeddable font asset."),
    ]
    for spec, message in cases:
        path = tmp_path / "refused.pdf"
        with pytest.raises(WriterError) as e:
            write(lib, spec, path)
        assert str(e.value) == message
        # Option checks refuse before the header; the font check refuses the
        # document before any of its pages, after the header.
        header = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
        assert path.read_bytes() == (header if "fonts" in spec else b"")


def test_queued_pages_and_large_files(lib, tmp_path):
    # 1,300 pages: six page-tree leaves, queued pages flushed in batches of 512.
    queued = [{"kind": "raw" if i % 4 else "encoded", "bytes": 4096 + i % 50} for i in range(1200)]
    spec = spec_for("none", documents=[[{"rects": 2}] * 100], queued=queued)
    data = write(lib, spec)
    path = tmp_path / "big.pdf"
    path.write_bytes(data)
    code, report = qpdf_check(path)
    assert code == 0 and "WARNING" not in report, report
    with pikepdf.open(path) as pdf:
        assert len(pdf.pages) == 1300
        kids = pdf.Root.Pages.Kids
        assert [int(k.Count) for k in kids] == [256] * 5 + [20]
        assert all(k.Parent.objgen == pdf.Root.Pages.objgen for k in kids)
        first_queued = pdf.pages[100].Contents.read_bytes()
        assert len(first_queued) == 4096 and re.match(rb"\d+ 0 l\n\d+ \d+ l\n", first_queued)


DETERMINISM_SCRIPT = textwrap.dedent("""
    import ctypes, hashlib, json, sys
    sys.path.insert(0, {tests!r})
    from test_pdf_writer import setup, write, spec_for
    lib = setup(ctypes.CDLL({hooks!r}))
    lib.mqh_free.argtypes = [ctypes.c_void_p]
    spec = json.loads({spec!r})
    memory = write(lib, spec)
    write(lib, spec, {path!r})
    with open({path!r}, "rb") as f:
        on_disk = f.read()
    print(hashlib.sha256(memory).hexdigest(), hashlib.sha256(on_disk).hexdigest())
""")


def test_same_bytes_for_every_thread_count_and_sink(lib, tmp_path):
    queued = [{"kind": "raw", "bytes": 3000 + 37 * i} for i in range(700)]
    spec = spec_for("pdfx4", documents=[[{"rects": 400}] * 20], queued=queued, threshold=0)
    digests = set()
    for threads in ("1", "2", "3", "8"):
        env = dict(os.environ, MIRALOTEN_THREADS=threads)
        script = DETERMINISM_SCRIPT.format(tests=os.path.dirname(__file__), hooks=lib._name,
                                           spec=json.dumps(spec), path=str(tmp_path / f"t{threads}.pdf"))
        out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
        memory, on_disk = out.stdout.split()
        assert memory == on_disk
        digests.add(memory)
    assert len(digests) == 1


def test_text_strings_decode_back(lib):
    pdf = pikepdf.new()
    pdf.add_blank_page()
    page = pdf.pages[0]
    rng = random.Random(7)
    alphabet = "abc ()\\\n\r\t" + "\u00e9\u00df\u03a9\u4e2d\U0001F600\U00010348"
    for _ in range(300):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 12)))
        raw = text.encode()
        n = ctypes.c_size_t()
        out = take_buffer(lib, lib.mqh_pdf_text_string(raw, len(raw), ctypes.byref(n)), n.value).decode()
        if text.isascii():
            assert out.startswith("(") and out.endswith(")")
            # pikepdf reads the literal back as the same text.
            page.Contents = pdf.make_stream(f"{out} Tj".encode())
            assert str(pikepdf.parse_content_stream(page)[0].operands[0]) == text
        else:
            assert out.startswith("<FEFF") and out.endswith(">")
            assert bytes.fromhex(out[5:-1]).decode("utf-16-be") == text


def test_timestamps_follow_the_gregorian_calendar(lib):
    def call(fn, *args):
        n = ctypes.c_size_t()
        return take_buffer(lib, fn(*args, ctypes.byref(n)), n.value).decode()

    rng = random.Random(11)
    epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    for s in [0, 86399, 951782400, 4107542400, 253402300799] + [rng.randrange(253402300800) for _ in range(500)]:
        expected = (epoch + datetime.timedelta(seconds=s)).strftime("%Y-%m-%dT%H:%M:%SZ")
        assert call(lib.mqh_pdf_timestamp_from_seconds, s) == "ok:" + expected
    assert call(lib.mqh_pdf_timestamp_from_seconds, 253402300800) == \
        "error:timestamp must be within years 1970 through 9999"

    for _ in range(2000):
        y, mo, d = rng.randint(0, 9999), rng.randint(0, 13), rng.randint(0, 32)
        h, mi, se = rng.randint(0, 24), rng.randint(0, 60), rng.randint(0, 60)
        text = f"{y:04}-{mo:02}-{d:02}T{h:02}:{mi:02}:{se:02}Z"
        try:
            datetime.datetime(y, mo, d, h, mi, se)
            valid = True
        except ValueError:
            valid = False
        raw = text.encode()
        got = call(lib.mqh_pdf_parse_timestamp, raw, len(raw))
        assert got == ("ok:" + text if valid else "error:invalid Gregorian calendar date or UTC time"), text
