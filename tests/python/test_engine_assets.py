"""Document settings, rebuilds, asset bundles, asset loading and asset
reference resolution, through _dispatch (engine state read back through
the boundary probe)."""
import base64
import os
import pathlib
import shutil
import threading
from functools import partial
from http.server import HTTPServer, SimpleHTTPRequestHandler

import pytest

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch
ROOT = pathlib.Path(__file__).resolve().parents[2]
INSPECT = ROOT / "tests" / "data" / "inspect"
DEJAVU = pathlib.Path("/usr/share/fonts/truetype/dejavu")
PNG_1x2 = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAACCAYAAACZgbYnAAAAD0lEQVR42mP8z8DwnwEIAAn6Af/8b8EpAAAAAElFTkSuQmCC")


@pytest.fixture
def engine():
    return dispatch(None, "PdfEngine.new", options())


def add_file(bundle, path, kind, name=None, trusted=False, remote=False, d=dispatch):
    return d(bundle, "AssetBundle.add_file", [str(path), kind, name, trusted, remote])


# ---- document settings ----

def test_stylesheet_settings_trim_and_clear(engine):
    call = partial(dispatch, engine)
    call("PdfEngine.set_document_css_href", ["  a/b.css \u3000"])
    assert call("PdfEngine.get_document_css_href", []) == "a/b.css"
    call("PdfEngine.set_document_css_href", ["   "])
    assert call("PdfEngine.get_document_css_href", []) is None
    call("PdfEngine.set_document_css_media", [None])
    call("PdfEngine.set_document_css_source_path", [" s.css"])
    call("PdfEngine.set_document_css_required", [True])
    call("PdfEngine.set_document_lang", [" en "])
    call("PdfEngine.set_document_title", [""])
    assert call("PdfEngine.get_document_lang", []) == " en "
    assert call("PdfEngine.get_document_title", []) == ""
    assert call("PdfEngine.document_metadata", []) == {
        "document_lang": " en ", "document_title": "", "document_css_href": None,
        "document_css_source_path": "s.css", "document_css_media": None, "document_css_required": True}
    call("PdfEngine.set_document_title", [None])
    assert call("PdfEngine.get_document_title", []) is None
    assert call("PdfEngine.get_document_timestamp", []) is None


def test_rebuilds_reload_fonts_and_truncate_logs(probe, tmp_path):
    fonts = tmp_path / "fonts"
    fonts.mkdir()
    shutil.copy(DEJAVU / "DejaVuSans-Bold.ttf", fonts / "b.ttf")
    shutil.copy(DEJAVU / "DejaVuSans.ttf", fonts / "a.ttf")
    (fonts / "notes.txt").write_text("not a font")
    (fonts / "sub").mkdir()
    shutil.copy(DEJAVU / "DejaVuSerif.ttf", fonts / "sub" / "c.ttf")
    perf, jit = tmp_path / "perf.log", tmp_path / "jit.log"
    engine = probe._dispatch(None, "PdfEngine.new", options(
        font_dirs=[str(fonts), str(tmp_path / "missing")], perf_log_path=str(perf), jit_log_enabled=True,
        jit_log_path=str(jit)))
    config = partial(probe._dispatch, None, "probe.engine_config")
    # Sorted paths: a.ttf before b.ttf; subfolders and other files are skipped.
    assert config([engine])["state"]["faces"] == ["DejaVuSans", "DejaVuSans-Bold"]
    shutil.copy(DEJAVU / "DejaVuSansMono.ttf", fonts / "c.ttf")
    perf.write_text("old lines\n")
    jit.write_text("old lines\n")
    probe._dispatch(engine, "PdfEngine.set_document_lang", ["de"])  # rebuilds even when unchanged below
    state = config([engine])["state"]
    assert state["faces"] == ["DejaVuSans", "DejaVuSans-Bold", "DejaVuSansMono"] and state["lang"] == "de"
    assert perf.stat().st_size == 0 and jit.stat().st_size == 0
    perf.write_text("again\n")
    probe._dispatch(engine, "PdfEngine.set_document_lang", ["de"])
    assert perf.stat().st_size == 0


