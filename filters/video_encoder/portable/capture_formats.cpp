/*
 * Holds the fixed capture format tables for 525-line and 625-line television, built at compile
 * time, and looks entries up in them. Each record pairs a picture size with two ways of capturing
 * it. The order of the entries matters, because callers address them by index and the enumeration
 * maps its positions onto that order.
 */
#include "filters/video_encoder/portable/capture_formats.h"

namespace {

// Bit flags: kBoth is kH and kV combined, so Mode can test each direction separately.
enum Decimation { kNone = 0, kH = 1, kV = 2, kBoth = 3 };

constexpr CaptureMode Mode(int32_t w, int32_t h, int64_t period, bool fields, Decimation d = kNone) {
  CaptureMode m{};
  m.width = w;
  m.height = h;
  m.period = period;
  m.fields = fields ? 1 : 0;
  m.decimateHorizontal = (d & kH) ? 1 : 0;
  // The vertical field holds 2 when set, while the horizontal one holds 1.
  m.decimateVertical = (d & kV) ? 2 : 0;
  return m;
}

constexpr EncoderFormatRecord Record(int32_t w, int32_t h, CaptureMode first, CaptureMode second) {
  EncoderFormatRecord r{};
  r.width = w;
  r.height = h;
  r.first = first;
  r.second = second;
  return r;
}

// For sizes with a single way of capture, both alternatives are the same mode.
constexpr EncoderFormatRecord Same(int32_t w, int32_t h, CaptureMode mode) { return Record(w, h, mode, mode); }

constexpr int64_t kF5 = kFramePeriod525, kH5 = kFieldPeriod525;
constexpr int64_t kF6 = kFramePeriod625, kH6 = kFieldPeriod625;

// Full-height pictures are captured as fields of half the height at the field period, such as
// 720x480 from 720x240. Where the alternatives differ, the second usually captures a larger
// picture and reduces it: 352x480 comes from fields 704 wide, halved horizontally.
constexpr EncoderFormatRecord k525[kCaptureFormatCount] = {
    Same(352, 240, Mode(352, 240, kF5, false)),
    Same(720, 480, Mode(720, 240, kH5, true)),
    Same(704, 480, Mode(704, 240, kH5, true)),
    Same(640, 480, Mode(640, 240, kH5, true)),
    Same(480, 480, Mode(480, 240, kH5, true)),
    Record(352, 480, Mode(352, 240, kH5, true), Mode(704, 240, kH5, true, kH)),
    Record(320, 480, Mode(320, 240, kH5, true), Mode(640, 240, kH5, true, kH)),
    Record(640, 240, Mode(640, 240, kF5, false), Mode(640, 240, kH5, true, kV)),
    Record(480, 240, Mode(480, 240, kF5, false), Mode(480, 240, kH5, true, kV)),
    Record(352, 240, Mode(352, 240, kF5, false), Mode(704, 240, kH5, true, kBoth)),
    Record(320, 240, Mode(320, 240, kF5, false), Mode(640, 240, kH5, true, kBoth)),
    Record(176, 144, Mode(176, 144, kF5, false), Mode(352, 144, kF5, false, kH)),
    Record(160, 112, Mode(160, 120, kF5, false), Mode(320, 240, kF5, false, kBoth)),
};

constexpr EncoderFormatRecord k625[kCaptureFormatCount] = {
    Same(352, 288, Mode(352, 288, kF6, false)),
    Same(720, 576, Mode(720, 288, kH6, true)),
    Same(704, 576, Mode(704, 288, kH6, true)),
    Same(640, 576, Mode(640, 288, kH6, true)),
    Same(480, 576, Mode(480, 288, kH6, true)),
    Record(352, 576, Mode(352, 288, kH6, true), Mode(704, 288, kH6, true, kH)),
    Record(320, 576, Mode(320, 288, kH6, true), Mode(640, 288, kH6, true, kH)),
    Same(640, 480, Mode(640, 240, kH6, true)),
    Record(640, 288, Mode(640, 288, kF6, false), Mode(640, 288, kH6, true, kV)),
    Record(480, 288, Mode(480, 288, kF6, false), Mode(480, 288, kH6, true, kV)),
    Record(352, 288, Mode(352, 288, kF6, false), Mode(704, 288, kH6, true, kBoth)),
    Record(320, 288, Mode(320, 288, kF6, false), Mode(640, 288, kH6, true, kBoth)),
    Record(176, 144, Mode(176, 144, kF6, false), Mode(352, 288, kF6, false, kBoth)),
};

}  // namespace

// The index is not checked and must lie inside the table. Any standard other than kStandard625
// selects the 525-line table.
const EncoderFormatRecord& CaptureFormat(TelevisionStandard standard, int32_t index) {
  return standard == kStandard625 ? k625[index] : k525[index];
}

// Maps an enumeration position to a table entry, or to null past the end, which is how the
// enumerator learns to stop. The pointer refers to constant static data, so the caller neither
// frees nor changes it.
const EncoderFormatRecord* EnumeratedCaptureFormat(int32_t selector, int64_t position) {
  if (position < 0) return nullptr;
  switch (selector) {
    case 0:
      // Selector 0 joins the first twelve entries of both tables: position 11 is the last from
      // k525 and position 12 is k625[0].
      if (position < 12) return &k525[position];
      if (position < 24) return &k625[position - 12];
      return nullptr;
    case 1:
      // Selectors 1 and 2 start at the second entry, so position 0 gives 720x480 here and position
      // 11 gives 160x112.
      return position < 12 ? &k525[position + 1] : nullptr;
    case 2:
      return position < 12 ? &k625[position + 1] : nullptr;
    default:
      return nullptr;
  }
}
