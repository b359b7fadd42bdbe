"""inspect_pdf through _dispatch against pikepdf and `qpdf --json` on the
committed fixtures (tests/data/inspect/, made by tools/make_inspect_fixtures.py),
on the reader's damaged-file corpus and on files laid out like the reader's
tests."""
import json
import subprocess

import pikepdf
import pytest

from conftest import ROOT
from test_boundary_support import dispatch
from test_pdfread_files import append_update, build_base, save

DATA = ROOT / "tests" / "data"
FIXTURES = sorted((DATA / "inspect").glob("*.pdf"))
RECOVERY = sorted((DATA / "pdf-recovery").glob("*.pdf"))
PASSWORDS = {"reportlab_encrypted.pdf": "secret"}

# Files whose claims pikepdf's XMP reading sees while the byte search does
# not, by design: the claim texts are searched in the raw bytes, in their
# double-quoted attribute form only.
UNSEEN_CLAIMS = {
    "xmp_pdfa2b_compressed.pdf": "the packet is Flate-compressed",
    "gs_pdfa2b.pdf": "Ghostscript quotes the attributes with apostrophes",
    "lo_pdfa2b.pdf": "LibreOffice writes the properties as elements",
    "lo_pdfua.pdf": "LibreOffice writes the properties as elements",
}
# And the reverse: a claim text in a packet that is not XML.
UNPARSED_CLAIMS = {"pdfx4_broken_xmp.pdf": "the packet does not parse, the claim text is there"}


def inspect(path):
    return dispatch(None, "inspect_pdf", [str(path)])


def qpdf_view(path):
    args = ["qpdf", "--json", "--json-key=qpdf", "--json-key=pages", "--json-key=encrypt"]
    if path.name in PASSWORDS:
        args.append(f"--password={PASSWORDS[path.name]}")
    out = json.loads(subprocess.run(args + [str(path)], capture_output=True, check=False).stdout)
    return {"pdf_version": out["qpdf"][0]["pdfversion"], "page_count": len(out["pages"]),
            "encrypted": out["encrypt"]["encrypted"]}


def pikepdf_view(path):
    with pikepdf.open(path, password=PASSWORDS.get(path.name, "")) as pdf:
        return {"pdf_version": pdf.pdf_version, "page_count": len(pdf.pages), "encrypted": pdf.is_encrypted}


def pikepdf_claims(path):
    """The profile claims pikepdf's XMP reading finds, in the inspection's codes."""
    claims = set()
    with pikepdf.open(path, password=PASSWORDS.get(path.name, "")) as pdf:
        meta = pdf.open_metadata()
        if meta.pdfa_status:
            claims.add("pdfa" + meta.pdfa_status.lower())
        part = meta.get("{http://www.aiim.org/pdfua/ns/id/}part")
        if part in ("1", "2"):
            claims.add("pdfua" + part)
        if meta.get("{http://www.npes.org/pdfx/ns/id/}GTS_PDFXVersion") == "PDF/X-4":
            claims.add("pdfx4")
        if meta.get("{http://www.npes.org/pdfvt/ns/id/}GTS_PDFVTVersion") == "PDF/VT-1":
            claims.add("pdfvt1")
    return claims


def reader_layouts(tmp_path):
    """The layouts of the reader's tests: classic, object streams, compressed,
    incremental updates, and a broken startxref that forces the rescan."""
    files = {}
    for name, kw in (("classic", {}), ("objstm", {"objstm": True}), ("compressed", {"compress": True}),
                     ("objstm_compressed", {"objstm": True, "compress": True})):
        files[name] = save(build_base(), tmp_path / f"{name}.pdf", **kw)
    base = files["classic"].read_bytes()
    with pikepdf.open(files["classic"]) as pdf:
        num, root = pdf.pages[0].obj.Contents.objgen[0], b"%d 0 R" % pdf.Root.objgen[0]
    files["update"] = tmp_path / "update.pdf"
    files["update"].write_bytes(append_update(base, {num: b"<< /Length 3 >>\nstream\nq Q\nendstream"}, root))
    files["rescan"] = tmp_path / "rescan.pdf"
    files["rescan"].write_bytes(base[:base.rindex(b"startxref")] + b"startxref\n12\n%%EOF\n")
    return list(files.values())


