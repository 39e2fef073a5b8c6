/*
 * Feeds hand-built bit streams to the header parsers and probes and compares the decoded fields
 * with values worked out from the bits written. The builders at the top lay out whole headers
 * field by field, so a test can vary one value or cut the bytes short. The last two tests run the
 * same parsers over streams made by ffmpeg and take ffprobe's answers as the reference; they are
 * skipped when those tools are absent.
 */
#include "filters/multiplexer/engine/stream_headers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "tests/portable/mux_engine/bit_builder.h"
#include "tests/portable/mux_engine/peer_tools.h"

namespace {

// sequence_header with the given fields, no quantiser matrices.
void PutSequenceHeader(BitBuilder& b, uint32_t w, uint32_t h, uint32_t aspect, uint32_t rateCode,
                       uint32_t bitRate, uint32_t vbv) {
  // After the 32-bit start code the fields add up to 64 bits, so the header is exactly 12 bytes
  // and whatever follows starts on a byte boundary. Rates are in units of 400 bit/s and the buffer
  // size in units of 2048 bytes.
  b.StartCode(0xB3).Put(w, 12).Put(h, 12).Put(aspect, 4).Put(rateCode, 4).Put(bitRate, 18)
      .Put(1, 1).Put(vbv, 10).Put(0, 1).Put(0, 1).Put(0, 1);
}

void PutPictureHeader(BitBuilder& b, uint32_t tref, uint32_t type, uint32_t delay) {
  // The fields fill 32 bits, which makes the picture header 8 bytes with its start code.
  b.StartCode(0x00).Put(tref, 10).Put(type, 3).Put(delay, 16).Put(0, 3);
}

TEST(VideoSequenceHeader, Mpeg2WithSequenceExtension) {
  BitBuilder b;
  PutSequenceHeader(b, 720, 576, 3, 3, 15000, 112);
  // The extension holds 48 bits after its start code, 10 bytes in all. Its presence is what makes
  // the stream MPEG-2, and it carries the profile and level byte 0x48.
  b.StartCode(0xB5).Put(1, 4).Put(0x48, 8).Put(0, 1).Put(1, 2).Put(0, 2).Put(0, 2).Put(0, 12)
      .Put(1, 1).Put(0, 8).Put(0, 1).Put(0, 2).Put(0, 5);
  PutPictureHeader(b, 2, 1, 0xFFFF);
  VideoSequenceInfo info{};
  ASSERT_TRUE(ParseVideoSequenceHeader(b.Bytes().data(), b.Bytes().size(), &info, 0, nullptr));
  EXPECT_EQ(info.HasSequenceHeader, 1u);
  EXPECT_EQ(info.StreamType, kVideoStreamMpeg2);
  EXPECT_EQ(info.Profile, 0x48);
  EXPECT_EQ(info.FrameRateNum, 25000u);
  EXPECT_EQ(info.FrameRateDen, 1000u);
  // 15000 x 400 bit/s; the buffer size below is 112 x 2048 bytes.
  EXPECT_EQ(info.BitRate, 6000000u);
  EXPECT_EQ(info.VbvBytes, 229376u);
  EXPECT_EQ(info.AspectX, 16u);
  EXPECT_EQ(info.AspectY, 9u);
  EXPECT_EQ(info.Width, 720u);
  EXPECT_EQ(info.Height, 576u);
  // The sequence header and its extension, without the picture header. PictureOffset is 4 more,
  // 26, because it points behind the picture start code.
  EXPECT_EQ(info.HeaderLength, 12u + 10u);
  EXPECT_EQ(info.TemporalReference, 2u);
  EXPECT_EQ(info.PictureType, 1u);
  EXPECT_EQ(info.VbvDelay, 0xFFFFu);
  EXPECT_EQ(info.PictureOffset, 26u);
}

TEST(VideoSequenceHeader, Mpeg1AspectFromThePelAspectRatio) {
  BitBuilder b;
  PutSequenceHeader(b, 352, 288, 12, 3, 2875, 20);
  PutPictureHeader(b, 0, 1, 1234);
  VideoSequenceInfo info{};
  ASSERT_TRUE(ParseVideoSequenceHeader(b.Bytes().data(), b.Bytes().size(), &info, 0, nullptr));
  EXPECT_EQ(info.StreamType, kVideoStreamMpeg1);
  // In MPEG-1 the code gives the height to width ratio of a pel, 1.0950 for code 12. The display
  // shape is therefore 352 : 288 x 1.0950 = 315.36, expected as 315.
  EXPECT_EQ(info.AspectX, 352u);
  EXPECT_EQ(info.AspectY, 315u);
  EXPECT_EQ(info.BitRate, 1150000u);
  EXPECT_EQ(info.VbvBytes, 40960u);
  EXPECT_EQ(info.VbvDelay, 1234u);
  // No extension follows, so there is no profile to report and -1 marks that.
  EXPECT_EQ(info.Profile, -1);
}

TEST(VideoSequenceHeader, PictureWithoutSequenceHeaderAndCutOffHeaders) {
  BitBuilder b;
  PutPictureHeader(b, 5, 3, 100);
  VideoSequenceInfo info{};
  ASSERT_TRUE(ParseVideoSequenceHeader(b.Bytes().data(), b.Bytes().size(), &info, 1, nullptr));
  EXPECT_EQ(info.HasSequenceHeader, 0u);
  EXPECT_EQ(info.HeaderLength, 0u);
  EXPECT_EQ(info.PictureType, 3u);
  // Every prefix that cuts the picture header off answers FALSE.
  for (size_t n = 0; n < 8; ++n)
    EXPECT_FALSE(ParseVideoSequenceHeader(b.Bytes().data(), n, &info, 1, nullptr)) << n;
  BitBuilder s;
  PutSequenceHeader(s, 720, 576, 2, 3, 15000, 112);
  // A sequence header cut off anywhere must fail as well, rather than return fields read from
  // beyond the given length.
  for (size_t n = 0; n < s.Bytes().size(); ++n)
    EXPECT_FALSE(ParseVideoSequenceHeader(s.Bytes().data(), n, &info, 0, nullptr)) << n;
}

// visual_object_sequence, visual_object, video_object and a video_object_layer.
std::vector<uint8_t> Mpeg4Headers(uint32_t parCode, uint32_t resolution, bool fixedRate,
                                  uint32_t increment, uint32_t incrementBits) {
  // The caller chooses the width of the increment field, and it has to match the width the parser
  // derives from the resolution. Otherwise the marker bits and the picture size behind it are read
  // from the wrong position.
  BitBuilder b;
  b.StartCode(0xB0).Put(0xF4, 8);
  b.StartCode(0xB5).Put(0, 1).Put(1, 4).Put(0, 1).Put(1, 1).Put(0, 1);
  b.StartCode(0x00);
  b.StartCode(0x20).Put(0, 1).Put(1, 8).Put(0, 1).Put(parCode, 4).Put(0, 1).Put(0, 2).Put(1, 1)
      .Put(resolution, 16).Put(1, 1).Put(fixedRate ? 1 : 0, 1);
  if (fixedRate) b.Put(increment, incrementBits);
  b.Put(1, 1).Put(720, 13).Put(1, 1).Put(480, 13).Put(1, 1).Put(0, 16);
  // The two-bit coding type counts from 0 for I, so 1 is a P picture; PictureType counts from 1
  // and reports it as 2.
  b.StartCode(0xB6).Put(1, 2).Put(0, 6);
  return b.Bytes();
}

TEST(VideoSequenceHeader, Mpeg4VideoObjectLayer) {
  // The increment takes 15 bits because 29999, the largest value below the resolution, is less
  // than 32768.
  const std::vector<uint8_t> d = Mpeg4Headers(3, 30000, true, 1001, 15);
  VideoSequenceInfo info{};
  ASSERT_TRUE(ParseVideoSequenceHeader(d.data(), d.size(), &info, 0, nullptr));
  EXPECT_EQ(info.StreamType, kVideoStreamMpeg4);
  EXPECT_EQ(info.Profile, 0xF4);
  // The layer carries no control parameters, hence no rate or buffer size. The expected values are
  // the limits of the level that 0xF4 names: 3000 kbit/s, and 80 units of 16384 bits, which is
  // 163840 bytes.
  EXPECT_EQ(info.BitRate, 3000000u);
  EXPECT_EQ(info.VbvBytes, 163840u);
  EXPECT_EQ(info.FrameRateNum, 30000u);
  EXPECT_EQ(info.FrameRateDen, 1001u);
  EXPECT_EQ(info.Width, 720u);
  EXPECT_EQ(info.Height, 480u);
  EXPECT_EQ(info.AspectX, 15u);  // 45 x 10 : 30 x 11 reduced
  EXPECT_EQ(info.AspectY, 11u);
  EXPECT_EQ(info.PictureType, 2u);
  EXPECT_EQ(info.VbvDelay, 65535u);
}

TEST(VideoSequenceHeader, Mpeg4TimeIncrementTakesTheBitsOfResolutionMinusOne) {
  // Resolution 16 counts increments 0..15: four bits (ISO/IEC 14496-2 6.3.3).
  const std::vector<uint8_t> d = Mpeg4Headers(1, 16, true, 1, 4);
  VideoSequenceInfo info{};
  ASSERT_TRUE(ParseVideoSequenceHeader(d.data(), d.size(), &info, 0, nullptr));
  EXPECT_EQ(info.FrameRateNum, 16u);
  EXPECT_EQ(info.FrameRateDen, 1u);
  // Taking five bits, as the number 16 itself would need, would shift the width and height, so
  // these two checks guard the bit count too.
  EXPECT_EQ(info.Width, 720u);
  EXPECT_EQ(info.Height, 480u);
}

TEST(VideoProbes, H264AndVc1PictureTypes) {
  // The access unit delimiter allows any slice type, so the answer must come from the slice behind
  // it. In 0x9A the first bit is macroblock 0 and the next five, 00110, are the Exp-Golomb code
  // for 5, a P slice.
  const uint8_t aud[] = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x41, 0x9A, 0x00};
  VideoSequenceInfo info{};
  ASSERT_TRUE(ParseVideoSequenceHeader(aud, sizeof(aud), &info, kVideoStreamH264, nullptr));
  EXPECT_EQ(info.PictureType, 2u);
  EXPECT_EQ(info.StreamType, kVideoStreamH264);
  MuxVideoInfo pin{};
  pin.Width = 1280;
  pin.Height = 720;
  pin.BitRate = 4000000;
  pin.FrameRateNum = 50;
  pin.FrameRateDen = 1;
  const uint8_t idr[] = {0, 0, 1, 0x65, 0x88};
  ASSERT_TRUE(ProbeH264Picture(idr, sizeof(idr), &info, &pin));
  EXPECT_EQ(info.PictureType, 1u);
  EXPECT_EQ(info.HasSequenceHeader, 1u);
  // One second at the pin's bit rate: 4000000 / 8.
  EXPECT_EQ(info.VbvBytes, 500000u);
  // This unit holds supplemental information and no slice, so there is no picture type to find.
  const uint8_t sei[] = {0, 0, 1, 0x06, 0x05};
  EXPECT_FALSE(ProbeH264Picture(sei, sizeof(sei), &info, nullptr));

