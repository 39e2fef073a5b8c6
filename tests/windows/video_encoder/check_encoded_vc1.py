#!/usr/bin/env python3
"""Checks the VC-1 streams the Video Encoder's real-graph test wrote under Wine (Simple and Main
pictures in an RCV file, Advanced ones as an elementary stream behind the codec private data):
each decodes with ffmpeg -xerror, ffprobe reads the profile the name gives and the input's size,
and there are as many decoded frames as timed samples and as source pictures taken, on the
source's frame grid; the Advanced stream's pictures are interlaced frames."""
import os
import subprocess
import sys

PROFILES = {"simple": "Simple", "main": "Main", "interlaced": "Advanced"}


def read_facts(path):
    facts = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            words = line.split()
            if words:
                facts[words[0]] = words[1:]
    return facts


def probe(path, demuxer, entries, extra=()):
    out = subprocess.run(["ffprobe", "-v", "error", "-f", demuxer, *extra, "-select_streams", "v:0",
                          "-show_entries", entries, "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout
    return out.strip().split(",")


def check(coded, name):
    facts = read_facts(os.path.join(coded, name + ".facts"))
    advanced = name.endswith("interlaced")
    path = os.path.join(coded, name + (".vc1" if advanced else ".rcv"))
    demuxer = "vc1" if advanced else "vc1test"
    decode = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-f", demuxer, "-i", path, "-f", "null", "-"],
                            capture_output=True, text=True)
    # The RCV reader reports the end of the file as an input/output error; nothing else may be said.
    said = [l for l in decode.stderr.splitlines() if l.strip() and not l.endswith("Input/output error")]
    if said or (decode.returncode != 0 and advanced):
        return "ffmpeg -xerror does not decode the stream:\n" + decode.stderr
    frames_in = int(facts["not_dropped"][0]) + int(facts["duplicates"][0])
    period = int(facts["frame_period"][0])
    timed = int(facts["samples_timed"][0])
    decoded = int(probe(path, demuxer, "stream=nb_read_frames", ["-count_frames"])[0])
    profile, width, height = probe(path, demuxer, "stream=profile,width,height")
    line = f"{name}: {frames_in} pictures taken, {timed} timed samples, {decoded} decoded, {profile} {width}x{height}"
    faults = []
    if not (timed == decoded == frames_in):
        faults.append("frame counts differ")
    if f"{width}x{height}" != facts["size"][0]:
        faults.append("not the size " + facts["size"][0])
    wanted = [v for k, v in PROFILES.items() if name.endswith(k)]
    if [profile] != wanted:
        faults.append(f"profile {profile}, not {wanted}")
    if advanced:
        # The interlace kept: every picture an interlaced frame.
        flags = subprocess.run(["ffprobe", "-v", "error", "-f", demuxer, "-show_entries", "frame=interlaced_frame",
                                "-of", "csv=p=0", path], check=True, capture_output=True, text=True).stdout.split()
        if flags.count("1") != decoded:
            faults.append(f"{flags.count('1')} of {decoded} pictures interlaced frames")
    times = sorted(int(t) for t in facts["sample_times"])
    for k, t in enumerate(times):
        if abs(t - k * period) > 1:
            faults.append(f"sample {k} at {t}, not {k * period}")
            break
    if faults:
        return line + ": " + "; ".join(faults)
    print(line)
    return None


def main():
    coded = os.path.join(sys.argv[1], "coded")
    status = 0
    for name in sys.argv[2:]:
        try:
            fault = check(coded, name)
        except (OSError, KeyError, ValueError, IndexError, subprocess.CalledProcessError) as e:
            fault = f"unreadable: {e}"
        if fault:
            print(fault if fault.startswith(name + ":") else f"{name}: {fault}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