def test_failed_rebuild_changes_nothing(probe, tmp_path):
    logs = tmp_path / "logs"
    logs.mkdir()
    engine = probe._dispatch(None, "PdfEngine.new", options(perf_log_path=str(logs / "p.log"),
                                                             document_title="Old"))
    bundle = probe._dispatch(None, "AssetBundle.new", [])
    add_file(bundle, INSPECT / "reportlab_plain.pdf", "pdf", "doc.pdf", d=probe._dispatch)
    shutil.rmtree(logs)
    io_error = "io error: No such file or directory"
    for name, args in [("PdfEngine.set_document_title", ["New"]), ("PdfEngine.register_bundle", [bundle])]:
        with pytest.raises(ValueError) as e:
            probe._dispatch(engine, name, args)
        assert str(e.value) == io_error
    # Configuration and state stay together: the getters report what renders use.
    c = probe._dispatch(None, "probe.engine_config", [engine])
    assert probe._dispatch(engine, "PdfEngine.get_document_title", []) == "Old" == c["state"]["title"]
    assert c["assets"] == [] == c["state"]["assets"]
    logs.mkdir()
    probe._dispatch(engine, "PdfEngine.set_document_lang", ["fr"])
    c = probe._dispatch(None, "probe.engine_config", [engine])
    assert c["state"]["lang"] == "fr" and c["state"]["title"] == "Old" and c["assets"] == []


# ---- bundles ----

def test_bundle_css_and_registration(probe, tmp_path):
    d = probe._dispatch
    a, b, junk = tmp_path / "a.css", tmp_path / "b.css", tmp_path / "bad.css"
    a.write_text("p{}")
    b.write_text("q{}")
    junk.write_bytes(b"x\xff\xc3(\xe2\x82y\xf0\x9f\x98")
    first = d(None, "AssetBundle.new", [])
    add_file(first, a, " CSS ", d=d)
    add_file(first, DEJAVU / "DejaVuSans.ttf", "font", "sans.TTF", d=d)
    asset = add_file(first, b, "css", d=d)
    assert type(asset).__name__ == "PyCapsule"
    assert d(first, "AssetBundle.css", []) == "p{}\n\nq{}"
    d(first, "AssetBundle.add", [asset])
    d(first, "AssetBundle.add_file", [str(junk), "css", None, True, False])
    assert d(first, "AssetBundle.css", []) == "p{}\n\nq{}\n\nq{}\n\n" + junk.read_bytes().decode("utf-8", "replace")

    engine = d(None, "PdfEngine.new", options())
    d(engine, "PdfEngine.register_bundle", [first])
    c = d(None, "probe.engine_config", [engine])
    assert c["assets"] == ["a.css", "sans.TTF", "b.css", "b.css", "bad.css"]
    assert c["state"]["faces"] == ["DejaVuSans"] and c["state"]["bundle_css"].startswith("p{}\n\nq{}")
    second = d(None, "AssetBundle.new", [])
    add_file(second, b, "css", d=d)
    d(engine, "PdfEngine.register_bundle", [second])
    add_file(second, a, "css", d=d)  # later additions do not reach the engine
    c = d(None, "probe.engine_config", [engine])
    assert c["assets"] == ["b.css"] and c["state"]["faces"] == [] and c["state"]["bundle_css"] == "q{}"


