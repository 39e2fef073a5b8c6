// The Noise Reduction filter, constructed directly, with the test doubles: its interfaces and
// identity, the types it takes and offers, the settings with their refusals and their registry
// values (the private prefix's), the auto-configuration's cases, and pictures through a
// platform graph: from the queue thread, with times, media times and field flags, the chroma
// planes exchanged exactly, a mid-stream size change, and downstream failures passed upstream.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "filters/noise_reduction/noise_reduction_filter.h"
#include "module/registry_flags.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/recording_sink.h"
#include "tests/windows/graph_test_support.h"
#include "tests/windows/video_transform/video_transform_test_support.h"

namespace {

// The two masks differ only in bit 0x10. The budget test at the end of AutoConfigurationCases
// pairs each with a clock speed, because both values decide the processor class.
constexpr uint32_t kSse2 = 0x1F, kIsse = 0x0F;

// The product key's values of these tests, removed before and after each.
void ClearValues() {
  // A key that cannot be opened ends the clean-up quietly, as there is then nothing this helper
  // can remove. The results of the two deletions are ignored because most tests never write the
  // values.
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductRegistryKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, "NRFilterData");
  RegDeleteValueA(key, "Persist");
  RegCloseKey(key);
}
// Creates the key if it is absent and opens it otherwise, so it works straight after ClearValues.
// The assertions return from this helper only, so a failed write marks the test as failed but the
// caller goes on. Writing under HKEY_LOCAL_MACHINE needs a process with sufficient rights.
void WriteValue(const char* name, DWORD type, const void* bytes, DWORD size) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(bytes), size), ERROR_SUCCESS);
  RegCloseKey(key);
}
void WritePersist(DWORD value) { WriteValue("Persist", REG_DWORD, &value, sizeof value); }