  // Simple profile with FINTERPFLAG and RANGERED: the type bit is bit 4.
  pin.ExtraSize = 4;
  pin.Extra[0] = 0x00;
  pin.Extra[3] = 0x82;
  const uint8_t pFrame[] = {0x08}, iFrame[] = {0xF7};
  ASSERT_TRUE(ProbeVc1Picture(pFrame, 1, &info, &pin));
  EXPECT_EQ(info.PictureType, 2u);
  EXPECT_EQ(info.Profile, kVc1FinterpFlag | kVc1RangeredFlag);
  ASSERT_TRUE(ProbeVc1Picture(iFrame, 1, &info, &pin));
  EXPECT_EQ(info.PictureType, 1u);
  EXPECT_FALSE(ProbeVc1Picture(iFrame, 0, &info, &pin));
  // Advanced profile, progressive: 110 is an I picture.
  const uint8_t advanced[] = {0x25, 0, 0, 1, 0x0F, 0xD8, 0, 0, 0, 0, 0, 0, 0};
  pin.ExtraSize = sizeof(advanced);
  std::copy(advanced, advanced + sizeof(advanced), pin.Extra);
  const uint8_t advI[] = {0xC0}, advB[] = {0x80};
  ASSERT_TRUE(ProbeVc1Picture(advI, 1, &info, &pin));
  EXPECT_EQ((info.Profile >> kVc1ProfileShift) & 3, 3);
  EXPECT_EQ(info.Profile & kVc1LevelMask, 3);
  EXPECT_EQ(info.PictureType, 1u);
  ASSERT_TRUE(ProbeVc1Picture(advB, 1, &info, &pin));
  EXPECT_EQ(info.PictureType, 3u);
}

