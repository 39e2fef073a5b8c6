// The Video Decoder's control side in platform graphs: its output type list for the acceleration
// flags, what it reads from input format blocks, the rate-change property, state changes that
// must never hang (stop during a blocked delivery, flushing), late dropping against a fake
// clock, start-time alignment, and damaged streams that still end the stream.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>
#include <ks.h>
#include <ksproxy.h>
#include <process.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "tests/windows/video_decoder/video_decoder_test_support.h"

namespace {

// Used below with three property ids: 1 and 2 take a record of time and rate, 3 is a maximum that
// can only be read.
const GUID kRateChangeSet = {0xA503C5C0, 0x1D1D, 0x11D1, {0xAD, 0x80, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kNv12 = FourccSubtype("NV12");
const GUID kYuy2 = FourccSubtype("YUY2");
const GUID kYv12 = FourccSubtype("YV12");
const GUID kDxvaMpeg2 = MakeGuid(0x1B81BE0C, 0xA0C7, 0x11D3, 0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5);

Bytes Stream(const char* name) { return ReadBytes(DecoderFixtureDir() + "/" + name); }

// A decoder whose input is connected to a push source with the given type; nothing downstream.
struct InputOnly {
  // Only adds the filters to the graph. Connecting is left to Connect(), so a test can look at the
  // unconnected decoder or set its flags first.
  explicit InputOnly(const CMediaType& type, std::vector<ScriptedSample> script = {}) {
    source = new PushSourceFilter({type}, std::move(script));
    source->AddRef();
    HRESULT hr = S_OK;
    decoder = new VideoDecoderFilter(nullptr, &hr);
    decoder->AddRef();
    platform.graph->AddFilter(source, L"Source");
    platform.graph->AddFilter(decoder, L"Video Decoder");
  }
  // Stops before removing, since pins cannot be disconnected while their filter is active. The
  // graph gives up its references in RemoveFilter and the two taken in the constructor go last.
  ~InputOnly() {
    platform.control->Stop();
    platform.graph->RemoveFilter(source);
    platform.graph->RemoveFilter(decoder);
    source->Release();
    decoder->Release();
  }
  HRESULT Connect() { return platform.graph->ConnectDirect(source->GetPin(0), decoder->GetPin(0), nullptr); }
  // The output pin's type at a position.
  HRESULT OutputType(int position, CMediaType* type) { return decoder->OutputPin()->GetMediaType(position, type); }

  PlatformGraph platform;
  PushSourceFilter* source = nullptr;
  VideoDecoderFilter* decoder = nullptr;
};

// A plain cast without checks: the caller has to know that the block is a VIDEOINFOHEADER2, which
// the format type tells.
const VIDEOINFOHEADER2* Info2(const CMediaType& t) { return reinterpret_cast<const VIDEOINFOHEADER2*>(t.pbFormat); }
const VIDEOINFOHEADER* Info(const CMediaType& t) { return reinterpret_cast<const VIDEOINFOHEADER*>(t.pbFormat); }

TEST(VideoDecoderTypes, TypeListForTheAccelerationFlags) {
  struct Entry {
    GUID subtype;
    bool info2;
    DWORD interlace;
  };
  struct Case {
    DWORD flags;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      // Bit 0 offers the DXVA mode first.
      {1, {{kDxvaMpeg2, true, 0xA1}, {kNv12, true, 0xA1}, {kYuy2, true, 0xA1}, {kYv12, true, 0xA1}, {kNv12, true, 0}, {kYuy2, true, 0}}},
      {0, {{kNv12, true, 0xA1}, {kYuy2, true, 0xA1}, {kYv12, true, 0xA1}, {kNv12, true, 0}, {kYuy2, true, 0}}},
      // Bit 1 clears the flags of software types, bit 2 offers YUY2 for NV12, bit 3 the old header.
      {0x0E, {{kYuy2, false, 0}, {kYuy2, false, 0}, {kYv12, false, 0}, {kYuy2, false, 0}, {kYuy2, false, 0}}},
      {0x02, {{kNv12, true, 0}, {kYuy2, true, 0}, {kYv12, true, 0}, {kNv12, true, 0}, {kYuy2, true, 0}}},
  };
  for (const Case& c : cases) {
    InputTypeSpec spec;
    spec.period = 400000;
    InputOnly g(MakeMpeg2InputType(spec));
    CMediaType none;
    // The list is derived from the input type, so there is nothing to offer before the input is
    // connected.
    EXPECT_EQ(g.OutputType(0, &none), VFW_S_NO_MORE_ITEMS) << "Video In unconnected";
    // Set while the graph is stopped and before the connection, so the list is built with these
    // flags from the start.
    ASSERT_EQ(g.decoder->SetDxvaFlags(&c.flags), S_OK);
    ASSERT_EQ(g.Connect(), S_OK);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      CMediaType t;
      ASSERT_EQ(g.OutputType(static_cast<int>(i), &t), S_OK) << c.flags << " " << i;
      EXPECT_EQ(t.subtype, c.entries[i].subtype) << c.flags << " " << i;
      const BITMAPINFOHEADER* b;
      if (c.entries[i].info2) {
        ASSERT_EQ(t.formattype, FORMAT_VideoInfo2) << c.flags << " " << i;
        EXPECT_EQ(Info2(t)->dwInterlaceFlags, c.entries[i].interlace) << c.flags << " " << i;
        EXPECT_EQ(Info2(t)->AvgTimePerFrame, 400000);
        EXPECT_EQ(Info2(t)->dwPictAspectRatioX, 4u);
        b = &Info2(t)->bmiHeader;
      } else {
        ASSERT_EQ(t.formattype, FORMAT_VideoInfo) << c.flags << " " << i;
        b = &Info(t)->bmiHeader;
        // The old header has no aspect fields, so the 4:3 aspect is carried by the pixel
        // densities. Horizontally that is width times the aspect's height in units of 16: (720 * 3
        // + 8) >> 4 = 2168 >> 4 = 135, where the 8 rounds to nearest.
        EXPECT_EQ(b->biXPelsPerMeter, (720 * 3 + 8) >> 4);
      }
      EXPECT_EQ(b->biWidth, 720);
      EXPECT_EQ(b->biHeight, 576);
      // YUY2 takes 2 bytes a pixel, 829440 in all; NV12, YV12 and the DXVA type are sized with 1.5
      // bytes, 622080.
      EXPECT_EQ(b->biSizeImage, t.subtype == kYuy2 ? 720u * 576 * 2 : 720u * 576 * 3 / 2);
      EXPECT_EQ(t.lSampleSize, b->biSizeImage);
    }
    CMediaType past;
    // Asking one position past the expected entries shows that the list ends there and has no
    // extra type.
    EXPECT_EQ(g.OutputType(static_cast<int>(c.entries.size()), &past), VFW_S_NO_MORE_ITEMS);
    // Flipping bit 0 gives a value that differs from the current one in every case, so the refusal
    // below is about the state and not about the value.
    DWORD other = c.flags ^ 1;
    ASSERT_EQ(g.platform.control->Pause(), S_OK);
    EXPECT_EQ(g.decoder->SetDxvaFlags(&c.flags), S_OK) << "the same value in any state";
    EXPECT_EQ(g.decoder->SetDxvaFlags(&other), VFW_E_WRONG_STATE);
  }
}

TEST(VideoDecoderTypes, OutputTakesSoftwareTypesAndTheMpeg2ModeAndTheInputTakesMpeg4AndH264) {
  InputTypeSpec spec;
  InputOnly g(MakeMpeg2InputType(spec));
  ASSERT_EQ(g.Connect(), S_OK);
  // A type the decoder offers serves as the base. Below only its subtype is exchanged, so each
  // answer depends on the subtype alone.
  CMediaType t;
  ASSERT_EQ(g.OutputType(1, &t), S_OK);
  EXPECT_EQ(g.decoder->OutputPin()->CheckMediaType(&t), S_OK);
  t.subtype = kDxvaMpeg2;
  EXPECT_EQ(g.decoder->OutputPin()->CheckMediaType(&t), S_OK);
  t.subtype = MakeGuid(0x1B81BE90, 0xA0C7, 0x11D3, 0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5);  // the MPEG-4 mode
  EXPECT_EQ(g.decoder->OutputPin()->CheckMediaType(&t), VFW_E_TYPE_NOT_ACCEPTED);
  t.subtype = FourccSubtype("IYUV");
  EXPECT_EQ(g.decoder->OutputPin()->CheckMediaType(&t), VFW_E_TYPE_NOT_ACCEPTED);
  CMediaType mpeg4 = MakeMpeg2InputType(spec);
  // MPEG-4 part 2 and H.264 are taken (also in an MPEG2VIDEOINFO).
  mpeg4.subtype = FourccSubtype("DX50");
  EXPECT_EQ(g.decoder->InputPin()->CheckMediaType(&mpeg4), S_OK);
  CMediaType h264 = MakeMpeg2InputType(spec);
  h264.subtype = FourccSubtype("H264");
  EXPECT_EQ(g.decoder->InputPin()->CheckMediaType(&h264), S_OK);
  h264.subtype = MakeGuid(0x8D2D71CB, 0x243F, 0x45E3, 0xB2, 0xD8, 0x5F, 0xD7, 0x96, 0x7E, 0xC0, 0x9B);
  EXPECT_EQ(g.decoder->InputPin()->CheckMediaType(&h264), S_OK);
  h264.subtype = FourccSubtype("H265");
  // The two pins refuse differently: the input answers E_INVALIDARG, the output
  // VFW_E_TYPE_NOT_ACCEPTED. Callers that compare codes depend on this.
  EXPECT_EQ(g.decoder->InputPin()->CheckMediaType(&h264), E_INVALIDARG);
  // Starts with a value that is not the expected answer, so a first call that succeeds without
  // writing its result is noticed.
  DWORD value = 7;
  IAMDecoderCaps* caps = nullptr;
  ASSERT_EQ(g.decoder->QueryInterface(IID_IAMDecoderCaps, reinterpret_cast<void**>(&caps)), S_OK);
  EXPECT_EQ(caps->GetDecoderCaps(AM_QUERY_DECODER_DXVA_1_SUPPORT, &value), S_OK);
  EXPECT_EQ(value, static_cast<DWORD>(DECODER_CAP_SUPPORTED));
  EXPECT_EQ(caps->GetDecoderCaps(AM_QUERY_DECODER_VMR_SUPPORT, &value), S_OK);
  EXPECT_EQ(value, static_cast<DWORD>(DECODER_CAP_SUPPORTED));
  EXPECT_EQ(caps->GetDecoderCaps(1, nullptr), E_POINTER);
  caps->Release();
  // Valid indices are 0 for the input, 1 for "Video Out" and 2 for "~CC Out"; the first one past
  // them gives null.
  EXPECT_EQ(g.decoder->GetPin(3), nullptr);
  EXPECT_EQ(g.decoder->GetPinCount(), 3);
}

// What the decoder reads from input format blocks, seen in its first output type.
TEST(VideoDecoderTypes, InputFormatCases) {
  const Bytes es = Stream("interlaced.m2v");
  ASSERT_FALSE(es.empty());
  Bytes header = SequenceHeaderOf(es);  // 720x576, frame_rate_code 3 (25 Hz)
  // The first size is the one in the bitmap header, the second the one in the target rectangle.
  // They differ only where the decoder has to round the size up.
  struct Case {
    const char* what;
    CMediaType type;
    LONG width, height, displayWidth, displayHeight;
    REFERENCE_TIME period;
    DWORD aspectX, aspectY;
  };
  // The sequence header is added only on request, so a case can choose whether size and rate come
  // from the format block or from the header.
  auto mpeg2 = [&](LONG w, LONG h, REFERENCE_TIME period, bool withHeader, DWORD ax = 4, DWORD ay = 3) {
    InputTypeSpec s;
    s.width = w;
    s.height = h;
    s.period = period;
    s.aspectX = ax;
    s.aspectY = ay;
    if (withHeader) s.sequenceHeader = header;
    return MakeMpeg2InputType(s);
  };
  // Builds the older format block, where the picture aspect can only be worked out from the size
  // and the pixel densities.
  auto videoInfo = [](LONG w, LONG h, LONG xPels, LONG yPels) {
    CMediaType t;
    t.InitMediaType();
    t.majortype = MEDIATYPE_Video;
    t.subtype = kTestMpeg2VideoSubtype;
    t.formattype = FORMAT_VideoInfo;
    VIDEOINFOHEADER v{};
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = w;
    v.bmiHeader.biHeight = h;
    v.bmiHeader.biXPelsPerMeter = xPels;
    v.bmiHeader.biYPelsPerMeter = yPels;
    v.rcTarget = RECT{0, 0, w, h};
    t.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
    return t;
  };
  // Worked values: a period of 200000 (50 fields a second) becomes 400000 for a frame; 333667 is
  // 1001/30000 s, the default when no rate is known. 4100x2100 is held to 4096x2048. 350x286 is
  // rounded up to 352x288 for the buffer while the target rectangle keeps 350x286. Equal densities
  // at 352x288 give 352:288 = 11:9, and 1280x720 without aspect gives 16:9.
  Case cases[] = {
      {"size and rate from the header", mpeg2(0, 0, 0, true), 720, 576, 720, 576, 400000, 4, 3},
      {"a field period is doubled", mpeg2(720, 576, 200000, true), 720, 576, 720, 576, 400000, 4, 3},
      {"no header, no period: the default", mpeg2(720, 480, 0, false), 720, 480, 720, 480, 333667, 4, 3},
      {"limits", mpeg2(4100, 2100, 400000, false), 4096, 2048, 4096, 2048, 400000, 4, 3},
      {"no aspect at 720 lines", mpeg2(1280, 720, 400000, false, 0, 0), 1280, 720, 1280, 720, 400000, 16, 9},
      {"VIDEOINFOHEADER without aspect", videoInfo(1280, 720, 0, 0), 1280, 720, 1280, 720, 333667, 16, 9},
      {"VIDEOINFOHEADER square pixels", videoInfo(352, 288, 16, 16), 352, 288, 352, 288, 333667, 11, 9},
      {"odd size aligned", mpeg2(350, 286, 400000, false), 352, 288, 350, 286, 400000, 4, 3},
  };
  for (Case& c : cases) {
    InputOnly g(c.type);
    ASSERT_EQ(g.Connect(), S_OK) << c.what;
    CMediaType t;
    ASSERT_EQ(g.OutputType(0, &t), S_OK) << c.what;
    const VIDEOINFOHEADER2* v = Info2(t);
    EXPECT_EQ(v->bmiHeader.biWidth, c.width) << c.what;
    EXPECT_EQ(v->bmiHeader.biHeight, c.height) << c.what;
    EXPECT_EQ(v->rcTarget.right, c.displayWidth) << c.what;
    EXPECT_EQ(v->rcTarget.bottom, c.displayHeight) << c.what;
    EXPECT_EQ(v->AvgTimePerFrame, c.period) << c.what;
    EXPECT_EQ(v->dwPictAspectRatioX, c.aspectX) << c.what;
    EXPECT_EQ(v->dwPictAspectRatioY, c.aspectY) << c.what;
  }
}

TEST(VideoDecoderTypes, ShortFormatBlocksAreRefused) {
  InputTypeSpec spec;
  spec.sequenceHeader = SequenceHeaderOf(Stream("interlaced.m2v"));
  CMediaType full = MakeMpeg2InputType(spec);
  InputOnly g(full);
  VideoDecoderInputPin* in = g.decoder->InputPin();
  EXPECT_EQ(in->CheckMediaType(&full), S_OK);
  CMediaType cut = full;
  // Only the stated length shrinks, the memory behind it stays whole. The decoder therefore has to
  // refuse by cbFormat, not by what it happens to find in the block.
  cut.cbFormat = 131;  // one byte short of the MPEG2VIDEOINFO header
  EXPECT_EQ(in->CheckMediaType(&cut), E_INVALIDARG);
  cut.cbFormat = 0;
  EXPECT_EQ(in->CheckMediaType(&cut), E_INVALIDARG);
  // A header that claims more bytes than the block holds is read only within the block: a
  // block ending 4 bytes into the header reads no frame rate from it.
  CMediaType shortHeader = full;
  // The fixed part of MPEG2VIDEOINFO is 132 bytes, so 4 bytes of the sequence header remain: its
  // start code. The size and frame rate come right after that, outside the stated length but still
  // in memory, so a decoder that trusted cbSequenceHeader would find real values there and fail
  // the checks below.
  shortHeader.cbFormat = 132 + 4;
  // A width of 0 makes the decoder look for one in the sequence header. Copying a CMediaType
  // copies its format block, so the type used by the first graph is not changed.
  reinterpret_cast<MPEG2VIDEOINFO*>(shortHeader.pbFormat)->hdr.bmiHeader.biWidth = 0;
  InputOnly h(shortHeader);
  ASSERT_EQ(h.Connect(), S_OK);
  CMediaType t;
  ASSERT_EQ(h.OutputType(0, &t), S_OK);
  EXPECT_EQ(Info2(t)->AvgTimePerFrame, 333667);
  EXPECT_EQ(Info2(t)->bmiHeader.biWidth, 16) << "no width from a header that is not there";
}

TEST(VideoDecoderRate, PropertyCases) {
  InputTypeSpec spec;
  InputOnly g(MakeMpeg2InputType(spec));
  IKsPropertySet* rate = nullptr;
  ASSERT_EQ(g.decoder->InputPin()->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&rate)), S_OK);
  // An 8 byte time followed by a 4 byte rate, padded to 16 bytes. The short case passes a length
  // of 8, which covers the time but not the rate.
  struct Record {
    REFERENCE_TIME time;
    LONG rate;
  };
  struct Case {
    DWORD id;
    Record record;
    DWORD length;
    bool nullData;
    HRESULT expected;
  };
  const Case cases[] = {
      {2, {0, 20000}, sizeof(Record), false, S_OK},
      {1, {1000000, 10000}, sizeof(Record), false, S_OK},
      {1, {0, 0}, sizeof(Record), false, E_INVALIDARG},   // rate 0 would divide by zero
      {2, {0, 0}, sizeof(Record), false, E_INVALIDARG},
      {1, {0, 10000}, 8, false, E_INVALIDARG},            // short record
      {1, {0, 10000}, sizeof(Record), true, E_POINTER},
      {3, {0, 10000}, sizeof(Record), false, E_PROP_ID_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    // Set takes a pointer to non-const data, so each case works on a copy of its table entry.
    Record r = c.record;
    EXPECT_EQ(rate->Set(kRateChangeSet, c.id, nullptr, 0, c.nullData ? nullptr : &r, c.length), c.expected) << c.id;
  }
  GUID other = GUID_NULL;
  // The set is judged before anything else: null data of length 0 still gives the error for an
  // unknown set, not the one for a bad pointer.
  EXPECT_EQ(rate->Set(other, 1, nullptr, 0, nullptr, 0), E_PROP_SET_UNSUPPORTED);
  LONG max = 0;
  DWORD returned = 0;
  EXPECT_EQ(rate->Get(kRateChangeSet, 3, nullptr, 0, &max, sizeof max, &returned), S_OK);
  EXPECT_EQ(max, 2500);
  EXPECT_EQ(returned, 4u);
  // 2 bytes cannot hold the LONG, and the call must fail instead of writing a part of it.
  EXPECT_EQ(rate->Get(kRateChangeSet, 3, nullptr, 0, &max, 2, &returned), E_INVALIDARG);
  DWORD support = 0;
  EXPECT_EQ(rate->QuerySupported(kRateChangeSet, 1, &support), S_OK);
  // Support is a bit mask: 1 for get, 2 for set. Properties 1 and 2 differ from property 3 here,
  // which matches the table above, where setting 3 is refused.
  EXPECT_EQ(support, 3u);
  EXPECT_EQ(rate->QuerySupported(kRateChangeSet, 3, &support), S_OK);
  EXPECT_EQ(support, 1u);
  EXPECT_EQ(rate->QuerySupported(kRateChangeSet, 4, &support), E_PROP_ID_UNSUPPORTED);
  rate->Release();
}

TEST(VideoDecoderRate, DoubleRateHalvesTheTimes) {
  const Bytes es = Stream("interlaced.m2v");
  InputTypeSpec spec;
  DecoderGraph g(MakeMpeg2InputType(spec), RandomPieces(es, 1, 30000), {SubtypeOnly("NV12")});
  IKsPropertySet* rate = nullptr;
  ASSERT_EQ(g.decoder->InputPin()->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&rate)), S_OK);
  struct {
    REFERENCE_TIME time;
    LONG rate;
  } exact = {0, 5000};  // half speed: stream times are multiplied by 0.5
  // Set before the connection and the start, so the test also shows that neither of them resets
  // the rate.
  ASSERT_EQ(rate->Set(kRateChangeSet, 2, nullptr, 0, &exact, sizeof exact), S_OK);
  rate->Release();
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  ASSERT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  const std::vector<ReceivedSample> got = g.sink->Samples();
  ASSERT_EQ(got.size(), 24u);
  // The rate counts in units of 1/10000, so 5000 is a factor of 0.5: picture 3, due at 1200000,
  // starts at 600000.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * 200000) << i;
}

