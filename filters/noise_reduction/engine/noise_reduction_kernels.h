// Input conversions and the plane copy of the noise-reduction engine, per instruction-set level.
// The engine's members forward to these functions; they use nothing of the engine object.
//
// All of them write exactly `width` pixels of every row: the SIMD loops cover the whole groups
// and a scalar tail finishes the row, so no width leaves stale or skewed bytes behind. None of
// them needs aligned rows (the SSE2 members load and store unaligned), so an upstream allocator's
// alignment cannot fault them.
#pragma once
#include <cstdint>

// How the chroma of an upper row c0 and a lower row c1 of a packed 4:2:2 picture becomes one
// 4:2:0 chroma row, avg(a, b) = (a + b + 1) >> 1.
enum class PackedChromaRule : int {
  Progressive = 0,  // avg(c0, c1)
  Field1 = 1,       // avg(c0, avg(c1, c0)): weighted three to one toward the upper row
  Field2 = 2,       // avg(avg(c0, c1), c1): weighted toward the lower row
};

// Packed 4:2:2 (UYVY: U Y0 V Y1; YUY2: Y0 U Y1 V) to planar 4:2:0, rows taken in pairs (rows
// even). sourceSkip: bytes between the end of one source row (2 x width bytes) and the next;
// lumaSkip: luma pitch minus width; chromaSkip: chroma pitch minus width/2.
typedef void (*PackedToPlanarFn)(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                                 int32_t chromaSkip, const uint8_t* source, uint8_t* luma,
                                 uint8_t* u, uint8_t* v);

void UyvyToPlanarIsse(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                      int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                      uint8_t* v);
void UyvyToPlanarField1Isse(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v);
void UyvyToPlanarField2Isse(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v);
void Yuy2ToPlanarIsse(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                      int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                      uint8_t* v);
void Yuy2ToPlanarField1Isse(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v);
void Yuy2ToPlanarField2Isse(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v);

void UyvyToPlanarSse2(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                      int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                      uint8_t* v);
void UyvyToPlanarField1Sse2(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v);
void UyvyToPlanarField2Sse2(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v);
void Yuy2ToPlanarSse2(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                      int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                      uint8_t* v);
void Yuy2ToPlanarField1Sse2(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v);
void Yuy2ToPlanarField2Sse2(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v);

// Copies width bytes of each of rows rows (integer SSE, both levels).
void CopyPlaneIsse(int32_t width, int32_t rows, int32_t sourcePitch, int32_t destinationPitch,
                   const uint8_t* source, uint8_t* destination);

// SplitNv12Chroma followed by the bytes past its last whole 16: all sourceBytes interleaved
// Cb, Cr bytes of every row are split (sourceBytes even).
void SplitNv12ChromaExact(uint8_t* u, uint8_t* v, const uint8_t* interleaved, int32_t sourceBytes,
                          int32_t destinationPitch, int32_t sourcePitch, int32_t rows);
