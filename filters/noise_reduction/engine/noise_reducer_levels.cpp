// The two instruction-set levels of NoiseReducer and the choice between them.
#include "filters/noise_reduction/engine/noise_reducer.h"

#include "encoder/kernels/motion_search_kernels.h"

// Binds the virtual pixel operations to the kernels of one instruction-set level, so the stage
// code runs unchanged on either. The operations pass their arguments straight through; the
// converters instead return a kernel's address for the caller to run. The SSE2 class derives from
// the integer SSE class, so an operation it does not override, such as Median3x3, still runs the
// integer SSE kernel. CreateNoiseReducer picks the class once and virtual dispatch does the rest.
void NoiseReducerIsse::Median3x3(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n,
                                 int32_t t) {
  Median3x3Isse(d, dp, s, sp, w, n, t);
}
void NoiseReducerIsse::Smooth3x3(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n,
                                 int32_t k) {
  Smooth3x3Isse(d, dp, s, sp, w, n, k);
}
void NoiseReducerIsse::SharpenPlane(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w,
                                    int32_t n, int32_t k) {
  SharpenPlaneIsse(d, dp, s, sp, w, n, k);
}
void NoiseReducerIsse::SmoothRows(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n) {
  SmoothRowsIsse(d, dp, s, sp, w, n);
}

PackedToPlanarFn NoiseReducerIsse::PackedConverter(bool yuy2, PackedChromaRule rule) const {
  // The order of both tables must follow the values of PackedChromaRule, because the rule is used
  // directly as the index and is not range checked: 0 to 2 are the valid values.
  static const PackedToPlanarFn kUyvy[] = {UyvyToPlanarIsse, UyvyToPlanarField1Isse, UyvyToPlanarField2Isse};
  static const PackedToPlanarFn kYuy2[] = {Yuy2ToPlanarIsse, Yuy2ToPlanarField1Isse, Yuy2ToPlanarField2Isse};
  return (yuy2 ? kYuy2 : kUyvy)[static_cast<int>(rule)];
}

PackedToPlanarFn NoiseReducerSse2::PackedConverter(bool yuy2, PackedChromaRule rule) const {
  static const PackedToPlanarFn kUyvy[] = {UyvyToPlanarSse2, UyvyToPlanarField1Sse2, UyvyToPlanarField2Sse2};
  static const PackedToPlanarFn kYuy2[] = {Yuy2ToPlanarSse2, Yuy2ToPlanarField1Sse2, Yuy2ToPlanarField2Sse2};
  return (yuy2 ? kYuy2 : kUyvy)[static_cast<int>(rule)];
}

std::unique_ptr<NoiseReducer> CreateNoiseReducer(uint32_t cpuFeatures) {
  if (cpuFeatures & 0x10) return std::make_unique<NoiseReducerSse2>();
  return std::make_unique<NoiseReducerIsse>();
}

void NoiseReducerIsse::TemporalFilter(const TemporalRows& rows, const TemporalThresholds& t) {
  TemporalFilterIsse(rows, t);
}
void NoiseReducerSse2::TemporalFilter(const TemporalRows& rows, const TemporalThresholds& t) {
  TemporalFilterSse2(rows, t);
}

void NoiseReducerIsse::Decimate16x16To8x8(uint8_t* destination, const uint8_t* source, int32_t sourcePitch) {
  Decimate16x16To8x8Isse(destination, source, sourcePitch);
}
// The motion stage meets the alignment rule by passing its scratch blocks, the source on a 64-byte
// boundary and the destination 256 bytes after it.
void NoiseReducerSse2::Decimate16x16To8x8(uint8_t* destination, const uint8_t* source, int32_t sourcePitch) {
  Decimate16x16To8x8Sse2(destination, source, sourcePitch);
}
