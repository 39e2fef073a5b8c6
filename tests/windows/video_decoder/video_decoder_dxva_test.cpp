// "Video Out" with DirectX VA 1 against a renderer double: the DXVA mode in the type list, the
// notification handshake (surface format, count, connect mode), the configuration queries,
// accelerated decoding (the double rebuilds every picture from the buffers it was given), and
// software pictures written into the renderer's surfaces in turn, with bounded waits.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "decoder/kernels/decoder_kernels.h"
#include "decoder/portable/post_filter_mask.h"
#include "decoder/portable/still_image.h"
#include "include/com/dxva1_interfaces.h"
#include "module/portable/cpu_features.h"
#include "module/registry_flags.h"
#include "tests/doubles/accelerator_renderer.h"
#include "tests/portable/decoder_engine/variant_stream.h"
#include "tests/windows/video_decoder/video_decoder_test_support.h"

namespace {

constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kNv12 = MAKEFOURCC('N', 'V', '1', '2');
constexpr DWORD kYv12 = MAKEFOURCC('Y', 'V', '1', '2');

Bytes Stream(const char* name) { return ReadBytes(DecoderFixtureDir() + "/" + name); }

CMediaType ModeOnly(const GUID& mode) {
  CMediaType t;
  t.InitMediaType();
  t.majortype = MEDIATYPE_Video;
  t.subtype = mode;
  t.formattype = GUID_NULL;
  return t;
}

// Source -> decoder -> renderer double, the source's type an MPEG-2 elementary stream.
struct DxvaGraph {
  // With `pes`, the source pushes the stream's PES packets instead of pieces of it; with
  // `ownFlags` the decoder keeps the acceleration flags it read from the registry.
  DxvaGraph(AcceleratorScript script, std::vector<CMediaType> accepted = {ModeOnly(DXVA_ModeMPEG2_C_Guid)},
            const char* stream = "interlaced.m2v", DWORD flags = kAccelerationOffered, bool pes = false,
            bool ownFlags = false) {
    es = Stream(stream);
    InputTypeSpec spec;
    spec.sequenceHeader = SequenceHeaderOf(es);
    if (pes) spec.major = kTestMediaTypeMpeg2Pes;
    Build(std::move(script), std::move(accepted), MakeMpeg2InputType(spec),
          pes ? PesPackets(Stream("interlaced.vob"), 3) : RandomPieces(es, 5, 30000), flags, ownFlags);
  }
  // Another input: its type and elementary stream, pushed in pieces.
  DxvaGraph(AcceleratorScript script, std::vector<CMediaType> accepted, const CMediaType& inputType,
            const char* stream)
      : DxvaGraph(std::move(script), std::move(accepted), inputType, Stream(stream)) {}
  DxvaGraph(AcceleratorScript script, std::vector<CMediaType> accepted, const CMediaType& inputType, Bytes stream) {
    es = std::move(stream);
    Build(std::move(script), std::move(accepted), inputType, RandomPieces(es, 7, 20000), kAccelerationOffered,
          false);
  }
  void Build(AcceleratorScript script, std::vector<CMediaType> accepted, const CMediaType& inputType,
             std::vector<ScriptedSample> samples, DWORD flags, bool ownFlags) {
    source = new PushSourceFilter({inputType}, std::move(samples));
    source->AddRef();
    HRESULT hr = S_OK;
    decoder = new VideoDecoderFilter(nullptr, &hr);
    decoder->AddRef();
    if (!ownFlags) decoder->SetDxvaFlags(&flags);
    renderer = new AcceleratorRendererFilter(std::move(accepted), std::move(script));
    renderer->AddRef();
    platform.graph->AddFilter(source, L"Source");
    platform.graph->AddFilter(decoder, L"Video Decoder");
    platform.graph->AddFilter(renderer, L"Renderer");
  }
  ~DxvaGraph() {
    platform.control->Stop();
    platform.graph->RemoveFilter(source);
    platform.graph->RemoveFilter(decoder);
    platform.graph->RemoveFilter(renderer);
    source->Release();
    decoder->Release();
    renderer->Release();
  }
  HRESULT ConnectInput() { return platform.graph->ConnectDirect(source->GetPin(0), decoder->GetPin(0), nullptr); }
  HRESULT ConnectOutput(const AM_MEDIA_TYPE* type = nullptr) {
    return platform.graph->ConnectDirect(decoder->GetPin(1), renderer->GetPin(0), type);
  }
  HRESULT ConnectAll() {
    HRESULT hr = ConnectInput();
    return FAILED(hr) ? hr : ConnectOutput();
  }
  GUID OutputSubtype() { return decoder->OutputPin()->CurrentMediaType().subtype; }

