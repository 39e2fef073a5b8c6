// The File Writer in the platform's filter graph: a push source's stream goes to disk, cut
// into numbered files at discontinuities; write failures stop the stream until Stop.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <cstring>

#include "tests/doubles/standalone_sample.h"
#include "tests/windows/file_writer/writer_graph.h"

namespace {

using FileWriterGraphTest = WriterGraphTest;

FileWriterStatistics Statistics(IFileWriterSettings* settings) {
  FileWriterStatistics statistics = {};
  EXPECT_EQ(settings->GetStatistics(&statistics), S_OK);
  return statistics;
}

TEST_F(FileWriterGraphTest, TheStreamReachesTheFileAndTheRunCompletes) {
  const std::vector<ScriptedSample> script = TimedSamples(40, 20000, 1);
  AddSource(script);
  const std::wstring name = folder_.File(L"record.mpg");
  ASSERT_EQ(fileSink_->SetFileName(name.c_str(), nullptr), S_OK);
  ASSERT_EQ(ConnectSource(), S_OK);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_EQ(WaitForEvent({EC_COMPLETE, EC_ERRORABORT}), EC_COMPLETE);
    ASSERT_EQ(control_->Stop(), S_OK);
    // End of stream closed the file; the next run replaced it (overwrite is on).
    EXPECT_TRUE(ReadWholeFile(name) == BytesOf(script));
    const FileWriterStatistics statistics = Statistics(settings_);
    EXPECT_EQ(statistics.LastBytePosition, BytesOf(script).size());
    EXPECT_EQ(statistics.NewestTime, script.back().stop);
    EXPECT_EQ(statistics.Reserved[0] | statistics.Reserved[1], 0u);
  }
}

