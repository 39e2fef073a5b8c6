/*
 * Feeds a multiplexing engine from memory and takes its output apart again. The cutters turn an
 * elementary stream into timed byte ranges, and QueueUnits copies them into a queue as whole units
 * or fixed-size chunks. The worker loop reads the queue through Peek while the sink gathers
 * delivered blocks in byte vectors, one per output file. ProgramStreamReader walks such a vector
 * and rebuilds packs, packets and payloads, so that a test can compare them with its input. Queues
 * must be filled before the loop starts, since WaitPeek does not wait.
 */
#include "tests/portable/mux_engine/mux_test_support.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "tests/portable/mux_engine/peer_tools.h"

// The same 65536-byte buffer is handed out each time whatever size is asked for, so a request must
// not exceed that, and DeliverBlock has to copy the data before it returns the buffer for
// refilling.
uint8_t* MemoryBlockSink::GetBuffer(uint32_t blockSize) { return buffer_.data(); }

uint8_t* MemoryBlockSink::DeliverBlock(const MuxBlock& block, uint32_t length) {
  // A negative failAfter never fails. With 2, two deliveries count it down to 0, and the third and
  // all later ones return null. Zero-length deliveries count too.
  if (failAfter == 0) return nullptr;
  if (failAfter > 0) --failAfter;
  if (length == 0) {
    // The new file is opened only by the next appended block, so a discontinuity at the very end
    // leaves no empty file behind.
    discontinuity_ = true;
    return buffer_.data();
  }
  if (block.Kind == kBlockPositionedWrite) {
    // For a positioned write Scr is a byte offset in the current file, not a clock value. Writing
    // 4 bytes at 10 into a file of 8 grows it to 14 with zeros in the gap. Such writes are not
    // listed in blocks.
    std::vector<uint8_t>& file = files.back();
    if (file.size() < block.Scr + length) file.resize(block.Scr + length);
    std::memcpy(file.data() + block.Scr, block.Data, length);
  } else {
    if (discontinuity_) files.emplace_back();
    discontinuity_ = false;
    std::vector<uint8_t>& file = files.back();
    // Recorded before the insert, while file.size() is still the offset at which this block
    // begins.
    blocks.push_back({block.Kind, block.Scr, block.ByteRate, length, file.size(),
                      static_cast<uint32_t>(files.size() - 1)});
    file.insert(file.end(), block.Data, block.Data + length);
  }
  return buffer_.data();
}

// Leaves the entry in the queue; only Pop removes it. The sample points into the front chunk's own
// bytes, so it is valid until that Pop. For an empty queue or an end marker, *sample is left
// untouched.
MuxQueueEntry MemoryQueue::Peek(MuxQueuedSample* sample) {
  if (chunks.empty()) return MuxQueueEntry::kNone;
  const QueuedChunk& p = chunks.front();
  if (p.End) return MuxQueueEntry::kEndOfStream;
  *sample = {p.Bytes.data(), static_cast<uint32_t>(p.Bytes.size()), p.TimeValid, p.Start,
             p.NavigationMark};
  return MuxQueueEntry::kSample;
}

MuxQueueEntry MemoryQueue::WaitPeek(uint32_t, MuxQueuedSample* sample) { return Peek(sample); }