// ---------------------------------------------------------------------------------------------
// States

TEST(VideoDecoderState, PauseWithVideoInUnconnectedEndsTheStreamOnce) {
  HRESULT hr = S_OK;
  VideoDecoderFilter* decoder = new VideoDecoderFilter(nullptr, &hr);
  decoder->AddRef();
  RecordingSinkFilter* sink = new RecordingSinkFilter({});
  sink->AddRef();
  // Connected directly: the output pin refuses to connect before the input (as it must), so
  // the test reaches the end-of-stream path through the caption pin.
  PlatformGraph platform;
  platform.graph->AddFilter(decoder, L"Video Decoder");
  platform.graph->AddFilter(sink, L"Sink");
  EXPECT_NE(platform.graph->ConnectDirect(decoder->GetPin(1), sink->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(platform.graph->ConnectDirect(decoder->GetPin(2), sink->GetPin(0), nullptr), S_OK);
  // The second Pause changes no state and must not produce another end of stream. Here neither
  // attempt is counted, as the sink is not yet active.
  ASSERT_EQ(decoder->Pause(), S_OK);
  ASSERT_EQ(decoder->Pause(), S_OK);
  EXPECT_EQ(sink->EndOfStreamCount(), 0) << "the sink is stopped: it refuses the end";
  ASSERT_EQ(decoder->Stop(), S_OK);
  // From here the sink is paused before the decoder, so that it can accept the end of stream sent
  // from the decoder's Pause.
  ASSERT_EQ(sink->Pause(), S_OK);
  ASSERT_EQ(decoder->Pause(), S_OK);
  // Repeated on purpose: only the step from stopped to paused sends the end, so two calls count as
  // one.
  ASSERT_EQ(decoder->Pause(), S_OK);
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
  ASSERT_EQ(decoder->Stop(), S_OK);
  ASSERT_EQ(decoder->Pause(), S_OK);
  EXPECT_EQ(sink->EndOfStreamCount(), 2) << "again after a stop";
  decoder->Stop();
  sink->Stop();
  platform.graph->RemoveFilter(decoder);
  platform.graph->RemoveFilter(sink);
  decoder->Release();
  sink->Release();
}

// Lives on the stack of the test that starts the thread, so that test must not return while the
// thread is still running.
struct StopArgs {
  IMediaControl* control;
  std::atomic<bool> done{false};
};

// The signature _beginthreadex requires. The flag is set only after Stop has returned.
unsigned __stdcall StopGraph(void* p) {
  StopArgs* args = static_cast<StopArgs*>(p);
  args->control->Stop();
  args->done = true;
  return 0;
}

TEST(VideoDecoderState, StopDuringABlockedDeliveryReturns) {
  const Bytes es = Stream("interlaced.m2v");
  InputTypeSpec spec;
  DecoderGraph g(MakeMpeg2InputType(spec), RandomPieces(es, 2, 30000), {SubtypeOnly("NV12")});
  g.sink->SetHoldSamples(true);  // every buffer stays downstream: the decoder waits for one
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  for (int i = 0; i < 200 && g.sink->Samples().size() < 2; ++i) Sleep(10);
  // After two samples have arrived, this leaves the decoder time to use up the remaining buffers
  // and block in its wait for a free one.
  Sleep(200);
  ASSERT_LT(g.sink->Samples().size(), 24u) << "the decoder must be waiting";
  StopArgs args;
  args.control = g.platform.control;
  // Stop runs on a thread of its own, so a hang shows up as a timeout after 10 s and does not
  // freeze the test program.
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, StopGraph, &args, 0, nullptr));
  const DWORD waited = WaitForSingleObject(thread, 10000);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "Stop hangs";
  // Giving the held buffers back lets a stuck decoder go on, so Stop can finish. The unlimited
  // wait is needed because the thread still uses args on this stack.
  if (waited != WAIT_OBJECT_0) {
    g.sink->ReleaseHeldSamples();
    WaitForSingleObject(thread, INFINITE);
  }
  CloseHandle(thread);
  EXPECT_TRUE(args.done);
  // The second run needs these buffers: held any longer, they would block the decoder again.
  g.sink->ReleaseHeldSamples();
  // The next run starts afresh with a new parser and takes the whole stream.
  g.sink->SetHoldSamples(false);
  // Forgets the samples of the interrupted run, so the count of 24 at the end belongs to the
  // second run alone.
  g.sink->Clear();
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  EXPECT_EQ(g.sink->Samples().size(), 24u);
}

