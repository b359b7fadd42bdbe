"""Hostile documents and file faults. Each document is rendered in a child
process under a 4 GiB address limit and a time limit: it must end in a PDF,
page images or a clear error, never a signal or a hang. A write that fails
(a full disk, a bad document, a target that cannot be written) leaves the
previous file whole and nothing under a final name."""
import base64
import errno
import json
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import textwrap
import zlib

import pytest

MODULE_DIR = os.path.abspath(os.environ["MIRALOTEN_MODULE_DIR"]) if os.environ.get("MIRALOTEN_MODULE_DIR") else ""
HERE = os.path.dirname(os.path.abspath(__file__))
DEJAVU = "/usr/share/fonts/truetype/dejavu"
ADDRESS_LIMIT = 4 << 30

# Runs one operation on a fresh engine and prints what it ended in as JSON.
CHILD = textwrap.dedent("""
    import json, os, re, resource, sys
    if {module_dir!r}:
        sys.path.insert(0, {module_dir!r})
    sys.path.insert(0, {here!r})
    import _miraloten
    from engine_support import options
    job = json.loads(sys.stdin.read())
    for name, value in job.get("limits", {{}}).items():
        kind = getattr(resource, name)
        resource.setrlimit(kind, (value, resource.getrlimit(kind)[1]))
    engine = _miraloten._dispatch(None, "PdfEngine.new", options(**job.get("options", {{}})))
    if job.get("headroom"):
        # Address space for `headroom` more bytes than the process holds now.
        size = int(re.search(r"VmSize:\\s+(\\d+) kB", open("/proc/self/status").read()).group(1)) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size + job["headroom"], resource.getrlimit(resource.RLIMIT_AS)[1]))

    def outcome(result):
        if isinstance(result, bytes) and result.startswith(b"%PDF"):
            pdf = {{"kind": "pdf", "pages": len(re.findall(rb"/Type\\s*/Page\\b", result))}}
            if job.get("size"):
                pdf["size"] = len(result)
            return pdf
        if isinstance(result, list) and all(isinstance(x, bytes) for x in result):
            if job.get("darkest"):
                # The darkest grey of each page: whether its image was drawn.
                import io
                from PIL import Image
                return {{"kind": "images", "darkest": [min(Image.open(io.BytesIO(x)).convert("L").getdata())
                                                      for x in result]}}
            return {{"kind": "images", "count": len(result)}}
        return {{"kind": type(result).__name__}}

    def call():
        # A compiled document's operations run on the document the template gives.
        target = _miraloten._dispatch(engine, "PdfEngine.compile_pdf", [job["compile"], ""]) if job.get("compile") else engine
        return _miraloten._dispatch(target, job["op"], job["args"])

    def run():
        try:
            result = call()
            out = outcome(result)
            if job.get("text"):
                import subprocess
                out["text"] = subprocess.run(["pdftotext", "-", "-"], input=result, capture_output=True,
                                             check=True).stdout.decode().split()
        except Exception as e:
            out = {{"kind": "error", "type": type(e).__name__, "message": str(e)}}
        return out

    if job.get("thread_stack"):
        # On a thread of the caller's with a small stack.
        import threading
        threading.stack_size(job["thread_stack"])
        box = []
        worker = threading.Thread(target=lambda: box.append(run()))
        worker.start()
        worker.join()
        out = box[0]
    else:
        out = run()
    if job.get("after_failure"):
        # The engine that failed is poisoned; a new one renders.
        try:
            _miraloten._dispatch(engine, "PdfEngine.render_pdf", ["<p>x</p>", "", None])
            out["old_engine"] = "usable"
        except RuntimeError as e:
            out["old_engine"] = str(e)
        resource.setrlimit(resource.RLIMIT_AS, (resource.getrlimit(resource.RLIMIT_AS)[1],) * 2)
        fresh = _miraloten._dispatch(None, "PdfEngine.new", options())
        out["new_engine"] = outcome(_miraloten._dispatch(fresh, "PdfEngine.render_pdf", ["<p>x</p>", "", None]))
    print(json.dumps(out))
""").format(module_dir=MODULE_DIR, here=HERE)


