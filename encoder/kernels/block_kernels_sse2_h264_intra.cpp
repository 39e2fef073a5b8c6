// SSE2 H.264 intra prediction. Intra 16x16 and chroma (slots 75, 72): one 16-byte register per
// macroblock row, the SAD from the byte absolute-difference sums, the prediction stored only
// when an output is given, four rows at a time rearranged into the TiledPrediction blocks.
// Intra 4x4 (slot 79): every candidate gathered from the block's edge, its filtered and its
// averaged values (h264_intra4x4_edge.h) into the aligned scratch, each costed with one SAD,
// the search starting from DC's key. recon, source, stride and the outputs are 16-byte aligned.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "encoder/kernels/block_kernels_members.h"
#include "encoder/kernels/h264_intra4x4_edge.h"

namespace {

using S2 = BlockKernelsSse2;

constexpr uint32_t kLeft = 0x100, kTop = 0x200;

inline __m128i LoadAligned(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreAligned(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline uint32_t Total(__m128i sad) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
}

// Costs rows of the prediction against the source and, with an output, stores them.
class RowSink {
 public:
  RowSink(const uint8_t* source, int32_t stride, uint8_t* output) : source_(source), stride_(stride), output_(output) {}
  // Luma: rows y..y+3 (y a multiple of 4) into the four 4x4 blocks of that block row.
  void Luma4(int y, const __m128i r[4]) {
    Cost(y, r);
    if (output_ == nullptr) return;
    const __m128i a = _mm_unpacklo_epi32(r[0], r[1]), b = _mm_unpackhi_epi32(r[0], r[1]);
    const __m128i c = _mm_unpacklo_epi32(r[2], r[3]), d = _mm_unpackhi_epi32(r[2], r[3]);
    uint8_t* out = output_ + 16 * y;
    StoreAligned(out, _mm_unpacklo_epi64(a, c));
    StoreAligned(out + 16, _mm_unpackhi_epi64(a, c));
    StoreAligned(out + 32, _mm_unpacklo_epi64(b, d));
    StoreAligned(out + 48, _mm_unpackhi_epi64(b, d));
  }
  // Chroma: rows y..y+3 of pairs into the two blocks of 4x4 pairs of that block row.
  void Chroma4(int y, const __m128i r[4]) {
    Cost(y, r);
    if (output_ == nullptr) return;
    uint8_t* out = output_ + 16 * y;
    StoreAligned(out, _mm_unpacklo_epi64(r[0], r[1]));
    StoreAligned(out + 16, _mm_unpacklo_epi64(r[2], r[3]));
    StoreAligned(out + 32, _mm_unpackhi_epi64(r[0], r[1]));
    StoreAligned(out + 48, _mm_unpackhi_epi64(r[2], r[3]));
  }
  uint32_t sad() const { return source_ != nullptr ? Total(sad_) : 0; }

 private:
  void Cost(int y, const __m128i r[4]) {
    if (source_ == nullptr) return;
    for (int i = 0; i < 4; ++i) sad_ = _mm_add_epi64(sad_, _mm_sad_epu8(r[i], LoadAligned(source_ + (y + i) * stride_)));
  }
  const uint8_t* source_;
  int32_t stride_;
  uint8_t* output_;
  __m128i sad_ = _mm_setzero_si128();
};

// Rows of the plane prediction: Clip((base + c·y) >> 5) in 16-bit lanes, where base holds
// a + 16 + b·(x - centre) - centre·c for the sixteen bytes of a row (sums within ±20 000).
struct PlaneRows {
  __m128i low, high, step;
  __m128i Next() {
    const __m128i row = _mm_packus_epi16(_mm_srai_epi16(low, 5), _mm_srai_epi16(high, 5));
    low = _mm_add_epi16(low, step);
    high = _mm_add_epi16(high, step);
    return row;
  }
};

PlaneRows MakePlaneRows(const int16_t base[16], const int16_t step[8]) {
  PlaneRows rows;
  int16_t lanes[16];
  std::memcpy(lanes, base, sizeof lanes);
  rows.low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
  rows.high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 8));
  rows.step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(step));
  return rows;
}

}  // namespace

