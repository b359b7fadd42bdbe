"""The HTML and CSS artifacts of an engine (emit_css, emit_html,
emit_artifacts) and the fetch_asset tool over a local file URL."""
import pytest

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch
REQUIRED = "document_css_required=True but document_css_href is missing"


def engine(**given):
    return dispatch(None, "PdfEngine.new", options(**given))


def with_bundle_css(e, tmp_path, text):
    sheet = tmp_path / "bundle.css"
    sheet.write_text(text)
    bundle = dispatch(None, "AssetBundle.new", [])
    dispatch(bundle, "AssetBundle.add_file", [str(sheet), "css", None, False, False])
    dispatch(e, "PdfEngine.register_bundle", [bundle])
    return e


@pytest.mark.parametrize("bundle, css, expected", [
    (None, "p{}", "p{}"),
    (None, "  ", "  "),
    ("a{}", " \n", "a{}"),
    ("a{}", "p{}", "a{}\n\np{}"),
])
def test_emit_css_joins_the_bundle(tmp_path, bundle, css, expected):
    e = engine()
    if bundle is not None:
        with_bundle_css(e, tmp_path, bundle)
    path = tmp_path / "deep" / "er" / "out.css"
    assert dispatch(e, "PdfEngine.emit_css", [css, str(path)]) == expected
    assert path.read_text() == expected


def test_emit_html_wraps_escapes_and_links(tmp_path):
    e = engine(document_title="<R&D>", document_lang="d\"e")
    path = tmp_path / "a.html"
    html = dispatch(e, "PdfEngine.emit_html", ["<p>x</p>", str(path), True])
    assert html == ('<!doctype html><html lang="d&quot;e"><head><meta charset="utf-8" /><meta name="viewport" '
                    'content="width=device-width, initial-scale=1" /><title>&lt;R&amp;D&gt;</title></head>'
                    '<body><p>x</p></body></html>')
    assert path.read_text() == html
    # Unwrapped without a head: written as given, whatever the settings.
    dispatch(e, "PdfEngine.set_document_css_href", ["style.css"])
    assert dispatch(e, "PdfEngine.emit_html", ["<p>y", str(path), False]) == "<p>y"
    assert path.read_text() == "<p>y"
    linked = dispatch(e, "PdfEngine.emit_html", ["<p>z</p>", str(path), True])
    assert '<link rel="stylesheet" href="style.css" media="all" /></head>' in linked
    assert path.read_text() == linked
    untitled = dispatch(engine(), "PdfEngine.emit_html", ["", str(path), True])
    assert '<html lang="en">' in untitled and "<title>miraloten document</title>" in untitled


def test_emit_artifacts_links_the_css_file_name(tmp_path):
    e = engine()
    html_path, css_path = tmp_path / "site" / "index.html", tmp_path / "site" / "css" / "main.css"
    result = dispatch(e, "PdfEngine.emit_artifacts", ["<p>a</p>", "p{}", str(html_path), str(css_path), True])
    assert list(result) == ["html_path", "css_path", "html", "css", "css_link_href", "css_link_media",
                            "css_link_injected", "css_link_preexisting"]
    assert (result["css_link_href"], result["css_link_media"], result["css_link_injected"],
            result["css_link_preexisting"]) == ("main.css", "all", True, False)
    assert html_path.read_text() == result["html"] and css_path.read_text() == "p{}"
    # A page that links a stylesheet already gets no second link.
    again = dispatch(e, "PdfEngine.emit_artifacts", ["<head><link rel='stylesheet' href=x></head>", "", str(html_path),
                                                     str(css_path), False])
    assert (again["css_link_injected"], again["css_link_preexisting"]) == (False, True)


def test_required_href_fails_after_writing(tmp_path):
    e = engine()
    dispatch(e, "PdfEngine.set_document_css_required", [True])
    html_path, css_path = tmp_path / "r.html", tmp_path / "r.css"
    for name, args in [("PdfEngine.emit_html", ["<p/>", str(html_path), False]),
                       ("PdfEngine.emit_artifacts", ["<p/>", "q{}", str(html_path), str(css_path), False])]:
        with pytest.raises(ValueError) as raised:
            dispatch(e, name, args)
        assert str(raised.value) == REQUIRED
    assert html_path.read_text() == "<p/>" and css_path.read_text() == "q{}"
    with pytest.raises(ValueError, match="^io error: "):
        dispatch(e, "PdfEngine.emit_css", ["", str(html_path / "under_a_file.css")])


def test_fetch_asset_returns_the_response_bytes(tmp_path):
    data = bytes(range(256)) * 3
    source = tmp_path / "blob.bin"
    source.write_bytes(data)
    assert dispatch(None, "fetch_asset", [source.as_uri()]) == data
    with pytest.raises(OSError):
        dispatch(None, "fetch_asset", [(tmp_path / "missing").as_uri()])
