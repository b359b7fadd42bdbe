#!/usr/bin/env python3
"""Generate src/font/shaping/unicode_data_tables.inc from Debian's unicode-data files.

Source: /usr/share/unicode/ (apt package unicode-data, Unicode 15.0). The
shaping tables (combining classes, canonical decompositions and composition
pairs, mirroring pairs, joining types, Mn/Me/Cf and Nd ranges) hold Unicode
14.0: every code point whose DerivedAge is above 14.0 is dropped. The bidi
classes and bracket pairs are those of the 15.0 files themselves, the same
release as BidiTest.txt and BidiCharacterTest.txt.

The case tables hold Unicode 14.0 too: the full upper- and lower-case
mappings (UnicodeData.txt's simple mappings, replaced by the unconditional
entries of SpecialCasing.txt) and, from DerivedCoreProperties.txt, the
Lowercase property and the Cased and Case_Ignorable properties that the
final-sigma rule reads; the Alphabetic and Uppercase properties serve the
character counts of the render-time traces.

The counts below are checked exactly, and the 14.0 tables are cross-checked
against Python's unicodedata when it reports Unicode 14.0. Run from the
repository root:
    python3 tools/gen_unicode_data.py [unicode-data directory]
"""
import pathlib
import unicodedata

from unicode_files import SRC, code_range, data_lines, version_of
OUT = pathlib.Path(__file__).resolve().parents[1] / "src" / "font" / "shaping" / "unicode_data_tables.inc"

# Order of the BidiClass enum in src/font/shaping/unicode_data.h.
BIDI_CLASSES = ["L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS", "ON",
                "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"]
BIDI_LONG = {
    "Left_To_Right": "L", "Right_To_Left": "R", "Arabic_Letter": "AL", "European_Number": "EN",
    "European_Separator": "ES", "European_Terminator": "ET", "Arabic_Number": "AN",
    "Common_Separator": "CS", "Nonspacing_Mark": "NSM", "Boundary_Neutral": "BN",
    "Paragraph_Separator": "B", "Segment_Separator": "S", "White_Space": "WS", "Other_Neutral": "ON",
}


def assigned_by_14():
    ok = set()
    for fields in data_lines("DerivedAge.txt"):
        a, b = code_range(fields[0])
        major, minor = map(int, fields[1].split("."))
        if (major, minor) <= (14, 0):
            ok.update(range(a, b + 1))
    return ok


def unicode_data(ok):
    rows = [line.rstrip("\n").split(";") for line in open(SRC / "UnicodeData.txt", encoding="utf-8")]
    out = {}
    i = 0
    while i < len(rows):
        f = rows[i]
        c = int(f[0], 16)
        if f[1].endswith(", First>"):
            last = int(rows[i + 1][0], 16)
            for x in range(c, last + 1):
                out[x] = f
            i += 2
            continue
        out[c] = f
        i += 1
    return {c: f for c, f in out.items() if c in ok}


def merge(pairs):
    """Sorted (code point, value) pairs into [first, last, value] runs."""
    runs = []
    for c, v in sorted(pairs):
        if runs and runs[-1][1] == c - 1 and runs[-1][2] == v:
            runs[-1][1] = c
        else:
            runs.append([c, c, v])
    return runs


def joining_code(jtype, group):
    if jtype == "R" and group == "ALAPH":
        return 4
    if jtype == "R" and group == "DALATH RISH":
        return 5
    return {"U": 0, "L": 1, "R": 2, "D": 3, "C": 3, "T": 7}[jtype]


def bidi_classes():
    cls = {}
    with open(SRC / "extracted" / "DerivedBidiClass.txt", encoding="utf-8") as f:
        for raw in f:
            if raw.startswith("# @missing:"):
                rng, name = [x.strip() for x in raw[len("# @missing:"):].split(";")]
                a, b = code_range(rng)
                for c in range(a, b + 1):
                    cls[c] = BIDI_LONG[name]
    for fields in data_lines("extracted/DerivedBidiClass.txt"):
        a, b = code_range(fields[0])
        for c in range(a, b + 1):
            cls[c] = fields[1]
    assert len(cls) == 0x110000
    return merge((c, BIDI_CLASSES.index(v)) for c, v in cls.items())