  Bytes es;
  PlatformGraph platform;
  PushSourceFilter* source = nullptr;
  VideoDecoderFilter* decoder = nullptr;
  AcceleratorRendererFilter* renderer = nullptr;
};

// The picture out of a surface of `pitch` bytes a row, packed as the engine writes it at the
// picture's own width.
Bytes Unpitched(const Bytes& surface, int32_t layout, int32_t width, int32_t height, int32_t pitch) {
  Bytes out;
  auto rows = [&](size_t offset, int32_t count, int32_t rowBytes, int32_t step) {
    for (int32_t y = 0; y < count; ++y) {
      const BYTE* row = surface.data() + offset + static_cast<size_t>(y) * step;
      out.insert(out.end(), row, row + rowBytes);
    }
  };
  if (layout == kLayoutYuy2) {
    rows(0, height, 2 * width, pitch);
  } else if (layout == kLayoutNv12) {
    rows(0, height, width, pitch);
    rows(static_cast<size_t>(pitch) * height, height / 2, width, pitch);
  } else {
    rows(0, height, width, pitch);
    const size_t chroma = static_cast<size_t>(pitch / 2) * (height / 2);
    rows(static_cast<size_t>(pitch) * height, height / 2, width / 2, pitch / 2);
    rows(static_cast<size_t>(pitch) * height + chroma, height / 2, width / 2, pitch / 2);
  }
  return out;
}

// A renderer whose accelerator wants the host's residuals: the decoder's configuration is not
// agreed and pictures are decoded in software into the surfaces.
AcceleratorScript SoftwareScript(std::vector<DWORD> formats) {
  AcceleratorScript script{std::move(formats)};
  script.decodesResiduals = false;
  return script;
}

// A compressed input of 352x288 pictures at 25 Hz in a VIDEOINFOHEADER.
CMediaType CompressedInputType(const char (&fourcc)[5]) {
  CMediaType t;
  t.InitMediaType();
  t.majortype = MEDIATYPE_Video;
  t.subtype = FourccSubtype(fourcc);
  t.formattype = FORMAT_VideoInfo;
  t.bTemporalCompression = TRUE;
  VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(t.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  ZeroMemory(v, sizeof(*v));
  v->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v->bmiHeader.biWidth = 352;
  v->bmiHeader.biHeight = 288;
  std::memcpy(&v->bmiHeader.biCompression, fourcc, 4);
  v->rcSource = v->rcTarget = RECT{0, 0, 352, 288};
  v->AvgTimePerFrame = 400000;
  return t;
}

int32_t PitchOf(int32_t layout, int32_t width) {
  const int32_t rowBytes = layout == kLayoutYuy2 ? 2 * width : width;
  return ((rowBytes + 15) & ~15) + 64;  // as the double lays its surfaces out
}

TEST(VideoDecoderDxva, TypeListOffersTheMpeg2ModeFirstAndTakesIt) {
  DxvaGraph g(AcceleratorScript{{kNv12}});
  ASSERT_EQ(g.ConnectInput(), S_OK);
  CMediaType t;
  ASSERT_EQ(g.decoder->OutputPin()->GetMediaType(0, &t), S_OK);
  EXPECT_EQ(t.subtype, DXVA_ModeMPEG2_C_Guid);
  ASSERT_EQ(t.formattype, FORMAT_VideoInfo2);
  const VIDEOINFOHEADER2* v = reinterpret_cast<const VIDEOINFOHEADER2*>(t.pbFormat);
  EXPECT_EQ(v->bmiHeader.biCompression, static_cast<DWORD>(MAKEFOURCC('D', 'X', 'V', 'A')));
  EXPECT_EQ(v->bmiHeader.biBitCount, 12);
  EXPECT_EQ(v->dwInterlaceFlags, 0xA1u);
  EXPECT_EQ(g.decoder->OutputPin()->CheckMediaType(&t), S_OK);
  CMediaType mpeg4Mode = t;
  mpeg4Mode.subtype = DxvaModeMpeg4_Guid;
  EXPECT_EQ(g.decoder->OutputPin()->CheckMediaType(&mpeg4Mode), VFW_E_TYPE_NOT_ACCEPTED) << "MPEG-2 input";
  CMediaType h264Mode = t;
  h264Mode.subtype = DxvaModeH264Accel_Guid;
  EXPECT_EQ(g.decoder->OutputPin()->CheckMediaType(&h264Mode), VFW_E_TYPE_NOT_ACCEPTED);
  CMediaType next;
  ASSERT_EQ(g.decoder->OutputPin()->GetMediaType(1, &next), S_OK);
  EXPECT_EQ(next.subtype, FourccSubtype("NV12"));
  CMediaType past;
  EXPECT_EQ(g.decoder->OutputPin()->GetMediaType(6, &past), VFW_S_NO_MORE_ITEMS);
  // Without DXVA types (the registry's "DXVA" 0) the mode is neither offered nor taken.
  DxvaGraph off(AcceleratorScript{{kNv12}}, {}, "interlaced.m2v", 0);
  ASSERT_EQ(off.ConnectInput(), S_OK);
  CMediaType first;
  ASSERT_EQ(off.decoder->OutputPin()->GetMediaType(0, &first), S_OK);
  EXPECT_EQ(first.subtype, FourccSubtype("NV12"));
  EXPECT_EQ(off.decoder->OutputPin()->CheckMediaType(&t), VFW_E_TYPE_NOT_ACCEPTED);
  ASSERT_EQ(off.ConnectOutput(), S_OK);
  EXPECT_EQ(off.OutputSubtype(), FourccSubtype("NV12"));
  IAMDecoderCaps* caps = nullptr;
  ASSERT_EQ(g.decoder->QueryInterface(IID_IAMDecoderCaps, reinterpret_cast<void**>(&caps)), S_OK);
  DWORD value = 7;
  EXPECT_EQ(caps->GetDecoderCaps(AM_QUERY_DECODER_DXVA_1_SUPPORT, &value), S_OK);
  EXPECT_EQ(value, static_cast<DWORD>(DECODER_CAP_SUPPORTED));
  caps->Release();
}

TEST(VideoDecoderDxva, HandshakeChoosesTheSurfaceFormat) {
  struct Case {
    std::vector<DWORD> offered;
    HRESULT result;
    DWORD fourcc;
    DWORD entry;  // which offered entry was chosen
  };
  const Case cases[] = {
      {{kYuy2, kNv12, kYv12}, S_OK, kNv12, 1},
      {{kYuy2, kYv12, kNv12}, S_OK, kYv12, 1},
      {{kYuy2, kYuy2}, S_OK, kYuy2, 1},  // the last YUY2 one
      {{kYuy2}, S_OK, kYuy2, 0},
      {{MAKEFOURCC('I', 'Y', 'U', 'V')}, E_FAIL, 0, 0},
  };
  for (const Case& c : cases) {
    DxvaGraph g(AcceleratorScript{c.offered});
    const HRESULT connected = g.ConnectAll();
    EXPECT_EQ(g.renderer->surfacesInfoResult, c.result) << c.offered.size();
    if (FAILED(c.result)) {
      EXPECT_TRUE(FAILED(connected));
      continue;
    }
    ASSERT_EQ(connected, S_OK);
    EXPECT_EQ(g.OutputSubtype(), DXVA_ModeMPEG2_C_Guid);
    EXPECT_EQ(g.renderer->surfacesInfo.dwMinNumSurfaces, 4u);
    EXPECT_EQ(g.renderer->surfacesInfo.dwMaxNumSurfaces, 5u);
    EXPECT_EQ(g.renderer->surfacesInfo.ddUncompPixelFormat.dwFourCC, c.fourcc);
    EXPECT_EQ(g.renderer->surfacesInfo.ddUncompPixelFormat.dwYUVBitCount, 100 + c.entry);
    const int32_t layout = c.fourcc == kYuy2 ? kLayoutYuy2 : c.fourcc == kYv12 ? kLayoutYv12 : kLayoutNv12;
    EXPECT_EQ(g.decoder->AcceleratorLayout(), layout);
    ASSERT_EQ(g.renderer->connectDataResult, S_OK);
    ASSERT_EQ(g.renderer->connectData.size(), 18u);
    DXVA_ConnectMode mode;
    std::memcpy(&mode, g.renderer->connectData.data(), sizeof mode);
    EXPECT_EQ(mode.guidMode, DXVA_ModeMPEG2_C_Guid);
    EXPECT_EQ(mode.wRestrictedMode, 0x0C);
  }
}

TEST(VideoDecoderDxva, ConnectModeRecordNamesTheRestrictedMode) {
  DxvaGraph g(AcceleratorScript{{kNv12}});
  ASSERT_EQ(g.ConnectInput(), S_OK);
  IAMVideoAcceleratorNotify* notify = nullptr;
  ASSERT_EQ(g.decoder->OutputPin()->QueryInterface(IID_IAMVideoAcceleratorNotify, reinterpret_cast<void**>(&notify)), S_OK);
  const struct {
    GUID mode;
    WORD restricted;
  } cases[] = {{DXVA_ModeMPEG2_C_Guid, 0x0C}, {DxvaModeMpeg4_Guid, 0x90}, {DxvaModeH264Accel_Guid, 0x101},
               {DxvaModeVendor102_Guid, 0x102}, {FourccSubtype("NV12"), 0x0C}};
  for (const auto& c : cases) {
    DWORD size = 0;
    LPVOID data = nullptr;
    ASSERT_EQ(notify->GetCreateVideoAcceleratorData(&c.mode, &size, &data), S_OK);
    ASSERT_EQ(size, 18u);
    DXVA_ConnectMode record;
    std::memcpy(&record, data, sizeof record);
    EXPECT_EQ(record.guidMode, c.mode);
    EXPECT_EQ(record.wRestrictedMode, c.restricted);
    CoTaskMemFree(data);
  }
  EXPECT_EQ(notify->SetUncompSurfacesInfo(5), S_OK);
  notify->Release();
}

// Runs the stream to its end and returns the pictures the renderer was shown.
std::vector<DisplayedPicture> RunToEnd(DxvaGraph& g) {
  EXPECT_EQ(g.platform.control->Run(), S_OK);
  EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  g.platform.control->Stop();
  return g.renderer->Displayed();
}

void ExpectEnginePicturesInSurfaces(DxvaGraph& g, int32_t layout) {
  const std::vector<DisplayedPicture> shown = RunToEnd(g);
  const std::vector<EnginePicture> want = EnginePictures(g.es, layout, 1);
  ASSERT_EQ(shown.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Bytes got = Unpitched(shown[i].bytes, layout, 720, 576, PitchOf(layout, 720));
    size_t firstDiff = 0;
    while (firstDiff < got.size() && firstDiff < want[i].bytes.size() && got[firstDiff] == want[i].bytes[firstDiff]) ++firstDiff;
    EXPECT_TRUE(got == want[i].bytes) << "picture " << i << " layout " << layout << " sizes " << got.size() << " "
                                      << want[i].bytes.size() << " first difference at " << firstDiff;
    EXPECT_EQ(shown[i].start, want[i].start) << i;
  }
}

TEST(VideoDecoderDxva, ConfigurationQueriesAndTheirReplies) {
  // Probe as the decoder asks it: accelerator IDCT, four-coefficient groups, raster order.
  {
    DxvaGraph g(AcceleratorScript{{kNv12}});
    ASSERT_EQ(g.ConnectAll(), S_OK);
    RunToEnd(g);
    ASSERT_EQ(g.renderer->probes.size(), 1u);
    ASSERT_EQ(g.renderer->locks.size(), 1u);
    const DXVA_ConfigPictureDecode& p = g.renderer->probes[0];
    EXPECT_EQ(p.dwFunction, kDxvaConfigProbe);
    EXPECT_EQ(p.guidConfigBitstreamEncryption, DXVA_NoEncrypt_Guid);
    EXPECT_EQ(p.guidConfigMBcontrolEncryption, DXVA_NoEncrypt_Guid);
    EXPECT_EQ(p.guidConfigResidDiffEncryption, DXVA_NoEncrypt_Guid);
    const BYTE probeBytes[12] = {0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1};
    EXPECT_EQ(std::memcmp(&p.bConfigBitstreamRaw, probeBytes, 12), 0);
    EXPECT_EQ(g.renderer->locks[0].dwFunction, kDxvaConfigLock);
    EXPECT_EQ(g.decoder->NegotiatedConfig().config.bConfig4GroupedCoefs, 1);
    EXPECT_EQ(g.decoder->NegotiatedConfig().config.dwFunction, kDxvaConfigLock);
    EXPECT_EQ(g.decoder->NegotiatedConfig().surfaceCount, 5u);
    EXPECT_EQ(g.decoder->AgreedAcceleratorMode(), 1);
  }
  // A probe reply without grouped coefficients: the single form is locked.
  {
    AcceleratorScript script{{kNv12}};
    script.probeReply = [](DXVA_ConfigPictureDecode* c) { c->bConfig4GroupedCoefs = 0; };
    DxvaGraph g(script);
    ASSERT_EQ(g.ConnectAll(), S_OK);
    RunToEnd(g);
    ASSERT_EQ(g.renderer->locks.size(), 1u);
    EXPECT_EQ(g.renderer->locks[0].bConfig4GroupedCoefs, 0);
    EXPECT_EQ(g.decoder->NegotiatedConfig().config.bConfig4GroupedCoefs, 0);
  }
  // A lock reply that wants the host's inverse scan: MPEG-2 is decoded in software into the
  // surfaces, every picture as the engine decodes it.
  {
    AcceleratorScript script{{kNv12}};
    script.lockReply = [](DXVA_ConfigPictureDecode* c) { c->bConfigHostInverseScan = 1; };
    DxvaGraph g(script);
    ASSERT_EQ(g.ConnectAll(), S_OK);
    ExpectEnginePicturesInSurfaces(g, kLayoutNv12);
    EXPECT_EQ(g.decoder->AgreedAcceleratorMode(), 0);
  }
}

TEST(VideoDecoderDxva, SoftwarePicturesInEverySurfaceLayoutEqualTheEngines) {
  const struct {
    DWORD fourcc;
    int32_t layout;
  } cases[] = {{kNv12, kLayoutNv12}, {kYv12, kLayoutYv12}, {kYuy2, kLayoutYuy2}};
  for (const auto& c : cases) {
    DxvaGraph g(SoftwareScript({c.fourcc}));
    ASSERT_EQ(g.ConnectAll(), S_OK);
    ExpectEnginePicturesInSurfaces(g, c.layout);
    EXPECT_EQ(g.decoder->AgreedAcceleratorMode(), 0);
    EXPECT_EQ(g.renderer->AcceleratedPictures(), 0);
  }
}

TEST(VideoDecoderDxva, EverySurfaceTakesItsTurnAndABusyOneIsNotWritten) {
  AcceleratorScript script = SoftwareScript({kNv12});
  script.busySurfaces = {{2, 40}};  // still on display for a while
  DxvaGraph g(script);
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ExpectEnginePicturesInSurfaces(g, kLayoutNv12);
  const std::vector<DWORD> locked = g.renderer->SurfacesLocked();
  ASSERT_GE(locked.size(), 10u);
  for (size_t i = 0; i < locked.size(); ++i) EXPECT_EQ(locked[i], i % 5) << i;
  EXPECT_EQ(g.renderer->LockedWhileBusy(), 0);
}

TEST(VideoDecoderDxva, PendingSurfacesAreWaitedForWithinABound) {
  {
    AcceleratorScript script = SoftwareScript({kNv12});
    script.pendingGetBuffers = 3;
    DxvaGraph g(script);
    ASSERT_EQ(g.ConnectAll(), S_OK);
    ExpectEnginePicturesInSurfaces(g, kLayoutNv12);
    EXPECT_EQ(g.renderer->GetBufferCalls(0), 4 * 5);  // 24 pictures: surface 0 locked 5 times
  }
  // A renderer that never gives its surface: the picture fails after about 2 s, the next one
  // tries the next surface, and Stop returns at once.
  AcceleratorScript script = SoftwareScript({kNv12});
  script.pendingGetBuffers = -1;
  DxvaGraph g(script);
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  for (int i = 0; i < 400 && g.renderer->GetBufferCalls(1) == 0; ++i) Sleep(10);
  EXPECT_GT(g.renderer->GetBufferCalls(0), 0);
  EXPECT_GT(g.renderer->GetBufferCalls(1), 0) << "the first picture was not given up within 4 s";
  const DWORD before = GetTickCount();
  EXPECT_EQ(g.platform.control->Stop(), S_OK);
  EXPECT_LT(GetTickCount() - before, 1000u);
  EXPECT_TRUE(g.renderer->Displayed().empty());
}

// Accelerated decoding: picture parameters, macroblock-control records and residual entries go
// to the accelerator, which rebuilds every picture from them alone; each shown surface holds the
// engine's own picture, in both residual forms, with E_PENDING answers and a busy surface on the
// way. Buffers of 16 KiB of records take several submissions per picture.
TEST(VideoDecoderDxvaAccelerated, RebuiltPicturesEqualTheEnginesInBothResidualForms) {
  for (const bool fourGroups : {true, false}) {
    for (const bool waits : {false, true}) {
      AcceleratorScript script{{kYuy2, kNv12, kYv12}};
      if (!fourGroups) script.probeReply = [](DXVA_ConfigPictureDecode* c) { c->bConfig4GroupedCoefs = 0; };
      if (waits) {
        script.pendingCompBuffers = 2;
        script.busySurfaces = {{1, 30}};
      }
      DxvaGraph g(script);
      ASSERT_EQ(g.ConnectAll(), S_OK);
      ExpectEnginePicturesInSurfaces(g, kLayoutNv12);
      SCOPED_TRACE(testing::Message() << "four groups " << fourGroups << " waits " << waits);
      EXPECT_EQ(g.decoder->AgreedAcceleratorMode(), 1);
      EXPECT_EQ(g.decoder->NegotiatedConfig().config.bConfig4GroupedCoefs, fourGroups ? 1 : 0);
      const int pictures = g.renderer->AcceleratedPictures();
      EXPECT_GE(pictures, static_cast<int>(g.renderer->Displayed().size()));
      EXPECT_GT(g.renderer->Submissions(), 2 * pictures);
      EXPECT_EQ(g.renderer->AcceleratedFaults(), 0);
      EXPECT_EQ(g.renderer->LockedWhileBusy(), 0);
      EXPECT_TRUE(g.renderer->SurfacesLocked().empty());
    }
  }
}

// The field flags of the samples given to DisplayFrame, as the DirectShow documentation numbers
// them.
constexpr DWORD kField1First = 0x4, kWeave = 0x8, kRepeatField = 0x40;

// Accelerated pictures go out with their own field flags: on the interlaced bob-or-weave output
// FIELD1FIRST marks a top-field-first picture and WEAVE replaces it on a progressive frame;
// REPEAT_FIELD stays as the sample came (clear). A repeated field lengthens the picture by half
// a frame period. Interlaced pictures of both field orders and mpeg2enc's 3:2 pulldown
// (progressive frames, repeat_first_field and top_field_first alternating).
TEST(VideoDecoderDxvaAccelerated, ShownSamplesCarryTheirPicturesFieldFlagsAndTimes) {
  const struct {
    const char* stream;
    LONG height;
    REFERENCE_TIME period;
    bool pulldown;      // progressive frames, some with a repeated field
    bool topFieldFirst;  // the interlaced streams' field order
  } cases[] = {{"interlaced.m2v", 576, 400000, false, true}, {"interlaced_bff.m2v", 576, 400000, false, false},
               {"telecine_mpeg2enc.m2v", 480, 333667, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    const Bytes es = Stream(c.stream);
    ASSERT_FALSE(es.empty());
    InputTypeSpec spec;
    spec.height = c.height;
    spec.period = c.period;
    spec.sequenceHeader = SequenceHeaderOf(es);
    DxvaGraph g(AcceleratorScript{{kNv12}}, {ModeOnly(DXVA_ModeMPEG2_C_Guid)}, MakeMpeg2InputType(spec), c.stream);
    ASSERT_EQ(g.ConnectAll(), S_OK);
    const std::vector<DisplayedPicture> shown = RunToEnd(g);
    EXPECT_EQ(g.decoder->AgreedAcceleratorMode(), 1);
    EXPECT_EQ(g.renderer->AcceleratedFaults(), 0);
    const CMediaType& type = g.decoder->OutputPin()->CurrentMediaType();
    ASSERT_EQ(type.formattype, FORMAT_VideoInfo2);
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->dwInterlaceFlags, 0xA1u);
    const std::vector<EnginePicture> want = EnginePictures(es, kLayoutNv12, 1);
    ASSERT_EQ(shown.size(), want.size());
    REFERENCE_TIME lastStop = -1;
    int woven = 0, topFirst = 0, repeated = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      const PictureOutputInfo& info = want[i].info;
      const DWORD flags = info.interlaced ? (info.topFieldFirst ? kField1First : 0) : kWeave;
      EXPECT_EQ(shown[i].typeSpecificFlags & (kField1First | kWeave | kRepeatField), flags) << "picture " << i;
      const REFERENCE_TIME stop = want[i].start + c.period + (info.repeatFirstField ? c.period / 2 : 0);
      EXPECT_EQ(shown[i].stop, stop) << "picture " << i;
      const bool joined = lastStop >= 0 && std::llabs(want[i].start - lastStop) <= 50000;
      EXPECT_EQ(shown[i].start, joined ? lastStop : want[i].start) << "picture " << i;
      lastStop = stop;
      EXPECT_TRUE(Unpitched(shown[i].bytes, kLayoutNv12, 720, c.height, PitchOf(kLayoutNv12, 720)) == want[i].bytes)
          << "picture " << i;
      woven += (flags & kWeave) != 0;
      topFirst += (flags & kField1First) != 0;
      repeated += info.repeatFirstField;
    }
    // Each stream shows what it is there for.
    const int all = static_cast<int>(want.size());
    if (c.pulldown) {
      EXPECT_EQ(woven, all);
      EXPECT_GT(repeated, 0);
    } else {
      EXPECT_EQ(woven, 0);
      EXPECT_EQ(topFirst, c.topFieldFirst ? all : 0);
    }
  }
}

// A stream whose aspect alone changes (4:3, then 16:9): the first accelerated sample of the new
// aspect carries the refreshed type with the discontinuity flag, still interlaced bob-or-weave
// (the accelerated output keeps field flags even when acceleration bit 1 drops them from the
// software types), and the progressive frames go on woven.
TEST(VideoDecoderDxvaAccelerated, AnAspectChangeRidesOnTheNextShownSample) {
  for (const DWORD flags : {kAccelerationOffered, kAccelerationOffered | kAccelerationNoFieldFlags}) {
    SCOPED_TRACE(testing::Message() << "flags " << flags);
    const Bytes es = Stream("aspect.m2v");
    InputTypeSpec spec;
    spec.period = 400000;  // as the stream says: the first picture carries no type
    spec.sequenceHeader = SequenceHeaderOf(es);
    DxvaGraph g(AcceleratorScript{{kNv12}}, {ModeOnly(DXVA_ModeMPEG2_C_Guid)}, MakeMpeg2InputType(spec), es);
    g.decoder->SetDxvaFlags(&flags);
    ASSERT_EQ(g.ConnectAll(), S_OK);
    const std::vector<DisplayedPicture> shown = RunToEnd(g);
    ASSERT_EQ(shown.size(), 12u);
    EXPECT_EQ(g.decoder->AgreedAcceleratorMode(), 1);
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].typeSpecificFlags & (kField1First | kWeave | kRepeatField), kWeave) << i;
      // The sixth picture, a reference, is shown once the 16:9 sequence has begun.
      EXPECT_EQ(shown[i].typeAttached, i == 5) << i;
      EXPECT_EQ(shown[i].discontinuity, i == 5) << i;
    }
    const CMediaType& t = shown[5].attachedType;
    ASSERT_EQ(t.formattype, FORMAT_VideoInfo2);
    ASSERT_GE(t.cbFormat, sizeof(VIDEOINFOHEADER2));
    const VIDEOINFOHEADER2* v = reinterpret_cast<const VIDEOINFOHEADER2*>(t.pbFormat);
    EXPECT_EQ(t.subtype, DXVA_ModeMPEG2_C_Guid);
    EXPECT_EQ(v->dwPictAspectRatioX, 16u);
    EXPECT_EQ(v->dwPictAspectRatioY, 9u);
    EXPECT_EQ(v->dwInterlaceFlags, 0xA1u);
    EXPECT_EQ(g.decoder->OutputPin()->CurrentMediaType(), t);
  }
}

