// Captions the Video Encoder wrote (ATSC "GA94" cc_data in the MPEG-2 stream, the short form in
// the SVCD stream: one pair per frame at 29.97 Hz, made by the encoder's caption tests) leave
// the Video Decoder's "~CC Out" as the encoder's input pairs, in order, with the start of the
// picture that carries them, from the caption queue's thread; with or without "Video Out".
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/windows/video_decoder/video_decoder_test_support.h"

namespace {

constexpr int kCaptionFrames = 30;

// The encoder tests' pair of frame i: first byte (0x20 + i), second (0xA0 + i).
Bytes EncodedPairOfFrame(int i) { return {static_cast<uint8_t>(0x20 + i), static_cast<uint8_t>(0xA0 + i)}; }

CMediaType Line21Type() {
  CMediaType t;
  t.InitMediaType();
  t.majortype = kMediaTypeLine21;
  t.subtype = kSubtypeLine21BytePair;
  t.formattype = GUID_NULL;
  return t;
}

struct EncodedCaptionCase {
  const char* stream;
  LONG width, height;
  bool connectVideo;
};

class VideoDecoderEncodedCaptions : public testing::TestWithParam<EncodedCaptionCase> {};

TEST_P(VideoDecoderEncodedCaptions, LeaveCcOutAsTheEncoderTookThem) {
  const EncodedCaptionCase& c = GetParam();
  const char* fixtures = std::getenv("VYX_FIXTURE_DIR");
  const Bytes es = ReadBytes(std::string(fixtures ? fixtures : ".") + "/video_encoder_peer/" + c.stream);
  ASSERT_FALSE(es.empty()) << "the encoder's caption test wrote no " << c.stream;
  InputTypeSpec spec;
  spec.width = c.width;
  spec.height = c.height;
  spec.period = 333667;
  spec.sequenceHeader = SequenceHeaderOf(es);
  DecoderGraph g(MakeMpeg2InputType(spec), RandomPieces(es, 5, 20000), {SubtypeOnly("NV12")});
  RecordingSinkFilter* captions = new RecordingSinkFilter({Line21Type()});
  captions->AddRef();
  g.platform.graph->AddFilter(captions, L"Captions");
  ASSERT_EQ(g.platform.graph->ConnectDirect(g.source->GetPin(0), g.decoder->GetPin(0), nullptr), S_OK);
  if (c.connectVideo) {
    ASSERT_EQ(g.platform.graph->ConnectDirect(g.decoder->GetPin(1), g.sink->GetPin(0), nullptr), S_OK);
  } else {
    g.platform.graph->RemoveFilter(g.sink);  // an unconnected renderer never completes
  }
  ASSERT_EQ(g.platform.graph->ConnectDirect(g.decoder->GetPin(2), captions->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  EXPECT_EQ(WaitForGraphEnd(g.platform.events, 60000), EC_COMPLETE);
  for (int i = 0; i < 300 && captions->EndOfStreamCount() == 0; ++i) Sleep(10);
  g.platform.control->Stop();
  const std::vector<ReceivedSample> got = captions->Samples();
  g.platform.graph->RemoveFilter(captions);
  captions->Release();

  ASSERT_EQ(got.size(), static_cast<size_t>(kCaptionFrames));
  for (int i = 0; i < kCaptionFrames; ++i) {
    EXPECT_EQ(got[i].data, EncodedPairOfFrame(i)) << "pair " << i;
    // One pair per picture: each leaves at its picture's start, a frame period of the input
    // type after the one before.
    EXPECT_EQ(got[i].start, i * spec.period) << "pair " << i;
    EXPECT_EQ(got[i].stop, got[i].start + 1);
    EXPECT_NE(got[i].threadId, g.source->Pin()->workerThreadId) << "delivered from the queue's thread";
  }
  if (c.connectVideo) EXPECT_EQ(g.sink->Samples().size(), static_cast<size_t>(kCaptionFrames));
}

INSTANTIATE_TEST_SUITE_P(
    EncoderStreams, VideoDecoderEncodedCaptions,
    testing::Values(EncodedCaptionCase{"cc_mpeg2.m2v", 720, 480, true},
                    EncodedCaptionCase{"cc_mpeg2.m2v", 720, 480, false},
                    EncodedCaptionCase{"cc_svcd.m2v", 480, 480, true},
                    EncodedCaptionCase{"cc_svcd.m2v", 480, 480, false}));

}  // namespace
