"""Decimal numbers read straight to the nearest single-precision float, by the
plain number reader and by the calc() evaluator, checked against exact
rational arithmetic (Python's fractions): every text is rounded once, ties
to even, with subnormals and overflow.

The texts are random decimals of every size and, above all, texts that lie
on or a hair off the midpoint between two neighbouring floats, where a
reading through double precision would round twice and miss.
"""
import ctypes
import decimal
import json
import random
import struct
from fractions import Fraction

from conftest import take_buffer


def engine_bits(hooks, text):
    fn = hooks.mqh_css_number_bits
    fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p
    data = text.encode()
    n = ctypes.c_size_t()
    ptr = fn(data, len(data), ctypes.byref(n))
    return json.loads(take_buffer(hooks, ptr, n.value))


def nearest_f32_bits(text):
    """Bits of the float32 nearest the decimal text, ties to even; a minus
    sign is kept on zero."""
    x = Fraction(text)
    sign = 1 if text.startswith("-") else 0
    x = abs(x)
    if x == 0:
        return sign << 31
    e = x.numerator.bit_length() - x.denominator.bit_length()
    if Fraction(2) ** e > x:
        e -= 1
    e = max(e, -126)
    m = x / Fraction(2) ** (e - 23)
    q, r = divmod(m.numerator, m.denominator)
    if 2 * r > m.denominator or (2 * r == m.denominator and q & 1):
        q += 1
    if q == 1 << 24:
        q, e = 1 << 23, e + 1
    if e > 127:
        return (sign << 31) | 0x7F800000
    if q < 1 << 23:  # subnormal
        return (sign << 31) | q
    return (sign << 31) | ((e + 127) << 23) | (q - (1 << 23))


def exact_decimal(x):
    """The exact decimal text of a dyadic rational."""
    with decimal.localcontext() as ctx:
        ctx.prec = 400
        d = decimal.Decimal(x.numerator) / decimal.Decimal(x.denominator)
    return format(d, "f")


def float_of(bits):
    return Fraction(struct.unpack("<f", struct.pack("<I", bits))[0])


def texts(rng):
    out = ["0", "0.0", "1", "5.", ".5", "16777217", "3.4028235e38", "3.40282356779733661637539395458142568448e38",
           "3.4028236e38", "1e-45", "7e-46", "7.006492321624085e-46", "1.1754943e-38", "1e-50", "123456789012345678901234567890"]
    for _ in range(400):
        mantissa = str(rng.randrange(1, 10 ** rng.randint(1, 12)))
        point = rng.randint(0, len(mantissa))
        text = mantissa[:point] + "." + mantissa[point:] if point < len(mantissa) else mantissa
        if rng.random() < 0.5:
            text += "e" + str(rng.randint(-50, 40))
        out.append(text)
    for _ in range(600):
        # A midpoint between two neighbouring floats, exactly, just above or
        # just below it.
        bits = rng.randrange(0x00800000, 0x7F000000) if rng.random() < 0.9 else rng.randrange(1, 0x00800000)
        lo, hi = float_of(bits), float_of(bits + 1)
        mid = (lo + hi) / 2
        text = exact_decimal(mid)
        if "." not in text:
            text += ".0"
        choice = rng.randrange(3)
        if choice == 1:
            text += "0" * rng.randint(5, 40) + "1"
        elif choice == 2:
            # Subtract one unit in a far decimal place.
            places = len(text.split(".")[1]) + rng.randint(5, 40)
            below = mid - Fraction(1, 10 ** places)
            text = exact_decimal(below)
        out.append(text)
    return out


def test_numbers_round_once_to_single_precision(hooks):
    rng = random.Random(20240514)
    for text in texts(rng):
        expected = nearest_f32_bits(text)
        got = engine_bits(hooks, text)
        assert got["plain"] == expected, text
        for signed in ("-" + text, "+" + text):
            want = nearest_f32_bits(signed.lstrip("+"))
            assert engine_bits(hooks, signed)["plain"] == want, signed
        # The evaluator reads the same float, and refuses an infinite one.
        finite = (expected & 0x7F800000) != 0x7F800000
        assert got["calc"] == (expected if finite else None), text
