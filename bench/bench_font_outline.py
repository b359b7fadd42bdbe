"""Glyph outline decoding and subsetting against fontTools in the same run,
and CFF subset sizes against fontTools.subset (our side through the test
hooks library).

    python3 bench/bench_font_outline.py build/libmiraloten_testhooks.so
"""
import ctypes
import io
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

import bench_hooks  # noqa: E402
from fontTools import subset as ftsubset  # noqa: E402
from fontTools.pens.recordingPen import RecordingPen  # noqa: E402
from fontTools.ttLib import TTFont  # noqa: E402

FONTS = [
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
    "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
    "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf",
]
TEXT = "The quick brown fox jumps over the lazy dog. 0123456789 ÀÉÎÕÜ àéîõü ß"


def best(f, reps=3):
    return bench_hooks.best(f, reps)[0]


def fonttools_decode_all(data):
    tt = TTFont(io.BytesIO(data))
    gs = tt.getGlyphSet()
    for name in tt.getGlyphOrder():
        gs[name].draw(RecordingPen())


def fonttools_subset(data, gids, cff):
    opts = ftsubset.Options()
    opts.glyph_names = False
    opts.retain_gids = not cff
    opts.layout_features = []
    opts.drop_tables += ["GSUB", "GPOS", "GDEF", "kern"]
    opts.notdef_outline = True
    opts.name_IDs = ["*"]
    tt = TTFont(io.BytesIO(data))
    s = ftsubset.Subsetter(opts)
    s.populate(gids=gids)
    s.subset(tt)
    out = io.BytesIO()
    tt.save(out)
    return out.getvalue()


def main(path):
    lib = ctypes.CDLL(path)
    lib.mqh_free.argtypes = [ctypes.c_void_p]
    lib.mqh_font_decode_all.restype = ctypes.c_longlong
    lib.mqh_font_decode_all.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    from font_hooks import FontHooks
    hooks = FontHooks(lib)
    cff2_path = "/tmp/bench_cantarell_cff2.otf"
    from fontTools.cffLib import CFFToCFF2
    tt = TTFont(FONTS[-1])
    CFFToCFF2.convertCFFToCFF2(tt)
    tt.save(cff2_path)
    print(f"{'font':34s} {'decode ours':>12s} {'fontTools':>10s} {'x':>6s}   "
          f"{'subset ours':>11s} {'fontTools':>10s} {'x':>6s}   {'bytes ours':>10s} {'fontTools':>10s}")
    for font in FONTS + [cff2_path]:
        data = open(font, "rb").read()
        tt = TTFont(io.BytesIO(data))
        cff = "CFF " in tt or "CFF2" in tt
        cmap = tt.getBestCmap()
        gids = sorted({tt.getGlyphID(cmap[ord(c)]) for c in TEXT if ord(c) in cmap})
        ours_decode = best(lambda: lib.mqh_font_decode_all(data, len(data)))
        theirs_decode = best(lambda: fonttools_decode_all(data), 1)
        if cff:
            ours_sub = best(lambda: hooks.subset_cff(data, gids))
            size_ours = len(hooks.subset_cff(data, gids)[0])
        else:
            ours_sub = best(lambda: hooks.subset_truetype(data, gids))
            size_ours = len(hooks.subset_truetype(data, gids)[0])
        theirs_sub = best(lambda: fonttools_subset(data, gids, cff), 1)
        size_theirs = len(fonttools_subset(data, gids, cff))
        print(f"{pathlib.Path(font).name:34s} {ours_decode * 1e3:10.2f}ms {theirs_decode * 1e3:8.1f}ms "
              f"{theirs_decode / ours_decode:6.0f}   {ours_sub * 1e3:9.2f}ms {theirs_sub * 1e3:8.1f}ms "
              f"{theirs_sub / ours_sub:6.0f}   {size_ours:10d} {size_theirs:10d}")
    for policy, label in ((0, "drop unused"), (1, "blank unused"), (2, "keep all")):
        data = open(FONTS[2], "rb").read()
        tt = TTFont(io.BytesIO(data))
        cmap = tt.getBestCmap()
        gids = sorted({tt.getGlyphID(cmap[ord(c)]) for c in TEXT if ord(c) in cmap})
        print(f"C059-Roman subroutines {label:13s}: {len(hooks.subset_cff(data, gids, policy)[0])} bytes")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build-tests/libmiraloten_testhooks.so")
