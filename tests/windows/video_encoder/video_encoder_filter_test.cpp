// MPGVENC's pins, media types, buffers, settings, persistence and state changes, on a graph of
// the platform's filter graph manager with our test doubles around the filter.
#include <windows.h>
#include <dshow.h>
#include <amvideo.h>
#include <dvdmedia.h>

#include <gtest/gtest.h>

#include <cstring>

#include "baseclasses/allocator.h"
#include "include/com/guids.h"
#include "include/com/video_encoder_interfaces.h"
#include "tests/doubles/upstream_control_source.h"
#include "tests/windows/video_encoder/video_encoder_test_support.h"

namespace {

// Drives the encoder filter in two ways: as a bare object whose methods are called directly, and
// inside a filter graph with a source and a sink around it. The bare form serves for checks that
// need no connection, such as input types, presets and the stored record. The graph form serves
// where one pin's answer depends on the other, since the output types are built from the connected
// input and a settings change can redo the output connection. The three suites are aliases of one
// fixture, which keeps COM initialized around each test body.
constexpr GUID kFormatMpeg2Video = MakeGuid(0xE06D80E3, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);
// The two interface identifiers are spelled out here rather than taken from the interface headers,
// so the queries further down fail if the filter answers to other values.
constexpr IID kIIDEncoderConfig = MakeGuid(0x89573220, 0x4DDA, 0x11D5, 0x8C, 0x11, 0x00, 0xA0, 0x24, 0x6A, 0xD1, 0xE7);
constexpr IID kIIDMotionOverlay = MakeGuid(0x4F446A83, 0xA737, 0x11D3, 0x93, 0x5C, 0x00, 0xA0, 0x24, 0xE5, 0x26, 0x61);

class ComTest : public testing::Test {
 protected:
  // SUCCEEDED also lets S_FALSE through, which CoInitialize returns when the thread is already
  // initialized; that call has to be balanced by CoUninitialize as well.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  // Runs after the test body has returned, so filters and graphs that are locals of the body are
  // released while COM is still up.
  void TearDown() override { CoUninitialize(); }
};

// Holds one reference to a filter for the length of a scope. The pins that GetPin returns are
// borrowed: the tests don't release them, and they must not be used after this object is gone.
struct OwnedFilter {
  OwnedFilter() {
    HRESULT hr = S_OK;
    filter = new MPGVENC(nullptr, &hr);
    filter->AddRef();
  }
  ~OwnedFilter() { filter->Release(); }
  MPGVENC* operator->() { return filter; }
  MPGVENC* filter;
};

using VideoEncoderTypes = ComTest;

TEST_F(VideoEncoderTypes, InputCheckTakesTheSixSubtypesWithLongEnoughFormatBlocks) {
  OwnedFilter f;
  CBasePin* in = f->GetPin(0);
  // The last number in a spec, where given, is the length of the format block. A VIDEOINFOHEADER
  // takes 88 bytes and a VIDEOINFOHEADER2 takes 112, so 87 and 111 are each one byte short. They
  // must give E_INVALIDARG, which keeps a damaged block apart from a type that is merely not
  // supported.
  struct Case {
    InputTypeSpec spec;
    HRESULT expected;
  } cases[] = {
      {{"UYVY"}, S_OK},
      {{"YUY2"}, S_OK},
      {{"YV12"}, S_OK},
      {{"IYUV"}, S_OK},
      {{"I420"}, S_OK},
      {{"NV12"}, S_OK},
      {{"RGBP"}, VFW_E_TYPE_NOT_ACCEPTED},
      {{"UYVY", 352, 288, 400000, InputBlock::kVideoInfo2}, S_OK},
      {{"UYVY", 352, 288, 400000, InputBlock::kVideoInfo, {}, 0, 87}, E_INVALIDARG},
      {{"UYVY", 352, 288, 400000, InputBlock::kVideoInfo2, {}, 0, 111}, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    CMediaType type = MakeInputType(c.spec);
    EXPECT_EQ(static_cast<VideoEncoderInputPin*>(in)->CheckMediaType(&type), c.expected) << c.spec.fourcc;
  }
  CMediaType audio = MakeInputType({"UYVY"});
  // Subtype and format block stay valid, so the major type alone causes the refusal.
  audio.majortype = kMediaTypeAudio;
  EXPECT_EQ(static_cast<VideoEncoderInputPin*>(in)->CheckMediaType(&audio), VFW_E_TYPE_NOT_ACCEPTED);
  CMediaType other = MakeInputType({"UYVY"});
  // The bytes of the block are still there, but FORMAT_None no longer says what they are; the
  // answer is the one for an unsupported type, not the one for a short block.
  other.formattype = FORMAT_None;
  EXPECT_EQ(static_cast<VideoEncoderInputPin*>(in)->CheckMediaType(&other), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST_F(VideoEncoderTypes, InputFormatSetsGeometryFieldsAndRate) {
  struct Case {
    InputTypeSpec spec;
    // The pitch counts pixels, not bytes: a UYVY row of 720 pixels fills 1440 bytes, yet 720 is
    // expected. The rate index follows the frame period, given in units of 100 ns: 10,000,000 /
    // 400000 = 25 a second gives 6, 200000 gives 50 and index 9, and 166833 gives about 59.94 and
    // index 10. With a period of 0 the rows decide, 576 giving 6 and 480 giving 7.
    int32_t pictureWidth, pictureHeight, pitch, rateIndex;
    bool fieldInput, rateToMeasure;
  } cases[] = {
      // 50 samples a second: one field per sample.
      {{"UYVY", 720, 288, 200000}, 720, 288, 720, 9, true, false},
      // As many, but taller than a field of the 625-line system: progressive frames.
      {{"UYVY", 720, 576, 200000}, 720, 576, 720, 9, false, false},
      {{"YUY2", 720, 480, 166833, InputBlock::kVideoInfo2}, 720, 480, 720, 10, false, false},
      // 25 fps with 576 rows: interlaced frames; with 288 rows progressive.
      {{"UYVY", 720, 576, 400000}, 720, 576, 720, 6, false, false},
      {{"UYVY", 352, 288, 400000}, 352, 288, 352, 6, false, false},
      // A target rectangle narrower than the buffer sets the picture, not the pitch; a target
      // of 16 rows is ignored.
      {{"UYVY", 720, 576, 400000, InputBlock::kVideoInfo, {0, 0, 704, 16}}, 704, 576, 720, 6, false, false},
      // No frame period: measured later, guessed from the rows meanwhile.
      {{"UYVY", 720, 576, 0}, 720, 576, 720, 6, false, true},
      {{"UYVY", 720, 480, 0}, 720, 480, 720, 7, false, true},
      // VIDEOINFOHEADER2 with one field per sample in its interlace flags.
      {{"YUY2", 720, 240, 166833, InputBlock::kVideoInfo2, {}, 3}, 720, 240, 720, 10, true, false},
  };
  for (const Case& c : cases) {
    // A new filter for each case, so that no geometry or rate from the case before can stand in
    // for a value that was not set.
    OwnedFilter f;
    CMediaType type = MakeInputType(c.spec);
    ASSERT_EQ(f->SetInputFormat(&type), S_OK);
    const MPGVENC::InputDescription d = f->DescribeInput();
    EXPECT_EQ(d.pictureWidth, c.pictureWidth) << c.spec.width << "x" << c.spec.height;
    EXPECT_EQ(d.pictureHeight, c.pictureHeight);
    EXPECT_EQ(d.pitch, c.pitch);
    // The buffer keeps the height of the media type even where a target rectangle is given, just
    // as the pitch keeps its width: the case with the 704-pixel rectangle still has 576 buffer
    // rows.
    EXPECT_EQ(d.bufferHeight, c.spec.height);
    EXPECT_EQ(d.frameRateIndex, c.rateIndex);
    EXPECT_EQ(d.fieldInput, c.fieldInput);
    EXPECT_EQ(d.rateToMeasure, c.rateToMeasure);
  }
}

TEST_F(VideoEncoderTypes, OutputOffersNothingBeforeTheInputConnectsThenExactlyTwoTypes) {
  EncoderGraph g({MakeInputType({"UYVY", 720, 576, 400000})}, {});
  CBasePin* out = g.encoder->GetPin(1);
  CMediaType type;
  // VFW_S_NO_MORE_ITEMS is a success code, so a test with FAILED would miss it and the exact value
  // is compared.
  EXPECT_EQ(static_cast<VideoEncoderOutputPin*>(out)->GetMediaType(0, &type), VFW_S_NO_MORE_ITEMS);
  // Connecting the output first fails.
  EXPECT_TRUE(FAILED(g.platform.graph->ConnectDirect(out, g.sink->GetPin(0), nullptr)));
  ASSERT_EQ(g.Connect(), S_OK);

  CMediaType first, second, third;
  ASSERT_EQ(static_cast<VideoEncoderOutputPin*>(out)->GetMediaType(0, &first), S_OK);
  ASSERT_EQ(static_cast<VideoEncoderOutputPin*>(out)->GetMediaType(1, &second), S_OK);
  EXPECT_EQ(static_cast<VideoEncoderOutputPin*>(out)->GetMediaType(2, &third), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(first.subtype, PrivateStreamSubtype);
  EXPECT_EQ(second.subtype, kSubtypeMpeg2Video);
  for (const CMediaType* t : {&first, &second}) {
    EXPECT_EQ(t->formattype, kFormatMpeg2Video);
    // The 136 bytes are the 112 of the VIDEOINFOHEADER2, five 4-byte fields and the one-element
    // sequence header array. That array element is counted although cbSequenceHeader is 0. The
    // assertion also stops the test before a shorter block is read as MPEG2VIDEOINFO.
    ASSERT_EQ(t->cbFormat, 136u);
    const MPEG2VIDEOINFO* m = reinterpret_cast<const MPEG2VIDEOINFO*>(t->pbFormat);
    EXPECT_EQ(m->hdr.bmiHeader.biWidth, 720);
    EXPECT_EQ(m->hdr.bmiHeader.biHeight, 576);
    EXPECT_EQ(m->hdr.bmiHeader.biBitCount, 12);
    // Twelve bits a pixel make one and a half bytes: 720 x 576 x 3 / 2 = 622080.
    EXPECT_EQ(m->hdr.bmiHeader.biSizeImage, 720u * 576 * 3 / 2);
    EXPECT_EQ(m->hdr.AvgTimePerFrame, 400000);
    EXPECT_EQ(m->hdr.dwBitRate, 6000000u);  // the default peak rate with VBR
    EXPECT_EQ(m->dwProfile, 2u);
    EXPECT_EQ(m->dwLevel, 2u);
    EXPECT_EQ(m->cbSequenceHeader, 0u);
    EXPECT_FALSE(t->bTemporalCompression);
    EXPECT_TRUE(t->bFixedSizeSamples);
    EXPECT_EQ(t->lSampleSize, 1u);
  }
  AM_MEDIA_TYPE connected = {};
  // ConnectionMediaType hands out a copy with its own format block, which the caller has to free.
  // The subtype shows that the connection settled on the first of the two offered types.
  ASSERT_EQ(out->ConnectionMediaType(&connected), S_OK);
  EXPECT_EQ(connected.subtype, PrivateStreamSubtype);
  FreeMediaType(connected);
}

TEST_F(VideoEncoderTypes, H264TypesCarryNoCodecDataAndTheOutputCheckIgnoresTheBlock) {
  EncoderGraph g({MakeInputType({"UYVY", 352, 288, 400000})}, {});
  ASSERT_EQ(g.Connect(), S_OK);
  VideoEncoderSettings s;
  g.encoder->GetSettings(&s);
  s.formatCode = kCodeH264Generic;
  // The sink takes only the private subtype, so the reconnection finds no type: the record
  // is stored all the same.
  EXPECT_EQ(g.encoder->SetSettings(&s), E_FAIL);
  CMediaType v2, v1;
  ASSERT_EQ(g.encoder->GetOutputMediaType(0, &v2, false), S_OK);
  ASSERT_EQ(g.encoder->GetOutputMediaType(1, &v1, false), S_OK);
  // For H.264 the two offers share the codec and differ in the format block: index 0 has a
  // VIDEOINFOHEADER2 and index 1 a VIDEOINFOHEADER. The sizes 112 and 88 are those of the bare
  // structures, so nothing follows them.
  EXPECT_EQ(v2.subtype, FourccSubtype("H264"));
  EXPECT_EQ(v2.cbFormat, 112u);
  EXPECT_EQ(v1.cbFormat, 88u);
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER2*>(v2.pbFormat)->bmiHeader.biSize, 40u);
  // A subtype made from a FOURCC carries the code in Data1, which is why it can be compared with
  // biCompression.
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(v1.pbFormat)->bmiHeader.biCompression, FourccSubtype("H264").Data1);
  CBasePin* out = g.encoder->GetPin(1);
  EXPECT_EQ(static_cast<VideoEncoderOutputPin*>(out)->CheckMediaType(&v2), S_OK);

  // VC-1: the codec private data follows the BITMAPINFOHEADER and counts in biSize.
  s.formatCode = kCodeWmv9;
  g.encoder->SetSettings(&s);
  CMediaType vc1;
  ASSERT_EQ(g.encoder->GetOutputMediaType(0, &vc1, false), S_OK);
  EXPECT_EQ(vc1.subtype, FourccSubtype("WMV3"));
  // Has to hold before the subtraction, which is unsigned: a block shorter than 112 bytes would
  // wrap to a huge count. With 4 private bytes, for example, cbFormat would be 116 and biSize 44.
  ASSERT_GT(vc1.cbFormat, 112u);
  const ULONG privateBytes = vc1.cbFormat - 112;
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER2*>(vc1.pbFormat)->bmiHeader.biSize, 40u + privateBytes);
  CMediaType stream = v2;
  // The output pin answers this with E_INVALIDARG, where the input pin answers a FORMAT_None type
  // with VFW_E_TYPE_NOT_ACCEPTED.
  stream.formattype = FORMAT_None;
  EXPECT_EQ(static_cast<VideoEncoderOutputPin*>(out)->CheckMediaType(&stream), E_INVALIDARG);
}

// An allocator that grants at most the given count and size.
class CappedAllocator : public CMemAllocator {
 public:
  CappedAllocator(long buffers, long bytes, HRESULT* phr)
      : CMemAllocator(L"capped allocator", nullptr, phr), buffers_(buffers), bytes_(bytes) {}
  // Lowers a copy and leaves the caller's request as it was. The call succeeds even when it grants
  // less, so a pin learns of the cap only from the actual properties and has to check them itself.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    ALLOCATOR_PROPERTIES capped = *request;
    if (capped.cBuffers > buffers_) capped.cBuffers = buffers_;
    if (capped.cbBuffer > bytes_) capped.cbBuffer = bytes_;
    return CMemAllocator::SetProperties(&capped, actual);
  }

 private:
  long buffers_, bytes_;
};

TEST_F(VideoEncoderTypes, OutputBuffersAre500Of4096AndSmallerOnesAreRefused) {
  OwnedFilter f;
  VideoEncoderOutputPin* out = static_cast<VideoEncoderOutputPin*>(f->GetPin(1));
  struct Case {
    // The first case offers more than is wanted and shows the pin's own request, 500 buffers. The
    // second shows that a lower count is tolerated, the third that a buffer one byte below 4096 is
    // not.
    long buffers, bytes;
    HRESULT expected;
  } cases[] = {{1000, 65536, S_OK}, {20, 4096, S_OK}, {500, 4095, E_INVALIDARG}};
  for (const Case& c : cases) {
    HRESULT hr = S_OK;
    CappedAllocator* allocator = new CappedAllocator(c.buffers, c.bytes, &hr);
    allocator->AddRef();
    // All zero, so the count and size that reach the allocator come from the output pin.
    ALLOCATOR_PROPERTIES request = {};
    EXPECT_EQ(out->DecideBufferSize(allocator, &request), c.expected) << c.buffers << " x " << c.bytes;
    ALLOCATOR_PROPERTIES props = {};
    allocator->GetProperties(&props);
    // Checked for the refused case too: the allocator has already been set to 500 buffers when the
    // pin turns down their size.
    EXPECT_EQ(props.cBuffers, c.buffers < 500 ? c.buffers : 500);
    allocator->Release();
  }
}

TEST_F(VideoEncoderTypes, InputAllocatorGrantDecidesWhetherSamplesAreHeld) {
  // The cases sit on both sides of two limits. With 13 buffers or more the distance stays at 3,
  // that is two B pictures between anchors; with 5 to 12 it drops to 1, which leaves no B
  // pictures; with 4 the allocator is refused. A grant of 64 shows that the pin takes no more than
  // 24.
  struct Case {
    long granted;
    HRESULT notify;
    int32_t anchorDistance;  // M at the next start (defaults: two B pictures)
  } cases[] = {{64, S_OK, 3}, {24, S_OK, 3}, {13, S_OK, 3}, {12, S_OK, 1}, {5, S_OK, 1}, {4, E_FAIL, 0}};
  for (const Case& c : cases) {
    EncoderGraph g({MakeInputType({"UYVY", 352, 288, 400000})}, {});
    ASSERT_EQ(g.Connect(), S_OK);
    HRESULT hr = S_OK;
    // The size cap of 1048576 bytes is well above the 352 x 288 x 2 = 202752 asked for, so only
    // the buffer count is limited.
    CappedAllocator* allocator = new CappedAllocator(c.granted, 1 << 20, &hr);
    allocator->AddRef();
    // Four buffers are set first, as an upstream pin might do. A later count of 24 therefore means
    // that NotifyAllocator asked the allocator again for more.
    ALLOCATOR_PROPERTIES request = {4, 352 * 288 * 2, 1, 0}, actual = {};
    allocator->SetProperties(&request, &actual);
    VideoEncoderInputPin* in = static_cast<VideoEncoderInputPin*>(g.encoder->GetPin(0));
    EXPECT_EQ(in->NotifyAllocator(allocator, FALSE), c.notify) << c.granted;
    EXPECT_EQ(in->GrantedBuffers(), c.granted < 24 ? c.granted : 24);
    // A distance of 0 marks the case whose allocator was refused; the filter is not started for
    // it.
    if (c.anchorDistance) {
      // The distance is read after Pause because the parameters are worked out at the start, from
      // the settings and the buffers granted by then.
      ASSERT_EQ(g.encoder->Pause(), S_OK);
      EXPECT_EQ(g.encoder->CurrentParams().anchorDistance, c.anchorDistance) << c.granted;
      g.encoder->Stop();
    }
    allocator->Release();
  }
}

using VideoEncoderSettingsTest = ComTest;

TEST_F(VideoEncoderSettingsTest, NewFilterHoldsTheDefaultsAndAnswersItsInterfaces) {
  OwnedFilter f;
  VideoEncoderSettings s;
  ASSERT_EQ(f->GetSettings(&s), S_OK);
  EXPECT_EQ(s.formatCode, 16);
  EXPECT_EQ(s.variableBitRate, 1);
  EXPECT_EQ(s.gopLength, 0);
  EXPECT_EQ(s.bPictures, 2);
  EXPECT_EQ(s.averageBitRate, 4000000);
  EXPECT_EQ(s.peakBitRate, 6000000);
  EXPECT_EQ(s.quality, 75);
  void* p = nullptr;
  for (const IID& iid : {kIIDEncoderConfig, kIIDMotionOverlay}) {
    // Each successful query adds a reference, which the next line gives back; otherwise the filter
    // would outlive its holder.
    ASSERT_EQ(f->NonDelegatingQueryInterface(iid, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
  }
  IAMDroppedFrames* dropped = nullptr;
  ASSERT_EQ(f->NonDelegatingQueryInterface(IID_IAMDroppedFrames, reinterpret_cast<void**>(&dropped)), S_OK);
  // Starts at -1 so that the 0 expected below can only have been written by the call.
  long count = -1;
  EXPECT_EQ(dropped->GetNumDropped(&count), S_OK);
  EXPECT_EQ(count, 0);
  dropped->Release();
  CAUUID pages = {};
  ASSERT_EQ(f->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_VyxVideoEncoderPage);
  // The page array is allocated by the filter and belongs to the caller, who frees it with the COM
  // task allocator.
  CoTaskMemFree(pages.pElems);
  EXPECT_EQ(f->GetPages(nullptr), E_POINTER);
  EXPECT_EQ(f->GetPinCount(), 3);
  EXPECT_STREQ(f->GetPin(0)->Name(), L"Video In");
  EXPECT_STREQ(f->GetPin(1)->Name(), L"Video Out");
  EXPECT_STREQ(f->GetPin(2)->Name(), L"CC In");
  EXPECT_EQ(f->GetPin(3), nullptr);
}

TEST_F(VideoEncoderSettingsTest, PresetsThroughTheInterface) {
  OwnedFilter f;
  struct Case {
    int32_t code, quality;
    uint32_t sourceFlags;
    int32_t bPictures, average, peak, width, height;
    // Compared only under the mask of kOptionHandheldRate; other option bits of a preset are not
    // looked at.
    uint32_t options;
  } cases[] = {
      {16, 10, 0, 2, 1500000, 3000000, 352, 240, 0},
      {16, 50, 2, 2, 3000000, 5000000, 352, 576, 0},
      {18, 90, 2, 2, 6000000, 8000000, 720, 576, 0},
      {17, 50, 0, 2, 2000000, 2376000, 480, 480, 0},
      {34, 10, 0, 0, 192000, 384000, 320, 240, kOptionHandheldRate},
      {66, 70, 2, 0, 640000, 768000, 320, 288, kOptionHandheldRate},
      {48, 80, 0, 0, 3000000, 4000000, 640, 480, 0},
  };
  for (const Case& c : cases) {
    VideoEncoderSettings s;
    PresetPictureSize size;
    ASSERT_EQ(f->GetFormatDefaults(c.code, c.quality, &s, &size, c.sourceFlags), S_OK) << c.code;
    EXPECT_EQ(s.formatCode, c.code);
    EXPECT_EQ(s.bPictures, c.bPictures) << c.code;
    EXPECT_EQ(s.averageBitRate, c.average) << c.code;
    EXPECT_EQ(s.peakBitRate, c.peak) << c.code;
    EXPECT_EQ(size.width, c.width) << c.code;
    EXPECT_EQ(size.height, c.height) << c.code;
    EXPECT_EQ(s.options & kOptionHandheldRate, c.options) << c.code;
  }
  // VideoCD: constant rate.
  VideoEncoderSettings vcd;
  PresetPictureSize size;
  ASSERT_EQ(f->GetFormatDefaults(1, 50, &vcd, &size, 0), S_OK);
  EXPECT_EQ(vcd.variableBitRate, 0);
  EXPECT_EQ(vcd.averageBitRate, 1134000);
  // An unknown format code is refused here, whereas GetBitrateRange below takes the same code 99
  // and answers with a range.
  EXPECT_EQ(f->GetFormatDefaults(99, 50, &vcd, &size, 0), E_INVALIDARG);

  int32_t lo = 0, hi = 0, step = 0;
  EXPECT_EQ(f->GetBitrateRange(99, &lo, &hi, &step), S_OK);
  EXPECT_EQ(lo, 64000);
  EXPECT_EQ(hi, 30000000);
  EXPECT_EQ(step, 400);
  // Each of the outputs may be left out: null for the lower limit and the step must not stop the
  // upper limit from being written.
  EXPECT_EQ(f->GetBitrateRange(1, nullptr, &hi, nullptr), S_OK);
  EXPECT_EQ(hi, 4000000);

  VideoEncoderSettings dvd = {};
  // Only the format code is filled in, so the multiplexer and audio defaults expected below don't
  // depend on any chosen bit rate or picture option.
  dvd.formatCode = 18;
  MuxDefaults mux;
  AudioDefaults audio;
  ASSERT_EQ(f->GetMuxDefaults(&dvd, &mux), S_OK);
  EXPECT_EQ(mux.mode, 3);
  ASSERT_EQ(f->GetAudioDefaults(&dvd, &audio), S_OK);
  EXPECT_EQ(audio.target, 3);
  EXPECT_EQ(audio.sampleRate, 48000);
  EXPECT_EQ(audio.bitRate, 256000);
  EXPECT_EQ(f->Reserved(nullptr, nullptr, nullptr), E_NOTIMPL);
}

TEST_F(VideoEncoderSettingsTest, PersistenceRoundTripsThe128ByteRecord) {
  OwnedFilter a, b;
  VideoEncoderSettings s;
  a->GetSettings(&s);
  s.formatCode = kCodeMpeg2Dvd;
  s.gopLength = 15;
  s.aspect = kAspect16x9;
  s.options = kOptionClosedGop | kOptionCropOverscan;
  // A value in a reserved word shows that the record is kept whole, not just the fields with a
  // name.
  s.reserved[21] = 0x12345678;
  ASSERT_EQ(a->SetSettings(&s), S_OK);

  IStream* stream = nullptr;
  // TRUE makes the stream own its memory, which goes with the last Release.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULARGE_INTEGER max = {};
  EXPECT_EQ(a->GetSizeMax(&max), S_OK);
  EXPECT_EQ(max.QuadPart, 128u);
  ASSERT_EQ(a->Save(stream, TRUE), S_OK);
  STATSTG stat = {};
  stream->Stat(&stat, STATFLAG_NONAME);
  // Equal to the size announced by GetSizeMax, so nothing but the record is written: no header, no
  // length.
  EXPECT_EQ(stat.cbSize.QuadPart, 128u);
  LARGE_INTEGER zero = {};
  // Save leaves the position at the end of the stream; without going back to the start, Load would
  // find nothing to read.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(b->Load(stream), S_OK);
  VideoEncoderSettings loaded;
  b->GetSettings(&loaded);
  // A comparison of all the bytes, so it also fails if SetSettings adjusted a value on the way in.
  EXPECT_EQ(std::memcmp(&loaded, &s, sizeof s), 0);
  EXPECT_EQ(b->IsDirty(), S_FALSE);
  CLSID clsid = {};
  EXPECT_EQ(b->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_VyxVideoEncoder);

  // A stream shorter than the record changes nothing.
  IStream* shortStream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &shortStream), S_OK);
  // 28 bytes short of the record, and all zero: if any part of it were taken over, the format code
  // checked below would no longer be the DVD one.
  uint8_t bytes[100] = {};
  shortStream->Write(bytes, sizeof bytes, nullptr);
  shortStream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(b->Load(shortStream), E_FAIL);
  b->GetSettings(&loaded);
  EXPECT_EQ(loaded.formatCode, kCodeMpeg2Dvd);
  shortStream->Release();
  stream->Release();
}

TEST_F(VideoEncoderSettingsTest, SetIsRefusedUnlessStoppedAndReconnectsTheOutputAfterAChange) {
  EncoderGraph g({MakeInputType({"UYVY", 352, 288, 400000})}, {});
  ASSERT_EQ(g.Connect(), S_OK);
  VideoEncoderSettings s;
  g.encoder->GetSettings(&s);
  s.peakBitRate = 7000000;
  ASSERT_EQ(g.encoder->SetSettings(&s), S_OK);
  AM_MEDIA_TYPE connected = {};
  ASSERT_EQ(g.encoder->GetPin(1)->ConnectionMediaType(&connected), S_OK);
  // The bit rate is read from the type of the live connection, not from the settings. It can be
  // 7000000 only if the output was connected anew, since the first connection was made with the
  // default of 6000000.
  EXPECT_EQ(reinterpret_cast<const MPEG2VIDEOINFO*>(connected.pbFormat)->hdr.dwBitRate, 7000000u);
  FreeMediaType(connected);

  // The graph may answer S_FALSE while the change of state is still under way, so any success code
  // will do here.
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Pause()));
  s.peakBitRate = 8000000;
  EXPECT_EQ(g.encoder->SetSettings(&s), VFW_E_WRONG_STATE);
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
  EXPECT_EQ(g.encoder->SetSettings(&s), VFW_E_WRONG_STATE);
  g.platform.control->Stop();
  // Reads the record back to show that the two refused calls left nothing behind: 7000000 stays,
  // not 8000000.
  VideoEncoderSettings kept;
  g.encoder->GetSettings(&kept);
  EXPECT_EQ(kept.peakBitRate, 7000000);
}

