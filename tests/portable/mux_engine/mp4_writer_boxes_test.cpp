// The MP4 writer's boxes and field values, read with the box walker; descriptor lengths, AAC
// decoder configurations and the H.264 sample building on their own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "filters/multiplexer/engine/mp4/h264_access_unit.h"
#include "filters/multiplexer/engine/mp4/mp4_descriptors.h"
#include "filters/multiplexer/engine/mp4/mp4_writer.h"
#include "tests/portable/mux_engine/mp4_box_walker.h"
#include "tests/portable/mux_engine/mp4_fixtures.h"
#include "tests/portable/mux_engine/peer_tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies n bytes from offset at, so that four-character codes compare with string literals. The
// range is not checked: at + n must lie within b.
std::string Text(const Bytes& b, size_t at, size_t n) {
  return std::string(b.begin() + at, b.begin() + at + n);
}

// The size field grows from 8 to 16 bytes in the long form and ftyp shrinks by two 4-byte brands,
// so the sample data starts at the same offset either way: 28 + 8 = 20 + 16 = 36, and with the
// 148-byte profile 32 + 148 + 8 = 24 + 148 + 16 = 188.
TEST(Mp4FileHeader, BothFormsHaveOneLength) {
  const Bytes profile(148, 0xAB);
  struct Case {
    bool psp;
    uint64_t payload;
    size_t ftyp;
  };
  for (const Case& c : {Case{false, 0, 28}, Case{false, 1ull << 31, 20}, Case{true, 5, 32},
                        Case{true, 1ull << 33, 24}}) {
    const Bytes h = Mp4Writer::BuildFileHeader(c.psp, c.payload, profile);
    const Mp4BoxWalk walk(h);
    ASSERT_EQ(h.size(), c.psp ? 188u : 36u);
    EXPECT_EQ(walk.U32(0), c.ftyp);
    EXPECT_EQ(Text(h, 8, 4), c.psp ? "MSNV" : "isom");
    // The long form is expected from exactly 2^31 bytes of payload, well before a 32-bit size
    // would run out.
    const bool large = c.payload >= (1ull << 31);
    // The short form lists mp42 and qt; the long one needs their 8 bytes for the 64-bit size.
    EXPECT_EQ(h.size() - (large ? 16 : 8), c.ftyp + (c.psp ? 148 : 0));
    const size_t mdat = c.ftyp + (c.psp ? 148 : 0);
    EXPECT_EQ(Text(h, mdat + 4, 4), "mdat");
    if (large) {
      // A 32-bit size of 1 announces that the real size follows the type as 64 bits. Box sizes
      // count their own header, hence payload + 16 here and payload + 8 in the short form.
      EXPECT_EQ(walk.U32(mdat), 1u);
      EXPECT_EQ(walk.U64(mdat + 8), c.payload + 16);
    } else {
      EXPECT_EQ(walk.U32(mdat), c.payload + 8);
      EXPECT_EQ(Text(h, c.ftyp - 8, 8), "mp42qt  ");
    }
    if (c.psp) EXPECT_EQ(walk.U32(12), 0x01000021u);
  }
}

TEST(Mp4Descriptors, LengthsTakeTheExpandableForm) {
  struct Case {
    uint32_t length;
    Bytes bytes;
  };
  // Each byte carries seven bits, the high bit saying that another byte follows. 200 is 1 x 128 +
  // 72, so 0x81 0x48; 127 and 16383 are the largest values of one and two bytes.
  for (const Case& c : {Case{0, {0x00}}, Case{127, {0x7F}}, Case{128, {0x81, 0x00}},
                        Case{200, {0x81, 0x48}}, Case{16383, {0xFF, 0x7F}},
                        Case{16384, {0x81, 0x80, 0x00}}}) {
    Mp4BoxBuffer out;
    WriteDescriptorLength(out, c.length);
    EXPECT_EQ(out.Data(), c.bytes) << c.length;
  }
}

