// Reads back what a test needs of an MPEG-1/MPEG-2 elementary stream: for every picture in
// stream order its type, the flags of its picture coding extension and the bytes of the user
// data block that follows its header.
#pragma once
#include <cstdint>
#include <vector>

struct ScannedPicture {
  int32_t type = 0;  // 1 I, 2 P, 3 B
  int32_t temporalReference = 0;
  bool hasCodingExtension = false;
  bool topFieldFirst = false;
  bool repeatFirstField = false;
  bool progressiveFrame = false;
  std::vector<uint8_t> userData;  // after user_data_start_code, up to the next start code
};

struct ScannedStream {
  int32_t sequenceHeaders = 0;
  bool progressiveSequence = false;
  std::vector<ScannedPicture> pictures;
};

ScannedStream ScanElementaryStream(const std::vector<uint8_t>& es);

// The Line-21 pairs (first byte in the high half) a picture's user data carries: the "GA94"
// cc_data form (cc_type 0 entries marked valid) or the short form (0x11, length, pairs).
// Empty when the block is neither.
std::vector<uint16_t> CaptionPairsOf(const std::vector<uint8_t>& userData);
