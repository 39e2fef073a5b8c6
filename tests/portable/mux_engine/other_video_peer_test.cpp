// MPEG-4 part 2 (told apart by its start codes) and H.264 (named by the pin) in program streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "filters/multiplexer/engine/mux_engine.h"
#include "tests/portable/mux_engine/mux_test_support.h"
#include "tests/portable/mux_engine/peer_tools.h"

namespace {

// Access units of a stream without B pictures, timed from 1.0 s at 25 frames/s: H.264 cut at
// its access unit delimiters, MPEG-4 before each VOP with the headers that lead it.
std::vector<TestUnit> CutUnits(const std::vector<uint8_t>& es, bool h264) {
  // Byte offset at which each access unit begins, in stream order.
  std::vector<uint32_t> starts;
  // Where the headers waiting for the next VOP begin, or -1 when none are waiting. A run of
  // several header start codes keeps the offset of its first one.
  int64_t headers = -1;
  // Adding 3 to the index, rather than taking 3 from the size, keeps the test right for inputs
  // shorter than four bytes, since the size is unsigned.
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    // A start code may have a fourth zero byte in front. That byte is counted with the unit it
    // leads, not with the tail of the unit before.
    const uint32_t at = static_cast<uint32_t>(i > 0 && es[i - 1] == 0 ? i - 1 : i);
    if (h264) {
      // The low five bits of the byte are the NAL unit type, and 9 is the access unit delimiter.
      if ((code & 0x1F) == 9) starts.push_back(at);
    } else if (code == 0xB6) {
      // The unit reaches back to its waiting headers if there are any, and the reset makes the
      // next VOP look for its own.
      starts.push_back(headers >= 0 ? static_cast<uint32_t>(headers) : at);
      headers = -1;
    } else if (headers < 0) {
      headers = static_cast<int64_t>(i);
    }
  }
  std::vector<TestUnit> units;
  if (starts.empty()) return units;
  // Any bytes before the first cut go to the first unit, so the units cover the whole stream
  // without a gap and the payload can be compared in full.
  starts[0] = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    // A unit ends where the next one begins, and the last one ends with the stream. The time grows
    // by 0.04 s a unit, so unit 49 is at 2.96 s.
    const uint32_t end = k + 1 < starts.size() ? starts[k + 1] : static_cast<uint32_t>(es.size());
    units.push_back({starts[k], end - starts[k], 1.0 + k / 25.0, 2, 0});
  }
  return units;
}

// Four runs, each codec in the generic and in the DVD form. Each run checks the layout, the
// payloads and the time stamps here first, then lets ffprobe identify the video.
TEST(OtherVideoInProgramStreams, Mpeg4AndH264ReadBackByFfprobe) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  for (bool h264 : {false, true}) {
    for (uint32_t mode : {uint32_t{kMuxModeGeneric}, uint32_t{kMuxModeDvd}}) {
      const std::string videoPath = PeerStreamPath(h264 ? PeerStream::kH264Video : PeerStream::kMpeg4Video);
      const std::string audioPath = PeerStreamPath(PeerStream::kMp2Audio);
      // An empty path means that the stream could not be made, which is a failure here because the
      // tools were found above.
      ASSERT_FALSE(videoPath.empty() || audioPath.empty());
      const std::vector<uint8_t> video = ReadFileBytes(videoPath);
      const std::vector<uint8_t> audio = ReadFileBytes(audioPath);
      const std::vector<TestUnit> videoUnits = CutUnits(video, h264);
      const std::vector<TestUnit> audioUnits = ProbeAudioUnits(audioPath, 1.0);
      // Two seconds at 25 pictures a second. A wrong count would mean that CutUnits cut in the
      // wrong places, and the time checks below would mean nothing.
      ASSERT_EQ(videoUnits.size(), 50u) << h264;
      MemoryBlockSink sink;
      MemoryHost host;
      // Queue 1 takes the video and queue 0 the audio. The final 0 asks for whole units instead of
      // fixed-size chunks.
      QueueUnits(host.queues[1], video, videoUnits, 0);
      QueueUnits(host.queues[0], audio, audioUnits, 0);
      MuxVideoInfo pin{};
      pin.Width = 352;
      pin.Height = 288;
      pin.FrameRateNum = 25;
      pin.FrameRateDen = 1;
      pin.BitRate = 0;  // unknown: the engine falls back to a usable rate
      MuxAudioInfo info{};
      info.Channels = 2;
      info.SamplesPerSec = 48000;
      MuxEngineParams p{};
      p.HasAudio = p.HasVideo = 1;
      p.Mode = mode;
      p.Sink = &sink;
      p.AudioKind = kMuxAudioMpeg;
      p.AudioFormat = &info;
      p.VideoKind = h264 ? kMuxVideoH264 : kMuxVideoMpeg;
      p.VideoFormat = &pin;
      MuxEngine engine;
      ASSERT_EQ(RunMuxWorkerLoop(engine, p, host), MuxWorkerResult::kCompleted);
      const std::vector<uint8_t>& out = sink.files[0];
      ProgramStreamReader r(out);
      ASSERT_TRUE(r.Error.empty()) << r.Error;
      for (size_t i = 0; i < r.Packs.size(); ++i) {
        ASSERT_EQ(r.Packs[i].Size, 2048u);
        ASSERT_TRUE(r.Packs[i].Mpeg2);
        if (i > 0) {
          ASSERT_GT(r.Packs[i].Scr, r.Packs[i - 1].Scr);
        }
      }
      // No MPEG-2 sequence end code is added to these streams.
      EXPECT_TRUE(r.Video == video) << r.Video.size() << " vs " << video.size();
      EXPECT_EQ(r.Audio, audio);
      // Every packet that begins a unit has the unit's time.
      for (const PesRecord& pes : r.Pes) {
        if (pes.StreamId != 0xE0) continue;
        const TestUnit* first = nullptr;
        for (const TestUnit& u : videoUnits) {
          if (u.Offset >= pes.StreamOffset && u.Offset < pes.StreamOffset + pes.PayloadLength) {
            first = &u;
            break;
          }
        }
        // This holds in both directions: a packet in which no unit begins must not carry a PTS.
        ASSERT_EQ(pes.HasPts, first != nullptr) << pes.StreamOffset;
        if (first) {
          // The engine's times count from its own origin, so that is taken off before the change
          // to 90 kHz ticks. Truncating a double can land one tick to either side, hence the
          // tolerance of 1; neighbouring units are 3600 ticks apart.
          const int64_t want = static_cast<int64_t>(std::trunc((first->Time - engine.TimeOrigin()) * 90000));
          EXPECT_LE(std::llabs(static_cast<int64_t>(pes.Pts) - want), 1);
        }
      }
      const std::string dir = MakeTempDirectory("other");
      const std::string ps = dir + "/out.mpg";
      ASSERT_TRUE(WriteFileBytes(ps, out));
      std::string text;
      // The compact format prints key=value pairs, so the checks below can search for each pair as
      // plain text.
      ASSERT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                           "stream=codec_name,width,height -of compact=p=0 \"" + ps + "\"", &text), 0);
      EXPECT_NE(text.find(h264 ? "codec_name=h264" : "codec_name=mpeg4"), std::string::npos) << text;
      EXPECT_NE(text.find("width=352"), std::string::npos) << text;
      EXPECT_NE(text.find("height=288"), std::string::npos) << text;
      RunCommand("rm -rf \"" + dir + "\"");
    }
  }
}

}  // namespace
