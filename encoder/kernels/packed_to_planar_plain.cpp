// The plain packed-to-NV12 members shared with the video-transform filters: YUY2 luma, and row
// pairs whose chroma is taken from one row.
#include "encoder/kernels/packed_to_planar.h"
#include "encoder/kernels/picture_kernels_rules.h"

// Forwards packed 4:2:2 input to the shared row rules of picture_kernels_rules.h, choosing only
// the byte order and the chroma row. The false flag in each rule call selects YUY2 order, with
// luma in the even bytes.
const uint8_t* ExtractPackedLuma(int32_t rows, int32_t width, int32_t sourcePad, int32_t lumaPad,
                                 const uint8_t* source, uint8_t* luma) {
  return ConvertRowsLumaOnly(false, rows, width, sourcePad, lumaPad, source, luma);
}

// The upper row alone supplies the chroma: if the pair holds 100 and 50, the output is 100, with
// no averaging.
const uint8_t* SplitPacked422ToNv12(int32_t rows, int32_t width, int32_t sourcePad, int32_t lumaPad,
                                    int32_t chromaPad, const uint8_t* source, uint8_t* luma,
                                    uint8_t* chroma) {
  return ConvertRowPairs(false, PairChroma::Upper, rows, width, sourcePad, lumaPad, chromaPad,
                         source, luma, chroma);
}

// Differs from SplitPacked422ToNv12 only in PairChroma::Lower, so a pair of 100 and 50 gives 50.
const uint8_t* SplitPacked422ToNv12Lower(int32_t rows, int32_t width, int32_t sourcePad,
                                         int32_t lumaPad, int32_t chromaPad, const uint8_t* source,
                                         uint8_t* luma, uint8_t* chroma) {
  return ConvertRowPairs(false, PairChroma::Lower, rows, width, sourcePad, lumaPad, chromaPad,
                         source, luma, chroma);
}

// Has an address of its own for tables, while its results follow any change made to
// SplitPacked422ToNv12.
const uint8_t* SplitPacked422ToNv12Alias(int32_t rows, int32_t width, int32_t sourcePad,
                                         int32_t lumaPad, int32_t chromaPad, const uint8_t* source,
                                         uint8_t* luma, uint8_t* chroma) {
  return SplitPacked422ToNv12(rows, width, sourcePad, lumaPad, chromaPad, source, luma, chroma);
}
