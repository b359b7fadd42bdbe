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


def test_subfolders_of_css_keep_their_own_ranks(tmp_path):
    code, err = run(tmp_path, {
        "css/values/v.h": '#include "css/syntax/s.h"\n#include "beside.h"\n',
        "css/syntax/s.h": '#include "css/syntax/t.h"\n',
        "css/syntax/t.h": "",
        "css/rules/r.cpp": '#include "css/properties/p.h"\n#include "css/values/v.h"\n#include "css/syntax/s.h"\n',
        "css/properties/p.h": '#include "css/values/v.h"\n',
        "css/top.h": '#include "css/rules/r.h"\n',
        "style/x.cpp": '#include "css/top.h"\n#include "css/rules/r.h"\n',
    })
    assert (code, err) == (0, "")


def test_an_upward_include_inside_css_fails(tmp_path):
    code, err = run(tmp_path, {
        "css/syntax/s.h": '#include "css/values/v.h"\n',
        "css/values/v.h": '#include "css/syntax/s.h"\n',
        "css/properties/p.cpp": '#include "css/values/v.h"\n#include "css/rules/r.h"\n',
        "css/rules/r.h": '#include "css/top.h"\n',
        "css/top.h": "",
    })
    assert code == 1
    assert ('src/css/syntax/s.h:1: "css/values/v.h": css/syntax (rank 0) may not include css/values (rank 1)'
            in err)
    assert 'src/css/properties/p.cpp:2: "css/rules/r.h": css/properties (rank 2) may not include css/rules' in err
    assert 'src/css/rules/r.h:1: "css/top.h": css/rules (rank 3) may not include css/ itself' in err
    assert "v.h:1" not in err and "p.cpp:1" not in err
    assert "layering: 3 problem(s)" in err


def test_an_unranked_css_subfolder_asks_for_a_table_entry(tmp_path):
    code, err = run(tmp_path, {
        "css/gizmo/g.h": "",
        "css/rules/r.h": '#include "css/widgets/w.h"\n',
        "css/widgets/w.h": "",
    })
    assert code == 1
    assert 'src/css/gizmo/ is not in the layering table; add it to SUBRANKS["css"]' in err
    assert "src/css/rules/r.h:1: folder src/css/widgets/ is not in the layering table" in err


def test_python_headers_and_objects_stay_in_its_folder(tmp_path):
    code, err = run(tmp_path, {
        # Engine code opts in; comments and strings may name Python.
        "pdf/render.h": ('#include "core/python_free.h"\n// returns no PyObject\n'
                         'struct Page { MIRALOTEN_FREE_OF_PYTHON(Page); const char* s = "PyObject"; };\n'),
        "css/a.cpp": "#include <Python.h>\n",
        "core/b.h": "struct _object;\nstruct Box { PyObject* held; };\n",
        "python/abi.h": "#include <Python.h>\nstruct Held { PyObject* held; };\n",
    })
    assert code == 1
    assert "src/css/a.cpp:1: Python's headers belong to src/python/ alone" in err
    assert "src/core/b.h:1: Python objects belong" in err and "src/core/b.h:2: Python objects belong" in err
    # Opt-ins where Python is seen are the compiler's to refuse (tests/compile_fail/).
    assert "pdf/render.h" not in err and "python/abi.h" not in err