def run_child(op, args, options=None, limits=None, timeout=60, after_failure=False, cwd=None, headroom=None,
              env=None, prefix=(), darkest=False, thread_stack=None, text=False, compile=None, size=False):
    job = {"op": op, "args": args, "options": options or {}, "limits": limits or {}, "after_failure": after_failure,
           "headroom": headroom, "darkest": darkest, "thread_stack": thread_stack, "text": text, "compile": compile,
           "size": size}

    def confine():
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_LIMIT, ADDRESS_LIMIT))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    try:
        done = subprocess.run([*prefix, sys.executable, "-c", CHILD], input=json.dumps(job), capture_output=True, text=True,
                              timeout=timeout, preexec_fn=confine, cwd=cwd, env={**os.environ, **(env or {})})
    except subprocess.TimeoutExpired:
        pytest.fail(f"{op} did not finish within {timeout} s")
    assert done.returncode == 0, f"{op} ended with {done.returncode}: {done.stderr[-2000:]}"
    return json.loads(done.stdout.strip().splitlines()[-1])


def gray_png(width, height, shade=0):
    """A grayscale PNG: every row blank but the last, which is `shade`."""
    raw = zlib.compressobj(9)
    data = raw.compress((b"\0" * (width + 1)) * (height - 1)) + raw.compress(b"\0" + bytes([shade]) * width)
    data += raw.flush()

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


# ---- documents ----

# 2^25 CSS px is the most one box may ask for: about 32,700 A4 pages.
MAX_PAGES_OF_ONE_BOX = 33_000


@pytest.mark.parametrize("height", ["1e30px", "1e9px", "-1e30px", "1e9em", "calc(1e30px + 50%)"])
def test_a_huge_length_is_clamped_and_paginates_within_bounds(height):
    out = run_child("PdfEngine.render_pdf", [f'<div style="height:{height}">a</div><p>b</p>', "", None])
    assert out["kind"] == "pdf"
    assert 1 <= out["pages"] <= MAX_PAGES_OF_ONE_BOX


@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "fifo.png"
    os.mkfifo(path)
    return path


@pytest.mark.parametrize("markup", [
    '<img src="/dev/zero">',
    '<img src="/dev/urandom" style="width:10px">',
    '<img src="file:///dev/zero">',
    '<img src="/proc/self/environ">',
    '<img src="/proc/self">',
    '<img src="fifo.png">',
    '<div style="width:20px;height:20px;background-image:url(/dev/zero)">x</div>',
    '<div style="width:20px;height:20px;background-image:url(fifo.png)">x</div>',
])
@pytest.mark.parametrize("op", ["PdfEngine.render_pdf", "PdfEngine.render_image_pages"])
def test_a_file_that_is_not_a_regular_file_is_never_read(tmp_path, fifo, markup, op):
    args = [markup + "<p>after</p>", "", None] if op == "PdfEngine.render_pdf" else [markup, "", 36]
    out = run_child(op, args, cwd=tmp_path, timeout=30)
    assert out["kind"] == ("pdf" if op == "PdfEngine.render_pdf" else "images"), out


def test_a_device_or_pipe_resolves_to_nothing_with_the_file_error(probe, fifo):
    resolve = lambda ref: probe._dispatch(None, "probe.resolve_asset", [None, ref])
    for ref in ("/dev/zero", str(fifo), "/dev/null"):
        r = resolve(ref)
        assert (r["success"], r["resolved_kind"], r["message"]) == (False, "unresolved", "not a regular file"), ref
    r = resolve("/proc/self")
    assert (r["success"], r["message"]) == (False, "Is a directory")


MANY_INLINE = "<div>" + "<i>a</i>" * 150_000 + "</div>"  # about 70 MB each to render, three at once
# Memory runs out while the parser builds the tree: the tree is released as
# the failure unwinds, which must not need memory itself.
MANY_INLINE_LARGE = "<div>" + "<i>a</i>" * 200_000 + "</div>"