def test_fixture_set_is_complete():
    producers = {p.name.split("_")[0] for p in FIXTURES}
    assert {"reportlab", "gs", "lo", "xmp", "pdfx4", "pdfvt1", "encrypted"} <= producers


def test_records_agree_with_pikepdf_and_qpdf(tmp_path):
    for path in FIXTURES + RECOVERY + reader_layouts(tmp_path):
        ours = inspect(path)
        theirs = pikepdf_view(path)
        assert theirs == qpdf_view(path), path.name
        assert {k: ours[k] for k in theirs} == theirs, path.name
        assert ours["file_size_bytes"] == path.stat().st_size
        assert ours["warnings"] == []
        issues = (["PDF_ENCRYPTED_UNSUPPORTED"] if theirs["encrypted"] else []) + \
                 (["PDF_EMPTY_OR_NO_PAGES"] if theirs["page_count"] == 0 else [])
        assert ours["composition"] == {"supported": not issues, "issues": issues}, path.name
        assert ours["path"] == str(path) and ours["ok"] is True


def test_claims_agree_with_pikepdf_xmp():
    codes = {"pdfa", "pdfu", "pdfx", "pdfv"}
    for path in FIXTURES:
        ours = {c for c in inspect(path)["profile"]["claims"] if c[:4] in codes}
        theirs = pikepdf_claims(path)
        if path.name in UNSEEN_CLAIMS:
            assert theirs and not ours, (path.name, UNSEEN_CLAIMS[path.name])
        elif path.name in UNPARSED_CLAIMS:
            assert ours and not theirs, (path.name, UNPARSED_CLAIMS[path.name])
        else:
            assert ours == theirs, path.name


def test_raw_byte_claims_and_tagging():
    claims = {p.name: inspect(p)["profile"] for p in FIXTURES}
    # The tagged LibreOffice exports claim only "tagged"; a PDF/UA part given as
    # an attribute replaces it.
    assert claims["lo_pdfua.pdf"]["claims"] == ["tagged"]
    assert claims["tagged_pdfua1.pdf"]["claims"] == ["pdfua1"]
    assert claims["tagged_pdfua1.pdf"]["seed_blockers"] == []
    assert claims["wtpdf1a_no_declaration.pdf"]["claims"] == ["tagged", "wtpdf1a"]
    assert claims["wtpdf1a_no_declaration.pdf"]["seed_blockers"] == ["pdfua_missing_lang",
                                                                      "wtpdf_missing_pdf_declaration"]
    assert claims["xmp_pdfa2b.pdf"]["seed_blockers"] == []
    compressed = claims["xmp_pdfa2b_compressed.pdf"]
    assert compressed["claims"] == [] and compressed["metadata_present"]
    # Fonts embedded by the producers are counted in the raw bytes.
    with pikepdf.open(DATA / "inspect" / "lo_pdfa2b.pdf") as pdf:
        files = sum(1 for obj in pdf.objects if isinstance(obj, pikepdf.Dictionary)
                    and any(k in obj for k in ("/FontFile", "/FontFile2", "/FontFile3")))
    assert claims["lo_pdfa2b.pdf"]["embedded_font_count"] == files > 0


def test_print_contract_fixtures():
    clean = inspect(DATA / "inspect" / "pdfx4_clean.pdf")["profile"]
    with pikepdf.open(DATA / "inspect" / "pdfx4_clean.pdf") as pdf:
        modify_date = pdf.open_metadata()["xmp:ModifyDate"]
    assert clean["claims"] == ["pdfx4"]
    assert clean["seed_blockers"] == [] and clean["pdfx_contract_valid"] is True
    assert clean["document_timestamp"] == modify_date
    assert clean["pdfvt_mod_date_matches_xmp"] is None and clean["pdfvt_reuse_hints_valid"] is None

    defects = inspect(DATA / "inspect" / "pdfx4_defects.pdf")["profile"]
    assert defects["pdfx_contract_valid"] is False
    assert defects["seed_blockers"] == [
        "annotation_in_print_area", "forbidden_construct", "info_title_mismatch", "invalid_output_intent_icc",
        "invalid_page_boxes", "output_intent_count", "requires_pdf16"]

    broken = inspect(DATA / "inspect" / "pdfx4_broken_xmp.pdf")["profile"]
    assert "metadata_invalid_xml" in broken["seed_blockers"]
    assert "metadata_missing_or_filtered" not in broken["seed_blockers"]
    assert broken["document_timestamp"] is None


