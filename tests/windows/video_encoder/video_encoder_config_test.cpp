// The Video Encoder's configuration view on the filter: reached from the filter and part of
// its identity, applying configurations only while stopped, and its enumerator and ranges.
#include <windows.h>
#include <dshow.h>
#include <vfwmsgs.h>

#include <gtest/gtest.h>

#include "include/com/encoder_config_interfaces.h"
#include "include/com/video_encoder_interfaces.h"
#include "tests/windows/video_encoder/video_encoder_test_support.h"

namespace {

// Exercises the encoder's configuration interface through COM as a client would, with COM
// initialised around each test. The first test follows reference counts to show that the interface
// and its enumerator share the filter's lifetime. The second probes the enumerator and the query
// methods with good and bad arguments on an unconnected filter. The third connects a graph and
// compares the configuration and the engine settings before and during a run.
class EncoderConfigTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

// Release returns the count left after it, so the pair reports the current count and leaves it
// unchanged. This holds only while no other thread takes or drops references.
ULONG RefCount(IUnknown* u) {
  u->AddRef();
  return u->Release();
}

TEST_F(EncoderConfigTest, ReachedFromTheFilterAndPartOfItsIdentity) {
  HRESULT hr = S_OK;
  MPGVENC* filter = new MPGVENC(nullptr, &hr);
  IBaseFilter* base = nullptr;
  ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)), S_OK);
  // Later counts are compared with this one, so every interface taken in between must be released
  // before the next comparison.
  const ULONG before = RefCount(base);
  IEncoderConfig* config = nullptr;
  ASSERT_EQ(base->QueryInterface(IID_IEncoderConfig, reinterpret_cast<void**>(&config)), S_OK);
  // Its references are the filter's.
  EXPECT_EQ(RefCount(base), before + 1);
  IUnknown* fromFilter = nullptr;
  IUnknown* fromConfig = nullptr;
  ASSERT_EQ(base->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromFilter)), S_OK);
  ASSERT_EQ(config->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromConfig)), S_OK);
  // COM identity: asking for IUnknown through either interface has to give the same pointer.
  EXPECT_EQ(fromFilter, fromConfig);
  IVideoEncoderSettings* settings = nullptr;
  ASSERT_EQ(config->QueryInterface(IID_IVideoEncoderSettings, reinterpret_cast<void**>(&settings)), S_OK);
  settings->Release();
  fromFilter->Release();
  fromConfig->Release();
  // An enumerator keeps the filter alive.
  IEnumEncoderFormats* formats = nullptr;
  ASSERT_EQ(config->EnumFormats(1, &formats), S_OK);
  // One extra reference is held by config and one by the enumerator.
  EXPECT_EQ(RefCount(base), before + 2);
  config->Release();
  // The enumerator alone still holds the filter after config has gone.
  EXPECT_EQ(RefCount(base), before + 1);
  formats->Release();
  EXPECT_EQ(RefCount(base), before);
  // The last reference of the filter frees the configuration object with it.
  EXPECT_EQ(base->Release(), 0u);
}

