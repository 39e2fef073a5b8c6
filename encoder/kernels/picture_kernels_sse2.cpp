// The SSE2 PictureKernels members: 16-byte steps with aligned stores (and aligned loads where
// the rows are the encoder's own), psadbw for the measures and the noise estimate, pavgb for
// every rounding average. The noise filters work in groups of 16 bytes.
#include <emmintrin.h>

#include <cassert>
#include <initializer_list>

#include "encoder/kernels/noise_filter_sse2.h"
#include "encoder/kernels/picture_kernels.h"
#include "encoder/kernels/picture_kernels_levels.h"
#include "encoder/kernels/picture_kernels_rules.h"

namespace {

inline __m128i LoadU(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// The address must be a multiple of 16, since _mm_load_si128 faults on any other. Row starts and
// strides passed to this helper therefore both have to be aligned.
inline __m128i LoadA(const uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
// Reads just 8 bytes and zeroes the upper half, so the 8-sample tail in InterleaveChroma does not
// touch memory behind its samples.
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
// Has the same alignment demand as LoadA. It applies to each row, not just the first, so a
// destination pad must bring the next row back to a 16-byte boundary.
inline void StoreA(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// psadbw leaves one sum in each 64-bit half. The sums built here stay small (a whole 16x16 area of
// 255 is 65280), so the low 32 bits hold the complete value.
inline int32_t Low32(__m128i v) { return _mm_cvtsi128_si32(v); }
inline int32_t High64Low32(__m128i v) { return _mm_cvtsi128_si32(_mm_srli_si128(v, 8)); }

// The even and the odd bytes of 32 bytes, each as 16 bytes.
inline __m128i EvenBytes(__m128i a, __m128i b) {
  // The mask clears the upper byte of each word, so the words lie in 0..255 and the saturation of
  // packus cannot change them.
  const __m128i low = _mm_set1_epi16(0x00FF);
  return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
}
inline __m128i OddBytes(__m128i a, __m128i b) {
  // The logical shift brings the odd byte down with zeros above it, which again keeps packus
  // exact.
  return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

// 16 pixels (32 bytes) of one packed row.
struct PackedPixels {
  __m128i luma, chroma;
};
inline PackedPixels SplitPacked(bool uyvy, const uint8_t* p) {
  // A prefetch is a hint and does not fault, so the address may run past the end of the source
  // near the last pixels.
  _mm_prefetch(reinterpret_cast<const char*>(p + 128), _MM_HINT_NTA);
  const __m128i a = LoadU(p), b = LoadU(p + 16);
  // In UYVY order the luma sits in the odd bytes and the chroma in the even ones. YUY2 is the
  // reverse, so the same two helpers serve both orders.
  if (uyvy) return PackedPixels{OddBytes(a, b), EvenBytes(a, b)};
  return PackedPixels{EvenBytes(a, b), OddBytes(a, b)};
}

// The chroma of a row pair by the chroma mode (2 average, 3 upper-weighted, 4 lower-weighted).
inline __m128i PairChromaSimd(int mode, __m128i upper, __m128i lower) {
  // With upper 100 and lower 50, both is 75. Mode 3 then gives (100 + 75 + 1) >> 1 = 88 and mode 4
  // gives (50 + 75 + 1) >> 1 = 63, close to 3:1 weights. Each stage rounds up on its own, so the
  // result can differ from a single weighted sum.
  const __m128i both = _mm_avg_epu8(upper, lower);
  if (mode == 3) return _mm_avg_epu8(upper, both);
  if (mode == 4) return _mm_avg_epu8(lower, both);
  return both;
}

// Modes 0 and 2-4 take row pairs (mode 0 drops the chroma), mode 1 single rows.
template <bool Uyvy, int Mode>
const uint8_t* ConvertPacked(int32_t rows, int32_t width, int32_t sourcePad, int32_t lumaPad,
                             int32_t chromaPad, const uint8_t* source, uint8_t* luma,
                             uint8_t* chroma) {
  // A packed source row takes two bytes per pixel. The pads are the bytes between the end of one
  // row and the start of the next, so a pitch is the row's bytes plus its pad.
  const int32_t sourcePitch = 2 * width + sourcePad, lumaPitch = width + lumaPad;
  // Mode is a template argument, so this test is settled at compile time. Mode 1 writes one chroma
  // row for each luma row.
  if (Mode == 1) {
    for (int32_t r = 0; r < rows; ++r) {
      // The step handles 16 pixels at a time with no tail, so a width that is not a multiple of 16
      // would write past the row.
      for (int32_t x = 0; x < width; x += 16) {
        const PackedPixels p = SplitPacked(Uyvy, source + 2 * x);
        StoreA(luma + x, p.luma);
        StoreA(chroma + x, p.chroma);
      }
      source += sourcePitch;
      luma += lumaPitch;
      chroma += width + chromaPad;
    }
    return source;
  }
  // An odd last row has no partner and is not converted: with 5 rows, 4 are written. The returned
  // pointer then stands at the start of that fifth row.
  for (int32_t r = 0; r + 1 < rows; r += 2) {
    for (int32_t x = 0; x < width; x += 16) {
      const PackedPixels upper = SplitPacked(Uyvy, source + 2 * x);
      const PackedPixels lower = SplitPacked(Uyvy, source + sourcePitch + 2 * x);
      StoreA(luma + x, upper.luma);
      StoreA(luma + lumaPitch + x, lower.luma);
      // Mode 0 callers pass a null chroma pointer, so both the store and the later advance of the
      // pointer are skipped.
      if (Mode != 0) StoreA(chroma + x, PairChromaSimd(Mode, upper.chroma, lower.chroma));
    }
    source += 2 * sourcePitch;
    luma += 2 * lumaPitch;
    if (Mode != 0) chroma += width + chromaPad;
  }
  return source;
}

// ReflectIntoRange with the rounded middle: below the range min(2 lo - x, mid), above it
// max(2 hi - x, mid), both saturated; expressed as x clamped into [below, above].
inline __m128i ReflectSimd(__m128i x, __m128i a, __m128i b) {
  // Take a = 100 and b = 120, so mid is 110. A pixel of 105 stays as it is, 96 is mirrored to 104,
  // and 150 would mirror to 90 but stops at 110.
  const __m128i lo = _mm_min_epu8(a, b), hi = _mm_max_epu8(a, b), mid = _mm_avg_epu8(a, b);
  // The inner subtraction saturates to 0 when x is not below lo. Then below is simply lo, and the
  // final clamp leaves pixels inside the range alone.
  const __m128i below = _mm_min_epu8(_mm_adds_epu8(lo, _mm_subs_epu8(lo, x)), mid);
  const __m128i above = _mm_max_epu8(_mm_subs_epu8(hi, _mm_subs_epu8(x, hi)), mid);
  return _mm_min_epu8(_mm_max_epu8(x, below), above);
}

// Filters the even rows of a block whose rows lie exactly width bytes apart, working down one
// 16-byte column at a time. The line buffer supplies the row above the block and receives the
// block's last odd row, which lets the next block continue without a seam.
void DeinterlacePackedSimd(uint8_t* lineBuffer, uint8_t* rows, int32_t width, int32_t pairs) {
  for (int32_t x = 0; x < width; x += 16) {
    __m128i above = LoadU(lineBuffer + x);
    for (int32_t k = 0; k < pairs; ++k) {
      uint8_t* row = rows + 2 * k * width + x;
      // The odd rows are read and never written, so the row below one filtered line can serve
      // unchanged as the row above the next.
      const __m128i below = LoadU(row + width);
      StoreU(row, ReflectSimd(LoadU(row), above, below));
      above = below;
    }
    // With pairs equal to 0 this writes back what was loaded, so the carried line survives an
    // empty call.
    StoreU(lineBuffer + x, above);
  }
}

// The four 4x4 means of a 4-row band, placed in the bytes of their columns.
inline __m128i BandMeans(const uint8_t* band, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  // The mask keeps columns 0-3 and 8-11. Without it psadbw would add 8 neighbouring bytes and
  // merge two 4x4 blocks, so blocks 0 and 2 are summed in a, blocks 1 and 3 in b.
  const __m128i firstHalf = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i a = zero, b = zero;
  for (int r = 0; r < 4; ++r) {
    const __m128i row = LoadA(band + r * stride);
    a = _mm_add_epi64(a, _mm_sad_epu8(_mm_and_si128(row, firstHalf), zero));
    b = _mm_add_epi64(b, _mm_sad_epu8(_mm_andnot_si128(firstHalf, row), zero));
  }
  // Each sum covers 16 pixels, so adding 8 before the shift rounds to nearest: a sum of 1000 gives
  // 1008 >> 4 = 63.
  const uint32_t m0 = (Low32(a) + 8) >> 4, m1 = (Low32(b) + 8) >> 4;
  const uint32_t m2 = (High64Low32(a) + 8) >> 4, m3 = (High64Low32(b) + 8) >> 4;
  // Multiplying by 0x01010101 copies the mean into four bytes: 63 becomes 0x3F3F3F3F. Each pixel
  // of the row then faces the mean of its own block in the caller's psadbw.
  return _mm_setr_epi32(static_cast<int>(m0 * 0x01010101u), static_cast<int>(m1 * 0x01010101u),
                        static_cast<int>(m2 * 0x01010101u), static_cast<int>(m3 * 0x01010101u));
}

// Deviations of the left and right 8x8 blocks of a 16x8 area from their own means.
inline __m128i HalfBlockDeviations(const uint8_t* area, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  for (int r = 0; r < 8; ++r)
    sums = _mm_add_epi64(sums, _mm_sad_epu8(LoadA(area + r * stride), zero));
  // Each half sums 64 pixels, and 32 is half of that divisor. The means stay within 0..255, so
  // they fit the byte splats below.
  const int left = (Low32(sums) + 32) >> 6, right = (High64Low32(sums) + 32) >> 6;
  // The left mean fills the low 8 bytes and the right mean the high 8, matching the two
  // independent halves of psadbw.
  const __m128i means = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(left)),
                                           _mm_set1_epi8(static_cast<char>(right)));
  __m128i deviations = zero;
  // The means are known only after all eight rows are summed, hence the second pass over the same
  // rows.
  for (int r = 0; r < 8; ++r) {
    deviations = _mm_add_epi64(deviations, _mm_sad_epu8(LoadA(area + r * stride), means));
  }
  return deviations;
}

// Writes the smallest of the four values through minimum and returns their sum. With values 40,
// 10, 30 and 20 the minimum is 10 and the result 100.
inline uint32_t TotalAndMinimum(const uint32_t (&d)[4], uint32_t* minimum) {
  uint32_t least = d[0];
  for (uint32_t v : d) least = v < least ? v : least;
  *minimum = least;
  return d[0] + d[1] + d[2] + d[3];
}

inline void PrefetchReadAhead(const uint8_t* readAhead) {
  // Only hints: a read-ahead address near the end of the picture must never be loaded.
  for (int line = 0; line < 4; ++line) {
    _mm_prefetch(reinterpret_cast<const char*>(readAhead + 128 * line), _MM_HINT_NTA);
  }
}

}  // namespace

const uint8_t* PictureKernelsSse2::CopyRows(const PictureKernels*, int32_t rows, int32_t width,
                                            int32_t sourcePad, int32_t destinationPad,
                                            const uint8_t* source, uint8_t* destination) {
  // Whole groups of 16 are copied, and the pads are added to this rounded count instead of the
  // given width. For a width of 40, 32 bytes are copied and the source moves on by 32 + sourcePad.
  const int32_t bytes = width & ~15;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t x = 0; x < bytes; x += 16) StoreA(destination + x, LoadU(source + x));
    source += bytes + sourcePad;
    destination += bytes + destinationPad;
  }
  return source;
}

