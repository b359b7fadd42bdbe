"""Cost of one _dispatch round trip, against math.fsum([]) (a plain call of a
C function doing nothing) measured in the same run. Not a test: prints
nanoseconds per call and the ratio to math.fsum([]).

    MIRALOTEN_MODULE_DIR=build python3 bench/bench_dispatch.py [hooks library]

With the test hooks library (default build-tests/libmiraloten_testhooks.so)
the 11-item calls run too: a paged-media-rank verification on an engine
handle (read, then refused as not yet available), and the same eleven items
read by the boundary probe beside the library, which returns None.
"""
import ctypes
import importlib
import math
import os
import pathlib
import sys
import timeit

if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])

import _miraloten  # noqa: E402

dispatch = _miraloten._dispatch
empty, css, no_css = [], [["a"]], [[]]
VERIFY = ["<p>x</p>", "p { color: red }", "out.html", "out.css", None, 1, 2, None, None, {}, None]


def per_call_ns(fn, number=200_000, repeat=15):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number * 1e9


def refused(handle, name, args):
    def call():
        try:
            dispatch(handle, name, args)
        except (ValueError, RuntimeError):
            pass
    return call


cases = [
    ("math.fsum([])", lambda: math.fsum(empty)),
    ("_dispatch concat_css [[]]", lambda: dispatch(None, "concat_css", no_css)),
    ("_dispatch concat_css [['a']]", lambda: dispatch(None, "concat_css", css)),
    ("_dispatch AssetBundle.new (capsule made and freed)", lambda: dispatch(None, "AssetBundle.new", empty)),
    ("_dispatch audit_contract_registry (bad id, ValueError)", refused(None, "audit_contract_registry", ["x"])),
    ("_dispatch pdf_profile_catalog (19 dicts)", lambda: dispatch(None, "pdf_profile_catalog", empty)),
]

hooks_path = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build-tests/libmiraloten_testhooks.so")
if hooks_path.exists():
    hooks = ctypes.CDLL(str(hooks_path))
    api = ctypes.pythonapi
    api.PyCapsule_New.restype = ctypes.py_object
    api.PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    hooks.mqh_cell_new_bare.restype = ctypes.c_void_p
    engine = api.PyCapsule_New(hooks.mqh_cell_new_bare(), b"miraloten.PdfEngine", None)
    cases.append(("_dispatch PdfEngine.verify_paged_media_rank_html, 11 items (refused)",
                  refused(engine, "PdfEngine.verify_paged_media_rank_html", VERIFY)))
    sys.path.append(str(hooks_path.resolve().parent))
    try:
        probe = importlib.import_module("_miraloten_probe")
        cases.append(("_miraloten_probe._dispatch, the same 11 items read, None returned",
                      lambda: probe._dispatch(None, "probe.read_verify", VERIFY)))
    except ImportError:
        pass

reference = None
for label, fn in cases:
    ns = per_call_ns(fn)
    reference = reference or ns
    print(f"{ns:10.1f} ns  {ns / reference:6.1f}x  {label}")
