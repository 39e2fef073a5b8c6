// De-interlacing of the whole-picture path, strip by strip in the picture's planes, by the
// field mode of the picture: 1 keeps the first field and rebuilds the lines of the second from
// it, 2 the other way round, 3 filters every line and blends it with itself (the lines above
// come from the saved lines, so each line is filtered against unfiltered neighbours).
#pragma once
#include <cstdint>

#include "encoder/core/picture_prefilter.h"
#include "encoder/kernels/picture_kernels.h"

// Strip r of the planes (width bytes per row); the conversion has run at least one row past
// the strip. withChroma: the chroma of the kept field was converted as a field of its own.
void DeinterlaceStrip(const PictureKernels* kernels, const StripPlanes& planes, int32_t width,
                      int32_t fieldMode, bool withChroma, int32_t r, uint8_t* savedLuma,
                      uint8_t* savedChroma);