// The project's MPEG-2 variant from its own coder through the accelerated path: the double
// rebuilds every picture, in both residual forms, as the engine decodes it in software.
TEST(VideoDecoderDxvaAccelerated, OwnCodersVariantPicturesEqualTheEngines) {
  const Bytes es = MakeVariantStream(3, false, -5);  // the non-linear scale: inexact inter products
  ASSERT_FALSE(es.empty());
  InputTypeSpec spec;
  spec.width = 352;
  spec.height = 288;
  spec.sequenceHeader = SequenceHeaderOf(es);
  const std::vector<EnginePicture> want = EnginePictures(es, kLayoutNv12, 1);
  ASSERT_EQ(want.size(), 9u);
  for (const bool fourGroups : {true, false}) {
    SCOPED_TRACE(testing::Message() << "four groups " << fourGroups);
    AcceleratorScript script{{kNv12}};
    if (!fourGroups) script.probeReply = [](DXVA_ConfigPictureDecode* c) { c->bConfig4GroupedCoefs = 0; };
    DxvaGraph g(script, {ModeOnly(DXVA_ModeMPEG2_C_Guid)}, MakeMpeg2InputType(spec), es);
    ASSERT_EQ(g.ConnectAll(), S_OK);
    const std::vector<DisplayedPicture> shown = RunToEnd(g);
    EXPECT_EQ(g.decoder->AgreedAcceleratorMode(), 1);
    EXPECT_EQ(g.decoder->NegotiatedConfig().config.bConfig4GroupedCoefs, fourGroups ? 1 : 0);
    EXPECT_EQ(g.renderer->AcceleratedPictures(), 9);
    EXPECT_EQ(g.renderer->AcceleratedFaults(), 0);
    EXPECT_TRUE(g.renderer->SurfacesLocked().empty()) << "no picture was written in software";
    ASSERT_EQ(shown.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(Unpitched(shown[i].bytes, kLayoutNv12, 352, 288, PitchOf(kLayoutNv12, 352)) == want[i].bytes)
          << "picture " << i;
      EXPECT_EQ(shown[i].start, want[i].start) << i;
    }
  }
}

