"""Shared fixtures.

`hooks` loads the C-ABI test hooks library (tests/hooks/*.cpp over the engine)
with ctypes. It is looked up at $MIRALOTEN_TEST_HOOKS, then in build-tests/.
`probe` imports `_miraloten_probe` (the boundary with test operations,
tests/pyprobe/), built beside the hooks library.
The module under test is the installed `_miraloten`, unless
$MIRALOTEN_MODULE_DIR names a folder holding a freshly built one.
"""
import ctypes
import importlib
import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])


def _hooks_path():
    env = os.environ.get("MIRALOTEN_TEST_HOOKS")
    if env:
        return pathlib.Path(env)
    return ROOT / "build-tests" / "libmiraloten_testhooks.so"


@pytest.fixture(scope="session")
def hooks():
    path = _hooks_path()
    if not path.exists():
        pytest.fail(f"test hooks library not built: {path}")
    lib = ctypes.CDLL(str(path))
    lib.mqh_free.argtypes = [ctypes.c_void_p]
    lib.mqh_free.restype = None
    return lib


@pytest.fixture(scope="session")
def probe():
    folder = str(_hooks_path().parent)
    if folder not in sys.path:
        sys.path.append(folder)
    try:
        return importlib.import_module("_miraloten_probe")
    except ImportError as e:
        pytest.fail(f"boundary probe module not built in {folder}: {e}")


def take_buffer(lib, ptr, length):
    """Copy a malloc'd buffer returned by a hook into bytes and free it."""
    try:
        return ctypes.string_at(ptr, length) if length else b""
    finally:
        lib.mqh_free(ptr)
