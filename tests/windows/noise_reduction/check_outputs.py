#!/usr/bin/env python3
"""The Noise Reduction graph test's outputs (YV12, no stage) against ffmpeg's yuv420p of the same
AVIs: five pictures each; every luma plane byte for byte; for the planar inputs the whole
picture, with the chroma planes in YV12's order; and ffmpeg reads the pictures without a message."""
import os
import subprocess
import sys

DIR = os.path.join(sys.argv[1], "noise_reduction")
W, H = 352, 288
LUMA, CHROMA = W * H, (W // 2) * (H // 2)
FRAME = LUMA + 2 * CHROMA
failures = 0
for name in ("yuy2", "uyvy", "i420", "iyuv"):
    out = os.path.join(DIR, f"{name}.out.yuv")
    if not os.path.exists(out) or os.path.getsize(out) == 0:
        print(f"FAIL  {name}: no output")
        failures += 1
        continue
    data = open(out, "rb").read()
    ref = open(os.path.join(DIR, f"{name}.yuv"), "rb").read()
    frames = len(data) // FRAME
    ok = frames == 5 and len(data) == len(ref)
    for f in range(frames if ok else 0):
        got, want = data[f * FRAME:(f + 1) * FRAME], ref[f * FRAME:(f + 1) * FRAME]
        ok = ok and got[:LUMA] == want[:LUMA]
        if name in ("i420", "iyuv"):
            # YV12 out: V first, then U.
            ok = ok and got[LUMA:LUMA + CHROMA] == want[LUMA + CHROMA:] and got[LUMA + CHROMA:] == want[LUMA:LUMA + CHROMA]
    r = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                        f"{W}x{H}", "-i", out, "-f", "null", "-"], capture_output=True, text=True)
    ok = ok and r.returncode == 0 and r.stderr.strip() == ""
    what = "whole pictures" if name in ("i420", "iyuv") else "luma"
    print(("ok    " if ok else "FAIL  ") + f"{name}: {frames} pictures, {what} equal to ffmpeg's yuv420p")
    failures += not ok
sys.exit(1 if failures else 0)
