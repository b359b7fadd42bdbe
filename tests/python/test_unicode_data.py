"""The built-in Unicode tables of shaping (Unicode 14.0) and the bidi classes
(Unicode 15.0) against Python's unicodedata, on the characters that the
tables' release and Python's both know: the Unicode Character Database keeps
the properties checked here stable once a character is assigned, so any
Python from 3.11 on (Unicode 14.0 and later) serves, with the age of each
character from Debian's unicode-data (DerivedAge.txt)."""
import ctypes
import functools
import sys
import unicodedata

from conftest import take_buffer

DERIVED_AGE = "/usr/share/unicode/DerivedAge.txt"


@functools.lru_cache(maxsize=None)
def assigned_by(version):
    """A bytearray over the code points: 1 where the character was assigned
    in Unicode `version` (a (major, minor) pair) or before."""
    known = bytearray(sys.maxunicode + 1)
    with open(DERIVED_AGE, encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if not line:
                continue
            span, age = [x.strip() for x in line.split(";")]
            if tuple(int(x) for x in age.split(".")) > version:
                continue
            first, _, last = span.partition("..")
            first, last = int(first, 16), int(last or first, 16)
            known[first:last + 1] = bytes([1]) * (last + 1 - first)
    return known


SHAPING = (14, 0)
BIDI_RELEASE = (15, 0)


def category14(c, known=None):
    """The general category as the shaping tables' release has it."""
    known = known or assigned_by(SHAPING)
    return unicodedata.category(chr(c)) if known[c] else "Cn"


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
    known = assigned_by(SHAPING)
    for c in range(sys.maxunicode + 1):
        ch = chr(c)
        assert ccc[c] == (unicodedata.combining(ch) if known[c] else 0), hex(c)
        cat = category14(c)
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
    known = assigned_by(SHAPING)
    for c in range(sys.maxunicode + 1):
        d = unicodedata.decomposition(chr(c)) if known[c] else ""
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
    """Against ArabicShaping.txt (characters of Unicode 14.0), with the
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
            if category14(c) == "Cn":
                continue
            code = codes[jtype]
            if jtype == "R" and group in ("ALAPH", "DALATH RISH"):
                code = 4 if group == "ALAPH" else 5
            listed[c] = code
    for c in range(sys.maxunicode + 1):
        want = listed.get(c, 7 if category14(c) in ("Mn", "Me", "Cf") else 0)
        assert jt[c] == want, hex(c)
    assert runs(jt[c] + 1 if c in listed else 0 for c in range(sys.maxunicode + 1)) == 182
    cases = {0x628: 3, 0x627: 2, 0x640: 3, 0x200D: 3, 0x200C: 0, 0x710: 4, 0x715: 5, 0x72A: 5, 0x64E: 7}
    assert all(jt[c] == want for c, want in cases.items())


def test_bidi_classes_agree_with_python_where_unchanged(hooks):
    bidi = table(hooks, 4)
    known = assigned_by(BIDI_RELEASE)
    differ = [c for c in range(sys.maxunicode + 1)
              if known[c] and unicodedata.bidirectional(chr(c)) and BIDI[bidi[c]] != unicodedata.bidirectional(chr(c))]
    assert differ == []
    # Unassigned code points take the default of their block.
    assert BIDI[bidi[0x5FF]] == "R" and BIDI[bidi[0x7BF]] == "AL" and BIDI[bidi[0x20CF]] == "ET"
    assert BIDI[bidi[0xFFFF]] == "BN" and BIDI[bidi[0x10FFFF]] == "BN" and BIDI[bidi[0x30000]] == "L"