TEST(AudioProbes, FirstFramesOfEachKind) {
  // The stray first byte makes the probe search for the sync word, hence offset 1. In 0xA4 the
  // upper four bits are rate index 10, which is 192 kbit/s in MPEG-1 layer II.
  const uint8_t mp2[] = {0x12, 0xFF, 0xFD, 0xA4, 0x00};
  AudioFrameInfo a{};
  ASSERT_TRUE(ProbeMpegAudioFrame(mp2, sizeof(mp2), &a));
  EXPECT_EQ(a.FirstFrameOffset, 1u);
  EXPECT_EQ(a.BitRate, 192000u);
  EXPECT_EQ(a.TypeCode, 1u);
  const uint8_t mp3[] = {0xFF, 0xFB, 0x90, 0x00};
  ASSERT_TRUE(ProbeMpegAudioFrame(mp3, sizeof(mp3), &a));
  EXPECT_EQ(a.TypeCode, 2u);
  EXPECT_EQ(a.BitRate, 128000u);
  // Rate index 0 means free format, which gives no bit rate to compute a frame length from, so the
  // probe must refuse it.
  const uint8_t freeFormat[] = {0xFF, 0xFD, 0x04, 0x00};
  EXPECT_FALSE(ProbeMpegAudioFrame(freeFormat, sizeof(freeFormat), &a));

  // Two 192 kbit/s frames at 48 kHz, the second cut off after its sync word.
  std::vector<uint8_t> ac3(768 + 3, 0);
  // Code 20 with sample rate code 0 is 192 kbit/s at 48 kHz. A frame of 1536 samples then takes
  // 192000 x 1536 / 48000 / 8 = 768 bytes, which is where the second sync word goes.
  ac3[0] = 0x0B; ac3[1] = 0x77; ac3[4] = 20;
  ac3[768] = 0x0B; ac3[769] = 0x77;
  ASSERT_TRUE(ProbeAc3Frames(ac3.data(), ac3.size(), &a));
  // The second frame counts although only three of its bytes are there.
  EXPECT_EQ(a.FrameCount, 2u);
  EXPECT_EQ(a.BitRate, 192000u);
  EXPECT_EQ(a.TypeCode, 3u);
  // Starting one byte later loses the first sync word, and 20 bytes do not reach the second.
  EXPECT_FALSE(ProbeAc3Frames(ac3.data() + 1, 20, &a));

  // In 0x4C the four bits after the profile are 0011, sample rate index 3, which is 48000 Hz.
  const uint8_t adts[] = {0x00, 0xFF, 0xF9, 0x4C, 0x80};
  ASSERT_TRUE(ProbeAdtsFrame(adts, sizeof(adts), &a));
  EXPECT_EQ(a.FirstFrameOffset, 1u);
  EXPECT_EQ(a.BitRate, 48000u * 6);
  EXPECT_EQ(a.TypeCode, 5u);
}