// Compares the raw bytes, so the reserved word and the pairs beyond the stage count must match
// too. The record is eleven 32-bit words, three leading ones and four pairs of two, 44 bytes in
// all.
bool Same(const NoiseReductionSettings& a, const NoiseReductionSettings& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Owns one reference to a filter for the length of a scope. The reference taken here keeps the
// object alive while tests take and release interfaces or add it to a graph and remove it again.
struct Filter {
  explicit Filter(uint32_t features = kSse2, int32_t mhz = 2400) {
    HRESULT hr = S_OK;
    filter = new NoiseReductionFilter(nullptr, &hr, features, mhz);
    filter->AddRef();
    EXPECT_EQ(hr, S_OK);
  }
  ~Filter() { filter->Release(); }
  NoiseReductionSettings Get() const {
    NoiseReductionSettings s;
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one.
    EXPECT_EQ(filter->Get(&s), S_OK);
    return s;
  }
  NoiseReductionFilter* filter;
};

class NoiseReductionFilterTest : public ::testing::Test {
 protected:
  // The filter takes its starting settings from the registry when it is built, so a value left by
  // an aborted run would change what the next test sees.
  void SetUp() override { ClearValues(); }
  void TearDown() override { ClearValues(); }
};

TEST_F(NoiseReductionFilterTest, InterfacesShareTheFiltersIdentity) {
  Filter f;
  IUnknown* identity = nullptr;
  ASSERT_EQ(f.filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  INoiseReductionAutoConfig* config = nullptr;
  ASSERT_EQ(f.filter->QueryInterface(IID_INoiseReductionAutoConfig, reinterpret_cast<void**>(&config)), S_OK);
  IUnknown* back = nullptr;
  // COM requires that asking any interface of an object for IUnknown gives the same pointer. The
  // test therefore goes out through the auto-configuration interface and compares what comes back
  // with the first answer.
  ASSERT_EQ(config->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, identity);
  INoiseReductionSettings* settings = nullptr;
  EXPECT_EQ(config->QueryInterface(IID_INoiseReductionSettings, reinterpret_cast<void**>(&settings)), S_OK);
  if (settings) settings->Release();
  back->Release();
  config->Release();
  identity->Release();
  EXPECT_EQ(f.filter->NonDelegatingQueryInterface(IID_INoiseReductionSettings, nullptr), E_POINTER);
  CAUUID pages = {};
  ASSERT_EQ(f.filter->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_VyxNoiseReductionPage);
  // GetPages hands over an array allocated with the COM task allocator, and the caller has to free
  // it.
  CoTaskMemFree(pages.pElems);
  PIN_INFO info;
  ASSERT_EQ(static_cast<IPin*>(f.filter->GetPin(0))->QueryPinInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"Input");
  // QueryPinInfo adds a reference to the filter it reports, so each call is paired with a release.
  // GetPin adds none, and its result is not released.
  info.pFilter->Release();
  ASSERT_EQ(static_cast<IPin*>(f.filter->GetPin(1))->QueryPinInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"Output");
  info.pFilter->Release();
  EXPECT_EQ(f.filter->GetPin(2), nullptr);
}

TEST_F(NoiseReductionFilterTest, TypesTakenAndOffered) {
  Filter f;
  VideoTypeSpec spec;
  spec.info2 = false;
  CMediaType type = MakeVideoType(spec);
  EXPECT_EQ(f.filter->CheckInputType(&type), S_OK);
  // VIDEOINFOHEADER is 88 bytes long, so 87 is the largest length that cannot hold it. Only the
  // length field is altered, and it is put back afterwards.
  type.cbFormat = 87;
  EXPECT_EQ(f.filter->CheckInputType(&type), E_INVALIDARG);
  type.cbFormat = 88;
  for (const char* fourcc : {"YV12", "IYUV", "I420", "NV12", "UYVY", "YUY2"}) {
    spec.fourcc = fourcc;
    CMediaType t = MakeVideoType(spec);
    EXPECT_EQ(f.filter->CheckInputType(&t), S_OK) << fourcc;
  }
  spec.fourcc = "RGBA";
  CMediaType rgb = MakeVideoType(spec);
  EXPECT_EQ(f.filter->CheckInputType(&rgb), E_INVALIDARG);
  spec.fourcc = "YV12";
  CMediaType yv12 = MakeVideoType(spec), nv12;
  EXPECT_EQ(f.filter->CheckTransform(&yv12, &yv12), S_OK);
  spec.fourcc = "NV12";
  nv12 = MakeVideoType(spec);
  // NV12 has just been accepted as an input, but it is refused as an output even from a good input
  // type.
  EXPECT_EQ(f.filter->CheckTransform(&yv12, &nv12), VFW_E_TYPE_NOT_ACCEPTED);

  // Offered types follow the input's visible width (the target rectangle inside the bitmap).
  spec.info2 = true;
  // The target is narrower than the 720 pixel bitmap, so the checks below can tell the visible
  // width from the stored one.
  spec.target = {0, 0, 704, 480};
  PushSourceFilter* source = new PushSourceFilter({MakeVideoType(spec)}, {});
  source->AddRef();
  PlatformGraph platform;
  platform.graph->AddFilter(source, L"Source");
  platform.graph->AddFilter(f.filter, L"Noise");
  // The offered types are derived from the connected input, so the input pin has to be connected
  // before GetMediaType is asked.
  ASSERT_EQ(platform.graph->ConnectDirect(source->GetPin(0), f.filter->GetPin(0), nullptr), S_OK);
  CMediaType offered;
  // Valid positions are 0 and 1. A negative one is an error, while the first one past the end is
  // the normal end of the enumeration and returns a success code.
  EXPECT_EQ(f.filter->GetMediaType(-1, &offered), E_INVALIDARG);
  EXPECT_EQ(f.filter->GetMediaType(2, &offered), VFW_S_NO_MORE_ITEMS);
  ASSERT_EQ(f.filter->GetMediaType(1, &offered), S_OK);
  EXPECT_EQ(offered.subtype, FourccSubtype("IYUV"));
  ASSERT_EQ(offered.formattype, FORMAT_VideoInfo2);
  const VIDEOINFOHEADER2* v = reinterpret_cast<const VIDEOINFOHEADER2*>(offered.pbFormat);
  EXPECT_EQ(v->bmiHeader.biWidth, 704);
  EXPECT_EQ(v->bmiHeader.biHeight, 480);
  EXPECT_EQ(v->bmiHeader.biBitCount, 12);
  // Twelve bits per pixel give 704 * 480 * 3 / 2 = 506880 bytes, which is the same as 704 * 720.
  EXPECT_EQ(offered.lSampleSize, 704u * 720u);
  EXPECT_EQ(v->dwPictAspectRatioX, 4u);
  // 506880 bytes at 25 per second: 101376000 bits per second.
  EXPECT_EQ(v->dwBitRate, 101376000u);
  // Removing the filters disconnects their pins and drops the graph's references before the test
  // gives up its own.
  platform.graph->RemoveFilter(source);
  platform.graph->RemoveFilter(f.filter);
  source->Release();
}

TEST_F(NoiseReductionFilterTest, SettingsAreCheckedAndTheCapabilityTable) {
  Filter f;
  // The words are the reserved word, the stage count and the region, followed by the pairs of kind
  // and strength. This record has two stages in region 1, and its second strength, 255, is the
  // highest accepted.
  const NoiseReductionSettings good = {9, 2, 1, {{4, 40}, {1, 255}, {0, 0}, {0, 0}}};
  EXPECT_EQ(f.filter->Set(&good), S_OK);
  NoiseReductionSettings tooMany = good, tooStrong = good;
  tooMany.stageCount = 5;
  // Pair 3 lies beyond the two stages in use, so this shows that the strengths of unused pairs are
  // checked as well.
  tooStrong.pairs[3].strength = 256;
  EXPECT_EQ(f.filter->Set(&tooMany), E_INVALIDARG);
  EXPECT_EQ(f.filter->Set(&tooStrong), E_INVALIDARG);
  EXPECT_TRUE(Same(good, f.Get())) << "refused records change nothing";
  EXPECT_EQ(f.filter->Set(nullptr), E_POINTER);
  EXPECT_EQ(f.filter->Get(nullptr), E_POINTER);
  const DWORD values[10] = {0, 1, 1, 1, 1, 3, 0, 0, 0, 0};
  for (DWORD i = 0; i < 12; ++i) {
    // The start value 99 proves that the call writes its output even when it refuses the index:
    // positions 6 to 11 return E_INVALIDARG and still set the value to 0.
    DWORD value = 99;
    const HRESULT hr = f.filter->GetCapability(i, &value);
    EXPECT_EQ(hr, i <= 5 ? S_OK : E_INVALIDARG) << i;
    EXPECT_EQ(value, i < 10 ? values[i] : 0u) << i;
  }
  EXPECT_EQ(f.filter->GetCapability(0, nullptr), E_POINTER);
}

TEST_F(NoiseReductionFilterTest, SettingsInTheRegistry) {
  const NoiseReductionSettings stored = {0xA5A5, 1, 3, {{3, 100}, {0, 0}, {0, 0}, {0, 0}}};
  WriteValue("NRFilterData", REG_BINARY, &stored, sizeof stored);
  {
    // Persist absent: a change applies to this filter only.
    Filter f;
    EXPECT_EQ(f.filter->PersistFlag(), 0u);
    EXPECT_TRUE(Same(stored, f.Get()));
    const NoiseReductionSettings changed = {1, 1, 1, {{4, 80}, {0, 0}, {0, 0}, {0, 0}}};
    EXPECT_EQ(f.filter->Set(&changed), S_OK);
    // A second filter built while the first still exists starts from what the registry holds, so
    // it tells whether Set wrote the change there.
    Filter next;
    EXPECT_TRUE(Same(stored, next.Get()));
  }
  WritePersist(1);
  {
    Filter f;
    EXPECT_EQ(f.filter->PersistFlag(), 1u);
    const NoiseReductionSettings changed = {0xDEADBEEF, 2, 5, {{5, 80}, {2, 30}, {0, 0}, {0, 0}}};
    EXPECT_EQ(f.filter->Set(&changed), S_OK);
    Filter next;
    EXPECT_TRUE(Same(changed, next.Get())) << "all 44 bytes, reserved word included";
  }
  // A value longer than the record, and a stored record the filter refuses, count as missing.
  BYTE long48[48];
  std::memset(long48, 1, sizeof long48);
  WriteValue("NRFilterData", REG_BINARY, long48, sizeof long48);
  const NoiseReductionSettings zero = {};
  EXPECT_TRUE(Same(zero, Filter().Get()));
  NoiseReductionSettings refused = stored;
  // The size is right this time, so only the check of the contents can reject the record. Seven
  // stages exceed the four pairs, and the filter starts with all zeros.
  refused.stageCount = 7;
  WriteValue("NRFilterData", REG_BINARY, &refused, sizeof refused);
  EXPECT_TRUE(Same(zero, Filter().Get()));
  // A shorter value fills the leading words.
  WriteValue("NRFilterData", REG_BINARY, &stored, 20);
  // Twenty bytes are five words: the reserved word, the stage count, the region and the first
  // pair. The 24 bytes that were not stored are expected to be zero.
  NoiseReductionSettings leading = {0xA5A5, 1, 3, {{3, 100}, {0, 0}, {0, 0}, {0, 0}}};
  EXPECT_TRUE(Same(leading, Filter().Get()));
}

TEST_F(NoiseReductionFilterTest, AutoConfigurationCases) {
  Filter f(kSse2, 2400);
  INoiseReductionAutoConfig* config = nullptr;
  ASSERT_EQ(f.filter->QueryInterface(IID_INoiseReductionAutoConfig, reinterpret_cast<void**>(&config)), S_OK);
  const int32_t size[2] = {720, 480};
  NoiseRecommendationRequest request = {0, 1, size, 0, 0, 0, 25000};
  NoiseReductionConfig c = {kNoiseConfigSize, 0, {}};
  ASSERT_EQ(config->GetRecommended(&request, &c), S_OK);
  EXPECT_EQ(c.stageMask, 1u);
  EXPECT_EQ(c.blocks[0].size, 24u);
  EXPECT_EQ(c.blocks[0].fieldMask, 7u);
  EXPECT_EQ(c.blocks[0].kind, 4u);
  EXPECT_EQ(c.blocks[0].region, 1u);
  EXPECT_EQ(c.blocks[0].strength, 40u);
  request.rate = 30001;
  ASSERT_EQ(config->GetRecommended(&request, &c), S_OK);
  EXPECT_EQ(c.blocks[0].kind, 4u);
  // Each bad field is put back before the next is tried, so every refusal has a single cause.
  request.profile = 11;
  EXPECT_EQ(config->GetRecommended(&request, &c), E_INVALIDARG);
  request.profile = 1;
  request.contentColumn = 5;
  EXPECT_EQ(config->GetRecommended(&request, &c), E_INVALIDARG);
  request.contentColumn = 0;
  // The first word of a configuration must hold its expected size. A wrong size, like a null
  // configuration, makes GetRecommended return S_FALSE, whereas GetConfig and SetConfig below
  // answer a wrong size with E_INVALIDARG.
  NoiseReductionConfig wrongSize = {100, 0, {}};
  EXPECT_EQ(config->GetRecommended(&request, &wrongSize), S_FALSE);
  EXPECT_EQ(config->GetRecommended(&request, nullptr), S_FALSE);
  EXPECT_EQ(config->GetRecommended(nullptr, &c), E_POINTER);

  // The recommendation through SetConfig becomes the filter's settings, reserved word 0.
  const NoiseReductionSettings before = {0x77, 0, 0, {}};
  ASSERT_EQ(f.filter->Set(&before), S_OK);
  // The configuration was last filled by the request with rate 30001. The refused calls since then
  // must have left it intact, or the comparison below fails.
  ASSERT_EQ(config->SetConfig(&c), S_OK);
  // Stage mask 1 becomes one stage, and block 0 supplies region 1, kind 4 and strength 40.
  const NoiseReductionSettings expected = {0, 1, 1, {{4, 40}, {0, 0}, {0, 0}, {0, 0}}};
  EXPECT_TRUE(Same(expected, f.Get()));
  NoiseReductionConfig back = {kNoiseConfigSize, 0, {}};
  ASSERT_EQ(config->GetConfig(&back), S_OK);
  EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);
  EXPECT_EQ(config->GetConfig(&wrongSize), E_INVALIDARG);
  EXPECT_EQ(config->SetConfig(&wrongSize), E_INVALIDARG);

  DWORD budget = 0;
  ASSERT_EQ(config->GetCpuBudget(&budget), S_OK);
  EXPECT_EQ(budget, 10000u);  // class 5
  // A start value other than 0 shows that the zero cost is really written.
  DWORD cost = 7;
  ASSERT_EQ(config->GetCost(0, reinterpret_cast<const LONG*>(size), 25000, &cost), S_OK);
  EXPECT_EQ(cost, 0u);
  NoiseLevelLists lists = {20, 0, nullptr, 0, nullptr};
  ASSERT_EQ(config->GetLevelLists(&lists), S_OK);
  ASSERT_EQ(lists.profileCount, 7u);
  EXPECT_EQ(lists.profiles[4], 7u);
  EXPECT_EQ(lists.levelCount, 6u);
  lists.size = 16;
  EXPECT_EQ(config->GetLevelLists(&lists), S_FALSE);
  DWORD load = 0;
  EXPECT_EQ(config->Benchmark(&c, nullptr, 25000, &load), S_FALSE);
  const LONG small[2] = {176, 144};
  EXPECT_EQ(config->Benchmark(&c, small, 25000, &load), S_OK);
  // The measured load can differ from one machine to another, so only an upper bound is checked,
  // on a small picture.
  EXPECT_LT(load, 100u);
  config->Release();

  // The processor classes at their borders, through the budget: 900 MHz class 1, 901 class 2,
  // SSE2 at 1600 class 4.
  const struct {
    uint32_t features;
    int32_t mhz;
    DWORD budget;
  } classes[] = {{kIsse, 900, 600}, {kIsse, 901, 800}, {kSse2, 1600, 2000}};
  for (const auto& k : classes) {
    // Features and clock speed are passed to the constructor, so the classes can be tested
    // whatever processor runs the test.
    Filter g(k.features, k.mhz);
    INoiseReductionAutoConfig* a = nullptr;
    ASSERT_EQ(g.filter->QueryInterface(IID_INoiseReductionAutoConfig, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(a->GetCpuBudget(&budget), S_OK);
    EXPECT_EQ(budget, k.budget) << k.mhz;
    a->Release();
  }
}

// ---------------------------------------------------------------------------------------------
// Pictures through a graph

std::vector<BYTE> RandomPicture(size_t bytes, uint32_t seed) {
  // The generator gives the same sequence for the same seed on every run, so a failure can be
  // repeated. Each byte is the low eight bits of one output.
  std::mt19937 random(seed);
  std::vector<BYTE> b(bytes);
  for (auto& x : b) x = BYTE(random());
  return b;
}

// Holds a source, the noise filter and a recording sink in one graph. The constructor only adds
// them; Run connects and streams. The struct keeps its own reference to each filter, so the
// pointers stay valid after the graph has let go of them.
struct NoiseGraph {
  NoiseGraph(const CMediaType& offered, std::vector<ScriptedSample> script, const NoiseReductionSettings& settings,
             uint32_t features = kSse2) {
    HRESULT hr = S_OK;
    source = new PushSourceFilter({offered}, std::move(script));
    source->AddRef();
    filter = new NoiseReductionFilter(nullptr, &hr, features, 2400);
    filter->AddRef();
    filter->Set(&settings);
    sink = new RecordingSinkFilter({});
    sink->AddRef();
    platform.graph->AddFilter(source, L"Source");
    platform.graph->AddFilter(filter, L"Noise");
    platform.graph->AddFilter(sink, L"Sink");
  }
  ~NoiseGraph() {
    // Streaming must end before the filters are removed, also when a failed assertion made Run
    // return early.
    platform.control->Stop();
    platform.graph->RemoveFilter(source);
    platform.graph->RemoveFilter(filter);
    platform.graph->RemoveFilter(sink);
    source->Release();
    filter->Release();
    sink->Release();
  }
  // Connects with the output subtype wanted and runs to the end.
  void Run(const char* outputFourcc) {
    ASSERT_EQ(platform.graph->ConnectDirect(source->GetPin(0), filter->GetPin(0), nullptr), S_OK);
    CMediaType out;
    // Position 1 is IYUV, and any other name selects position 0, which the tests use for YV12. The
    // input is connected first because the offered types follow it.
    ASSERT_EQ(filter->GetMediaType(std::strcmp(outputFourcc, "IYUV") == 0 ? 1 : 0, &out), S_OK);
    // Passing the complete type fixes the output format, so the two pins cannot settle on another
    // one.
    ASSERT_EQ(platform.graph->ConnectDirect(filter->GetPin(1), sink->GetPin(0), &out), S_OK);
    ASSERT_EQ(platform.control->Run(), S_OK);
    // EXPECT lets the function carry on to Stop when the graph ends in some other way.
    EXPECT_EQ(WaitForGraphEnd(platform.events), EC_COMPLETE);
    platform.control->Stop();
  }
  PlatformGraph platform;
  PushSourceFilter* source;
  NoiseReductionFilter* filter;
  RecordingSinkFilter* sink;
};

ScriptedSample Sample(std::vector<BYTE> data, int i) {
  ScriptedSample s;
  s.data = std::move(data);
  // Times are in units of 100 ns, so each picture lasts 40 ms and starts where the last one
  // stopped. Picture 2 runs from 800000 to 1200000.
  s.start = i * 400000LL, s.stop = s.start + 400000, s.hasStart = s.hasStop = true;
  return s;
}

TEST_F(NoiseReductionFilterTest, Yv12ToIyuvFromTheQueueThreadWithTimesAndFlags) {
  const LONG w = 720, h = 480;
  const size_t luma = size_t(w) * h, chroma = luma / 4;
  std::vector<ScriptedSample> script;
  for (int i = 0; i < 4; ++i) {
    ScriptedSample s = Sample(RandomPicture(luma + 2 * chroma, i), i);
    // One picture carries different flags from the rest, so a filter that sent a constant or the
    // flags of a neighbouring picture would be noticed.
    s.typeSpecificFlags = i == 2 ? 0x2 : 0x8;
    if (i == 3) s.hasMediaTime = true, s.mediaStart = 40, s.mediaStop = 41;
    script.push_back(std::move(s));
  }
  // The script is moved into the source, so the expected bytes, times and flags are kept here.
  const std::vector<ScriptedSample> copy = script;
  VideoTypeSpec spec;
  spec.fourcc = "YV12";
  NoiseGraph g(MakeVideoType(spec), std::move(script), NoiseReductionSettings{0, 2, 0, {{3, 100}, {1, 50}}});
  g.Run("IYUV");
  const std::vector<ReceivedSample> got = g.sink->Samples();
  ASSERT_EQ(got.size(), copy.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const std::vector<BYTE>& in = copy[i].data;
    const ReceivedSample& s = got[i];
    ASSERT_EQ(s.data.size(), in.size());
    // Region 0: the chroma planes exchanged, nothing filtered.
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + luma, s.data.begin()));
    // YV12 stores V before U and IYUV stores U before V. With 345600 luma bytes and 86400 in each
    // chroma plane, the input plane at 345600 must arrive at 432000, and the other way round.
    EXPECT_TRUE(std::equal(in.begin() + luma, in.begin() + luma + chroma, s.data.begin() + luma + chroma));
    EXPECT_TRUE(std::equal(in.begin() + luma + chroma, in.end(), s.data.begin() + luma));
    EXPECT_EQ(s.start, copy[i].start);
    EXPECT_EQ(s.stop, copy[i].stop);
    EXPECT_EQ(s.typeSpecificFlags, copy[i].typeSpecificFlags);
    // The sink must be called from a thread other than the source's worker, which shows that the
    // output passes through the queue. The check for zero rules out an identifier that was never
    // recorded.
    EXPECT_NE(s.threadId, g.source->Pin()->workerThreadId);
    EXPECT_NE(s.threadId, 0u);
    ASSERT_TRUE(s.hasMediaTime);
    // Without media times the starts count 1, 2, 3 from the start of streaming.
    EXPECT_EQ(s.mediaStart, i < 3 ? LONGLONG(i + 1) : 40);
    if (i == 3) EXPECT_EQ(s.mediaStop, 41);
    EXPECT_FALSE(s.flags & AM_SAMPLE_SPLICEPOINT);
  }
}

TEST_F(NoiseReductionFilterTest, EveryInputLayoutGivesItsLuma) {
  const LONG w = 352, h = 288;
  for (const char* fourcc : {"YUY2", "UYVY", "NV12", "IYUV"}) {
    const bool packed = fourcc[0] != 'N' && fourcc[0] != 'I';
    const size_t bytes = packed ? size_t(2) * w * h : size_t(w) * h * 3 / 2;
    std::vector<ScriptedSample> script = {Sample(RandomPicture(bytes, 5), 0), Sample(RandomPicture(bytes, 6), 1)};
    const std::vector<ScriptedSample> copy = script;
    VideoTypeSpec spec;
    spec.fourcc = fourcc, spec.width = w, spec.height = h;
    NoiseGraph g(MakeVideoType(spec), std::move(script), NoiseReductionSettings{});
    g.Run("YV12");
    const std::vector<ReceivedSample> got = g.sink->Samples();
    ASSERT_EQ(got.size(), 2u) << fourcc;
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_EQ(got[i].data.size(), size_t(w) * h * 3 / 2);
      // Luma is the first byte of each pair in YUY2 and the second in UYVY, so pixel 3 is read
      // from byte 6 or byte 7. Planar inputs ignore this offset because their luma plane comes
      // first.
      const int lumaByte = fourcc[0] == 'Y' ? 0 : 1;
      for (size_t p = 0; p < size_t(w) * h; ++p) {
        const BYTE want = packed ? copy[i].data[2 * p + lumaByte] : copy[i].data[p];
        ASSERT_EQ(got[i].data[p], want) << fourcc << " " << p;
      }
    }
  }
}

