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

// Spatial kernels (integer SSE, both levels). Each filters rows rows of width columns from
// source into destination and reads the row above and the row below every row; the pitches
// are the planes' row pitches in bytes.
//
// Median3x3 (threshold t): the median m of the three rows' horizontal medians of three, output
// clamp(m, c - t, c + t) within 0..255; the first and last 8 columns are copied.
void Median3x3Isse(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                   int32_t sourcePitch, int32_t width, int32_t rows, int32_t threshold);
// SharpenPlane (shift k, 0..7): max(0, c (2^k + 8) - the 8 neighbours) >> k, at most 255; in
// the first and last 8 columns only the vertical neighbours: max(0, c (2^k + 2) - u - d) >> k.
void SharpenPlaneIsse(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                      int32_t sourcePitch, int32_t width, int32_t rows, int32_t shift);
// Smooth3x3 (shift k, 4..11): a = min(k, 8), b = k - a, S = 2 (u + d + l + r) + diagonals;
// ((S >> b) + max(0, c 2^a - ((12 c) >> b))) >> a, at most 255; first and last 8 copied.
void Smooth3x3Isse(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                   int32_t sourcePitch, int32_t width, int32_t rows, int32_t shift);
// SmoothRows: avg(avg(l, r), c); a missing neighbour at a row end is the pixel itself. Reads
// only the row itself.
void SmoothRowsIsse(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                    int32_t sourcePitch, int32_t width, int32_t rows);
// InvertPlane: 255 - c.
void InvertPlane(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                 int32_t sourcePitch, int32_t width, int32_t rows);

// The noise measure of one 8 x 8 block: with mean = floor(sum / 64), (the sum over its pixels
// of floor(|pixel - mean|^2 / 2)) >> 5, in 32 bits (a busy block's sum passes 65535).
uint32_t NoiseBlockMeasureIsse(const uint8_t* block, int32_t pitch);

// Temporal kernels: `rows` rows of width columns from source into destination and the stage's
// reference picture (its previous output, read and rewritten). first: the first picture of the
// stream, which takes the spatial-only rule (above: the row above's distance for uu, 1 or 2;
// below: rows readable below the last row, 1 or 2).
struct TemporalThresholds {
  int32_t t1, t2, t3;
};
struct TemporalRows {
  uint8_t* destination;
  int32_t destinationPitch;
  uint8_t* reference;
  int32_t referencePitch;
  const uint8_t* source;
  int32_t sourcePitch;
  int32_t width, rows;
  bool first;
  int32_t uuDistance;  // rows between a pixel and its uu neighbour on the first picture (0-2)
  int32_t below;       // rows readable below the last row (0-2): d and dd stop at the last one
  int32_t uDistance = 1;  // rows between a pixel and its u neighbour (0 in a region's first band)
};
// Integer SSE rule: D = |c - p|, w = max(0, 128 - E floor(128 / t3)), (w (p - x)) >> 8.
void TemporalFilterIsse(const TemporalRows& rows, const TemporalThresholds& t);
// SSE2 rule: D = |x - p|, w = (max(0, t3 - E) floor(32768 / t3)) >> 8, w (p - x) / 256 toward 0.
void TemporalFilterSse2(const TemporalRows& rows, const TemporalThresholds& t);
// Chroma: threshold t = strength >> 2, gate G = (last luma gate >> 1) + 2.
void TemporalChromaFilter(const TemporalRows& rows, int32_t threshold, int32_t gate);

// MedianBlendPlane (threshold t): the first picture's rule of the temporal stages, h = avg(l, r),
// v = avg(u, d), g = avg(uu, dd), m = clamp(c, min(h, v, g), max(h, v, g)), c + fold(m - c, t);
// m = med(c, h, v) in the last 8 pixels of a row. Output and reference.
void MedianBlendPlane(const TemporalRows& rows, int32_t threshold);

// The motion-compensated stage's block operations (integer SSE, both levels). Blocks are 8 x 8.
// The sum of absolute differences of two blocks.
uint32_t BlockSad8x8(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch);
// The best position within [xa, xb] x [ya, yb] of `picture` for the block, tried row by row,
// left to right, the first minimum winning; (xa, ya) when the window is empty.
struct BlockPosition {
  int32_t x, y;
};
BlockPosition SearchBlockWindow(const uint8_t* block, int32_t blockPitch, const uint8_t* picture,
                                int32_t picturePitch, int32_t xa, int32_t xb, int32_t ya, int32_t yb);
// From (x, y): while the sum is not below threshold, x - 1, x + 1 (from the start column), then
// y - 1, y + 1 (in the best column so far) within 0 .. the limits; a strictly smaller sum wins.
BlockPosition RefineBlock(const uint8_t* block, int32_t blockPitch, const uint8_t* reference,
                          int32_t referencePitch, BlockPosition start, int32_t limitX, int32_t limitY,
                          int32_t threshold);
// Each output pixel avg(avg(a, e), avg(b, f)) of its 2 x 2 source square (a b above e f).
// DecimateRows: columns x rows output pixels at the destination pitch.
void DecimateRows(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                  int32_t sourcePitch, int32_t columns, int32_t rows);
// The 8 x 8 block at `current` (pitch currentPitch; u trails each row by uDistance rows, 0 in
// the region's first band; the row below its last at `below`) blended with the matched reference block p: x the corrected
// value (threshold t1), avg(x, p) when |c - p| <= gate, else x; output and target. firstColumn:
// the region's column 0, copied; lastColumn: the region's last column is in the block (its
// right neighbour is itself).
void BlendBlock(uint8_t* destination, int32_t destinationPitch, uint8_t* target, int32_t targetPitch,
                const uint8_t* current, int32_t currentPitch, int32_t uDistance, const uint8_t* below,
                const uint8_t* match, int32_t matchPitch, int32_t gate, int32_t t1, bool firstColumn,
                int32_t lastColumn);
