/*
 * Builds a filter graph around one File Writer and holds the interfaces the tests call as raw
 * counted pointers. The helpers use those pointers unchecked, so SetUp has to succeed first. Data
 * reaches the writer by one of two paths: a push source added with AddSource and then joined by
 * ConnectSource, or samples handed straight to the input pin by ReceiveBytes and Feed.
 * TimedSamples makes a script for the source, and BytesOf joins the bytes of part of such a
 * script.
 */
#include "tests/windows/file_writer/writer_graph.h"

#include "tests/doubles/standalone_sample.h"
#include "tests/windows/file_writer/file_writer_from_module.h"

// The reference parameter lets the member itself become null, so a second ReleaseAll finds nothing
// left to release.
template <typename T>
static void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

void WriterGraphTest::SetUp() {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  // Set only after CoInitialize succeeded, so that ReleaseAll balances it with exactly one
  // CoUninitialize.
  comReady_ = true;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph_)),
            S_OK);
  graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_));
  graph_->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events_));
  HRESULT hr = E_FAIL;
  writer_ = CreateFileWriterFromModule(&hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_NE(writer_, nullptr);
  ASSERT_EQ(writer_->QueryInterface(IID_IFileSinkFilter2, reinterpret_cast<void**>(&fileSink_)), S_OK);
  ASSERT_EQ(writer_->QueryInterface(IID_IFileWriterSettings, reinterpret_cast<void**>(&settings_)), S_OK);
  ASSERT_EQ(writer_->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking_)), S_OK);
  pin_ = FirstPin(writer_);
  ASSERT_NE(pin_, nullptr);
  ASSERT_EQ(pin_->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_)), S_OK);
  ASSERT_EQ(pin_->QueryInterface(IID_IOffsetWriter, reinterpret_cast<void**>(&offsetWriter_)), S_OK);
  ASSERT_EQ(graph_->AddFilter(writer_, L"File Writer"), S_OK);
}

void WriterGraphTest::ReleaseAll() {
  // TearDown also runs after a SetUp that stopped early, so each pointer may still be null here.
  if (control_) control_->Stop();
  ReleaseAndClear(offsetWriter_);
  ReleaseAndClear(input_);
  ReleaseAndClear(pin_);
  ReleaseAndClear(seeking_);
  ReleaseAndClear(settings_);
  ReleaseAndClear(fileSink_);
  ReleaseAndClear(control_);
  ReleaseAndClear(events_);
  ReleaseAndClear(graph_);
  ReleaseAndClear(writer_);
  ReleaseAndClear(source_);
  // Must follow the last Release, because the objects still need COM while they are destroyed.
  if (comReady_) CoUninitialize();
  comReady_ = false;
}

void WriterGraphTest::AddSource(std::vector<ScriptedSample> script) {
  source_ = new PushSourceFilter({MultiplexedStreamType()}, std::move(script));
  source_->AddRef();
  ASSERT_EQ(graph_->AddFilter(source_, L"Source"), S_OK);
}

HRESULT WriterGraphTest::ConnectSource() {
  CMediaType type = MultiplexedStreamType();
  // ConnectDirect inserts no filters in between, so the source feeds the writer's own pin or the
  // call fails.
  return graph_->ConnectDirect(source_->Pin(), pin_, &type);
}

long WriterGraphTest::WaitForEvent(std::initializer_list<long> codes, DWORD milliseconds,
                                   LONG_PTR* param1) {
  const DWORD begin = GetTickCount();
  // The unsigned difference stays right when the tick count wraps to zero.
  while (GetTickCount() - begin < milliseconds) {
    long code;
    LONG_PTR p1, p2;
    if (events_->GetEvent(&code, &p1, &p2, 50) != S_OK) continue;
    // Events of other codes are consumed too, so a later wait will not see them.
    events_->FreeEventParams(code, p1, p2);
    for (long wanted : codes) {
      if (code != wanted) continue;
      if (param1) *param1 = p1;
      return code;
    }
  }
  return 0;
}

int WriterGraphTest::CountEvents(long code, DWORD milliseconds) {
  int count = 0;
  const DWORD begin = GetTickCount();
  // Runs for the full time even after a match, since later events count as well.
  while (GetTickCount() - begin < milliseconds) {
    long got;
    LONG_PTR p1, p2;
    if (events_->GetEvent(&got, &p1, &p2, 20) != S_OK) continue;
    events_->FreeEventParams(got, p1, p2);
    if (got == code) ++count;
  }
  return count;
}

HRESULT WriterGraphTest::ReceiveBytes(const std::vector<BYTE>& bytes, bool discontinuity) {
  StandaloneSample* sample = new StandaloneSample(bytes);
  sample->SetDiscontinuity(discontinuity);
  HRESULT hr = input_->Receive(sample);
  sample->Release();
  return hr;
}

HRESULT WriterGraphTest::Feed(int round) {
  HRESULT hr = ReceiveBytes(Pattern(1000 + round % 7, round));
  // Anything but S_OK, S_FALSE included, ends the round before EndOfStream. Round 8 sends 1001
  // bytes, then 2000.
  if (hr == S_OK) hr = ReceiveBytes(Pattern(2000, round + 1));
  if (hr == S_OK) hr = pin_->EndOfStream();
  return hr;
}

std::vector<ScriptedSample> TimedSamples(int count, size_t baseSize, unsigned seed) {
  std::vector<ScriptedSample> script;
  for (int i = 0; i < count; ++i) {
    ScriptedSample s;
    s.data = Pattern(baseSize + static_cast<size_t>(i) * 611, seed + static_cast<unsigned>(i));
    s.hasStart = s.hasStop = true;
    // Times are in 100 ns units: sample 2 runs from 800000 to 1200000, where sample 3 starts.
    s.start = 400000LL * i;
    s.stop = s.start + 400000;
    script.push_back(std::move(s));
  }
  return script;
}

std::vector<BYTE> BytesOf(const std::vector<ScriptedSample>& script, size_t from, size_t to) {
  std::vector<BYTE> all;
  // The range excludes its end: from 1 to 3 joins samples 1 and 2.
  for (size_t i = from; i < script.size() && i < to; ++i)
    all.insert(all.end(), script[i].data.begin(), script[i].data.end());
  return all;
}
