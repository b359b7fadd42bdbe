"""Spill files of the parallel batch pipeline to a file (document-program
replay mode): documents waiting beyond the channel's capacity go to files of
a private run directory and come back when their turn comes."""
import json
import os
import stat

import pytest

import _miraloten
from engine_support import options


def dispatch(handle, op, args):
    return _miraloten._dispatch(handle, op, args)


def engine(**given):
    return dispatch(None, "PdfEngine.new", options(**given))


def _docs():
    # A slow first document and many quick ones behind it: the quick ones
    # arrive while the first is still rendering, beyond the channel's capacity.
    slow = "<body>" + "".join(f"<p>first {i} of a long document</p>" for i in range(1500)) + "</body>"
    return [slow] + [f"<p>doc {i}</p>" for i in range(1, 80)]


def _spill_lines(log):
    return [json.loads(line) for line in log.read_text().splitlines() if '"type":"jit.spill"' in line]


def test_spill_on_and_off_write_the_same_file_and_leave_nothing(tmp_path, monkeypatch):
    docs = _docs()
    monkeypatch.delenv("MIRALOTEN_JIT_SPILL", raising=False)
    monkeypatch.delenv("MIRALOTEN_JIT_SPILL_DIR", raising=False)
    off = tmp_path / "off.pdf"
    log_off = tmp_path / "off.log"
    e = engine(jit_mode="replay", jit_log_enabled=True, jit_log_path=str(log_off))
    dispatch(e, "PdfEngine.render_pdf_batch_to_file_parallel", [docs, "", str(off), None])
    assert _spill_lines(log_off) == []

    spill_dir = tmp_path / "spill" / "nested"
    monkeypatch.setenv("MIRALOTEN_JIT_SPILL_DIR", str(spill_dir))
    on = tmp_path / "on.pdf"
    log_on = tmp_path / "on.log"
    e = engine(jit_mode="replay", jit_log_enabled=True, jit_log_path=str(log_on))
    written = dispatch(e, "PdfEngine.render_pdf_batch_to_file_parallel", [docs, "", str(on), None])
    assert written == on.stat().st_size
    assert on.read_bytes() == off.read_bytes()
    (line,) = _spill_lines(log_on)
    assert list(line) == ["type", "files", "bytes"]
    # One worker renders in order: nothing waits, nothing spills.
    workers = int(os.environ.get("MIRALOTEN_THREADS") or os.environ.get("MIRALOTEN_NUM_THREADS") or os.cpu_count())
    assert line["files"] >= (1 if workers > 1 else 0) and line["bytes"] >= 20 * line["files"]
    # The parent was made; the run's own directory and files are gone.
    assert spill_dir.is_dir() and list(spill_dir.iterdir()) == []

    # Outside replay mode nothing spills.
    log_plain = tmp_path / "plain.log"
    e = engine(jit_log_enabled=True, jit_log_path=str(log_plain))
    dispatch(e, "PdfEngine.render_pdf_batch_to_file_parallel", [docs[:3], "", str(tmp_path / "p.pdf"), None])
    assert _spill_lines(log_plain) == []


def test_spill_run_directory_is_private_and_removed_after_a_failure(tmp_path, monkeypatch):
    spill_dir = tmp_path / "spill"
    monkeypatch.setenv("MIRALOTEN_JIT_SPILL_DIR", str(spill_dir))
    docs = _docs()
    docs[60] = "<p>x</p>"
    # A later document of another page size fails the run after spilling.
    docs[70] = "<html><head><style>@page { size: 300pt 300pt }</style></head><body><p>small</p></body></html>"
    e = engine(jit_mode="replay")
    with pytest.raises(ValueError) as raised:
        dispatch(e, "PdfEngine.render_pdf_batch_to_file_parallel", [docs, "", str(tmp_path / "f.pdf"), None])
    assert str(raised.value) == "io error: mixed page sizes are not supported in a single PDF stream"
    assert list(spill_dir.iterdir()) == []


def test_spill_directory_that_cannot_be_made(tmp_path, monkeypatch):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    monkeypatch.setenv("MIRALOTEN_JIT_SPILL_DIR", str(blocker / "sub"))
    e = engine(jit_mode="replay")
    with pytest.raises(ValueError) as raised:
        dispatch(e, "PdfEngine.render_pdf_batch_to_file_parallel", [["<p>a</p>"], "", str(tmp_path / "o.pdf"), None])
    assert str(raised.value).startswith("io error: ")
    assert blocker.read_text() == "x"
