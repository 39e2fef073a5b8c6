// Integer SSE input conversions and plane copy of the noise-reduction engine, on the 8-byte
// multimedia registers only (the processors of this level may lack the SSE registers).
#include "encoder/kernels/mmx_extensions.h"
#include "filters/noise_reduction/engine/noise_reduction_kernels.h"
#include "filters/noise_reduction/engine/packed_tail.h"
#include "filters/video_transform/kernels/split_nv12_chroma.h"

namespace {

// Merges the chroma of two neighbouring rows into one. Progressive weights both rows equally,
// Field1 gives the upper row three quarters and Field2 gives them to the lower row. With c0 = 100
// and c1 = 200 the results are 150, 125 and 175.
template <PackedChromaRule Rule>
inline __m64 CombineChromaBytes(__m64 c0, __m64 c1) {
  if (Rule == PackedChromaRule::Field1) return MmxAverageBytes(c0, MmxAverageBytes(c1, c0));
  if (Rule == PackedChromaRule::Field2) return MmxAverageBytes(MmxAverageBytes(c0, c1), c1);
  return MmxAverageBytes(c0, c1);
}

// Sixteen source bytes (eight pixels) into their 8 luma bytes and 8 chroma bytes (U V U V ..).
template <bool LumaFirst>
inline void SplitPacked(const uint8_t* s, __m64* luma, __m64* chroma) {
  const __m64 lowBytes = _mm_set1_pi16(0x00FF);
  const __m64 a = MmxLoad8(s), b = MmxLoad8(s + 8);
  // Masking or shifting leaves each 16-bit lane at 255 or less, so the saturating pack changes no
  // value. The even bytes are luma in YUY2 order and chroma in UYVY order.
  const __m64 even = _mm_packs_pu16(_mm_and_si64(a, lowBytes), _mm_and_si64(b, lowBytes));
  const __m64 odd = _mm_packs_pu16(_mm_srli_pi16(a, 8), _mm_srli_pi16(b, 8));
  *luma = LumaFirst ? even : odd;
  *chroma = LumaFirst ? odd : even;
}

// Converts packed 4:2:2 rows to planar 4:2:0, two rows at a time. The skips are the bytes between
// the end of one row and the start of the next, not pitches: width 720 with a source skip of 0
// gives a source pitch of 1440. Rows are taken in pairs, so with 5 rows only the first 4 are
// converted.
template <bool LumaFirst, PackedChromaRule Rule>
void PackedToPlanar(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                    int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                    uint8_t* v) {
  const int32_t sourcePitch = 2 * width + sourceSkip, lumaPitch = width + lumaSkip;
  // Columns below whole go through the vector loop: width 726 gives 720, which leaves 6 columns
  // for the tail.
  const int32_t chromaPitch = width / 2 + chromaSkip, whole = width & ~15;
  const __m64 lowBytes = _mm_set1_pi16(0x00FF);
  for (int32_t r = 0; r + 1 < rows; r += 2) {
    const uint8_t* s0 = source + r * sourcePitch;
    const uint8_t* s1 = s0 + sourcePitch;
    uint8_t* l0 = luma + r * lumaPitch;
    uint8_t* l1 = l0 + lumaPitch;
    uint8_t* outU = u + (r / 2) * chromaPitch;
    uint8_t* outV = v + (r / 2) * chromaPitch;
    for (int32_t x = 0; x < whole; x += 16) {
      // Each step reads 32 bytes per row, so this fetches four steps ahead.
      MmxPrefetch(s0 + 2 * x + 128);
      MmxPrefetch(s1 + 2 * x + 128);
      __m64 y0a, y0b, y1a, y1b, c0a, c0b, c1a, c1b;
      SplitPacked<LumaFirst>(s0 + 2 * x, &y0a, &c0a);
      SplitPacked<LumaFirst>(s0 + 2 * x + 16, &y0b, &c0b);
      SplitPacked<LumaFirst>(s1 + 2 * x, &y1a, &c1a);
      SplitPacked<LumaFirst>(s1 + 2 * x + 16, &y1b, &c1b);
      MmxStore8(l0 + x, y0a);
      MmxStore8(l0 + x + 8, y0b);
      MmxStore8(l1 + x, y1a);
      MmxStore8(l1 + x + 8, y1b);
      const __m64 ca = CombineChromaBytes<Rule>(c0a, c1a);
      const __m64 cb = CombineChromaBytes<Rule>(c0b, c1b);
      // Each 16-bit lane holds U in its low byte and V in its high byte. Sixteen pixels therefore
      // yield eight bytes for each chroma plane, which is why the output offset is x / 2.
      MmxStore8(outU + x / 2, _mm_packs_pu16(_mm_and_si64(ca, lowBytes), _mm_and_si64(cb, lowBytes)));
      MmxStore8(outV + x / 2, _mm_packs_pu16(_mm_srli_pi16(ca, 8), _mm_srli_pi16(cb, 8)));
    }
    // The tail gets the same byte order and chroma rule as template arguments, so both parts of a
    // row are handled alike.
    PackedPairTail<LumaFirst, Rule>(whole, width, s0, s1, l0, l1, outU, outV);
  }
  // The multimedia registers share their state with the x87 unit; without this, later x87
  // floating-point code could produce wrong results.
  _mm_empty();
}

}  // namespace