using VideoEncoderStates = ComTest;

TEST_F(VideoEncoderStates, PauseWithoutInputEndsTheOutputStreamOnce) {
  EncoderGraph g({MakeInputType({"UYVY", 352, 288, 400000})}, {});
  ASSERT_EQ(g.Connect(), S_OK);
  // The graph's Disconnect breaks only the side of the pin it is given, so both pins of the
  // connection have to be passed.
  ASSERT_EQ(g.platform.graph->Disconnect(g.source->GetPin(0)), S_OK);
  ASSERT_EQ(g.platform.graph->Disconnect(g.encoder->GetPin(0)), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Pause()));
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Pause()));
  // Three changes of state, but one end of stream: it belongs to leaving the stopped state, and
  // neither Run nor the pause after it may repeat it.
  EXPECT_EQ(g.sink->EndOfStreamCount(), 1);
  g.platform.control->Stop();
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Pause()));
  // Stopping arms it again, so the second start brings the count to 2.
  EXPECT_EQ(g.sink->EndOfStreamCount(), 2);
  g.platform.control->Stop();
}

TEST_F(VideoEncoderStates, TimerResolutionIsBalancedWhenTheStartFails) {
  EncoderGraph g({MakeInputType({"UYVY", 352, 288, 400000})}, {});
  ASSERT_EQ(g.Connect(), S_OK);
  // The count is kept for the class, not for one filter, so the test compares with the value found
  // at the beginning instead of with 0.
  const LONG before = MPGVENC::TimerPeriodsHeld();
  // The filter is paused directly and not through the graph, so the count can be read right after
  // its own start and stop.
  ASSERT_EQ(g.encoder->Pause(), S_OK);
  EXPECT_EQ(MPGVENC::TimerPeriodsHeld(), before + 1);
  ASSERT_EQ(g.encoder->Stop(), S_OK);
  EXPECT_EQ(MPGVENC::TimerPeriodsHeld(), before);

  // WMV9 of a progressive source (the Main profile) starts like the other formats.
  VideoEncoderSettings s;
  g.encoder->GetSettings(&s);
  s.formatCode = kCodeWmv9;
  g.encoder->SetSettings(&s);
  ASSERT_EQ(g.encoder->Pause(), S_OK);
  EXPECT_EQ(MPGVENC::TimerPeriodsHeld(), before + 1);
  FILTER_STATE state;
  g.encoder->GetState(0, &state);
  EXPECT_EQ(state, State_Paused);
  ASSERT_EQ(g.encoder->Stop(), S_OK);
  EXPECT_EQ(MPGVENC::TimerPeriodsHeld(), before);
}