@pytest.mark.parametrize("path, kind, name, remote, message", [
    ("x.css", "stylesheet", None, False, "unknown asset kind: stylesheet (expected css|font|image|pdf|svg|other)"),
    ("x.css", "", None, False, "unknown asset kind:  (expected css|font|image|pdf|svg|other)"),
    ("/nonexistent/f.woff2", "font", None, False, "unsupported font format (expected .ttf or .otf)"),
    ("/nonexistent/.ttf", "font", None, False, "unsupported font format (expected .ttf or .otf)"),
    ("http://h/f.ttf?v=1", "font", None, False, "unsupported font format (expected .ttf or .otf)"),
    ("/nonexistent/f.OTC", "FONT", None, False, "No such file or directory"),
    ("/nonexistent/f.woff2", "font", None, True, "No such file or directory"),
    ("http://", "css", None, False, "remote asset disabled (set remote=True to fetch)"),
    ("https://h/dir/", "image", None, False, "remote asset disabled (set remote=True to fetch)"),
    ("file:///etc/hostname", "css", None, False, "No such file or directory"),
    (str(INSPECT / "no_pages.pdf"), "pdf", None, False, "invalid pdf data: pdf has no pages"),
    (str(INSPECT / "encrypted_no_pages.pdf"), "pdf", None, False, "encrypted pdf assets are not supported"),
    (str(INSPECT / "encrypted.pdf"), "pdf", None, False, "encrypted pdf assets are not supported"),
    (__file__, "pdf", None, False, None),
    (__file__, "font", "x.ttf", True, "invalid font data (unable to parse)"),
    ("/", "css", None, False, "Is a directory"),
])
def test_loading_refusals_leave_the_bundle_unchanged(path, kind, name, remote, message):
    bundle = dispatch(None, "AssetBundle.new", [])
    for call in (partial(add_file, bundle), partial(lambda *a: dispatch(None, "vendored_asset", [a[0], *a[1:]]))):
        with pytest.raises(ValueError) as e:
            call(path, kind, name, False, remote)
        if message is None:
            assert str(e.value).startswith("invalid pdf data: ")
        else:
            assert str(e.value) == message
    assert dispatch(bundle, "AssetBundle.css", []) == ""