// The six entry points below differ only in their template arguments, so a change to the shared
// loop affects all of them. Here luma sits in the odd source bytes and both rows weigh the same.
void UyvyToPlanarIsse(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                      int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                      uint8_t* v) {
  PackedToPlanar<false, PackedChromaRule::Progressive>(rows, width, sourceSkip, lumaSkip,
                                                       chromaSkip, source, luma, u, v);
}
// For interlaced pictures: the upper row of each pair dominates the merged chroma.
void UyvyToPlanarField1Isse(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v) {
  PackedToPlanar<false, PackedChromaRule::Field1>(rows, width, sourceSkip, lumaSkip, chromaSkip,
                                                  source, luma, u, v);
}
void UyvyToPlanarField2Isse(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v) {
  PackedToPlanar<false, PackedChromaRule::Field2>(rows, width, sourceSkip, lumaSkip, chromaSkip,
                                                  source, luma, u, v);
}
// Luma sits in the even source bytes here.
void Yuy2ToPlanarIsse(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                      int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                      uint8_t* v) {
  PackedToPlanar<true, PackedChromaRule::Progressive>(rows, width, sourceSkip, lumaSkip,
                                                      chromaSkip, source, luma, u, v);
}
void Yuy2ToPlanarField1Isse(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v) {
  PackedToPlanar<true, PackedChromaRule::Field1>(rows, width, sourceSkip, lumaSkip, chromaSkip,
                                                 source, luma, u, v);
}
void Yuy2ToPlanarField2Isse(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v) {
  PackedToPlanar<true, PackedChromaRule::Field2>(rows, width, sourceSkip, lumaSkip, chromaSkip,
                                                 source, luma, u, v);
}

// Width comes before rows here, unlike in the conversions above, and the pitches are full row
// distances rather than skips. Only width bytes of each destination row are written, so padding
// keeps its content.
void CopyPlaneIsse(int32_t width, int32_t rows, int32_t sourcePitch, int32_t destinationPitch,
                   const uint8_t* source, uint8_t* destination) {
  const int32_t whole = width & ~7;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* in = source + r * sourcePitch;
    uint8_t* out = destination + r * destinationPitch;
    for (int32_t x = 0; x < whole; x += 8) MmxStore8(out + x, MmxLoad8(in + x));
    for (int32_t x = whole; x < width; ++x) out[x] = in[x];
  }
  _mm_empty();
}

// Runs the shared splitter, then writes the pairs past the last multiple of 16 source bytes again
// in scalar code, so that the row end is exact. With 360 source bytes the scalar part starts at
// byte 352 and fills entries 176 to 179 of both planes. sourceBytes counts interleaved bytes,
// twice the chroma width; an odd last byte is ignored by the scalar loop.
void SplitNv12ChromaExact(uint8_t* u, uint8_t* v, const uint8_t* interleaved, int32_t sourceBytes,
                          int32_t destinationPitch, int32_t sourcePitch, int32_t rows) {
  SplitNv12Chroma(u, v, interleaved, sourceBytes, destinationPitch, sourcePitch, rows);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* in = interleaved + r * sourcePitch;
    for (int32_t b = sourceBytes & ~15; b + 1 < sourceBytes; b += 2) {
      u[r * destinationPitch + b / 2] = in[b];
      v[r * destinationPitch + b / 2] = in[b + 1];
    }
  }
}