std::vector<TestUnit> CutVideoUnits(const std::vector<uint8_t>& es, double fps, double start) {
  std::vector<TestUnit> units;
  // Offset of the first sequence (0xB3) or group (0xB8) header since the last picture, or -1. It
  // makes a picture's unit begin at its headers instead of at its picture start code.
  int64_t headerStart = -1;
  uint32_t pictures = 0, gopBase = 0;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    if (code == 0xB3 || code == 0xB8) {
      if (headerStart < 0) headerStart = static_cast<int64_t>(i);
      // temporal_reference restarts in each group, so the pictures counted so far become the base
      // of the display order. With 12 pictures before the group, reference 2, 25 frames/s and
      // start 1.0, the time is 1.0 + 14 / 25 = 1.56 s.
      if (code == 0xB8) gopBase = pictures;
    } else if (code == 0x00 && i + 5 < es.size()) {
      const uint32_t unitStart = headerStart >= 0 ? static_cast<uint32_t>(headerStart)
                                                  : static_cast<uint32_t>(i);
      // A unit's length is known only when the next one begins; the last unit is closed after the
      // loop.
      if (!units.empty()) units.back().Length = unitStart - units.back().Offset;
      headerStart = -1;
      // The ten bits of temporal_reference straddle two bytes, and the three bits of the picture
      // type follow them.
      const uint32_t tref = (es[i + 4] << 2) | (es[i + 5] >> 6);
      const uint32_t type = (es[i + 5] >> 3) & 7;
      units.push_back({unitStart, 0, start + (gopBase + tref) / fps, type, tref});
      ++pictures;
    }
  }
  if (!units.empty()) {
    units.front().Length += units.front().Offset;  // leading bytes stay with the first picture
    units.front().Offset = 0;
    units.back().Length = static_cast<uint32_t>(es.size()) - units.back().Offset;
  }
  return units;
}

std::vector<TestUnit> ProbeAudioUnits(const std::string& path, double start) {
  std::vector<TestUnit> units;
  std::string text;
  const std::string command = "ffprobe -v error -show_packets -show_entries packet=pts_time,size,pos "
                              "-of compact=p=0 \"" + path + "\"";
  // If ffprobe fails the list is empty, which a caller sees as a stream without units.
  if (RunCommand(command, &text) != 0) return units;
  for (const auto& fields : SplitLines(text, '|')) {
    std::map<std::string, std::string> kv;
    for (const std::string& f : fields) {
      // A line such as pts_time=0.024|size=576|pos=576 gives offset 576, length 576 and start +
      // 0.024. A key that is absent reads as an empty string and so as 0.
      const size_t eq = f.find('=');
      if (eq != std::string::npos) kv[f.substr(0, eq)] = f.substr(eq + 1);
    }
    units.push_back({static_cast<uint32_t>(std::strtoul(kv["pos"].c_str(), nullptr, 10)),
                     static_cast<uint32_t>(std::strtoul(kv["size"].c_str(), nullptr, 10)),
                     start + std::strtod(kv["pts_time"].c_str(), nullptr), 0, 0});
  }
  return units;
}

std::vector<TestUnit> CutLpcmUnits(const std::vector<uint8_t>& pcm, uint32_t blockBytes,
                                   uint32_t bytesPerSecond, double start) {
  std::vector<TestUnit> units;
  // blockBytes must not be 0, or the offset would never advance. The last block may be shorter. At
  // 192000 bytes/s, blocks of 1920 bytes are 0.01 s apart.
  for (uint32_t o = 0; o < pcm.size(); o += blockBytes) {
    const uint32_t n = std::min<uint32_t>(blockBytes, static_cast<uint32_t>(pcm.size()) - o);
    units.push_back({o, n, start + static_cast<double>(o) / bytesPerSecond, 0, 0});
  }
  return units;
}

