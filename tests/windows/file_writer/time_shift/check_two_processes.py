#!/usr/bin/env python3
"""Checks what the time-shift readers copied while the writers ran (see two_processes.sh)."""
import os
import re
import subprocess
import sys

SECTOR = 2048
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def scr(sector):
    """The SCR base of an MPEG-2 pack header, or None."""
    if sector[:4] != b"\x00\x00\x01\xba" or (sector[4] & 0xC0) != 0x40:
        return None
    b = sector
    return (((b[4] >> 3) & 7) << 30 | (b[4] & 3) << 28 | b[5] << 20 | ((b[6] >> 3) & 0x1F) << 15 |
            (b[6] & 3) << 13 | b[7] << 5 | b[8] >> 3)


def first_dts(sector):
    """The DTS (or PTS) of the first PES packet after the pack and system headers."""
    p = 14 + (sector[13] & 7)
    if sector[p:p + 4] == b"\x00\x00\x01\xbb":
        p += 6 + (sector[p + 4] << 8 | sector[p + 5])
    if sector[p:p + 3] != b"\x00\x00\x01" or sector[p + 7] & 0x80 == 0:
        return None
    q = p + 14 if sector[p + 7] & 0x40 else p + 9
    f = sector[q:q + 5]
    return ((f[0] >> 1) & 7) << 30 | f[1] << 22 | (f[2] >> 1) << 15 | f[3] << 7 | f[4] >> 1


def sectors(data):
    return [data[i:i + SECTOR] for i in range(0, len(data) - SECTOR + 1, SECTOR)]


def follower_log(d, name):
    with open(os.path.join(d, name + ".follower.log"), "r", errors="replace") as f:
        return f.read()


def decodes(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path],
                           capture_output=True, text=True)
    codecs = sorted(c.strip(",") for c in probe.stdout.split())
    decode = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], capture_output=True, text=True)
    return codecs == ["mp2", "mpeg2video"] and probe.returncode == 0, decode.returncode == 0 and not decode.stderr.strip()


def main(d):
    grow = open(os.path.join(d, "grow.tsf"), "rb").read()
    followed = open(os.path.join(d, "grow.follow"), "rb").read()
    check(len(followed) > 100 * SECTOR and followed == grow[SECTOR:], "the growing file's follower read exactly its data")
    demux, clean = decodes(os.path.join(d, "grow.follow"))
    check(demux, "ffprobe demuxes the followed growing file")
    check(clean, "ffmpeg -v error decodes it silently")

    ring = open(os.path.join(d, "ring.tsf"), "rb").read()
    followed = open(os.path.join(d, "ring.follow"), "rb").read()
    check(len(ring) == 262144, "the ring file keeps its size (%d)" % len(ring))
    check(len(followed) > len(ring), "the ring wrapped while followed (%d bytes read)" % len(followed))
    demux, clean = decodes(os.path.join(d, "ring.follow"))
    check(demux and clean, "the followed ring demuxes and decodes silently")
    times = [scr(s) for s in sectors(followed)]
    check(all(t is not None for t in times) and all(b > a for a, b in zip(times, times[1:])),
          "the followed ring's packs follow each other in time")

    pushed = sectors(open(os.path.join(d, "push.follow"), "rb").read())
    times = [scr(s) for s in pushed]
    step = 3686400 // 25200
    check(len(pushed) == 160 and times == [i * step for i in range(160)],
          "SCRs go on by one pack time across the discontinuity")
    dts = [first_dts(s) for s in pushed]
    check(dts == [i * step + 9000 for i in range(160)], "DTSs go on across the discontinuity")

    log = follower_log(d, "killed")
    m = re.search(r"end 0x0*1, the last read took (\d+) ms", log)
    check(m is not None and int(m.group(1)) < 1000, "a killed writer ends the blocking read with S_FALSE: " + log.strip())

    data = sectors(grow[SECTOR:])
    for name, target in (("seek2s", 20000000), ("seek0", -5)):
        log = follower_log(d, name)
        m = re.search(r"seek: position (\d+) time (-?\d+)", log)
        check(m is not None, name + " answered a position")
        if not m:
            continue
        position = int(m.group(1))
        copy = sectors(open(os.path.join(d, name + ".follow"), "rb").read())
        first = (scr(copy[0]) * 1000 + 4) // 9 if copy else None  # 100 ns
        index = position // SECTOR
        nxt = (scr(data[index + 1]) * 1000 + 4) // 9 if index + 1 < len(data) else None
        if target < 0:
            check(position == 0 and first == 0, name + ": before the start gives the first pack")
        else:
            check(first is not None and first <= target < nxt, "%s: first pack time %s <= %d < next %s" % (name, first, target, nxt))
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                os.path.join(d, name + ".follow")], capture_output=True, text=True)
        check("mpeg2video" in probe.stdout, name + ": ffprobe demuxes the stream from there")
    return 1 if failures else 0


sys.exit(main(sys.argv[1]))
