// The residual of 4x4 and 8x8 blocks (scaling of ISO/IEC 14496-10 8.5.12.1 and 8.5.13.1, the
// inverse transforms of 8.5.12.2 and 8.5.13.2 and the addition to the prediction) in SSE2, exact in 32-bit lanes. This file's
// source is built with SSE2 enabled; callers run it only at the SSE2 decoder kernel level or
// above. Blocks whose levels could reach kH264ScaledLimit are left to the plain code: each
// member then writes nothing and answers false, as every member does in a build without SSE2.
#pragma once
#include <cstdint>

struct DecoderKernels;

// Whether the members below may run: the decoder kernels' level is SSE2 or above. Defined with
// the plain code (this header's own source is built with SSE2 enabled).
bool H264ResidualSse2Runs(const DecoderKernels* k);

// Levels of one block (raster) as the plain code scales them: its 16-bit factors (one QP
// remainder), QP / 6, the largest |level| that needs no bound, and, when dc is not null, the
// scaled DC value (already bounded) that replaces position 0.
struct H264Residual4x4 {
  const int16_t* levels;
  const int16_t* factors;
  int32_t qpDiv6;
  int32_t levelLimit;
  const int32_t* dc;
};

// A luma block added at dst (stride bytes between rows).
bool H264AddResidual4x4Sse2(const H264Residual4x4& block, uint8_t* dst, int32_t stride);

// The luma blocks of a macroblock whose bits are set in `blocks` (bit n luma4x4BlkIdx n; levels
// by that index, dst the macroblock's first sample), all at one list and QP; dcs, when not null,
// holds each block's scaled DC value by that index. Answers the blocks it left to the plain code.
uint32_t H264AddLumaResiduals4x4Sse2(const int16_t (*levels)[16], uint32_t blocks, const int16_t* factors,
                                     int32_t qpDiv6, int32_t levelLimit, const int32_t* dcs, uint8_t* dst,
                                     int32_t stride);

// The same for an 8x8 luma block (8.5.13): 64 levels and factors, no DC replacement.
bool H264AddResidual8x8Sse2(const H264Residual4x4& block, uint8_t* dst, int32_t stride);

// The Cb and Cr blocks at one position added to interleaved chroma at dst (Cb first); a
// component without residual passes null.
bool H264AddChromaResidual4x4Sse2(const H264Residual4x4* cb, const H264Residual4x4* cr,
                                  uint8_t* dst, int32_t stride);

// A chroma macroblock whose blocks hold DC values only: adds[c][b] is the value added to every
// sample of component c's block b (8x8 samples per component, interleaved at dst). False (nothing
// written) in a build without SSE2.
bool H264AddChromaDcSse2(const int32_t adds[2][4], uint8_t* dst, int32_t stride);