void QueueUnits(MemoryQueue& queue, const std::vector<uint8_t>& es,
                const std::vector<TestUnit>& units, uint32_t chunkBytes) {
  // Seconds become 100 ns ticks, rounded to the nearest: 1.0 gives 10000000.
  auto at = [](double seconds) { return static_cast<int64_t>(seconds * 1e7 + 0.5); };
  if (chunkBytes == 0) {
    for (const TestUnit& u : units) {
      queue.chunks.push_back({std::vector<uint8_t>(es.begin() + u.Offset,
                                                   es.begin() + u.Offset + u.Length),
                              u.Time >= 0, u.Time >= 0 ? at(u.Time) : 0, false});
    }
  } else {
    // A chunk has the time of the first unit that commences in it; a picture commences at its
    // picture start code, after the sequence and group headers that lead it.
    std::vector<uint32_t> commence;
    for (const TestUnit& u : units) {
      // Audio units have picture type 0 and commence at their offset. So does a picture whose
      // start code is not found in its range.
      uint32_t at = u.Offset;
      if (u.PictureType != 0) {
        for (uint32_t i = u.Offset; i + 3 < u.Offset + u.Length; ++i) {
          if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) {
            at = i;
            break;
          }
        }
      }
      commence.push_back(at);
    }
    // Units and chunks are walked together, so the commence offsets must ascend. With units at 0,
    // 576, 1152 and chunks of 1000, the first chunk gets the time of unit 0 and the second skips
    // 576 and gets that of 1152. A chunk in which no unit commences is untimed.
    size_t next = 0;
    for (uint32_t o = 0; o < es.size(); o += chunkBytes) {
      const uint32_t end = std::min<uint32_t>(o + chunkBytes, static_cast<uint32_t>(es.size()));
      while (next < units.size() && commence[next] < o) ++next;
      const bool timed = next < units.size() && commence[next] < end;
      queue.chunks.push_back({std::vector<uint8_t>(es.begin() + o, es.begin() + end), timed,
                              timed ? at(units[next].Time) : 0, false});
    }
  }
  queue.chunks.push_back({{}, false, 0, true});
}

namespace {

// Joins the 33 bits of a time stamp, stored as 3, 15 and 15 bits with a marker bit after each
// group, which the shifts drop.
uint64_t ReadTimeStamp(const uint8_t* b) {
  return (static_cast<uint64_t>((b[0] >> 1) & 7) << 30) | (static_cast<uint64_t>(b[1]) << 22) |
         (static_cast<uint64_t>(b[2] >> 1) << 15) | (static_cast<uint64_t>(b[3]) << 7) |
         (b[4] >> 1);
}

}  // namespace

