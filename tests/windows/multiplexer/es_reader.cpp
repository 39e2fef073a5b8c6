/*
 * Splits elementary streams held in memory into access units, each a copy of its bytes with a time
 * worked out from the unit's index. Video is cut at start codes, audio in fixed steps or by the
 * length in each frame header. An empty stream gives no units.
 */
#include "tests/windows/multiplexer/es_reader.h"


std::vector<AccessUnit> CutVideoPictures(const std::vector<uint8_t>& es) {
  // A unit starts at the first header before each picture start code (00 00 01 00).
  std::vector<size_t> starts;
  bool headerPending = false;
  size_t unitStart = 0;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    if (code == 0xB3 || code == 0xB8) {
      // Only the first header of a run sets the start, so a sequence header and the GOP header
      // after it stay in one unit.
      if (!headerPending) unitStart = i;
      headerPending = true;
    } else if (code == 0x00) {
      starts.push_back(headerPending ? unitStart : i);
      headerPending = false;
    }
  }
  std::vector<AccessUnit> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // The last picture runs to the end of the stream.
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    units.push_back({std::vector<uint8_t>(es.begin() + starts[k], es.begin() + end),
                     static_cast<int64_t>(k) * 400000});
  }
  return units;
}

std::vector<AccessUnit> CutAudioFrames(const std::vector<uint8_t>& es) {
  // 1152 samples at 48 kHz and 192 kbit/s: 576 bytes, no padding.
  constexpr size_t kFrameBytes = 576;
  std::vector<AccessUnit> units;
  // A shorter rest at the end is dropped.
  for (size_t o = 0, n = 0; o + kFrameBytes <= es.size(); o += kFrameBytes, ++n)
    units.push_back({std::vector<uint8_t>(es.begin() + o, es.begin() + o + kFrameBytes),
                     static_cast<int64_t>(n) * 240000});
  return units;
}

std::vector<AccessUnit> CutLayer2Frames(const std::vector<uint8_t>& es) {
  static const int kKbps[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
  static const int kRates[4] = {44100, 48000, 32000, 0};
  std::vector<AccessUnit> units;
  size_t o = 0;
  for (int64_t n = 0; o + 4 <= es.size(); ++n) {
    if (es[o] != 0xFF || (es[o + 1] & 0xFE) != 0xFC) break;  // MPEG-1 Layer II sync
    const int kbps = kKbps[es[o + 2] >> 4];
    const int rate = kRates[(es[o + 2] >> 2) & 3];
    const int padding = (es[o + 2] >> 1) & 1;
    if (kbps == 0 || rate == 0) break;
    // 192 kbit/s at 48 kHz gives 144 * 192000 / 48000 = 576 bytes; 224 kbit/s at 44.1 kHz gives
    // 731, or 732 with padding.
    const size_t length = static_cast<size_t>(144 * kbps * 1000 / rate + padding);
    if (o + length > es.size()) break;
    units.push_back({std::vector<uint8_t>(es.begin() + o, es.begin() + o + length), n * 1152 * 10000000 / rate});
    o += length;
  }
  return units;
}
