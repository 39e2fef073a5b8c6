#include "encoder/coders/vc1/vc1_scans.h"


namespace {

ScanTable g_scans[5];

void Build() {
  for (int32_t s = 0; s < 5; ++s) {
    for (int32_t i = 0; i < 64; ++i) {
      // Position 8 * row + column in the picture block is value 8 * column + row here.
      const int32_t p = kVc1Scans[s][i];
      const int32_t t = 8 * (p & 7) + (p >> 3);
      g_scans[s].order[i] = t;
      g_scans[s].inverse[t] = static_cast<uint8_t>(i);
    }
  }
}

}  // namespace

const ScanTable& Vc1ScanTable(Vc1Scan scan) {
  static const bool built = (Build(), true);  // once; other threads wait for it
  (void)built;
  return g_scans[scan];
}
