#!/usr/bin/env python3
"""Checks the overlay streams the Video Encoder's overlay test wrote under Wine: each decodes
with ffmpeg -xerror; in the still stream every picture shows the logo blended at its place
(PSNR of the region against the blend worked out here from the bitmap) and the rest of the
picture is the source; in the moving stream the block's left edge advances 2 columns a picture."""
import math
import os
import subprocess
import sys

W, H = 352, 288
STILL_X, STILL_Y, LOGO_W, LOGO_H = 100, 80, 64, 32
# Measured (worst picture): overlay region 51.16 dB luma, 49.70 dB chroma; rest 74.72 dB.
REGION_LUMA_FLOOR = 50.5
REGION_CHROMA_FLOOR = 49.0
REST_FLOOR = 73.0


def decode(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-f", "mpegvideo", "-i", path, "-fps_mode", "passthrough",
                          "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"], check=True, stdout=subprocess.PIPE).stdout
    size = W * H * 3 // 2
    return [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]


def psnr(pairs):
    pairs = list(pairs)
    mse = sum((a - b) ** 2 for a, b in pairs) / len(pairs)
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


def blend(dst, src, alpha, level=255):
    a = (alpha * (level + 1)) >> 8
    return ((256 - a) * dst + src * a) >> 8


def expected_planes(source, logo):
    """The source with the logo blended as the encoder's overlay conversion and blend define it."""
    y = bytearray(source[:W * H])
    u = bytearray(source[W * H:W * H * 5 // 4])
    v = bytearray(source[W * H * 5 // 4:])

    def px(col, row):  # the bitmap is bottom-up
        o = ((LOGO_H - 1 - row) * LOGO_W + col) * 4
        return logo[o], logo[o + 1], logo[o + 2], logo[o + 3]

    for row in range(LOGO_H):
        for col in range(LOGO_W):
            b, g, r, a = px(col, row)
            luma = (8415 * r + 16520 * g + 3209 * b + 524288) >> 15
            i = (STILL_Y + row) * W + STILL_X + col
            y[i] = blend(y[i], luma, a)
    for row in range(0, LOGO_H, 2):
        for col in range(0, LOGO_W, 2):
            p0, p1 = px(col, row), px(col, row + 1)
            b, g, r, a = ((p0[k] + p1[k] + 1) >> 1 for k in range(4))
            cb = (14392 * b - 9527 * g - 4865 * r + 4194304) >> 15
            cr = (14392 * r - 12061 * g - 2331 * b + 4194304) >> 15
            i = ((STILL_Y + row) // 2) * (W // 2) + (STILL_X + col) // 2
            u[i] = blend(u[i], max(0, min(255, cb)), a)
            v[i] = blend(v[i], max(0, min(255, cr)), a)
    return bytes(y), bytes(u), bytes(v)


def check_still(folder):
    source = open(os.path.join(folder, "overlay_source.yuv"), "rb").read()
    logo = open(os.path.join(folder, "overlay_logo.bgra"), "rb").read()
    ey, eu, ev = expected_planes(source, logo)
    frames = decode(os.path.join(folder, "overlay_still.m2v"))
    ok = len(frames) == 25
    if not ok:
        print(f"still: {len(frames)} pictures decoded, 25 expected")
    inside = [(r, c) for r in range(STILL_Y, STILL_Y + LOGO_H) for c in range(STILL_X, STILL_X + LOGO_W)]
    inside_set = set(inside)
    outside = [(r, c) for r in range(H) for c in range(W) if (r, c) not in inside_set]
    cinside = [(r, c) for r in range(STILL_Y // 2, (STILL_Y + LOGO_H) // 2)
               for c in range(STILL_X // 2, (STILL_X + LOGO_W) // 2)]
    worst = [99.0, 99.0, 99.0]
    for n, f in enumerate(frames):
        dy, du, dv = f[:W * H], f[W * H:W * H * 5 // 4], f[W * H * 5 // 4:]
        region = psnr((dy[r * W + c], ey[r * W + c]) for r, c in inside)
        chroma = psnr([(du[r * W // 2 + c], eu[r * W // 2 + c]) for r, c in cinside] +
                      [(dv[r * W // 2 + c], ev[r * W // 2 + c]) for r, c in cinside])
        rest = psnr((dy[r * W + c], source[r * W + c]) for r, c in outside)
        # The overlay is there: the region is far from the plain source.
        plain = psnr((dy[r * W + c], source[r * W + c]) for r, c in inside)
        worst = [min(worst[0], region), min(worst[1], chroma), min(worst[2], rest)]
        if region < REGION_LUMA_FLOOR or chroma < REGION_CHROMA_FLOOR or rest < REST_FLOOR or plain > 20:
            print(f"still picture {n}: region {region:.2f} dB, chroma {chroma:.2f} dB, rest {rest:.2f} dB, "
                  f"region against the plain source {plain:.2f} dB")
            ok = False
    print(f"still: {len(frames)} pictures, worst region luma {worst[0]:.2f} dB, chroma {worst[1]:.2f} dB, "
          f"rest {worst[2]:.2f} dB")
    return ok


def check_moving(folder):
    frames = decode(os.path.join(folder, "overlay_moving.m2v"))
    edges = []
    for f in frames:
        row = f[128 * W:129 * W]
        edges.append(next((c for c in range(W) if row[c] > 180), -1))
    expected = [40 + 2 * (n + 1) for n in range(len(frames))]
    print(f"moving: {len(frames)} pictures, left edges {edges}")
    if len(frames) != 25 or edges != expected:
        print(f"moving: expected edges {expected}")
        return False
    return True


def main():
    folder = sys.argv[1]
    ok = check_still(folder)
    ok = check_moving(folder) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
