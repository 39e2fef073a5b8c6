/*
 * Decodes the stream twice, with DecodeStream and with ffmpeg, and checks both picture counts
 * before any byte is read, so the offsets into the oracle's single buffer stay in range. A
 * differing frame is reported and the loop goes on to the next.
 */
#include "tests/portable/decoder_h264/h264_hand_made_compare.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>

#include "tests/portable/decoder_engine/decode_driver.h"

void ExpectHandMadeEqualsFfmpeg(const std::string& name, const std::vector<uint8_t>& stream, size_t frames) {
  constexpr size_t kWidth = 96, kFrameBytes = kWidth * 96 * 3 / 2;
  DecodeOptions options;
  options.codecKind = 4;
  const DecodeRun run = DecodeStream(stream, options);
  // Files carry the process id: other checkouts may run the same cases at once.
  const std::vector<uint8_t> oracle = FfmpegDecode(name + "_" + std::to_string(getpid()), stream, "-f h264");
  ASSERT_EQ(oracle.size(), frames * kFrameBytes) << name << ": ffmpeg's decode";
  ASSERT_EQ(run.pictures.size(), frames) << name;
  for (size_t i = 0; i < frames; ++i) {
    const uint8_t* want = oracle.data() + i * kFrameBytes;
    const std::vector<uint8_t>& got = run.pictures[i].i420;
    ASSERT_EQ(got.size(), kFrameBytes);
    size_t first = 0;
    while (first < kFrameBytes && got[first] == want[first]) ++first;
    const char* plane = first < kWidth * 96 ? "Y" : first < kWidth * 96 * 5 / 4 ? "Cb" : "Cr";
    const size_t line = first < kWidth * 96 ? first / kWidth : ((first - kWidth * 96) % (kWidth * 24)) / (kWidth / 2);
    EXPECT_EQ(first, kFrameBytes) << name << " frame " << i << ": first difference in " << plane << " line " << line;
  }
}
