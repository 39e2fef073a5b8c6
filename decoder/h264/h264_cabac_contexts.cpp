// Initialisation of the context bytes at the start of every CABAC slice (ISO/IEC 14496-10 9.3.1.1).
#include "decoder/h264/h264_cabac_contexts.h"

void InitCabacContexts(uint8_t* contexts, int32_t set, int32_t qp) {
  const int8_t(*values)[2] = kCabacInitValues[set];
  for (int32_t i = 0; i < kCabacContextCount; ++i) {
    int32_t pre = ((values[i][0] * qp) >> 4) + values[i][1];
    pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
    contexts[i] = static_cast<uint8_t>(pre <= 63 ? (63 - pre) << 1 : ((pre - 64) << 1) | 1);
  }
}
