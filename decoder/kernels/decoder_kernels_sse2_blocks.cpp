// SSE2 members of the MPEG block output: aligned 16-byte loads and stores, saturation by the
// packing instructions.
#include <emmintrin.h>

#include "decoder/kernels/decoder_kernels_members.h"

namespace {

// The aligned load and store fault on an address that is not a multiple of 16, so every block,
// prediction and destination row passed here must be aligned, and strides must be multiples of 16.
inline __m128i Load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }

// 16 values saturated to -128..127, plus 128: the signed pack, then the sign bit flipped.
inline __m128i IntraBytes(__m128i lo, __m128i hi) {
  // The pack clips in the signed range and the flip adds 128: 200 becomes 127 and then 255, 0
  // becomes 128, -300 becomes -128 and then 0.
  return _mm_xor_si128(_mm_packs_epi16(lo, hi), _mm_set1_epi8(static_cast<char>(0x80)));
}

inline __m128i AddClip(__m128i pred, __m128i lo, __m128i hi) {
  const __m128i zero = _mm_setzero_si128();
  // These additions wrap, so a residual above 32512 would overflow before the pack could clip. In
  // range, 250 + 20 = 270 is stored as 255 and 10 - 30 as 0.
  const __m128i a = _mm_add_epi16(_mm_unpacklo_epi8(pred, zero), lo);
  const __m128i b = _mm_add_epi16(_mm_unpackhi_epi8(pred, zero), hi);
  return _mm_packus_epi16(a, b);
}

}  // namespace

void DecoderKernelsSse2::ClearBlock(DecoderKernels*, int16_t* block) {
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 64; k += 8) Store(block + k, zero);
}

void DecoderKernelsSse2::PutBlock16x8(DecoderKernels*, const uint8_t* src, uint8_t* dst,
                                      int32_t dstStride) {
  for (int y = 0; y < 8; ++y) Store(dst + y * dstStride, Load(src + 16 * y));
}

void DecoderKernelsSse2::PutIntraBlockPair(DecoderKernels*, const int16_t* blocks, uint8_t* dst,
                                           int32_t dstStride) {
  for (int y = 0; y < 8; ++y) {
    // The two blocks lie one after the other, 64 values each; the second supplies columns 8-15.
    Store(dst + y * dstStride, IntraBytes(Load(blocks + 8 * y), Load(blocks + 64 + 8 * y)));
  }
}

void DecoderKernelsSse2::AddBlockPair(DecoderKernels*, const uint8_t* pred,
                                      const int16_t* blocks, uint8_t* dst, int32_t predStride,
                                      int32_t dstStride) {
  for (int y = 0; y < 8; ++y) {
    // A row's prediction is loaded before that row is stored, so pred may equal dst when the
    // strides match.
    Store(dst + y * dstStride,
          AddClip(Load(pred + y * predStride), Load(blocks + 8 * y), Load(blocks + 64 + 8 * y)));
  }
}

void DecoderKernelsSse2::PutIntraChromaPair(DecoderKernels*, const int16_t* blocks,
                                            uint8_t* dst, int32_t dstStride) {
  for (int y = 0; y < 8; ++y) {
    const __m128i cb = Load(blocks + 8 * y), cr = Load(blocks + 64 + 8 * y);
    // The separate Cb and Cr blocks are interleaved as words before packing, giving Cb0 Cr0 Cb1
    // Cr1 and so on in the output bytes.
    Store(dst + y * dstStride,
          IntraBytes(_mm_unpacklo_epi16(cb, cr), _mm_unpackhi_epi16(cb, cr)));
  }
}

void DecoderKernelsSse2::AddChromaPair(DecoderKernels*, const uint8_t* pred,
                                       const int16_t* blocks, uint8_t* dst, int32_t predStride,
                                       int32_t dstStride) {
  for (int y = 0; y < 8; ++y) {
    const __m128i cb = Load(blocks + 8 * y), cr = Load(blocks + 64 + 8 * y);
    // The prediction is already interleaved, so the residuals must be brought into the same order
    // before the addition.
    Store(dst + y * dstStride,
          AddClip(Load(pred + y * predStride), _mm_unpacklo_epi16(cb, cr),
                  _mm_unpackhi_epi16(cb, cr)));
  }
}
