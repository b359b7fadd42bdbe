"""ctypes wrappers of the outline, measurement, fallback, subsetting and
embedding hooks (tests/hooks/hooks_font_outline.cpp), and the fonts the
oracles read."""
import ctypes
import glob
import json
import os

import pytest

from conftest import take_buffer

PACKAGE_GLOBS = {
    "fonts-dejavu-core": "/usr/share/fonts/truetype/dejavu/*.ttf",
    "fonts-liberation2": "/usr/share/fonts/truetype/liberation2/*.ttf",
    "fonts-urw-base35": "/usr/share/fonts/opentype/urw-base35/*.otf",
    "fonts-noto-cjk": "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "fonts-cantarell": "/usr/share/fonts/opentype/cantarell/*.otf",
}


def package_fonts(package, pattern=None):
    """The package's font files (PACKAGE_GLOBS, or the given glob); skips or fails when none is there."""
    paths = sorted(glob.glob(pattern or PACKAGE_GLOBS[package]))
    if not paths:
        if os.environ.get("MIRALOTEN_APT_FAILED"):
            pytest.skip(f"{package} could not be installed")
        pytest.fail(f"{package} is not installed (scripts/test.sh installs it)")
    return paths


def font_path(package, name):
    for p in package_fonts(package):
        if os.path.basename(p) == name:
            return p
    pytest.fail(f"{name} missing from {package}")


class FontHooks:
    def __init__(self, lib):
        self.lib = lib
        P, S = ctypes.POINTER, ctypes.c_size_t
        lib.mqh_font_outlines.restype = ctypes.c_void_p
        lib.mqh_font_outlines.argtypes = [ctypes.c_char_p, S, ctypes.c_uint, ctypes.c_uint, ctypes.c_int,
                                          ctypes.c_float, ctypes.c_float, ctypes.c_float, P(S)]
        lib.mqh_font_subset_truetype.argtypes = [ctypes.c_char_p, S, P(ctypes.c_uint16), S, P(ctypes.c_void_p), P(S),
                                                 P(S)]
        lib.mqh_font_subset_cff.argtypes = [ctypes.c_char_p, S, P(ctypes.c_uint16), S, ctypes.c_int,
                                            P(ctypes.c_void_p), P(S), P(ctypes.c_uint16), P(S), ctypes.c_char_p, S]
        lib.mqh_font_subset_cmap.argtypes = [ctypes.c_char_p, S, P(ctypes.c_uint16), S, P(ctypes.c_void_p), P(S)]
        lib.mqh_font_registry_new.restype = ctypes.c_void_p
        lib.mqh_font_registry_new.argtypes = [ctypes.c_char_p, ctypes.c_int]
        lib.mqh_font_registry_free.argtypes = [ctypes.c_void_p]
        lib.mqh_font_registry_names.restype = ctypes.c_void_p
        lib.mqh_font_registry_names.argtypes = [ctypes.c_void_p, P(S)]
        lib.mqh_font_text_width.restype = ctypes.c_longlong
        lib.mqh_font_text_width.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_longlong, ctypes.c_char_p, S,
                                            ctypes.c_int]
        lib.mqh_font_fallback.restype = ctypes.c_void_p
        lib.mqh_font_fallback.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, S, P(S)]
        lib.mqh_font_embed.argtypes = [ctypes.c_void_p, ctypes.c_char_p, P(ctypes.c_uint16), S, ctypes.c_int,
                                       P(ctypes.c_void_p), P(S), P(ctypes.c_void_p), P(S), P(ctypes.c_void_p), P(S)]

    @staticmethod
    def _ids(glyphs):
        glyphs = list(glyphs)
        return (ctypes.c_uint16 * max(1, len(glyphs)))(*glyphs), len(glyphs)

    def outlines(self, data, first, count, raster=False, scale=1.0, ox=0.0, oy=0.0):
        n = ctypes.c_size_t()
        p = self.lib.mqh_font_outlines(data, len(data), first, count, int(raster), scale, ox, oy, ctypes.byref(n))
        return json.loads(take_buffer(self.lib, p, n.value))

    def subset_truetype(self, data, glyphs):
        arr, k = self._ids(glyphs)
        out, n, kept = ctypes.c_void_p(), ctypes.c_size_t(), ctypes.c_size_t()
        if self.lib.mqh_font_subset_truetype(data, len(data), arr, k, ctypes.byref(out), ctypes.byref(n),
                                             ctypes.byref(kept)):
            return None, 0
        return take_buffer(self.lib, out.value, n.value), kept.value

    def subset_cff(self, data, glyphs, policy=0):
        arr, k = self._ids(glyphs)
        out, n = ctypes.c_void_p(), ctypes.c_size_t()
        kept, kept_n = (ctypes.c_uint16 * 65536)(), ctypes.c_size_t()
        msg = ctypes.create_string_buffer(256)
        if self.lib.mqh_font_subset_cff(data, len(data), arr, k, policy, ctypes.byref(out), ctypes.byref(n), kept,
                                        ctypes.byref(kept_n), msg, 256):
            raise ValueError(msg.value.decode())
        return take_buffer(self.lib, out.value, n.value), list(kept[:kept_n.value])

    def subset_cmap(self, data, glyphs):
        arr, k = self._ids(glyphs)
        out, n = ctypes.c_void_p(), ctypes.c_size_t()
        self.lib.mqh_font_subset_cmap(data, len(data), arr, k, ctypes.byref(out), ctypes.byref(n))
        return take_buffer(self.lib, out.value, n.value)

    def registry(self, files, shaping=True):
        return Registry(self, files, shaping)


class Registry:
    def __init__(self, hooks, files, shaping):
        self.h = hooks
        self.lib = hooks.lib
        self.ptr = self.lib.mqh_font_registry_new("\n".join(map(str, files)).encode(), int(shaping))

    def close(self):
        if self.ptr:
            self.lib.mqh_font_registry_free(self.ptr)
            self.ptr = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def names(self):
        n = ctypes.c_size_t()
        p = self.lib.mqh_font_registry_names(self.ptr, ctypes.byref(n))
        return json.loads(take_buffer(self.lib, p, n.value))

    def width(self, family, size, text, mode=0):
        b = text.encode()
        return self.lib.mqh_font_text_width(self.ptr, family.encode(), round(size * 1000), b, len(b), mode) / 1000

    def fallback(self, candidates, text):
        b = text.encode()
        n = ctypes.c_size_t()
        p = self.lib.mqh_font_fallback(self.ptr, "\n".join(candidates).encode(), b, len(b), ctypes.byref(n))
        return json.loads(take_buffer(self.lib, p, n.value))

    def embed(self, family, glyphs, kind):
        arr, k = FontHooks._ids(glyphs)
        prog, pn = ctypes.c_void_p(), ctypes.c_size_t()
        z, zn = ctypes.c_void_p(), ctypes.c_size_t()
        meta, mn = ctypes.c_void_p(), ctypes.c_size_t()
        if self.lib.mqh_font_embed(self.ptr, family.encode(), arr, k, kind, ctypes.byref(prog), ctypes.byref(pn),
                                   ctypes.byref(z), ctypes.byref(zn), ctypes.byref(meta), ctypes.byref(mn)):
            return None
        info = json.loads(take_buffer(self.lib, meta.value, mn.value))
        info["program"] = take_buffer(self.lib, prog.value, pn.value)
        info["compressed"] = take_buffer(self.lib, z.value, zn.value) if z.value else None
        info["glyph_map"] = {int(a): b for a, b in info["glyph_map"].items()}
        return info


@pytest.fixture(scope="session")
def fonthooks(hooks):
    return FontHooks(hooks)
