// A platform filter graph holding a File Writer made by the module, and optionally a push
// source connected to it.
#pragma once
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "include/com/file_writer_interfaces.h"
#include "tests/doubles/push_source.h"
#include "tests/windows/file_writer/test_files.h"

class WriterGraphTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { ReleaseAll(); }

  // Stops the graph and lets every object go, so the writer closes its file.
  void ReleaseAll();

  void AddSource(std::vector<ScriptedSample> script);
  HRESULT ConnectSource();
  // Waits for one of the codes; 0 after the time-out. The first parameter is kept.
  long WaitForEvent(std::initializer_list<long> codes, DWORD milliseconds = 20000,
                    LONG_PTR* param1 = nullptr);
  // Counts the events of one code that arrive within the time.
  int CountEvents(long code, DWORD milliseconds);

  HRESULT ReceiveBytes(const std::vector<BYTE>& bytes, bool discontinuity = false);

 public:
  // One round of a stream: two samples, then end of stream, which closes the file.
  HRESULT Feed(int round);

 protected:

  bool comReady_ = false;
  TempFolder folder_;
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaEvent* events_ = nullptr;
  IBaseFilter* writer_ = nullptr;
  IFileSinkFilter2* fileSink_ = nullptr;
  IFileWriterSettings* settings_ = nullptr;
  IMediaSeeking* seeking_ = nullptr;
  IPin* pin_ = nullptr;
  IMemInputPin* input_ = nullptr;
  IOffsetWriter* offsetWriter_ = nullptr;
  PushSourceFilter* source_ = nullptr;
};

// Samples of varied sizes with consecutive times of 40 ms.
std::vector<ScriptedSample> TimedSamples(int count, size_t baseSize, unsigned seed);
std::vector<BYTE> BytesOf(const std::vector<ScriptedSample>& script, size_t from = 0,
                          size_t to = static_cast<size_t>(-1));
