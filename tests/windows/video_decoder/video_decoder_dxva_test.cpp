// "Video Out" with DirectX VA 1 against a renderer double: the DXVA mode in the type list, the
// notification handshake (surface format, count, connect mode), the configuration queries, and
// software pictures written into the renderer's surfaces in turn, with bounded waits.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "include/com/dxva1_interfaces.h"
#include "module/registry_flags.h"
#include "tests/doubles/accelerator_renderer.h"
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
    source = new PushSourceFilter({MakeMpeg2InputType(spec)},
                                  pes ? PesPackets(Stream("interlaced.vob"), 3) : RandomPieces(es, 5, 30000));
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
  HRESULT ConnectOutput() { return platform.graph->ConnectDirect(decoder->GetPin(1), renderer->GetPin(0), nullptr); }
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
    DxvaGraph g(AcceleratorScript{{c.fourcc}});
    ASSERT_EQ(g.ConnectAll(), S_OK);
    ExpectEnginePicturesInSurfaces(g, c.layout);
  }
}

TEST(VideoDecoderDxva, EverySurfaceTakesItsTurnAndABusyOneIsNotWritten) {
  AcceleratorScript script{{kNv12}};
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
    AcceleratorScript script{{kNv12}};
    script.pendingGetBuffers = 3;
    DxvaGraph g(script);
    ASSERT_EQ(g.ConnectAll(), S_OK);
    ExpectEnginePicturesInSurfaces(g, kLayoutNv12);
    EXPECT_EQ(g.renderer->GetBufferCalls(0), 4 * 5);  // 24 pictures: surface 0 locked 5 times
  }
  // A renderer that never gives its surface: the picture fails after about 2 s, the next one
  // tries the next surface, and Stop returns at once.
  AcceleratorScript script{{kNv12}};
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

// A PES source through the decoder to the accelerated renderer: the connection settles on the
// MPEG-2 mode and the renderer is shown every picture as the engine decodes it. With the
// registry's "DXVA" 0 the same graph, the renderer taking any type, connects in NV12.
TEST(VideoDecoderDxvaGraph, PesStreamSettlesOnTheMpeg2ModeAndRegistryZeroGivesNv12) {
  {
    DxvaGraph g(AcceleratorScript{{kYuy2, kNv12}}, {}, "interlaced.m2v", 0, true, true);
    ASSERT_EQ(g.ConnectAll(), S_OK);
    EXPECT_EQ(g.OutputSubtype(), DXVA_ModeMPEG2_C_Guid);
    ExpectEnginePicturesInSurfaces(g, kLayoutNv12);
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
