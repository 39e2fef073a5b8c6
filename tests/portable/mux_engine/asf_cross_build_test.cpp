// The ASF writer writes the same bytes in every build: its presentation and send times come from
// double arithmetic that must not depend on the floating-point unit (x87 in the i686 build).
#include <gtest/gtest.h>

#include "tests/portable/mux_engine/asf_test_support.h"
#include "tests/portable/mux_engine/synthetic_streams.h"

namespace {

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

TEST(AsfCrossBuildBytes, SameDigestNativeAndWindows) {
  SyntheticVideoParams vp;
  vp.Pictures = 75;
  vp.PictureBytes = 9000;
  vp.Start = 3.37;
  const SyntheticStream sv = MakeSyntheticVideo(vp);
  const SyntheticStream sa = MakeSyntheticMp2(130, 11, 3.3);
  UnitStream video{sv.Bytes, sv.Units}, audio{sa.Bytes, sa.Units};
  AsfRun run;
  run.Video = &video;
  run.Audio = &audio;
  run.AudioInfo.Channels = 2;
  run.AudioInfo.SamplesPerSec = 48000;
  const std::vector<uint8_t> file = WriteAsf(run);
  ASSERT_GT(file.size(), sv.Bytes.size());
  // Taken from the native build; a change of the writer's output changes it in both alike.
  EXPECT_EQ(Fnv1a(file), 0xe037069274ee4882ull) << std::hex << Fnv1a(file);
}

}  // namespace
