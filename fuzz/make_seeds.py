"""Lays the streams made by make_seeds.sh out as each fuzz target reads its input."""
import os
import struct
import sys

work, corpus = sys.argv[1], sys.argv[2]


def read(name, limit=None):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        return None
    data = open(path, 'rb').read()
    return data[:limit] if limit else data


def write(target, name, data):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, 'seed-' + name), 'wb').write(data)


def chunks(data, size, step_ms, timed=True):
    """Samples of size bytes, each flags (bit 0 time valid), time step, length, bytes."""
    out = b''
    for i in range(0, len(data), size):
        piece = data[i:i + size]
        out += struct.pack('<BhH', 1 if timed else 0, step_ms if i else 0, len(piece)) + piece
    return out


video = {'mpeg2': read('mpeg2.m2v'), 'mpeg1': read('mpeg1.m1v'), 'mpeg4': read('mpeg4.m4v'),
         'h264': read('h264.264')}
audio = {'mp2': read('audio.mp2'), 'mp3': read('audio.mp3'), 'ac3': read('audio.ac3'),
         'aac': read('audio.aac'), 'lpcm': read('audio.lpcm', 4800)}

# fuzz_stream_headers: selector (parser, stream type), then the unit.
for name, stream_type in (('mpeg1', 0), ('mpeg2', 1), ('mpeg4', 2)):
    write('fuzz_stream_headers', 'video-' + name, bytes([stream_type << 3]) + video[name][:3000])
if video['h264']:
    write('fuzz_stream_headers', 'video-h264', bytes([4 << 3]) + video['h264'][:3000])
    write('fuzz_stream_headers', 'probe-h264', bytes([1]) + video['h264'][:3000])
for name, parser in (('mp2', 4), ('mp3', 4), ('ac3', 5), ('aac', 6)):
    write('fuzz_stream_headers', 'audio-' + name, bytes([parser]) + audio[name][:2000])

# fuzz_stream_splitter: setup (stream, kind), then chunks.
for name in ('mpeg1', 'mpeg2', 'mpeg4'):
    write('fuzz_stream_splitter', 'video-' + name, bytes([1]) + chunks(video[name][:9000], 1000, 40))
for name, kind in (('mp2', 1), ('mp3', 2), ('ac3', 3), ('lpcm', 0)):
    write('fuzz_stream_splitter', 'audio-' + name,
          bytes([(kind + 1) << 1]) + chunks(audio[name][:6000], 1000, 20))
write('fuzz_stream_splitter', 'audio-unknown-mp2', bytes([0]) + chunks(audio['mp2'][:4000], 700, 20))


def worker(mode, streams, kinds, audio_format, v, a, vchunk, achunk):
    """Set-up, an empty pin description, then video and audio samples interleaved."""
    head = bytes([mode, streams, kinds, audio_format, 0])
    head += struct.pack('<HHBBIHHB', 176, 144, 4, 3, 300000, 25, 1, 0)
    vs = [v[i:i + vchunk] for i in range(0, len(v), vchunk)] if v else []
    aus = [a[i:i + achunk] for i in range(0, len(a), achunk)] if a else []
    body = b''
    for i in range(max(len(vs), len(aus))):
        if i < len(vs):
            body += struct.pack('<BhH', 1 | 2, 40 if i else 1000, len(vs[i])) + vs[i]
        if i < len(aus):
            body += struct.pack('<BhH', 0 | 2, 0, len(aus[i])) + aus[i]
    return head + body