TEST(AacConfig, AudioSpecificConfigWords) {
  // The word is five bits of object type (2), four of rate index, four of channels and three
  // zeros: 00010 0011 0010 000 is 0x1190.
  EXPECT_EQ(MakeAacAudioSpecificConfig(2, 48000), 0x1190);
  // 7000 Hz is not in the rate table and is expected to give index 0.
  EXPECT_EQ(MakeAacAudioSpecificConfig(1, 7000), 0x1008);
  EXPECT_EQ(MakeAacAudioSpecificConfig(2, 44100), 0x1210);
}

TEST(FrameRateFromPeriod, NearestRateOrHalfRate) {
  struct Case {
    int32_t period;
    uint32_t num, den;
  };
  // Periods are in units of 100 ns: 834166 is 83.4 ms or 11.988 pictures per second, half of
  // 24000/1001. A period of 0 is expected to give 60.
  const Case cases[] = {{333667, 30000, 1001}, {400000, 25000, 1000}, {834166, 12000, 1001},
                        {166833, 60000, 1001}, {200000, 50000, 1000}, {417083, 24000, 1001},
                        {0, 60000, 1000}};
  for (const Case& c : cases) {
    uint32_t num = 0, den = 0;
    FrameRateFromPeriod(c.period, &num, &den);
    EXPECT_EQ(num, c.num) << c.period;
    EXPECT_EQ(den, c.den) << c.period;
  }
}

