"""Random documents for the conservation of words (this module holds no
tests): nested boxes, paragraphs with inline markup, lists with markers,
multi-column boxes, tables, boxes with overflow, forced breaks, on page
sizes that are not whole CSS pixels. Every visible word is a unique token
"wd<n>", in document order, so that what a PDF shows can be compared with
what the HTML holds, as a multiset and in order.

`check_words(pdf_bytes, expected, path)` answers the list of faults found
(empty when every word reached a page, in order, inside the page)."""
import collections
import random
import re
import subprocess

WORD = re.compile(r"wd\d+")
MARGINS = {"0": 0.0, "10pt": 10.0, "2cm": 56.693, "37.3pt": 37.3}
PAGE_SIZES = ["A4", "A5", "A5 landscape", "400.3pt 300.7pt", "297.5pt 419.9pt", "500pt 361.1pt"]


class Doc:
    def __init__(self, seed, columns=True, rows=()):
        self.rng = random.Random(seed)
        self.columns = columns
        self.rows = rows  # the kinds of `tall_row` to use
        self.count = 0
        self.in_columns = 0
        self.in_list = 0
        # Words side by side on a page (items of a row, cells, positioned
        # boxes) reach the PDF page by page: each such box is a stream of
        # its own, whose words keep their order among themselves.
        self.stream = 0
        self.stream_count = 1
        self.streams = []

    def words(self, lo, hi):
        n = self.rng.randint(lo, hi)
        out = []
        for _ in range(n):
            out.append(f"wd{self.count}")
            self.streams.append(self.stream)
            self.count += 1
        return out

    def in_stream(self, make):
        """What `make` writes, as a stream of its own."""
        outer, self.stream = self.stream, self.stream_count
        self.stream_count += 1
        try:
            return make()
        finally:
            self.stream = outer

    def tall_row(self):
        """A flex or grid row, a table row or cells with line breaks, often
        taller than the page, or an absolutely positioned box at its static
        place."""
        kind = self.rng.choice(self.rows)
        long_text = lambda: "".join(  # noqa: E731
            f"<p>{self.inline(20, self.rng.choice([60, 200]))}</p>" for _ in range(self.rng.randint(1, 5)))
        if kind == "flex":
            gap = self.rng.choice(["", "gap: 8px; ", "flex-wrap: wrap; "])
            items = []
            for _ in range(self.rng.randint(2, 3)):
                width = self.rng.choice(["flex: 1", "flex: 1", "flex: 2", "width: 30%", "flex: 1; background: #eef"])
                body = self.in_stream(long_text if self.rng.random() < 0.7 else lambda: self.inline(1, 12))
                items.append(f'<div style="{width}">{body}</div>')
            return f'<div style="display: flex; {gap}">{"".join(items)}</div>'
        if kind == "grid":
            cols = self.rng.randint(2, 3)
            cells = "".join(f"<div>{self.in_stream(long_text if self.rng.random() < 0.5 else lambda: self.inline(1, 12))}"
                            "</div>" for _ in range(cols * self.rng.randint(1, 3)))
            return f'<div style="display: grid; grid-template-columns: repeat({cols}, 1fr)">{cells}</div>'
        if kind == "table":
            cols = self.rng.randint(1, 3)
            rows = []
            for _ in range(self.rng.randint(1, 4)):
                hi = self.rng.choice([6, 40, 900])
                rows.append("<tr>" + "".join(f"<td>{' '.join(self.in_stream(lambda: self.words(1, hi)))}</td>"
                                             for _ in range(cols)) + "</tr>")
            return f'<table border="1">{"".join(rows)}</table>'
        if kind == "br":
            cols = self.rng.randint(1, 3)
            rows = []
            for _ in range(self.rng.randint(1, 12)):
                cells = []
                for _ in range(cols):
                    lines = self.in_stream(lambda: [" ".join(self.words(1, 3)) for _ in range(self.rng.randint(1, 60))])
                    cells.append("<td>" + "<br>".join(lines) + "</td>")
                rows.append("<tr>" + "".join(cells) + "</tr>")
            return f'<table border="1">{"".join(rows)}</table>'
        word = self.in_stream(lambda: self.words(1, 1))[0]
        return f'<div style="position: absolute; color: #036">{word}</div>'

    def inline(self, lo=3, hi=40):
        """Text with inline markup around some of its words."""
        parts = []
        for w in self.words(lo, hi):
            r = self.rng.random()
            if r < 0.08:
                parts.append(f"<i>{w}</i>")
            elif r < 0.14:
                parts.append(f"<b>{w}</b>")
            elif r < 0.18:
                parts.append(f'<span style="color: #336">{w}</span>')
            elif r < 0.20:
                parts.append(f"<code>{w}</code>")
            else:
                parts.append(w)
        return " ".join(parts)

    def style(self):
        """Fragmentation properties now and then."""
        s = []
        r = self.rng.random()
        if r < 0.05:
            s.append("break-before: page")
        elif r < 0.08:
            s.append("break-after: page")
        if self.rng.random() < 0.1:
            s.append(f"orphans: {self.rng.randint(1, 4)}; widows: {self.rng.randint(1, 4)}")
        return f' style="{"; ".join(s)}"' if s else ""

    def paragraph(self):
        tag = self.rng.choice(["p", "p", "p", "div", "h3"])
        hi = 12 if tag == "h3" else self.rng.choice([20, 60, 200])
        return f"<{tag}{self.style()}>{self.inline(2, hi)}</{tag}>"

    def list_(self, depth):
        self.in_list += 1
        try:
            return self._list(depth)
        finally:
            self.in_list -= 1

    def _list(self, depth):
        tag = self.rng.choice(["ul", "ol"])
        items = []
        for _ in range(self.rng.randint(1, 12)):
            # In a column lists do not nest: three indents fill a narrow
            # column, and its words would overflow past the page's edge.
            if depth < 3 and self.rng.random() < 0.15 and not self.in_columns:
                items.append(f"<li>{self.inline(1, 5)}{self.list_(depth + 1)}</li>")
            elif self.rng.random() < 0.2:
                items.append(f"<li>{self.block(depth + 1)}</li>")
            else:
                items.append(f"<li>{self.inline(1, 30)}</li>")
        return f"<{tag}{self.style()}>{''.join(items)}</{tag}>"

    def table(self, depth=0):
        # Nested, a table of many columns can be wider than the room on the
        # smaller pages: it then overflows past the page's edge, as in browsers.
        cols = self.rng.randint(1, 4 if depth == 0 else 2)
        rows = []
        for _ in range(self.rng.randint(1, 25)):
            # Plain words: cells with inline markup are sized by another rule.
            cells = "".join(f"<td>{' '.join(self.words(1, 6))}</td>" for _ in range(cols))
            rows.append(f"<tr>{cells}</tr>")
        return f'<table border="1">{"".join(rows)}</table>'

    def box(self, depth, style):
        children = "".join(self.block(depth + 1) for _ in range(self.rng.randint(1, 6)))
        return f'<div style="{style}">{children}</div>'

    def block(self, depth=0):
        if self.rows and depth < 2 and not self.in_columns and self.rng.random() < 0.3:
            return self.tall_row()
        r = self.rng.random()
        if depth >= 4 or r < 0.45:
            return self.paragraph()
        if r < 0.6:
            # Nor does an item's block start another list there.
            return self.list_(depth) if not (self.in_columns and self.in_list) else self.paragraph()
        if r < 0.68:
            # A table inside a column can be wider than the column: it then
            # overflows as it does in browsers, past the page's edge.
            return self.table(depth) if not self.in_columns else self.paragraph()
        if r < 0.78:
            return self.box(depth, "margin: 4px 0; padding: 3px; border: 1px solid #999")
        if r < 0.86:
            return self.box(depth, self.rng.choice(["overflow: hidden", "overflow-x: hidden", "overflow: auto"]))
        # Columns within columns are narrower than a list's indent: their
        # text would overflow past the page's edge, as in browsers.
        if r < 0.94 and (not self.columns or self.in_columns):
            return self.box(depth, "padding: 2px")
        if r < 0.94:
            self.in_columns += 1
            box = self.box(depth, f"columns: {self.rng.randint(2, 3)}; column-gap: 12px")
            self.in_columns -= 1
            return box
        return f"<div{self.style()}>{self.inline(3, 80)}</div>"


