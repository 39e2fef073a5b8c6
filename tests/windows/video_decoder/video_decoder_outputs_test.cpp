// What leaves the Video Decoder besides "Video Out" samples: pushed caption pairs on "~CC Out"
// (from its queue thread, with "Video Out" connected or not), the rows a row sink takes through
// IUpstreamControl, and the still image of the picture last shown.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "tests/windows/video_decoder/video_decoder_test_support.h"

namespace {

Bytes Stream(const char* name) { return ReadBytes(DecoderFixtureDir() + "/" + name); }

CMediaType Line21Type() {
  CMediaType t;
  t.InitMediaType();
  t.majortype = kMediaTypeLine21;
  t.subtype = kSubtypeLine21BytePair;
  t.formattype = GUID_NULL;
  return t;
}

// Source -> decoder -> sink with "~CC Out" on a second sink; the source waits for its gate.
struct CaptionGraph {
  explicit CaptionGraph(bool connectVideo)
      : graph(MakeMpeg2InputType(InputTypeSpec{}), RandomPieces(Stream("interlaced.m2v"), 8, 30000),
              {SubtypeOnly("NV12")}) {
    captions = new RecordingSinkFilter({Line21Type()});
    captions->AddRef();
    graph.platform.graph->AddFilter(captions, L"Captions");
    gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    graph.source->SetStartGate(gate);
    EXPECT_EQ(graph.platform.graph->ConnectDirect(graph.source->GetPin(0), graph.decoder->GetPin(0), nullptr), S_OK);
    if (connectVideo) {
      EXPECT_EQ(graph.platform.graph->ConnectDirect(graph.decoder->GetPin(1), graph.sink->GetPin(0), nullptr), S_OK);
    } else {
      graph.platform.graph->RemoveFilter(graph.sink);  // an unconnected renderer never completes
    }
    EXPECT_EQ(graph.platform.graph->ConnectDirect(graph.decoder->GetPin(2), captions->GetPin(0), nullptr), S_OK);
    EXPECT_EQ(graph.decoder->InputPin()->QueryInterface(IID_ICaptionInput, reinterpret_cast<void**>(&input)), S_OK);
  }
  ~CaptionGraph() {
    graph.platform.control->Stop();
    graph.source->SetStartGate(nullptr);
    CloseHandle(gate);
    input->Release();
    graph.platform.graph->RemoveFilter(captions);
    captions->Release();
  }
  // Paused (the ring is emptied when streaming starts), pairs pushed, then run to the end.
  void RunWith(const std::function<void()>& push) {
    ASSERT_EQ(graph.platform.control->Pause(), S_OK);
    push();
    SetEvent(gate);
    ASSERT_EQ(graph.platform.control->Run(), S_OK);
    ASSERT_EQ(WaitForGraphEnd(graph.platform.events), EC_COMPLETE);
    // The caption queue delivers on its own thread: wait for its end of stream too.
    for (int i = 0; i < 300 && captions->EndOfStreamCount() == 0; ++i) Sleep(10);
  }

