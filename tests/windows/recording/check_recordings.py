#!/usr/bin/env python3
"""Checks the whole-graph recordings with real peers: ffmpeg decodes every file without error,
ffprobe finds the expected streams, vcdimager takes the VideoCD and SVCD recordings, dvdauthor
takes the DVD recording's streams, the decoded pictures match their source above a floor per
preset, segments play on their own, and audio stays in step with video over five minutes."""
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import paired_psnr  # noqa: E402

DIR = sys.argv[1]
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=kw.pop("text", True), **kw)


def path(name, ext="mpg"):
    return os.path.join(DIR, f"{name}.{ext}")


def streams(file):
    out = run("ffprobe", "-v", "error", "-show_streams", "-of", "json", file).stdout
    return json.loads(out).get("streams", [])


def decodes_cleanly(file):
    r = run("ffmpeg", "-v", "error", "-xerror", "-i", file, "-f", "null", "-")
    return r.returncode == 0 and r.stderr.strip() == ""


def video_frames(file):
    out = run("ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
              "frame=pts_time,pict_type", "-of", "csv=p=0", file).stdout
    return [line.split(",") for line in out.splitlines() if line.strip()]


def first_pts(file, selector):
    out = run("ffprobe", "-v", "error", "-select_streams", selector, "-show_entries",
              "packet=pts_time", "-of", "csv=p=0", file).stdout
    for line in out.splitlines():
        if line.strip() and line.strip() != "N/A":
            return float(line)
    return None


def aligned_psnr(recording, source, size):
    """Luma PSNR of the decoded recording against the source, picture n against source picture
    offset + n: pictures before the agreed start are dropped, so the offset (0-3) is found from
    the first pictures. (offset, mean, lowest picture, against the neighbouring source pictures)."""
    r = paired_psnr.paired_psnr(recording, source, f"{size[0]}x{size[1]}", offsets=range(4))
    if r is None:
        return 0, 0.0, 0.0, 0.0
    return r["offset"], r["y"], r["min"], r["neighbour_y"]


def check_psnr(name, source, size, floor):
    offset, mean, low, neighbour = aligned_psnr(path(name), source, size)
    print(f"      {name}: luma PSNR {mean:.2f} dB (lowest picture {low:.2f} dB, against the neighbouring source "
          f"pictures {neighbour:.2f} dB), source frame {offset} first")
    check(mean >= floor, f"{name}: luma PSNR {mean:.2f} dB at least {floor} dB")
    # On the moving test source a picture paired with the wrong source picture reads far lower.
    check(neighbour + 10 <= mean, f"{name}: pictures paired with their own source pictures")


def summary_pictures(name):
    try:
        text = open(path(name, "log"), errors="replace").read().replace("\r", "\n")
    except OSError:
        return None
    m = re.findall(r"^record: .*?: (\d+) pictures", text, re.M)
    return int(m[-1]) if m else None


def stream_of(found, kind):
    return next((s for s in found if s.get("codec_type") == kind), None)