TEST(VideoDecoderState, FlushResumesAtTheNextIPicture) {
  const Bytes es = Stream("interlaced.m2v");
  // Cut the stream in the middle of its first GOP and flush there.
  size_t secondGop = 0;
  // Looks for the start code 00 00 01 B8, which opens a group of pictures, and stops at the second
  // one. The bound i + 4 keeps the four byte comparison inside the stream.
  for (size_t i = 4, gops = 0; i + 4 <= es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB8 && ++gops == 2) {
      secondGop = i;
      break;
    }
  }
  ASSERT_GT(secondGop, 0u);
  // Half way to the second group lies inside the first, at whatever byte that happens to be, so
  // the flush also hits a partly received picture.
  const size_t cut = secondGop / 2;
  std::vector<ScriptedSample> script = RandomPieces(Bytes(es.begin(), es.begin() + cut), 4, 20000);
  std::vector<ScriptedSample> rest = RandomPieces(Bytes(es.begin() + cut, es.end()), 5, 20000);
  rest[0].flushBefore = true;
  // The first piece after the flush carries no times, so the decoder has to resume without a time
  // stamp from the source.
  rest[0].hasStart = rest[0].hasStop = false;
  script.insert(script.end(), rest.begin(), rest.end());
  InputTypeSpec spec;
  // The header in the media type lets the decoder restart at the second group even if the stream
  // does not repeat it there. The expected pictures are made the same way, with the header put in
  // front of the tail.
  spec.sequenceHeader = SequenceHeaderOf(es);
  DecoderGraph g(MakeMpeg2InputType(spec), std::move(script), {SubtypeOnly("NV12")});
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  ASSERT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  EXPECT_EQ(g.sink->FlushCount(), 1);
  // After the flush the decoder starts over: what follows are the pictures of a decoder that
  // met the stream at the cut, which waits for the second GOP's I picture.
  Bytes tail(es.begin() + secondGop, es.end());
  Bytes withHeader = SequenceHeaderOf(es);
  withHeader.insert(withHeader.end(), tail.begin(), tail.end());
  const std::vector<EnginePicture> expected = EnginePictures(withHeader, kLayoutNv12, 1);
  const std::vector<ReceivedSample> got = g.sink->Samples();
  // Pictures shown before the flush may come first, and their number depends on timing, so only
  // the end is compared. With 20 samples and 12 expected pictures, got[8] would be matched with
  // expected[0].
  ASSERT_GE(got.size(), expected.size());
  ASSERT_FALSE(expected.empty());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(got[got.size() - expected.size() + i].data == expected[i].bytes) << i;
  }
  EXPECT_LT(got.size(), 24u) << "pictures across the cut are not shown";
}

