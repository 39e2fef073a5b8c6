// Which edges of a decoded MPEG-4 part 2 picture the output post-filter smooths, chosen once per
// run from the processor and the picture size: a slower processor gives up the costly chroma
// and horizontal edges of large pictures so that playback keeps its rate.
#pragma once
#include <cstdint>

inline constexpr int32_t kPostFilterLumaVertical = 0x01;
inline constexpr int32_t kPostFilterLumaHorizontal = 0x02;
inline constexpr int32_t kPostFilterChromaVertical = 0x04;
inline constexpr int32_t kPostFilterChromaHorizontal = 0x08;
inline constexpr int32_t kPostFilterAllEdges = 0x0F;

// cpuFeatures: the module's feature word; withClock: the graph runs against a reference clock
// (without one nothing is late, so every edge is filtered).
int32_t Mpeg4PostFilterMask(uint32_t cpuFeatures, bool withClock, int32_t displayWidth,
                            int32_t displayHeight);