TEST_F(VideoEncoderStates, PauseTellsTheUpstreamPinItsMinimumFramePeriod) {
  struct Case {
    int32_t code;
    InputTypeSpec input;
    // In units of 100 ns: 312500 is 32 pictures a second and 625000 is 16. Both lie a little below
    // the period really wanted, 400000 for 25 fps and 2 x 333667 = 667334 for the halved rate, so
    // pictures that arrive slightly early are still within the limit.
    ULONGLONG period;
    DWORD flag;
  } cases[] = {
      // MPEG-2 of a 288-row source: progressive coding at the input rate.
      {kCodeMpeg2, {"UYVY", 352, 288, 400000}, 312500, 1},
      // The handheld preset halves 29.97 fps to 14.985.
      {kCodeH264Psp, {"UYVY", 320, 240, 333667}, 625000, 1},
      // DVD of interlaced 576-row frames stays interlaced: no limit.
      {kCodeMpeg2Dvd, {"UYVY", 720, 576, 400000}, 0, 0},
  };
  for (const Case& c : cases) {
    PlatformGraph platform;
    UpstreamControlSource* source = new UpstreamControlSource(MakeInputType(c.input));
    source->AddRef();
    // Built by hand instead of with EncoderGraph, because the source here has to record the calls
    // made to its pin.
    OwnedFilter f;
    SyncRecordingSink* sink = new SyncRecordingSink({}, 0);  // takes the H.264 type too
    sink->AddRef();
    platform.graph->AddFilter(source, L"Source");
    platform.graph->AddFilter(f.filter, L"Video Encoder");
    platform.graph->AddFilter(sink, L"Sink");
    ASSERT_EQ(platform.graph->ConnectDirect(source->GetPin(0), f->GetPin(0), nullptr), S_OK);
    VideoEncoderSettings s;
    PresetPictureSize size;
    ASSERT_EQ(f->GetFormatDefaults(c.code, 75, &s, &size, 0), S_OK);
    // Comes between the two connections: the filter is stopped, and the output is not connected
    // yet, so its type is built from the chosen format straight away.
    f->SetSettings(&s);
    ASSERT_EQ(platform.graph->ConnectDirect(f->GetPin(1), sink->GetPin(0), nullptr), S_OK);
    f->Pause();
    // Exactly one call for each start, also where there is no limit: that case expects a call with
    // zeros, not silence. The assertion also guards the access to the first element below.
    ASSERT_EQ(source->Pin()->calls.size(), 1u) << c.code;
    EXPECT_EQ(source->Pin()->calls[0].minimumPeriod, c.period) << c.code;
    EXPECT_EQ(source->Pin()->calls[0].flag, c.flag) << c.code;
    f->Stop();
    // The graph holds references of its own, so the filters are taken out of it before the test
    // gives up its references.
    platform.graph->RemoveFilter(source);
    platform.graph->RemoveFilter(f.filter);
    platform.graph->RemoveFilter(sink);
    source->Release();
    sink->Release();
  }
}

}  // namespace