// A snapshot while paused is the surface on display, converted like any shown picture.
TEST(VideoDecoderDxvaAccelerated, CurrentPictureIsTheDisplayedSurface) {
  for (const bool accelerated : {true, false}) {
    DxvaGraph g(accelerated ? AcceleratorScript{{kNv12}} : SoftwareScript({kNv12}));
    ASSERT_EQ(g.ConnectAll(), S_OK);
    ASSERT_EQ(g.platform.control->Run(), S_OK);
    ASSERT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
    ASSERT_EQ(g.platform.control->Pause(), S_OK);
    LONG w = 0, h = 0;
    ASSERT_EQ(g.decoder->GetPictureSize(&w, &h), S_OK);
    ASSERT_EQ(w, 720);
    ASSERT_EQ(h, 576);
    Bytes yuy2(static_cast<size_t>(w) * h * 2);
    ASSERT_EQ(g.decoder->CopyCurrentPicture(yuy2.data()), S_OK) << "accelerated " << accelerated;
    const std::vector<DisplayedPicture> shown = g.renderer->Displayed();
    ASSERT_FALSE(shown.empty());
    // The still-image conversion of the last surface shown, an interlaced picture.
    Bytes want(yuy2.size() + 16), surface(shown.back().bytes.size() + 16);
    BYTE* from = surface.data() + (16 - reinterpret_cast<uintptr_t>(surface.data()) % 16) % 16;
    BYTE* to = want.data() + (16 - reinterpret_cast<uintptr_t>(want.data()) % 16) % 16;
    std::memcpy(from, shown.back().bytes.data(), shown.back().bytes.size());
    DecoderKernels* kernels = CreateDecoderKernels(GetCpuFeatureFlags());
    ASSERT_TRUE(ConvertPicture(kernels, w, h, PitchOf(kLayoutNv12, w), h, to, from, kLayoutNv12, 1));
    want.assign(to, to + yuy2.size());
    delete kernels;
    EXPECT_TRUE(yuy2 == want) << "accelerated " << accelerated;
    g.platform.control->Stop();
    EXPECT_EQ(g.decoder->CopyCurrentPicture(yuy2.data()), E_FAIL) << "stopped";
  }
}