@pytest.mark.parametrize("op,args,stack", [
    # A page surface of about 560 MB.
    ("PdfEngine.render_image_pages", ["<p>x</p>", "", 1200], None),
    # Documents rendered on worker threads.
    ("PdfEngine.render_pdf_batch_parallel", [[MANY_INLINE] * 3, "", None], None),
    ("PdfEngine.render_pdf_batch_to_file_parallel_with_page_data", [[MANY_INLINE] * 3, "", "{dir}/out.pdf", None],
     None),
    ("PdfEngine.render_pdf_batch_parallel", [[MANY_INLINE_LARGE] * 3, "", None], None),
    ("PdfEngine.render_pdf_batch_to_file_parallel_with_page_data",
     [[MANY_INLINE_LARGE] * 3, "", "{dir}/out.pdf", None], None),
    # Worker stacks that leave the jobs little room: memory runs out while the
    # workers parse, before any of them has thrown anything. The C library
    # allocates a thread's exception state at its first use and ends the
    # process when it cannot, so threads take it as they start.
    ("PdfEngine.render_pdf_batch_parallel", [[MANY_INLINE] * 3, "", None], 60 << 20),
], ids=["surface", "workers", "workers-to-file", "workers-large", "workers-large-to-file", "workers-small-room"])
def test_native_memory_exhaustion_raises_memory_error_and_poisons_the_engine(tmp_path, op, args, stack):
    (tmp_path / "out.pdf").write_bytes(b"previous")
    args = [a.format(dir=tmp_path) if isinstance(a, str) and "{dir}" in a else a for a in args]
    env = {"MIRALOTEN_THREADS": "3"}
    if stack:
        env["MIRALOTEN_THREAD_STACK_SIZE"] = str(stack)
    # 256 MiB of address space left over what the process holds.
    out = run_child(op, args, after_failure=True, headroom=256 << 20, env=env)
    assert (out["kind"], out["type"]) == ("error", "MemoryError"), out
    assert out["old_engine"] == "Miraloten native object is unavailable after a previous panic"
    assert out["new_engine"] == {"kind": "pdf", "pages": 1}
    assert os.listdir(tmp_path) == ["out.pdf"] and (tmp_path / "out.pdf").read_bytes() == b"previous"


@pytest.mark.parametrize("style", [
    "filter: drop-shadow(0 0 1e9px red)",
    "backdrop-filter: blur(1e9px)",
    "filter: blur(1e9px) drop-shadow(3px 3px 5000px red)",
])
def test_a_huge_blur_radius_costs_what_the_surface_costs(style):
    # A blur wider than the surface spreads it flat: it took minutes (over
    # ten for a drop shadow) when its cost grew with the radius.
    html = f'<div style="height: 900px; background: blue"><div style="{style}; height: 600px">glass</div></div>'
    out = run_child("PdfEngine.render_image_pages", [html, "", 150], options={"font_dirs": [DEJAVU]}, timeout=60)
    assert out == {"kind": "images", "count": 1}


def test_a_word_far_off_the_page_costs_no_drawing():
    word = "x" * 2_000_000
    out = run_child("PdfEngine.render_image_pages", [f'<p style="white-space:nowrap">{word}</p>', "", 36],
                    options={"font_dirs": [DEJAVU]}, timeout=30)
    assert out == {"kind": "images", "count": 1}


def test_a_ten_megabyte_word_in_page_images_is_shaped_only_where_it_can_reach_the_page():
    # Shaping all ten million characters held about 900 MB.
    word = "ab" * 5_000_000
    out = run_child("PdfEngine.render_image_pages", [f"<p>{word}</p>", "", 36],
                    options={"font_dirs": [DEJAVU]}, headroom=600 << 20, timeout=120)
    assert out == {"kind": "images", "count": 1}


@pytest.mark.parametrize("css", ["", "p { transform: rotate(90deg) translate(-40px, -300px) }",
                                 "p { font-style: oblique 12deg; font-family: 'DejaVu Sans' }"])
def test_a_long_run_off_the_page_draws_what_its_start_draws(engine_with_fonts, css):
    # The run's start alone reaches past the page: the rest adds no pixel,
    # though the long run is shaped in windows and left undrawn past the page.
    start = "AVATAR fifl To Wa " * 60
    html = '<p style="white-space:nowrap;margin:0 0 0 -30px;font-size:20px">{}</p>'
    short = engine_with_fonts("PdfEngine.render_image_pages", [html.format(start), css, 36])
    long = engine_with_fonts("PdfEngine.render_image_pages", [html.format(start * 40), css, 36])
    assert long == short


