// SplitNv12Chroma: interleaved Cb/Cr rows into two planes, shared by the noise-reduction engine
// and the video-processing kernels. Integer SSE (8-byte registers); no alignment needed.
#pragma once
#include <cstdint>

// For each of rows rows: the first sourceBytes rounded down to a multiple of 16 bytes split, even
// bytes to u and odd bytes to v (8 of each per 16 source bytes); bytes past that are not split.
void SplitNv12Chroma(uint8_t* u, uint8_t* v, const uint8_t* interleaved, int32_t sourceBytes,
                     int32_t destinationPitch, int32_t sourcePitch, int32_t rows);
