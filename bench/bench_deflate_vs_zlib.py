"""Our deflater against zlib level 6: bytes and CPU time on PDF page content
streams (decoded from documents the engine renders) and on a small corpus
of text and binary files. Not a test.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_deflate_vs_zlib.py \
        build-tests/libmiraloten_testhooks.so [OTHER_LIB ...]

Each library needs `mqh_deflate_zlib` and `mqh_free` (the test hooks have
both); give two to compare builds. Every output is checked by zlib.
"""
import ctypes
import os
import pathlib
import statistics
import sys
import time
import zlib

import pikepdf

sys.path.insert(0, os.environ.get("MIRALOTEN_MODULE_DIR", "build-tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))

WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore et "
         "dolore magna aliqua statement balance invoice catalogue").split()


def words(n, seed):
    return " ".join(WORDS[(seed * 7 + i * 13 + i * i) % len(WORDS)] for i in range(n))


def documents():
    para = "".join(f"<p>{words(60, i)}</p>" for i in range(300))
    spans = "".join(f"<p>{words(8, i)} <b>{words(3, i + 1)}</b> <i>{words(5, i + 2)}</i> "
                    f"<span style='color:#a33'>{words(4, i + 3)}</span> {words(20, i + 4)}</p>" for i in range(300))
    table = ("<table style='border-collapse:collapse'>" + "".join(
        f"<tr><td style='border:1px solid #888'>{i}</td><td style='border:1px solid #888'>{words(4, i)}</td>"
        f"<td style='border:1px solid #888'>{i * 37 % 1000}.{i % 100:02d}</td></tr>" for i in range(800)) + "</table>")
    lists = "".join(f"<h2>Section {i}</h2><ul>" + "".join(f"<li>{words(9, i + k)}</li>" for k in range(6)) + "</ul>"
                    for i in range(120))
    return {"paragraphs": para, "spans": spans, "table": table, "lists": lists}


def content_streams():
    import _miraloten
    from engine_support import options
    engine = _miraloten._dispatch(None, "PdfEngine.new", options(document_timestamp="2026-01-01T00:00:00Z"))
    css = "body { font-family: 'DejaVu Sans'; font-size: 10pt }"
    out = {}
    for name, body in documents().items():
        pdf = bytes(_miraloten._dispatch(engine, "PdfEngine.render_pdf", ["<html><body>" + body, css, None]))
        tmp = pathlib.Path("/tmp") / f"bench_deflate_{os.getpid()}.pdf"
        tmp.write_bytes(pdf)
        with pikepdf.open(tmp) as doc:
            out[name] = [page.Contents.read_bytes() for page in doc.pages]
        tmp.unlink()
    return out


def file_corpus():
    picks = ["/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
             "/usr/lib/python3/dist-packages", sys.executable]
    out = {}
    for p in picks:
        path = pathlib.Path(p)
        if path.is_dir():
            data = b"".join(f.read_bytes() for f in sorted(path.rglob("*.py"))[:200])
        elif path.exists():
            data = path.read_bytes()
        else:
            continue
        out[path.name] = [data[:4 << 20]]
    return out


class Ours:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.mqh_deflate_zlib.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint,
                                              ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
        self.lib.mqh_free.argtypes = [ctypes.c_void_p]

    def deflate(self, data, effort):
        out, n = ctypes.c_void_p(), ctypes.c_size_t()
        self.lib.mqh_deflate_zlib(data, len(data), effort, ctypes.byref(out), ctypes.byref(n))
        z = ctypes.string_at(out.value, n.value)
        self.lib.mqh_free(out.value)
        return z


def measure(compress, pieces, reps=5):
    times = []
    size = 0
    for _ in range(reps):
        t0 = time.process_time()
        outs = [compress(p) for p in pieces]
        times.append(time.process_time() - t0)
        size = sum(len(o) for o in outs)
    for p, o in zip(pieces, outs):
        assert zlib.decompress(o) == p
    return size, statistics.median(times)


def main(libs):
    os.environ.setdefault("MIRALOTEN_THREADS", "1")
    ours = [(pathlib.Path(p).parent.name + "/" + pathlib.Path(p).name, Ours(p)) for p in libs]
    corpora = {**{"content:" + k: v for k, v in content_streams().items()}, **file_corpus()}
    print(f"{'corpus':22} {'in KiB':>8} {'zlib6 KiB':>9} {'zlib6 ms':>8}  " +
          "  ".join(f"{'e' + str(e) + ' ' + name[-28:]:>40}" for name, _ in ours for e in (4, 64)))
    for name, pieces in corpora.items():
        raw = sum(len(p) for p in pieces)
        zsize, ztime = measure(lambda p: zlib.compress(p, 6), pieces)
        line = f"{name:22} {raw / 1024:8.0f} {zsize / 1024:9.1f} {ztime * 1e3:8.1f}  "
        for _, lib in ours:
            for effort in (4, 64):
                size, t = measure(lambda p: lib.deflate(p, effort), pieces)
                line += f"  {size / zsize * 100 - 100:+7.1f}% bytes {t * 1e3:8.1f} ms ({t / ztime:4.2f}x)   "
        print(line, flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