  DecoderGraph graph;
  RecordingSinkFilter* captions = nullptr;
  ICaptionInput* input = nullptr;
  HANDLE gate = nullptr;
};

WORD PairOf(const ReceivedSample& s) { return static_cast<WORD>(s.data[0] | s.data[1] << 8); }

TEST(VideoDecoderCaptions, PushedPairsLeaveWithThePictureOfTheirTimeOnTheQueueThread) {
  CaptionGraph g(true);
  g.RunWith([&] {
    const LONGLONG halfMsAfter = 400000 + 5000, twoMsAfter = 800000 + 20000;
    EXPECT_EQ(g.input->PushCaptionPair(0x2C94, nullptr), S_OK);
    EXPECT_EQ(g.input->PushCaptionPair(0, &halfMsAfter), S_OK);  // a pair of 0 is ignored
    EXPECT_EQ(g.input->PushCaptionPair(0xC2C1, &halfMsAfter), S_OK);
    EXPECT_EQ(g.input->PushCaptionPair(0x4443, &twoMsAfter), S_OK);
    // After the last picture (23 x 40 ms) only a pair within 1 ms of it is ever due.
    const LONGLONG afterLast = 23 * 400000 + 5000, tooLate = 23 * 400000 + 20000;
    EXPECT_EQ(g.input->PushCaptionPair(0x4645, &afterLast), S_OK);
    EXPECT_EQ(g.input->PushCaptionPair(0x4847, &tooLate), S_OK);
  });
  const std::vector<ReceivedSample> got = g.captions->Samples();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(PairOf(got[3]), 0x4645);
  EXPECT_EQ(got[3].start, 23 * 400000 + 5000);
  // An untimed pair is due at once and takes the time of the picture it leaves with.
  EXPECT_EQ(PairOf(got[0]), 0x2C94);
  EXPECT_EQ(got[0].start, 0);
  EXPECT_EQ(PairOf(got[1]), 0xC2C1);
  EXPECT_EQ(got[1].start, 405000);
  EXPECT_EQ(got[1].stop, 405001);
  // 2 ms after picture 2 is not due with it: it waits for picture 3 and keeps its own time.
  EXPECT_EQ(PairOf(got[2]), 0x4443);
  EXPECT_EQ(got[2].start, 820000);
  for (const ReceivedSample& s : got) {
    EXPECT_EQ(s.data.size(), 2u);
    EXPECT_NE(s.threadId, g.graph.source->Pin()->workerThreadId) << "delivered from the queue's thread";
  }
  EXPECT_EQ(g.graph.sink->Samples().size(), 24u);
}

TEST(VideoDecoderCaptions, AFullRingKeepsTheNewest127) {
  CaptionGraph g(true);
  g.RunWith([&] {
    for (LONGLONG i = 0; i < 130; ++i) g.input->PushCaptionPair(static_cast<WORD>(0x100 + i), &i);
  });
  const std::vector<ReceivedSample> got = g.captions->Samples();
  ASSERT_EQ(got.size(), 127u);
  EXPECT_EQ(PairOf(got[0]), 0x103);
  EXPECT_EQ(PairOf(got.back()), 0x100 + 129);
}

TEST(VideoDecoderCaptions, CaptionsFlowWithVideoOutUnconnected) {
  CaptionGraph g(false);
  g.RunWith([&] {
    for (LONGLONG k = 0; k < 3; ++k) {
      const LONGLONG t = k * 400000;
      g.input->PushCaptionPair(static_cast<WORD>(0x8080 + k), &t);
    }
  });
  const std::vector<ReceivedSample> got = g.captions->Samples();
  ASSERT_EQ(got.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(PairOf(got[k]), 0x8080 + k);
    EXPECT_EQ(got[k].start, static_cast<LONGLONG>(k) * 400000);
  }
  EXPECT_TRUE(g.graph.sink->Samples().empty());
}

// ---------------------------------------------------------------------------------------------
// Row sink

class TestRowSink : public IRowSink {
 public:
  enum class Policy { Accept, RefuseOdd };
  TestRowSink(Policy policy, bool keepBands, int32_t width, int32_t height)
      : m_policy(policy), m_keepBands(keepBands), m_width(width), m_height(height) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
  STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }

  STDMETHODIMP BeginFrame(RowSinkFrame* frame, DWORD* bandMode) override {
    ++begins;
    if (m_inFrame) ++contractBreaks;
    const bool refuse = m_policy == Policy::RefuseOdd && (begins % 2 == 0);
    if (refuse) return S_FALSE;
    m_frame = *frame;
    m_band = (*bandMode & 0x10) && m_keepBands;
    if (*bandMode & 0x10) ++bandOffers;
    if (!m_keepBands) *bandMode &= ~0x10u;
    m_inFrame = true;
    m_lastRow = -1;
    m_picture.assign(static_cast<size_t>(m_width) * m_height * 3 / 2, 0);
    starts.push_back(frame->startTime);
    videoFlags.push_back(frame->videoFlags);
    // Rows decoded before the picture began (a reference shown later) are there already.
    for (DWORD r = 0; r < frame->rowsDecoded; ++r) CopyRows(static_cast<int32_t>(r), false);
    return S_OK;
  }
  STDMETHODIMP RowsDone(DWORD* rows) override {
    if (!m_inFrame) ++contractBreaks;
    const int32_t count = static_cast<int32_t>(rows[0]), first = static_cast<int32_t>(rows[1]);
    if (first < m_lastRow) ++contractBreaks;
    m_lastRow = first;
    for (int32_t r = first; r < first + count && r < m_height / 16; ++r) CopyRows(r, m_band);
    return S_OK;
  }
  STDMETHODIMP EndFrame() override {
    if (!m_inFrame) ++contractBreaks;
    m_inFrame = false;
    pictures.push_back(m_picture);
    return S_OK;
  }

