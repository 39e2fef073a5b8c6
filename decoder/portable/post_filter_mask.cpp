/*
 * Starts from all edges and removes some by picture size and processor level, and returns 0 when
 * neither SSE level is present.
 */
#include "decoder/portable/post_filter_mask.h"

#include "module/portable/cpu_features.h"

int32_t Mpeg4PostFilterMask(uint32_t cpuFeatures, bool withClock, int32_t displayWidth,
                            int32_t displayHeight) {
  if (!withClock) return kPostFilterAllEdges;
  const bool sse2 = (cpuFeatures & kCpuSse2) != 0;
  if (sse2 && (cpuFeatures & kCpuSse2Multiprocessor)) return kPostFilterAllEdges;
  if (sse2) {
    int32_t mask = displayWidth > 720 ? 0x0B : kPostFilterAllEdges;
    // The two limits add up: 1920x1080 loses both chroma edges and gets 0x03.
    if (displayHeight > 576) mask &= ~kPostFilterChromaHorizontal;
    return mask;
  }
  if (cpuFeatures & kCpuIntegerSse) {
    int32_t mask = displayWidth > 360 ? 0x0A : kPostFilterAllEdges;
    // At 640x480 nothing is left of 0x0A, so the result is 0.
    if (displayHeight > 360) mask &= ~(kPostFilterLumaHorizontal | kPostFilterChromaHorizontal);
    return mask;
  }
  return 0;
}