// A reference clock that stands still until told to jump.
class FakeClock : public IReferenceClock {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IReferenceClock) {
      *ppv = static_cast<IReferenceClock*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Counted without ever deleting, because the clock is a local variable of the test.
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
  STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&m_refs); }
  STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
    *time = now;
    return S_OK;
  }
  // Signals at once whatever time was asked for: with a clock that stands still, anyone waiting
  // for a later time would wait forever.
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT event, DWORD_PTR* cookie) override {
    SetEvent(reinterpret_cast<HANDLE>(event));
    *cookie = 1;
    return S_OK;
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR* cookie) override {
    *cookie = 2;
    return S_OK;
  }
  STDMETHODIMP Unadvise(DWORD_PTR) override { return S_OK; }

  // Written by the test thread while the graph's threads read it. It starts at 1 s, in units of
  // 100 ns.
  volatile REFERENCE_TIME now = 10000000;

 private:
  LONG m_refs = 1;
};

TEST(VideoDecoderTiming, LatePicturesAreDroppedButNeverElevenInARow) {
  const Bytes es = Stream("interlaced.m2v");
  InputTypeSpec spec;
  DecoderGraph g(MakeMpeg2InputType(spec), RandomPieces(es, 6, 30000), {SubtypeOnly("NV12")});
  const DWORD software = 0;  // with acceleration bit 0 clear, late pictures may be dropped
  ASSERT_EQ(g.decoder->SetDxvaFlags(&software), S_OK);
  FakeClock clock;
  IMediaFilter* filter = nullptr;
  ASSERT_EQ(g.platform.graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter)), S_OK);
  ASSERT_EQ(filter->SetSyncSource(&clock), S_OK);
  filter->Release();
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g.sink->SetGate(gate);  // the first picture waits downstream while the graph starts running
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  // The stream lasts 24 * 40 ms = 0.96 s, so after a jump of 100 s even its last picture is late.
  clock.now += 1000000000;  // 100 s on: every picture from here on is far behind
  SetEvent(gate);
  ASSERT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  // Stopped before the gate is withdrawn and its handle closed, so no streaming thread can still
  // be waiting on it.
  g.platform.control->Stop();
  g.sink->SetGate(nullptr);
  CloseHandle(gate);
  const std::vector<ReceivedSample> got = g.sink->Samples();
  const std::vector<EnginePicture> expected = EnginePictures(es, kLayoutNv12, 1);
  // The first goes out (nothing is late before one has), ten are dropped, the eleventh goes.
  ASSERT_EQ(got.size(), 3u);
  // Picture 0 is shown, 1 to 10 are dropped, 11 is shown, 12 to 21 are dropped, 22 is shown, and
  // 23 is dropped as the first of a new row.
  const size_t shown[] = {0, 11, 22};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].start, expected[shown[i]].start) << i;
    EXPECT_TRUE(got[i].data == expected[shown[i]].bytes) << i;
  }
  IMediaFilter* reset = nullptr;
  g.platform.graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&reset));
  // The clock is declared after the graph and so is destroyed before it; the graph must let go of
  // it first.
  reset->SetSyncSource(nullptr);
  reset->Release();
}

