// Intelligent connect with the module registered in the test prefix: the platform's graph
// builder, asked to connect an MPEG-2 push source to a sink that takes only NV12, finds the
// Video Decoder by its registration (merit 0x5FFFFF) and puts it between them; the pictures
// then flow to the end of the stream.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "include/com/guids.h"
#include "tests/windows/module_test_support.h"
#include "tests/windows/video_decoder/video_decoder_test_support.h"

namespace {

class RegisteredModule : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(module_, nullptr);
    auto reg = reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(module_, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
  }
  void TearDown() override {
    auto unreg = reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(module_, "DllUnregisterServer"));
    if (unreg) unreg();
    FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(RegisteredModule, ConnectInsertsTheVideoDecoder) {
  const Bytes es = ReadBytes(DecoderFixtureDir() + "/interlaced.m2v");
  ASSERT_FALSE(es.empty());
  PlatformGraph platform;
  PushSourceFilter* source = new PushSourceFilter({MakeMpeg2InputType(InputTypeSpec{})}, RandomPieces(es, 17, 30000));
  source->AddRef();
  RecordingSinkFilter* sink = new RecordingSinkFilter({SubtypeOnly("NV12")});
  sink->AddRef();
  platform.graph->AddFilter(source, L"Source");
  platform.graph->AddFilter(sink, L"Sink");
  ASSERT_EQ(platform.graph->Connect(source->GetPin(0), sink->GetPin(0)), S_OK);
  // The filter between them is the Video Decoder.
  IPin* decoderIn = nullptr;
  ASSERT_EQ(source->GetPin(0)->ConnectedTo(&decoderIn), S_OK);
  PIN_INFO info{};
  ASSERT_EQ(decoderIn->QueryPinInfo(&info), S_OK);
  CLSID clsid{};
  info.pFilter->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_VyxVideoDecoder);
  EXPECT_STREQ(info.achName, L"Video In");
  ASSERT_EQ(platform.control->Run(), S_OK);
  EXPECT_EQ(WaitForGraphEnd(platform.events), EC_COMPLETE);
  platform.control->Stop();
  EXPECT_EQ(sink->Samples().size(), 24u);
  info.pFilter->Release();
  decoderIn->Release();
  // The graph lets go of the decoder before the module is unloaded.
  IEnumFilters* filters = nullptr;
  platform.graph->EnumFilters(&filters);
  std::vector<IBaseFilter*> all;
  IBaseFilter* f = nullptr;
  while (filters->Next(1, &f, nullptr) == S_OK) all.push_back(f);
  filters->Release();
  for (IBaseFilter* each : all) {
    platform.graph->RemoveFilter(each);
    each->Release();
  }
  source->Release();
  sink->Release();
}

// Render of the source's pin with the platform's own video renderer: the graph must run to its
// end. Without a display or renderer the test is skipped, saying why (unless VYX_REQUIRE_RENDER
// is set, as on the virtual display).
TEST_F(RegisteredModule, RenderRunsToTheEndWithThePlatformsRenderer) {
  const Bytes es = ReadBytes(DecoderFixtureDir() + "/interlaced.m2v");
  ASSERT_FALSE(es.empty());
  PlatformGraph platform;
  PushSourceFilter* source = new PushSourceFilter({MakeMpeg2InputType(InputTypeSpec{})}, RandomPieces(es, 18, 30000));
  source->AddRef();
  platform.graph->AddFilter(source, L"Source");
  const HRESULT rendered = platform.graph->Render(source->GetPin(0));
  long end = 0;
  if (SUCCEEDED(rendered)) {
    // The platform's renderer may still be pausing (S_FALSE): the graph goes on to run.
    const HRESULT ran = platform.control->Run();
    ASSERT_TRUE(SUCCEEDED(ran)) << std::hex << ran;
    end = WaitForGraphEnd(platform.events, 60000);
    platform.control->Stop();
  }
  IEnumFilters* filters = nullptr;
  platform.graph->EnumFilters(&filters);
  std::vector<IBaseFilter*> all;
  IBaseFilter* f = nullptr;
  while (filters->Next(1, &f, nullptr) == S_OK) all.push_back(f);
  filters->Release();
  for (IBaseFilter* each : all) {
    platform.graph->RemoveFilter(each);
    each->Release();
  }
  source->Release();
  if (FAILED(rendered)) {
    // On the virtual display of the CI run the platform can render: there a failure counts.
    if (std::getenv("VYX_REQUIRE_RENDER")) FAIL() << "Render: 0x" << std::hex << rendered;
    GTEST_SKIP() << "the platform cannot render the decoder's output here (Render: 0x" << std::hex
                 << rendered << "); a display and the platform's video renderer are needed";
  }
  EXPECT_EQ(end, EC_COMPLETE);
}

}  // namespace
