#include <gtest/gtest.h>

#include "filters/multiplexer/engine/mux_engine.h"
#include "tests/portable/mux_engine/mux_test_support.h"
#include "tests/portable/mux_engine/synthetic_streams.h"

namespace {

// Feeds whole units as the worker does for framed pins, with the navigation mark of each video
// unit in its flags (the worker itself never sets one).
void Drive(MuxEngine& engine, const SyntheticStream& video, const std::vector<uint32_t>& marks,
           const SyntheticStream& audio) {
  const SyntheticStream* streams[2] = {&audio, &video};
  size_t next[2] = {0, 0};
  bool ended[2] = {false, false};
  for (int guard = 0; guard < 1000000; ++guard) {
    const uint32_t s = engine.NextStream();
    if (s > 1) return;
    if (next[s] == streams[s]->Units.size()) {
      if (ended[s]) return;
      ended[s] = true;
      MuxAccessUnit end{nullptr, kUnitEndOfStream, 0.0, 0};
      engine.Process(s, &end);
      continue;
    }
    const TestUnit& u = streams[s]->Units[next[s]];
    uint32_t flags = kUnitTimeValid;
    if (s == 1) flags |= (marks[next[s]] & 3) << kUnitNavMarkShift;
    MuxAccessUnit unit{streams[s]->Bytes.data() + u.Offset, flags, u.Time, u.Length};
    if (static_cast<uint32_t>(engine.Process(s, &unit)) >= u.Length) ++next[s];
  }
  FAIL() << "the engine did not finish";
}

struct NavRun {
  MemoryBlockSink sink;
  MuxEngine engine;
  std::vector<uint8_t> out;
};

void RunNav(NavRun& run, uint32_t mode, const std::vector<uint32_t>& marks,
         const SyntheticStream& video, const SyntheticStream& audio) {
  MuxAudioInfo info{};
  info.Channels = 2;
  info.SamplesPerSec = 48000;
  MuxEngineParams p{};
  p.HasAudio = p.HasVideo = 1;
  p.Mode = mode;
  p.Sink = &run.sink;
  p.AudioKind = kMuxAudioMpeg;
  p.AudioFormat = &info;
  ASSERT_TRUE(run.engine.Init(&p));
  Drive(run.engine, video, marks, audio);
  run.out = run.sink.files[0];
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

TEST(NavigationPacks, WrittenBeforeSequenceHeadersWhileTheMarkAsks) {
  SyntheticVideoParams vp;
  vp.Pictures = 60;  // five groups
  vp.PictureBytes = 6000;
  const SyntheticStream video = MakeSyntheticVideo(vp);
  const SyntheticStream audio = MakeSyntheticMp2(100, 11, 1.0);
  struct Case {
    uint32_t mode;
    std::vector<uint32_t> groupMarks;  // mark of each group's pictures
    std::vector<uint32_t> wantMarks;   // marks of the navigation packs written, in order
  };
  const Case cases[] = {
      {kMuxModeDvd, {0, 0, 0, 0, 0}, {}},
      {kMuxModeDvd, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}},
      {kMuxModeDvd, {2, 2, 0, 0, 0}, {2, 2, 0}},
      {kMuxModeHdMpeg2, {3, 0, 1, 1, 0}, {3, 0, 1, 1, 0}},
      {kMuxModeGeneric, {1, 1, 1, 1, 1}, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> marks;
    for (size_t i = 0; i < video.Units.size(); ++i) marks.push_back(c.groupMarks[i / 12]);
    NavRun run;
    RunNav(run, c.mode, marks, video, audio);
    ProgramStreamReader r(run.out);
    ASSERT_TRUE(r.Error.empty()) << r.Error;
    EXPECT_EQ(r.Video, video.Bytes);
    ASSERT_EQ(r.NavPacks.size(), c.wantMarks.size()) << c.mode;
    size_t nav = 0;
    for (size_t i = 0; i < r.Packs.size(); ++i) {
      EXPECT_EQ(r.Packs[i].Size, 2048u);
      if (!r.Packs[i].HasNavigation) continue;
      const uint8_t* pack = run.out.data() + r.Packs[i].Offset;
      const uint8_t* pci = pack + 44;
      EXPECT_EQ(pci[5] >> 6, c.wantMarks[nav]) << nav;
      const uint32_t startPts = BigEndian32(pci + 13);
      EXPECT_EQ(BigEndian32(pci + 17), startPts + 45045);
      EXPECT_EQ(pack[1030], 0x01);  // DSI substream
      // The next pack carries the group's sequence header with a system header, and its
      // picture's decode time is the start of the video object unit.
      ASSERT_LT(i + 1, r.Packs.size());
      EXPECT_TRUE(r.Packs[i + 1].HasSystemHeader);
      EXPECT_GT(r.Packs[i + 1].Scr, r.Packs[i].Scr);
      bool found = false;
      for (const PesRecord& p : r.Pes) {
        if (p.PackIndex != i + 1) continue;
        found = true;
        EXPECT_EQ(p.StreamId, 0xE0u);
        EXPECT_EQ(p.HasStd, nav == 0);  // carried again only where the replaced pack had it
        ASSERT_TRUE(p.HasDts);
        EXPECT_EQ(p.Dts, startPts);
        EXPECT_EQ(r.Video[p.StreamOffset + 3], 0xB3);
      }
      EXPECT_TRUE(found);
      ++nav;
    }
  }
}

}  // namespace