TEST_F(FileWriterGraphTest, ADiscontinuityOpensTheNextNumberedFile) {
  std::vector<ScriptedSample> script = TimedSamples(12, 3000, 2);
  script[0].discontinuity = true;  // the first sample of a fresh file starts no new one
  script[5].discontinuity = true;
  script[9].discontinuity = true;
  AddSource(script);
  const std::wstring name = folder_.File(L"name.ext");
  ASSERT_EQ(fileSink_->SetFileName(name.c_str(), nullptr), S_OK);
  ASSERT_EQ(ConnectSource(), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  EXPECT_EQ(WaitForEvent({EC_COMPLETE, EC_ERRORABORT}), EC_COMPLETE);
  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_TRUE(ReadWholeFile(name) == BytesOf(script, 0, 5));
  EXPECT_TRUE(ReadWholeFile(folder_.File(L"name-001.ext")) == BytesOf(script, 5, 9));
  EXPECT_TRUE(ReadWholeFile(folder_.File(L"name-002.ext")) == BytesOf(script, 9));
  EXPECT_FALSE(FileExists(folder_.File(L"name-003.ext")));
  const FileWriterStatistics statistics = Statistics(settings_);
  EXPECT_EQ(statistics.LastBytePosition, BytesOf(script).size());
  // The newest time is the last segment's last time plus the spans of the finished segments
  // (0-2 s and 2-3.6 s): 4.8 s + 2 s + 1.6 s.
  EXPECT_EQ(statistics.NewestTime, script.back().stop + script[5].start + (script[9].start - script[5].start));
}

TEST_F(FileWriterGraphTest, ASampleWithoutStopTimeCountsItsStartTime) {
  std::vector<ScriptedSample> script = TimedSamples(3, 1000, 3);
  script[2].hasStop = false;  // the platform's sample then answers a stop one unit later
  AddSource(script);
  ASSERT_EQ(fileSink_->SetFileName(folder_.File(L"nostop.mpg").c_str(), nullptr), S_OK);
  ASSERT_EQ(ConnectSource(), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  EXPECT_EQ(WaitForEvent({EC_COMPLETE, EC_ERRORABORT}), EC_COMPLETE);
  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(Statistics(settings_).NewestTime, script[2].start);
}

TEST_F(FileWriterGraphTest, SamplesAndPositionedWritesInAnyStateThenEndOfStream) {
  AddSource({});
  const std::wstring name = folder_.File(L"patched.mpg");
  ASSERT_EQ(fileSink_->SetFileName(name.c_str(), nullptr), S_OK);
  ASSERT_EQ(ConnectSource(), S_OK);
  // Stopped: the Multiplexer drains its queues after Stop.
  std::vector<BYTE> expected = Pattern(6000, 1);
  ASSERT_EQ(ReceiveBytes(expected), S_OK);
  const std::vector<BYTE> patch = Pattern(8, 2);
  ASSERT_EQ(offsetWriter_->WriteAt(10, patch.data(), 8), S_OK);
  ASSERT_EQ(offsetWriter_->WriteAt(5996, patch.data(), 8), S_OK);  // 4 patched, 4 appended
  EXPECT_EQ(offsetWriter_->WriteAt(6005, patch.data(), 8), E_INVALIDARG);
  std::memcpy(&expected[10], patch.data(), 8);
  expected.resize(6004);
  std::memcpy(&expected[5996], patch.data(), 8);

  LONGLONG position = 0;
  ASSERT_EQ(seeking_->SetTimeFormat(&TIME_FORMAT_BYTE), S_OK);
  ASSERT_EQ(seeking_->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 6004);
  LONGLONG earliest = -1, latest = -1;
  ASSERT_EQ(seeking_->GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(latest, 6004);

  ASSERT_EQ(pin_->EndOfStream(), S_OK);
  EXPECT_TRUE(ReadWholeFile(name) == expected);
  EXPECT_EQ(offsetWriter_->WriteAt(0, patch.data(), 8), E_UNEXPECTED);
  ASSERT_EQ(seeking_->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 0);  // no file open
  EXPECT_EQ(Statistics(settings_).LastBytePosition, 6004u);

  // The next sample opens the file again and, with overwrite, replaces it.
  ASSERT_EQ(ReceiveBytes(Pattern(100, 3)), S_OK);
  ASSERT_EQ(pin_->EndOfStream(), S_OK);
  EXPECT_EQ(ReadWholeFile(name), Pattern(100, 3));
}

TEST_F(FileWriterGraphTest, WithoutOverwriteAnExistingRecordingIsNotReplaced) {
  AddSource({});
  const std::wstring name = folder_.File(L"existing.mpg");
  ASSERT_TRUE(WriteWholeFile(name, Pattern(1234, 1)));
  ASSERT_EQ(fileSink_->SetMode(0), S_OK);
  ASSERT_EQ(fileSink_->SetFileName(name.c_str(), nullptr), S_OK);
  EXPECT_EQ(ConnectSource(), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadWholeFile(name), Pattern(1234, 1));
  ASSERT_EQ(fileSink_->SetMode(AM_FILE_OVERWRITE), S_OK);
  ASSERT_EQ(ConnectSource(), S_OK);
  EXPECT_EQ(FileSize(name), 0);
}

// A sample that cannot be written raises EC_ERRORABORT once; every later sample is refused
// with VFW_E_RUNTIME_ERROR until Stop; after Stop and Pause samples are written again.
TEST_F(FileWriterGraphTest, AFailedWriteIsARunTimeErrorUntilStop) {
  AddSource({});
  const std::wstring name = folder_.File(L"error.mpg");
  ASSERT_EQ(fileSink_->SetFileName(name.c_str(), nullptr), S_OK);
  ASSERT_EQ(ConnectSource(), S_OK);
  ASSERT_EQ(control_->Pause(), S_OK);
  ASSERT_EQ(ReceiveBytes(Pattern(100, 1)), S_OK);

  const HRESULT failure = HRESULT_FROM_WIN32(ERROR_INVALID_USER_BUFFER);
  StandaloneSample* broken = new StandaloneSample(Pattern(100, 2));
  broken->SetFailingPointer(failure);
  EXPECT_EQ(input_->Receive(broken), failure);
  broken->Release();
  LONG_PTR param = 0;
  EXPECT_EQ(WaitForEvent({EC_ERRORABORT}, 5000, &param), EC_ERRORABORT);
  EXPECT_EQ(static_cast<HRESULT>(param), failure);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReceiveBytes(Pattern(100, 3)), VFW_E_RUNTIME_ERROR);
  ASSERT_EQ(control_->Run(), S_OK);
  EXPECT_EQ(ReceiveBytes(Pattern(100, 3)), VFW_E_RUNTIME_ERROR);  // Run is no Stop
  EXPECT_EQ(CountEvents(EC_ERRORABORT, 300), 0);

  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(ReceiveBytes(Pattern(100, 4)), S_OK);
  ASSERT_EQ(control_->Pause(), S_OK);
  EXPECT_EQ(ReceiveBytes(Pattern(100, 5)), S_OK);
  ASSERT_EQ(control_->Stop(), S_OK);
  ASSERT_EQ(pin_->EndOfStream(), S_OK);
  // The empty source's own end of stream may have closed the file in between, and the next
  // sample then started it afresh: the file ends with the last sample either way.
  const std::vector<BYTE> file = ReadWholeFile(name);
  ASSERT_GE(file.size(), 100u);
  EXPECT_TRUE(std::vector<BYTE>(file.end() - 100, file.end()) == Pattern(100, 5));
}

TEST_F(FileWriterGraphTest, WideNamesReachTheFileSystemUnchanged) {
  AddSource({});
  // Characters outside any single-byte code page: a conversion to it would name another file.
  const std::wstring name = folder_.File(L"\u9332\u753b \u0417\u0430\u043f\u0438\u0441\u044c.mpg");
  ASSERT_EQ(fileSink_->SetFileName(name.c_str(), nullptr), S_OK);
  ASSERT_EQ(ConnectSource(), S_OK);
  ASSERT_EQ(ReceiveBytes(Pattern(5000, 1)), S_OK);
  ASSERT_EQ(ReceiveBytes(Pattern(100, 2), true), S_OK);
  ASSERT_EQ(pin_->EndOfStream(), S_OK);
  EXPECT_EQ(ReadWholeFile(name), Pattern(5000, 1));
  EXPECT_EQ(ReadWholeFile(folder_.File(L"\u9332\u753b \u0417\u0430\u043f\u0438\u0441\u044c-001.mpg")),
            Pattern(100, 2));
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(folder_.File(L"*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  int files = 0;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  EXPECT_EQ(files, 2);
}

// Statistics are read while end of stream closes and deletes the sink on another thread.
TEST_F(FileWriterGraphTest, StatisticsWhileTheStreamEndsAndRestarts) {
  AddSource({});
  ASSERT_EQ(fileSink_->SetFileName(folder_.File(L"race.mpg").c_str(), nullptr), S_OK);
  ASSERT_EQ(ConnectSource(), S_OK);
  struct Writer {
    static DWORD WINAPI Run(LPVOID self) {
      WriterGraphTest* test = static_cast<WriterGraphTest*>(self);
      for (int i = 0; i < 500; ++i)
        if (test->Feed(i) != S_OK) return 1;
      return 0;
    }
  };
  HANDLE thread = CreateThread(nullptr, 0, &Writer::Run, static_cast<WriterGraphTest*>(this), 0, nullptr);
  ASSERT_NE(thread, nullptr);
  int reads = 0;
  while (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
    FileWriterStatistics statistics;
    ASSERT_EQ(settings_->GetStatistics(&statistics), S_OK);
    EXPECT_LE(statistics.LastBytePosition, 3006u);  // one round at most
    ++reads;
  }
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u);
  EXPECT_GT(reads, 0);
}

}  // namespace
