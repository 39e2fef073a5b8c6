// Packed 4:2:2 to NV12 members that PictureKernels shares with the video-transform filters'
// kernel tables, which point at these functions as their own operations. They use no object,
// need no alignment, and take the arguments of the PictureKernels converter slots.
#pragma once
#include <cstdint>

// Plain level: YUY2 luma only (the even bytes of every row); any row count.
const uint8_t* ExtractPackedLuma(int32_t rows, int32_t width, int32_t sourcePad, int32_t lumaPad,
                                 const uint8_t* source, uint8_t* luma);
// Plain level, YUY2 row pairs: both luma rows and the chroma of the upper (or lower) row; an
// odd last row is not read. The alias forwards to the upper-row member.
const uint8_t* SplitPacked422ToNv12(int32_t rows, int32_t width, int32_t sourcePad, int32_t lumaPad,
                                    int32_t chromaPad, const uint8_t* source, uint8_t* luma,
                                    uint8_t* chroma);
const uint8_t* SplitPacked422ToNv12Lower(int32_t rows, int32_t width, int32_t sourcePad,
                                         int32_t lumaPad, int32_t chromaPad, const uint8_t* source,
                                         uint8_t* luma, uint8_t* chroma);
const uint8_t* SplitPacked422ToNv12Alias(int32_t rows, int32_t width, int32_t sourcePad,
                                         int32_t lumaPad, int32_t chromaPad, const uint8_t* source,
                                         uint8_t* luma, uint8_t* chroma);
// Integer SSE level, UYVY row pairs (rows even): both luma rows and avg(upper, lower) chroma.
const uint8_t* SplitUyvyToNv12Averaged(int32_t rows, int32_t width, int32_t sourcePad,
                                       int32_t lumaPad, int32_t chromaPad, const uint8_t* source,
                                       uint8_t* luma, uint8_t* chroma);
// Integer SSE level: cb[i], cr[i] pairs for the width samples of each row.
void InterleaveChromaRows(int32_t rows, int32_t width, int32_t sourcePad, int32_t destinationPad,
                          const uint8_t* cb, const uint8_t* cr, uint8_t* destination);
