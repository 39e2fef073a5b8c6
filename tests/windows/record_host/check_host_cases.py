#!/usr/bin/env python3
"""Checks the recording host's own cases with real peers: the SVCD recording from a 48 kHz AVI
carries 44.1 kHz audio at 224 kbit/s and vcdimager takes it without a warning about its audio;
the recording stopped by Ctrl-C decodes without error to the last picture the host reports, and
its program stream is closed with an end code."""
import os
import re
import subprocess
import sys
import tempfile

DIR = sys.argv[1]
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


def path(name, ext="mpg"):
    return os.path.join(DIR, f"{name}.{ext}")


def probe(file, selector, entries):
    out = run("ffprobe", "-v", "error", "-select_streams", selector, "-show_entries", entries,
              "-of", "default=noprint_wrappers=1", file).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def decodes_cleanly(file):
    r = run("ffmpeg", "-v", "error", "-xerror", "-i", file, "-f", "null", "-")
    return r.returncode == 0 and r.stderr.strip() == ""


def decoded_pictures(file):
    out = run("ffprobe", "-v", "error", "-select_streams", "v", "-count_frames", "-show_entries",
              "stream=nb_read_frames", "-of", "csv=p=0", file).stdout
    return int(out.strip().strip(",") or 0)


def summary_pictures(name):
    text = open(path(name, "log"), errors="replace").read().replace("\r", "\n")
    m = re.findall(r"^record: .*?: (\d+) pictures", text, re.M)
    return int(m[-1]) if m else None


f = path("svcd_48k")
check(os.path.exists(f) and decodes_cleanly(f), "svcd_48k: written, ffmpeg -xerror decodes it")
if os.path.exists(f):
    audio = probe(f, "a", "stream=codec_name,sample_rate,bit_rate")
    check(audio.get("codec_name") == "mp2" and audio.get("sample_rate") == "44100"
          and audio.get("bit_rate") == "224000",
          f"svcd_48k: MPEG audio Layer II at 44100 Hz and 224 kbit/s from a 48 kHz input (found {audio})")
    with tempfile.TemporaryDirectory() as work:
        r = run("vcdimager", "-t", "svcd", "-c", os.path.join(work, "svcd.cue"), "-b",
                os.path.join(work, "svcd.bin"), f, cwd=work)
        output = r.stdout + r.stderr
        audio_warnings = [line for line in output.splitlines() if "WARN" in line and "audio" in line]
        check(r.returncode == 0 and "finished ok" in output, "svcd_48k: vcdimager -t svcd accepts it")
        check(not audio_warnings, f"svcd_48k: vcdimager has no warning about the audio {audio_warnings}")

f = path("interrupted")
check(os.path.exists(f) and os.path.getsize(f) > 0, "interrupted: written")
if os.path.exists(f):
    check(decodes_cleanly(f), "interrupted: ffmpeg -xerror decodes it without a message")
    pictures, decoded = summary_pictures("interrupted"), decoded_pictures(f)
    # The interrupt ends the source's streams: every picture the encoder took is coded,
    # including B pictures still waiting for their next reference.
    check(pictures is not None and decoded == pictures,
          f"interrupted: {decoded} decoded pictures, the host reports {pictures}")
    check(pictures is not None and 25 <= pictures < 1500,
          f"interrupted: stopped mid-stream, after the first second and before the minute ends ({pictures})")
    data = open(f, "rb").read()
    check(len(data) % 2048 == 0 and data.endswith(b"\x00\x00\x01\xb9"),
          "interrupted: whole 2048-byte packs closed by the program end code")

