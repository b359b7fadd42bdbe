"""A render that is handed its document lets each compiled subtree go during
the story compile. What reads the document later must still find it: each
document here renders to the same bytes as with a sibling selector that
matches nothing, which keeps the whole document (a later element's match may
read its earlier siblings), and the texts that depend on late reads show."""

import re

import pytest

import _miraloten
from engine_support import options, word_pages

dispatch = _miraloten._dispatch
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
BASE_CSS = ("@page { size: 300pt 200pt; margin: 20pt } body { margin: 0; font-family: 'DejaVu Sans';"
            " font-size: 9pt; line-height: 11pt }")
KEEP_WHOLE = " x-none + x-none { color: red }"


def words(n, seed):
    pool = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda".split()
    return " ".join(pool[(seed * 3 + i) % len(pool)] for i in range(n))


def render(html, css, **given):
    engine = dispatch(None, "PdfEngine.new", options(font_files=[DEJAVU], **given))
    return dispatch(engine, "PdfEngine.render_pdf", [html, BASE_CSS + css, None])


def sections(n):
    return "".join(f"<h2 id='s{i}'>Part <i>{i}</i></h2><p>{words(40, i)} <b>{words(3, i)}</b> <i>x{i}</i></p>"
                   f"<ul><li>{words(5, i)}</li><li><span>{words(4, i + 1)}</span></li></ul>" for i in range(n))


# A running header from the text of a block whose children compile one by
# one: the block reads its subtree again after them.
TITLE_CSS = ".t { string-set: title content() } @page { @top-center { content: string(title) } }"


def titled_sections(n):
    return "".join(f"<div class='t'><p>Part</p><p>{i}.</p></div><p>{words(40, i)}</p>" for i in range(n))


def table(rows, span=False):
    body = "".join(
        f"<tr><td>{r}</td><td>{words(3, r)}</td>"
        + (f"<td rowspan='2'>{words(2, r)}</td>" if span and r % 2 == 0 else ("" if span else "<td>-</td>"))
        + "</tr>" for r in range(rows))
    return f"<table><thead><tr><th>N</th><th>W</th><th>S</th></tr></thead><tbody>{body}</tbody></table>"


def table_sections(rows):
    # The footer first and the header after the body in the source; rows
    # with their own style, rows and cells made so by CSS, cells with no row.
    body = "".join(f"<tr{' class=odd' if r % 3 == 0 else ''}><td>{r}</td><td>{words(3, r)}</td></tr>"
                   for r in range(rows))
    made = "".join(f"<div class=r><span class=c>{r}</span><span class=c style='color: navy'>{words(2, r)}</span>"
                   f"</div>" for r in range(rows // 4))
    return (f"<table><tfoot><tr><td>F</td><td>foot</td></tr></tfoot><tbody>{body}</tbody>"
            f"<thead><tr><th id=h1>N</th><th>W</th></tr></thead><tbody><tr><td headers=h1>x</td></tr></tbody></table>"
            f"<div class=t><div class=g>{made}<span class=c>loose</span><span class=c>cells</span></div></div>")


SECTIONS_CSS = (" .odd { background: #eee } .t { display: table } .g { display: table-row-group }"
                " .r { display: table-row } .c { display: table-cell; border: 0.5pt solid gray }")


DOCUMENTS = {
    "sections": (sections(30), ""),
    "columns": (f"<div style='columns: 2'>{sections(20)}</div>", ""),
    "nested blocks": ("".join(f"<section><div><p>{words(20, i)}<span> {words(2, i)}</span></p>"
                              f"<div style='display: contents'><p>{words(6, i)}</p></div></div></section>"
                              for i in range(40)), ""),
    "table": (table(120), "table { border-collapse: collapse } td, th { border: 0.5pt solid black }"),
    "table with row spans": (table(80, span=True), "td { border: 0.5pt solid gray }"),
    "table sections out of order": (table_sections(90), SECTIONS_CSS),
    "tables in cells": ("<table>" + "".join(f"<tr><td>{table(3)}</td><td>{words(4, r)}</td></tr>" for r in range(20))
                        + "</table>", ""),
    "string-set from content": (titled_sections(25), TITLE_CSS),
    "string-set on a table": (table(60), "table { string-set: title content() }"
                              " @page { @top-center { content: string(title) } }"),
    # Looked up by id when a later element names them.
    "url references": ("<div><svg width='0' height='0'><defs><clipPath id='c'><circle cx='20' cy='20' r='15'/>"
                       "</clipPath><filter id='f'><feGaussianBlur stdDeviation='2'/></filter></defs></svg></div>"
                       + sections(12) + "<div style='clip-path: url(#c); width: 40px; height: 40px;"
                       " background: red'></div><p style='filter: url(#f)'>blurred</p>", ""),
    "flex and grid": ("".join(f"<div style='display: flex'><p>{words(8, i)}</p><p>{words(5, i)}</p></div>"
                              f"<div style='display: grid; grid-template-columns: 1fr 1fr'><span>{words(3, i)}</span>"
                              f"<span>{words(4, i)}</span></div>" for i in range(30)), ""),
    "description lists and footnotes": ("".join(f"<dl><dt>{words(2, i)}</dt><dd>{words(12, i)}"
                                                f"<span class='fn'>note {i}</span></dd></dl>" for i in range(30)),
                                        ".fn { float: footnote }"),
    "target-counter": ("<p><a href='#late'>late</a></p>" + sections(25) + "<p id='late'>here</p>",
                       "a::after { content: target-counter(attr(href), page) }"),
    "counters": ("".join(f"<h3>{words(2, i)}</h3><p>{words(15, i)}</p>" for i in range(40)),
                 "body { counter-reset: h } h3 { counter-increment: h } h3::before { content: counter(h) '. ' }"),
}


@pytest.mark.parametrize("name", sorted(DOCUMENTS))
def test_released_and_kept_documents_render_alike(name):
    html, css = DOCUMENTS[name]
    assert render(html, css) == render(html, css + KEEP_WHOLE)


@pytest.mark.parametrize("name", ["table", "table sections out of order", "tables in cells"])
def test_released_and_kept_tables_tag_alike(name):
    # The structure tree of a tagged render holds every row and cell.
    html, css = DOCUMENTS[name]
    assert render(html, css, pdf_profile="tagged") == render(html, css + KEEP_WHOLE, pdf_profile="tagged")


def test_late_reads_find_the_document(tmp_path):
    # The running header of each page names the last titled block before it
    # (string-set reads the block's text after its children compile), and a
    # :last-child rule (which keeps the whole document) applies.
    html = titled_sections(25) + "<ol><li>first</li><li>second</li><li>third</li></ol>"
    css = TITLE_CSS + " li:last-child::after { content: ' END' }"
    pages = word_pages(render(html, css), tmp_path)
    assert len(pages) > 5
    for page in pages:
        # The block's two texts, joined: "Part7."
        header = page[0][2]
        assert re.fullmatch(r"Part\d+\.", header), header
    last_words = [w for _, _, w in pages[-1]]
    assert last_words[-2:] == ["third", "END"]