def generate(seed, columns=True):
    """(html, css, expected words, bottom margin in pt) of the document of this
    seed; with columns false, plain boxes stand where multi-column boxes would."""
    return _generate(Doc(seed, columns))


ROW_KINDS = ("flex", "grid", "absolute")
TABLE_ROW_KINDS = ("table", "br")


def generate_rows(seed, kinds=ROW_KINDS + TABLE_ROW_KINDS):
    """(html, css, expected words, bottom margin in pt, the stream of each
    word) of a document of this seed that also holds some of these kinds of
    boxes: tall flex and grid rows ("flex", "grid"), absolutely positioned
    boxes at their static place ("absolute"), tall table rows ("table"),
    cells with line breaks ("br")."""
    d = Doc(seed, columns=False, rows=tuple(kinds))
    return (*_generate(d), d.streams)


def _generate(d):
    rng = d.rng
    body = "".join(d.block() for _ in range(rng.randint(3, 14)))
    size = rng.choice(PAGE_SIZES)
    margin = rng.choice(sorted(MARGINS))
    font = rng.choice([9, 10, 11, 12.5, 14])
    css = (f"@page {{ size: {size}; margin: {margin} }}"
           f' body {{ font-family: "DejaVu Sans"; font-size: {font}px; line-height: {rng.choice(["normal", "1.3", "15px"])} }}')
    return f"<html><body>{body}</body></html>", css, [f"wd{k}" for k in range(d.count)], MARGINS[margin]


