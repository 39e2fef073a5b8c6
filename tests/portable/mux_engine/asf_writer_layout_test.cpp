// The ASF writer's layout, read by the ASF walker: fixed-size packets and their padding, the
// packet size of WMA alone, the frame period of 14.985 frames/s, one index entry per second, the
// audio-spread deferral of a unit longer than its buffer, durations counted from the first unit,
// PCM written little-endian, and the size limit ending the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "filters/multiplexer/engine/asf/asf_header.h"
#include "filters/multiplexer/engine/asf/asf_packet_builder.h"
#include "tests/portable/mux_engine/asf_test_support.h"
#include "tests/portable/mux_engine/asf_walker.h"
#include "tests/portable/mux_engine/peer_tools.h"

namespace {

// Reads up to four little-endian bytes. There is no bounds check, so the caller must stay inside
// the packet.
uint32_t Le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

TEST(AsfPacketBuilder, PaddingOf256OrMoreTakesAWordAndShiftsThePacketByOne) {
  AsfPacketBuilder b;
  b.Configure(4096, false, 40);
  const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  b.Begin(false, 1234);
  // 0x81 is stream 1 with the key frame bit set. The other values are object number 5, offset 0,
  // object size 10 and presentation time 700, and they are found again in the bytes below.
  b.AddPayload(0x81, 5, 0, 10, 700, data, 10);
  const uint8_t* p = b.Finish();
  EXPECT_EQ(p[0], 0x10) << "single payload, WORD padding length";
  EXPECT_EQ(p[1], 0x5D);
  // The packet header is 9 bytes with a BYTE padding length, and the payload header 15: stream,
  // object number, 4-byte offset, replicated length and 8 replicated bytes. That leaves 4062
  // bytes; the second length byte takes one of them, so 4061 is stored.
  EXPECT_EQ(Le(p + 2, 2), 4096u - 9 - 15 - 10 - 1) << "one byte of the padding went to the field";
  EXPECT_EQ(Le(p + 4, 4), 1234u) << "send time moved up by one";
  EXPECT_EQ(Le(p + 8, 2), 40u);
  EXPECT_EQ(p[10], 0x81);
  EXPECT_EQ(p[11], 5);
  EXPECT_EQ(Le(p + 12, 4), 0u);
  EXPECT_EQ(p[16], 8);
  EXPECT_EQ(Le(p + 17, 4), 10u);
  EXPECT_EQ(Le(p + 21, 4), 700u);
  EXPECT_EQ(p[25], 1);
  EXPECT_EQ(p[34], 10);
  // Data begins at 25 and ends at 34, so the rest of the packet is padding and must be zero.
  for (int i = 35; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
}

TEST(AsfPacketBuilder, ShortPaddingStaysAByteAndMultiplePayloadsCountThemselves) {
  AsfPacketBuilder b;
  // With true as the second argument the packet starts with three error correction bytes, which
  // makes the header 12 bytes instead of 9.
  b.Configure(300, true, 125);
  std::vector<uint8_t> data(100, 0xAB);
  b.Begin(true, 9);
  // Multiple payloads cost one count byte, and each payload header grows from 15 to 17 bytes for
  // its WORD length: 300 - 12 - 1 - 17 = 270.
  EXPECT_EQ(b.PayloadSpace(), 300u - 12 - 1 - 17);
  b.AddPayload(2, 1, 0, 100, 200, data.data(), 100);
  b.AddPayload(2, 2, 0, 100, 250, data.data(), 100);
  // Each payload takes 17 + 100 = 117 bytes, so 53 remain free. They become the padding, which
  // still fits the BYTE field at p[5].
  EXPECT_EQ(b.Free(), 300u - 12 - 1 - 2 * 117);
  const uint8_t* p = b.Finish();
  EXPECT_EQ(p[0], 0x82);
  EXPECT_EQ(p[3], 0x09) << "multiple payloads, BYTE padding length";
  EXPECT_EQ(p[5], 300 - 12 - 1 - 2 * 117);
  EXPECT_EQ(p[12], 0x82) << "WORD payload lengths, two payloads";
}

TEST(AsfHeader, FramePeriodAndPixelAspect) {
  EXPECT_EQ(AsfAverageTimePerFrame(25, 1), 400000u);
  EXPECT_EQ(AsfAverageTimePerFrame(30000, 1001), 333667u);
  // Periods are in units of 100 ns and normally rounded: 30000/1001 gives 333666.7, hence 333667.
  // Both rates near 15 expect 666666 instead, although 15000/1001 works out at about 667333 and
  // 15/1 would round to 666667.
  EXPECT_EQ(AsfAverageTimePerFrame(15000, 1001), 666666u);
  EXPECT_EQ(AsfAverageTimePerFrame(15, 1), 666666u);
  EXPECT_EQ(AsfAverageTimePerFrame(14, 1), 714286u);
  uint32_t x = 0, y = 0;
  AsfPixelAspect(16, 9, 720, 576, &x, &y);  // 16 x 576 : 9 x 720 = 64 : 45
  EXPECT_EQ(x, 64u);
  EXPECT_EQ(y, 45u);
  AsfPixelAspect(4, 3, 352, 240, &x, &y);  // 960 : 1056 = 10 : 11
  EXPECT_EQ(x, 10u);
  EXPECT_EQ(y, 11u);
  AsfPixelAspect(221, 100, 704, 480, &x, &y);  // 106080 : 70400 = 663 : 440, halved twice
  // The expectation is a bound on both terms, not an exact ratio.
  EXPECT_LT(x, 100u);
  EXPECT_LT(y, 100u);
  // An aspect ratio with a zero term falls back to square pixels.
  AsfPixelAspect(0, 3, 352, 288, &x, &y);
  EXPECT_EQ(x, 1u);
  EXPECT_EQ(y, 1u);
}

// Both sources end in a space because callers append the encoder options directly. At 25 frames/s
// for 2 s the picture source gives 50 pictures.
const char kPicture[] = "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 ";
const char kTone[] = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 ";

// These are the values the pin claims. The tests expect the stream's own headers to win over some
// of them: 1:1 pixels despite 4:3 here, and 384000 bit/s despite 400000.
MuxVideoInfo Qcif(uint32_t num = 25, uint32_t den = 1) {
  MuxVideoInfo v{};
  v.Width = 176;
  v.Height = 144;
  v.AspectX = 4;
  v.AspectY = 3;
  v.FrameRateNum = num;
  v.FrameRateDen = den;
  v.BitRate = 400000;
  return v;
}

// A key frame comes every 12 pictures, and without B-frames the coded order is the display order,
// so times simply rise with the unit. 0xB6 is the MPEG-4 start code of a picture. Times are set
// while cutting, so one fixture can serve several start times.
UnitStream Mpeg4(const std::string& name, const std::string& source, double fps, double start) {
  const std::string p = AsfFixture(name, source + "-c:v mpeg4 -g 12 -bf 0 -f m4v");
  return CutPictures(ReadFileBytes(p), 0xB6, fps, start);
}

// The directory is made on the first call and shared by the tests of this process, so each test
// needs a file name of its own.
std::string SaveFile(const std::vector<uint8_t>& file, const std::string& name) {
  static const std::string dir = MakeTempDirectory("asf_layout");
  WriteFileBytes(dir + "/" + name, file);
  return dir + "/" + name;
}

// Standard error is merged in, so an empty result also means that the tool printed no warning.
std::string Output(const std::string& command) {
  std::string out;
  RunCommand(command + " 2>&1", &out);
  return out;
}

TEST(AsfLayout, WmaAloneWith1000ByteUnitsUses3064BytePacketsOfThreeUnits) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  WmaStream w = MakeWmaStream(187500, 1.0);
  ASSERT_EQ(w.Info.BlockAlign, 1000u);
  ASSERT_GT(w.Stream.Units.size(), 40u);
  AsfRun run;
  run.Audio = &w.Stream;
  run.AudioKind = kMuxAudioWma;
  run.AudioInfo = w.Info;
  const std::vector<uint8_t> file = WriteAsf(run);
  const AsfWalk walk(file);
  ASSERT_EQ(walk.Error, "");
  // Three units fill the packet exactly: 12 header bytes, 1 count byte and 3 x (17 + 1000) = 3051
  // give 3064.
  EXPECT_EQ(walk.MinPacketSize, 3064u);
  EXPECT_EQ(walk.MaxPacketSize, 3064u);
  ASSERT_EQ(walk.Streams.size(), 1u);
  EXPECT_TRUE(walk.Streams[0].AudioSpread);
  // Span 1, virtual packet and chunk length = block align, one byte of silence data.
  const std::vector<uint8_t> spread = {1, 0xE8, 3, 0xE8, 3, 1, 0, 0};
  // The two lengths are little-endian words: E8 03 is 0x03E8 = 1000.
  EXPECT_EQ(walk.Streams[0].ErrorCorrection, spread);
  EXPECT_EQ(walk.Streams[0].FormatTag, 0x161u);
  EXPECT_FALSE(walk.HasMetadata) << "no video: no aspect-ratio records";
  ASSERT_EQ(walk.Extended.size(), 1u) << "no video extended stream properties";
  // Audio alone takes stream number 1; next to video it is stream 2.
  EXPECT_EQ(walk.Extended[0].Number, 1u);
  EXPECT_EQ(walk.Extended[0].MaxObjectSize, 1000u);
  EXPECT_FALSE(walk.HasIndex);
  // The last packet is left out, as the units may run out before it is full.
  for (size_t i = 0; i + 1 < walk.Packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(walk.Packets[i].ErrorCorrection);
    EXPECT_EQ(walk.Packets[i].Payloads.size(), 3u);
    EXPECT_EQ(walk.Packets[i].Padding, 0u);
  }
  EXPECT_EQ(walk.Media.at(1).size(), w.Stream.Units.size());
}

TEST(AsfLayout, FifteenFramesPerSecondNtscWritesTheFramePeriod666666AndTheIndexGivesEverySecond) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  const UnitStream video = Mpeg4("v15.m4v", "-f lavfi -i testsrc=size=176x144:rate=15000/1001:duration=3 ",
                                 15000.0 / 1001, 1.0);
  ASSERT_GE(video.Units.size(), 44u);
  AsfRun run;
  run.Video = &video;
  run.VideoInfo = Qcif(15000, 1001);
  const std::vector<uint8_t> file = WriteAsf(run);
  const AsfWalk walk(file);
  ASSERT_EQ(walk.Error, "");
  ASSERT_NE(walk.ExtendedFor(1), nullptr);
  EXPECT_EQ(walk.ExtendedFor(1)->AverageTimePerFrame, 666666u);
  EXPECT_TRUE(walk.HasMetadata);
  // The video object layer says square pixels.
  EXPECT_EQ(walk.Metadata.at("AspectRatioX"), 1u);
  EXPECT_EQ(walk.Metadata.at("AspectRatioY"), 1u);
  ASSERT_NE(walk.Stream(1), nullptr);
  EXPECT_EQ(walk.Stream(1)->Compression, "DIVX");
  // Key frames every 12 pictures (0.8 s): entry k points at the first key frame at or after
  // k seconds, up to the last key frame.
  ASSERT_TRUE(walk.HasIndex);
  EXPECT_EQ(walk.IndexInterval, 10000000u);
  EXPECT_EQ(walk.IndexFileId, walk.FileId);
  std::vector<const AsfMediaObject*> keys;
  for (const AsfMediaObject& o : walk.Media.at(1))
    if (o.KeyFrame) keys.push_back(&o);
  ASSERT_GE(keys.size(), 4u);
  // Presentation times include the preroll, which has to come off before they are compared with
  // whole seconds.
  const double lastKey = (keys.back()->Presentation - walk.Preroll) / 1000.0;
  // There is an entry for second 0 and for each second up to the last key frame's time rounded up:
  // a last key frame at 2.4 s gives 3 + 1 = 4 entries.
  EXPECT_EQ(walk.Index.size(), static_cast<size_t>(std::ceil(lastKey)) + 1);
  uint32_t largest = 0;
  for (size_t k = 0; k < walk.Index.size(); ++k) {
    SCOPED_TRACE(k);
    const AsfMediaObject* at = nullptr;
    // Adding 999 rounds the key frame's time up to a whole second. One at 1602 ms gives 2601, so
    // it can serve k = 2 but not k = 3.
    for (const AsfMediaObject* o : keys)
      if (!at && o->Presentation - walk.Preroll + 999 >= 1000 * k) at = o;
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(walk.Index[k].Packet, at->FirstPacket);
    // The count takes in both the first and the last packet the key frame touches, so a key frame
    // inside one packet counts 1.
    EXPECT_EQ(walk.Index[k].Count, at->LastPacket - at->FirstPacket + 1);
    largest = std::max(largest, walk.Index[k].Count);
  }
  EXPECT_EQ(walk.IndexMaxPacketCount, largest);
}