// Each outer length covers the inner descriptors with their tags and length bytes, so an inner
// length that grows to two bytes also lengthens the one around it.
TEST(Mp4Descriptors, EsdsOfALongSetUpNestsItsLengths) {
  EsDescriptorFields f{};
  f.ObjectType = 0x20;
  f.StreamType = 0x11;
  f.DecoderSpecific.assign(120, 0x5A);
  Mp4BoxBuffer out;
  WriteEsds(out, f);
  const Bytes& b = out.Data();
  // esds header 12, ES_Descriptor 0x03 + 2 length bytes, 3 bytes, DecoderConfig 0x04 + 2,
  // 13 bytes, DecSpecific 0x05 + 1 (120 < 128), 120 bytes, SLConfig 3.
  ASSERT_EQ(b.size(), 12u + 3 + 3 + 3 + 13 + 2 + 120 + 3);
  EXPECT_EQ(b[12], 0x03);
  // The mask drops the continuation bit. 159 bytes in all less the 15 up to here leave 144, stored
  // as 0x81 0x10: 1 x 128 + 16.
  EXPECT_EQ((b[13] & 0x7F) * 128 + b[14], static_cast<int>(b.size() - 15));
  EXPECT_EQ(b[18], 0x04);
  EXPECT_EQ((b[19] & 0x7F) * 128 + b[20], 13 + 2 + 120);
  EXPECT_EQ(b[34], 0x05);
  EXPECT_EQ(b[35], 120);
  EXPECT_EQ(b[36], 0x5A);
  EXPECT_EQ(Bytes(b.end() - 3, b.end()), (Bytes{0x06, 0x01, 0x02}));
}

TEST(Mp4Descriptors, AacConfigForEveryRateRange) {
  struct Case {
    uint32_t channels, rate;
    Bytes config;
  };
  // Five bits of object type (2), four of rate index, four of channels, three zero bits: 0x11 0x90
  // reads 00010 0011 0010 000, index 3 for 48000. 7000 Hz has no index, so index 15 is followed by
  // the rate itself in 24 bits, which makes five bytes.
  for (const Case& c : {Case{2, 48000, {0x11, 0x90}}, Case{2, 44100, {0x12, 0x10}},
                        Case{1, 8000, {0x15, 0x88}}, Case{1, 7350, {0x16, 0x08}},
                        Case{1, 7000, {0x17, 0x80, 0x0D, 0xAC, 0x08}}}) {
    EXPECT_EQ(AacAudioSpecificConfig(c.channels, c.rate), c.config) << c.rate;
  }
}

TEST(Mp4Descriptors, AdtsHeadersAreRecognised) {
  const Bytes noCrc = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x3F, 0xFC, 0x21};
  // The lowest bit of the second byte is 0 when a CRC follows, which adds two bytes to the seven
  // of the header.
  const Bytes crc = {0xFF, 0xF0, 0x4C, 0x80, 0x01, 0x3F, 0xFC, 0, 0, 0x21};
  EXPECT_EQ(AdtsHeaderLength(noCrc.data(), 8), 7u);
  EXPECT_EQ(AdtsHeaderLength(crc.data(), 10), 9u);
  // Starting one byte late leaves no sync word at the front, and the answer is 0 rather than a
  // length.
  EXPECT_EQ(AdtsHeaderLength(noCrc.data() + 1, 7), 0u);
}

