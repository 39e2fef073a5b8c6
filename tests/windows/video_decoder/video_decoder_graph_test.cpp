// ffmpeg's MPEG-2 streams through the Video Decoder in a platform graph: push source (elementary
// stream in random pieces, PES packets, 2048-byte packs) -> Video Decoder -> recording sink, for
// every output type. The samples must equal the engine's own pictures byte for byte, in count,
// order and times; the times and field flags of one run are written out for the native check
// against ffprobe's frames.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/windows/video_decoder/video_decoder_test_support.h"

namespace {

struct OutputCase {
  const char* fourcc;
  int32_t layout;
};
const OutputCase kOutputs[] = {{"NV12", kLayoutNv12}, {"YUY2", kLayoutYuy2}, {"YV12", kLayoutYv12}};

enum class HeaderCase { WithSequenceHeader, WithoutSequenceHeader, WidthFromHeader };

struct EsCase {
  OutputCase output;
  HeaderCase header;
};

std::string Name(const ::testing::TestParamInfo<EsCase>& info) {
  const char* h[] = {"WithHeader", "WithoutHeader", "WidthFromHeader"};
  return std::string(info.param.output.fourcc) + h[static_cast<int>(info.param.header)];
}

// Runs the graph to its end and checks the samples against the engine's pictures.
void ExpectEnginePictures(DecoderGraph& g, const Bytes& es, int32_t layout,
                          std::vector<ReceivedSample>* received = nullptr) {
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  ASSERT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  g.platform.control->Stop();
  const std::vector<EnginePicture> expected = EnginePictures(es, layout, 1);
  const std::vector<ReceivedSample> got = g.sink->Samples();
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].data.size(), expected[i].bytes.size()) << i;
    EXPECT_TRUE(got[i].data == expected[i].bytes) << "picture " << i;
    EXPECT_EQ(got[i].start, expected[i].start) << i;
    EXPECT_EQ(got[i].stop, got[i].start + 400000) << i;
  }
  if (received) *received = got;
}

class VideoDecoderEs : public ::testing::TestWithParam<EsCase> {};

TEST_P(VideoDecoderEs, SamplesEqualTheEnginePictures) {
  const Bytes es = ReadBytes(DecoderFixtureDir() + "/interlaced.m2v");
  ASSERT_FALSE(es.empty()) << "run make_video_decoder_inputs first";
  InputTypeSpec spec;
  if (GetParam().header != HeaderCase::WithoutSequenceHeader) spec.sequenceHeader = SequenceHeaderOf(es);
  if (GetParam().header == HeaderCase::WidthFromHeader) spec.width = 0;
  DecoderGraph g(MakeMpeg2InputType(spec), RandomPieces(es, 7, 6000), {SubtypeOnly(GetParam().output.fourcc)} );
  std::vector<ReceivedSample> got;
  ExpectEnginePictures(g, es, GetParam().output.layout, &got);
  if (GetParam().output.layout == kLayoutNv12 && GetParam().header == HeaderCase::WithSequenceHeader) {
    // For the native check against ffprobe: start, stop and the field flags of every picture.
    std::ofstream out(DecoderFixtureDir() + "/interlaced_frames.txt");
    for (const ReceivedSample& s : got) out << s.start << ' ' << s.stop << ' ' << s.typeSpecificFlags << '\n';
  }
}

std::vector<EsCase> AllEsCases() {
  std::vector<EsCase> cases;
  for (const OutputCase& o : kOutputs)
    for (HeaderCase h : {HeaderCase::WithSequenceHeader, HeaderCase::WithoutSequenceHeader, HeaderCase::WidthFromHeader})
      cases.push_back({o, h});
  return cases;
}
INSTANTIATE_TEST_SUITE_P(EveryOutput, VideoDecoderEs, ::testing::ValuesIn(AllEsCases()), Name);

// mpeg2enc's 3:2 pulldown: every picture leaves, with its times and field flags written out for
// the native check against ffprobe's repeat_pict and top_field_first.
TEST(VideoDecoderTelecine, PulldownFromMpeg2encKeepsEveryPictureWithItsFieldFlags) {
  const Bytes es = ReadBytes(DecoderFixtureDir() + "/telecine_mpeg2enc.m2v");
  ASSERT_FALSE(es.empty()) << "run make_video_decoder_inputs first";
  InputTypeSpec spec;
  spec.width = 720;
  spec.height = 480;
  spec.period = 333667;
  spec.sequenceHeader = SequenceHeaderOf(es);
  DecoderGraph g(MakeMpeg2InputType(spec), RandomPieces(es, 11, 20000), {SubtypeOnly("NV12")});
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  ASSERT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  g.platform.control->Stop();
  const std::vector<ReceivedSample> got = g.sink->Samples();
  EXPECT_EQ(got.size(), 12u);
  std::ofstream out(DecoderFixtureDir() + "/telecine_frames.txt");
  for (const ReceivedSample& s : got) out << s.start << ' ' << s.stop << ' ' << s.typeSpecificFlags << '\n';
}

