// An MP4 file beyond 4 GiB, written through a sparse sink: the 64-bit mdat, co64 chunk offsets,
// and ffprobe finding the packets at the end.
#include <gtest/gtest.h>

#include <fstream>

#include "filters/multiplexer/engine/mp4/mp4_writer.h"
#include "tests/portable/mux_engine/mp4_box_walker.h"
#include "tests/portable/mux_engine/mp4_fixtures.h"
#include "tests/portable/mux_engine/peer_tools.h"
#include "tests/portable/mux_engine/sparse_file_sink.h"

namespace {

std::vector<uint8_t> ReadRange(const std::string& path, uint64_t offset, uint64_t n) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> bytes(n);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

TEST(Mp4LargeFile, PastFourGigabytesUsesCo64AndStaysReadable) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  const std::string dir = MakeTempDirectory("mp4big");
  const std::string es = dir + "/v.m4v";
  ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=0.04 "
                       "-c:v mpeg4 -f m4v \"" + es + "\""), 0);
  // Every picture: the one intra picture with its headers, then zero stuffing to 1 MiB.
  std::vector<uint8_t> picture = ReadFileBytes(es);
  ASSERT_FALSE(picture.empty());
  picture.resize(1 << 20, 0);
  const uint32_t pictures = 4150;  // 4150 MiB
  const std::string path = dir + "/big.mp4";
  SparseFileSink sink(dir + "/big", ".mp4");
  Mp4Writer writer([] { return kTestCreationTime; });
  MuxVideoInfo info{};
  info.Width = 176;
  info.Height = 144;
  info.FrameRateNum = 25;
  info.FrameRateDen = 1;
  MuxEngineParams p{};
  p.HasVideo = 1;
  p.Mode = kMuxModeMp4;
  p.Sink = &sink;
  p.VideoKind = kMuxVideoMpeg;
  p.VideoFormat = &info;
  MuxEngine engine;
  engine.AttachWriter(kMuxModeMp4, &writer);
  ASSERT_TRUE(engine.Init(&p));
  for (uint32_t i = 0; i <= pictures; ++i) {
    const bool end = i == pictures;
    const MuxAccessUnit unit{picture.data(), end ? kUnitEndOfStream : kUnitTimeValid, i / 25.0,
                             end ? 0u : static_cast<uint32_t>(picture.size())};
    // The probe looks at the first unit before the output starts: offered again, as the worker
    // does, until it is taken.
    int32_t taken = 0;
    for (int turn = 0; turn < 3 && (turn == 0 || (taken == 0 && !end)); ++turn) {
      ASSERT_EQ(engine.NextStream(), 1u) << i << " failed " << engine.Failed();
      taken = engine.Process(1, &unit);
    }
    ASSERT_EQ(taken, static_cast<int32_t>(unit.Length)) << i;
  }
  EXPECT_EQ(engine.NextStream(), MuxEngine::kNoStream);
  ASSERT_TRUE(sink.Close());
  ASSERT_GT(sink.Size(), 1ull << 32);

  // The long header form: ftyp of 20 bytes, then the 64-bit mdat size up to moov.
  const std::vector<uint8_t> head = ReadRange(path, 0, 36);
  const Mp4BoxWalk headWalk(head);
  EXPECT_EQ(headWalk.U32(0), 20u);
  EXPECT_EQ(headWalk.U32(20), 1u);
  const uint64_t moovAt = 20 + headWalk.U64(28);
  const std::vector<uint8_t> moov = ReadRange(path, moovAt, sink.Size() - moovAt);
  const Mp4BoxWalk w(moov);
  ASSERT_EQ(w.Error, "");
  ASSERT_EQ(w.Boxes[0].Path, "moov");
  EXPECT_EQ(w.Boxes[0].Size, moov.size());
  EXPECT_TRUE(w.Find("moov/trak/mdia/minf/stbl/stco").empty());
  const std::vector<Mp4Box> co64 = w.Find("moov/trak/mdia/minf/stbl/co64");
  ASSERT_EQ(co64.size(), 1u);
  // Every picture is intra, so each one opens a chunk.
  ASSERT_EQ(w.U32(co64[0].Offset + 12), pictures);
  const uint64_t last = w.U64(co64[0].Offset + 16 + 8 * (pictures - 1));
  EXPECT_EQ(last, 36 + uint64_t{pictures - 1} * (1 << 20));

  std::string out;
  RunCommand("ffprobe -v error -select_streams v -read_intervals 165.5% -show_entries "
             "packet=pts_time,pos -of csv=p=0 \"" + path + "\"", &out);
  const auto lines = SplitLines(out);
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back().size(), 2u);
  EXPECT_NEAR(std::stod(lines.back()[0]), (pictures - 1) / 25.0, 0.001);
  EXPECT_EQ(std::stoull(lines.back()[1]), last);
  RunCommand("ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 \"" +
                 path + "\"", &out);
  EXPECT_EQ(std::stoul(out), pictures);
  RunCommand("rm -rf \"" + dir + "\"");
}

