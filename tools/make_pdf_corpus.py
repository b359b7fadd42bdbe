"""Writes tests/data/pdf-corpus/: the first pages of two PDF manuals of
Debian documentation packages, as pdfTeX wrote them (embedded Type 1 subsets,
Flate content), for the tests of page images and page texts of existing
PDFs. The copies are made once and committed, so that every machine judges
the same files; run again only to remake them:

    python3 tools/make_pdf_corpus.py

Needs the packages bzip2-doc and fontconfig (their manuals) and pikepdf."""
import gzip
import io
from pathlib import Path

import pikepdf

OUT = Path(__file__).resolve().parents[1] / "tests" / "data" / "pdf-corpus"
PAGES = 4
SOURCES = [
    ("bzip2-manual.pdf", "/usr/share/doc/bzip2/manual.pdf.gz"),
    ("fontconfig-user.pdf", "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz"),
]


def first_pages(path):
    data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
    src = pikepdf.open(io.BytesIO(data))
    out = pikepdf.new()
    for page in list(src.pages)[:PAGES]:
        out.pages.append(page)
    for page in out.pages:
        # Links into the pages left out would keep them alive.
        if "/Annots" in page.obj:
            del page.obj["/Annots"]
    buffer = io.BytesIO()
    out.save(buffer, deterministic_id=True, min_version=src.pdf_version)
    return buffer.getvalue()


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, path in SOURCES:
        (OUT / name).write_bytes(first_pages(path))
        print(name, (OUT / name).stat().st_size)


if __name__ == "__main__":
    main()