TEST(AsfLayout, PacketsAreOfOneSizeAndLongPaddingIsAWord) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  const UnitStream video = Mpeg4("v.m4v", kPicture, 25, 1.0);
  const UnitStream audio = ProbedAudio(
      AsfFixture("a.mp3", std::string(kTone) + "-ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3"), 1.0);
  AsfRun run;
  run.Video = &video;
  run.VideoInfo = Qcif();
  run.Audio = &audio;
  run.AudioInfo.Channels = 2;
  run.AudioInfo.SamplesPerSec = 48000;
  run.AudioInfo.BitRate = 128000;
  const std::vector<uint8_t> file = WriteAsf(run);
  const AsfWalk walk(file);
  ASSERT_EQ(walk.Error, "");
  EXPECT_EQ(walk.MinPacketSize, 4096u);
  EXPECT_EQ((walk.DataSize - 50) % 4096, 0u);
  EXPECT_EQ(walk.DataPackets, walk.Packets.size());
  EXPECT_EQ(walk.DataFileId, walk.FileId);
  EXPECT_EQ(walk.CreationTime, kAsfTestCreationTime);
  size_t words = 0;
  for (const AsfPacketRecord& p : walk.Packets) {
    // The limit is 255 and not 256 because the wider length field uses up one byte of the padding
    // it describes.
    EXPECT_EQ(p.WordPadding, p.Padding >= 255) << p.Offset;
    EXPECT_FALSE(p.ErrorCorrection) << "no audio spread for MPEG audio";
    words += p.WordPadding;
  }
  EXPECT_GT(words, 0u) << "some packets end early";
  // The patched stream properties: rate, buffer = preroll, the largest object of the stream.
  uint32_t largest[3] = {};
  // Slots are picked by stream number, 1 for video and 2 for audio; slot 0 stays unused.
  for (const auto& stream : walk.Media)
    for (const AsfMediaObject& o : stream.second) largest[stream.first] = std::max(largest[stream.first], o.Size);
  for (uint32_t n : {1u, 2u}) {
    SCOPED_TRACE(n);
    const AsfExtendedRecord* e = walk.ExtendedFor(n);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->DataBitrate, n == 1 ? 384000u : 128000u);  // video: the rate its VOL declares
    EXPECT_EQ(e->BufferSize, walk.Preroll);
    EXPECT_EQ(e->AlternateBufferSize, walk.Preroll);
    EXPECT_EQ(e->MaxObjectSize, largest[n]);
  }
  EXPECT_GT(walk.Preroll, 125u) << "the first time lies after the origin";
  ASSERT_NE(walk.Stream(2), nullptr);
  EXPECT_EQ(walk.Stream(2)->FormatTag, 0x55u);
  // Every packet's send time is no later than the times of the objects that begin in it.
  uint32_t previous = 0;
  for (const AsfPacketRecord& p : walk.Packets) {
    EXPECT_GE(p.SendTime, previous);
    previous = p.SendTime;
    // Payloads that continue an object are left out: they repeat its presentation time, which may
    // lie before the send time of the later packet.
    for (const AsfPayloadRecord& pl : p.Payloads)
      if (pl.Offset == 0) EXPECT_LE(p.SendTime, pl.Presentation);
  }
}