  std::vector<Bytes> pictures;
  std::vector<LONGLONG> starts;
  std::vector<DWORD> videoFlags;
  int begins = 0, bandOffers = 0, contractBreaks = 0;
  LONG refs = 1;

 private:
  // Macroblock row r: from its place in the planes, or from the band at their top.
  void CopyRows(int32_t r, bool band) {
    const int32_t stride = static_cast<int32_t>(m_frame.stride);
    for (int32_t y = 0; y < 16; ++y) {
      const BYTE* luma = m_frame.luma + static_cast<ptrdiff_t>(band ? y : r * 16 + y) * stride;
      std::memcpy(&m_picture[static_cast<size_t>(r * 16 + y) * m_width], luma, m_width);
    }
    for (int32_t y = 0; y < 8; ++y) {
      const BYTE* chroma = m_frame.chroma + static_cast<ptrdiff_t>(band ? y : r * 8 + y) * stride;
      std::memcpy(&m_picture[static_cast<size_t>(m_height + r * 8 + y) * m_width], chroma, m_width);
    }
  }

  Policy m_policy;
  bool m_keepBands;
  int32_t m_width, m_height;
  RowSinkFrame m_frame{};
  bool m_band = false, m_inFrame = false;
  int32_t m_lastRow = -1;
  Bytes m_picture;
};

TEST(VideoDecoderRowSink, TheSinkReadsTheBytesVideoOutWouldCarry) {
  const Bytes es = Stream("interlaced.m2v");
  const std::vector<EnginePicture> expected = EnginePictures(es, kLayoutNv12, 1);
  ASSERT_EQ(expected.size(), 24u);
  struct Case {
    TestRowSink::Policy policy;
    bool keepBands;
  };
  const Case cases[] = {{TestRowSink::Policy::Accept, true},
                        {TestRowSink::Policy::Accept, false},
                        {TestRowSink::Policy::RefuseOdd, true}};
  for (const Case& c : cases) {
    TestRowSink rows(c.policy, c.keepBands, 720, 576);
    DecoderGraph g(MakeMpeg2InputType(InputTypeSpec{}), RandomPieces(es, 12, 30000), {SubtypeOnly("NV12")});
    ASSERT_EQ(g.ConnectAll(), S_OK);
    IUpstreamControl* control = nullptr;
    ASSERT_EQ(g.decoder->OutputPin()->QueryInterface(IID_IUpstreamControl, reinterpret_cast<void**>(&control)), S_OK);
    ASSERT_EQ(control->SetRowSink(&rows), S_OK);
    EXPECT_GT(rows.refs, 1) << "the decoder keeps a reference";
    ASSERT_EQ(g.platform.control->Run(), S_OK);
    ASSERT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
    g.platform.control->Stop();
    EXPECT_EQ(rows.refs, 1) << "released at Stop";
    control->Release();
    EXPECT_EQ(rows.contractBreaks, 0);
    EXPECT_EQ(rows.begins, 24);
    const std::vector<ReceivedSample> own = g.sink->Samples();
    // Every picture arrives once: through the sink when it took it, else on "Video Out".
    size_t taken = 0, delivered = 0;
    for (size_t i = 0; i < 24; ++i) {
      const bool refused = c.policy == TestRowSink::Policy::RefuseOdd && i % 2 == 1;
      if (refused) {
        ASSERT_LT(delivered, own.size());
        EXPECT_TRUE(own[delivered].data == expected[i].bytes) << i;
        EXPECT_EQ(own[delivered].start, expected[i].start) << i;
        ++delivered;
      } else {
        ASSERT_LT(taken, rows.pictures.size());
        EXPECT_TRUE(rows.pictures[taken] == expected[i].bytes) << i << " keep bands " << c.keepBands;
        EXPECT_EQ(rows.starts[taken], expected[i].start) << i;
        ++taken;
      }
    }
    EXPECT_EQ(own.size(), delivered);
    EXPECT_EQ(rows.pictures.size(), taken);
    EXPECT_GT(rows.bandOffers, 0) << "B pictures are decoded in bands";
  }
}

