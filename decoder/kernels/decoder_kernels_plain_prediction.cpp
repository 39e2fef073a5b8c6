// Portable half-sample members of the decoder: the two-reference members of the 16-wide tables
// (luma and interleaved chroma) and the 8x8 luma members. Phase X is the four-sample average
// (a + b + c + d + 2) >> 2 of ISO/IEC 13818-2 7.6.4 and 14496-2 7.6.2 in every table; the
// two-reference members always round up.
#include "decoder/kernels/decoder_kernels_members.h"

namespace {

// One sample of a prediction at phase p (2 h + v); step is the horizontal neighbour's distance;
// down is 1 for rounding toward zero (MPEG-4 rounding control), else 0.
inline uint8_t PhaseSample(const uint8_t* s, int32_t stride, int32_t step, int32_t phase,
                           int32_t down) {
  switch (phase) {
    case 0: return s[0];
    case 1: return static_cast<uint8_t>((s[0] + s[stride] + 1 - down) >> 1);
    case 2: return static_cast<uint8_t>((s[0] + s[step] + 1 - down) >> 1);
    default:
      return static_cast<uint8_t>((s[0] + s[step] + s[stride] + s[stride + step] + 2 - down) >> 2);
  }
}

template <int32_t kPhaseA, int32_t kPhaseB, int32_t kStep, int32_t kWidth>
void Bi(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t srcStride, int32_t dstStride,
        int32_t rows) {
  for (int32_t r = 0; r < rows; ++r, a += srcStride, b += srcStride, dst += dstStride) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const int32_t pa = PhaseSample(a + x, srcStride, kStep, kPhaseA, 0);
      const int32_t pb = PhaseSample(b + x, srcStride, kStep, kPhaseB, 0);
      dst[x] = static_cast<uint8_t>((pa + pb + 1) >> 1);
    }
  }
}

template <int32_t kPhaseA, int32_t kPhaseB>
void Bi8x8(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t srcStride,
           int32_t dstStride) {
  Bi<kPhaseA, kPhaseB, 1, 8>(a, b, dst, srcStride, dstStride, 8);
}

template <int32_t kPhase, int32_t kDown>
void Row8x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride) {
  for (int32_t r = 0; r < 8; ++r, src += srcStride, dst += dstStride) {
    for (int32_t x = 0; x < 8; ++x) dst[x] = PhaseSample(src + x, srcStride, 1, kPhase, kDown);
  }
}

#define VYX_BI_ROW(step, width, a) \
  &Bi<a, 0, step, width>, &Bi<a, 1, step, width>, &Bi<a, 2, step, width>, &Bi<a, 3, step, width>

}  // namespace

constexpr DecoderHalfPelBi kDecHalfPelBiLumaPlainEntries[16] = {
    VYX_BI_ROW(1, 16, 0), VYX_BI_ROW(1, 16, 1), VYX_BI_ROW(1, 16, 2), VYX_BI_ROW(1, 16, 3)};
// Entries whose phases have no horizontal half (0, 1, 4, 5) are the luma members.
constexpr DecoderHalfPelBi kDecHalfPelBiChromaPlainEntries[16] = {
    &Bi<0, 0, 1, 16>, &Bi<0, 1, 1, 16>, &Bi<0, 2, 2, 16>, &Bi<0, 3, 2, 16>,
    &Bi<1, 0, 1, 16>, &Bi<1, 1, 1, 16>, &Bi<1, 2, 2, 16>, &Bi<1, 3, 2, 16>,
    VYX_BI_ROW(2, 16, 2), VYX_BI_ROW(2, 16, 3)};
constexpr DecoderHalfPelRow8x8 kDecHalfPelRow8x8PlainEntries[2][4] = {
    {&Row8x8<0, 0>, &Row8x8<1, 0>, &Row8x8<2, 0>, &Row8x8<3, 0>},
    {&Row8x8<0, 0>, &Row8x8<1, 1>, &Row8x8<2, 1>, &Row8x8<3, 1>}};
constexpr DecoderHalfPelBi8x8 kDecHalfPelBi8x8PlainEntries[16] = {
    &Bi8x8<0, 0>, &Bi8x8<0, 1>, &Bi8x8<0, 2>, &Bi8x8<0, 3>, &Bi8x8<1, 0>, &Bi8x8<1, 1>,
    &Bi8x8<1, 2>, &Bi8x8<1, 3>, &Bi8x8<2, 0>, &Bi8x8<2, 1>, &Bi8x8<2, 2>, &Bi8x8<2, 3>,
    &Bi8x8<3, 0>, &Bi8x8<3, 1>, &Bi8x8<3, 2>, &Bi8x8<3, 3>};

// The pair tables, constant-initialised from the entries above.
namespace {
constexpr DecoderHalfPelBiTable BiTable(const DecoderHalfPelBi (&entries)[16]) {
  DecoderHalfPelBiTable t{};
  for (int i = 0; i < 16; ++i) t.entry[i] = entries[i];
  return t;
}
// The same with entry 0 replaced (a function address is never compared in a constant
// expression: sanitizer builds refuse that).
constexpr DecoderHalfPelBiTable BiTable(const DecoderHalfPelBi (&entries)[16],
                                        DecoderHalfPelBi entry0) {
  DecoderHalfPelBiTable t = BiTable(entries);
  t.entry[0] = entry0;
  return t;
}
constexpr DecoderHalfPelRow8x8Table Row8x8Table() {
  DecoderHalfPelRow8x8Table t{};
  for (int r = 0; r < 2; ++r)
    for (int p = 0; p < 4; ++p) t.entry[r][p] = kDecHalfPelRow8x8PlainEntries[r][p];
  return t;
}
constexpr DecoderHalfPelBi8x8Table Bi8x8Table() {
  DecoderHalfPelBi8x8Table t{};
  for (int i = 0; i < 16; ++i) t.entry[i] = kDecHalfPelBi8x8PlainEntries[i];
  return t;
}
}  // namespace

constexpr DecoderHalfPelBiTable kDecHalfPelBiPlain = BiTable(kDecHalfPelBiLumaPlainEntries);
constexpr DecoderHalfPelBiTable kDecHalfPelBiUvPlain =
    BiTable(kDecHalfPelBiChromaPlainEntries);
constexpr DecoderHalfPelBiTable kDecHalfPelBiIsse =
    BiTable(kDecHalfPelBiLumaPlainEntries, &DecHalfPelBi00Isse);
constexpr DecoderHalfPelBiTable kDecHalfPelBiUvIsse =
    BiTable(kDecHalfPelBiChromaPlainEntries, &DecHalfPelBi00Isse);
constexpr DecoderHalfPelRow8x8Table kDecHalfPelRow8x8Plain = Row8x8Table();
constexpr DecoderHalfPelBi8x8Table kDecHalfPelBi8x8Plain = Bi8x8Table();