def pdf_words(path):
    """(words in content-stream order, boxes (page, yMax, page height) of each)."""
    out = subprocess.run(["pdftotext", "-raw", "-bbox", str(path), "-"], capture_output=True, text=True,
                         check=True).stdout
    words, boxes = [], []
    page, height = 0, 0.0
    for line in out.splitlines():
        m = re.search(r'<page width="([\d.]+)" height="([\d.]+)"', line)
        if m:
            page += 1
            height = float(m.group(2))
            continue
        m = re.search(r'<word xMin="[-\d.]+" yMin="([-\d.]+)" xMax="[-\d.]+" yMax="([-\d.]+)">([^<]*)</word>', line)
        if m:
            for w in WORD.findall(m.group(3)):
                words.append(w)
                boxes.append((page, float(m.group(2)), height))
    return words, boxes


def check_words(pdf, expected, path, bottom_margin=0.0, streams=None):
    """Faults of a render: words missing, doubled, out of order (within each
    stream when `streams` gives the stream of each expected word), or in the
    page's bottom margin (drawn past the frame)."""
    path.write_bytes(pdf)
    words, boxes = pdf_words(path)
    faults = []
    have, want = collections.Counter(words), collections.Counter(expected)
    missing = sorted(want - have, key=lambda w: int(w[2:]))
    extra = sorted(have - want, key=lambda w: int(w[2:]))
    if missing:
        faults.append(f"{len(missing)} of {len(expected)} words missing, first {missing[:8]}")
    if extra:
        faults.append(f"{len(extra)} words shown twice, first {extra[:8]}")
    if not missing and not extra:
        of = dict(zip(expected, streams)) if streams else {}
        for s in sorted(set(of.values())) if streams else [None]:
            got = [w for w in words if of.get(w) == s]
            want = [w for w in expected if of.get(w) == s]
            if got != want:
                k = next(i for i, (a, b) in enumerate(zip(got, want)) if a != b)
                faults.append(f"words out of order from position {k}: {got[k:k + 5]} for {want[k:k + 5]}")
                break
    below = [w for w, (page, y_max, height) in zip(words, boxes) if y_max > height - bottom_margin + 1.0]
    if below:
        faults.append(f"{len(below)} words in the bottom margin, first {below[:5]}")
    return faults