TEST(GetBits, ReadsAcrossBytes) {
  const uint8_t d[] = {0xA5, 0x3C, 0xFF, 0x01, 0x80};
  EXPECT_EQ(GetBits(d, 0, 4), 0xAu);
  // Offsets count bits from the top of the first byte: the low half of 0xA5 and the high half of
  // 0x3C make 0x53.
  EXPECT_EQ(GetBits(d, 4, 8), 0x53u);
  EXPECT_EQ(GetBits(d, 0, 32), 0xA53CFF01u);
  // Starts at the last bit of 0xA5, a 1, and takes the three bytes after it.
  EXPECT_EQ(GetBits(d, 7, 25), 0x13CFF01u);
}

// The header parser agrees with ffprobe on the streams ffmpeg makes.
TEST(VideoSequenceHeader, AgreesWithFfprobe) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  for (PeerStream s : {PeerStream::kMpeg1Video, PeerStream::kMpeg2Video}) {
    const std::string path = PeerStreamPath(s);
    ASSERT_FALSE(path.empty());
    std::string text;
    ASSERT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                         "stream=codec_name,width,height,r_frame_rate,display_aspect_ratio "
                         "-of default=nw=1 \"" + path + "\"",
                         &text),
              0);
    std::map<std::string, std::string> kv;
    for (const auto& f : SplitLines(text, '=')) {
      // Lines that do not split into exactly a key and a value are passed over.
      if (f.size() == 2) kv[f[0]] = f[1];
    }
    const std::vector<uint8_t> es = ReadFileBytes(path);
    VideoSequenceInfo info{};
    ASSERT_TRUE(ParseVideoSequenceHeader(es.data(), es.size(), &info, 0, nullptr));
    EXPECT_EQ(info.StreamType, s == PeerStream::kMpeg2Video ? 1u : 0u);
    EXPECT_EQ(kv["codec_name"], s == PeerStream::kMpeg2Video ? "mpeg2video" : "mpeg1video");
    EXPECT_EQ(std::to_string(info.Width), kv["width"]);
    EXPECT_EQ(std::to_string(info.Height), kv["height"]);
    uint32_t num = info.FrameRateNum, den = info.FrameRateDen;
    // The parser gives 25 pictures per second as 25000/1000 where ffprobe prints 25/1, so common
    // factors of ten are removed first. 30000/1001 has none and stays.
    while (num % 10 == 0 && den % 10 == 0) { num /= 10; den /= 10; }
    EXPECT_EQ(std::to_string(num) + "/" + std::to_string(den), kv["r_frame_rate"]);
    // Only MPEG-2 codes the display ratio itself; MPEG-1 codes the pel shape. Cross multiplication
    // makes the comparison independent of how far the ratio is reduced.
    if (s == PeerStream::kMpeg2Video) {
      EXPECT_EQ(kv["display_aspect_ratio"], "16:9");
      EXPECT_EQ(info.AspectX * 9, info.AspectY * 16);
    }
    EXPECT_EQ(info.PictureType, 1u);
  }
}

TEST(AudioProbes, AgreeWithFfprobe) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  struct Stream {
    PeerStream stream;
    bool ac3;
  };
  for (const Stream& s : {Stream{PeerStream::kMp2Audio, false}, Stream{PeerStream::kAc3Audio, true}}) {
    const std::string path = PeerStreamPath(s.stream);
    ASSERT_FALSE(path.empty());
    std::string text;
    ASSERT_EQ(RunCommand("ffprobe -v error -show_entries stream=bit_rate -of default=nw=1:nk=1 \"" +
                         path + "\"", &text), 0);
    // ffprobe prints the bare number with a newline after it, where strtoul stops.
    const uint32_t peerRate = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    const std::vector<uint8_t> es = ReadFileBytes(path);
    AudioFrameInfo info{};
    ASSERT_TRUE(s.ac3 ? ProbeAc3Frames(es.data(), es.size(), &info)
                      : ProbeMpegAudioFrame(es.data(), es.size(), &info));
    EXPECT_EQ(info.BitRate, peerRate);
    EXPECT_EQ(info.FirstFrameOffset, 0u);
    if (s.ac3) {
      std::string packets;
      ASSERT_EQ(RunCommand("ffprobe -v error -show_packets -show_entries packet=size -of csv=p=0 \"" +
                           path + "\" | wc -l", &packets), 0);
      // ffprobe writes a line for each packet and a packet holds one AC-3 frame, so the line count
      // is the number of frames the probe must find in the whole file.
      EXPECT_EQ(info.FrameCount, std::strtoul(packets.c_str(), nullptr, 10));
    }
  }
}

}  // namespace
