"""Process-level properties of the boundary: what importing does, and that
calls, failing ones included, leak neither references nor memory."""
import gc
import importlib
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

from test_boundary_support import dispatch, make_handle, new_bundle, poison

MODULE_DIR = os.environ.get("MIRALOTEN_MODULE_DIR", "")

# Counts getenv and secure_getenv calls made while counting is on; loaded
# with LD_PRELOAD so that it sees every caller in the process.
GETENV_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
static int counting, count;
static char names[4096];
void shim_start(void) { counting = 1; count = 0; names[0] = 0; }
int shim_stop(void) { counting = 0; return count; }
const char* shim_names(void) { return names; }
static void note(const char* name) {
  if (!counting) return;
  count++;
  if (strlen(names) + strlen(name) + 2 < sizeof names) { strcat(names, name); strcat(names, ","); }
}
char* getenv(const char* name) {
  static char* (*real)(const char*);
  if (!real) real = (char* (*)(const char*))dlsym(RTLD_NEXT, "getenv");
  note(name);
  return real(name);
}
char* secure_getenv(const char* name) {
  static char* (*real)(const char*);
  if (!real) real = (char* (*)(const char*))dlsym(RTLD_NEXT, "secure_getenv");
  note(name);
  return real(name);
}
"""

PROBE = textwrap.dedent("""
    import ctypes, os, sys
    if {module_dir!r}:
        sys.path.insert(0, {module_dir!r})
    shim = ctypes.CDLL(None)
    shim.shim_names.restype = ctypes.c_char_p
    threads_before = len(os.listdir("/proc/self/task"))
    shim.shim_start()
    import _miraloten
    reads = shim.shim_stop()
    threads_after = len(os.listdir("/proc/self/task"))
    # The probe itself is seen: a read through ctypes is counted.
    shim.shim_start()
    ctypes.CDLL(None).getenv(b"HOME")
    seen = shim.shim_stop()
    print(threads_before, threads_after, reads, seen, shim.shim_names().decode())