TEST(VideoDecoderTiming, StartsWithin5MsOfTheLastStopAreAligned) {
  // One picture per sample (no B pictures), each with its own time: k x 40 ms + jitter.
  const Bytes es = Stream("wide_a.m2v");
  std::vector<size_t> starts;
  // Finds the picture start codes 00 00 01 00. The count has to be 6, since the jitter table and
  // the loops below are laid out for it.
  for (size_t i = 0; i + 4 <= es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) starts.push_back(i);
  ASSERT_EQ(starts.size(), 6u);
  // Both sides of the limit are covered. Picture 3 starts at 1240000 after a stop of 1290000,
  // exactly 50000 early, and is aligned; so is picture 4, at 1590000 after 1640000. Picture 5
  // starts at 2050001 after 1990000, which is 60001 late, and keeps its own time.
  const REFERENCE_TIME jitter[6] = {0, 30000, 90000, 40000, -10000, 50001};
  std::vector<ScriptedSample> script;
  for (size_t k = 0; k < 6; ++k) {
    ScriptedSample s;
    // The first sample begins at byte 0 to take in the headers ahead of the first picture; the
    // last one runs to the end of the stream.
    const size_t begin = k == 0 ? 0 : starts[k], end = k + 1 < 6 ? starts[k + 1] : es.size();
    s.data.assign(es.begin() + begin, es.begin() + end);
    s.start = static_cast<REFERENCE_TIME>(k) * 400000 + jitter[k];
    // The input stop is deliberately useless: the output stop checked below is the start plus the
    // period, not this value.
    s.stop = s.start + 1;
    s.hasStart = s.hasStop = true;
    script.push_back(std::move(s));
  }
  InputTypeSpec spec;
  spec.period = 400000;
  DecoderGraph g(MakeMpeg2InputType(spec), std::move(script), {SubtypeOnly("NV12")});
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  ASSERT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  const std::vector<ReceivedSample> got = g.sink->Samples();
  ASSERT_EQ(got.size(), 6u);
  // stop = own start + 40 ms; a start within 5 ms of the last stop takes it.
  REFERENCE_TIME lastStop = 0;
  for (size_t k = 0; k < 6; ++k) {
    const REFERENCE_TIME own = static_cast<REFERENCE_TIME>(k) * 400000 + jitter[k];
    const REFERENCE_TIME expectedStart = std::llabs(own - lastStop) <= 50000 ? lastStop : own;
    EXPECT_EQ(got[k].start, expectedStart) << k;
    EXPECT_EQ(got[k].stop, own + 400000) << k;
    // The stop follows from the picture's own time, not from the aligned start, so corrections do
    // not add up. Picture 1 starts at 400000 but stops at 830000, and picture 2 is compared with
    // that.
    lastStop = own + 400000;
  }
  EXPECT_EQ(got[1].start, 400000) << "3 ms late is aligned";
  EXPECT_EQ(got[2].start, 890000) << "6 ms late keeps its time";
}