const uint8_t* PictureKernelsSse2::InterleaveChroma(const PictureKernels*, int32_t rows,
                                                    int32_t width, int32_t sourcePad,
                                                    int32_t destinationPad, const uint8_t* cb,
                                                    const uint8_t* cr, uint8_t* destination) {
  // Rounded down to a multiple of 8, so after the 16-sample steps at most one group of 8 remains.
  // A width of 24 takes one full step and one tail step.
  const int32_t samples = width & ~7;
  for (int32_t r = 0; r < rows; ++r) {
    int32_t i = 0;
    for (; i + 16 <= samples; i += 16) {
      const __m128i u = LoadU(cb + i), v = LoadU(cr + i);
      // Unpacking places Cb before Cr in each output pair. The 16 samples of each plane fill 32
      // destination bytes, hence the two stores.
      StoreA(destination + 2 * i, _mm_unpacklo_epi8(u, v));
      StoreA(destination + 2 * i + 16, _mm_unpackhi_epi8(u, v));
    }
    // Eight samples of each plane make exactly one 16-byte store.
    if (i < samples) StoreA(destination + 2 * i, _mm_unpacklo_epi8(Load8(cb + i), Load8(cr + i)));
    cb += samples + sourcePad;
    cr += samples + sourcePad;
    destination += 2 * samples + destinationPad;
  }
  // Only the Cb position is returned. Cr advances by the same step, so a caller can work out its
  // position from this one.
  return cb;
}

