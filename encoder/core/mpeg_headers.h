// Headers of MPEG-1 (ISO/IEC 11172-2) and MPEG-2 (ISO/IEC 13818-2) video above the macroblock
// layer. Each begins at a byte boundary (zero bits) with its start code.
#pragma once
#include <cstdint>

#include "encoder/core/bit_writer.h"
#include "encoder/core/encode_frame.h"
#include "include/encoder_params.h"

// bit_rate in units of 400 bit/s, rounded up as both standards require.
int32_t MpegBitRateValue(int32_t bitRate);
// frame_rate_code of the frame-rate index (the rates below 23.976 are written doubled).
int32_t MpegFrameRateCode(int32_t frameRateIndex);

void WriteMpegSequenceHeader(BitWriter* bw, const EncoderParams& p);
void WriteSequenceExtension(BitWriter* bw, const EncoderParams& p);
void WriteSequenceDisplayExtension(BitWriter* bw, const EncoderParams& p);
void WriteMpegGopHeader(BitWriter* bw, const EncodeFrame& f);
void WriteMpegPictureHeader(BitWriter* bw, const EncoderParams& p, const EncodeFrame& f,
                            int32_t vbvDelay);
void WritePictureCodingExtension(BitWriter* bw, const EncodeFrame& f);
void WritePictureUserData(BitWriter* bw, const EncoderParams& p, const EncodeFrame& f);
void WriteSliceHeader(BitWriter* bw, const EncoderParams& p, int32_t row, int32_t quantiserCode);
void WriteMpegSequenceEnd(BitWriter* bw);
