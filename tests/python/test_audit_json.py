"""The strict JSON reader against Python's json module and float()."""
import ctypes
import json
import math
import random

import pytest

from conftest import take_buffer


@pytest.fixture(scope="module")
def parse(hooks):
    hooks.mqh_json_parse.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_json_parse.restype = ctypes.c_void_p

    def run(data):
        if isinstance(data, str):
            data = data.encode()
        n = ctypes.c_size_t()
        ptr = hooks.mqh_json_parse(data, len(data), ctypes.byref(n))
        status, _, rest = take_buffer(hooks, ptr, n.value).decode().partition("\n")
        if status == "ok":
            return json.loads(rest)
        offset, _, message = rest.partition("\n")
        return ("error", int(offset), message)

    return run


ACCEPTED = [
    "[]", "{}", " \t\r\n{}\n", "[null, true, false]", '{"a": [1, {"b": null}], "c": "d"}',
    '"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\u0000\\u001f\\u00e9\\u20AC"', '"\\ud83d\\ude00"', '"h\u00e9llo \u4e16\u754c \U0001f600"',
    "[[[[[[[[[[]]]]]]]]]]", '{"a": 1, "a": 2}', '{"b": 1, "a": 2, "": 3, "ab": 4}', "0", "-0", "-0.0", "1E2",
    "1e-2", "1.5e+3", "123.456e-789", "[0.1, 0.2, 0.30000000000000004]", '["\\u2028\\u2029"]', '"\x7f"',
    "[1,\n2 ,3\t]", '{"k" : "v" ,"l":[]}',
]


@pytest.mark.parametrize("text", ACCEPTED)
def test_accepted_inputs_read_as_python_reads_them(parse, text):
    ours = parse(text)
    want = json.loads(text)
    assert ours == want
    assert type(ours) is type(want)


def test_numbers_are_correctly_rounded(parse):
    rng = random.Random(31)
    texts = []
    for _ in range(3000):
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 25))).lstrip("0") or "0"
        frac = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 20)))
        exp = rng.randint(-330, 310)
        texts.append(f"{rng.choice(['', '-'])}{digits}.{frac}e{exp}")
    # Halfway cases near the subnormal floor and the top of the range.
    texts += ["2.4703282292062327e-324", "2.4703282292062328e-324", "4.9406564584124654e-324",
              "2.2250738585072011e-308", "2.2250738585072012e-308", "1.7976931348623157e308",
              "1.7976931348623158e308", "9007199254740993.0", "0.1e-300", "1" + "0" * 400 + "e-400"]
    texts = [t for t in texts if not math.isinf(float(t))]  # overflow: see below
    ours = parse("[" + ",".join(texts) + "]")
    assert len(ours) == len(texts)
    for text, got in zip(texts, ours):
        want = float(text)
        assert got == want and math.copysign(1, got) == math.copysign(1, want), text


def test_out_of_range_numbers(parse):
    # Python's float() gives inf where the reader must fail, and 0 where it underflows.
    for text in ["1.7976931348623159e308", "1e309", "-1e400", "100e307", "1e99999999999999999999999"]:
        assert parse(text) == ("error", len(text), "number is outside the supported range")
    for text in ["1e-400", "-1e-400", "0.00000001e-320", "1e-99999999999999999999999", "0e99999"]:
        got = parse(text)
        assert got == 0.0 and math.copysign(1, got) == math.copysign(1, float(text))


def test_registries_read_alike_in_python(parse, hooks):
    hooks.mqh_audit_op.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_audit_op.restype = ctypes.c_void_p
    for rid in ["miraloten.audit_registry.v1", "wcag20aa_registry.v1", "section508_html_registry.v1"]:
        n = ctypes.c_size_t()
        ptr = hooks.mqh_audit_op(b"audit_contract_registry", rid.encode(), len(rid), ctypes.byref(n))
        text = take_buffer(hooks, ptr, n.value).decode()
        assert text.startswith("ok\n")
        text = text[3:]
        assert parse(text) == json.loads(text), rid


# Rejected by both readers; ours names the first fault and its byte offset.
REJECTED = [
    (b"", 0, "unexpected end of input"),
    (b"[1,]", 3, "expected a JSON value"),
    (b"[1 2]", 3, "expected ',' or ']' in array"),
    (b'{"a":1,}', 7, "expected a quoted object key"),
    (b"{'a':1}", 1, "expected a quoted object key"),
    (b'{"a" 1}', 5, "expected ':' after object key"),
    (b'{"a":1 "b":2}', 7, "expected ',' or '}' in object"),
    (b"{} x", 3, "trailing data after root value"),
    (b"nullx", 4, "trailing data after root value"),
    (b"tru", 0, "invalid literal"),
    (b"True", 0, "expected a JSON value"),
    (b"+1", 0, "expected a JSON value"),
    (b"01", 1, "leading zero in number"),
    (b"-", 1, "expected digits after sign"),
    (b"1.", 2, "expected digits after decimal point"),
    (b"1e+", 3, "expected exponent digits"),
    (b'"abc', 4, "unterminated string"),
    (b'"a\tb"', 2, "unescaped control byte in string"),
    (b'"\\', 2, "unterminated escape sequence"),
    (b'"\\x"', 3, "unknown escape sequence"),
    (b'"\\u12"', 5, "expected four hexadecimal Unicode digits"),
    (b'"\xff"', 1, "invalid UTF-8 in string"),
]


@pytest.mark.parametrize("data,offset,message", REJECTED)
def test_rejected_inputs(parse, data, offset, message):
    assert parse(data) == ("error", offset, message)
    with pytest.raises(ValueError):
        json.loads(data)


def test_where_python_is_lenient_the_reader_is_strict(parse):
    # Python's json accepts these; the strict reader must not.
    assert parse("NaN") == ("error", 0, "expected a JSON value")
    assert parse("-Infinity") == ("error", 1, "expected digits after sign")
    assert parse('"\\ude00"') == ("error", 7, "unexpected low surrogate")
    assert parse('"\\ud83d"') == ("error", 7, "high surrogate must be followed by a low surrogate")
    assert parse(b"\xef\xbb\xbf[]") == ("error", 0, "expected a JSON value")  # no byte order mark
    # Integers beyond their 64-bit kind become floats rather than big ints.
    assert parse("18446744073709551615") == 2**64 - 1
    assert parse("18446744073709551616") == 2.0**64 and isinstance(parse("18446744073709551616"), float)
    assert parse("-9223372036854775808") == -(2**63)
    assert isinstance(parse("-9223372036854775809"), float)
