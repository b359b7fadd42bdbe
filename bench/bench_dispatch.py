"""Cost of one _dispatch round trip for trivial operations, against a plain
call of a C function (len). Not a test: prints nanoseconds per call.

    MIRALOTEN_MODULE_DIR=build-py python3 bench/bench_dispatch.py
"""
import os
import sys
import timeit

if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])

import _miraloten  # noqa: E402

dispatch = _miraloten._dispatch
bundle = dispatch(None, "AssetBundle.new", [])
empty, css = [], [["a"]]


def per_call_ns(fn, number=200_000, repeat=7):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number * 1e9


def failing(handle, name, args):
    def call():
        try:
            dispatch(handle, name, args)
        except (ValueError, RuntimeError):
            pass
    return call


cases = [
    ("len(list) (plain C function)", lambda: len(empty)),
    ("_dispatch concat_css [['a']]", lambda: dispatch(None, "concat_css", css)),
    ("_dispatch AssetBundle.new (capsule made and freed)", lambda: dispatch(None, "AssetBundle.new", empty)),
    ("_dispatch pdf_profile_catalog (19 dicts)", lambda: dispatch(None, "pdf_profile_catalog", empty)),
    ("_dispatch unknown tool name (ValueError)", failing(None, "no_such_tool", empty)),
    ("_dispatch AssetBundle.css on a bundle (locks, refuses)", failing(bundle, "AssetBundle.css", empty)),
]
for label, fn in cases:
    print(f"{per_call_ns(fn):10.1f} ns  {label}")
