#include "filters/multiplexer/engine/mp4/h264_access_unit.h"

#include <algorithm>

namespace {

// Offset of the next 00 00 01 at or after from, or length.
uint32_t FindStartCode(const uint8_t* data, uint32_t length, uint32_t from) {
  for (uint32_t i = from; i + 3 <= length; ++i) {
    if (data[i + 2] > 1) {
      i += 2;  // no start code can end before i + 3
      continue;
    }
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return length;
}

void AppendLengthPrefixed(std::vector<uint8_t>* out, const uint8_t* data, uint32_t n) {
  out->push_back(static_cast<uint8_t>(n >> 24));
  out->push_back(static_cast<uint8_t>(n >> 16));
  out->push_back(static_cast<uint8_t>(n >> 8));
  out->push_back(static_cast<uint8_t>(n));
  out->insert(out->end(), data, data + n);
}

bool SameBytes(const std::vector<uint8_t>& kept, const H264Nal& nal) {
  return kept.size() == nal.Length && std::equal(kept.begin(), kept.end(), nal.Data);
}

}  // namespace

std::vector<H264Nal> SplitAnnexB(const uint8_t* data, uint32_t length) {
  std::vector<H264Nal> nals;
  uint32_t start = FindStartCode(data, length, 0);
  if (start > 0) {
    uint32_t end = start;
    while (end > 0 && data[end - 1] == 0) --end;
    if (end > 0) nals.push_back({data, end});
  }
  while (start < length) {
    const uint32_t begin = start + 3;
    const uint32_t next = FindStartCode(data, length, begin);
    uint32_t end = next;
    // The zero in front of a 4-byte start code, and trailing_zero_8bits, are not NAL bytes.
    while (end > begin && data[end - 1] == 0) --end;
    if (end > begin) nals.push_back({data + begin, end - begin});
    start = next;
  }
  return nals;
}

bool H264SampleBuilder::Append(const uint8_t* data, uint32_t length, std::vector<uint8_t>* sample) {
  if (sample->empty()) hasDelimiter_ = false;
  bool idr = false;
  for (const H264Nal& nal : SplitAnnexB(data, length)) {
    const uint32_t type = nal.Type();
    if (type == 7 || type == 8) {
      std::vector<uint8_t>& kept = type == 7 ? sps_ : pps_;
      if (kept.empty()) {
        kept.assign(nal.Data, nal.Data + nal.Length);
        continue;
      }
      if (SameBytes(kept, nal)) continue;
      // A changed parameter set stays in the stream, where the decoder meets it in order.
    }
    if (type == 9) {
      if (hasDelimiter_ || !sample->empty()) continue;
      hasDelimiter_ = true;
    }
    if (type == 5) idr = true;
    AppendLengthPrefixed(sample, nal.Data, nal.Length);
  }
  return idr;
}

void H264SampleBuilder::Close(std::vector<uint8_t>* sample, bool idr) {
  if (sample->empty() || hasDelimiter_) return;
  // primary_pic_type 0 (I) for IDR pictures, else 2 (I, P or B), which admits every slice type.
  const uint8_t aud[6] = {0, 0, 0, 2, 0x09, static_cast<uint8_t>(idr ? 0x10 : 0x50)};
  sample->insert(sample->begin(), aud, aud + 6);
  hasDelimiter_ = true;
}
