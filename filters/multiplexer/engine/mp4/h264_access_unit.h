#pragma once
#include <cstdint>
#include <vector>

// One H.264 NAL unit of an Annex B byte stream, without its start code.
struct H264Nal {
  const uint8_t* Data;
  uint32_t Length;
  uint32_t Type() const { return Length > 0 ? Data[0] & 0x1F : 0; }
};

// Splits an Annex B buffer at its 3- and 4-byte start codes. Bytes in front of the first start
// code are a NAL of their own (a unit cut in the middle of a stream); trailing zero bytes of a
// NAL belong to the next start code.
std::vector<H264Nal> SplitAnnexB(const uint8_t* data, uint32_t length);

// Turns access units into MP4 samples: every NAL length-prefixed (4 bytes), the first sequence
// and picture parameter sets kept for the avcC and identical repeats dropped from the samples,
// an access unit delimiter put in front when the unit has none.
class H264SampleBuilder {
 public:
  // Appends the unit's NALs to sample. Answers true when the unit holds an IDR slice.
  bool Append(const uint8_t* data, uint32_t length, std::vector<uint8_t>* sample);
  // Puts the delimiter in front of a finished sample that lacks one.
  void Close(std::vector<uint8_t>* sample, bool idr);

  const std::vector<uint8_t>& Sps() const { return sps_; }
  const std::vector<uint8_t>& Pps() const { return pps_; }

 private:
  std::vector<uint8_t> sps_, pps_;
  bool hasDelimiter_ = false;
};