# --container: the MPEG-2 preset's streams in MP4, its PSP form, AVI and ASF decode without a
# message, to the last picture the host reports.
for name, ext, container in (("mp4", "mp4", "mov,mp4"), ("psp", "mp4", "mov,mp4"), ("avi", "avi", "avi"),
                             ("asf", "asf", "asf")):
    case = f"container_{name}"
    f = path(case, ext)
    check(os.path.exists(f) and os.path.getsize(f) > 0, f"{case}: written")
    if not os.path.exists(f):
        continue
    check(decodes_cleanly(f), f"{case}: ffmpeg -xerror decodes it without a message")
    fmt = run("ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of",
              "default=nw=1:nk=1", f).stdout.strip()
    check(fmt.startswith(container), f"{case}: ffprobe finds {container} (found {fmt})")
    codecs = run("ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                 "default=nw=1:nk=1", f).stdout.split()
    check(codecs == ["mpeg2video", "mp2"], f"{case}: MPEG-2 video and Layer II audio (found {codecs})")
    pictures, decoded = summary_pictures(case), decoded_pictures(f)
    check(pictures is not None and decoded == pictures,
          f"{case}: {decoded} decoded pictures, the host reports {pictures}")

# The MPEG-4 and H.264 presets: with AAC in MP4, with Layer III in AVI; the handheld forms code
# every second picture of the 25 Hz source.
for name, ext, audio, step in (("mpeg4", "mp4", "aac", 1), ("mpeg4-divx", "avi", "mp3", 1),
                               ("mpeg4-psp", "mp4", "aac", 2), ("h264", "mp4", "aac", 1),
                               ("h264-avi", "avi", "mp3", 1), ("h264-psp", "mp4", "aac", 2)):
    video = "h264" if name.startswith("h264") else "mpeg4"
    case = f"preset_{name}"
    f = path(case, ext)
    check(os.path.exists(f) and os.path.getsize(f) > 0, f"{case}: written")
    if not os.path.exists(f):
        continue
    check(decodes_cleanly(f), f"{case}: ffmpeg -xerror decodes it without a message")
    codecs = run("ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                 "default=nw=1:nk=1", f).stdout.split()
    check(codecs == [video, audio], f"{case}: {video} video and {audio} audio (found {codecs})")
    pictures, decoded = summary_pictures(case), decoded_pictures(f)
    # (the handheld form may keep the last source picture as well)
    check(pictures is not None and 0 <= decoded - (pictures + step - 1) // step <= step - 1,
          f"{case}: {decoded} decoded pictures from the {pictures} the host reports")

# --denoise: the recordings through the Noise Reduction filter decode without a message, to the
# last picture the host reports.
for case in ("denoise_auto", "denoise_uyvy", "denoise_kind5"):
    f = path(case)
    check(os.path.exists(f) and os.path.getsize(f) > 0, f"{case}: written")
    if not os.path.exists(f):
        continue
    check(decodes_cleanly(f), f"{case}: ffmpeg -xerror decodes it without a message")
    pictures, decoded = summary_pictures(case), decoded_pictures(f)
    check(pictures is not None and pictures > 0 and decoded == pictures,
          f"{case}: {decoded} decoded pictures, the host reports {pictures}")

# Inputs scaled to the DVD picture: the recordings decode without a message at that size, to the
# last picture the host reports.
for case, wanted in (("scaled_25", "720,576"), ("scaled_2997", "720,480")):
    f = path(case)
    check(os.path.exists(f) and os.path.getsize(f) > 0, f"{case}: written")
    if not os.path.exists(f):
        continue
    check(decodes_cleanly(f), f"{case}: ffmpeg -xerror decodes it without a message")
    size = run("ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=width,height",
               "-of", "csv=p=0", f).stdout.strip()
    size = ",".join(size.split(",")[:2])  # a program stream's row carries an empty third field
    check(size == wanted, f"{case}: {wanted.replace(',', 'x')} pictures (found {size})")
    pictures, decoded = summary_pictures(case), decoded_pictures(f)
    check(pictures is not None and pictures > 0 and decoded == pictures,
          f"{case}: {decoded} decoded pictures, the host reports {pictures}")

# The WMV9 preset: VC-1 (Main profile at the Video Encoder's 640x576 default) with WMA 2 in ASF.
case = "preset_wmv9"
f = path(case, "asf")
check(os.path.exists(f) and os.path.getsize(f) > 0, f"{case}: written")
if os.path.exists(f):
    check(decodes_cleanly(f), f"{case}: ffmpeg -xerror decodes it without a message")
    codecs = run("ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                 "default=nw=1:nk=1", f).stdout.split()
    check(codecs == ["wmv3", "wmav2"], f"{case}: VC-1 Simple/Main video and WMA 2 audio (found {codecs})")
    size = run("ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=width,height",
               "-of", "csv=p=0", f).stdout.strip()
    check(size == "640,576", f"{case}: 640x576 pictures (found {size})")
    pictures, decoded = summary_pictures(case), decoded_pictures(f)
    check(pictures is not None and decoded == pictures,
          f"{case}: {decoded} decoded pictures, the host reports {pictures}")

print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
