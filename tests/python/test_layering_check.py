"""scripts/check_layering.py on small source trees."""
import pathlib
import subprocess
import sys

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_layering.py"


def run(tmp_path, files):
    for name, text in files.items():
        path = tmp_path / "src" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    out = subprocess.run([sys.executable, str(SCRIPT), str(tmp_path / "src")], capture_output=True, text=True)
    return out.returncode, out.stderr


def test_own_folder_and_lower_ranks_pass(tmp_path):
    assert run(tmp_path, {
        "css/a.cpp": '#include "css/b.h"\n#include "markup/dom.h"\n#include "core/result.h"\n#include <vector>\n',
        "css/b.h": '#include "table.inc"\n#include "gtest/gtest.h"\n',
        "python/m.cpp": '#include "engine/e.h"\n#include <Python.h>\n',
    }) == (0, "")


def test_higher_and_equal_ranks_fail_with_the_offending_line(tmp_path):
    code, err = run(tmp_path, {
        "core/a.h": '#include "core/b.h"\n#include "audit/sha256.h"\n',
        "css/a.cpp": '  #  include "pdfread/object.h"\n',
        "audit/x.cpp": '#include "diag/log.h"\n',
    })
    assert code == 1
    assert 'src/core/a.h:2: "audit/sha256.h": core (rank 0) may not include audit (rank 1)' in err
    assert "src/css/a.cpp:1" in err and "src/audit/x.cpp:1" in err
    assert "core/b.h" not in err


def test_unknown_folders_ask_for_a_table_entry(tmp_path):
    code, err = run(tmp_path, {"gizmo/a.cpp": "", "css/a.cpp": '#include "widgets/w.h"\n', "widgets/w.h": ""})
    assert code == 1
    assert "src/gizmo/ is not in the layering table; add it to RANKS in scripts/check_layering.py" in err
    assert "src/widgets/ is not in the layering table" in err