TEST(VideoDecoderSystemStreams, PacksAndPesPacketsGiveTheElementaryStreamsPictures) {
  const Bytes es = ReadBytes(DecoderFixtureDir() + "/interlaced.m2v");
  const Bytes vob = ReadBytes(DecoderFixtureDir() + "/interlaced.vob");
  ASSERT_FALSE(vob.empty());
  struct Case {
    GUID major;
    std::vector<ScriptedSample> script;
  };
  Case cases[] = {{kTestMediaTypeMpeg2Pack, Packs(vob, 1)},
                  {kTestMediaTypeMpeg2Pack, Packs(vob, 3)},
                  {kTestMediaTypeMpeg2Pes, PesPackets(vob, 3)}};
  for (Case& c : cases) {
    InputTypeSpec spec;
    spec.major = c.major;
    spec.sequenceHeader = SequenceHeaderOf(es);
    DecoderGraph g(MakeMpeg2InputType(spec), std::move(c.script), {SubtypeOnly("NV12")});
    ExpectEnginePictures(g, es, kLayoutNv12);
  }
}

TEST(VideoDecoderFormatChange, GrowingStreamReconnectsBeforeTheFirstLargerPicture) {
  const Bytes es = ReadBytes(DecoderFixtureDir() + "/grow.m2v");
  ASSERT_FALSE(es.empty());
  InputTypeSpec spec;
  spec.height = 480;
  DecoderGraph g(MakeMpeg2InputType(spec), RandomPieces(es, 3, 20000), {SubtypeOnly("NV12")});
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  ASSERT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  g.platform.control->Stop();
  const std::vector<ReceivedSample> got = g.sink->Samples();
  // The engine shows a reference picture when the next one begins, so the last small picture
  // leaves after the larger sequence has begun: the reconnection comes before it, and every
  // picture equals the engine's in size and bytes.
  const std::vector<EnginePicture> expected = EnginePictures(es, kLayoutNv12, 1);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(g.sink->Pin()->reconnections, 1);
  size_t firstLarge = got.size();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].data == expected[i].bytes) << i;
    if (got[i].data.size() == 720u * 576 * 3 / 2 && firstLarge == got.size()) firstLarge = i;
  }
  EXPECT_GE(firstLarge, 7u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].data.size(), i < firstLarge ? 720u * 480 * 3 / 2 : 720u * 576 * 3 / 2) << i;
  }
  const CMediaType& now = g.sink->Pin()->CurrentMediaType();
  ASSERT_EQ(now.formattype, FORMAT_VideoInfo2);
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER2*>(now.pbFormat)->bmiHeader.biHeight, 576);
}

TEST(VideoDecoderFormatChange, AspectChangeRidesOnTheNextSampleWithTheDiscontinuityFlag) {
  const Bytes es = ReadBytes(DecoderFixtureDir() + "/aspect.m2v");
  ASSERT_FALSE(es.empty());
  InputTypeSpec spec;
  spec.period = 400000;  // as the stream says: the first picture carries no type
  DecoderGraph g(MakeMpeg2InputType(spec), RandomPieces(es, 5, 20000), {SubtypeOnly("NV12")});
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  ASSERT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  g.platform.control->Stop();
  const std::vector<ReceivedSample> got = g.sink->Samples();
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(g.sink->Pin()->reconnections, 0);
  int changes = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (!got[i].typeChanged) continue;
    ++changes;
    // The sixth picture, a reference, leaves once the 16:9 sequence has begun.
    EXPECT_EQ(i, 5u);
    EXPECT_TRUE(got[i].flags & AM_SAMPLE_DATADISCONTINUITY);
    ASSERT_EQ(got[i].newType.formattype, FORMAT_VideoInfo2);
    const VIDEOINFOHEADER2* v = reinterpret_cast<const VIDEOINFOHEADER2*>(got[i].newType.pbFormat);
    EXPECT_EQ(v->dwPictAspectRatioX, 16u);
    EXPECT_EQ(v->dwPictAspectRatioY, 9u);
    EXPECT_EQ(v->bmiHeader.biHeight, 576);
  }
  EXPECT_EQ(changes, 1);
}

}  // namespace
