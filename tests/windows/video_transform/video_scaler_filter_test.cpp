// The Video Scaler filter, constructed directly, with the test doubles: the output size and its
// limits, persistence, output types by position, the aspect conversion's margins, pictures
// through a graph (no scaling within the margin, a 2x2 reduction, the visible area's corner,
// short samples) and the AVI multiplexer's timing.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "filters/video_transform/video_scaler_filter.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/recording_sink.h"
#include "tests/windows/graph_test_support.h"
#include "tests/windows/video_transform/video_transform_test_support.h"

namespace {

// The output types that the tests expect by position: NV12, YV12 and YUY2 at 0, 1 and 2 for a
// VIDEOINFOHEADER2 input, while position 0 becomes YV12 once an AVI multiplexer is connected.
const GUID kNv12 = FourccSubtype("NV12");
const GUID kYv12 = FourccSubtype("YV12");
const GUID kYuy2 = FourccSubtype("YUY2");

// A renderer that answers for an AVI multiplexer.
class AviMuxDouble : public RecordingSinkFilter, public IConfigAviMux {
 public:
  AviMuxDouble() : RecordingSinkFilter({}) {}
  // Both bases bring in IUnknown, so the macro defines one set of QueryInterface, AddRef and
  // Release, which forwards to the owner and serves either base.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // This interface is what tells the double from a plain recording sink. The cast selects the
    // IConfigAviMux part of the object, and GetInterface adds the caller's reference.
    if (riid == IID_IConfigAviMux) return GetInterface(static_cast<IConfigAviMux*>(this), ppv);
    return RecordingSinkFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  // The setters succeed and do nothing; the getters answer E_NOTIMPL and leave the out parameter
  // untouched.
  STDMETHODIMP SetMasterStream(LONG) override { return S_OK; }
  STDMETHODIMP GetMasterStream(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetOutputCompatibilityIndex(BOOL) override { return S_OK; }
  STDMETHODIMP GetOutputCompatibilityIndex(BOOL*) override { return E_NOTIMPL; }
};

// Source, scaler and sink in a graph of their own. Construction adds the filters but connects
// nothing, so a test can set the size, the aspect or the engine's allocator before Connect or Run.
struct ScalerGraph {
  ScalerGraph(const CMediaType& offered, std::vector<ScriptedSample> script, bool aviMux = false,
              RecordingSinkFilter* ownSink = nullptr) {
    HRESULT hr = S_OK;
    source = new PushSourceFilter({offered}, std::move(script));
    // Filters built on the DirectShow base classes start with a count of zero. This reference is
    // the fixture's own, beside the graph's, so the pointer stays valid until the destructor
    // releases it.
    source->AddRef();
    scaler = new VideoScalerFilter(nullptr, &hr);
    scaler->AddRef();
    // A sink handed in takes precedence over aviMux, and the fixture takes its reference in the
    // same way, so the caller passes a fresh object and does not release it.
    sink = ownSink ? ownSink : aviMux ? new AviMuxDouble() : new RecordingSinkFilter({});
    sink->AddRef();
    platform.graph->AddFilter(source, L"Source");
    platform.graph->AddFilter(scaler, L"Scaler");
    platform.graph->AddFilter(sink, L"Sink");
  }
  // Streaming must end before the filters leave the graph. RemoveFilter drops the graph's
  // reference and Release the fixture's; the platform member is destroyed after this body, so the
  // graph still exists here.
  ~ScalerGraph() {
    platform.control->Stop();
    platform.graph->RemoveFilter(source);
    platform.graph->RemoveFilter(scaler);
    platform.graph->RemoveFilter(sink);
    source->Release();
    scaler->Release();
    sink->Release();
  }
  // The input goes first because the output types are built from the connected input type.
  // ConnectDirect inserts no converter, so a failure means that the two pins themselves could not
  // agree.
  HRESULT Connect() {
    HRESULT hr = platform.graph->ConnectDirect(source->GetPin(0), scaler->GetPin(0), nullptr);
    if (FAILED(hr)) return hr;
    return platform.graph->ConnectDirect(scaler->GetPin(1), sink->GetPin(0), nullptr);
  }
  long RunToEnd() {
    // Zero is not EC_COMPLETE (1), so a graph that fails to run also fails a caller's comparison
    // with EC_COMPLETE.
    if (FAILED(platform.control->Run())) return 0;
    return WaitForGraphEnd(platform.events);
  }
  // A reference into the scaler's output pin, meaningful after Connect and valid no longer than
  // the fixture.
  const CMediaType& OutputType() { return scaler->GetPin(1)->CurrentMediaType(); }
  PlatformGraph platform;
  PushSourceFilter* source;
  VideoScalerFilter* scaler;
  RecordingSinkFilter* sink;
};

// The defaults give a 4:3 VIDEOINFOHEADER2 type. Passing 0, 0 as the aspect leaves the type
// without one, and info2 = false asks for a VIDEOINFOHEADER.
VideoTypeSpec Spec(LONG w, LONG h, DWORD ax = 4, DWORD ay = 3, bool info2 = true) {
  VideoTypeSpec s;
  s.width = w, s.height = h;
  s.aspectX = ax, s.aspectY = ay;
  s.info2 = info2;
  return s;
}

std::vector<ScriptedSample> Pictures(const std::vector<std::vector<BYTE>>& pictures, bool timed = true) {
  std::vector<ScriptedSample> script;
  for (size_t i = 0; i < pictures.size(); ++i) {
    ScriptedSample s;
    s.data = pictures[i];
    // Times are in units of 100 ns, so each picture lasts 40 ms and starts where the one before
    // stops: picture 1 runs from 400000 to 800000. With timed = false the values stay filled in
    // but are flagged absent.
    s.start = static_cast<REFERENCE_TIME>(i) * 400000, s.stop = s.start + 400000;
    s.hasStart = s.hasStop = timed;
    script.push_back(std::move(s));
  }
  return script;
}

HRESULT SetSize(VideoScalerFilter* f, LONG w, LONG h) {
  const ScalerSize size = {w, h};
  return static_cast<IVideoScalerSettings*>(f)->SetSize(&size);
}

// Each side must lie within 16 to 4096, or both must be 0. A lone zero, as in 0x8, is refused. The
// second half shows that a running graph locks the size but not the aspect.
TEST(VideoScalerSettings, OutputSizeLimitsAndWrongState) {
  ScalerGraph g(MakeVideoType(Spec(720, 480)), {});
  struct Case {
    LONG w, h;
    HRESULT expected;
  } cases[] = {{0, 0, S_OK},           {16, 4096, S_OK},       {4096, 16, S_OK},     {352, 240, S_OK},
               {15, 240, E_INVALIDARG}, {352, 4097, E_INVALIDARG}, {-16, 0, E_INVALIDARG},
               {0, 8, E_INVALIDARG},    {100000, 100000, E_INVALIDARG}};
  for (const Case& c : cases) {
    EXPECT_EQ(SetSize(g.scaler, c.w, c.h), c.expected) << c.w << "x" << c.h;
    // Cleared for each case, so that a width left from the case before cannot satisfy the check.
    ScalerSize size = {};
    static_cast<IVideoScalerSettings*>(g.scaler)->GetSize(&size);
    if (c.expected == S_OK) EXPECT_EQ(size.width, c.w);
  }
  ScalerSize before = {};
  static_cast<IVideoScalerSettings*>(g.scaler)->GetSize(&before);
  ASSERT_EQ(g.Connect(), S_OK);
  // The script is empty, but the end of the stream does not stop a graph, so the filter is still
  // in the running state for the calls below.
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  EXPECT_EQ(SetSize(g.scaler, 720, 576), VFW_E_WRONG_STATE);
  // The aspect, unlike the size, is accepted while running, and the values read back below must be
  // the new ones.
  EXPECT_EQ(g.scaler->SetAspect(16, 9, 2), S_OK);
  ScalerSize after = {};
  static_cast<IVideoScalerSettings*>(g.scaler)->GetSize(&after);
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(after.height, before.height);
  LONG x = 0, y = 0, mode = 0;
  g.scaler->GetAspect(&x, &y, &mode);
  EXPECT_EQ(x, 16);
  EXPECT_EQ(y, 9);
  EXPECT_EQ(mode, 2);
}

// The size makes a round trip through a stream: it marks the filter dirty, Save writes a fixed
// 64-byte record, and a second filter loads it. A record one byte short must then leave that
// second filter as it was.
TEST(VideoScalerSettings, SixtyFourBytePersistenceAndPages) {
  HRESULT hr = S_OK;
  VideoScalerFilter* f = new VideoScalerFilter(nullptr, &hr);
  f->AddRef();
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(f->IsDirty(), S_FALSE);
  ASSERT_EQ(SetSize(f, 640, 360), S_OK);
  EXPECT_EQ(f->IsDirty(), S_OK);
  IStream* stream = nullptr;
  // TRUE makes the stream own its memory block, which goes with the last Release.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  // TRUE asks Save to clear the dirty flag, which the next check relies on.
  ASSERT_EQ(f->Save(stream, TRUE), S_OK);
  EXPECT_EQ(f->IsDirty(), S_FALSE);
  ULARGE_INTEGER max = {};
  f->GetSizeMax(&max);
  EXPECT_EQ(max.QuadPart, 64u);
  STATSTG stat = {};
  stream->Stat(&stat, STATFLAG_NONAME);
  ASSERT_EQ(stat.cbSize.QuadPart, 64u);
  HGLOBAL global = nullptr;
  // The handle still belongs to the stream, so it is locked and unlocked here but not freed.
  GetHGlobalFromStream(stream, &global);
  const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(global));
  // Width and height are little-endian and start at bytes 0 and 4: 640 is 0x0280, stored as 0x80,
  // 0x02, and 360 is 0x0168, stored as 0x68, 0x01.
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 640);
  EXPECT_EQ(bytes[4] | bytes[5] << 8, 360);
  // The rest of the record must be zero, so unused bytes cannot carry stray memory into a saved
  // graph.
  for (int i = 8; i < 64; ++i) EXPECT_EQ(bytes[i], 0) << i;
  GlobalUnlock(global);
  VideoScalerFilter* other = new VideoScalerFilter(nullptr, &hr);
  other->AddRef();
  LARGE_INTEGER zero = {};
  // Save leaves the position at the end of the stream; without the rewind Load would find no
  // bytes.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(other->Load(stream), S_OK);
  ScalerRecord record = {};
  ASSERT_EQ(static_cast<IVideoScalerProperties*>(other)->GetSize(&record), S_OK);
  EXPECT_EQ(record.width, 640);
  EXPECT_EQ(record.height, 360);
  // A record of 63 bytes: E_FAIL, the size stays.
  IStream* shortStream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &shortStream), S_OK);
  // These bytes begin with a valid size, 16x16, so only the length can be the reason for refusal.
  // A filter that applied the record before checking its length would report 16 below instead of
  // 640.
  const BYTE few[63] = {16, 0, 0, 0, 16};
  shortStream->Write(few, sizeof few, nullptr);
  shortStream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(other->Load(shortStream), E_FAIL);
  static_cast<IVideoScalerProperties*>(other)->GetSize(&record);
  EXPECT_EQ(record.width, 640);
  CAUUID pages = {};
  ASSERT_EQ(f->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 2u);
  EXPECT_EQ(pages.pElems[0], CLSID_VyxVideoScalerPage);
  EXPECT_EQ(pages.pElems[1], CLSID_VyxVideoScalerSecondPage);
  // GetPages allocates the array for the caller, who frees it.
  CoTaskMemFree(pages.pElems);
  // The row sink is handed over, never asked for.
  IUnknown* unknown = nullptr;
  EXPECT_EQ(f->QueryInterface(IID_IVideoScalerSettings, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
  shortStream->Release();
  stream->Release();
  other->Release();
  f->Release();
}

TEST(VideoScalerSettings, LoadWhileRunningIsTheWrongState) {
  ScalerGraph g(MakeVideoType(Spec(720, 480)), {});
  ASSERT_EQ(g.Connect(), S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(g.scaler->Save(stream, FALSE), S_OK);
  // Paused is already enough for Load to be refused; the graph need not reach the running state.
  ASSERT_EQ(g.platform.control->Pause(), S_OK);
  LARGE_INTEGER zero = {};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(g.scaler->Load(stream), VFW_E_WRONG_STATE);
  stream->Release();
}

// One row: the input type, the size asked for, the output position to query, and the type expected
// there.
struct TypeCase {
  VideoTypeSpec in;
  bool aviMux;
  int position;
  GUID subtype;
  bool info2;
  LONG outW, outH;  // the size set, 0 for the input's
  LONG bitmapW, bitmapH;
  LONG pelsX, pelsY;  // VIDEOINFOHEADER outputs only
};

TEST(VideoScalerTypes, PositionsSizesAndDisplayAspect) {
  // In the rows for 500x300 and 500x298, 512 is the next multiple of 16 and 300 the next multiple
  // of 4. Pixels per metre encode the shape: 3 * 720 by 4 * 480 makes the picture 1/3 m by 1/4 m,
  // which is 4:3. Halving 640 columns to 320 halves a given 4000 to 2000, because the picture
  // keeps its physical width.
  const TypeCase cases[] = {
      {Spec(720, 480), false, 0, kNv12, true, 0, 0, 720, 480, 0, 0},
      {Spec(720, 480), true, 0, kYv12, true, 0, 0, 720, 480, 0, 0},
      {Spec(720, 480), false, 1, kYv12, true, 0, 0, 720, 480, 0, 0},
      {Spec(720, 480), false, 2, kYuy2, true, 0, 0, 720, 480, 0, 0},
      {Spec(720, 480), false, 3, kNv12, false, 0, 0, 720, 480, 0, 0},
      {Spec(720, 480), false, 5, kYuy2, false, 0, 0, 720, 480, 0, 0},
      {Spec(720, 480), false, 0, kNv12, true, 500, 300, 512, 300, 0, 0},
      {Spec(720, 480), false, 0, kNv12, true, 500, 298, 512, 300, 0, 0},
      // VIDEOINFOHEADER: a TV size without pixels per metre is 4:3; positions 3-5 as 0-2.
      {Spec(720, 480, 0, 0, false), true, 0, kYv12, false, 0, 0, 720, 480, 3 * 720, 4 * 480},
      {Spec(704, 576, 0, 0, false), false, 4, kYv12, false, 352, 288, 352, 288, 3 * 352, 4 * 288},
      // Other sizes keep their display aspect; given pixels per metre are scaled.
      {Spec(640, 480, 0, 0, false), false, 0, kNv12, false, 320, 240, 320, 240, 500, 500},
      {Spec(640, 480, 4000, 3000, false), false, 0, kNv12, false, 320, 480, 320, 480, 2000, 3000},
  };
  for (const TypeCase& c : cases) {
    ScalerGraph g(MakeVideoType(c.in), {}, c.aviMux);
    ASSERT_EQ(SetSize(g.scaler, c.outW, c.outH), S_OK);
    // The input alone is enough to list output types, so rows without the multiplexer leave the
    // sink unconnected.
    ASSERT_EQ(g.platform.graph->ConnectDirect(g.source->GetPin(0), g.scaler->GetPin(0), nullptr), S_OK);
    // The AVI multiplexer is known to the output pin once it connects.
    if (c.aviMux) ASSERT_EQ(g.platform.graph->ConnectDirect(g.scaler->GetPin(1), g.sink->GetPin(0), nullptr), S_OK);
    CMediaType t;
    ASSERT_EQ(g.scaler->GetMediaType(c.position, &t), S_OK);
    const std::string what = std::to_string(c.in.width) + "x" + std::to_string(c.in.height) + " position " +
                             std::to_string(c.position);
    EXPECT_EQ(t.subtype, c.subtype) << what;
    EXPECT_EQ(t.formattype == FORMAT_VideoInfo2, c.info2) << what;
    const BITMAPINFOHEADER* h = Header(t);
    EXPECT_EQ(h->biWidth, c.bitmapW) << what;
    EXPECT_EQ(h->biHeight, c.bitmapH) << what;
    // YUY2 takes 16 bits per pixel, the 4:2:0 formats 12 on average: 720x480 needs 691200 bytes in
    // YUY2 and 518400 in NV12 or YV12.
    const ULONG bits = c.subtype == kYuy2 ? 16 : 12;
    EXPECT_EQ(t.lSampleSize, bits * c.bitmapW * c.bitmapH / 8) << what;
    EXPECT_EQ(h->biSizeImage, t.lSampleSize) << what;
    // Rows with pelsX = 0 make no claim about pixels per metre, even where the output is a
    // VIDEOINFOHEADER.
    if (!c.info2 && c.pelsX) {
      EXPECT_EQ(h->biXPelsPerMeter, c.pelsX) << what;
      EXPECT_EQ(h->biYPelsPerMeter, c.pelsY) << what;
    }
  }
  ScalerGraph g(MakeVideoType(Spec(720, 480)), {});
  ASSERT_EQ(g.platform.graph->ConnectDirect(g.source->GetPin(0), g.scaler->GetPin(0), nullptr), S_OK);
  CMediaType t;
  EXPECT_EQ(g.scaler->GetMediaType(-1, &t), E_INVALIDARG);
  // VFW_S_NO_MORE_ITEMS is a success code, so the exact value has to be compared; SUCCEEDED would
  // not show that the list has ended.
  EXPECT_EQ(g.scaler->GetMediaType(6, &t), VFW_S_NO_MORE_ITEMS);
}

// Pads and crops count columns or rows at one side, so the picture loses twice the number given.
struct AspectCase {
  VideoTypeSpec in;
  LONG x, y, mode;
  LONG horizontalPad, verticalPad, horizontalCrop, verticalCrop;
  int active;
  DWORD outX, outY;  // the output type's picture aspect
};

TEST(VideoScalerAspect, MarginsOfTheExamplesAndAZeroAspectInput) {
  // Mode 2 pads and mode 1 crops. A 4:3 picture in a 16:9 frame 720 wide fills 540 columns, 90
  // spare at each side, which becomes 96. Cropped instead, 360 of 480 rows remain, so 60 go at top
  // and bottom. For 5:4 the exact pad of 106.875 becomes 112. Equal aspects leave the conversion
  // inactive.
  const AspectCase cases[] = {
      {Spec(720, 480, 4, 3), 16, 9, 2, 96, 0, 0, 0, 1, 16, 9},
      {Spec(720, 480, 4, 3), 16, 9, 1, 0, 0, 0, 60, 1, 16, 9},
      {Spec(720, 480, 16, 9), 4, 3, 2, 0, 60, 0, 0, 1, 4, 3},
      {Spec(720, 480, 4, 3), 4, 3, 2, 0, 0, 0, 0, 0, 4, 3},
      // No aspect fields: the visible 720:576 (5:4) pillarboxed to 16:9.
      {Spec(720, 576, 0, 0), 16, 9, 2, 112, 0, 0, 0, 1, 16, 9},
  };
  for (const AspectCase& c : cases) {
    ScalerGraph g(MakeVideoType(c.in), {});
    ASSERT_EQ(g.scaler->SetAspect(c.x, c.y, c.mode), S_OK);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.platform.control->Pause(), S_OK);
    const AspectMargins& m = g.scaler->Margins();
    const std::string what = std::to_string(c.in.aspectX) + ":" + std::to_string(c.in.aspectY) + " to " +
                             std::to_string(c.x) + ":" + std::to_string(c.y) + " mode " + std::to_string(c.mode);
    EXPECT_EQ(m.horizontalPad, c.horizontalPad) << what;
    EXPECT_EQ(m.verticalPad, c.verticalPad) << what;
    EXPECT_EQ(m.horizontalCrop, c.horizontalCrop) << what;
    EXPECT_EQ(m.verticalCrop, c.verticalCrop) << what;
    EXPECT_EQ(m.active, c.active) << what;
    // The cast holds for a VIDEOINFOHEADER2 output, so the inputs in the table are of that kind
    // too.
    const auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(g.OutputType().pbFormat);
    // The row without aspect fields tests its margins alone; the output's aspect is not compared
    // for it.
    if (c.in.aspectX) {
      EXPECT_EQ(v->dwPictAspectRatioX, c.outX) << what;
      EXPECT_EQ(v->dwPictAspectRatioY, c.outY) << what;
    }
  }
}

// The pillarbox of 96 columns: black luma, neutral chroma; the picture scaled into the rest.
TEST(VideoScalerAspect, PillarboxedPictureHasItsBorders) {
  const LONG w = 720, h = 480;
  // A flat picture stays flat under scaling, since a weighted mean of equal values is that value.
  // Each output byte is therefore either exactly 200 or border, wherever the filter taps fall.
  std::vector<BYTE> picture(w * h * 3 / 2, 200);
  ScalerGraph g(MakeVideoType(Spec(w, h)), Pictures({picture}));
  ASSERT_EQ(g.scaler->SetAspect(16, 9, 2), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
  const auto samples = g.sink->Samples();
  ASSERT_EQ(samples.size(), 1u);
  const std::vector<BYTE>& out = samples[0].data;
  ASSERT_EQ(out.size(), picture.size());
  // Each seventh row is enough for vertical borders and keeps the test quick.
  for (LONG r = 0; r < h; r += 7)
    for (LONG x = 0; x < w; ++x) {
      const bool border = x < 96 || x >= w - 96;
      ASSERT_EQ(out[r * w + x], border ? 0 : 200) << "row " << r << " x " << x;
      // An NV12 chroma row is as many bytes wide as a luma row, one Cb/Cr pair for two columns, so
      // 96 border columns are also 96 chroma bytes and the same test on x serves both planes.
      if (r < h / 2) ASSERT_EQ(out[w * h + r * w + x], border ? 128 : 200) << "chroma row " << r << " x " << x;
    }
}

// 704 visible columns at column 8 of a 720-wide bitmap, shown at 720: copied, 8 columns of pad
// at each side.
TEST(VideoScalerStreaming, SevenHundredFourToSevenHundredTwentyPadsWithoutScaling) {
  const LONG w = 720, h = 480;
  VideoTypeSpec s = Spec(w, h);
  s.source = {8, 0, 712, 480};
  // Random content makes a shift by one column or any blending visible, which a flat picture would
  // hide.
  const std::vector<BYTE> picture = RandomNv12Picture(w, h, 7);
  ScalerGraph g(MakeVideoType(s), Pictures({picture}));
  ASSERT_EQ(SetSize(g.scaler, 720, 480), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
  const auto samples = g.sink->Samples();
  ASSERT_EQ(samples.size(), 1u);
  const std::vector<BYTE>& out = samples[0].data;
  ASSERT_EQ(out.size(), picture.size());
  for (LONG r = 0; r < h; ++r)
    for (LONG x = 0; x < w; ++x) {
      // The pad is (720 - 704) / 2 = 8 and the visible area also starts at column 8, so input and
      // output columns coincide and the same index serves both pictures.
      const bool border = x < 8 || x >= w - 8;
      ASSERT_EQ(out[r * w + x], border ? 0 : picture[r * w + x]) << "row " << r << " x " << x;
      if (r < h / 2) {
        ASSERT_EQ(out[w * h + r * w + x], border ? 128 : picture[w * h + r * w + x]) << "chroma row " << r << " x " << x;
      }
    }
}

// Half the size each way is the 2x2 mean of each block (to 1 for the levels' rounding), in
// every output format.
TEST(VideoScalerStreaming, HalfSizeIsTheTwoByTwoMeanInEachFormat) {
  const LONG w = 704, h = 480, ow = 352, oh = 240;
  const std::vector<BYTE> picture = RandomNv12Picture(w, h, 11);
  for (int position : {0, 1, 2}) {
    const GUID subtype = position == 0 ? kNv12 : position == 1 ? kYv12 : kYuy2;
    // Two pictures, because the checks below look at the second: it shows that state left by the
    // first does not disturb the next, and its times differ from zero.
    ScalerGraph g(MakeVideoType(Spec(w, h)), Pictures({picture, picture}));
    ASSERT_EQ(SetSize(g.scaler, ow, oh), S_OK);
    ASSERT_EQ(g.platform.graph->ConnectDirect(g.source->GetPin(0), g.scaler->GetPin(0), nullptr), S_OK);
    CMediaType t;
    ASSERT_EQ(g.scaler->GetMediaType(position, &t), S_OK);
    // Passing the type fixes the connection to the format under test instead of leaving the choice
    // to the pins.
    ASSERT_EQ(g.platform.graph->ConnectDirect(g.scaler->GetPin(1), g.sink->GetPin(0), &t), S_OK);
    ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
    const auto samples = g.sink->Samples();
    ASSERT_EQ(samples.size(), 2u);
    const std::vector<BYTE>& out = samples[1].data;
    ASSERT_EQ(out.size(), static_cast<size_t>(subtype == kYuy2 ? ow * oh * 2 : ow * oh * 3 / 2));
    EXPECT_EQ(samples[1].start, 400000);
    EXPECT_EQ(samples[1].stop, 800000);
    int worst = 0;
    for (LONG r = 0; r < oh; ++r)
      for (LONG x = 0; x < ow; ++x) {
        const BYTE* p = &picture[2 * r * w + 2 * x];
        // Adding 2 before the shift rounds to nearest: 10, 10, 11, 11 sum to 42, and (42 + 2) >> 2
        // gives 11.
        const int mean = (p[0] + p[1] + p[w] + p[w + 1] + 2) >> 2;
        // YUY2 holds luma in the even bytes of a row 2 * ow bytes long; the planar formats hold
        // one luma byte per column.
        const int got = subtype == kYuy2 ? out[r * 2 * ow + 2 * x] : out[r * ow + x];
        worst = std::max(worst, std::abs(got - mean));
        // Chroma has half the rows and half the columns, so its positions run out at a quarter of
        // the luma loop.
        if (r >= oh / 2 || x >= ow / 2) continue;
        for (int c = 0; c < 2; ++c) {
          // Output pair x covers input pairs 2x and 2x + 1, and a pair is two bytes, hence 4 * x.
          // The neighbour of the same component is 2 bytes on, not 1: for x = 1 and c = 0 the row
          // supplies bytes 4 and 6.
          const BYTE* q = &picture[w * h + 2 * r * w + 4 * x + c];
          const int chroma = (q[0] + q[2] + q[w] + q[w + 2] + 2) >> 2;
          int value;
          if (subtype == kNv12) {
            value = out[ow * oh + r * ow + 2 * x + c];
          } else if (subtype == kYv12) {
            // Cr plane first.
            value = out[ow * oh + (c == 1 ? 0 : ow * oh / 4) + r * (ow / 2) + x];
          } else {
            // YUY2 has a chroma row for each picture row, so the 2x2 mean of 4:2:0 chroma is not
            // its expected value; luma alone is checked for it.
            continue;
          }
          worst = std::max(worst, std::abs(value - chroma));
        }
      }
    EXPECT_LE(worst, 1) << "position " << position;
  }
}

// A sample shorter than its type's picture is not read.
TEST(VideoScalerStreaming, ShortSampleIsDropped) {
  const LONG w = 720, h = 480;
  std::vector<BYTE> picture = RandomNv12Picture(w, h, 2);
  // Just the luma plane, 345600 of the 518400 bytes that the type calls for.
  std::vector<BYTE> cut(picture.begin(), picture.begin() + w * h);
  ScalerGraph g(MakeVideoType(Spec(w, h)), Pictures({cut, picture}));
  ASSERT_EQ(SetSize(g.scaler, 352, 240), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
  const auto samples = g.sink->Samples();
  ASSERT_EQ(samples.size(), 1u);
  // The survivor keeps its own time; the dropped picture neither shifts it nor ends the stream
  // with an error.
  EXPECT_EQ(samples[0].start, 400000);
}

// An allocator that attaches a type to every buffer it hands out, as a renderer does when it
// changes the format under its upstream filter; the buffers keep the size agreed at connection.
class TypeAttachingAllocator : public CUnknown, public IMemAllocator {
 public:
  TypeAttachingAllocator(IMemAllocator* inner, const CMediaType& attached)
      : CUnknown(L"Type-attaching allocator", nullptr), m_inner(inner), m_attached(attached) {
    // The wrapper holds its own reference to the inner allocator until its destructor, so the
    // creator may release its own at once.
    m_inner->AddRef();
  }
  ~TypeAttachingAllocator() override { m_inner->Release(); }
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // IMemAllocator has to lead to the wrapper. If the request reached the inner allocator, its
    // buffers would go out without the attached type.
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    return m_inner->SetProperties(request, actual);
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override { return m_inner->GetProperties(props); }
  STDMETHODIMP Commit() override { return m_inner->Commit(); }
  STDMETHODIMP Decommit() override { return m_inner->Decommit(); }
  STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override {
    const HRESULT hr = m_inner->GetBuffer(sample, start, stop, flags);
    // Done after success alone, since a failed GetBuffer, as after Decommit, supplies no sample to
    // mark.
    if (SUCCEEDED(hr)) (*sample)->SetMediaType(&m_attached);
    return hr;
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override { return m_inner->ReleaseBuffer(sample); }

 private:
  IMemAllocator* m_inner;
  CMediaType m_attached;
};

class TypeAttachingSinkPin : public RecordingSinkPin {
 public:
  TypeAttachingSinkPin(RecordingSinkFilter* filter, CCritSec* lock, HRESULT* phr, const CMediaType& attached)
      : RecordingSinkPin(filter, lock, phr), m_attached(attached) {}
  // Lets the recording pin supply its usual allocator and returns a wrapper round it, so
  // connection and buffer sizes are negotiated as usual and the difference shows first in
  // GetBuffer.
  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override {
    CheckPointer(allocator, E_POINTER);
    IMemAllocator* inner = nullptr;
    const HRESULT hr = RecordingSinkPin::GetAllocator(&inner);
    if (FAILED(hr)) return hr;
    auto* attaching = new TypeAttachingAllocator(inner, m_attached);
    inner->Release();
    // The new wrapper has a count of zero; this query gives it its first reference, which belongs
    // to the caller. Calling the non-delegating form is enough because the wrapper has no outer
    // object.
    return attaching->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
  }

 private:
  CMediaType m_attached;
};

class TypeAttachingSink : public RecordingSinkFilter {
 public:
  explicit TypeAttachingSink(const CMediaType& attached) : RecordingSinkFilter({}) {
    HRESULT hr = S_OK;
    // The pin is swapped in the constructor, before the filter joins a graph, so the scaler
    // connects to the attaching pin from the start.
    ReplacePin(new TypeAttachingSinkPin(this, Lock(), &hr, attached));
  }
};

// A type attached to the output buffers whose picture needs more bytes than the buffers hold
// (352x288 in buffers made for 352x240): nothing is written into them and nothing is delivered,
// and the stream still ends.
TEST(VideoScalerStreaming, OutputSampleTooSmallForItsTypeIsNotWritten) {
  const LONG w = 720, h = 480;
  std::vector<BYTE> picture = RandomNv12Picture(w, h, 3);
  // In NV12 the attached 352x288 needs 152064 bytes, while buffers agreed for 352x240 hold 126720.
  ScalerGraph g(MakeVideoType(Spec(w, h)), Pictures({picture, picture}), false,
                new TypeAttachingSink(MakeVideoType(Spec(352, 288))));
  ASSERT_EQ(SetSize(g.scaler, 352, 240), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
  EXPECT_EQ(g.sink->Samples().size(), 0u);
  // The scaler drops the picture without reporting a failure upstream, so the source goes on to
  // the end of its script.
  EXPECT_EQ(g.source->Pin()->lastDeliveryResult, S_OK);
}

}  // namespace

// Stands at global scope, between two unnamed namespaces: inside one of them it would be a
// different type from a global one that the filter's class names as a friend. The engine pointer
// it returns is borrowed from the filter.
struct VideoScalerFilterTestAccess {
  static ScalerEngine* Engine(VideoScalerFilter* filter) { return filter->m_engine; }
};

namespace {

// The engine cannot allocate its chain: Receive answers E_OUTOFMEMORY and nothing is
// delivered; with allocation back the next stream scales again.
TEST(VideoScalerStreaming, ChainAllocationFailureIsOutOfMemory) {
  const LONG w = 720, h = 480;
  std::vector<BYTE> picture = RandomNv12Picture(w, h, 4);
  ScalerGraph g(MakeVideoType(Spec(w, h)), Pictures({picture, picture}));
  ASSERT_EQ(SetSize(g.scaler, 352, 240), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  ScalerEngine* engine = VideoScalerFilterTestAccess::Engine(g.scaler);
  ASSERT_NE(engine, nullptr);
  // Replaced before Run, while no streaming thread uses the engine.
  engine->allocate = [](size_t) -> void* { return nullptr; };
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  // The source delivers on its own thread, so the result is polled, for about 2 seconds at most.
  // Waiting for the end of the graph would not do, since a failed delivery need not lead to
  // EC_COMPLETE.
  for (int i = 0; i < 200 && g.source->Pin()->lastDeliveryResult == S_OK; ++i) Sleep(10);
  EXPECT_EQ(g.source->Pin()->lastDeliveryResult, E_OUTOFMEMORY);
  g.platform.control->Stop();
  EXPECT_EQ(g.sink->Samples().size(), 0u);

  // Restored after Stop, when streaming has ended. The same graph then runs again without
  // reconnecting, and both pictures of the script must arrive.
  engine->allocate = std::malloc;
  ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
  EXPECT_EQ(g.sink->Samples().size(), 2u);
}

// Before an AVI multiplexer: pictures without times are dropped, starts never go back before
// the last stop, and a stop always follows its start.
TEST(VideoScalerStreaming, AviMultiplexerTiming) {
  const LONG w = 64, h = 32;
  const std::vector<BYTE> p = RandomNv12Picture(w, h, 5);
  std::vector<ScriptedSample> script = Pictures({p, p, p, p, p});
  // Clearing the flags makes the times absent, whatever values remain in start and stop.
  script[1].hasStart = script[1].hasStop = false;
  script[2].start = 300000, script[2].stop = 300000;  // starts before the last stop, no length
  script[3].hasStop = false;
  script[3].start = 2000000;
  script[4].start = 2400000, script[4].stop = 2800000;
  ScalerGraph g(MakeVideoType(Spec(w, h)), script, true);
  ASSERT_EQ(g.Connect(), S_OK);
  // No type was passed to Connect, so YV12 comes from the scaler having recognised the
  // multiplexer.
  EXPECT_EQ(g.OutputType().subtype, kYv12);
  ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
  const auto samples = g.sink->Samples();
  ASSERT_EQ(samples.size(), 4u);
  // Traced by script entry: 0 passes unchanged; 1 has no times and is dropped; 2 starts at 300000,
  // is moved up to the last stop, 400000, and gets the shortest length, stopping at 400001; 3 has
  // no stop and gets 2000001; 4 passes unchanged.
  const REFERENCE_TIME starts[] = {0, 400000, 2000000, 2400000}, stops[] = {400000, 400001, 2000001, 2800000};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(samples[i].start, starts[i]) << i;
    EXPECT_EQ(samples[i].stop, stops[i]) << i;
    EXPECT_FALSE(samples[i].hasMediaTime) << i;
  }
  // Without the multiplexer the untimed picture goes on.
  ScalerGraph plain(MakeVideoType(Spec(w, h)), Pictures({p, p}, false));
  ASSERT_EQ(plain.Connect(), S_OK);
  ASSERT_EQ(plain.RunToEnd(), EC_COMPLETE);
  // Both pictures lack times, so a rule meant for the multiplexer that leaked into this path would
  // leave none.
  EXPECT_EQ(plain.sink->Samples().size(), 2u);
}

TEST(VideoScalerTypes, InputTypesAndOutputCheck) {
  HRESULT hr = S_OK;
  VideoScalerFilter* f = new VideoScalerFilter(nullptr, &hr);
  f->AddRef();
  for (const char* code : {"NV12", "IYUV", "YV12", "YVU9", "UYVY", "YUY2"}) {
    VideoTypeSpec s = Spec(720, 480);
    s.fourcc = code;
    const CMediaType t = MakeVideoType(s);
    EXPECT_EQ(f->CheckInputType(&t), S_OK) << code;
    // The same type is tried as input and output. All six codes are accepted as input, but YVU9
    // and UYVY are refused as output.
    EXPECT_EQ(f->CheckTransform(&t, &t), std::string(code) == "NV12" || std::string(code) == "YV12" ||
                                                 std::string(code) == "IYUV" || std::string(code) == "YUY2"
                                             ? S_OK
                                             : VFW_E_TYPE_NOT_ACCEPTED)
        << code;
  }
  VideoTypeSpec s = Spec(720, 480);
  s.fourcc = "I420";  // IYUV as the platform's AVI splitter names it
  const CMediaType i420 = MakeVideoType(s);
  EXPECT_EQ(f->CheckInputType(&i420), S_OK);
  s.fourcc = "RGB4";
  const CMediaType other = MakeVideoType(s);
  EXPECT_EQ(f->CheckInputType(&other), E_INVALIDARG);
  CMediaType shortFormat = MakeVideoType(Spec(720, 480));
  // Shortens just the declared length; the block itself stays whole. A VIDEOINFOHEADER2 takes 112
  // bytes, so 100 would cut into its bitmap header, and the type must be refused by its length.
  shortFormat.cbFormat = 100;
  EXPECT_EQ(f->CheckInputType(&shortFormat), E_INVALIDARG);
  f->Release();
}

}  // namespace