// Measures four 8x8 blocks given as two 16x8 areas sharing one stride. The areas need not be
// adjacent: the stride and the two start addresses decide which picture lines belong to which
// area.
uint32_t PictureKernelsSse2::BlockMeasures16x16(const PictureKernels*, const uint8_t* first,
                                                const uint8_t* second, int32_t stride,
                                                uint32_t* minimum, const uint8_t* readAhead) {
  PrefetchReadAhead(readAhead);
  const __m128i a = HalfBlockDeviations(first, stride), b = HalfBlockDeviations(second, stride);
  const uint32_t d[4] = {static_cast<uint32_t>(Low32(a)), static_cast<uint32_t>(High64Low32(a)),
                         static_cast<uint32_t>(Low32(b)), static_cast<uint32_t>(High64Low32(b))};
  return TotalAndMinimum(d, minimum);
}

// Each pixel is compared with the mean of its own 4x4 block, and the distances are added up per
// 8x8 quarter. A smooth gradient therefore counts less here than against an 8x8 mean.
uint32_t PictureKernelsSse2::Activity16x16(const PictureKernels*, const uint8_t* area,
                                           int32_t stride, uint32_t* minimum,
                                           const uint8_t* readAhead) {
  PrefetchReadAhead(readAhead);
  __m128i top = _mm_setzero_si128(), bottom = _mm_setzero_si128();
  for (int band = 0; band < 4; ++band) {
    const uint8_t* rows = area + 4 * band * stride;
    const __m128i means = BandMeans(rows, stride);
    // Bands 0 and 1 cover the upper eight rows, 2 and 3 the lower eight. The register halves
    // separate left from right, so two accumulators hold four quarters.
    __m128i& quarter = band < 2 ? top : bottom;
    for (int r = 0; r < 4; ++r) {
      quarter = _mm_add_epi64(quarter, _mm_sad_epu8(LoadA(rows + r * stride), means));
    }
  }
  const uint32_t d[4] = {static_cast<uint32_t>(Low32(top)), static_cast<uint32_t>(High64Low32(top)),
                         static_cast<uint32_t>(Low32(bottom)),
                         static_cast<uint32_t>(High64Low32(bottom))};
  return TotalAndMinimum(d, minimum);
}