// ---------------------------------------------------------------------------------------------
// Damaged streams end the stream like any other.

TEST(VideoDecoderRobustness, DamagedStreamsStillComplete) {
  const Bytes es = Stream("interlaced.m2v");
  // A fixed seed gives the same damage in every run, so a failure can be repeated.
  std::mt19937 random(11);
  Bytes truncated(es.begin(), es.begin() + es.size() / 2 + 777);
  Bytes flipped = es;
  // Flips one bit in every 997th byte from byte 100 on, so the damage is thin and spread over the
  // whole stream.
  for (size_t i = 100; i < flipped.size(); i += 997) flipped[i] ^= static_cast<uint8_t>(1 << (random() % 8));
  Bytes noise(300000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  Bytes startCodes;  // noise dense with start codes of every kind
  for (int i = 0; i < 20000; ++i) {
    const uint8_t unit[] = {0, 0, 1, static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                            static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
    startCodes.insert(startCodes.end(), unit, unit + sizeof unit);
  }
  Bytes header = SequenceHeaderOf(es);
  // With a valid sequence header in front, the decoder has a picture size and can get further into
  // the random units than without one.
  Bytes headedNoise = header;
  headedNoise.insert(headedNoise.end(), startCodes.begin(), startCodes.end());
  const Bytes* streams[] = {&truncated, &flipped, &noise, &startCodes, &headedNoise};
  for (size_t i = 0; i < 5; ++i) {
    InputTypeSpec spec;
    DecoderGraph g(MakeMpeg2InputType(spec), RandomPieces(*streams[i], 9, 20000), {SubtypeOnly("NV12")});
    ASSERT_EQ(g.ConnectAll(), S_OK);
    ASSERT_EQ(g.platform.control->Run(), S_OK);
    // Only the normal end is required here. Which pictures come out of damaged data is left open.
    EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE) << i;
  }
}

}  // namespace

