// Integer SSE spatial kernels of the noise-reduction engine (shared by both levels), eight
// pixels per step on the 8-byte multimedia registers; the columns the rules treat apart (and
// the few interior columns past the last whole group) are finished in scalar code.
#include <algorithm>

#include "encoder/kernels/mmx_extensions.h"
#include "filters/noise_reduction/engine/noise_reduction_kernels.h"

namespace {

// For 9, 3 and 5 the inner results are min 3 and max 9; min(9, 5) is 5 and max(3, 5) gives the
// median 5.
inline __m64 Median3Bytes(__m64 a, __m64 b, __m64 c) {
  return MmxMaxBytes(MmxMinBytes(a, b), MmxMinBytes(MmxMaxBytes(a, b), c));
}

inline int Median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// min(x, 255) of unsigned 16-bit lanes, then the lanes packed to bytes.
inline __m64 PackLimited(__m64 low, __m64 high) {
  const __m64 limit = _mm_set1_pi16(255);
  // The saturating difference is the excess over 255, or zero: 300 has an excess of 45 and becomes
  // 255. The limit is needed because the pack reads lanes as signed and would turn values from
  // 32768 up into 0.
  low = _mm_sub_pi16(low, _mm_subs_pu16(low, limit));
  high = _mm_sub_pi16(high, _mm_subs_pu16(high, limit));
  return _mm_packs_pu16(low, high);
}

// A shift count into a multimedia register, written out: the compiler's own conversion passes
// it through an SSE register.
inline __m64 ShiftCount(int count) {
  __m64 v;
  __asm__("movd %1, %0" : "=y"(v) : "r"(count));
  return v;
}

// The eight bytes of v widened and added to two sums of four 16-bit lanes.
inline void AddWidened(__m64* low, __m64* high, __m64 v) {
  // Interleaving with zero widens the bytes as unsigned. Even eight additions reach only 8 * 255 =
  // 2040, so the lanes cannot overflow.
  const __m64 zero = _mm_setzero_si64();
  *low = _mm_add_pi16(*low, _mm_unpacklo_pi8(v, zero));
  *high = _mm_add_pi16(*high, _mm_unpackhi_pi8(v, zero));
}

inline void CopyColumns(uint8_t* out, const uint8_t* in, int32_t from, int32_t to) {
  for (int32_t x = from; x < to; ++x) out[x] = in[x];
}

// Takes the median of the three row medians, which can differ from the median of all nine: rows 1
// 2 9, 3 4 8 and 5 6 7 give 2, 4 and 6 and so 4, not 5. The result may move at most t away from
// the centre pixel. It must agree with the vector path in Median3x3Isse.
int MedianPixel(const uint8_t* u, const uint8_t* c, const uint8_t* d, int32_t x, int t) {
  const int m = Median3(Median3(u[x - 1], u[x], u[x + 1]), Median3(c[x - 1], c[x], c[x + 1]),
                        Median3(d[x - 1], d[x], d[x + 1]));
  return std::clamp(m, std::max(0, c[x] - t), std::min(255, c[x] + t));
}

// The centre weighs 2^k + 8 and the eight neighbours are subtracted, so a flat area stays
// unchanged and a smaller k sharpens more. With k = 3, a centre of 100 and neighbours of 90, (1600
// - 720) >> 3 gives 110. Negative results are cut to 0 before the shift, large ones to 255 after
// it.
int SharpenPixel(const uint8_t* u, const uint8_t* c, const uint8_t* d, int32_t x, int k) {
  const int neighbours = u[x - 1] + u[x] + u[x + 1] + c[x - 1] + c[x + 1] + d[x - 1] + d[x] + d[x + 1];
  return std::min(255, std::max(0, c[x] * ((1 << k) + 8) - neighbours) >> k);
}

// Uses only the pixels above and below, so it is valid in the first and last column, where a side
// neighbour would lie outside the row.
int SharpenEdgePixel(const uint8_t* u, const uint8_t* c, const uint8_t* d, int32_t x, int k) {
  return std::min(255, std::max(0, c[x] * ((1 << k) + 2) - u[x] - d[x]) >> k);
}

// Moves the centre towards its neighbours by (s - 12 * centre) / 2^k, where side neighbours count
// twice and corners once, 12 in total. With k = 4, a centre of 100 and neighbours of 116, s is
// 1392 and (1392 + 1600 - 1200) >> 4 gives 112. The shift is split into a and b so that the vector
// version fits 16-bit lanes.
int SmoothPixel(const uint8_t* u, const uint8_t* c, const uint8_t* d, int32_t x, int k) {
  const int a = std::min(k, 8), b = k - a;
  const int s = 2 * (u[x] + d[x] + c[x - 1] + c[x + 1]) + u[x - 1] + u[x + 1] + d[x - 1] + d[x + 1];
  return std::min(255, ((s >> b) + std::max(0, (c[x] << a) - ((12 * c[x]) >> b))) >> a);
}

// The interior groups of 8 from column 8 while a whole group ends by width - 8; returns the
// first column left for the scalar finish.
template <typename Group>
int32_t InteriorGroups(int32_t width, Group group) {
  // Width 30 has one group at column 8 and returns 16, leaving columns 16 to 21 to scalar code.
  // Below width 24 no group fits and 8 is returned.
  int32_t x = 8;
  for (; x + 8 <= width - 8; x += 8) group(x);
  return x;
}

}  // namespace

