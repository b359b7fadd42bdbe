"""PdfEngine.new with the 68 default items and no fonts, through _dispatch,
and Base64 decoding of 8 MiB (a data: URI output intent, decoded by the
engine) against Python's base64.b64decode in the same run. Not a test:
prints microseconds per engine and milliseconds per decode.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_engine.py
"""
import base64
import os
import pathlib
import sys
import timeit

if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

import _miraloten  # noqa: E402
from engine_support import options  # noqa: E402

dispatch = _miraloten._dispatch


def best(fn, number, repeat=7):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


defaults = options()
per_engine = best(lambda: dispatch(None, "PdfEngine.new", defaults), 20_000)
print(f"PdfEngine.new, 68 default items: {per_engine * 1e6:.2f} us")

raw = os.urandom(8 << 20)
text = base64.b64encode(raw).decode()
uri = options(output_intent_icc="data:application/vnd.iccprofile;base64," + text)
# The engine reads and copies the ICC bytes too; the decode dominates.
engine_decode = best(lambda: dispatch(None, "PdfEngine.new", uri), 3)
python_decode = best(lambda: base64.b64decode(text), 3)
print(f"Base64 8 MiB: engine (whole PdfEngine.new) {engine_decode * 1e3:.2f} ms, "
      f"base64.b64decode {python_decode * 1e3:.2f} ms, ratio {python_decode / engine_decode:.2f}")