def main():
    ok = assigned_by_14()
    ud = unicode_data(ok)

    ccc = merge((c, int(f[3])) for c, f in ud.items() if int(f[3]) != 0)
    assert len(ccc) == 382 and ccc[0] == [0x300, 0x314, 230] and ccc[-1] == [0x1E94A, 0x1E94A, 7]

    decomps = sorted((c, [int(x, 16) for x in f[5].split()]) for c, f in ud.items()
                     if f[5] and not f[5].startswith("<"))
    components = sum(len(d) for _, d in decomps)
    assert len(decomps) == 2061 and components == 3087, (len(decomps), components)
    pairs = sorted(((d[0] << 21) | d[1], c) for c, d in decomps if len(d) == 2)
    assert len(pairs) == 1026 and len({k for k, _ in pairs}) == 1026

    mirrors = sorted((a, b) for a, b in ((int(x, 16), int(y, 16)) for x, y in data_lines("BidiMirroring.txt"))
                     if a in ok and b in ok)
    assert len(mirrors) == 428

    joining = merge((int(f[0], 16), joining_code(f[2], f[3])) for f in data_lines("ArabicShaping.txt")
                    if int(f[0], 16) in ok)
    assert len(joining) == 182, len(joining)

    transparent = merge((c, 1) for c, f in ud.items() if f[2] in ("Mn", "Me", "Cf"))
    digits = merge((c, 1) for c, f in ud.items() if f[2] == "Nd")
    assert len(transparent) == 348 and len(digits) == 62
    assert digits[0][:2] == [0x30, 0x39] and digits[-1][:2] == [0x1FBF0, 0x1FBF9]

    bidi = bidi_classes()
    brackets = sorted((int(a, 16), int(b, 16), t) for a, b, t in data_lines("BidiBrackets.txt"))
    assert len(brackets) == 128 and all(t in ("o", "c") for _, _, t in brackets)

    upper, lower = case_mappings(ud, ok)
    lowercase = property_ranges("Lowercase", ok)
    cased = property_ranges("Cased", ok)
    ignorable = property_ranges("Case_Ignorable", ok)
    alphabetic = property_ranges("Alphabetic", ok)
    uppercase = property_ranges("Uppercase", ok)

    if unicodedata.unidata_version == "14.0.0":
        cross_check(ud, ccc, decomps, mirrors, transparent, digits)
        cross_check_case(upper, lower, lowercase, cased, ignorable)

    out = [
        "// Generated by tools/gen_unicode_data.py from Debian's unicode-data files. Do not edit.",
        f"// Sources: UnicodeData.txt, {version_of('DerivedAge.txt')[2:]}, {version_of('ArabicShaping.txt')[2:]},",
        f"// {version_of('BidiMirroring.txt')[2:]}, {version_of('BidiBrackets.txt')[2:]}, "
        f"{version_of('extracted/DerivedBidiClass.txt')[2:]},",
        f"// {version_of('SpecialCasing.txt')[2:]}, {version_of('DerivedCoreProperties.txt')[2:]}.",
        "// Shaping and case tables: Unicode 14.0 (code points of later versions dropped). Bidi: Unicode 15.0.",
        "",
    ]

    def table(ctype, name, rows, fmt, per_line):
        out.append(f"constexpr {ctype} {name}[{len(rows)}] = {{")
        items = [fmt(r) for r in rows]
        for i in range(0, len(items), per_line):
            out.append("    " + " ".join(items[i:i + per_line]))
        out.append("};")
        out.append("")

    table("CodeRange8", "kCombiningClassRanges", ccc, lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}, {r[2]}}},", 4)
    comp_list, entries = [], []
    for c, d in decomps:
        entries.append((c, len(comp_list), len(d)))
        comp_list.extend(d)
    table("Decomposition", "kDecompositions", entries, lambda r: f"{{0x{r[0]:X}, {r[1]}, {r[2]}}},", 4)
    table("char32_t", "kDecompositionComponents", comp_list, lambda c: f"0x{c:X},", 10)
    table("CompositionPair", "kCompositionPairs", pairs, lambda r: f"{{0x{r[0]:X}ull, 0x{r[1]:X}}},", 3)
    table("MirrorPair", "kMirrorPairs", mirrors, lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}}},", 6)
    table("CodeRange8", "kJoiningTypeRanges", joining, lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}, {r[2]}}},", 4)
    table("CodeRange", "kMarkOrFormatRanges", transparent, lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}}},", 6)
    table("CodeRange", "kDecimalDigitRanges", digits, lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}}},", 6)
    table("CodeRange8", "kBidiClassRanges", bidi, lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}, {r[2]}}},", 4)
    table("BracketPair", "kBracketPairs", brackets,
          lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}, {1 if r[2] == 'o' else 0}}},", 4)
    for name, mapping in (("Upper", upper), ("Lower", lower)):
        pool, rows = [], []
        for c, m in sorted(mapping.items()):
            rows.append((c, len(pool), len(m)))
            pool.extend(m)
        table("Decomposition", f"k{name}CaseMappings", rows, lambda r: f"{{0x{r[0]:X}, {r[1]}, {r[2]}}},", 4)
        table("char32_t", f"k{name}CaseChars", pool, lambda c: f"0x{c:X},", 10)
    table("CodeRange", "kLowercaseRanges", lowercase, lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}}},", 6)
    table("CodeRange", "kCasedRanges", cased, lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}}},", 6)
    table("CodeRange", "kCaseIgnorableRanges", ignorable, lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}}},", 6)
    table("CodeRange", "kAlphabeticRanges", alphabetic, lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}}},", 6)
    table("CodeRange", "kUppercaseRanges", uppercase, lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}}},", 6)
    OUT.write_text("\n".join(out), encoding="ascii")
    print(f"wrote {OUT}: {len(ccc)} ccc ranges, {len(decomps)} decompositions ({components} components), "
          f"{len(pairs)} pairs, {len(mirrors)} mirrors, {len(joining)} joining ranges, "
          f"{len(transparent)} Mn/Me/Cf ranges, {len(digits)} Nd ranges, {len(bidi)} bidi ranges, "
          f"{len(brackets)} brackets")