TEST(AsfLayout, AnAudioSpreadUnitLongerThanTheDeferralBufferIsWrittenWhole) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  const UnitStream video = Mpeg4("v.m4v", kPicture, 25, 1.0);
  WmaStream w = MakeWmaStream(187500, 1.0);
  ASSERT_GT(w.Stream.Units.size(), 20u);
  // Five packets of the encoder joined into one 5000-byte unit (and its times kept apart).
  std::vector<TestUnit> units;
  for (size_t i = 0; i < w.Stream.Units.size(); ++i) {
    // Units 11 to 14 are added to unit 10, the last one pushed. Growing the length is enough
    // because the encoder's packets lie back to back in the stream's bytes: 5 x 1000 = 5000.
    if (i > 10 && i <= 14) {
      units.back().Length += w.Stream.Units[i].Length;
      continue;
    }
    units.push_back(w.Stream.Units[i]);
  }
  w.Stream.Units = units;
  AsfRun run;
  run.Video = &video;
  run.VideoInfo = Qcif();
  run.Audio = &w.Stream;
  run.AudioKind = kMuxAudioWma;
  run.AudioInfo = w.Info;
  const std::vector<uint8_t> file = WriteAsf(run);
  ASSERT_FALSE(file.empty());
  const AsfWalk walk(file);
  ASSERT_EQ(walk.Error, "");
  ASSERT_NE(walk.Stream(2), nullptr);
  EXPECT_TRUE(walk.Stream(2)->AudioSpread);
  const std::vector<AsfMediaObject>& objects = walk.Media.at(2);
  ASSERT_EQ(objects.size(), units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(i);
    // Every unit must come back as one object with the same bytes, including the units around the
    // long one.
    ASSERT_EQ(objects[i].Bytes, w.Stream.Payload(i, false));
  }
  EXPECT_EQ(objects[10].Size, 5000u);
  EXPECT_EQ(walk.ExtendedFor(2)->MaxObjectSize, 5000u);
  const std::string path = SaveFile(file, "wma5000.asf");
  const std::string out = path + ".wma";
  RunCommand("ffmpeg -nostdin -v error -y -i \"" + path + "\" -map 0:a -c copy -f data \"" + out + "\"");
  // The audio copied out of the file must equal the encoder's output byte for byte; joining units
  // moves their borders, not their data.
  EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(AsfFixture("wma187500.data", "")));
}

