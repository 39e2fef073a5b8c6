// The engine writes the same bytes in every build: its clock and time stamps come from double
// arithmetic that must not depend on the compiler's floating-point unit (x87 in the i686 build).
#include <gtest/gtest.h>

#include <string>

#include "filters/multiplexer/engine/mux_engine.h"
#include "tests/portable/mux_engine/mux_test_support.h"
#include "tests/portable/mux_engine/pstd_checker.h"
#include "tests/portable/mux_engine/synthetic_streams.h"

namespace {

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

uint64_t MuxDigest(uint32_t mode, bool vbr, uint32_t chunk) {
  SyntheticVideoParams vp;
  vp.Pictures = 75;
  vp.PictureBytes = 9000;
  vp.VbvDelay = vbr ? 65535 : 9000;
  vp.Start = 3.37;
  const SyntheticStream video = MakeSyntheticVideo(vp);
  const SyntheticStream audio = MakeSyntheticMp2(130, 11, 3.3);
  MemoryBlockSink sink;
  MemoryHost host;
  host.framed[0] = host.framed[1] = chunk == 0;
  QueueUnits(host.queues[1], video.Bytes, video.Units, chunk);
  QueueUnits(host.queues[0], audio.Bytes, audio.Units, chunk);
  MuxAudioInfo info{};
  info.Channels = 2;
  info.SamplesPerSec = 48000;
  MuxEngineParams p{};
  p.HasAudio = p.HasVideo = 1;
  p.Mode = mode;
  p.Sink = &sink;
  p.AudioKind = kMuxAudioMpeg;
  p.AudioFormat = &info;
  MuxEngine engine;
  RunMuxWorkerLoop(engine, p, host);
  // The same bytes in both builds, and bytes a system target decoder can play (but in the
  // VideoCD form, whose mux rate this 1.8 Mbit/s video exceeds).
  std::string buffers;
  if (mode != kMuxModeVideoCd) {
    EXPECT_TRUE(BuffersHold(CheckProgramStreamBuffers(sink.files[0]), &buffers))
        << "mode " << mode << ": " << buffers;
  }
  return Fnv1a(sink.files[0]);
}

TEST(CrossBuildBytes, SameDigestsNativeAndWindows) {
  struct Case {
    uint32_t mode;
    bool vbr;
    uint32_t chunk;
    uint64_t digest;
  };
  const Case cases[] = {
      {kMuxModeGeneric, false, 0, 0x3258bd663dbdd4a0ull},
      {kMuxModeGeneric, true, 0, 0xd8501d793c04d6bbull},
      {kMuxModeDvd, true, 1000, 0x7a4162e92721c7f6ull},
      {kMuxModeVideoCd, false, 0, 0xe08bc05997012b80ull},
      {kMuxModeTimeShift, false, 777, 0xd7d558bbaaf89de3ull},
      {kMuxModeSvcd, true, 0, 0x897a4abfe3731e1eull},
  };
  for (const Case& c : cases) {
    // The digests were taken from the native build; a change of the engine's output changes
    // them in both builds alike.
    EXPECT_EQ(MuxDigest(c.mode, c.vbr, c.chunk), c.digest)
        << "mode " << c.mode << " vbr " << c.vbr << " chunk " << c.chunk;
  }
}

}  // namespace