ProgramStreamReader::ProgramStreamReader(const std::vector<uint8_t>& bytes) {
  const size_t n = bytes.size();
  const uint8_t* b = bytes.data();
  size_t pos = 0;
  bool mpeg2 = false;
  auto fail = [&](const std::string& what) {
    Error = what + " at " + std::to_string(pos);
  };
  while (pos < n && Error.empty()) {
    // Advances one byte at a time, so a run of zeros that leads straight into a start code is left
    // exactly at 00 00 01. Any non-zero byte out of place falls through to the error below.
    if (b[pos] == 0 && (pos + 3 >= n || b[pos + 1] != 0 || b[pos + 2] != 1)) {
      ++pos;  // zero bytes outside packets
      continue;
    }
    if (pos + 4 > n || b[pos] != 0 || b[pos + 1] != 0 || b[pos + 2] != 1) {
      fail("no start code");
      break;
    }
    const uint8_t id = b[pos + 3];
    if (id == 0xBA) {
      PackRecord pack{pos, 0, 0, 0, false, false, false};
      // A pack extends to the next pack header, so its size takes in padding and end codes too.
      if (!Packs.empty()) Packs.back().Size = pos - Packs.back().Offset;
      const uint8_t* h = b + pos;
      // The bits 01 after the start code mark an MPEG-2 pack header. The choice is kept in mpeg2,
      // because the packets that follow are parsed by the same version.
      if ((h[4] & 0xC0) == 0x40) {
        mpeg2 = true;
        const uint64_t base = (static_cast<uint64_t>((h[4] >> 3) & 7) << 30) |
                              (static_cast<uint64_t>(h[4] & 3) << 28) |
                              (static_cast<uint64_t>(h[5]) << 20) |
                              (static_cast<uint64_t>(h[6] >> 3) << 15) |
                              (static_cast<uint64_t>(h[6] & 3) << 13) |
                              (static_cast<uint64_t>(h[7]) << 5) | (h[8] >> 3);
        const uint32_t ext = ((h[8] & 3) << 7) | (h[9] >> 1);
        // Counts 27 MHz ticks: a base of 90000 (one second at 90 kHz) gives 27000000. MPEG-1 has
        // no extension, and its value is multiplied by 300 to have the same unit.
        pack.Scr = base * 300 + ext;
        pack.MuxRate = (h[10] << 14) | (h[11] << 6) | (h[12] >> 2);
        pos += 14 + (h[13] & 7);
      } else {
        mpeg2 = false;
        pack.Scr = ReadTimeStamp(h + 4) * 300;
        pack.MuxRate = ((h[9] & 0x7F) << 15) | (h[10] << 7) | (h[11] >> 1);
        pos += 12;
      }
      pack.Mpeg2 = mpeg2;
      Packs.push_back(pack);
      continue;
    }
    if (id == 0xB9) {
      EndCode = true;
      ++EndCodes;
      pos += 4;
      continue;
    }
    // Later steps use Packs.back() and Packs.size() - 1, so no packet may come before the first
    // pack.
    if (Packs.empty() || pos + 6 > n) {
      fail("packet outside a pack");
      break;
    }
    const uint32_t length = (b[pos + 4] << 8) | b[pos + 5];
    const size_t end = pos + 6 + length;
    if (end > n) {
      fail("packet beyond the data");
      break;
    }
    if (id == 0xBB) {
      Packs.back().HasSystemHeader = true;
      // The first entry of each stream counts (VideoCD lists the streams in two headers).
      for (size_t e = pos + 12; e + 3 <= end; e += 3) {
        const uint32_t scale = (b[e + 1] & 0x20) ? 1024 : 128;
        // insert keeps an entry that is already there. A bound of 232 with the scale bit set is
        // 232 * 1024 = 237568 bytes.
        BufferBounds.insert({b[e], (((b[e + 1] & 0x1F) << 8) | b[e + 2]) * scale});
      }
    } else if (id == 0xBF) {
      // Only substream 0x00 counts, so a second 0xBF packet with another substream in the same
      // pack does not add the pack again.
      if (length > 0 && b[pos + 6] == 0x00) {
        Packs.back().HasNavigation = true;
        const size_t start = Packs.back().Offset;
        NavPacks.emplace_back(b + start, b + std::min(n, start + 2048));
      }
    } else if (id == 0xE0 || id == 0xC0 || id == 0xBD) {
      PesRecord r{id, 0, false, false, 0, 0, 0, 0, false, Packs.size() - 1, 0, 0};
      size_t p = pos + 6;
      if (mpeg2) {
        const uint8_t flags = b[pos + 7];
        // The header length byte gives the payload's start, so stuffing and fields that are not
        // read are passed over whatever p has reached.
        const size_t payload = pos + 9 + b[pos + 8];
        p = pos + 9;
        if (flags & 0x80) {
          r.HasPts = true;
          r.Pts = ReadTimeStamp(b + p);
          p += 5;
        }
        if ((flags & 0xC0) == 0xC0) {
          r.HasDts = true;
          r.Dts = ReadTimeStamp(b + p);
          p += 5;
        }
        if (flags & 1) {
          const uint8_t ext = b[p];
          size_t q = p + 1;
          if (ext & 0x80) q += 16;             // PES_private_data
          if (ext & 0x40) q += 1 + b[q];       // pack_header_field
          if (ext & 0x20) q += 2;              // program_packet_sequence_counter
          if (ext & 0x10) {
            r.HasStd = true;
            r.StdBytes = (((b[q] & 0x1F) << 8) | b[q + 1]) * ((b[q] & 0x20) ? 1024 : 128);
          }
        }
        p = payload;
      } else {
        while (p < end && b[p] == 0xFF) ++p;
        // MPEG-1 has no header length: after the 0xFF stuffing, the top bits of each byte tell
        // which field comes next, so the fields must be tested in this order.
        if ((b[p] & 0xC0) == 0x40) {
          r.HasStd = true;
          r.StdBytes = (((b[p] & 0x1F) << 8) | b[p + 1]) * ((b[p] & 0x20) ? 1024 : 128);
          p += 2;
        }
        if ((b[p] >> 4) == 2) {
          r.HasPts = true;
          r.Pts = ReadTimeStamp(b + p);
          p += 5;
        } else if ((b[p] >> 4) == 3) {
          r.HasPts = r.HasDts = true;
          r.Pts = ReadTimeStamp(b + p);
          r.Dts = ReadTimeStamp(b + p + 5);
          p += 10;
        } else if (b[p] == 0x0F) {
          ++p;
        } else {
          fail("bad MPEG-1 packet header");
          break;
        }
      }
      if (p > end) {
        fail("packet header beyond the packet");
        break;
      }
      if (id == 0xBD) {
        r.SubstreamId = b[p];
        // LPCM (0xA0 to 0xA7) has a 7-byte private header and AC-3 (0x80 to 0x87) one of 4, both
        // counted from the substream byte.
        const size_t skip = (r.SubstreamId & 0xF8) == 0xA0 ? 7 : (r.SubstreamId & 0xF8) == 0x80 ? 4 : 0;
        if (skip == 0) {  // the time-shift trailer: four bytes for the sector stamp
          pos = end;
          continue;
        }
        r.PrivateFrames = b[p + 1];
        r.PrivatePointer = (b[p + 2] << 8) | b[p + 3];
        p += skip;
      }
      std::vector<uint8_t>& data = id == 0xE0 ? Video : Audio;
      // Taken before the insert, so it is the index of this payload's first byte in Video or
      // Audio.
      r.StreamOffset = data.size();
      r.FileOffset = p;
      r.PayloadLength = static_cast<uint32_t>(end - p);
      data.insert(data.end(), b + p, b + end);
      Pes.push_back(r);
    } else if (id != 0xBE) {
      fail("unexpected stream id " + std::to_string(id));
      break;
    }
    pos = end;
  }
  // No pack header follows the last pack, so it takes the rest of the data.
  if (!Packs.empty()) Packs.back().Size = n - Packs.back().Offset;
}

