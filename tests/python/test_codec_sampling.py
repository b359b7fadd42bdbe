"""The audit thumbnail against Pillow's bilinear (tent) resampling."""
import ctypes

import numpy as np
from PIL import Image


def test_thumbnail_matches_pillow_bilinear_away_from_the_edges(hooks):
    hooks.mqh_sample_page_thumbnail.argtypes = [ctypes.c_char_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_char_p]
    rng = np.random.default_rng(6)
    # Shrinking by 2 and by odd factors, and enlarging; smooth content plus noise.
    for w, h in [(480, 640), (1275, 1650), (731, 977), (100, 80)]:
        y, x = np.mgrid[0:h, 0:w]
        img = (127 + 60 * np.sin(x / 17.0) * np.cos(y / 23.0) + rng.normal(0, 20, (h, w))).clip(0, 255)
        img = img.astype(np.uint8)
        out = ctypes.create_string_buffer(240 * 320)
        hooks.mqh_sample_page_thumbnail(img.tobytes(), w, h, out)
        ours = np.frombuffer(out.raw, dtype=np.uint8).reshape(320, 240).astype(int)
        ref = np.asarray(Image.fromarray(img, "L").resize((240, 320), Image.BILINEAR)).astype(int)
        # Pillow drops taps outside the image and renormalises; we clamp them
        # onto the edge pixel: compare where the tent stays inside.
        m = 4
        diff = np.abs(ours[m:-m, m:-m] - ref[m:-m, m:-m])
        assert diff.max() <= 1, (w, h, diff.max())
