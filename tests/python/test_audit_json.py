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
