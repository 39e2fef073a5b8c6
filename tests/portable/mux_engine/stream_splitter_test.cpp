#include "filters/multiplexer/engine/stream_splitter.h"
#include "filters/multiplexer/engine/mux_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "tests/portable/mux_engine/mux_test_support.h"
#include "tests/portable/mux_engine/peer_tools.h"
#include "tests/portable/mux_engine/synthetic_streams.h"

namespace {

struct Cut {
  std::vector<uint8_t> Bytes;
  uint32_t Flags;
  double Time;
  SplitInfo Info;
};

// Feeds the chunks (then the end marker) and collects every unit, as the worker does.
std::vector<Cut> Split(uint32_t stream, int32_t kind, const std::vector<QueuedChunk>& chunks) {
  StreamSplitter splitter(stream);
  splitter.Reset(kind, 0);
  std::vector<Cut> cuts;
  std::vector<QueuedChunk> all = chunks;
  all.push_back({{}, false, 0, true});
  for (const QueuedChunk& p : all) {
    MuxAccessUnit in{p.Bytes.empty() ? nullptr : p.Bytes.data(),
                     p.End ? kUnitEndOfStream : (p.TimeValid ? kUnitTimeValid : 0u),
                     p.Start * 1e-7, static_cast<uint32_t>(p.Bytes.size())};
    for (int guard = 0; guard < 100000; ++guard) {
      MuxAccessUnit out{};
      SplitInfo info{};
      splitter.Parse(&in, &out, &info);
      if (out.Flags & kUnitEndOfStream) {
        cuts.push_back({{}, out.Flags, 0, info});
        return cuts;
      }
      if (out.Length > 0)
        cuts.push_back({std::vector<uint8_t>(out.Data, out.Data + out.Length), out.Flags, out.Time, info});
      if (in.Length == 0 && (!p.End || out.Length == 0)) {
        if (!p.End) break;
      }
    }
  }
  return cuts;
}

std::vector<QueuedChunk> Chunks(const std::vector<uint8_t>& es, const std::vector<TestUnit>& units,
                                uint32_t chunkBytes) {
  MemoryQueue q;
  QueueUnits(q, es, units, chunkBytes);
  q.chunks.pop_back();
  return std::vector<QueuedChunk>(q.chunks.begin(), q.chunks.end());
}

TEST(StreamSplitter, Layer2FramesFromThousandByteChunks) {
  const SyntheticStream mp2 = MakeSyntheticMp2(40, 10, 0.0);  // 192 kbit/s: 576 bytes
  const std::vector<Cut> cuts = Split(0, kSplitAudioMpegLayer12, Chunks(mp2.Bytes, mp2.Units, 1000));
  ASSERT_EQ(cuts.size(), 41u);
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(cuts[i].Bytes.size(), 576u) << i;
    EXPECT_EQ(cuts[i].Info.FrameNumber, i + 1);
    EXPECT_EQ(cuts[i].Info.PictureOffset, 0);
    // Timed with the chunk the frame starts in; a second frame starting there is untimed.
    const uint32_t start = static_cast<uint32_t>(i * 576);
    const uint32_t chunk = start / 1000;
    const bool first = i == 0 || (start - 576) / 1000 != chunk;
    EXPECT_EQ((cuts[i].Flags & kUnitTimeValid) != 0, first) << i;
    if (first) {
      // The chunk's time is the time of the first frame that starts in it.
      size_t f = 0;
      while (mp2.Units[f].Offset < chunk * 1000) ++f;
      EXPECT_NEAR(cuts[i].Time, mp2.Units[f].Time, 1e-7) << i;
    }
    joined.insert(joined.end(), cuts[i].Bytes.begin(), cuts[i].Bytes.end());
  }
  EXPECT_EQ(joined, mp2.Bytes);
  EXPECT_EQ(cuts.back().Flags, kUnitEndOfStream);
}

TEST(StreamSplitter, JunkBeforeTheFirstHeaderIsAUnitOfItsOwn) {
  const SyntheticStream mp2 = MakeSyntheticMp2(5, 11, 0.0);
  std::vector<uint8_t> es(37, 0x12);
  es.insert(es.end(), mp2.Bytes.begin(), mp2.Bytes.end());
  const std::vector<Cut> cuts = Split(0, kSplitKindUnknown, {{es, true, 0, false}});
  ASSERT_GE(cuts.size(), 3u);
  EXPECT_EQ(cuts[0].Bytes.size(), 37u);
  EXPECT_EQ(cuts[0].Info.FrameNumber, 0u);
  EXPECT_EQ(cuts[0].Flags & kUnitTimeValid, 0u);
  EXPECT_EQ(cuts[1].Bytes.size(), 672u);
  EXPECT_EQ(cuts[1].Info.Kind, kSplitAudioMpegLayer12);
  EXPECT_EQ(cuts[1].Info.FrameNumber, 1u);
  EXPECT_NE(cuts[1].Flags & kUnitTimeValid, 0u);
}