def test_a_glyph_across_the_page_edge_is_still_drawn(engine_with_fonts):
    PIL = pytest.importorskip("PIL.Image")
    import io
    html = '<p style="margin:0 0 0 -150px;font-size:60px;line-height:1">\u2588\u2588\u2588\u2588\u2588</p>'
    png = engine_with_fonts("PdfEngine.render_image_pages", [html, "@page{margin:0}", 72])[0]
    image = PIL.open(io.BytesIO(png)).convert("L")
    assert min(image.getpixel((0, y)) for y in range(0, 60)) < 128


@pytest.fixture
def engine_with_fonts():
    if MODULE_DIR:
        sys.path.insert(0, MODULE_DIR)
    import _miraloten
    from engine_support import options
    engine = _miraloten._dispatch(None, "PdfEngine.new", options(font_dirs=[DEJAVU]))
    return lambda op, args: _miraloten._dispatch(engine, op, args)


def test_has_over_a_long_sibling_run_finishes():
    siblings = "<p>x</p>" * 40_000
    css = "p { display: none } p:has(~ p ~ p ~ q), p:has(~ q) { color: red }"
    out = run_child("PdfEngine.render_pdf", [f"<div>{siblings}</div>", css, None], timeout=30)
    assert out["kind"] == "pdf"


def test_decoded_images_of_page_images_stay_within_a_budget():
    # Six 8192x8192 images, 256 MiB each when decoded: together more than
    # the address limit of the child allows.
    uris = [f"data:image/png;base64,{base64.b64encode(gray_png(8192, 8192, 40 * i)).decode()}" for i in range(6)]
    html = "".join(f'<div style="break-after:page"><img src="{u}" style="width:50px"></div>' for u in uris)
    out = run_child("PdfEngine.render_image_pages", [html, "", 18], limits={"RLIMIT_AS": 1536 << 20}, timeout=60)
    assert out == {"kind": "images", "count": 6}


def test_an_image_larger_than_the_cache_is_let_go_before_the_next_is_decoded():
    # Two black 9000x9000 images, 309 MiB each when decoded: one alone fits
    # in the address space the child has left, the two side by side do not.
    uris = [f"data:image/png;base64,{base64.b64encode(gray_png(9000, 9000, i)).decode()}" for i in range(2)]
    html = "".join(f'<div style="break-after:page"><img src="{u}" style="width:50px"></div>' for u in uris)
    out = run_child("PdfEngine.render_image_pages", [html, "", 18], headroom=600 << 20, darkest=True, timeout=60)
    assert out == {"kind": "images", "darkest": [0, 0]}


def test_many_inline_elements_end_in_a_pdf_or_a_clear_error():
    out = run_child("PdfEngine.render_pdf", ["<div>" + "<i>a</i>" * 300_000 + "</div>", "", None], timeout=60)
    assert out["kind"] == "pdf" or (out["kind"], out["type"]) == ("error", "MemoryError"), out


PEAK_RSS_CHILD = textwrap.dedent("""
    import os, resource, sys
    if {module_dir!r}:
        sys.path.insert(0, {module_dir!r})
    sys.path.insert(0, {here!r})
    import _miraloten
    from engine_support import options
    engine = _miraloten._dispatch(None, "PdfEngine.new", options())
    _miraloten._dispatch(engine, "PdfEngine.render_pdf", [sys.stdin.read(), "", None])
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
""").format(module_dir=MODULE_DIR, here=HERE)


def test_one_more_inline_element_costs_its_node_and_its_drawing_not_a_paragraph():
    # Equal words of inline markup are one record however often they occur:
    # a paragraph each (2.7 KB an element in all) took the limit below.
    def peak(n):
        done = subprocess.run([sys.executable, "-c", PEAK_RSS_CHILD], input="<div>" + "<i>a</i>" * n + "</div>",
                              capture_output=True, text=True, timeout=60, env={**os.environ, "MIRALOTEN_THREADS": "1"})
        assert done.returncode == 0, done.stderr[-2000:]
        return int(done.stdout.split()[-1])
    small, large = peak(40_000), peak(80_000)
    assert (large - small) / 40_000 < 2_000


def nested(level, depth, inner="deepest"):
    return level[0] * depth + inner + level[1] * depth


TABLE_LEVEL = ("<table><tr><td>", "</td></tr></table>")
FLEX_TABLE_LEVEL = ('<div style="display:flex"><table><tr><td>', "</td></tr></table></div>")