def test_asset_names(probe, tmp_path, monkeypatch):
    (tmp_path / "dir").mkdir()
    (tmp_path / "dir" / "x.png").write_bytes(PNG_1x2)
    monkeypatch.chdir(tmp_path)
    served = HTTPServer(("127.0.0.1", 0), partial(SimpleHTTPRequestHandler, directory=str(tmp_path)))
    threading.Thread(target=served.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{served.server_address[1]}"
    try:
        bundle = probe._dispatch(None, "AssetBundle.new", [])
        for source, name in [("dir/x.png", None), ("dir/x.png", ""), ("./dir//x.png", None),
                             (f"{base}/dir/x.png", None), (f"{base}/dir/x.png?v=2", None), (f"{base}/", None)]:
            add_file(bundle, source, "image", name, remote=True, d=probe._dispatch)
        engine = probe._dispatch(None, "PdfEngine.new", options())
        probe._dispatch(engine, "PdfEngine.register_bundle", [bundle])
        names = probe._dispatch(None, "probe.engine_config", [engine])["assets"]
        assert names == ["x.png", "", "x.png", "x.png", "x.png?v=2", "remote_asset"]
    finally:
        served.shutdown()
        served.server_close()


# ---- asset reference resolution ----

@pytest.fixture
def resolve(probe):
    return lambda ref, bundle=None: probe._dispatch(None, "probe.resolve_asset", [bundle, ref])


def test_resolution_rules(resolve, tmp_path):
    r = resolve("  ")
    assert (r["resolver"], r["message"], r["success"], r["resolved_kind"]) == ("empty", "image source is empty",
                                                                               False, "unresolved")
    r = resolve("data:;base64,aGk=")
    assert (r["mime"], r["bytes"], r["content_kind"], r["resolved_kind"]) == (
        "application/octet-stream", b"hi", "unknown", "unsupported")
    assert r["source_uri"] == r["normalized_uri"] == "data:application/octet-stream;base64,<payload>"
    r = resolve("data:image/png;base64,abc")
    assert (r["resolver"], r["message"], r["success"]) == ("local_path", "No such file or directory", False)
    assert r["mime"] is None and r["source_uri"] == "data:image/png;base64,abc"
    r = resolve("data:data:text/plain,50%25%2")
    assert (r["bytes"], r["mime"], r["source_uri"]) == (b"50%%2", "text/plain", "data:text/plain,<payload>")
    assert resolve("data:,%ff%41")["bytes"] == "\ufffdA".encode()
    svg = tmp_path / "a b.svg"
    svg.write_bytes(b"\xef\xbb\xbf\xef\xbb\xbf \n<svg xmlns='http://www.w3.org/2000/svg'/>")
    r = resolve(f"file://{tmp_path}/a%20b.svg?x#y")
    assert (r["resolver"], r["normalized_uri"], r["content_kind"], r["resolved_kind"]) == (
        "file_uri", str(svg), "svg", "vector_svg")
    assert r["svg"] == " \n<svg xmlns='http://www.w3.org/2000/svg'/>" and r["data_uri"] == str(svg)
    r = resolve("file://host/a%20b.png")
    assert (r["normalized_uri"], r["mime"], r["success"]) == ("/host/a b.png", "image/png", False)
    assert resolve("file://")["resolver"] == "local_path"
    png = tmp_path / "pic.PNG"
    png.write_bytes(PNG_1x2)
    r = resolve(f" {png} ")
    assert (r["resolver"], r["mime"], r["content_kind"], r["raster_size"]) == (
        "local_path", "image/png", "raster_image", (1, 2))


def test_bundle_lookup(probe, resolve, tmp_path):
    bundle = probe._dispatch(None, "AssetBundle.new", [])
    for file, kind, name, data in [("one.png", "image", "pics/logo.png", PNG_1x2),
                                   ("two.png", "image", "logo.png", PNG_1x2),
                                   ("three.css", "css", "mark.png", b"p{}"),
                                   ("four.bin", "other", "hidden", PNG_1x2),
                                   ("five.png", "image", "logo.png", b"later")]:
        (tmp_path / file).write_bytes(data)
        add_file(bundle, tmp_path / file, kind, name, d=probe._dispatch)
    for ref, name in [("bundle://img/logo.png", "logo.png"), ("images/logo.png", "logo.png"),
                      ("file:///srv/site/logo.png", "logo.png"), ("PICS\\Logo.PNG", "pics/logo.png"),
                      (" one.png ", "pics/logo.png"), ("mark.png", "mark.png"), ("hidden", None),
                      ("logo.png/..", None)]:
        r = resolve(ref, bundle)
        assert r["asset_name"] == name, ref
        assert (r["resolver"] == "bundle") == (name is not None), ref
    r = resolve("logo.png", bundle)
    assert (r["normalized_uri"], r["mime"], r["content_kind"], r["bytes"], r["raster_size"]) == (
        "bundle://logo.png", "image/png", "raster_image", PNG_1x2, (1, 2))
    assert r["data_uri"] == "data:image/png;base64," + base64.b64encode(PNG_1x2).decode()
    r = resolve("mark.png", bundle)
    assert (r["mime"], r["content_kind"], r["resolved_kind"], r["raster_size"], r["svg"]) == (
        "image/png", "unknown", "unsupported", None, None)
    assert resolve("data:image/svg+xml,%3Csvg/%3E", bundle)["data_uri"] == "data:image/svg+xml,%3Csvg/%3E"


def test_base64_against_python(resolve):
    """Data URIs decode as Python's strict decoder does, except that
    non-zero trailing bits are refused."""
    import random
    rng = random.Random(7)
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    for _ in range(400):
        raw = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 12)))
        text = base64.b64encode(raw).decode()
        if text and rng.random() < 0.5:  # disturb one character
            i = rng.randrange(len(text))
            text = text[:i] + rng.choice(alphabet + "=-_ \n") + text[i + 1:]
        try:
            expect = base64.b64decode(text, validate=True)
            if base64.b64encode(expect).decode() != text:
                expect = None  # trailing bits or padding that Python tolerates
        except ValueError:
            expect = None
        r = resolve("data:;base64," + text)
        if expect is None:
            assert r["resolver"] == "local_path", text
        else:
            assert (r["resolver"], r["bytes"]) == ("data_uri", expect), text