int32_t PictureKernelsSse2::SumMeasure16x16(const PictureKernels*, const uint8_t* area,
                                            int32_t stride) {
  __m128i rows[16];
  for (int r = 0; r < 16; ++r) rows[r] = LoadA(area + r * stride);
  __m128i frame = _mm_setzero_si128(), field = _mm_setzero_si128();
  // Adjacent lines are compared inside each 8-line half, leaving out the pair 7/8. That gives 14
  // line pairs, the same number as the field loop below, so the two sums can be subtracted
  // directly.
  for (int r = 0; r < 7; ++r) {
    frame = _mm_add_epi64(frame, _mm_sad_epu8(rows[r], rows[r + 1]));
    frame = _mm_add_epi64(frame, _mm_sad_epu8(rows[8 + r], rows[9 + r]));
  }
  for (int r = 0; r < 14; ++r) field = _mm_add_epi64(field, _mm_sad_epu8(rows[r], rows[r + 2]));
  // Positive when neighbouring lines differ more than lines two apart, which is typical of
  // interlaced motion. A flat area yields 0.
  return (Low32(frame) + High64Low32(frame)) - (Low32(field) + High64Low32(field));
}

void PictureKernelsSse2::DeinterlaceLines(const PictureKernels* self, uint8_t* region,
                                          int32_t width, int32_t stride, int32_t rows) {
  // Narrow regions go to the integer SSE member. The self pointer is handed on unchanged.
  if (width < 32) return kPictureKernelsIsse.DeinterlaceLines(self, region, width, stride, rows);
  // Odd rows are rewritten from the even rows around them. For an even row count the last pass
  // reads the row just behind the region, so that row must be readable: with 8 rows, row 7 needs
  // row 8.
  for (int32_t k = 0; k < rows / 2; ++k) {
    uint8_t* x = region + (2 * k + 1) * stride;
    for (int32_t i = 0; i < width; i += 16) {
      StoreA(x + i, ReflectSimd(LoadA(x + i), LoadA(x - stride + i), LoadA(x + stride + i)));
    }
  }
}

