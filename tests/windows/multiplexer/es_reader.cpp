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
      if (!headerPending) unitStart = i;
      headerPending = true;
    } else if (code == 0x00) {
      starts.push_back(headerPending ? unitStart : i);
      headerPending = false;
    }
  }
  std::vector<AccessUnit> units;
  for (size_t k = 0; k < starts.size(); ++k) {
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
  for (size_t o = 0, n = 0; o + kFrameBytes <= es.size(); o += kFrameBytes, ++n)
    units.push_back({std::vector<uint8_t>(es.begin() + o, es.begin() + o + kFrameBytes),
                     static_cast<int64_t>(n) * 240000});
  return units;
}