// H.264 input: type entry 0 is the H.264 mode, which the output check refuses, so the graph
// settles on NV12 even with an accelerated renderer taking every type.
TEST(VideoDecoderDxvaInputs, H264InputSettlesOnNv12) {
  DxvaGraph g(AcceleratorScript{{kNv12}}, {}, CompressedInputType("H264"), "h264_baseline.264");
  ASSERT_EQ(g.ConnectInput(), S_OK);
  CMediaType first;
  ASSERT_EQ(g.decoder->OutputPin()->GetMediaType(0, &first), S_OK);
  EXPECT_EQ(first.subtype, DxvaModeH264Accel_Guid);
  EXPECT_EQ(g.decoder->OutputPin()->CheckMediaType(&first), VFW_E_TYPE_NOT_ACCEPTED);
  ASSERT_EQ(g.ConnectOutput(), S_OK);
  EXPECT_EQ(g.OutputSubtype(), FourccSubtype("NV12"));
  EXPECT_EQ(g.renderer->surfacesInfoResult, E_UNEXPECTED) << "no handshake without a DXVA mode";
}

// MPEG-4 part 2 input: the MPEG-4 mode is never offered, but taken when the renderer asks for
// it; the configuration is agreed for software decoding (host residuals) and every picture is
// the engine's, written into the renderer's surfaces.
TEST(VideoDecoderDxvaInputs, Mpeg4ModeDecodesInSoftwareIntoTheSurfaces) {
  DxvaGraph g(AcceleratorScript{{kYuy2, kNv12}}, {}, CompressedInputType("DX50"), "mpeg4_dx50.m4v");
  ASSERT_EQ(g.ConnectInput(), S_OK);
  CMediaType mode;
  ASSERT_EQ(g.decoder->OutputPin()->GetMediaType(0, &mode), S_OK);
  EXPECT_EQ(mode.subtype, FourccSubtype("NV12")) << "the MPEG-4 mode is not offered";
  mode.subtype = DxvaModeMpeg4_Guid;
  ASSERT_EQ(g.ConnectOutput(&mode), S_OK);
  EXPECT_EQ(g.OutputSubtype(), DxvaModeMpeg4_Guid);
  ASSERT_EQ(g.renderer->connectData.size(), 18u);
  DXVA_ConnectMode connect;
  std::memcpy(&connect, g.renderer->connectData.data(), sizeof connect);
  EXPECT_EQ(connect.wRestrictedMode, 0x90);
  const std::vector<DisplayedPicture> shown = RunToEnd(g);
  ASSERT_EQ(g.renderer->probes.size(), 1u);
  const BYTE hostResiduals[12] = {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&g.renderer->probes[0].bConfigBitstreamRaw, hostResiduals, 12), 0);
  EXPECT_EQ(g.decoder->AgreedAcceleratorMode(), 0);
  EXPECT_EQ(g.renderer->AcceleratedPictures(), 0);
  // The filter post-filters MPEG-4 pictures by the processor and whether the graph has a clock.
  IMediaFilter* filter = nullptr;
  IReferenceClock* clock = nullptr;
  if (SUCCEEDED(g.platform.graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter)))) {
    filter->GetSyncSource(&clock);
    filter->Release();
  }
  const int32_t postFilterMask = Mpeg4PostFilterMask(GetCpuFeatureFlags(), clock != nullptr, 352, 288);
  if (clock) clock->Release();
  const std::vector<EnginePicture> want = EnginePictures(g.es, kLayoutNv12, 1, 3, {}, postFilterMask);
  ASSERT_EQ(shown.size(), want.size());
  ASSERT_FALSE(want.empty());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(Unpitched(shown[i].bytes, kLayoutNv12, 352, 288, PitchOf(kLayoutNv12, 352)) == want[i].bytes)
        << "picture " << i;
  }
}

