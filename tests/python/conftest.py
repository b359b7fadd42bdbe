"""Shared fixtures.

`hooks` loads the C-ABI test hooks library (tests/hooks/*.cpp over the engine)
with ctypes. It is looked up at $MIRALOTEN_TEST_HOOKS, then in build-tests/.
`probe` imports `_miraloten_probe` (the boundary with test operations,
tests/pyprobe/), built beside the hooks library.
The module under test is the installed `_miraloten`, unless
$MIRALOTEN_MODULE_DIR names a folder holding a freshly built one.
"""
import ctypes
import hashlib
import importlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# The font packages the test command installs (scripts/test.sh).
TEST_FONT_PACKAGES = ("fonts-dejavu-core", "fonts-dejavu-extra", "fonts-liberation2", "fonts-noto-core", "fonts-noto-cjk",
                      "fonts-urw-base35", "fonts-cantarell")
FONT_SUFFIXES = (".ttf", ".otf", ".ttc", ".otc", ".t1", ".pfb", ".pfa")


def _oracle_fontconfig():
    """WeasyPrint, the oracle of many tests, finds its fonts through fontconfig:
    point it at a folder that holds the files of the test command's font
    packages and nothing else, so that a machine with more font packages
    (another monospace, a font that covers private-use characters) judges
    alike. The folder is shared by the test processes of one machine."""
    if os.environ.get("FONTCONFIG_FILE") or not shutil.which("dpkg-query"):
        return
    files = []
    for package in TEST_FONT_PACKAGES:
        listed = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
        files += [line for line in listed.stdout.splitlines()
                  if line.endswith(FONT_SUFFIXES) and os.path.isfile(line)]
    if not files:
        return
    key = hashlib.sha256("\n".join(sorted(files)).encode()).hexdigest()[:16]
    home = pathlib.Path(tempfile.gettempdir()) / f"miraloten-test-fonts-{os.getuid()}-{key}"
    if not (home / "fonts.conf").is_file():
        staging = pathlib.Path(tempfile.mkdtemp(prefix=home.name + ".", dir=home.parent))
        (staging / "fonts").mkdir()
        for path in files:
            (staging / "fonts" / path.strip("/").replace("/", "_")).symlink_to(path)
        (staging / "fonts.conf").write_text(
            '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n'
            f"  <dir>{home / 'fonts'}</dir>\n  <cachedir>{home / 'cache'}</cachedir>\n"
            '  <include ignore_missing="yes">/etc/fonts/conf.d</include>\n</fontconfig>\n')
        try:
            staging.rename(home)
        except OSError:  # another test process made it first
            shutil.rmtree(staging, ignore_errors=True)
    os.environ["FONTCONFIG_FILE"] = str(home / "fonts.conf")


_oracle_fontconfig()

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