// ---------------------------------------------------------------------------------------------
// Still image

TEST(VideoDecoderStillImage, CurrentImageIsTheLastPictureShown) {
  // Progressive pictures: an interlaced one is comb-filtered on its way into the still image.
  const Bytes es = Stream("large.m2v");
  DecoderGraph g(MakeMpeg2InputType(InputTypeSpec{}), RandomPieces(es, 13, 30000), {SubtypeOnly("NV12")});
  ASSERT_EQ(g.ConnectAll(), S_OK);
  BITMAPINFOHEADER* image = nullptr;
  EXPECT_EQ(g.decoder->GetCurrentImage(&image), VFW_E_WRONG_STATE) << "stopped";
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  ASSERT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  ASSERT_EQ(g.platform.control->Pause(), S_OK);
  LONG w = 0, h = 0;
  ASSERT_EQ(g.decoder->GetPictureSize(&w, &h), S_OK);
  ASSERT_EQ(w, 720);
  ASSERT_EQ(h, 576);
  Bytes yuy2(static_cast<size_t>(w) * h * 2);
  ASSERT_EQ(g.decoder->CopyCurrentPicture(yuy2.data()), S_OK);
  // The luma of the last sample delivered, which the sink has long given back.
  const ReceivedSample last = g.sink->Samples().back();
  for (LONG y = 0; y < h; y += 37) {
    for (LONG x = 0; x < w; x += 13) {
      ASSERT_EQ(yuy2[(y * w + x) * 2], last.data[y * w + x]) << x << "," << y;
    }
  }
  ASSERT_EQ(g.decoder->GetCurrentImage(&image), S_OK);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->biWidth, 720);
  EXPECT_EQ(image->biHeight, 576);
  EXPECT_EQ(image->biBitCount, 24);
  EXPECT_EQ(image->biWidth % 4, 0);
  // ffmpeg's square pixels: a 5:4 picture, the pixel aspect 1:1 in units of 1/16.
  EXPECT_EQ(image->biXPelsPerMeter, (4 * 720 + 8) >> 4);
  EXPECT_EQ(image->biYPelsPerMeter, (5 * 576 + 8) >> 4);
  // ITU-R BT.709 limited range (the stream declares no colour description), in doubles.
  const BYTE* rgb = reinterpret_cast<const BYTE*>(image + 1);
  int worst = 0;
  for (LONG y = 0; y < 576; ++y) {
    for (LONG x = 0; x < 720; ++x) {
      const BYTE* p = &yuy2[(y * 720 + (x & ~1)) * 2];
      const double luma = (p[(x & 1) * 2] - 16) * 255.0 / 219.0, u = p[1] - 128.0, v = p[3] - 128.0;
      const double model[3] = {luma + 2.112 * u, luma - 0.2129 * u - 0.5325 * v, luma + 1.793 * v};  // B, G, R
      const BYTE* got = &rgb[((575 - y) * 720 + x) * 3];  // bottom-up
      for (int c = 0; c < 3; ++c) {
        const int m = static_cast<int>(std::lround(std::fmin(255.0, std::fmax(0.0, model[c]))));
        worst = std::max(worst, std::abs(got[c] - m));
      }
    }
  }
  EXPECT_LE(worst, 1);
  CoTaskMemFree(image);
  g.platform.control->Stop();
  EXPECT_EQ(g.decoder->CopyCurrentPicture(yuy2.data()), E_FAIL) << "no parser once stopped";
}

}  // namespace