// 13 h 20 min of small pictures: the movie and track durations at 90 kHz pass 32 bits and take
// the version 1 boxes; the media header at 25 a second stays version 0.
TEST(Mp4LargeFile, DurationsPast32BitsTakeVersion1Boxes) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  const std::string dir = MakeTempDirectory("mp4long");
  const std::string es = dir + "/v.m4v";
  ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i color=size=64x64:rate=25:duration=0.08 "
                       "-c:v mpeg4 -g 1000 -f m4v \"" + es + "\""), 0);
  const std::vector<uint8_t> two = ReadFileBytes(es);
  // The intra picture with its headers, then a P picture repeated.
  uint32_t second = 0;
  for (uint32_t i = 4, vops = 0; i + 4 <= two.size(); ++i)
    if (two[i] == 0 && two[i + 1] == 0 && two[i + 2] == 1 && two[i + 3] == 0xB6 && ++vops == 2) {
      second = i;
      break;
    }
  ASSERT_GT(second, 0u);
  const uint32_t pictures = 1200000;  // 48,000 s
  const std::string path = dir + "/long.mp4";
  SparseFileSink sink(dir + "/long", ".mp4");
  Mp4Writer writer([] { return kTestCreationTime; });
  MuxVideoInfo info{};
  info.Width = 64;
  info.Height = 64;
  info.FrameRateNum = 25;
  info.FrameRateDen = 1;
  MuxEngineParams p{};
  p.HasVideo = 1;
  p.Mode = kMuxModeMp4;
  p.Sink = &sink;
  p.VideoKind = kMuxVideoMpeg;
  p.VideoFormat = &info;
  MuxEngine engine;
  engine.AttachWriter(kMuxModeMp4, &writer);
  ASSERT_TRUE(engine.Init(&p));
  for (uint32_t i = 0; i <= pictures; ++i) {
    const bool end = i == pictures;
    const uint8_t* data = i == 0 ? two.data() : two.data() + second;
    const uint32_t length = end ? 0u : i == 0 ? second : static_cast<uint32_t>(two.size() - second);
    const MuxAccessUnit unit{data, end ? kUnitEndOfStream : kUnitTimeValid, i / 25.0, length};
    int32_t taken = 0;
    for (int turn = 0; turn < 3 && (turn == 0 || (taken == 0 && !end)); ++turn) {
      ASSERT_EQ(engine.NextStream(), 1u) << i;
      taken = engine.Process(1, &unit);
    }
    ASSERT_EQ(taken, static_cast<int32_t>(unit.Length)) << i;
  }
  ASSERT_TRUE(sink.Close());
  const std::vector<uint8_t> file = ReadFileBytes(path);
  const Mp4BoxWalk w(file);
  ASSERT_EQ(w.Error, "");
  const uint64_t duration = uint64_t{pictures} / 25 * 90000;
  ASSERT_GT(duration, 0xFFFFFFFFull);
  const std::vector<Mp4Box> mvhd = w.Find("moov/mvhd"), tkhd = w.Find("moov/trak/tkhd"),
                            mdhd = w.Find("moov/trak/mdia/mdhd");
  ASSERT_EQ(mvhd.size(), 1u);
  ASSERT_EQ(tkhd.size(), 1u);
  ASSERT_EQ(mdhd.size(), 1u);
  // Version 1: 64-bit creation and modification times, then timescale and a 64-bit duration.
  EXPECT_EQ(w.U32(mvhd[0].Offset + 8) >> 24, 1u);
  EXPECT_EQ(mvhd[0].Size, 120u);
  EXPECT_EQ(w.U64(mvhd[0].Offset + 12), kTestCreationTime);
  EXPECT_EQ(w.U32(mvhd[0].Offset + 28), 90000u);
  EXPECT_EQ(w.U64(mvhd[0].Offset + 32), duration);
  EXPECT_EQ(w.U32(tkhd[0].Offset + 8) >> 24, 1u);
  EXPECT_EQ(tkhd[0].Size, 104u);
  EXPECT_EQ(w.U64(tkhd[0].Offset + 36), duration);  // after the track ID and a reserved word
  EXPECT_EQ(w.U32(mdhd[0].Offset + 8) >> 24, 0u);
  EXPECT_EQ(w.U32(mdhd[0].Offset + 24), pictures);
  std::string out;
  RunCommand("ffprobe -v error -show_entries format=duration:stream=nb_frames -of csv=p=0 \"" + path + "\"", &out);
  EXPECT_EQ(out, "1200000\n48000.000000\n");
  RunCommand("rm -rf \"" + dir + "\"");
}

}  // namespace
