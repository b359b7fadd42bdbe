"""Helpers shared by the boundary tests (this module holds no tests): handles of every object kind.

Bundles come from the module itself (AssetBundle.new). Engines, assets and
compiled documents cannot be created through the module yet, so their
handles are capsules of the right name around cells made by the test hooks
library; routing, locking and argument reading never look past the cell's
lock and poison flag (a compiled-document cell holds an empty reference).
"""
import ctypes

import _miraloten

dispatch = _miraloten._dispatch

BUSY = "Miraloten native object is already in use by another call"
POISONED = "Miraloten native object is unavailable after a previous panic"
NOT_A_CAPSULE = "PyCapsule_GetPointer called with invalid PyCapsule object"
WRONG_CAPSULE = "PyCapsule_GetPointer called with incorrect name"

# Capsule names must outlive the capsules: module-level bytes objects.
CAPSULE_NAMES = {
    "engine": b"miraloten.PdfEngine",
    "bundle": b"miraloten.AssetBundle",
    "asset": b"miraloten.Asset",
    "compiled": b"miraloten.CompiledDocument",
}

_api = ctypes.pythonapi
_api.PyCapsule_New.restype = ctypes.py_object
_api.PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
_api.PyCapsule_GetPointer.restype = ctypes.c_void_p
_api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def new_bundle():
    return dispatch(None, "AssetBundle.new", [])


def cell_of(handle, kind):
    return _api.PyCapsule_GetPointer(handle, CAPSULE_NAMES[kind])


def make_handle(hooks, kind):
    """A handle of the given kind. Hook-made cells are never freed (the
    capsule has no destructor); they are a few bytes per test."""
    if kind == "bundle":
        return new_bundle()
    hooks.mqh_cell_new_bare.restype = ctypes.c_void_p
    hooks.mqh_cell_new_compiled_document.restype = ctypes.c_void_p
    cell = hooks.mqh_cell_new_compiled_document() if kind == "compiled" else hooks.mqh_cell_new_bare()
    return _api.PyCapsule_New(cell, CAPSULE_NAMES[kind], None)


def poison(hooks, handle, kind):
    """Lets an internal failure unwind through a guard on the handle's cell."""
    hooks.mqh_cell_fail_under_guard.argtypes = [ctypes.c_void_p]
    assert hooks.mqh_cell_fail_under_guard(cell_of(handle, kind)) == 0


def hold(hooks, handle, kind):
    hooks.mqh_cell_hold.argtypes = [ctypes.c_void_p]
    assert hooks.mqh_cell_hold(cell_of(handle, kind)) == 0


def release_held(hooks):
    hooks.mqh_cell_release_held()