// Synthetic H.264-like NALs: only the NAL header byte matters to the sample building.
Bytes Nal(bool fourByteCode, uint8_t header, uint8_t fill, size_t n) {
  Bytes b = fourByteCode ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
  b.push_back(header);
  // n leaves out the header byte, so the NAL's length is n + 1: a slice made with 40 shows up as
  // 41 in the sample. The fill must not be zero, or the body could form a start code.
  b.insert(b.end(), n, fill);
  return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The NALs of a length-prefixed sample as (type, length) pairs.
std::vector<std::pair<uint32_t, uint32_t>> Prefixed(const Bytes& s) {
  std::vector<std::pair<uint32_t, uint32_t>> nals;
  // Needs a byte behind the four of the length, because the type is read from it. Lengths are
  // taken as written, so a wrong one shows up in the compared pairs.
  for (size_t o = 0; o + 4 < s.size();) {
    const uint32_t n = (uint32_t{s[o]} << 24) | (uint32_t{s[o + 1]} << 16) | (uint32_t{s[o + 2]} << 8) | s[o + 3];
    nals.push_back({s[o + 4] & 0x1Fu, n});
    o += 4 + n;
  }
  return nals;
}

TEST(H264SampleBuilding, SplitsAtBothStartCodesAndKeepsTheFirstParameterSets) {
  const Bytes sps = Nal(true, 0x67, 0x42, 9), pps = Nal(false, 0x68, 0xCE, 3);
  const Bytes idr = Join({sps, pps, Nal(false, 0x06, 0x05, 7), Nal(true, 0x65, 0x88, 40),
                          Nal(false, 0x65, 0x99, 30), {0, 0}});
  H264SampleBuilder b;
  Bytes first;
  // The return value tells an IDR picture from others: true here, false for the second unit below.
  // Both parameter sets leave the sample and are read through Sps() and Pps().
  EXPECT_TRUE(b.Append(idr.data(), static_cast<uint32_t>(idr.size()), &first));
  b.Close(&first, true);
  // The delimiter (I), SEI and two slices; trailing zeros belong to no NAL.
  EXPECT_EQ(Prefixed(first), (std::vector<std::pair<uint32_t, uint32_t>>{{9, 2}, {6, 8}, {5, 41}, {5, 31}}));
  // Behind four length bytes and the delimiter's header byte. The picture type is in the top three
  // bits, followed by a stop bit: 0x10 is type 0, 0x50 is type 2.
  EXPECT_EQ(first[5], 0x10);
  EXPECT_EQ(b.Sps(), Bytes(sps.begin() + 4, sps.end()));
  EXPECT_EQ(b.Pps(), Bytes(pps.begin() + 3, pps.end()));
  // Repeats are dropped, a changed set stays in the stream, non-IDR pictures get type 2.
  const Bytes changed = Nal(false, 0x68, 0xCF, 3);
  const Bytes p = Join({sps, pps, changed, Nal(false, 0x41, 0x77, 20)});
  Bytes second;
  EXPECT_FALSE(b.Append(p.data(), static_cast<uint32_t>(p.size()), &second));
  b.Close(&second, false);
  EXPECT_EQ(Prefixed(second), (std::vector<std::pair<uint32_t, uint32_t>>{{9, 2}, {8, 4}, {1, 21}}));
  EXPECT_EQ(second[5], 0x50);
  // The changed set went into the sample only; the one kept is still the first.
  EXPECT_EQ(b.Pps(), Bytes(pps.begin() + 3, pps.end()));
}

TEST(H264SampleBuilding, AnInputDelimiterIsKeptAndNoneAdded) {
  const Bytes au = Join({Nal(true, 0x09, 0x30, 1), Nal(true, 0x41, 0x11, 12)});
  H264SampleBuilder b;
  Bytes s;
  b.Append(au.data(), static_cast<uint32_t>(au.size()), &s);
  b.Close(&s, false);
  EXPECT_EQ(Prefixed(s), (std::vector<std::pair<uint32_t, uint32_t>>{{9, 2}, {1, 13}}));
  // An added delimiter would carry 0x50 for a non-IDR picture, so 0x30 proves that this is the
  // input's own.
  EXPECT_EQ(s[5], 0x30);
}

// ---- Whole files ----

struct Streams {
  // Mp4Run keeps pointers to these, so they have to outlive the run that is built from them.
  UnitStream video, audio;
};

const std::string& Dir() {
  static const std::string dir = MakeTempDirectory("mp4box");
  return dir;
}

// Returns an empty vector when ffmpeg fails. The -y lets several tests make the same name again in
// the shared directory.
Bytes MakeWithFfmpeg(const std::string& name, const std::string& args) {
  const std::string path = Dir() + "/" + name;
  if (RunCommand("ffmpeg -v error -y " + args + " \"" + path + "\"") != 0) return {};
  return ReadFileBytes(path);
}

Mp4Run Mpeg4AndLpcm(uint32_t mode, Streams& s, double start) {
  s.video = CutPictures(MakeWithFfmpeg("v.m4v", "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 "
                                                "-c:v mpeg4 -g 12 -bf 0 -f m4v"),
                        0xB6, 25, start);
  // 3840 bytes are 960 samples of two 16-bit channels, or 20 ms, so two seconds make 100 blocks.
  s.audio = LpcmBlocks(MakeWithFfmpeg("a.pcm", "-f lavfi -i sine=sample_rate=48000:duration=2 "
                                               "-ac 2 -f s16be"),
                       3840, 2, 48000, start);
  Mp4Run run;
  run.Mode = mode;
  run.Video = &s.video;
  run.VideoInfo.Width = 176;
  run.VideoInfo.Height = 144;
  run.VideoInfo.FrameRateNum = 25;
  run.VideoInfo.FrameRateDen = 1;
  run.VideoInfo.BitRate = 400000;
  run.Audio = &s.audio;
  run.AudioKind = kMuxAudioLpcm;
  run.AudioInfo.Channels = 2;
  run.AudioInfo.SamplesPerSec = 48000;
  run.AudioInfo.BitRate = 1536000;
  return run;
}

// The offset counts from the start of the box, its 8-byte header included. When the box is missing
// the result is a marker that fails the comparison instead of a read past the list.
uint32_t Field(const Mp4BoxWalk& w, const std::string& path, size_t index, uint64_t at) {
  const std::vector<Mp4Box> boxes = w.Find(path);
  return index < boxes.size() ? w.U32(boxes[index].Offset + at) : 0xDEADBEEF;
}

TEST(Mp4WriterBoxes, DurationsCountFromTheFirstSampleAndTablesAreCompact) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  Streams s;
  // The late start makes a duration counted from time zero stand out.
  const Bytes file = WriteMp4(Mpeg4AndLpcm(kMuxModeMp4, s, 1000.0));
  ASSERT_EQ(s.video.Units.size(), 50u);
  ASSERT_EQ(s.audio.Units.size(), 100u);
  const Mp4BoxWalk w(file);
  ASSERT_EQ(w.Error, "");
  EXPECT_EQ(Text(file, 0, 8), Text(Mp4Writer::BuildFileHeader(false, 0, {}), 0, 8));
  // mdat ends where moov begins.
  const std::vector<Mp4Box> mdat = w.Find("mdat"), moov = w.Find("moov");
  ASSERT_EQ(mdat.size(), 1u);
  ASSERT_EQ(moov.size(), 1u);
  EXPECT_EQ(mdat[0].Offset + mdat[0].Size, moov[0].Offset);
  EXPECT_EQ(moov[0].Offset + moov[0].Size, file.size());
  // Version 0 layout: version and flags at 8, two 32-bit times at 12 and 16, then timescale and
  // duration.
  EXPECT_EQ(Field(w, "moov/mvhd", 0, 12), kTestCreationTime & 0xFFFFFFFF);
  EXPECT_EQ(Field(w, "moov/mvhd", 0, 20), 90000u);
  EXPECT_EQ(Field(w, "moov/mvhd", 0, 24), 180000u);  // 2 s, not 1002 s
  EXPECT_EQ(Field(w, "moov/mvhd", 0, 104), 3u);      // next track ID
  EXPECT_EQ(Field(w, "moov/trak/tkhd", 0, 28), 180000u);
  EXPECT_EQ(Field(w, "moov/trak/tkhd", 1, 28), 180000u);
  // Video: 25 per second, 50 pictures; audio: 48 kHz, 100 blocks of 960 samples.
  EXPECT_EQ(Field(w, "moov/trak/mdia/mdhd", 0, 20), 25u);
  EXPECT_EQ(Field(w, "moov/trak/mdia/mdhd", 0, 24), 50u);
  EXPECT_EQ(Field(w, "moov/trak/mdia/mdhd", 1, 20), 48000u);
  EXPECT_EQ(Field(w, "moov/trak/mdia/mdhd", 1, 24), 96000u);
  EXPECT_EQ(Field(w, "moov/trak/mdia/mdhd", 0, 28) >> 16, 0x55C4u);  // "und"
  EXPECT_EQ(Field(w, "moov/trak/mdia/mdhd", 1, 28) >> 16, 0x55C4u);
  EXPECT_EQ(Field(w, "moov/trak/mdia/minf/stbl/stts", 1, 16), 100u);
  EXPECT_EQ(Field(w, "moov/trak/mdia/minf/stbl/stts", 1, 20), 960u);  // 3840 / (2 x 2)
  // Equal audio blocks: the compact stsz, no table.
  const std::vector<Mp4Box> stsz = w.Find("moov/trak/mdia/minf/stbl/stsz");
  ASSERT_EQ(stsz.size(), 2u);
  EXPECT_EQ(stsz[1].Size, 20u);
  EXPECT_EQ(w.U32(stsz[1].Offset + 12), 3840u);
  EXPECT_EQ(w.U32(stsz[1].Offset + 16), 100u);
  EXPECT_EQ(stsz[0].Size, 20u + 4 * 50);
  // I pictures every 12: 1, 13, 25, 37, 49.
  const std::vector<Mp4Box> stss = w.Find("moov/trak/mdia/minf/stbl/stss");
  // Only the video track has this table; a track without one counts every sample as a sync sample.
  // Sample numbers start at 1.
  ASSERT_EQ(stss.size(), 1u);
  EXPECT_EQ(w.U32(stss[0].Offset + 12), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(w.U32(stss[0].Offset + 16 + 4 * i), 1 + 12 * i);
  EXPECT_TRUE(w.Find("moov/trak/mdia/minf/stbl/co64").empty());
  EXPECT_EQ(w.Find("moov/trak/mdia/minf/stbl/stco").size(), 2u);
  EXPECT_TRUE(w.Find("moov/trak/uuid").empty());
}

TEST(Mp4WriterBoxes, PspFormHasItsProfileAndTrackBoxes) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  Streams s;
  const Bytes file = WriteMp4(Mpeg4AndLpcm(kMuxModeMp4Psp, s, 1.0));
  const Mp4BoxWalk w(file);
  ASSERT_EQ(w.Error, "");
  ASSERT_GE(w.Boxes.size(), 3u);
  EXPECT_EQ(w.Boxes[0].Path, "ftyp");
  EXPECT_EQ(Text(file, 8, 4), "MSNV");
  EXPECT_EQ(w.U32(12), 0x01000021u);
  EXPECT_EQ(Text(file, 16, 16), std::string("MSNVisommp42qt  "));
  EXPECT_EQ(w.Boxes[1].Path, "uuid");
  // ftyp takes 32 bytes, and 32 + 148 puts mdat at 180.
  EXPECT_EQ(w.Boxes[1].Offset, 32u);
  EXPECT_EQ(w.Boxes[1].Size, 148u);
  EXPECT_EQ(Text(file, 40, 4), "PROF");
  EXPECT_EQ(Text(file, 32 + 36, 4), "FPRF");
  EXPECT_EQ(Text(file, 32 + 56, 4), "APRF");
  EXPECT_EQ(w.U32(32 + 80), 1536u);  // audio kbit/s
  EXPECT_EQ(w.U32(32 + 88), 48000u);
  EXPECT_EQ(Text(file, 32 + 100, 4), "VPRF");
  EXPECT_EQ(w.U32(32 + 124), 400u);  // video kbit/s
  // The frame rate is 16.16 fixed point; the next field packs the width into the upper 16 bits and
  // the height into the lower.
  EXPECT_EQ(w.U32(32 + 132), 25u * 65536);
  EXPECT_EQ(w.U32(32 + 140), 176u * 65536 + 144);
  EXPECT_EQ(w.Boxes[2].Path, "mdat");
  EXPECT_EQ(w.Boxes[2].Offset, 180u);
  // Each track: an edit list after tkhd and the 52-byte uuid after mdia.
  const std::vector<Mp4Box> uuid = w.Find("moov/trak/uuid");
  ASSERT_EQ(uuid.size(), 2u);
  for (const Mp4Box& b : uuid) {
    EXPECT_EQ(b.Size, 52u);
    EXPECT_EQ(Text(file, b.Offset + 28, 4), "MTDT");
    EXPECT_EQ(w.U32(b.Offset + 40), 0x55C40000u);
  }
  const std::vector<Mp4Box> elst = w.Find("moov/trak/edts/elst");
  ASSERT_EQ(elst.size(), 2u);
  // The edit's length is in movie units, 2 s x 90000, and the rate behind it is 1.0 in 16.16.
  EXPECT_EQ(w.U32(elst[0].Offset + 16), 180000u);
  EXPECT_EQ(w.U32(elst[0].Offset + 24), 0x00010000u);
  std::string order;
  // The prefix is 10 characters long, so a path without a further slash is a direct child of trak;
  // deeper boxes are passed over.
  for (const Mp4Box& b : w.Boxes)
    if (b.Path.rfind("moov/trak/", 0) == 0 && b.Path.find('/', 10) == std::string::npos)
      order += b.Path.substr(10) + " ";
  EXPECT_EQ(order, "tkhd edts mdia uuid tkhd edts mdia uuid ");
}

}  // namespace
