"""The inspect_pdf operation as Python sees it: the dictionary's keys, their
order and value kinds, the document-part records and their metadata, and the
errors."""
import pikepdf
import pytest

from conftest import ROOT
from test_boundary_support import dispatch
from test_pdfread_files import RawPdf

DATA = ROOT / "tests" / "data" / "inspect"

TOP = ["path", "pdf_version", "page_count", "encrypted", "file_size_bytes", "warnings", "profile", "composition", "ok"]
PROFILE = [
    "claims", "metadata_present", "output_intent_present", "struct_tree_root_present", "mark_info_present",
    "lang_present", "embedded_font_count", "embedded_files_present", "pdf_declaration_present",
    "dpart_root_present", "dpart_present", "page_dpart_present", "pdfvt_dpart_root_node_valid",
    "pdfvt_dpart_parent_valid", "pdfvt_dpart_node_name_list_valid", "pdfvt_dpart_leaf_valid",
    "pdfvt_dpart_page_range_valid", "pdfvt_dpart_graph_valid", "pdfvt_mod_date_matches_xmp", "seed_blockers",
    "pdfx_contract_valid", "pdfvt_record_level", "pdfvt_record_count", "pdfvt_document_count",
    "pdfvt_dpm_node_count", "pdfvt_dpm_valid", "pdfvt_reuse_hint_count", "pdfvt_encapsulated_xobject_count",
    "pdfvt_reuse_hints_valid", "pdfvt_parts", "document_timestamp"]
PART = ["object_id", "depth", "name", "id", "first_page", "last_page", "metadata"]


def inspect(path):
    return dispatch(None, "inspect_pdf", [str(path)])


def vt_file(tmp_path, dpm):
    """One page under a root node with one leaf that carries `dpm`."""
    raw = RawPdf()
    raw.add(1, "<< /Type /Catalog /Pages 2 0 R /DPartRoot 10 0 R >>")
    raw.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    raw.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /DPart 12 0 R >>")
    raw.add(10, "<< /Type /DPartRoot /DPartRootNode 11 0 R /NodeNameList [/Job /Doc] /RecordLevel 0 >>")
    raw.add(11, "<< /Type /DPart /Parent 10 0 R /DParts [12 0 R] >>")
    raw.add(12, "<< /Type /DPart /Parent 11 0 R /Start 3 0 R /DPM " + dpm + " >>")
    path = tmp_path / "vt.pdf"
    path.write_bytes(raw.build(trailer=b"/Root 1 0 R"))
    return path


def test_plain_file_report(tmp_path):
    raw = RawPdf()
    raw.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    raw.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    raw.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
    path = tmp_path / "plain.pdf"
    path.write_bytes(raw.build(trailer=b"/Root 1 0 R"))
    report = inspect(path)
    assert list(report) == TOP and list(report["profile"]) == PROFILE
    assert (report["path"], report["pdf_version"], report["page_count"]) == (str(path), "1.7", 1)
    assert report["encrypted"] is False and report["file_size_bytes"] == path.stat().st_size
    assert report["warnings"] == []
    profile = report["profile"]
    assert profile["claims"] == [] and profile["seed_blockers"] == [] and profile["pdfvt_parts"] == []
    for key in ("pdfvt_mod_date_matches_xmp", "pdfx_contract_valid", "pdfvt_record_level",
                "pdfvt_reuse_hints_valid", "document_timestamp"):
        assert profile[key] is None, key
    assert type(profile["embedded_font_count"]) is int and profile["pdfvt_dpm_valid"] is False
    assert report["composition"] == {"supported": True, "issues": []}
    assert report["ok"] is True


@pytest.mark.parametrize("name, issues", [
    ("encrypted.pdf", ["PDF_ENCRYPTED_UNSUPPORTED"]),
    ("no_pages.pdf", ["PDF_EMPTY_OR_NO_PAGES"]),
    ("encrypted_no_pages.pdf", ["PDF_ENCRYPTED_UNSUPPORTED", "PDF_EMPTY_OR_NO_PAGES"]),
])
def test_composition_issues(name, issues):
    report = inspect(DATA / name)
    assert report["composition"] == {"supported": False, "issues": issues}
    assert report["ok"] is True


def test_encrypted_object_streams_report_the_encryption():
    # The catalog and page sit in an encrypted object stream, which is left
    # packed: the file reads as encrypted (and, undecrypted, without pages).
    path = ROOT / "tests" / "data" / "pdf-encrypted" / "encrypted-objstm.pdf"
    with pikepdf.open(path) as pdf:
        assert pdf.is_encrypted and pdf.pdf_version == "1.7"
    report = inspect(path)
    assert (report["encrypted"], report["pdf_version"], report["page_count"]) == (True, "1.7", 0)
    assert report["composition"]["issues"][0] == "PDF_ENCRYPTED_UNSUPPORTED"


def test_document_part_records_and_metadata(tmp_path):
    report = inspect(vt_file(tmp_path, "<< /b 1 /a << /Miraloten 0 >> /r 2.5 /t true /s (caf\\351) "
                                       "/l [1 /n [false]] /Miraloten << /ID (leaf-1) >> >>"))
    profile = report["profile"]
    assert profile["pdfvt_record_level"] == 0 and profile["pdfvt_record_count"] == 1
    root, leaf = profile["pdfvt_parts"]
    assert list(root) == PART and list(leaf) == PART
    assert root == {"object_id": 11, "depth": 0, "name": "Job", "id": None, "first_page": None, "last_page": None,
                    "metadata": {}}
    assert (leaf["object_id"], leaf["depth"], leaf["name"], leaf["id"]) == (12, 1, "Doc", "leaf-1")
    assert (leaf["first_page"], leaf["last_page"]) == (1, 1)
    meta = leaf["metadata"]
    # Keys in byte order, whatever their order in the file.
    assert list(meta) == ["Miraloten", "a", "b", "l", "r", "s", "t"]
    assert meta == {"Miraloten": {"ID": "leaf-1"}, "a": {"Miraloten": 0}, "b": 1, "l": [1, "n", [False]],
                    "r": 2.5, "s": "caf\u00e9", "t": True}
    assert [type(meta[k]) for k in ("b", "r", "t", "s")] == [int, float, bool, str]

    bad = inspect(vt_file(tmp_path, "<< /k null >>"))["profile"]
    assert bad["pdfvt_dpm_valid"] is False and bad["pdfvt_parts"][1]["metadata"] == {}
    assert bad["pdfvt_parts"][1]["id"] is None


def test_errors(tmp_path):
    (tmp_path / "notes.txt").write_text("not a pdf\n")
    cases = [
        (tmp_path / "missing.pdf", 'PDF_IO_ERROR: No such file or directory'),
        (tmp_path, 'PDF_IO_ERROR: Is a directory'),
        (tmp_path / "notes.txt", "PDF_PARSE_FAILED: PDF parse error: missing PDF header"),
        # Not cut short at the NUL, which would inspect notes.txt.
        (str(tmp_path / "notes.txt") + "\0.pdf", "PDF_IO_ERROR: file name contained an unexpected NUL byte"),
    ]
    for path, message in cases:
        with pytest.raises(ValueError) as e:
            inspect(path)
        assert str(e.value) == message
    with pytest.raises(TypeError):
        dispatch(None, "inspect_pdf", [b"file.pdf"])