// Fixed at a width of 16, which is also the distance between the rows of the block.
void PictureKernelsSse2::DeinterlaceLinesCopy(const PictureKernels*, uint8_t* lineBuffer,
                                              uint8_t* block, int32_t pairs) {
  DeinterlacePackedSimd(lineBuffer, block, 16, pairs);
}

void PictureKernelsSse2::DeinterlaceLinesLast(const PictureKernels*, uint8_t* lineBuffer,
                                              uint8_t* strip, int32_t width, int32_t pairs) {
  DeinterlacePackedSimd(lineBuffer, strip, width, pairs);
}

void PictureKernelsSse2::DeinterlaceLinesAlt(const PictureKernels* self, uint8_t* region,
                                             int32_t width, int32_t stride, int32_t rows,
                                             uint8_t* lineBuffer) {
  if (width < 32) {
    return kPictureKernelsIsse.DeinterlaceLinesAlt(self, region, width, stride, rows, lineBuffer);
  }
  // Filters every row from row 1 to row rows, not just alternate ones. The line buffer provides
  // the line above row 1, and the row after the last filtered one is read as well.
  for (int32_t i = 0; i < width; i += 16) {
    __m128i above = LoadU(lineBuffer + i);
    for (int32_t k = 0; k < rows; ++k) {
      uint8_t* x = region + (k + 1) * stride + i;
      const __m128i unfiltered = LoadA(x);
      const __m128i filtered = ReflectSimd(unfiltered, above, LoadA(x + stride));
      // The result is the rounded average of the pixel and its reflected value, so a pixel already
      // between its neighbours does not change.
      StoreA(x, _mm_avg_epu8(filtered, unfiltered));
      // The row below must see this row as it was before filtering. Taking the stored result
      // instead would let each correction spread down the column.
      above = unfiltered;
    }
    StoreU(lineBuffer + i, above);
  }
}