@pytest.mark.parametrize("op,args,kwargs", [
    # Documents on the engine's 2 MiB worker threads.
    ("PdfEngine.render_pdf_batch_parallel", lambda doc, d: [[doc, doc], "", None], {}),
    ("PdfEngine.render_pdf_batch_to_file_parallel", lambda doc, d: [[doc, doc], "", f"{d}/out.pdf", None], {}),
    # One record's HTML value.
    ("CompiledDocument.render_pdf_reflow_bindings", lambda doc, d: [{"v": [doc, "<p>b</p>"]}, None, "throughput"],
     {"compile": '<div data-mq-bind-html="v"></div>'}),
    # Threads of the caller's with less stack than the engine's own.
    ("PdfEngine.render_pdf", lambda doc, d: [doc, "", None], {"thread_stack": 1 << 20}),
    ("PdfEngine.render_pdf", lambda doc, d: [doc, "", None], {"thread_stack": 256 << 10}),
], ids=["workers", "workers-to-file", "record-html", "thread-1mib", "thread-256kib"])
@pytest.mark.parametrize("depth", [90, 200, 400])
def test_deeply_nested_tables_render_without_a_signal(tmp_path, op, args, kwargs, depth):
    # 90 levels took 23 kB of stack each and ended 2 MiB workers with SIGSEGV.
    out = run_child(op, args(nested(TABLE_LEVEL, depth), tmp_path), **kwargs)
    assert out["kind"] in ("pdf", "int", "tuple"), out


@pytest.mark.parametrize("thread_stack", [None, 1 << 20, 256 << 10])
def test_content_nested_past_what_the_stack_holds_is_kept_as_text(thread_stack):
    out = run_child("PdfEngine.render_pdf", [nested(TABLE_LEVEL, 300) + "<p>after</p>", "", None],
                    thread_stack=thread_stack, text=True)
    # (On a thread with almost no stack the whole body is its text.)
    assert out["kind"] == "pdf" and "".join(out["text"]) == "deepestafter", out


def test_the_depth_cap_fits_the_engines_worker_stack():
    # 200 levels, the compile's cap, render on a 2 MiB worker as on the
    # 8 MiB main thread: none is kept as text there.
    doc = "".join(f"<table><tr><td>{i}" for i in range(200)) + "</td></tr></table>" * 200
    main = run_child("PdfEngine.render_pdf_batch", [[doc] * 4, "", None], size=True)
    workers = run_child("PdfEngine.render_pdf_batch_parallel", [[doc] * 4, "", None], size=True,
                        env={"MIRALOTEN_THREADS": "4"})
    assert main["kind"] == workers["kind"] == "pdf" and main["size"] == workers["size"], (main, workers)


def test_tables_nested_in_flex_containers_lay_out_in_time_linear_in_depth():
    # Each level measured its child at two widths: 22 levels took over 90 s.
    out = run_child("PdfEngine.render_pdf", [nested(FLEX_TABLE_LEVEL, 60), "", None], text=True, timeout=30)
    assert out["kind"] == "pdf" and out["text"] == ["deepest"], out


@pytest.mark.parametrize("style", ["grid-row:span 100000000", "grid-row:1 / span 100000000",
                                   "grid-row:span 100000000;grid-column:span 100000000"])
def test_grid_items_spanning_huge_track_counts_place_in_bounded_time(style):
    # Four such items took over 300 s.
    items = "".join(f'<div style="{style}">item{i}</div>' for i in range(16))
    out = run_child("PdfEngine.render_pdf", [f'<div style="display:grid">{items}</div>', "", None], text=True,
                    timeout=30)
    assert out["kind"] == "pdf" and out["text"][:2] == ["item0", "item1"], out


# ---- file faults ----

def dispatch_in_process(op, args):
    if MODULE_DIR and MODULE_DIR not in sys.path:
        sys.path.insert(0, MODULE_DIR)
    import _miraloten
    from engine_support import options
    engine = _miraloten._dispatch(None, "PdfEngine.new", options())
    return _miraloten._dispatch(engine, op, args)


BIG_DOC = "".join(f"<p>paragraph {i} of a document that takes more than a few kilobytes</p>" for i in range(400))