def pikepdf_parts(path):
    """The document-part tree walked with pikepdf: object number, depth,
    1-based page range of the leaves, and the DPM as plain Python values."""

    def plain(v):
        if isinstance(v, pikepdf.Dictionary):
            return {str(k)[1:]: plain(v[k]) for k in v.keys()}
        if isinstance(v, pikepdf.Array):
            return [plain(x) for x in v]
        if isinstance(v, pikepdf.Name):
            return str(v)[1:]
        if isinstance(v, pikepdf.String):
            return str(v)
        return int(v) if isinstance(v, int) else v

    with pikepdf.open(path) as pdf:
        index = {p.obj.objgen: i + 1 for i, p in enumerate(pdf.pages)}
        parts, stack = [], [(pdf.Root.DPartRoot.DPartRootNode, 0)]
        while stack:
            node, depth = stack.pop()
            part = {"object_id": node.objgen[0], "depth": depth, "metadata": plain(node.get("/DPM", {}))}
            if "/DParts" in node:
                stack.extend((kid, depth + 1) for kid in reversed(list(node.DParts)))
                part.update(first_page=None, last_page=None)
            else:
                first = index[node.Start.objgen]
                part.update(first_page=first, last_page=index[node.End.objgen] if "/End" in node else first)
            parts.append(part)
    return parts


def test_pdfvt_job_parts_agree_with_pikepdf():
    path = DATA / "inspect" / "pdfvt1_job.pdf"
    profile = inspect(path)["profile"]
    assert profile["claims"] == ["pdfvt1", "pdfx4"]
    assert profile["seed_blockers"] == []
    assert profile["pdfvt_dpart_graph_valid"] and profile["pdfvt_dpm_valid"]
    assert (profile["pdfvt_record_level"], profile["pdfvt_record_count"], profile["pdfvt_document_count"]) == (1, 1, 2)
    assert (profile["pdfvt_reuse_hint_count"], profile["pdfvt_encapsulated_xobject_count"]) == (1, 1)
    assert profile["pdfvt_mod_date_matches_xmp"] is True
    ours = [{k: p[k] for k in ("object_id", "depth", "metadata", "first_page", "last_page")}
            for p in profile["pdfvt_parts"]]
    assert ours == pikepdf_parts(path)
    assert [p["name"] for p in profile["pdfvt_parts"]] == ["Job", "Record", "Document", "Document"]
    assert [p["id"] for p in profile["pdfvt_parts"]] == ["job-1", "record-1", "doc-a", None]


@pytest.mark.parametrize("name, failing", [
    ("pdfvt1_dpart_cycle.pdf", {"pdfvt_dpart_parent_valid", "pdfvt_dpart_leaf_valid",
                                "pdfvt_dpart_page_range_valid", "pdfvt_dpart_graph_valid"}),
    ("pdfvt1_dpart_deep.pdf", {"pdfvt_dpart_parent_valid", "pdfvt_dpart_leaf_valid", "pdfvt_dpart_node_name_list_valid",
                               "pdfvt_dpart_page_range_valid", "pdfvt_dpart_graph_valid"}),
])
def test_broken_dpart_trees(name, failing):
    profile = inspect(DATA / "inspect" / name)["profile"]
    flags = {k for k, v in profile.items() if k.startswith(("pdfvt_dpart_", "dpart_", "page_dpart")) and v is False}
    assert flags == failing
    blockers = [b for b in profile["seed_blockers"] if b.startswith("pdfvt_")]
    assert blockers == [b for b in (
        "pdfvt_invalid_dpart_parent", "pdfvt_invalid_dpart_node_name_list", "pdfvt_invalid_dpart_leaf",
        "pdfvt_invalid_dpart_page_range", "pdfvt_invalid_dpart_graph")
        if b.replace("pdfvt_invalid_dpart_", "pdfvt_dpart_") + "_valid" in failing]
    if name.endswith("deep.pdf"):
        assert len(profile["pdfvt_parts"]) == 64 and profile["pdfvt_parts"][-1]["depth"] == 63
    else:
        assert [p["depth"] for p in profile["pdfvt_parts"]] == [0, 1]