TEST_F(EncoderConfigTest, FormatEnumerator) {
  HRESULT hr = S_OK;
  MPGVENC* filter = new MPGVENC(nullptr, &hr);
  filter->AddRef();
  IEncoderConfig* config = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IEncoderConfig, reinterpret_cast<void**>(&config)), S_OK);
  IEnumEncoderFormats* e = nullptr;
  ASSERT_EQ(config->EnumFormats(1, &e), S_OK);
  EncoderFormatRecord records[16];
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(2, nullptr, &fetched), E_POINTER);
  // The fetched count may be left out only when a single record is asked for, as the clone does
  // below.
  EXPECT_EQ(e->Next(2, records, nullptr), E_INVALIDARG);
  // Asking for 16 returns the 12 that exist, and S_FALSE reports the shortfall.
  EXPECT_EQ(e->Next(16, records, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 12u);
  EXPECT_EQ(records[0].width, 720);
  EXPECT_EQ(records[11].width, 160);
  EXPECT_EQ(records[11].height, 112);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(11), S_OK);
  IEnumEncoderFormats* clone = nullptr;
  // The clone starts at the original's position, 11, so it reads the last record and is then
  // exhausted.
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(clone->Next(1, records, nullptr), S_OK);
  EXPECT_EQ(records[0].height, 112);
  EXPECT_EQ(clone->Next(1, records, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // Reading from the clone did not move the original: it still stands at 11 with one record left,
  // so skipping two falls short.
  EXPECT_EQ(e->Skip(2), S_FALSE);
  IUnknown* u = nullptr;
  EXPECT_EQ(clone->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u)), S_OK);
  u->Release();
  // The enumerator is an object of its own and does not lead back to the configuration interface.
  EXPECT_EQ(clone->QueryInterface(IID_IEncoderConfig, reinterpret_cast<void**>(&u)), E_NOINTERFACE);
  clone->Release();
  e->Release();

  ParameterRange range;
  // 0x6 has two bits set and is refused as an argument, while the single bit 0x20000 is answered
  // with E_NOTIMPL.
  EXPECT_EQ(config->GetParameterInfo(0x6, &range), E_INVALIDARG);
  EXPECT_EQ(config->GetParameterInfo(0x20000, &range), E_NOTIMPL);
  EXPECT_EQ(config->GetParameterInfo(0x2, nullptr), E_POINTER);
  ASSERT_EQ(config->GetParameterInfo(0x2, &range), S_OK);
  EXPECT_EQ(range.maximum.integer, 20000000);
  SIZE coded = {};
  int32_t placement[4] = {};
  // A frame period of 0 is refused. With 200000, which is 20 ms, the 288 input rows give a coded
  // height of 576.
  EXPECT_EQ(config->GetCodedSize(nullptr, SIZE{720, 288}, 0, &coded, placement), E_INVALIDARG);
  ASSERT_EQ(config->GetCodedSize(nullptr, SIZE{720, 288}, 200000, &coded, placement), S_OK);
  EXPECT_EQ(coded.cx, 720);
  EXPECT_EQ(coded.cy, 576);
  ConfigRequest request;
  request.profile = 24;
  EncoderConfigRecord out;
  LONGLONG period = 0;
  SIZE size = {};
  // Profile 24 is refused; the same request with profile 2 succeeds and yields a positive period.
  EXPECT_EQ(config->Recommend(&request, &out, &size, &period), E_INVALIDARG);
  request.profile = 2;
  EXPECT_EQ(config->Recommend(&request, &out, &size, &period), S_OK);
  EXPECT_GT(period, 0);
  config->Release();
  filter->Release();
}

TEST_F(EncoderConfigTest, SetConfigAppliesWhileStoppedAndIsRefusedWhileRunning) {
  const CMediaType type = MakeInputType({"UYVY", 352, 288, 400000});
  EncoderGraph g({type}, FrameScript(200, FrameBytes("UYVY", 352, 288), 400000));
  // With no end of stream from the source, the run is not ended that way while the refusal is
  // checked.
  g.source->SetEndOfStream(false);
  ASSERT_EQ(g.Connect(), S_OK);
  g.AttachStages();
  IEncoderConfig* config = nullptr;
  ASSERT_EQ(g.encoder->QueryInterface(IID_IEncoderConfig, reinterpret_cast<void**>(&config)), S_OK);

  EncoderConfigRecord r;
  r.kind = 1;
  r.bPictures = 1;
  r.pPictures = 3;
  r.bitRate = 3000000;
  r.rateMode = 0;
  ASSERT_EQ(config->SetConfig(&r), S_OK);
  VideoEncoderSettings s;
  ASSERT_EQ(g.encoder->GetSettings(&s), S_OK);
  EXPECT_EQ(s.formatCode, kCodeMpeg1);
  EXPECT_EQ(s.gopLength, 8);
  EXPECT_EQ(s.averageBitRate, 3000000);
  EXPECT_EQ(s.variableBitRate, 0);

  ASSERT_EQ(g.platform.control->Run(), S_OK);
  EncoderConfigRecord running = r;
  // Kind and bit rate both differ from the applied record, so a refused call that still changed
  // either would show in the checks below.
  running.kind = 12;
  running.bitRate = 1000000;
  EXPECT_EQ(config->SetConfig(&running), VFW_E_WRONG_STATE);
  EncoderConfigRecord now;
  ASSERT_EQ(config->GetConfig(&now), S_OK);
  EXPECT_EQ(now.kind, 1);
  EXPECT_EQ(now.bitRate, 3000000);
  ASSERT_EQ(g.encoder->GetSettings(&s), S_OK);
  EXPECT_EQ(s.formatCode, kCodeMpeg1);
  g.platform.control->Stop();
  // Tested after Stop, so that the running state cannot be the reason for the refusal.
  EXPECT_EQ(config->SetConfig(nullptr), E_POINTER);
  EXPECT_EQ(config->GetConfig(nullptr), E_POINTER);
  config->Release();
}

}  // namespace