# (operation, argument builder over (document, output path)); each writes a PDF file.
FILE_OPS = [
    ("PdfEngine.render_pdf_to_file", lambda doc, out: [doc, "", out, None]),
    ("PdfEngine.render_pdf_batch_to_file", lambda doc, out: [[doc, doc], "", out, None]),
    ("PdfEngine.render_pdf_batch_to_file_parallel", lambda doc, out: [[doc, doc], "", out, None]),
    ("PdfEngine.render_pdf_batch_to_file_parallel_with_page_data", lambda doc, out: [[doc, doc], "", out, None]),
    ("PdfEngine.render_pdf_batch_with_css_to_file", lambda doc, out: [[[doc, ""], [doc, ""]], out, None]),
]


@pytest.mark.parametrize("op,build", FILE_OPS, ids=[op for op, _ in FILE_OPS])
def test_a_full_disk_leaves_the_previous_file_whole(tmp_path, op, build):
    target = tmp_path / "out.pdf"
    target.write_bytes(b"previous")
    # The child may write files of at most 4 KiB: the PDF does not fit.
    out = run_child(op, build(BIG_DOC, str(target)), limits={"RLIMIT_FSIZE": 4096})
    assert (out["kind"], out["type"]) == ("error", "ValueError"), out
    assert out["message"].startswith("io error: File too large")
    assert target.read_bytes() == b"previous"
    assert os.listdir(tmp_path) == ["out.pdf"]


@pytest.fixture
def small_disk(tmp_path):
    """A 256 KiB tmpfs, unmounted afterwards."""
    disk = tmp_path / "disk"
    disk.mkdir()
    if os.geteuid() != 0 or not shutil.which("mount"):
        pytest.skip("mounting a tmpfs needs the superuser")
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0755", "tmpfs", str(disk)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {done.stderr.strip()}")
    try:
        yield disk
    finally:
        subprocess.run(["umount", str(disk)], check=True)


def fill(disk):
    """Fills the disk; gives the filler's path."""
    filler = disk / "filler"
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
    try:
        while os.write(fd, b"\0" * 4096):
            pass
    except OSError as e:
        assert e.errno == errno.ENOSPC
    finally:
        os.close(fd)
    return filler


@pytest.mark.parametrize("op,build", FILE_OPS, ids=[op for op, _ in FILE_OPS])
def test_a_really_full_disk_leaves_the_previous_file_whole(small_disk, op, build):
    target = small_disk / "out.pdf"
    target.write_bytes(b"previous")
    filler = fill(small_disk)
    with pytest.raises(ValueError) as failure:
        dispatch_in_process(op, build(BIG_DOC, str(target)))
    assert str(failure.value).startswith("io error: No space left on device")
    assert target.read_bytes() == b"previous"
    assert sorted(os.listdir(small_disk)) == ["filler", "out.pdf"]
    # With room again the same call replaces it.
    filler.unlink()
    dispatch_in_process(op, build(BIG_DOC, str(target)))
    assert target.read_bytes().startswith(b"%PDF") and os.listdir(small_disk) == ["out.pdf"]


COMPILED_FILE_OPS = [
    ("CompiledDocument.render_pdf_to_file", lambda out: [out, None]),
    ("CompiledDocument.render_pdf_bindings_to_file", lambda out: [{"name": ["a", "b"]}, out, None]),
]


@pytest.mark.parametrize("op,build", COMPILED_FILE_OPS, ids=[op for op, _ in COMPILED_FILE_OPS])
def test_a_compiled_document_on_a_full_disk_leaves_the_previous_file_whole(small_disk, op, build):
    import _miraloten
    from engine_support import options
    engine = _miraloten._dispatch(None, "PdfEngine.new", options())
    document = _miraloten._dispatch(engine, "PdfEngine.compile_pdf", [BIG_DOC + "<p>{{name}}</p>", ""])
    target = small_disk / "out.pdf"
    target.write_bytes(b"previous")
    filler = fill(small_disk)
    with pytest.raises(ValueError) as failure:
        _miraloten._dispatch(document, op, build(str(target)))
    assert str(failure.value).startswith("io error: No space left on device")
    assert target.read_bytes() == b"previous"
    assert sorted(os.listdir(small_disk)) == ["filler", "out.pdf"]
    filler.unlink()
    _miraloten._dispatch(document, op, build(str(target)))
    assert target.read_bytes().startswith(b"%PDF") and os.listdir(small_disk) == ["out.pdf"]


