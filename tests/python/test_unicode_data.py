"""The built-in Unicode tables of shaping against Python's unicodedata (Unicode
14.0 in Python 3.11), and the bidi classes against the same database where the
two releases agree (the engine's bidi classes are Unicode 15.0)."""
import ctypes
import sys
import unicodedata

import pytest

from conftest import take_buffer

pytestmark = pytest.mark.skipif(unicodedata.unidata_version != "14.0.0",
                                reason="needs Python's Unicode 14.0 database (Python 3.11)")

BIDI = ["L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS", "ON",
        "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"]


def table(hooks, which):
    hooks.mqh_unicode_property_table.restype = ctypes.c_void_p
    hooks.mqh_unicode_property_table.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_size_t)]
    n = ctypes.c_size_t()
    ptr = hooks.mqh_unicode_property_table(which, ctypes.byref(n))
    data = take_buffer(hooks, ptr, n.value)
    assert len(data) == 0x110000
    return data


def runs(values):
    """Number of maximal runs of equal non-zero value over the code points."""
    count, prev = 0, 0
    for v in values:
        if v and v != prev:
            count += 1
        prev = v
    return count


def test_combining_classes_marks_and_digits(hooks):
    ccc, marks, digits = table(hooks, 0), table(hooks, 2), table(hooks, 3)
    for c in range(sys.maxunicode + 1):
        ch = chr(c)
        assert ccc[c] == unicodedata.combining(ch), hex(c)
        cat = unicodedata.category(ch)
        assert marks[c] == (cat in ("Mn", "Me", "Cf")), hex(c)
        assert digits[c] == (cat == "Nd"), hex(c)
    assert runs(ccc) == 382 and runs(marks) == 348 and runs(digits) == 62


def test_decompositions_compositions_and_mirrors(hooks):
    hooks.mqh_unicode_mappings.restype = ctypes.c_void_p
    hooks.mqh_unicode_mappings.argtypes = [ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_unicode_composite.restype = ctypes.c_uint32
    hooks.mqh_unicode_composite.argtypes = [ctypes.c_uint32, ctypes.c_uint32]
    n = ctypes.c_size_t()
    text = take_buffer(hooks, hooks.mqh_unicode_mappings(ctypes.byref(n)), n.value).decode()
    decomps, mirrors = {}, {}
    for line in text.splitlines():
        if ":" in line:
            cp, comps = line.split(":")
            decomps[int(cp, 16)] = [int(x, 16) for x in comps.split()]
        else:
            a, b = line.split("=")
            mirrors[int(a, 16)] = int(b, 16)
    expect = {}
    for c in range(sys.maxunicode + 1):
        d = unicodedata.decomposition(chr(c))
        if d and not d.startswith("<"):
            expect[c] = [int(x, 16) for x in d.split()]
    assert decomps == expect
    assert len(decomps) == 2061 and sum(map(len, decomps.values())) == 3087
    pairs = {c: d for c, d in decomps.items() if len(d) == 2}
    assert len(pairs) == 1026
    for c, (a, b) in pairs.items():
        assert hooks.mqh_unicode_composite(a, b) == c, hex(c)
    assert hooks.mqh_unicode_composite(0x915, 0x93C) == 0x958  # exclusions stay in
    assert hooks.mqh_unicode_composite(0x41, 0x41) == 0
    assert len(mirrors) == 428
    assert all(mirrors[b] == a or unicodedata.mirrored(chr(b)) for a, b in mirrors.items())
    assert all(unicodedata.mirrored(chr(a)) for a in mirrors)
    assert mirrors[ord("(")] == ord(")") and mirrors[ord("<")] == ord(">")


def test_joining_types(hooks):
    """Against ArabicShaping.txt (characters Python 14.0 knows), with the
    Mn/Me/Cf rule for the characters it does not list."""
    jt = table(hooks, 1)
    codes = {"U": 0, "L": 1, "R": 2, "D": 3, "C": 3, "T": 7}
    listed = {}
    with open("/usr/share/unicode/ArabicShaping.txt", encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if not line:
                continue
            cp, _, jtype, group = [x.strip() for x in line.split(";")]
            c = int(cp, 16)
            if unicodedata.category(chr(c)) == "Cn":
                continue
            code = codes[jtype]
            if jtype == "R" and group in ("ALAPH", "DALATH RISH"):
                code = 4 if group == "ALAPH" else 5
            listed[c] = code
    for c in range(sys.maxunicode + 1):
        want = listed.get(c, 7 if unicodedata.category(chr(c)) in ("Mn", "Me", "Cf") else 0)
        assert jt[c] == want, hex(c)
    assert runs(jt[c] + 1 if c in listed else 0 for c in range(sys.maxunicode + 1)) == 182
    cases = {0x628: 3, 0x627: 2, 0x640: 3, 0x200D: 3, 0x200C: 0, 0x710: 4, 0x715: 5, 0x72A: 5, 0x64E: 7}
    assert all(jt[c] == want for c, want in cases.items())


def test_bidi_classes_agree_with_python_where_unchanged(hooks):
    bidi = table(hooks, 4)
    differ = [c for c in range(sys.maxunicode + 1)
              if unicodedata.bidirectional(chr(c)) and BIDI[bidi[c]] != unicodedata.bidirectional(chr(c))]
    assert differ == []
    # Unassigned code points take the default of their block.
    assert BIDI[bidi[0x5FF]] == "R" and BIDI[bidi[0x7BF]] == "AL" and BIDI[bidi[0x20CF]] == "ET"
    assert BIDI[bidi[0xFFFF]] == "BN" and BIDI[bidi[0x10FFFF]] == "BN" and BIDI[bidi[0x30000]] == "L"