// The next graph event that ends the stream, with its first parameter.
long WaitForEnd(IMediaEvent* events, LONG_PTR* param) {
  long code = 0;
  LONG_PTR first = 0, second = 0;
  for (int i = 0; i < 200; ++i) {
    if (events->GetEvent(&code, &first, &second, 100) != S_OK) continue;
    const bool end = code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT;
    *param = first;
    events->FreeEventParams(code, first, second);
    if (end) return code;
  }
  return 0;
}

// MPEG-4 input on the MPEG-4 mode cannot follow a picture-size change: the mode is no entry of
// the type list, so no type is proposed to the renderer, and the stream ends with
// VFW_E_TYPE_NOT_ACCEPTED in EC_ERRORABORT after the smaller pictures, whether or not the
// renderer would have taken a new type. On a software output the same stream reconnects.
TEST(VideoDecoderDxvaInputs, Mpeg4ModeCannotFollowASizeChange) {
  const struct {
    bool mode;
    bool refuses;
  } cases[] = {{true, true}, {true, false}, {false, false}};
  const std::vector<EnginePicture> small = EnginePictures(Stream("mpeg4_small.m4v"), kLayoutNv12, 1, 3);
  ASSERT_FALSE(small.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " refuses " << c.refuses);
    AcceleratorScript script{{kNv12}};
    script.refusesReconnection = c.refuses;
    DxvaGraph g(script, {}, CompressedInputType("DX50"), "mpeg4_grow.m4v");
    ASSERT_EQ(g.ConnectInput(), S_OK);
    CMediaType type;
    ASSERT_EQ(g.decoder->OutputPin()->GetMediaType(0, &type), S_OK);
    if (c.mode) type.subtype = DxvaModeMpeg4_Guid;
    ASSERT_EQ(g.ConnectOutput(&type), S_OK);
    ASSERT_EQ(g.platform.control->Run(), S_OK);
    LONG_PTR result = 0;
    const long code = WaitForEnd(g.platform.events, &result);
    const DWORD before = GetTickCount();
    EXPECT_EQ(g.platform.control->Stop(), S_OK);
    EXPECT_LT(GetTickCount() - before, 1000u);
    const int32_t smallPictures = static_cast<int32_t>(small.size());
    if (!c.mode) {
      EXPECT_EQ(code, EC_COMPLETE);
      EXPECT_EQ(g.renderer->reconnectionAttempts, 1);
      EXPECT_EQ(g.renderer->Samples().size(), 2 * small.size());
      continue;
    }
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(static_cast<HRESULT>(result), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(g.renderer->reconnectionAttempts, 0) << "no type to propose";
    EXPECT_EQ(g.OutputSubtype(), DxvaModeMpeg4_Guid);
    const std::vector<DisplayedPicture> shown = g.renderer->Displayed();
    EXPECT_EQ(static_cast<int32_t>(shown.size()), smallPictures);
    EXPECT_EQ(g.renderer->Samples().size(), 0u);
  }
}