def case_mappings(ud, ok):
    """Full upper- and lower-case mappings that differ from the character itself."""
    upper, lower = {}, {}
    for c, f in ud.items():
        if f[12]:
            upper[c] = [int(f[12], 16)]
        if f[13]:
            lower[c] = [int(f[13], 16)]
    for fields in data_lines("SpecialCasing.txt"):
        if len(fields) > 4 and fields[4]:
            continue  # conditional (language or context)
        c = int(fields[0], 16)
        if c not in ok:
            continue
        for target, text in ((lower, fields[1]), (upper, fields[3])):
            m = [int(x, 16) for x in text.split()]
            if m == [c]:
                target.pop(c, None)
            else:
                target[c] = m
    assert all(len(m) <= 3 for m in list(upper.values()) + list(lower.values()))
    assert len(upper) == 1525 and len(lower) == 1433, (len(upper), len(lower))
    return upper, lower


def property_ranges(name, ok):
    """The ranges of a DerivedCoreProperties.txt property, limited to Unicode 14.0."""
    codes = set()
    for fields in data_lines("DerivedCoreProperties.txt"):
        if fields[1] == name:
            a, b = code_range(fields[0])
            codes.update(c for c in range(a, b + 1) if c in ok)
    return [r[:2] for r in merge((c, 1) for c in codes)]


def cross_check_case(upper, lower, lowercase, cased, ignorable):
    """The case tables against Python's str.upper() and str.lower() (Unicode 14.0)."""
    def one(mapping, c):
        return "".join(map(chr, mapping.get(c, [c])))
    for c in range(0x110000):
        if 0xD800 <= c <= 0xDFFF:
            continue
        ch = chr(c)
        assert ch.upper() == one(upper, c), hex(c)
        if c != 0x3A3:
            assert ch.lower() == one(lower, c), hex(c)
    assert "\u03a3".lower() == "\u03c3" and "A\u03a3".lower() == "a\u03c2"
    assert len(cased) > 100 and len(ignorable) > 300


def cross_check(ud, ccc, decomps, mirrors, transparent, digits):
    """The 14.0 tables against Python's own Unicode 14.0 database."""
    def in_runs(runs, c):
        return any(a <= c <= b for a, b, *_ in runs)
    ccc_of = {c: v for a, b, v in ccc for c in range(a, b + 1)}
    dec_of = dict(decomps)
    for c in range(0x110000):
        ch = chr(c)
        assert unicodedata.combining(ch) == ccc_of.get(c, 0), hex(c)
        d = unicodedata.decomposition(ch)
        expect = [int(x, 16) for x in d.split()] if d and not d.startswith("<") else None
        assert dec_of.get(c) == expect, hex(c)
        cat = unicodedata.category(ch)
        assert (cat in ("Mn", "Me", "Cf")) == (c in ud and ud[c][2] in ("Mn", "Me", "Cf")), hex(c)
        assert (cat == "Nd") == (c in ud and ud[c][2] == "Nd"), hex(c)
    assert all(unicodedata.mirrored(chr(a)) and unicodedata.mirrored(chr(b)) for a, b in mirrors)
    assert sum(b - a + 1 for a, b, _ in transparent) == sum(
        1 for c in range(0x110000) if unicodedata.category(chr(c)) in ("Mn", "Me", "Cf"))
    assert sum(b - a + 1 for a, b, _ in digits) == sum(1 for c in range(0x110000) if unicodedata.category(chr(c)) == "Nd")
    assert not in_runs(digits, 0x2044)


if __name__ == "__main__":
    main()
