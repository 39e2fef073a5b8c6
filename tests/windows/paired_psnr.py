#!/usr/bin/env python3
"""Decoded pictures against their source pictures, paired by index and nothing else.

ffmpeg decodes the coded file and the source to raw yuv420p with its frame-rate logic off (no
picture repeated or dropped by time stamps); the psnr filter then reads the two raw files, whose
pictures carry the stamps 0, 1, 2, ... of their index, so picture n meets picture n. (A psnr
filter fed the coded stream itself pairs by its time stamps, and renumbered stamps in a stream's
fine time base can truncate one tick early and pair a picture with the one before it.)

The pairing checks itself: each decoded picture is also compared with the source pictures next
to its own, which on moving material reads far lower.

As a program:  paired_psnr.py CODED SOURCE WxH [--coded-format F] [--source-format PIXFMT]
prints one line "y Y u U v V average A min M neighbour_y N pictures P" (dB).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def _run(args):
    return subprocess.run(args, capture_output=True, text=True)


def decode_raw(path, out, input_args=()):
    """Every picture ffmpeg outputs for `path`, as raw yuv420p in `out`; True on success."""
    r = _run(["ffmpeg", "-nostdin", "-v", "error", "-y", *input_args, "-i", path, "-map", "0:v:0",
              "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo", out])
    return r.returncode == 0


def _raw_input(path, size):
    return ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-framerate", "25", "-i", path]


def compare_raw(decoded, source, size, shift=0, frames=None):
    """PSNR of decoded picture i against source picture i + shift over the pictures both have:
    a dict of y, u, v, average (from the mean squared error over the pictures) and min (the
    worst picture, all planes); None when ffmpeg measures nothing."""
    a = f"trim=start_frame={-shift}," if shift < 0 else ""
    b = f"trim=start_frame={shift}," if shift > 0 else ""
    limit = ["-frames:v", str(frames)] if frames else []
    r = _run(["ffmpeg", "-nostdin", "-v", "info", *_raw_input(decoded, size), *_raw_input(source, size),
              "-lavfi", f"[0:v]{a}setpts=PTS-STARTPTS[a];[1:v]{b}setpts=PTS-STARTPTS[b];[a][b]psnr=shortest=1",
              *limit, "-f", "null", "-"])
    m = re.search(r"PSNR y:([0-9.inf]+) u:([0-9.inf]+) v:([0-9.inf]+) average:([0-9.inf]+) min:([0-9.inf]+)",
                  r.stderr)
    if not m:
        return None
    return dict(zip(("y", "u", "v", "average", "min"), (float(x) for x in m.groups())))


def frame_count(path, size):
    w, h = (int(x) for x in size.split("x"))
    return os.path.getsize(path) // (w * h * 3 // 2)


def paired_psnr(coded, source, size, coded_args=(), source_args=(), offsets=(0,), frames=None):
    """Decoded picture i of `coded` against picture offset + i of `source` (both decoded by
    ffmpeg, input options before each). With several offsets the one whose first 8 pairs match
    best is taken (a recording may begin a few source pictures in). The dict of compare_raw with
    `offset`, `pictures` and `neighbour_y`: luma against the source pictures one before and one
    after (the better of the two); None when either file does not decode or nothing is measured."""
    with tempfile.TemporaryDirectory() as work:
        dec, src = os.path.join(work, "decoded.yuv"), os.path.join(work, "source.yuv")
        if not decode_raw(coded, dec, coded_args) or not decode_raw(source, src, source_args):
            return None
        offset = offsets[0]
        if len(offsets) > 1:
            offset = max(offsets, key=lambda k: (compare_raw(dec, src, size, k, 8) or {"y": 0.0})["y"])
        own = compare_raw(dec, src, size, offset, frames)
        if own is None:
            return None
        own["offset"] = offset
        own["pictures"] = min(frame_count(dec, size), frame_count(src, size) - offset, frames or 1 << 30)
        near = [compare_raw(dec, src, size, s, frames) for s in (offset - 1, offset + 1)]
        own["neighbour_y"] = max(n["y"] for n in near if n is not None)
        return own


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("coded")
    p.add_argument("source")
    p.add_argument("size")
    p.add_argument("--coded-format")
    p.add_argument("--source-format", help="pixel format of a raw source (25 pictures per second)")
    a = p.parse_args()
    coded_args = ["-f", a.coded_format] if a.coded_format else []
    source_args = (["-f", "rawvideo", "-pix_fmt", a.source_format, "-s", a.size, "-framerate", "25"]
                   if a.source_format else [])
    r = paired_psnr(a.coded, a.source, a.size, coded_args, source_args)
    if r is None:
        print("no PSNR measured", file=sys.stderr)
        return 1
    print(" ".join(f"{k} {r[k]:.2f}" if k != "pictures" else f"{k} {r[k]}"
                   for k in ("y", "u", "v", "average", "min", "neighbour_y", "pictures")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
