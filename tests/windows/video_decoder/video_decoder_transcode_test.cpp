// Transcoding: push source (ffmpeg's 720x576 MPEG-2 at 50 progressive frames a second) -> Video
// Decoder -> Video Encoder (MPEG-2, progressive) -> sink. The encoder asks the decoder through
// IUpstreamControl for its shortest frame period; the decoder then delivers every second
// picture, 40 ms apart. The coded stream is written for the native check with ffmpeg.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <fstream>

#include "filters/video_encoder/portable/video_encoder_settings.h"
#include "filters/video_encoder/video_encoder_filter.h"
#include "tests/doubles/sync_sink.h"
#include "tests/windows/video_decoder/video_decoder_test_support.h"

namespace {

TEST(VideoDecoderTranscode, EncoderAsksForItsPeriodAndGetsEverySecondPicture) {
  const Bytes es = ReadBytes(DecoderFixtureDir() + "/progressive50.m2v");
  ASSERT_FALSE(es.empty());
  InputTypeSpec spec;
  spec.period = 200000;
  spec.sequenceHeader = SequenceHeaderOf(es);
  DecoderGraph g(MakeMpeg2InputType(spec), RandomPieces(es, 21, 40000), {});
  HRESULT hr = S_OK;
  MPGVENC* encoder = new MPGVENC(nullptr, &hr);
  encoder->AddRef();
  CMediaType coded;
  coded.majortype = kMediaTypeVideo;
  coded.subtype = PrivateStreamSubtype;
  SyncRecordingSink* sink = new SyncRecordingSink({coded}, 0);
  sink->AddRef();
  ASSERT_EQ(g.platform.graph->AddFilter(encoder, L"Video Encoder"), S_OK);
  ASSERT_EQ(g.platform.graph->AddFilter(sink, L"Coded sink"), S_OK);
  g.platform.graph->RemoveFilter(g.sink);
  VideoEncoderSettings settings = DefaultVideoEncoderSettings();  // "MPEG-2"
  settings.options |= kOptionNoPreprocessing;
  settings.deinterlace = kDeinterlaceWeave;  // frames coded as frames: a progressive sequence
  ASSERT_EQ(encoder->SetSettings(&settings), S_OK);
  // Progressive pictures: the software types carry no interlace flags.
  const DWORD noFieldFlags = kAccelerationOffered | kAccelerationNoFieldFlags;
  ASSERT_EQ(g.decoder->SetDxvaFlags(&noFieldFlags), S_OK);
  ASSERT_EQ(g.platform.graph->ConnectDirect(g.source->GetPin(0), g.decoder->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(g.platform.graph->ConnectDirect(g.decoder->GetPin(1), encoder->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(g.platform.graph->ConnectDirect(encoder->GetPin(1), sink->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  EXPECT_EQ(WaitForGraphEnd(g.platform.events, 60000), EC_COMPLETE);
  // The encoder's call reached Set (slot 5) of the decoder's "Video Out".
  ULONGLONG period = 0;
  DWORD flag = 0;
  ASSERT_EQ(g.decoder->GetUpstreamControl(&period, &flag), S_OK);
  EXPECT_EQ(period, 312500u);
  EXPECT_NE(flag, 0u);
  long taken = -1;
  encoder->GetNumNotDropped(&taken);
  EXPECT_EQ(taken, 10) << "every second of 20 pictures";
  g.platform.control->Stop();
  const std::vector<ReceivedSample> samples = sink->Samples();
  std::ofstream out(DecoderFixtureDir() + "/transcoded.m2v", std::ios::binary);
  for (const ReceivedSample& s : samples) out.write(reinterpret_cast<const char*>(s.data.data()), s.data.size());
  out.close();
  g.platform.graph->RemoveFilter(encoder);
  g.platform.graph->RemoveFilter(sink);
  encoder->Release();
  sink->Release();
}

}  // namespace
