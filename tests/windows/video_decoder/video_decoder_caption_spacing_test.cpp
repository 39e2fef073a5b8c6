// Two caption pairs in one picture's user data leave "~CC Out" half a frame period apart: the
// first with the picture's start, the second a field later. The fixture is ffmpeg's progressive
// 25 Hz stream without B pictures (display order is stream order) with user data put in front
// of every picture's first slice, in the ATSC "GA94" form (a field-2 construct between the two
// field-1 pairs, which must not move the time) and in the short Line-21 form.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include "tests/windows/video_decoder/video_decoder_test_support.h"

namespace {

CMediaType Line21Type() {
  CMediaType t;
  t.InitMediaType();
  t.majortype = kMediaTypeLine21;
  t.subtype = kSubtypeLine21BytePair;
  t.formattype = GUID_NULL;
  return t;
}

// The pairs of picture i: (0x41 + i, 0xC1 + i) first, (0x61 + i, 0xE1 + i) second.
Bytes FirstPair(int i) { return {static_cast<uint8_t>(0x41 + i), static_cast<uint8_t>(0xC1 + i)}; }
Bytes SecondPair(int i) { return {static_cast<uint8_t>(0x61 + i), static_cast<uint8_t>(0xE1 + i)}; }

Bytes Ga94UserData(int i) {
  const Bytes a = FirstPair(i), b = SecondPair(i);
  return {0x00, 0x00, 0x01, 0xB2, 'G', 'A', '9', '4', 0x03, 0x40 | 3, 0xFF,
          0xFC, a[0], a[1], 0xFD, 0x80, 0x80, 0xFC, b[0], b[1], 0xFF};
}

Bytes ShortFormUserData(int i) {
  const Bytes a = FirstPair(i), b = SecondPair(i);
  return {0x00, 0x00, 0x01, 0xB2, 0x11, 0x06, a[0], a[1], b[0], b[1]};
}

// The stream with the user data of picture k before that picture's first slice.
Bytes WithCaptions(const Bytes& es, Bytes (*userData)(int), int* pictures) {
  Bytes out;
  int picture = -1;
  bool pending = false;
  for (size_t i = 0; i < es.size(); ++i) {
    if (i + 3 < es.size() && es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      const uint8_t code = es[i + 3];
      if (code == 0x00) {
        ++picture;
        pending = true;
      } else if (pending && code >= 0x01 && code <= 0xAF) {
        const Bytes d = userData(picture);
        out.insert(out.end(), d.begin(), d.end());
        pending = false;
      }
    }
    out.push_back(es[i]);
  }
  *pictures = picture + 1;
  return out;
}

struct SpacingCase {
  const char* name;
  Bytes (*userData)(int);
  bool connectVideo;
};

class VideoDecoderCaptionSpacing : public testing::TestWithParam<SpacingCase> {};

TEST_P(VideoDecoderCaptionSpacing, TwoPairsOfOnePictureLeaveHalfAFrameApart) {
  const SpacingCase& c = GetParam();
  int pictures = 0;
  const Bytes es = WithCaptions(ReadBytes(DecoderFixtureDir() + "/wide_a.m2v"), c.userData, &pictures);
  ASSERT_EQ(pictures, 6);
  InputTypeSpec spec;
  spec.period = 400000;
  DecoderGraph g(MakeMpeg2InputType(spec), RandomPieces(es, 7, 9000), {SubtypeOnly("NV12")});
  RecordingSinkFilter* captions = new RecordingSinkFilter({Line21Type()});
  captions->AddRef();
  g.platform.graph->AddFilter(captions, L"Captions");
  ASSERT_EQ(g.platform.graph->ConnectDirect(g.source->GetPin(0), g.decoder->GetPin(0), nullptr), S_OK);
  if (c.connectVideo) {
    ASSERT_EQ(g.platform.graph->ConnectDirect(g.decoder->GetPin(1), g.sink->GetPin(0), nullptr), S_OK);
  } else {
    g.platform.graph->RemoveFilter(g.sink);
  }
  ASSERT_EQ(g.platform.graph->ConnectDirect(g.decoder->GetPin(2), captions->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  EXPECT_EQ(WaitForGraphEnd(g.platform.events, 30000), EC_COMPLETE);
  for (int i = 0; i < 300 && captions->EndOfStreamCount() == 0; ++i) Sleep(10);
  g.platform.control->Stop();
  const std::vector<ReceivedSample> got = captions->Samples();
  g.platform.graph->RemoveFilter(captions);
  captions->Release();

  ASSERT_EQ(got.size(), 2u * pictures);
  for (int i = 0; i < pictures; ++i) {
    const ReceivedSample& first = got[2 * i];
    const ReceivedSample& second = got[2 * i + 1];
    EXPECT_EQ(first.data, FirstPair(i)) << i;
    EXPECT_EQ(second.data, SecondPair(i)) << i;
    EXPECT_EQ(first.start, i * spec.period) << i;
    EXPECT_EQ(second.start, first.start + spec.period / 2) << i;
    EXPECT_EQ(second.stop, second.start + 1) << i;
    EXPECT_NE(second.threadId, g.source->Pin()->workerThreadId) << "delivered from the queue's thread";
  }
}

INSTANTIATE_TEST_SUITE_P(
    UserData, VideoDecoderCaptionSpacing,
    testing::Values(SpacingCase{"Ga94", Ga94UserData, true}, SpacingCase{"Ga94NoVideo", Ga94UserData, false},
                    SpacingCase{"ShortForm", ShortFormUserData, true},
                    SpacingCase{"ShortFormNoVideo", ShortFormUserData, false}),
    [](const testing::TestParamInfo<SpacingCase>& info) { return std::string(info.param.name); });

}  // namespace