// Reads one row above the first and one below the last, so the caller must provide both. The
// destination must not be the source, since later pixels need the unfiltered neighbours.
void Median3x3Isse(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                   int32_t sourcePitch, int32_t width, int32_t rows, int32_t threshold) {
  // A threshold of 0 reproduces the source, while 255 leaves the median unrestricted.
  const int t = std::clamp(threshold, 0, 255);
  const __m64 tv = _mm_set1_pi8(static_cast<char>(t));
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* c = source + r * sourcePitch;
    const uint8_t* u = c - sourcePitch;
    const uint8_t* d = c + sourcePitch;
    uint8_t* out = destination + r * destinationPitch;
    const int32_t edge = std::min(width, 8);
    CopyColumns(out, c, 0, edge);
    const int32_t rest = InteriorGroups(width, [&](int32_t x) {
      const __m64 mu = Median3Bytes(MmxLoad8(u + x - 1), MmxLoad8(u + x), MmxLoad8(u + x + 1));
      const __m64 mc = Median3Bytes(MmxLoad8(c + x - 1), MmxLoad8(c + x), MmxLoad8(c + x + 1));
      const __m64 md = Median3Bytes(MmxLoad8(d + x - 1), MmxLoad8(d + x), MmxLoad8(d + x + 1));
      const __m64 centre = MmxLoad8(c + x);
      const __m64 m = Median3Bytes(mu, mc, md);
      // Saturating arithmetic stops the bounds at 0 and 255, matching the clamp in MedianPixel.
      MmxStore8(out + x, MmxMinBytes(MmxMaxBytes(m, _mm_subs_pu8(centre, tv)), _mm_adds_pu8(centre, tv)));
    });
    for (int32_t x = rest; x < width - 8; ++x) out[x] = static_cast<uint8_t>(MedianPixel(u, c, d, x, t));
    // Starting at edge or later keeps narrow rows from being handled twice: width 12 copies
    // columns 0 to 7 and then 8 to 11, and width 5 has nothing left here.
    CopyColumns(out, c, std::max(edge, width - 8), width);
  }
  _mm_empty();
}

// Has the same needs as the median filter: a readable row above and below, and a separate
// destination. The outer eight columns on each side are sharpened with the vertical rule instead
// of being copied.
void SharpenPlaneIsse(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                      int32_t sourcePitch, int32_t width, int32_t rows, int32_t shift) {
  // With k at most 7 the gain is at most 136, and 136 * 255 = 34680 fits an unsigned 16-bit lane.
  // A k of 8 would overflow.
  const int k = std::clamp(shift, 0, 7);
  const __m64 zero = _mm_setzero_si64(), gain = _mm_set1_pi16(static_cast<short>((1 << k) + 8));
  const __m64 count = ShiftCount(k);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* c = source + r * sourcePitch;
    const uint8_t* u = c - sourcePitch;
    const uint8_t* d = c + sourcePitch;
    uint8_t* out = destination + r * destinationPitch;
    const int32_t edge = std::min(width, 8);
    for (int32_t x = 0; x < edge; ++x) out[x] = static_cast<uint8_t>(SharpenEdgePixel(u, c, d, x, k));
    const int32_t rest = InteriorGroups(width, [&](int32_t x) {
      __m64 sumLow = zero, sumHigh = zero;
      AddWidened(&sumLow, &sumHigh, MmxLoad8(u + x - 1));
      AddWidened(&sumLow, &sumHigh, MmxLoad8(u + x));
      AddWidened(&sumLow, &sumHigh, MmxLoad8(u + x + 1));
      AddWidened(&sumLow, &sumHigh, MmxLoad8(c + x - 1));
      AddWidened(&sumLow, &sumHigh, MmxLoad8(c + x + 1));
      AddWidened(&sumLow, &sumHigh, MmxLoad8(d + x - 1));
      AddWidened(&sumLow, &sumHigh, MmxLoad8(d + x));
      AddWidened(&sumLow, &sumHigh, MmxLoad8(d + x + 1));
      const __m64 centre = MmxLoad8(c + x);
      // The saturating subtraction supplies the floor at 0, and the shift must be logical because
      // products can exceed 32767.
      const __m64 low = _mm_srl_pi16(_mm_subs_pu16(_mm_mullo_pi16(_mm_unpacklo_pi8(centre, zero), gain), sumLow), count);
      const __m64 high = _mm_srl_pi16(_mm_subs_pu16(_mm_mullo_pi16(_mm_unpackhi_pi8(centre, zero), gain), sumHigh), count);
      MmxStore8(out + x, PackLimited(low, high));
    });
    for (int32_t x = rest; x < width - 8; ++x) out[x] = static_cast<uint8_t>(SharpenPixel(u, c, d, x, k));
    for (int32_t x = std::max(edge, width - 8); x < width; ++x)
      out[x] = static_cast<uint8_t>(SharpenEdgePixel(u, c, d, x, k));
  }
  _mm_empty();
}