def marks(file, audio_start):
    """The times of the white frames and of the tone onsets that follow at least half a second of
    silence, on the recording's own clock."""
    out = run("ffprobe", "-v", "error", "-f", "lavfi", f"movie={file},signalstats", "-show_entries",
              "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0").stdout
    flashes = []
    for line in out.splitlines():
        fields = line.split(",")
        if len(fields) >= 2 and fields[0] not in ("", "N/A") and float(fields[1]) > 200:
            flashes.append(float(fields[0]))
    pcm = run("ffmpeg", "-v", "error", "-i", file, "-map", "0:a", "-ac", "1", "-f", "s16le", "-", text=False).stdout
    samples = struct.unpack(f"<{len(pcm) // 2}h", pcm[: len(pcm) // 2 * 2])
    rate = int(stream_of(streams(file), "audio")["sample_rate"])
    onsets, silent = [], 0
    for i, s in enumerate(samples):
        if abs(s) > 3000:
            if silent > rate // 2:
                onsets.append(audio_start + i / rate)
            silent = 0
        else:
            silent += 1
    return flashes, onsets


def basic(name, codec, size, audio_rate, rate=None):
    f = path(name)
    check(os.path.exists(f) and os.path.getsize(f) > 0, f"{name}: written")
    if not os.path.exists(f):
        return
    check(decodes_cleanly(f), f"{name}: ffmpeg -xerror decodes it without a message")
    found = streams(f)
    v, a = stream_of(found, "video"), stream_of(found, "audio")
    check(v is not None and v["codec_name"] == codec and (v["width"], v["height"]) == size,
          f"{name}: {codec} {size[0]}x{size[1]} (found {v and (v['codec_name'], v['width'], v['height'])})")
    if rate:
        check(v is not None and v.get("r_frame_rate") == rate, f"{name}: frame rate {rate}")
    check(a is not None and a["codec_name"] == "mp2" and int(a["sample_rate"]) == audio_rate,
          f"{name}: MPEG audio Layer II at {audio_rate} Hz")
    pictures = summary_pictures(name)
    decoded = len(video_frames(f))
    check(pictures is not None and decoded == pictures,
          f"{name}: {decoded} decoded pictures, as many as the host reports ({pictures})")


# Floors in dB of luma PSNR per preset, some 4-5 dB under what ffmpeg's testsrc2 gives at each
# preset's rate and picture size (DVD and MPEG-2 49.3, SVCD 44.7, VideoCD 44.3, MPEG-1 at
# 720x576 39.1).
FLOORS = {"dvd": 44.0, "svcd": 40.0, "vcd": 40.0, "mpeg2": 44.0, "mpeg1": 35.0}
SIZES = {"dvd": (720, 576), "svcd": (480, 576), "vcd": (352, 288), "mpeg2": (720, 576), "mpeg1": (720, 576)}
CODECS = {"dvd": "mpeg2video", "svcd": "mpeg2video", "vcd": "mpeg1video", "mpeg2": "mpeg2video",
          "mpeg1": "mpeg1video"}
RATES = {"dvd": 48000, "svcd": 44100, "vcd": 44100, "mpeg2": 48000, "mpeg1": 48000}
SOURCES = {"dvd": "dvd_pal"}

# The README's command: the built-in source with the DVD preset.
basic("live_dvd", "mpeg2video", (720, 576), 48000, "25/1")

for preset in ["dvd", "svcd", "vcd", "mpeg2", "mpeg1"]:
    name = f"avi_{preset}"
    basic(name, CODECS[preset], SIZES[preset], RATES[preset], "25/1")
    if os.path.exists(path(name)):
        check_psnr(name, path(SOURCES.get(preset, preset), "avi"), SIZES[preset], FLOORS[preset])
        # One file read once by one splitter for both encoders: the mark at 2 s stays in step.
        flashes, onsets = marks(path(name), first_pts(path(name), "a"))
        print(f"      {name}: white frame at {flashes}, tone back at {[round(t, 3) for t in onsets]}")
        one_each = len(flashes) == 1 and len(onsets) == 1
        delta = onsets[0] - flashes[0] if one_each else float("inf")
        check(one_each and abs(delta) <= 0.040,
              f"{name}: the tone comes back {1000 * delta:+.1f} ms after the white frame, within 40 ms")

basic("avi_dvd_ntsc", "mpeg2video", (720, 480), 48000, "30000/1001")


def progressive_50p(name):
    # 50 progressive frames a second of the 625-line size: frames, not fields of a 1152-row
    # picture. The DVD form codes every second one, 25 a second.
    f = path(name)
    check(os.path.exists(f) and decodes_cleanly(f), f"{name}: written, ffmpeg -xerror decodes it")
    if not os.path.exists(f):
        return
    v = stream_of(streams(f), "video")
    found = v and (v["codec_name"], v["width"], v["height"], v.get("r_frame_rate"))
    check(found == ("mpeg2video", 720, 576, "25/1"), f"{name}: mpeg2video 720x576 at 25/1 (found {found})")
    taken, decoded = summary_pictures(name), len(video_frames(f))
    check(taken is not None and taken // 2 <= decoded <= taken // 2 + 1,
          f"{name}: {decoded} decoded pictures, every second of the {taken} taken")


progressive_50p("avi_dvd_50p")

for layout in ["uyvy", "i420", "yv12"]:
    name = f"layout_{layout}"
    basic(name, "mpeg1video", SIZES["mpeg1"], 48000)
    if os.path.exists(path(name)):
        check_psnr(name, path(name, "avi"), SIZES["mpeg1"], FLOORS["mpeg1"])

# Disc tools.
with tempfile.TemporaryDirectory() as work:
    for name, kind in [("avi_vcd", "vcd2"), ("avi_svcd", "svcd")]:
        r = run("vcdimager", "-t", kind, "-c", os.path.join(work, f"{name}.cue"), "-b",
                os.path.join(work, f"{name}.bin"), path(name), cwd=work)
        check(r.returncode == 0 and "finished ok" in (r.stdout + r.stderr), f"{name}: vcdimager -t {kind} accepts it")
    # The DVD form carries no navigation packs (the Multiplexer writes them only for units that
    # ask for one); dvdauthor builds its VOBUs from them, so it gets the recording's own packs
    # laid out again with navigation packs, bytes of the streams unchanged.
    f = path("avi_dvd")
    data = open(f, "rb").read() if os.path.exists(f) else b""
    check(len(data) % 2048 == 0 and len(data) > 0, "avi_dvd: whole 2048-byte packs")
    check(b"\x00\x00\x01\xbf" not in data, "avi_dvd: no navigation pack, as the DVD form writes none unasked")
    vob = os.path.join(work, "title.vob")
    run("ffmpeg", "-v", "error", "-i", f, "-map", "0", "-c", "copy", "-f", "dvd", vob)
    r = run("dvdauthor", "-o", os.path.join(work, "dvd"), "-t", vob, env=dict(os.environ, VIDEO_FORMAT="PAL"))
    r2 = run("dvdauthor", "-o", os.path.join(work, "dvd"), "-T", env=dict(os.environ, VIDEO_FORMAT="PAL"))
    vobs = glob.glob(os.path.join(work, "dvd", "VIDEO_TS", "VTS_01_1.VOB"))
    check(r.returncode == 0 and r2.returncode == 0 and vobs and os.path.getsize(vobs[0]) > 0,
          "avi_dvd: dvdauthor builds a DVD-Video title set from its streams")

# Segments: each file plays on its own and starts with a picture that needs no other.
parts = sorted(glob.glob(path("segmented")) + glob.glob(os.path.join(DIR, "segmented-*.mpg")))
check(len(parts) >= 2, f"segmented: {len(parts)} files at 1 MiB per segment")
total = coded = 0
for part in parts:
    name = os.path.basename(part)
    frames = video_frames(part)
    total += len(frames)
    coded += len(run("ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=size", "-of",
                     "csv=p=0", part).stdout.split())
    found = streams(part)
    check(decodes_cleanly(part), f"{name}: decodes on its own")
    check(stream_of(found, "video") is not None and stream_of(found, "audio") is not None,
          f"{name}: video and audio")
    check(bool(frames) and frames[0][1] == "I", f"{name}: begins with an I picture")
pictures = summary_pictures("segmented")
check(coded == pictures, f"segmented: {coded} coded pictures in all, as the host reports ({pictures})")
# A later segment opens with the B pictures of an open GOP, whose forward reference ended the
# previous segment: a player alone shows all but those.
check(pictures is not None and pictures - 2 * (len(parts) - 1) <= total <= pictures,
      f"segmented: {total} pictures shown by the segments on their own")

# Five minutes with marks: the first audio and video times, and each tone's onset after its
# white frame.
f = path("sync_5min")
if os.path.exists(f):
    check(decodes_cleanly(f), "sync_5min: decodes without a message")
    video_start, audio_start = first_pts(f, "v"), first_pts(f, "a")
    gap = abs(video_start - audio_start) if video_start is not None and audio_start is not None else 1e9
    print(f"      sync_5min: first video PTS {video_start}, first audio PTS {audio_start}")
    check(gap < 0.040, f"sync_5min: first audio and video PTS {gap * 1000:.1f} ms apart, under one frame")
    flashes, onsets = marks(f, audio_start)
    print(f"      sync_5min: white frames at {[round(t, 3) for t in flashes]}")
    print(f"      sync_5min: tone onsets at {[round(t, 3) for t in onsets]}")
    check(len(flashes) == 6 and len(onsets) == 6, f"sync_5min: six marks ({len(flashes)} frames, {len(onsets)} tones)")
    for flash, onset in zip(flashes, onsets):
        check(abs(onset - flash) <= 0.040,
              f"sync_5min: tone {1000 * (onset - flash):+.1f} ms after the white frame at {flash - flashes[0] + 10:.0f} s")

print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
