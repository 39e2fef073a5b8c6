// The per-macroblock decision record that the picture analysis fills and the coders read.
#pragma once
#include <cstdint>

// Flags in the layout of the MPEG macroblock_type.
enum MacroblockFlags : int32_t {
  kMbIntra = 0x01,
  kMbPattern = 0x02,   // coded blocks present; set by the macroblock layer only
  kMbBackward = 0x04,
  kMbForward = 0x08,
  kMbQuant = 0x10,     // a new quantiser_scale_code is sent; set by the macroblock layer only
  kMbFieldDct = 0x20,
  kMbAcPrediction = 0x40,
  kMbFieldMotion = 0x80,
};

struct MacroblockRecord {
  int32_t flags = 0;
  int32_t intraCost = 0;
  int32_t forwardVector = 0;   // horizontal in the low 16 bits, vertical in the high 16 bits
  int32_t backwardVector = 0;
  int32_t activity = 0;
  int32_t chosenCost = 0;      // prediction error of the chosen prediction
};

inline int32_t PackVector(int32_t x, int32_t y) {
  return static_cast<int32_t>((static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFFu));
}
inline int32_t VectorX(int32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
inline int32_t VectorY(int32_t v) { return static_cast<int16_t>(static_cast<uint32_t>(v) >> 16); }