# Modes: 1 generic, 2 VideoCD, 3 SVCD, 4 DVD, 7 HD; audio kinds 0 MPEG, 1 LPCM, 2 AC-3.
write('fuzz_mux_worker', 'generic-mpeg1-mp2', worker(1, 3, 0, 1, video['mpeg1'][:6000], audio['mp2'][:1728], 1500, 576))
write('fuzz_mux_worker', 'dvd-mpeg2-ac3', worker(4, 3, 2, 1, video['mpeg2'][:6000], audio['ac3'][:1536], 1500, 768))
write('fuzz_mux_worker', 'dvd-mpeg2-lpcm', worker(4, 3, 1, 1, video['mpeg2'][:6000], audio['lpcm'][:1920], 1500, 960))
write('fuzz_mux_worker', 'svcd-mpeg2-mp2-framed-audio',
      worker(3, 3 | 4, 0, 1, video['mpeg2'][:6000], audio['mp2'][:1728], 1500, 576))
write('fuzz_mux_worker', 'vcd-mpeg1-only', worker(2, 2, 0, 1, video['mpeg1'][:6000], None, 1200, 0))
write('fuzz_mux_worker', 'hd-mpeg2-mp2', worker(7, 3, 0, 1, video['mpeg2'][:6000], audio['mp2'][:1728], 2000, 576))

# fuzz_video_input_format: kind, FourCC index, sample length, rate index, preset, block.
def vih(width, height, period, kind, interlace=0, ax=0, ay=0):
    target = struct.pack('<iiii', 0, 0, width, height)
    common = target + target + struct.pack('<IIq', 0, 0, period)
    bmi = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 16, 0, width * height * 2, 0, 0, 0, 0)
    if kind == 1:
        return common + bmi
    return common + struct.pack('<IIIIII', interlace, 0, ax, ay, 0, 0) + bmi


for name, kind, fourcc, w, h, period, inter in (('vih-yuy2-720x576', 1, 1, 720, 576, 400000, 0),
                                                 ('vih2-uyvy-720x480', 2, 0, 720, 480, 333667, 1),
                                                 ('vih-i420-352x288', 1, 4, 352, 288, 400000, 0),
                                                 ('vih2-nv12-fields', 2, 5, 720, 576, 200000, 3)):
    block = vih(w, h, period, kind, inter, 16, 9)
    write('fuzz_video_input_format', name, bytes([kind, fourcc]) + struct.pack('<I', w * h * 2) +
          bytes([6, 4]) + block)


# fuzz_audio_format: choice, settings, input block, output block, PCM.
def wave(tag, channels, rate, bits, avg):
    return struct.pack('<HHIIHHH', tag, channels, rate, avg, channels * bits // 8, bits, 0)


pcm = read('audio.lpcm', 4608) or bytes(4608)
pcm_le = b''.join(pcm[i + 1:i + 2] + pcm[i:i + 1] for i in range(0, len(pcm), 2))
# Choice: subtype 1 DVD LPCM, 2 MPEG-2 audio, 3 MPEG-1 payload; 0x10 takes the filter's proposal.
for name, choice, codec, out in (('mpeg1-layer2', 3, 1, wave(0x50, 2, 48000, 0, 24000)),
                                 ('mpeg2-audio', 2, 9, wave(0, 2, 48000, 0, 48000)),
                                 ('dvd-lpcm', 1, 7, wave(0, 2, 48000, 16, 192000)),
                                 ('proposed-dvd-lpcm', 0x11, 7, b''),
                                 ('proposed-vcd', 0x10, 4, b'')):
    settings = struct.pack('<BBIBBI', codec, 0, 0, 0, 0, 0)
    inp = wave(1, 2, 48000, 16, 192000)
    write('fuzz_audio_format', name, bytes([choice]) + settings + bytes([len(inp)]) + inp +
          bytes([len(out)]) + out + pcm_le)

# fuzz_h264_decoder: piece seed, format byte, skip mask, then the stream.
for name in ('x264-ref3', 'x264-slices', 'x264-hrd', 'x264-intra', 'x264-cabac', 'x264-b', 'x264-high',
             'x264-high-cavlc', 'x264-high-qp1'):
    stream = read(name + '.264')
    if stream:
        write('fuzz_h264_decoder', name, struct.pack('<I', 0x2545) + bytes([0x10, 0]) + stream[:20000])
