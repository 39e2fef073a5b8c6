#!/usr/bin/env python3
"""Checks the H.264 byte streams the Video Encoder's real-graph test wrote under Wine: each
decodes with ffmpeg -xerror, has the input's size and the coded rate the test names, holds as
many decoded frames as slices (one per picture), as timed samples and as source pictures taken
(with decimation, every n-th place from the first picture on, and the last picture on the place
after it when it falls between two), and the sample times are those places on the source's
frame grid."""
import os
import subprocess
import sys


def read_facts(path):
    facts = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            words = line.split()
            if words:
                facts[words[0]] = words[1:]
    return facts


def count_slices(stream):
    count, at = 0, stream.find(b"\x00\x00\x01")
    while at >= 0 and at + 3 < len(stream):
        if stream[at + 3] & 31 in (1, 5):
            count += 1
        at = stream.find(b"\x00\x00\x01", at + 3)
    return count


def probe(path, entries, extra=()):
    out = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", *extra, "-select_streams", "v:0",
                          "-show_entries", entries, "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout
    return out.strip().split(",")


def check(coded, name):
    facts = read_facts(os.path.join(coded, name + ".facts"))
    path = os.path.join(coded, name + ".264")
    with open(path, "rb") as f:
        stream = f.read()
    decode = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-f", "h264", "-i", path, "-f", "null", "-"],
                            capture_output=True, text=True)
    if decode.returncode != 0 or decode.stderr.strip():
        return "ffmpeg -xerror does not decode the stream:\n" + decode.stderr

    frames_in = int(facts["frames_in"][0])
    duplicates = int(facts["duplicates"][0])
    not_taken = frames_in - int(facts["not_dropped"][0])
    decimation = int(facts["decimation"][0])
    period = int(facts["frame_period"][0])
    places = frames_in + duplicates - not_taken
    expected = (places - 1 + decimation - 1) // decimation + 1
    slices = count_slices(stream)
    timed = int(facts["samples_timed"][0])
    decoded = int(probe(path, "stream=nb_read_frames", ["-count_frames"])[0])
    width, height, rate = probe(path, "stream=width,height,r_frame_rate")
    line = (f"{name}: {frames_in} in, 1 in {decimation} coded -> {expected} expected; {slices} slices, "
            f"{timed} timed samples, {decoded} decoded, {width}x{height} at {rate}")
    faults = []
    if not (slices == timed == decoded == expected):
        faults.append("frame counts differ")
    if f"{width}x{height}" != facts["size"][0]:
        faults.append("not the size " + facts["size"][0])
    if rate != facts["frame_rate"][0]:
        faults.append("not coded at " + facts["frame_rate"][0])
    times = sorted(int(t) for t in facts["sample_times"])
    if len(times) != timed:
        faults.append(f"{len(times)} sample times listed for {timed} timed samples")
    for k, t in enumerate(times):
        if abs(t - k * decimation * period) > 1:
            faults.append(f"sample {k} at {t}, not {k * decimation * period}")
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
