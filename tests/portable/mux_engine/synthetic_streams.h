#pragma once
#include <cstdint>
#include <vector>

#include "tests/portable/mux_engine/mux_test_support.h"

// Small elementary streams built in memory: headers as the standards lay them out, bodies of
// 0x55 bytes (which never form a start code or a sync word).

struct SyntheticStream {
  std::vector<uint8_t> Bytes;
  std::vector<TestUnit> Units;
};

struct SyntheticVideoParams {
  bool Mpeg2 = true;
  uint32_t Pictures = 50;
  uint32_t GopLength = 12;       // a sequence header and an I picture every GopLength pictures
  uint32_t BitRateValue = 15000;  // units of 400 bit/s
  uint32_t VbvValue = 112;        // units of 2048 bytes
  uint32_t VbvDelay = 9000;       // 65535: variable rate
  uint32_t PictureBytes = 20000;
  double Start = 1.0;
  bool SequenceEnd = true;
  bool SequenceHeaderOnlyFirst = false;  // later groups start with a GOP header alone
};

// I and P pictures in display order, 25 frames/s, 720 x 576.
SyntheticStream MakeSyntheticVideo(const SyntheticVideoParams& p);

// MPEG-1 Layer II frames at 48 kHz (rateIndex 11: 224 kbit/s, 672 bytes).
SyntheticStream MakeSyntheticMp2(uint32_t frames, uint32_t rateIndex, double start);