@pytest.mark.parametrize("op,build", FILE_OPS, ids=[op for op, _ in FILE_OPS])
def test_a_finished_write_replaces_the_file_and_a_link_there(tmp_path, op, build):
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    target = tmp_path / "out.pdf"
    target.symlink_to(victim)
    written = dispatch_in_process(op, build("<p>x</p>", str(target)))
    size = written[0] if isinstance(written, tuple) else written
    assert not target.is_symlink() and target.stat().st_size == size
    assert target.read_bytes().startswith(b"%PDF") and victim.read_bytes() == b"keep"
    assert sorted(os.listdir(tmp_path)) == ["out.pdf", "victim"]


def test_a_relative_target_is_staged_in_the_working_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "out.pdf").write_bytes(b"previous")
    dispatch_in_process("PdfEngine.render_pdf_to_file", ["<p>x</p>", "", "out.pdf", None])
    assert (tmp_path / "out.pdf").read_bytes().startswith(b"%PDF") and os.listdir(tmp_path) == ["out.pdf"]


def test_a_failing_document_in_a_batch_leaves_the_previous_file_whole(tmp_path):
    target = tmp_path / "out.pdf"
    target.write_bytes(b"previous")
    pairs = [["<p>a</p>", "@page{size:A4}"], ["<p>b</p>", "@page{size:A5}"]]
    with pytest.raises(ValueError, match="mixed page sizes"):
        dispatch_in_process("PdfEngine.render_pdf_batch_with_css_to_file", [pairs, str(target), None])
    assert target.read_bytes() == b"previous"
    assert os.listdir(tmp_path) == ["out.pdf"]


@pytest.mark.parametrize("op,build", FILE_OPS, ids=[op for op, _ in FILE_OPS])
def test_a_pdf_vt_job_the_writer_refuses_leaves_the_previous_file_whole(tmp_path, op, build):
    """The job is refused only once the pages are written: it declares more
    records than the call renders documents."""
    import _miraloten
    from engine_support import options
    from test_pdf_writer import icc_profile
    icc = "data:application/vnd.iccprofile;base64," + base64.b64encode(icc_profile()).decode()
    job = {"id": "job", "records": [{"id": f"r{i}", "documents": [{"id": "d"}]} for i in range(3)]}
    engine = _miraloten._dispatch(None, "PdfEngine.new", options(
        pdf_profile="pdfvt1", output_intent_icc=icc, document_title="T", document_timestamp="2024-03-05T06:07:08Z",
        pdf_vt_job=job, font_dirs=[DEJAVU]))
    target = tmp_path / "out.pdf"
    target.write_bytes(b"previous")
    doc = "<style>* { font-family: 'DejaVu Sans' }</style>" + BIG_DOC
    with pytest.raises(ValueError, match="fewer input documents than declared in pdf_vt_job"):
        _miraloten._dispatch(engine, op, build(doc, str(target)))
    assert target.read_bytes() == b"previous"
    assert os.listdir(tmp_path) == ["out.pdf"]


@pytest.mark.parametrize("target,message", [
    ("/dev/full", "io error: not a regular file"),
    ("{dir}", "io error: Is a directory"),
    ("{dir}/missing/out.pdf", "io error: No such file or directory"),
])
def test_targets_that_cannot_take_the_file_give_clear_errors(tmp_path, target, message):
    (tmp_path / "keep").write_bytes(b"keep")
    path = target.format(dir=tmp_path)
    with pytest.raises(ValueError) as failure:
        dispatch_in_process("PdfEngine.render_pdf_to_file", ["<p>x</p>", "", path, None])
    assert str(failure.value).startswith(message)
    assert os.listdir(tmp_path) == ["keep"]
    assert stat.S_ISCHR(os.stat("/dev/full").st_mode)