TEST(StreamSplitter, BufferFullWithoutHeaders) {
  std::vector<uint8_t> noise(8192, 0x12);
  std::vector<Cut> cuts = Split(0, kSplitKindUnknown, {{noise, false, 0, false}});
  ASSERT_GE(cuts.size(), 2u);
  EXPECT_EQ(cuts[0].Bytes.size(), 8188u);
  EXPECT_EQ(cuts[1].Bytes.size(), 4u);
  cuts = Split(1, kSplitKindUnknown, {{noise, false, 0, false}});
  ASSERT_GE(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].Bytes.size(), 8192u);
}

TEST(StreamSplitter, Ac3FramesAndLpcmChunks) {
  std::vector<uint8_t> ac3;
  for (int i = 0; i < 6; ++i) {
    std::vector<uint8_t> frame(768, 0x55);
    frame[0] = 0x0B;
    frame[1] = 0x77;
    frame[4] = 20;
    ac3.insert(ac3.end(), frame.begin(), frame.end());
  }
  std::vector<Cut> cuts = Split(0, kSplitAudioAc3, {{ac3, true, 10000000, false}});
  ASSERT_EQ(cuts.size(), 7u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cuts[i].Bytes.size(), 768u);
  EXPECT_NE(cuts[0].Flags & kUnitTimeValid, 0u);
  EXPECT_EQ(cuts[1].Flags & kUnitTimeValid, 0u);
  std::vector<uint8_t> pcm(3000, 0x33);
  cuts = Split(0, kSplitAudioLpcm, {{pcm, true, 20000000, false}, {pcm, true, 30000000, false}});
  ASSERT_EQ(cuts.size(), 3u);
  EXPECT_EQ(cuts[0].Bytes.size(), 3000u);
  EXPECT_NEAR(cuts[1].Time, 3.0, 1e-9);
  EXPECT_NE(cuts[1].Flags & kUnitTimeValid, 0u);
}

TEST(StreamSplitter, VideoPicturesKeepTheirSequenceHeaders) {
  SyntheticVideoParams vp;
  vp.Pictures = 26;
  vp.PictureBytes = 3000;
  const SyntheticStream video = MakeSyntheticVideo(vp);
  const std::vector<Cut> cuts = Split(1, kSplitKindUnknown, Chunks(video.Bytes, video.Units, 1000));
  std::vector<uint8_t> joined;
  size_t picture = 0;
  for (const Cut& c : cuts) {
    joined.insert(joined.end(), c.Bytes.begin(), c.Bytes.end());
    if (c.Info.PictureOffset < 0) continue;
    ASSERT_LT(picture, video.Units.size());
    const TestUnit& u = video.Units[picture];
    // Each unit is one picture with the headers in front of it.
    EXPECT_EQ(c.Bytes.size(), u.Length) << picture;
    EXPECT_EQ((c.Flags & kUnitPictureTypeMask) >> kUnitPictureTypeShift, u.PictureType);
    EXPECT_EQ(c.Info.GroupOffset >= 0, u.PictureType == 1) << picture;
    EXPECT_EQ(c.Info.Kind, 1);
    ++picture;
  }
  EXPECT_EQ(picture, video.Units.size());
  EXPECT_EQ(joined, video.Bytes);
  EXPECT_EQ(cuts.back().Flags, kUnitEndOfStream);
}

// The splitter cuts where ffprobe's parsers cut: frames of MPEG audio and AC-3, pictures with
// their headers for MPEG video.
TEST(StreamSplitter, CutsAgreeWithFfprobePackets) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  struct Stream {
    PeerStream stream;
    uint32_t splitStream;
    int32_t kind;
  };
  for (const Stream& s : {Stream{PeerStream::kMp2Audio, 0, kSplitAudioMpegLayer12},
                          Stream{PeerStream::kAc3Audio, 0, kSplitAudioAc3},
                          Stream{PeerStream::kMpeg2Video, 1, kSplitKindUnknown},
                          Stream{PeerStream::kMpeg1Video, 1, kSplitKindUnknown}}) {
    const std::string path = PeerStreamPath(s.stream);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> es = ReadFileBytes(path);
    const std::vector<TestUnit> packets = ProbeAudioUnits(path, 0.0);  // pos and size of each
    ASSERT_GT(packets.size(), 10u);
    const std::vector<Cut> cuts = Split(s.splitStream, s.kind, Chunks(es, packets, 1000));
    std::vector<uint32_t> starts;
    uint32_t pos = 0;
    for (const Cut& c : cuts) {
      if (c.Info.PictureOffset >= 0 && !(c.Flags & kUnitEndOfStream)) starts.push_back(pos);
      pos += static_cast<uint32_t>(c.Bytes.size());
    }
    ASSERT_EQ(starts.size(), packets.size()) << path;
    for (size_t i = 0; i < starts.size(); ++i) {
      EXPECT_EQ(starts[i], packets[i].Offset) << path << " unit " << i;
    }
  }
}

}  // namespace