uint32_t S2::H264Intra16x16Predict(BlockKernels*, const uint8_t* recon, const uint8_t* source,
                                   int32_t stride, uint32_t flags, uint8_t* output) {
  RowSink sink(source, stride, output);
  const uint8_t* top = recon - stride;
  const uint32_t mode = flags & 3;
  __m128i r[4];
  if (mode == 0) {
    const __m128i row = LoadAligned(top);
    r[0] = r[1] = r[2] = r[3] = row;
    for (int y = 0; y < 16; y += 4) sink.Luma4(y, r);
  } else if (mode == 1) {
    for (int y = 0; y < 16; y += 4) {
      for (int i = 0; i < 4; ++i) r[i] = _mm_set1_epi8(static_cast<char>(recon[(y + i) * stride - 1]));
      sink.Luma4(y, r);
    }
  } else if (mode == 2) {
    int32_t topSum = 0, leftSum = 0;
    if (flags & kTop) topSum = static_cast<int32_t>(Total(_mm_sad_epu8(LoadAligned(top), _mm_setzero_si128())));
    if (flags & kLeft) {
      for (int y = 0; y < 16; ++y) leftSum += recon[y * stride - 1];
    }
    int32_t dc = 128;
    if ((flags & kTop) && (flags & kLeft)) dc = (topSum + leftSum + 16) >> 5;
    else if (flags & kLeft) dc = (leftSum + 8) >> 4;
    else if (flags & kTop) dc = (topSum + 8) >> 4;
    r[0] = r[1] = r[2] = r[3] = _mm_set1_epi8(static_cast<char>(dc));
    for (int y = 0; y < 16; y += 4) sink.Luma4(y, r);
  } else {
    // The slopes from 32-bit sums: 5·H and 5·V leave 16 bits.
    int32_t h = 0, v = 0;
    for (int i = 0; i < 8; ++i) {
      h += (i + 1) * (top[8 + i] - top[6 - i]);
      v += (i + 1) * (recon[(8 + i) * stride - 1] - recon[(6 - i) * stride - 1]);
    }
    const int32_t a = 16 * (recon[15 * stride - 1] + top[15]);
    const int32_t b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
    int16_t base[16], step[8];
    for (int x = 0; x < 16; ++x) base[x] = static_cast<int16_t>(a + 16 + b * (x - 7) - 7 * c);
    for (int i = 0; i < 8; ++i) step[i] = static_cast<int16_t>(c);
    PlaneRows rows = MakePlaneRows(base, step);
    for (int y = 0; y < 16; y += 4) {
      for (int i = 0; i < 4; ++i) r[i] = rows.Next();
      sink.Luma4(y, r);
    }
  }
  return sink.sad();
}

uint32_t S2::H264IntraChromaPredict(BlockKernels*, const uint8_t* recon, const uint8_t* source,
                                    int32_t stride, uint32_t flags, uint8_t* output) {
  RowSink sink(source, stride, output);
  const uint8_t* top = recon - stride;
  const uint32_t mode = flags & 3;
  __m128i r[4];
  if (mode == 0) {
    // The four block values of each component, as in the plain rule.
    const bool hasTop = (flags & kTop) != 0, hasLeft = (flags & kLeft) != 0;
    uint16_t word[2][2];
    for (int by = 0; by < 2; ++by) {
      for (int bx = 0; bx < 2; ++bx) {
        word[by][bx] = 0;
        for (int k = 0; k < 2; ++k) {
          int32_t topSum = 0, leftSum = 0;
          for (int i = 0; i < 4; ++i) {
            if (hasTop) topSum += top[2 * (4 * bx + i) + k];
            if (hasLeft) leftSum += recon[(4 * by + i) * stride - 2 + k];
          }
          int32_t dc = 128;
          const bool both = bx == by;
          const bool preferTop = bx == 1 && by == 0;
          if (both && hasTop && hasLeft) dc = (topSum + leftSum + 4) >> 3;
          else if ((both || preferTop) && hasTop) dc = (topSum + 2) >> 2;
          else if (hasLeft) dc = (leftSum + 2) >> 2;
          else if (hasTop) dc = (topSum + 2) >> 2;
          word[by][bx] = static_cast<uint16_t>(word[by][bx] | (dc << (8 * k)));
        }
      }
    }
    for (int by = 0; by < 2; ++by) {
      const __m128i row = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(word[by][0])),
                                             _mm_set1_epi16(static_cast<int16_t>(word[by][1])));
      r[0] = r[1] = r[2] = r[3] = row;
      sink.Chroma4(4 * by, r);
    }
  } else if (mode == 1) {
    for (int y = 0; y < 8; y += 4) {
      for (int i = 0; i < 4; ++i) {
        const uint8_t* left = recon + (y + i) * stride - 2;
        r[i] = _mm_set1_epi16(static_cast<int16_t>(left[0] | (left[1] << 8)));
      }
      sink.Chroma4(y, r);
    }
  } else if (mode == 2) {
    r[0] = r[1] = r[2] = r[3] = LoadAligned(top);
    sink.Chroma4(0, r);
    sink.Chroma4(4, r);
  } else {
    int16_t base[16], step[8];
    for (int k = 0; k < 2; ++k) {
      int32_t h = 0, v = 0;
      for (int i = 0; i < 4; ++i) {
        h += (i + 1) * (top[2 * (4 + i) + k] - top[2 * (2 - i) + k]);
        v += (i + 1) * (recon[(4 + i) * stride - 2 + k] - recon[(2 - i) * stride - 2 + k]);
      }
      const int32_t a = 16 * (recon[7 * stride - 2 + k] + top[14 + k]);
      const int32_t b = (17 * h + 16) >> 5, c = (17 * v + 16) >> 5;
      for (int x = 0; x < 8; ++x) base[2 * x + k] = static_cast<int16_t>(a + 16 + b * (x - 3) - 3 * c);
      for (int i = 0; i < 4; ++i) step[2 * i + k] = static_cast<int16_t>(c);
    }
    PlaneRows rows = MakePlaneRows(base, step);
    for (int y = 0; y < 8; y += 4) {
      for (int i = 0; i < 4; ++i) r[i] = rows.Next();
      sink.Chroma4(y, r);
    }
  }
  return sink.sad();
}