// The neighbouring rows must be readable and the destination separate, as for the median filter;
// the outer eight columns on each side are copied.
void Smooth3x3Isse(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                   int32_t sourcePitch, int32_t width, int32_t rows, int32_t shift) {
  // The lower limit of 4 keeps the centre's weight positive, 16 - 12 = 4 at the strongest setting.
  // Capping a at 8 keeps 255 << a at 65280, within 16 bits; a shift of 11 splits into 8 and 3.
  const int k = std::clamp(shift, 4, 11), a = std::min(k, 8), b = k - a;
  const __m64 zero = _mm_setzero_si64(), twelve = _mm_set1_pi16(12);
  const __m64 shiftA = ShiftCount(a), shiftB = ShiftCount(b);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* c = source + r * sourcePitch;
    const uint8_t* u = c - sourcePitch;
    const uint8_t* d = c + sourcePitch;
    uint8_t* out = destination + r * destinationPitch;
    const int32_t edge = std::min(width, 8);
    CopyColumns(out, c, 0, edge);
    const int32_t rest = InteriorGroups(width, [&](int32_t x) {
      __m64 crossLow = zero, crossHigh = zero, sumLow = zero, sumHigh = zero;
      AddWidened(&crossLow, &crossHigh, MmxLoad8(u + x));
      AddWidened(&crossLow, &crossHigh, MmxLoad8(d + x));
      AddWidened(&crossLow, &crossHigh, MmxLoad8(c + x - 1));
      AddWidened(&crossLow, &crossHigh, MmxLoad8(c + x + 1));
      AddWidened(&sumLow, &sumHigh, MmxLoad8(u + x - 1));
      AddWidened(&sumLow, &sumHigh, MmxLoad8(u + x + 1));
      AddWidened(&sumLow, &sumHigh, MmxLoad8(d + x - 1));
      AddWidened(&sumLow, &sumHigh, MmxLoad8(d + x + 1));
      // Adding the cross sum twice gives side neighbours their double weight; the total is at most
      // 12 * 255 = 3060.
      sumLow = _mm_srl_pi16(_mm_add_pi16(sumLow, _mm_add_pi16(crossLow, crossLow)), shiftB);
      sumHigh = _mm_srl_pi16(_mm_add_pi16(sumHigh, _mm_add_pi16(crossHigh, crossHigh)), shiftB);
      const __m64 centre = MmxLoad8(c + x);
      const __m64 cLow = _mm_unpacklo_pi8(centre, zero), cHigh = _mm_unpackhi_pi8(centre, zero);
      // The centre's own share. The products are shifted by b separately, just as in SmoothPixel,
      // so that rounding agrees between the two paths.
      const __m64 keepLow = _mm_subs_pu16(_mm_sll_pi16(cLow, shiftA), _mm_srl_pi16(_mm_mullo_pi16(cLow, twelve), shiftB));
      const __m64 keepHigh = _mm_subs_pu16(_mm_sll_pi16(cHigh, shiftA), _mm_srl_pi16(_mm_mullo_pi16(cHigh, twelve), shiftB));
      MmxStore8(out + x, PackLimited(_mm_srl_pi16(_mm_adds_pu16(sumLow, keepLow), shiftA),
                                     _mm_srl_pi16(_mm_adds_pu16(sumHigh, keepHigh), shiftA)));
    });
    for (int32_t x = rest; x < width - 8; ++x) out[x] = static_cast<uint8_t>(SmoothPixel(u, c, d, x, k));
    CopyColumns(out, c, std::max(edge, width - 8), width);
  }
  _mm_empty();
}

