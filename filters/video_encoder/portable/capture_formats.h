// The capture formats the configuration view offers for each television standard: a picture
// size with the capture mode that delivers it and an alternative mode (often fields of twice the
// width, decimated), and the order in which the format enumerator hands them out.
#pragma once
#include <cstdint>

#include "include/encoder_config_records.h"

enum TelevisionStandard : int32_t { kStandard525 = 0, kStandard625 = 1 };

constexpr int32_t kCaptureFormatCount = 13;
constexpr int64_t kFramePeriod525 = 333667;
constexpr int64_t kFieldPeriod525 = 166833;
constexpr int64_t kFramePeriod625 = 400000;
constexpr int64_t kFieldPeriod625 = 200000;

const EncoderFormatRecord& CaptureFormat(TelevisionStandard standard, int32_t index);

// The record at enumerator position `position` for a selector (0: both standards' records
// 0..11; 1: the 525-line records 1..12; 2: the 625-line records 1..12); null past the end or
// for another selector.
const EncoderFormatRecord* EnumeratedCaptureFormat(int32_t selector, int64_t position);