namespace {

TEST(StreamSplitter, GroupHeaderWithoutSequenceHeaderStaysWithThePictureBefore) {
  // sequence header, GOP, I, P, GOP, I, P: only the first I has a sequence header.
  auto code = [](std::vector<uint8_t>& v, uint8_t c, std::initializer_list<uint8_t> body) {
    v.insert(v.end(), {0, 0, 1, c});
    v.insert(v.end(), body);
    v.insert(v.end(), 600, 0x55);
  };
  std::vector<uint8_t> es;
  code(es, 0xB3, {0x2D, 0x02, 0x40, 0x33, 0xFF, 0xFF, 0xE0, 0x18});
  code(es, 0xB8, {0, 8, 0, 0});
  const size_t i1 = es.size();
  code(es, 0x00, {0x00, 0x08, 0xFF, 0xF8});
  const size_t p1 = es.size();
  code(es, 0x00, {0x00, 0x50, 0xFF, 0xF8});
  code(es, 0xB8, {0, 8, 0, 0});
  const size_t i2 = es.size();
  code(es, 0x00, {0x00, 0x08, 0xFF, 0xF8});
  const size_t p2 = es.size();
  code(es, 0x00, {0x00, 0x50, 0xFF, 0xF8});
  const std::vector<Cut> cuts = Split(1, kSplitKindUnknown, {{es, true, 10000000, false}});
  ASSERT_EQ(cuts.size(), 5u);
  EXPECT_EQ(cuts[0].Bytes.size(), p1);                 // sequence header, GOP and I
  EXPECT_EQ(cuts[0].Info.GroupOffset, 0);
  EXPECT_EQ(cuts[0].Info.PictureOffset, static_cast<int32_t>(i1));
  EXPECT_EQ(cuts[1].Bytes.size(), i2 - p1);            // P with the next GOP header
  EXPECT_EQ(cuts[1].Info.GroupOffset, -1);
  EXPECT_EQ(cuts[2].Bytes.size(), p2 - i2);            // the second I alone
  EXPECT_EQ((cuts[2].Flags & kUnitPictureTypeMask) >> kUnitPictureTypeShift, 1u);
  EXPECT_EQ((cuts[1].Flags & kUnitPictureTypeMask) >> kUnitPictureTypeShift, 2u);
  EXPECT_EQ(cuts[3].Bytes.size(), es.size() - p2);
  EXPECT_NE(cuts[0].Flags & kUnitTimeValid, 0u);
  EXPECT_EQ(cuts[1].Flags & kUnitTimeValid, 0u);
  EXPECT_EQ(cuts[4].Flags, kUnitEndOfStream);
}

}  // namespace

namespace {

TEST(StreamSplitter, CreatedByItsFactory) {
  StreamSplitter* splitter = nullptr;
  ASSERT_TRUE(CreateStreamSplitter(0, &splitter));
  std::vector<uint8_t> pcm(100, 1);
  splitter->Reset(kSplitAudioLpcm, 0);
  MuxAccessUnit in{pcm.data(), kUnitTimeValid, 2.0, 100}, out{};
  SplitInfo info{};
  splitter->Parse(&in, &out, &info);
  EXPECT_EQ(out.Length, 100u);
  EXPECT_EQ(in.Length, 0u);
  EXPECT_EQ(in.Data, nullptr);
  // Without an input, whatever is held goes out and the splitter starts over.
  splitter->Parse(nullptr, &out, &info);
  EXPECT_EQ(out.Length, 0u);
  splitter->DeleteThis();
  EXPECT_FALSE(CreateStreamSplitter(0, nullptr));
  MuxEngine* engine = nullptr;
  ASSERT_TRUE(CreateMuxEngine(&engine));
  EXPECT_TRUE(engine->Release());
}

}  // namespace