void SmoothRowsIsse(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                    int32_t sourcePitch, int32_t width, int32_t rows) {
  // Averages the two side pixels, then averages that with the centre, rounding up both times: 10,
  // 40, 20 gives 15 and then 28. A missing neighbour at a row end is replaced by the centre pixel.
  auto pixel = [](const uint8_t* c, int32_t x, int32_t width) {
    const int l = x > 0 ? c[x - 1] : c[x], r = x + 1 < width ? c[x + 1] : c[x];
    return static_cast<uint8_t>((((l + r + 1) >> 1) + c[x] + 1) >> 1);
  };
  for (int32_t row = 0; row < rows; ++row) {
    const uint8_t* c = source + row * sourcePitch;
    uint8_t* out = destination + row * destinationPitch;
    if (width > 0) out[0] = pixel(c, 0, width);
    int32_t x = 1;
    // The load at x + 1 ends at column x + 8, so this limit keeps it inside the row.
    for (; x + 8 <= width - 1; x += 8)
      MmxStore8(out + x, MmxAverageBytes(MmxAverageBytes(MmxLoad8(c + x - 1), MmxLoad8(c + x + 1)),
                                         MmxLoad8(c + x)));
    for (; x < width; ++x) out[x] = pixel(c, x, width);
  }
  _mm_empty();
}

// Each result depends on its own source pixel alone, so this also works in place when the pitches
// are equal.
void InvertPlane(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                 int32_t sourcePitch, int32_t width, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t x = 0; x < width; ++x)
      destination[r * destinationPitch + x] = static_cast<uint8_t>(255 - source[r * sourcePitch + x]);
}

// Measures how far an 8 by 8 block strays from its mean: the halved squared differences, each
// rounded down, are summed and divided by 32. If half the pixels are 100 and half 110, the mean is
// 105 and each difference 5; the squares sum to 1600, less 64 odd differences is 1536, halved 768,
// and the result is 24.
uint32_t NoiseBlockMeasureIsse(const uint8_t* block, int32_t pitch) {
  const __m64 zero = _mm_setzero_si64();
  __m64 sum = zero;
  for (int r = 0; r < 8; ++r) sum = _mm_add_pi32(sum, MmxSadBytes(MmxLoad8(block + r * pitch), zero));
  // The differences against zero add up the bytes, and shifting by 6 divides by the 64 pixels,
  // rounding down.
  const int mean = _mm_cvtsi64_si32(sum) >> 6;
  const __m64 meanBytes = _mm_set1_pi8(static_cast<char>(mean)), ones = _mm_set1_pi8(1);
  // floor(d^2 / 2) summed is (sum of d^2 - number of odd d) / 2.
  __m64 squares = zero, odd = zero;
  for (int r = 0; r < 8; ++r) {
    const __m64 p = MmxLoad8(block + r * pitch);
    // One of the two saturating differences is zero, so combining them gives the absolute
    // difference.
    const __m64 d = _mm_or_si64(_mm_subs_pu8(p, meanBytes), _mm_subs_pu8(meanBytes, p));
    const __m64 low = _mm_unpacklo_pi8(d, zero), high = _mm_unpackhi_pi8(d, zero);
    squares = _mm_add_pi32(squares, _mm_add_pi32(_mm_madd_pi16(low, low), _mm_madd_pi16(high, high)));
    // A square is odd exactly when its difference is odd, so counting the low bits is enough.
    odd = _mm_add_pi32(odd, MmxSadBytes(_mm_and_si64(d, ones), zero));
  }
  // Adds the upper 32-bit half to the lower; the odd count needs no such step because it already
  // sits in the low half.
  squares = _mm_add_pi32(squares, _mm_srli_si64(squares, 32));
  const uint32_t total = static_cast<uint32_t>(_mm_cvtsi64_si32(squares)) -
                         static_cast<uint32_t>(_mm_cvtsi64_si32(odd));
  _mm_empty();
  return (total >> 1) >> 5;
}