std::vector<uint8_t> MultiplexFiles(uint32_t mode, const std::string& videoPath,
                                    const std::string& audioPath, uint32_t audioKind,
                                    uint32_t sampleRate, uint32_t navigationMark) {
  const std::vector<uint8_t> video = ReadFileBytes(videoPath);
  const std::vector<uint8_t> audio = ReadFileBytes(audioPath);
  MemoryBlockSink sink;
  MemoryHost host;
  QueueUnits(host.queues[1], video, CutVideoUnits(video, 25.0, 1.0), 0);
  // Set after queueing, as QueueUnits leaves the mark at 0.
  for (QueuedChunk& chunk : host.queues[1].chunks) chunk.NavigationMark = navigationMark;
  QueueUnits(host.queues[0], audio,
             audioKind == kMuxAudioLpcm ? CutLpcmUnits(audio, 1920, sampleRate * 4, 1.0)
                                        : ProbeAudioUnits(audioPath, 1.0),
             0);
  MuxAudioInfo info{};
  info.Channels = 2;
  info.SamplesPerSec = sampleRate;
  info.BitsPerSample = 16;
  MuxEngineParams p{};
  p.HasAudio = p.HasVideo = 1;
  p.Mode = mode;
  p.Sink = &sink;
  p.AudioKind = audioKind;
  p.AudioFormat = &info;
  MuxEngine engine;
  // An unfinished run gives an empty vector, which no completed stream with a pack would be.
  if (RunMuxWorkerLoop(engine, p, host) != MuxWorkerResult::kCompleted) return {};
  return sink.files[0];
}