int32_t S2::H264Intra4x4Predict(BlockKernels* self, int16_t* residual, uint8_t* prediction,
                                const uint8_t* recon, const uint8_t* source, int32_t stride,
                                uint32_t flags) {
  using namespace h264_intra4x4;
  uint8_t* candidates = self->scratch;  // mode m at 16·m, 144 bytes
  uint8_t gather[48];                    // edge, filtered, averaged
  BuildEdge(recon, stride, flags, gather);
  const __m128i edge = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gather));
  const __m128i before = _mm_slli_si128(edge, 1), after = _mm_srli_si128(edge, 1);
  // (a + 2b + c + 2) >> 2 = avg(b, (a + c) >> 1), the inner average rounding down.
  const __m128i outer = _mm_sub_epi8(_mm_avg_epu8(before, after), _mm_and_si128(_mm_xor_si128(before, after), _mm_set1_epi8(1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(gather + kFiltered), _mm_avg_epu8(edge, outer));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(gather + kAveraged), _mm_avg_epu8(edge, after));

  uint32_t rows[4];
  for (int y = 0; y < 4; ++y) std::memcpy(&rows[y], source + y * stride, 4);
  const __m128i src = _mm_set_epi32(static_cast<int32_t>(rows[3]), static_cast<int32_t>(rows[2]),
                                    static_cast<int32_t>(rows[1]), static_cast<int32_t>(rows[0]));
  const uint32_t predicted = flags & 0xFF, penalty = (flags >> 16) & 0xFFF;
  auto keyOf = [&](uint32_t m, __m128i candidate) {
    return 16 * (Total(_mm_sad_epu8(candidate, src)) + (m == predicted ? 0 : penalty)) + m;
  };
  const __m128i dc = _mm_set1_epi8(static_cast<char>(DcValue(gather, flags)));
  StoreAligned(candidates + 32, dc);
  uint32_t best = keyOf(2, dc), bestMode = 2;
  const uint32_t set = SimdCandidates(flags) & ~(1u << 2);
  for (uint32_t m = 0; m < 9; ++m) {
    if (!(set >> m & 1)) continue;
    uint8_t* out = candidates + 16 * m;
    for (int k = 0; k < 16; ++k) out[k] = gather[kGather.index[m][k]];
    const uint32_t key = keyOf(m, LoadAligned(out));
    if (key < best) best = key, bestMode = m;
  }
  const __m128i chosen = LoadAligned(candidates + 16 * bestMode);
  StoreAligned(prediction, chosen);
  // source - prediction from the two saturating differences.
  const __m128i zero = _mm_setzero_si128();
  const __m128i up = _mm_subs_epu8(src, chosen), down = _mm_subs_epu8(chosen, src);
  __m128i* res = reinterpret_cast<__m128i*>(residual);
  _mm_store_si128(res, _mm_sub_epi16(_mm_unpacklo_epi8(up, zero), _mm_unpacklo_epi8(down, zero)));
  _mm_store_si128(res + 1, _mm_sub_epi16(_mm_unpackhi_epi8(up, zero), _mm_unpackhi_epi8(down, zero)));
  return static_cast<int32_t>(bestMode);
}
