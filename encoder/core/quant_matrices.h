// Default weighting matrices, raster order (a row per vertical frequency).
#pragma once
#include <cstdint>

extern const uint8_t kMpeg4DefaultIntraMatrix[64];     // ISO/IEC 14496-2
extern const uint8_t kMpeg4DefaultNonIntraMatrix[64];
// kDefaultIntraMatrix of ISO/IEC 13818-2 is in mpeg_vlc_tables.h.