@pytest.mark.parametrize("op,args", [
    ("PdfEngine.render_pdf_to_file", lambda out: ["<p>x</p>", "", out, None]),
    ("PdfEngine.render_pdf_batch_to_file", lambda out: [["<p>x</p>"], "", out, None]),
    ("PdfEngine.render_pdf_batch_to_file_parallel", lambda out: [["<p>x</p>"], "", out, None]),
    ("PdfEngine.render_pdf_batch_with_css_to_file", lambda out: [[["<p>x</p>", ""]], out, None]),
    ("PdfEngine.render_pdf_batch_to_file_parallel_with_page_data", lambda out: [["<p>x</p>"], "", out, None]),
])
def test_a_pipe_at_the_target_is_refused_without_waiting(tmp_path, op, args):
    # Opening a pipe for writing waits for a reader: only regular files are written.
    pipe = tmp_path / "out.pdf"
    os.mkfifo(pipe)
    script = (
        "import sys; sys.path[:0] = sys.argv[1:3]; import _miraloten; from engine_support import options;"
        "e = _miraloten._dispatch(None, 'PdfEngine.new', options());"
        f"_miraloten._dispatch(e, {op!r}, {args(str(pipe))!r})"
    )
    module_dir = os.environ.get("MIRALOTEN_MODULE_DIR", "")
    done = subprocess.run([sys.executable, "-c", script, module_dir, os.path.dirname(__file__)],
                          capture_output=True, text=True, timeout=60)
    assert "ValueError: io error: not a regular file" in done.stderr
    assert stat.S_ISFIFO(os.stat(pipe).st_mode) and os.listdir(tmp_path) == ["out.pdf"]
    # The hash file, too.
    out = tmp_path / "real.pdf"
    script = script.replace(repr(args(str(pipe))), repr(["<p>x</p>", "", str(out), str(pipe)]))
    script = script.replace(repr(op), repr("PdfEngine.render_pdf_to_file"))
    done = subprocess.run([sys.executable, "-c", script, module_dir, os.path.dirname(__file__)],
                          capture_output=True, text=True, timeout=60)
    assert "ValueError: failed to write deterministic hash file: not a regular file" in done.stderr


# The superuser writes into read-only folders: it runs the child without that right.
WITHOUT_FOLDER_RIGHTS = (["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search,-fowner"]
                         if os.geteuid() == 0 else [])


@pytest.mark.skipif(bool(WITHOUT_FOLDER_RIGHTS) and not shutil.which("setpriv"), reason="needs setpriv as root")
def test_a_read_only_folder_gives_a_clear_error_yet_a_writable_file_there_is_written(tmp_path):
    folder = tmp_path / "ro"
    folder.mkdir()
    (folder / "old.pdf").write_bytes(b"previous")
    folder.chmod(0o555)
    try:
        out = run_child("PdfEngine.render_pdf_to_file", ["<p>x</p>", "", str(folder / "new.pdf"), None],
                        prefix=WITHOUT_FOLDER_RIGHTS)
        assert (out["kind"], out["message"]) == ("error", "io error: Permission denied"), out
        # No temporary can be made beside it: the output is staged elsewhere
        # and copied over it once complete, so a failed one leaves it whole.
        pairs = [["<p>a</p>", "@page{size:A4}"], ["<p>b</p>", "@page{size:A5}"]]
        out = run_child("PdfEngine.render_pdf_batch_with_css_to_file", [pairs, str(folder / "old.pdf"), None],
                        prefix=WITHOUT_FOLDER_RIGHTS)
        assert out["kind"] == "error" and "mixed page sizes" in out["message"], out
        assert (folder / "old.pdf").read_bytes() == b"previous"
        out = run_child("PdfEngine.render_pdf_to_file", ["<p>x</p>", "", str(folder / "old.pdf"), None],
                        prefix=WITHOUT_FOLDER_RIGHTS)
        assert out["kind"] == "int"
        assert (folder / "old.pdf").read_bytes().startswith(b"%PDF") and os.listdir(folder) == ["old.pdf"]
    finally:
        folder.chmod(0o755)


def test_page_images_failing_part_way_leave_nothing_behind(tmp_path):
    # Page 1 fits in the 4 KiB the child may write, page 2 does not.
    out_dir = tmp_path / "new" / "images"
    html = ('<p>x</p><div style="break-before:page;height:300px;'
            'background:linear-gradient(37deg,red,blue,green,yellow)"></div>')
    out = run_child("PdfEngine.render_image_pages_to_dir", [html, "", str(out_dir), 36, None],
                    limits={"RLIMIT_FSIZE": 4096})
    assert (out["kind"], out["message"]) == ("error", "io error: File too large"), out
    assert os.listdir(tmp_path) == []