TEST_F(NoiseReductionFilterTest, MidStreamSizeChangeGetsAnOutputTypeOfItsOwn) {
  VideoTypeSpec big, small;
  big.fourcc = small.fourcc = "YV12";
  small.width = 352, small.height = 288;
  // The script holds only a pointer to this type, so it is declared before the graph and outlives
  // the streaming.
  const CMediaType smallType = MakeVideoType(small);
  std::vector<ScriptedSample> script;
  script.push_back(Sample(RandomPicture(720 * 480 * 3 / 2, 1), 0));
  ScriptedSample changed = Sample(RandomPicture(352 * 288 * 3 / 2, 2), 1);
  // Only the second sample announces the new type. The third is already small but carries no type,
  // so the filter has to remember the change.
  changed.newType = &smallType;
  script.push_back(changed);
  script.push_back(Sample(RandomPicture(352 * 288 * 3 / 2, 3), 2));
  const std::vector<ScriptedSample> copy = script;
  // A stage in region 1 is active here, unlike in the tests above, so the size changes while
  // filtering is switched on. Only sizes and types are checked, not pixels.
  NoiseGraph g(MakeVideoType(big), std::move(script), NoiseReductionSettings{0, 1, 1, {{4, 80}}});
  g.Run("YV12");
  const std::vector<ReceivedSample> got = g.sink->Samples();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].data.size(), 720u * 480u * 3 / 2);
  EXPECT_TRUE(got[1].typeChanged);
  EXPECT_EQ(got[1].data.size(), 352u * 288u * 3 / 2);
  EXPECT_EQ(got[2].data.size(), 352u * 288u * 3 / 2);
  EXPECT_EQ(got[1].newSubtype, FourccSubtype("YV12"));
  // The new output type is attached once, to the first picture of the new size, and not repeated
  // on the next.
  EXPECT_FALSE(got[2].typeChanged);
}

}  // namespace