namespace {

// Sets repeat_first_field (with top_field_first) in every second picture coding extension and,
// for an interlaced sequence, clears progressive_sequence in the sequence extension.
Bytes WithRepeatedFields(Bytes s, bool progressiveSequence) {
  int picture = 0;
  // The bound of 8 bytes covers the highest index used below, s[i + 7].
  for (size_t i = 0; i + 8 <= s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1 || s[i + 3] != 0xB5) continue;
    // The upper four bits after the extension start code tell its kind: 1 is the sequence
    // extension, 8 the picture coding extension.
    const uint8_t id = s[i + 4] >> 4;
    if (id == 1 && !progressiveSequence) s[i + 5] &= ~0x08;
    // 0x80 is top_field_first and 0x02 repeat_first_field. The counter moves only on picture
    // coding extensions, so the pictures 1, 3 and 5 of six are changed.
    if (id == 8 && picture++ % 2 == 1) s[i + 7] |= 0x82;
  }
  return s;
}

TEST(VideoDecoderTiming, RepeatFirstFieldStopTimes) {
  // ffmpeg's progressive 25 Hz stream without B pictures; every second picture repeats.
  const Bytes es = Stream("wide_a.m2v");
  struct Case {
    bool progressiveSequence;
    REFERENCE_TIME repeatedLength;  // of a picture with repeat_first_field
    DWORD repeatedFlags;
  };
  // A progressive sequence shows the frame three times with top_field_first (13818-2 6.3.10):
  // no field to repeat. An interlaced one repeats a field: half a frame period more.
  const Case cases[] = {{true, 3 * 400000, 0x4 | 0x8}, {false, 400000 + 200000, 0x4 | 0x8 | 0x40}};
  for (const Case& c : cases) {
    const Bytes stream = WithRepeatedFields(es, c.progressiveSequence);
    InputTypeSpec spec;
    spec.period = 400000;
    DecoderGraph g(MakeMpeg2InputType(spec), RandomPieces(stream, 3, 20000), {SubtypeOnly("NV12")});
    ASSERT_EQ(g.ConnectAll(), S_OK);
    ASSERT_EQ(g.platform.control->Run(), S_OK);
    ASSERT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
    const std::vector<ReceivedSample> got = g.sink->Samples();
    ASSERT_EQ(got.size(), 6u);
    REFERENCE_TIME t = 0;
    for (size_t k = 0; k < got.size(); ++k) {
      const bool repeated = k % 2 == 1;
      EXPECT_EQ(got[k].start, t) << c.progressiveSequence << " " << k;
      EXPECT_EQ(got[k].stop - got[k].start, repeated ? c.repeatedLength : 400000) << c.progressiveSequence << " " << k;
      // The mask picks out three sample flags: 0x4 for first field first, 0x8 for weave and 0x40
      // for a repeated field. Other bits are not checked.
      EXPECT_EQ(got[k].typeSpecificFlags & 0x4C, repeated ? c.repeatedFlags : 0x4 | 0x8) << c.progressiveSequence << " " << k;
      // Each picture has to start where the one before it stopped. The progressive case gives
      // starts of 0, 400000, 1600000 and 2000000, the interlaced one 0, 400000, 1000000 and
      // 1400000.
      t = got[k].stop;
      if (!c.progressiveSequence && repeated) t = got[k].start + 600000;
    }
  }
}

}  // namespace