namespace {

// A stream joined in the middle of a group: picture start codes from its first byte on and no
// sequence header for more than a buffer. The bytes before the first sequence header go out
// untimed, as they come; from there on every picture is cut with its headers.
TEST(StreamSplitter, AStreamJoinedMidGroupGivesEveryByteOut) {
  SyntheticVideoParams vp;
  vp.Pictures = 30;
  vp.PictureBytes = 20000;
  const SyntheticStream video = MakeSyntheticVideo(vp);
  for (uint32_t join : {3u, 5u}) {
    SCOPED_TRACE(testing::Message() << "joined at picture " << join);
    // At a picture start code, and 777 bytes into a picture (the first start code later on).
    const uint32_t cut = video.Units[join].Offset + (join == 5 ? 777 : 0);
    SyntheticStream tail;
    tail.Bytes.assign(video.Bytes.begin() + cut, video.Bytes.end());
    for (size_t i = join; i < video.Units.size(); ++i) {
      TestUnit u = video.Units[i];
      if (u.Offset < cut) {
        u.Length -= cut - u.Offset;
        u.Offset = cut;
      }
      u.Offset -= cut;
      tail.Units.push_back(u);
    }
    const std::vector<Cut> cuts = Split(1, kSplitKindUnknown, Chunks(tail.Bytes, tail.Units, 1000));
    // Every picture start code from the first sequence header on is a picture start of a cut.
    const uint32_t firstGroup = tail.Units[12 - join].Offset;
    std::vector<uint32_t> want, got;
    for (uint32_t i = firstGroup; i + 3 < tail.Bytes.size(); ++i)
      if (tail.Bytes[i] == 0 && tail.Bytes[i + 1] == 0 && tail.Bytes[i + 2] == 1 && tail.Bytes[i + 3] == 0)
        want.push_back(i);
    std::vector<uint8_t> joined;
    for (const Cut& c : cuts) {
      if (c.Info.PictureOffset >= 0 && !(c.Flags & kUnitEndOfStream)) {
        got.push_back(static_cast<uint32_t>(joined.size() + c.Info.PictureOffset));
        EXPECT_EQ(c.Info.Kind, 1);
      }
      joined.insert(joined.end(), c.Bytes.begin(), c.Bytes.end());
    }
    EXPECT_EQ(got, want);
    ASSERT_GE(want.size(), 18u);
    EXPECT_TRUE(joined == tail.Bytes) << joined.size() << " of " << tail.Bytes.size();
    EXPECT_EQ(cuts.back().Flags, kUnitEndOfStream);
  }
}

// A start code whose first one, two or three bytes end a full buffer is still found: the bytes
// of a start code in progress stay for the next call.
TEST(StreamSplitter, AStartCodeAcrossAFullBufferIsFound) {
  for (uint32_t before : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(testing::Message() << before << " bytes of the start code in the full buffer");
    SyntheticVideoParams vp;
    vp.Pictures = 2;
    vp.GopLength = 2;
    vp.SequenceEnd = false;
    const SyntheticStream headers = MakeSyntheticVideo(vp);
    // The first picture's body is stretched so that the second picture's start code begins
    // `before` bytes short of the end of the second full buffer.
    const uint32_t headerBytes = headers.Units[0].Length - vp.PictureBytes;
    std::vector<uint8_t> es(headers.Bytes.begin(), headers.Bytes.begin() + headerBytes);
    es.resize(2 * StreamSplitter::kBufferSize - before, 0x55);
    const uint32_t second = static_cast<uint32_t>(es.size());
    es.insert(es.end(), headers.Bytes.begin() + headers.Units[1].Offset, headers.Bytes.end());
    const std::vector<Cut> cuts = Split(1, kSplitKindUnknown, {{es, true, 10000000, false}});
    std::vector<uint8_t> joined;
    std::vector<uint32_t> pictureStarts, types;
    for (const Cut& c : cuts) {
      if (c.Info.PictureOffset >= 0 && !(c.Flags & kUnitEndOfStream)) {
        pictureStarts.push_back(static_cast<uint32_t>(joined.size() + c.Info.PictureOffset));
        types.push_back((c.Flags & kUnitPictureTypeMask) >> kUnitPictureTypeShift);
      }
      joined.insert(joined.end(), c.Bytes.begin(), c.Bytes.end());
    }
    EXPECT_TRUE(joined == es);
    const uint32_t first = headerBytes - 8;  // the picture header: start code and 4 bytes
    EXPECT_EQ(pictureStarts, (std::vector<uint32_t>{first, second}));
    EXPECT_EQ(types, (std::vector<uint32_t>{1, 2}));
  }
}

}  // namespace