TEST(AsfLayout, DurationsCountFromTheFirstUnitAndReachTheEndOfTheLast) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  const UnitStream video = Mpeg4("v1000.m4v", kPicture, 25, 1000.0);
  const UnitStream audio = ProbedAudio(
      AsfFixture("a.mp3", std::string(kTone) + "-ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3"),
      1000.0);
  AsfRun run;
  run.Video = &video;
  run.VideoInfo = Qcif();
  run.Audio = &audio;
  run.AudioInfo.Channels = 2;
  run.AudioInfo.SamplesPerSec = 48000;
  run.AudioInfo.BitRate = 128000;
  const std::vector<uint8_t> file = WriteAsf(run);
  const AsfWalk walk(file);
  ASSERT_EQ(walk.Error, "");
  const TestUnit& lastVideo = video.Units.back();
  const TestUnit& lastAudio = audio.Units.back();
  // The last picture lasts 0.04 s at 25 frames/s. Audio at 128000 bit/s is 16000 bytes per second,
  // so the last unit's length divided by 16000 is its duration.
  const double end = std::max(lastVideo.Time + 0.04, lastAudio.Time + lastAudio.Length / 16000.0);
  // PlayDuration is in units of 100 ns and includes the preroll, which is in milliseconds; hence
  // the factor 10000 before the change to seconds.
  const double played = (walk.PlayDuration - walk.Preroll * 10000) / 1e7;
  EXPECT_NEAR(played, end - 1000.0, 0.001);
  EXPECT_GT(walk.SendDuration, 0u);
  EXPECT_LE(walk.SendDuration, walk.PlayDuration);
  const std::string path = SaveFile(file, "from1000.asf");
  const double probed = std::strtod(
      Output("ffprobe -v error -show_entries format=duration -of csv=p=0 \"" + path + "\"").c_str(), nullptr);
  // ffprobe's figure may differ by up to one picture period.
  EXPECT_NEAR(probed, end - 1000.0, 0.04);
}

