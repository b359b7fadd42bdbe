"""Character references against Python's own html.entities table and html.unescape."""
import ctypes
import html
import html.entities

import pytest

from conftest import take_buffer


@pytest.fixture(scope="module")
def decode(hooks):
    fn = hooks.mqh_html_decode_char_refs
    fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int, ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p

    def run(text, in_attribute=False):
        raw = text.encode("utf-8", "surrogatepass")
        n = ctypes.c_size_t()
        ptr = fn(raw, len(raw), int(in_attribute), ctypes.byref(n))
        return take_buffer(hooks, ptr, n.value).decode("utf-8")

    return run


TABLE = html.entities.html5
LEGACY = sorted(n for n in TABLE if not n.endswith(";"))


def test_table_matches_python_table(hooks):
    hooks.mqh_html_named_char_ref_count.restype = ctypes.c_size_t
    hooks.mqh_html_named_char_ref_name.argtypes = [ctypes.c_size_t]
    hooks.mqh_html_named_char_ref_name.restype = ctypes.c_char_p
    count = hooks.mqh_html_named_char_ref_count()
    names = [hooks.mqh_html_named_char_ref_name(i).decode() for i in range(count)]
    assert count == 2231
    assert names == sorted(TABLE, key=str.encode)


def test_every_name_decodes_in_text(decode):
    bad = [n for n in TABLE if decode("&" + n) != TABLE[n]]
    assert not bad
    # With text after it, the result agrees with Python's own unescape.
    bad = [n for n in TABLE if decode("&" + n + "x") != html.unescape("&" + n + "x")]
    assert not bad


def test_legacy_names_with_and_without_semicolon(decode):
    assert len(LEGACY) == 106
    for n in LEGACY:
        assert decode("&" + n) == TABLE[n]
        assert decode("&" + n + ";") == TABLE[n + ";"]
        assert decode("&" + n + " tail") == TABLE[n] + " tail"


def test_attribute_rule(decode):
    for n in TABLE:
        value = TABLE[n]
        if n.endswith(";"):
            # A terminated name decodes whatever follows.
            assert decode("&" + n + "x", True) == value + "x", n
            assert decode("&" + n + "=", True) == value + "=", n
        else:
            # A legacy name followed by '=' or an alphanumeric stays source text,
            # unless a longer legacy name matches there.
            for follow in ("=", "9", "Z"):
                if (n + follow) in TABLE:
                    continue
                assert decode("&" + n + follow, True) == "&" + n + follow, (n, follow)
            assert decode("&" + n, True) == value, n
            assert decode("&" + n + "-", True) == value + "-", n


def test_numeric_references_agree_with_unescape_for_ordinary_characters(decode):
    for cp in list(range(0x20, 0x7F)) + [0xA0, 0xE9, 0x20AC, 0x1F600, 0x10FFFD - 2]:
        for ref in (f"&#{cp};", f"&#x{cp:x};", f"&#X{cp:X}"):
            assert decode(ref) == html.unescape(ref), ref
    for cp in range(0x80, 0xA0):
        ref = f"&#{cp};"
        expected = html.unescape(ref) or chr(cp)  # unescape drops the five unmapped ones
        assert decode(ref) == expected, ref
