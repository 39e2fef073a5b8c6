// The whole transcoding road with the module's own filters: push source (ffmpeg's 24 interlaced
// 720x576 MPEG-2 pictures at 25 a second) -> Video Decoder -> Video Encoder (MPEG-2) ->
// Multiplexer -> File Writer. Every picture comes through; the native check decodes the file
// with ffmpeg (-xerror) and counts the input's pictures.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <string>

#include "filters/file_writer/file_writer_filter.h"
#include "filters/multiplexer/multiplexer_filter.h"
#include "filters/video_encoder/portable/video_encoder_settings.h"
#include "filters/video_encoder/video_encoder_filter.h"
#include "tests/windows/video_decoder/video_decoder_test_support.h"

namespace {

std::wstring WinePath(const std::string& path) {
  std::wstring wide(path.begin(), path.end());
  if (!wide.empty() && wide[0] == L'/') wide = L"Z:" + wide;
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  return wide;
}

IPin* PinNamed(IBaseFilter* filter, const wchar_t* name) {
  IPin* pin = nullptr;
  EXPECT_EQ(filter->FindPin(name, &pin), S_OK) << "no pin";
  return pin;
}

TEST(VideoDecoderTranscode, ToAFileThroughTheMultiplexerAndFileWriterKeepsEveryPicture) {
  const Bytes es = ReadBytes(DecoderFixtureDir() + "/interlaced.m2v");
  ASSERT_FALSE(es.empty());
  InputTypeSpec spec;
  spec.period = 400000;
  spec.sequenceHeader = SequenceHeaderOf(es);
  // The stream's times start at 1 s, as a cut from a broadcast would: without audio the
  // Multiplexer knows no common start, and the encoder then waits for one through the first
  // second of stream time.
  std::vector<ScriptedSample> script = RandomPieces(es, 33, 50000);
  script[0].start += 10000000;
  script[0].stop += 10000000;
  DecoderGraph g(MakeMpeg2InputType(spec), std::move(script), {});
  g.platform.graph->RemoveFilter(g.sink);
  HRESULT hr = S_OK;
  MPGVENC* encoder = new MPGVENC(nullptr, &hr);
  encoder->AddRef();
  ASSERT_EQ(hr, S_OK);
  MultiplexerFilter* mux = new MultiplexerFilter(nullptr, &hr);
  mux->AddRef();
  ASSERT_EQ(hr, S_OK);
  FileWriterFilter* writer = new FileWriterFilter(nullptr, &hr);
  writer->AddRef();
  ASSERT_EQ(hr, S_OK);
  const std::string path = DecoderFixtureDir() + "/transcoded_file.mpg";
  DeleteFileW(WinePath(path).c_str());
  IFileSinkFilter* fileSink = nullptr;
  ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&fileSink)), S_OK);
  ASSERT_EQ(fileSink->SetFileName(WinePath(path).c_str(), nullptr), S_OK);
  fileSink->Release();
  ASSERT_EQ(g.platform.graph->AddFilter(encoder, L"Video Encoder"), S_OK);
  ASSERT_EQ(g.platform.graph->AddFilter(mux, L"Multiplexer"), S_OK);
  ASSERT_EQ(g.platform.graph->AddFilter(writer, L"File Writer"), S_OK);
  VideoEncoderSettings settings = DefaultVideoEncoderSettings();  // "MPEG-2"
  settings.options |= kOptionNoPreprocessing;
  ASSERT_EQ(encoder->SetSettings(&settings), S_OK);


  IPin* videoIn = PinNamed(mux, L"Video In");
  IPin* muxOut = PinNamed(mux, L"Output");
  IEnumPins* pins = nullptr;
  writer->EnumPins(&pins);
  IPin* fileIn = nullptr;
  pins->Next(1, &fileIn, nullptr);
  pins->Release();
  ASSERT_NE(videoIn, nullptr);
  ASSERT_NE(muxOut, nullptr);
  ASSERT_NE(fileIn, nullptr);
  ASSERT_EQ(g.platform.graph->ConnectDirect(g.source->GetPin(0), g.decoder->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(g.platform.graph->ConnectDirect(g.decoder->GetPin(1), encoder->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(g.platform.graph->ConnectDirect(encoder->GetPin(1), videoIn, nullptr), S_OK);
  ASSERT_EQ(g.platform.graph->ConnectDirect(muxOut, fileIn, nullptr), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  EXPECT_EQ(WaitForGraphEnd(g.platform.events, 60000), EC_COMPLETE);
  long taken = -1;
  encoder->GetNumNotDropped(&taken);
  EXPECT_EQ(taken, 24) << "the decoder delivers every picture at the encoder's own rate";
  g.platform.control->Stop();
  for (IPin* p : {videoIn, muxOut, fileIn}) p->Release();
  for (IBaseFilter* f : {static_cast<IBaseFilter*>(encoder), static_cast<IBaseFilter*>(mux),
                         static_cast<IBaseFilter*>(writer)}) {
    g.platform.graph->RemoveFilter(f);
    f->Release();
  }
  EXPECT_GT(ReadBytes(path).size(), 24u * 2048);
}

}  // namespace