// An accelerator that never hands out its buffers: each picture is given up after the bound, and
// Stop during such a wait returns at once.
TEST(VideoDecoderDxvaAccelerated, StopDuringAWaitForABufferEndsPromptly) {
  AcceleratorScript script{{kNv12}};
  script.pendingCompBuffers = -1;
  DxvaGraph g(script);
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  Sleep(500);
  const DWORD before = GetTickCount();
  EXPECT_EQ(g.platform.control->Stop(), S_OK);
  EXPECT_LT(GetTickCount() - before, 1000u);
  EXPECT_EQ(g.decoder->AgreedAcceleratorMode(), 1);
  EXPECT_EQ(g.renderer->AcceleratedPictures(), 0);
  EXPECT_TRUE(g.renderer->Displayed().empty());
}

// A PES source through the decoder to the accelerated renderer: the connection settles on the
// MPEG-2 mode, pictures are decoded by the accelerator and the renderer is shown every picture
// as the engine decodes it. With the
// registry's "DXVA" 0 the same graph, the renderer taking any type, connects in NV12.
TEST(VideoDecoderDxvaGraph, PesStreamSettlesOnTheMpeg2ModeAndRegistryZeroGivesNv12) {
  {
    DxvaGraph g(AcceleratorScript{{kYuy2, kNv12}}, {}, "interlaced.m2v", 0, true, true);
    ASSERT_EQ(g.ConnectAll(), S_OK);
    EXPECT_EQ(g.OutputSubtype(), DXVA_ModeMPEG2_C_Guid);
    ExpectEnginePicturesInSurfaces(g, kLayoutNv12);
    EXPECT_EQ(g.decoder->AgreedAcceleratorMode(), 1);
    EXPECT_GT(g.renderer->AcceleratedPictures(), 0);
    EXPECT_EQ(g.renderer->AcceleratedFaults(), 0);
    EXPECT_TRUE(g.renderer->SurfacesLocked().empty()) << "no picture was written in software";
  }
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD off = 0;
  ASSERT_EQ(RegSetValueExA(key, "DXVA", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off), ERROR_SUCCESS);
  {
    DxvaGraph g(AcceleratorScript{{kYuy2, kNv12}}, {}, "interlaced.m2v", 0, true, true);
    const HRESULT connected = g.ConnectAll();
    EXPECT_EQ(connected, S_OK);
    EXPECT_EQ(g.OutputSubtype(), FourccSubtype("NV12"));
    EXPECT_TRUE(g.renderer->probes.empty());
  }
  RegDeleteValueA(key, "DXVA");
  RegCloseKey(key);
}

}  // namespace