namespace {

// The members take any width: one that is not a whole number of groups runs the scalar rule.
template <int Distance>
void SpatialNoiseFilter(uint8_t* region, int32_t width, int32_t rows, int32_t farStep,
                        int32_t lineStep, int t) {
  // The vector code handles whole groups of 16, so other widths take the scalar routine. It gets
  // the same group size of 16 and the same Distance, and the spatial form passes no previous
  // picture and a disabled blend.
  if (width < 16 || width % 16 != 0) {
    NoiseFilterRows(region, nullptr, width, rows, farStep, lineStep, t, 16, Distance,
                    TemporalBlend{false, 0, 0, 0});
    return;
  }
  noise_sse2::FilterRows<Distance, false>(region, nullptr, width, rows, farStep, lineStep, t,
                                          noise_sse2::BlendConstants{});
}

template <int Distance>
void TemporalNoiseFilter(uint8_t* region, const uint8_t* previous, int32_t width, int32_t rows,
                         int32_t farStep, int32_t lineStep, int32_t threshold, int32_t blendStart,
                         int32_t blendWeight, int32_t blendGain) {
  // The splats below keep 8 bits of start and weight and 16 bits of gain, so the blend values have
  // to suit that arithmetic. The check exists only in builds with assertions on.
  assert(TemporalBlendCannotWrap(blendStart, blendWeight, blendGain));
  // The unsigned comparison catches negative thresholds too: -1 becomes a huge value and ends as
  // 127, just as 200 does.
  const int t = static_cast<uint32_t>(threshold) > 127u ? 127 : threshold;
  if (width < 16 || width % 16 != 0) {
    NoiseFilterRows(region, previous, width, rows, farStep, lineStep, t, 16, Distance,
                    TemporalBlend{true, blendStart, blendWeight, blendGain});
    return;
  }
  const noise_sse2::BlendConstants blend{_mm_set1_epi8(static_cast<char>(blendStart)),
                                         _mm_set1_epi8(static_cast<char>(blendWeight)),
                                         _mm_set1_epi16(static_cast<short>(blendGain))};
  noise_sse2::FilterRows<Distance, true>(region, previous, width, rows, farStep, lineStep, t,
                                         blend);
}

}  // namespace

void PictureKernelsSse2::NoiseFilter(const PictureKernels*, uint8_t* region, int32_t width,
                                     int32_t rows, int32_t farStep, int32_t lineStep,
                                     int32_t threshold) {
  // Only the low byte of the threshold counts here, unlike the temporal filters, which limit it to
  // 127. Distance is 1 because neighbouring luma samples are adjacent bytes.
  SpatialNoiseFilter<1>(region, width, rows, farStep, lineStep, threshold & 0xFF);
}

void PictureKernelsSse2::NoiseFilterChroma(const PictureKernels*, uint8_t* region, int32_t width,
                                           int32_t rows, int32_t farStep, int32_t lineStep,
                                           int32_t threshold) {
  // Distance is 2 because Cb and Cr alternate in a chroma row, so the next sample of the same
  // component is two bytes away.
  SpatialNoiseFilter<2>(region, width, rows, farStep, lineStep, threshold & 0xFF);
}

void PictureKernelsSse2::WeightedNoiseFilter(const PictureKernels*, uint8_t* region,
                                             const uint8_t* previous, int32_t width, int32_t rows,
                                             int32_t farStep, int32_t lineStep, int32_t threshold,
                                             int32_t blendStart, int32_t blendWeight,
                                             int32_t blendGain) {
  TemporalNoiseFilter<1>(region, previous, width, rows, farStep, lineStep, threshold, blendStart,
                         blendWeight, blendGain);
}

void PictureKernelsSse2::WeightedNoiseFilterChroma(const PictureKernels*, uint8_t* region,
                                                   const uint8_t* previous, int32_t width,
                                                   int32_t rows, int32_t farStep, int32_t lineStep,
                                                   int32_t threshold, int32_t blendStart,
                                                   int32_t blendWeight, int32_t blendGain) {
  TemporalNoiseFilter<2>(region, previous, width, rows, farStep, lineStep, threshold, blendStart,
                         blendWeight, blendGain);
}