""")


def test_import_starts_no_thread_and_reads_no_environment_variable(tmp_path):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        pytest.skip("no C compiler for the getenv probe")
    source = tmp_path / "shim.c"
    source.write_text(GETENV_SHIM)
    shim = tmp_path / "shim.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(shim), str(source), "-ldl"], check=True)
    env = dict(os.environ, LD_PRELOAD=str(shim), MIRALOTEN_THREADS="3", MIRALOTEN_TABLE_DEBUG="1")
    out = subprocess.run([sys.executable, "-c", PROBE.format(module_dir=MODULE_DIR)], env=env, check=True,
                         capture_output=True, text=True).stdout.split()
    threads_before, threads_after, reads, seen = map(int, out[:4])
    assert seen == 1, "the getenv probe does not see calls"
    assert threads_after == threads_before
    assert reads == 0, f"environment read at import: {out[4:]}"


def _rss_bytes():
    pages = int(pathlib.Path("/proc/self/statm").read_text().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE")


def test_calls_leak_no_references_and_no_memory(hooks, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # calls that take the text as a path write there
    bundle, engine, compiled = new_bundle(), make_handle(hooks, "engine"), make_handle(hooks, "compiled")
    poisoned = new_bundle()
    poison(hooks, poisoned, "bundle")
    text, items, pairs, columns = "body{}", ["a", "b"], [("t", "p")], {"s": ["x", "y"]}
    cases = [
        (None, "AssetBundle.new", []),
        (None, "concat_css", [items]),
        (None, "concat_css", [[text, 5]]),
        (None, "pdf_profile_catalog", []),
        (None, "pdf_profile_catalog", [text]),
        (None, "no such tool", []),
        (None, 5, []),
        (None, "PdfEngine.render_pdf", [text]),
        (bundle, "Asset.info", []),
        (bundle, "AssetBundle.nope", [text]),
        (bundle, "AssetBundle.add", [bundle]),
        (bundle, "AssetBundle.add_file", [text, text, None, True, False]),
        (poisoned, "AssetBundle.css", []),
        (engine, "PdfEngine.render_pdf", [text, text, None]),
        (engine, "PdfEngine.register_bundle", [bundle]),
        (engine, "PdfEngine.render_image_pages", [text, text, 2**32]),
        (engine, "PdfEngine.verify_accessibility_html", [text, text, text, text, None, items, None, None, columns]),
        (engine, "PdfEngine.render_pdf_batch_with_css_to_file", [pairs, text, str(tmp_path / "batch.pdf")]),
        (compiled, "CompiledDocument.render_pdf_reflow_bindings", [columns, None, "compact"]),
        (compiled, "CompiledDocument.render_pdf_reflow_bindings", [columns, None, "fast"]),
        (None, "finalize_compose_pdf", [pairs, [("t", 0, 1, 2.0, 3)], text, text, None]),
        (None, "finalize_stamp_pdf", [text, text, text, [(1, 2)], 0.0, 1]),
        (None, "audit_contract_wcag20aa_coverage", [columns]),
    ]
    watched = [bundle, engine, compiled, poisoned, text, items, pairs, columns] + [args for _, _, args in cases]

    def run_all(times):
        for handle, name, args in cases:
            for _ in range(times):
                try:
                    dispatch(handle, name, args)
                except (ValueError, TypeError, RuntimeError, OverflowError):
                    pass

    run_all(200)  # warm caches and the allocator
    gc.collect()
    counts = [sys.getrefcount(o) for o in watched]
    blocks = sys.getallocatedblocks()
    rss = _rss_bytes()
    run_all(3000)
    gc.collect()
    assert [sys.getrefcount(o) for o in watched] == counts
    # A leaked result, key or item of any call shows here as thousands of blocks;
    # the interpreter's free lists of dicts and lists (80 each, with their key
    # tables) refill by a few hundred at most, as the notes of type errors use them.
    assert sys.getallocatedblocks() - blocks < 500
    growth = _rss_bytes() - rss
    assert growth < 2 * 1024 * 1024, f"resident memory grew by {growth} bytes over {3000 * len(cases)} calls"


MEMORY_PROBE = textwrap.dedent("""
    import resource, sys
    if {module_dir!r}:
        sys.path.insert(0, {module_dir!r})
    import _miraloten
    text = "x" * ({text_mib} << 20)
    texts = {texts}
    size = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmSize:")) * 1024
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (size + ({room_mib} << 20), hard))
    try:
        _miraloten._dispatch(None, "concat_css", [texts])
        print("no error")
    except MemoryError:
        print("MemoryError")
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(_miraloten._dispatch(None, "concat_css", [["a", "b"]]) == "a\\nb")
""")


@pytest.mark.parametrize("text_mib, texts, room_mib", [
    (512, '["a", text]', 256),  # room for the interpreter, not for a copy of the argument
    (100, "[text] * 8", 800 + 256),  # room for the copies of the arguments, not for joining them
], ids=["reading", "joining"])
def test_texts_too_large_for_memory_raise_memory_error_and_the_process_goes_on(text_mib, texts, room_mib):
    code = MEMORY_PROBE.format(module_dir=MODULE_DIR, text_mib=text_mib, texts=texts, room_mib=room_mib)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["MemoryError", "True"]


SUBINTERPRETER_CODE = textwrap.dedent("""
    import sys
    if {module_dir!r}:
        sys.path.insert(0, {module_dir!r})
    import _miraloten
    d = _miraloten._dispatch
    assert d(None, "concat_css", [["a", "b"]]) == "a\\nb"
    for _ in range(2):  # the second call reads None and bool from the cache
        try:
            d(None, "vendored_asset", ["s", "css", None, True, 1])
        except TypeError as e:
            assert str(e) == "expected bool", e
        try:
            d(None, "vendored_asset", ["/nonexistent/s", "css", None, True, False])
        except ValueError as e:
            assert str(e) == "No such file or directory", e
""")


def subinterpreters():
    """CPython's low-level interpreters module: _interpreters from 3.13,
    _xxsubinterpreters before."""
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            return importlib.import_module(name)
        except ImportError:
            pass
    pytest.fail(f"no interpreters module in Python {sys.version}")


def test_each_interpreter_keeps_its_own_lookups():
    interpreters = subinterpreters()
    dispatch(None, "concat_css", [["x"]])  # the main interpreter's module is in use
    for _ in range(2):
        interp = interpreters.create()
        try:
            # Raises on failure before 3.13; from 3.13 returns what was raised.
            failure = interpreters.run_string(interp, SUBINTERPRETER_CODE.format(module_dir=MODULE_DIR))
            assert failure is None, failure
        finally:
            interpreters.destroy(interp)  # frees its module and the module's cache
    with pytest.raises(TypeError) as raised:
        dispatch(None, "vendored_asset", ["s", "css", None, True, 1])
    assert str(raised.value) == "expected bool"
