// Field-mode de-interlacing of one strip.
#include "encoder/core/picture_deinterlace.h"

#include <algorithm>
#include <cstddef>

namespace {

// One plane of a strip: lines rows tall (16 luma, 8 chroma) starting at line `top`.
void DeinterlacePlane(const PictureKernels* k, uint8_t* plane, int32_t pitch, int32_t width,
                      int32_t lines, int32_t top, bool first, bool last, int32_t mode,
                      uint8_t* saved) {
  const PictureKernelsTable& t = *k->table;
  auto row = [&](int32_t y) { return plane + static_cast<std::ptrdiff_t>(top + y) * pitch; };
  switch (mode) {
    case 1:
      // Lines 1, 3, ... between their first-field neighbours; the bottom line has only one.
      if (last) {
        t.DeinterlaceLines(k, row(0), width, pitch, lines - 2);
        t.SnapRow(k, row(lines - 2), row(lines - 1), width);
      } else {
        t.DeinterlaceLines(k, row(0), width, pitch, lines);
      }
      break;
    case 2:
      // Lines 0, 2, ... between their second-field neighbours; the top line has only one.
      if (first) {
        t.SnapRow(k, row(1), row(0), width);
        t.DeinterlaceLines(k, row(1), width, pitch, lines - 2);
      } else {
        t.DeinterlaceLines(k, row(-1), width, pitch, lines);
      }
      break;
    case 3: {
      // Every line: the call starts one line above the first one it filters.
      int32_t rows = lines - (last ? 1 : 0);
      uint8_t* start = row(-1);
      if (first) {
        std::copy(row(0), row(0) + width, saved);
        start = row(0);
        --rows;
      }
      if (rows > 0) t.DeinterlaceLinesAlt(k, start, width, pitch, rows, saved);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void DeinterlaceStrip(const PictureKernels* k, const StripPlanes& planes, int32_t width,
                      int32_t fieldMode, bool withChroma, int32_t r, uint8_t* savedLuma,
                      uint8_t* savedChroma) {
  const bool first = r == 0, last = r == planes.mbRows - 1;
  DeinterlacePlane(k, planes.luma, planes.pitch, width, 16, 16 * r, first, last, fieldMode, savedLuma);
  if (withChroma) {
    DeinterlacePlane(k, planes.chroma, planes.pitch, width, 8, 8 * r, first, last, fieldMode,
                     savedChroma);
  }
}