TEST(AsfLayout, BigEndianLpcmIsWrittenAsLittleEndianPcm) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  const std::string p = AsfFixture("a1.pcm", std::string(kTone) + "-ac 1 -f s16be");
  const UnitStream audio = LpcmBlocks(ReadFileBytes(p), 1920, 1, 48000, 1.0);
  AsfRun run;
  run.Audio = &audio;
  run.AudioKind = kMuxAudioLpcm;
  run.AudioInfo.Channels = 1;
  run.AudioInfo.SamplesPerSec = 48000;
  run.AudioInfo.BitsPerSample = 16;
  const std::vector<uint8_t> file = WriteAsf(run);
  const AsfWalk walk(file);
  ASSERT_EQ(walk.Error, "");
  ASSERT_EQ(walk.Streams.size(), 1u);
  const AsfStreamRecord& s = walk.Streams[0];
  EXPECT_EQ(s.FormatTag, 1u);
  EXPECT_EQ(s.Channels, 1u);
  EXPECT_EQ(s.BlockAlign, 2u);
  // 48000 samples of 2 bytes for one channel are 96000 bytes per second.
  EXPECT_EQ(s.BytesPerSecond, 96000u);
  EXPECT_EQ(s.BitsPerSample, 16u);
  const std::string path = SaveFile(file, "lpcm_mono.asf");
  const std::string out = path + ".s16be";
  // ffmpeg reads the samples as the little-endian PCM the header announces and turns them back to
  // big-endian. Samples stored in the wrong order would not match the input.
  RunCommand("ffmpeg -nostdin -v error -y -i \"" + path + "\" -f s16be \"" + out + "\"");
  EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(p)) << "decodes to the input";
}

