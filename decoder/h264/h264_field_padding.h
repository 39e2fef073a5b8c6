// The borders of a reference frame above its first and below its last line, in frame form
// (every border line repeats the frame's edge line) or field form (the lines of each parity
// repeat that field's edge line, so a fetch from a field at twice the stride finds its own
// field outside the picture). Luma has 32 border lines and the interleaved chroma plane 16;
// whole padded lines (stride bytes from 16 before the first sample) are copied, so the left and
// right borders must be extended already.
#pragma once
#include <cstdint>

// Field form of one field's border: 16 luma and 8 chroma lines above (Top) or below (Bottom).
void H264PadReferenceTop(uint8_t* luma, uint8_t* chroma, int32_t stride, int32_t parity);
void H264PadReferenceBottom(uint8_t* luma, uint8_t* chroma, int32_t stride, int32_t height,
                            int32_t parity);
// Both fields' borders, or the frame form, above and below a picture of height luma lines.
void H264PadReferenceFields(uint8_t* luma, uint8_t* chroma, int32_t stride, int32_t height);
void H264PadReferenceFrame(uint8_t* luma, uint8_t* chroma, int32_t stride, int32_t height);