// Per 8x8 block the deviations beyond 1 from its mean; the second smallest over the strip.
int32_t PictureKernelsSse2::EstimateNoiseLevel(const PictureKernels*, const uint8_t* region,
                                               int32_t units, int32_t stride) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  // A block's largest possible level is 64 * 254 = 16256, so the first unit replaces both start
  // values. With no units the second one stays at 32767 and the result is 255.
  int32_t smallest = 32767, second = 32767;
  for (int32_t u = 0; u < units; ++u) {
    const uint8_t* unit = region + 16 * u;
    __m128i sums = zero;
    for (int r = 0; r < 8; ++r)
      sums = _mm_add_epi64(sums, _mm_sad_epu8(LoadA(unit + r * stride), zero));
    const int left = (Low32(sums) + 32) >> 6, right = (High64Low32(sums) + 32) >> 6;
    const __m128i means = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(left)),
                                             _mm_set1_epi8(static_cast<char>(right)));
    __m128i levels = zero;
    for (int r = 0; r < 8; ++r) {
      const __m128i row = LoadA(unit + r * stride);
      // One of the two saturated differences is always 0, so the OR yields the absolute distance.
      const __m128i distance = _mm_or_si128(_mm_subs_epu8(row, means), _mm_subs_epu8(means, row));
      // Subtracting one with saturation ignores rounding-sized differences: a distance of 1 counts
      // as 0 and a distance of 4 as 3.
      levels = _mm_add_epi64(levels, _mm_sad_epu8(_mm_subs_epu8(distance, one), zero));
    }
    for (int32_t level : {Low32(levels), High64Low32(levels)}) {
      // Equal levels count separately: after 5 and 5 both values are 5. Taking the second smallest
      // keeps a single unusually flat block from deciding the estimate.
      if (level < smallest) {
        second = smallest;
        smallest = level;
      } else if (level < second) {
        second = level;
      }
    }
  }
  return second > 255 ? 255 : second;
}

void PictureKernelsSse2::HalveWidthLuma(const PictureKernels*, uint8_t* destination,
                                        const uint8_t* source, int32_t width, int32_t rows,
                                        int32_t destinationPad) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t x = 0; x < width; x += 16) {
      const __m128i a = LoadA(source + 2 * x), b = LoadA(source + 2 * x + 16);
      // Even and odd bytes are neighbouring pixels, widened to words and averaged with rounding
      // up: 10 and 13 give 12. The results stay within a byte, so packus below does not saturate.
      const __m128i ha = _mm_avg_epu16(_mm_and_si128(a, low), _mm_srli_epi16(a, 8));
      const __m128i hb = _mm_avg_epu16(_mm_and_si128(b, low), _mm_srli_epi16(b, 8));
      StoreA(destination + x, _mm_packus_epi16(ha, hb));
    }
    source += 2 * width;
    destination += width + destinationPad;
  }
}

// Neighbouring Cb/Cr pairs are 16-bit words: average each word with the next one bytewise,
// then keep the even words.
void PictureKernelsSse2::HalveWidthChroma(const PictureKernels*, uint8_t* destination,
                                          const uint8_t* source, int32_t width, int32_t rows,
                                          int32_t destinationPad) {
  auto halve = [](__m128i v) {
    // The shift lines up the second pair of each 32-bit group with the first, so the low word
    // receives the Cb average and the Cr average side by side. The high word is averaged with
    // zeros and is dropped by the shuffles.
    const __m128i averaged = _mm_avg_epu8(v, _mm_srli_epi32(v, 16));
    const __m128i words = _mm_shufflehi_epi16(_mm_shufflelo_epi16(averaged, 0x08), 0x08);
    return _mm_shuffle_epi32(words, 0x08);  // words 0, 2 | 4, 6 into the low 8 bytes
  };
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t x = 0; x < width; x += 16) {
      const __m128i a = halve(LoadA(source + 2 * x)), b = halve(LoadA(source + 2 * x + 16));
      StoreA(destination + x, _mm_unpacklo_epi64(a, b));
    }
    source += 2 * width;
    destination += width + destinationPad;
  }
}