TEST(AsfLayout, AnObjectFillingASinglePayloadPacketLeavesTheNextObjectANewPacket) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  UnitStream video = Mpeg4("v64.m4v", "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 ", 25, 1.0);
  ASSERT_GT(video.Units.size(), 10u);
  // The first picture, with zero stuffing behind it, is exactly the room of a packet of one
  // payload: 4096 - 9 header bytes - 15 payload header bytes.
  const TestUnit first = video.Units[0];
  ASSERT_LT(first.Length, 4072u);
  std::vector<uint8_t> bytes(video.Bytes.begin(), video.Bytes.begin() + first.Length);
  bytes.resize(4072, 0);
  // The inserted zeros push all later pictures back, so their offsets must grow by the same
  // amount. The first unit was copied beforehand because its old length is still needed here.
  const uint32_t shift = 4072 - first.Length;
  bytes.insert(bytes.end(), video.Bytes.begin() + first.Length, video.Bytes.end());
  video.Bytes = bytes;
  video.Units[0].Length = 4072;
  for (size_t i = 1; i < video.Units.size(); ++i) video.Units[i].Offset += shift;
  AsfRun run;
  run.Video = &video;
  MuxVideoInfo v{};
  v.Width = 64;
  v.Height = 48;
  v.FrameRateNum = 25;
  v.FrameRateDen = 1;
  v.BitRate = 100000;
  run.VideoInfo = v;
  const std::vector<uint8_t> file = WriteAsf(run);
  const AsfWalk walk(file);
  ASSERT_EQ(walk.Error, "");
  ASSERT_GE(walk.Packets.size(), 2u);
  const AsfPacketRecord& p0 = walk.Packets[0];
  // A packet of multiple payloads would need a count byte and a length word, and 4072 bytes would
  // no longer fit.
  EXPECT_FALSE(p0.Multiple);
  EXPECT_EQ(p0.Padding, 0u);
  ASSERT_EQ(p0.Payloads.size(), 1u);
  EXPECT_EQ(p0.Payloads[0].Length, 4072u);
  const AsfPacketRecord& p1 = walk.Packets[1];
  ASSERT_FALSE(p1.Payloads.empty());
  // Object numbers start at 1, so number 2 at offset 0 is the second picture starting afresh, not
  // a leftover piece of the first.
  EXPECT_EQ(p1.Payloads[0].ObjectNumber, 2u);
  EXPECT_EQ(p1.Payloads[0].Offset, 0u);
  EXPECT_EQ(walk.Media.at(1).size(), video.Units.size());
}

TEST(AsfLayout, TheSizeLimitEndsTheRecordingInOneValidFile) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  const UnitStream video = Mpeg4("v.m4v", kPicture, 25, 1.0);
  AsfRun run;
  run.Video = &video;
  run.VideoInfo = Qcif();
  run.MaxSize = 40000;
  const std::vector<std::vector<uint8_t>> files = WriteAsfFiles(run);
  ASSERT_EQ(files.size(), 1u) << "no continuation file";
  const AsfWalk walk(files[0]);
  ASSERT_EQ(walk.Error, "");
  // The size in the File Properties must also be right when the limit ends the recording.
  EXPECT_EQ(walk.FileSize, files[0].size());
  const size_t objects = walk.Media.at(1).size();
  EXPECT_LT(objects, video.Units.size());
  EXPECT_EQ(objects % 12, 0u) << "it ends before a picture with a sequence header";
  // The limit is a mark to pass, not a ceiling: the file goes on to the end of a 12-picture group,
  // so the data ends at or beyond 40000 bytes.
  EXPECT_GE(walk.DataOffset + walk.DataSize, 40000u);
  const std::string path = SaveFile(files[0], "limit.asf");
  // Decoding to the null output reads the whole file, and at this log level any complaint would
  // show up in the text.
  EXPECT_EQ(Output("ffmpeg -nostdin -v warning -i \"" + path + "\" -f null -"), "");
}

}  // namespace