void PictureKernelsSse2::HalveSizeLuma(const PictureKernels*, uint8_t* destination,
                                       const uint8_t* source, int32_t width, int32_t rows,
                                       int32_t destinationPad) {
  const __m128i low = _mm_set1_epi16(0x00FF), two = _mm_set1_epi16(2);
  auto pairSums = [&](__m128i v) {
    return _mm_add_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
  };
  for (int32_t r = 0; r < rows; ++r) {
    // Source rows are 2 * width bytes with no pad, so t is the lower row of the pair.
    const uint8_t* t = source + 2 * width;
    for (int32_t x = 0; x < width; x += 16) {
      const __m128i s0 = _mm_add_epi16(pairSums(LoadA(source + 2 * x)), pairSums(LoadA(t + 2 * x)));
      const __m128i s1 =
          _mm_add_epi16(pairSums(LoadA(source + 2 * x + 16)), pairSums(LoadA(t + 2 * x + 16)));
      // Four pixels are summed before a single rounding: 10, 11, 12 and 14 give (47 + 2) >> 2 =
      // 12. The largest sum, 4 * 255 + 2, fits a 16-bit word easily.
      StoreA(destination + x, _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(s0, two), 2),
                                               _mm_srli_epi16(_mm_add_epi16(s1, two), 2)));
    }
    source += 4 * width;
    destination += width + destinationPad;
  }
}

void PictureKernelsSse2::AverageLines(const PictureKernels*, uint8_t* destination,
                                      const uint8_t* source, int32_t width, int32_t rows,
                                      int32_t destinationPad) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t x = 0; x < width; x += 16) {
      // Halves the height only: rows 2r and 2r + 1, each width bytes long and stored without a
      // gap, become one row.
      StoreA(destination + x, _mm_avg_epu8(LoadA(source + x), LoadA(source + width + x)));
    }
    source += 2 * width;
    destination += width + destinationPad;
  }
}

// Mode 0 members have a shorter signature without chroma arguments, so they need their own macro,
// which fills in a zero pad and a null pointer.
#define VYX_PK_SSE2_MODE0(member, uyvy)                                                         \
  const uint8_t* PictureKernelsSse2::member(const PictureKernels*, int32_t rows, int32_t width, \
                                            int32_t sourcePad, int32_t lumaPad,                 \
                                            const uint8_t* source, uint8_t* luma) {             \
    return ConvertPacked<uyvy, 0>(rows, width, sourcePad, lumaPad, 0, source, luma, nullptr);   \
  }
#define VYX_PK_SSE2_MODE(member, uyvy, mode)                                                   \
  const uint8_t* PictureKernelsSse2::member(                                                   \
      const PictureKernels*, int32_t rows, int32_t width, int32_t sourcePad, int32_t lumaPad,  \
      int32_t chromaPad, const uint8_t* source, uint8_t* luma, uint8_t* chroma) {              \
    return ConvertPacked<uyvy, mode>(rows, width, sourcePad, lumaPad, chromaPad, source, luma, \
                                     chroma);                                                  \
  }

// Each line instantiates ConvertPacked for one byte order and mode, so neither is tested per pixel
// at run time.
VYX_PK_SSE2_MODE0(ConvertUyvyMode0, true)
VYX_PK_SSE2_MODE(ConvertUyvyMode1, true, 1)
VYX_PK_SSE2_MODE(ConvertUyvyMode2, true, 2)
VYX_PK_SSE2_MODE(ConvertUyvyMode3, true, 3)
VYX_PK_SSE2_MODE(ConvertUyvyMode4, true, 4)
VYX_PK_SSE2_MODE0(ConvertYuy2Mode0, false)
VYX_PK_SSE2_MODE(ConvertYuy2Mode1, false, 1)
VYX_PK_SSE2_MODE(ConvertYuy2Mode2, false, 2)
VYX_PK_SSE2_MODE(ConvertYuy2Mode3, false, 3)
VYX_PK_SSE2_MODE(ConvertYuy2Mode4, false, 4)
#undef VYX_PK_SSE2_MODE0
#undef VYX_PK_SSE2_MODE
