// The segmented file sink on real files: buffered, sector-aligned writes, the trim of the last
// write, segment files at discontinuities, positioned writes, times, and failing writes.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "filters/file_writer/segmented_file_sink.h"
#include "tests/windows/file_writer/test_files.h"

namespace {

struct FileAccess {
  char kind;  // 'R' or 'W'
  ULONGLONG position;
  DWORD length;
  bool operator==(const FileAccess& o) const {
    return kind == o.kind && position == o.position && length == o.length;
  }
};

std::ostream& operator<<(std::ostream& os, const FileAccess& a) {
  return os << a.kind << "(" << a.position << ", " << a.length << ")";
}

// What the watched sink saw, kept outside it because Close deletes the sink.
struct AccessLog {
  std::vector<FileAccess> accesses;
  int writes = 0;
  int failWrite = -1;      // the index of the write that fails, among all writes
  DWORD bytesBeforeFailure = 0;  // what still reaches the file in that write
  bool failWithError = false;    // FALSE with ERROR_DISK_FULL instead of a short write
  // Writes extend the file by a hole instead of writing (the data is known to be zeros), so a
  // test can reach positions beyond 4 GiB without writing gigabytes.
  bool sparse = false;
};

class WatchedSink : public SegmentedFileSink {
 public:
  explicit WatchedSink(AccessLog* log) : m_log(log) {}

 protected:
  BOOL WriteToFile(HANDLE file, const void* data, DWORD length, DWORD* written) override {
    const ULONGLONG at = Position(file);
    m_log->accesses.push_back({'W', at, length});
    if (m_log->sparse) {
      LARGE_INTEGER end;
      end.QuadPart = static_cast<LONGLONG>(at + length);
      *written = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file) ? length : 0;
      return *written == length;
    }
    if (m_log->writes++ == m_log->failWrite) {
      DWORD part = 0;
      if (m_log->bytesBeforeFailure)
        SegmentedFileSink::WriteToFile(file, data, m_log->bytesBeforeFailure, &part);
      *written = part;
      if (!m_log->failWithError) return TRUE;
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    return SegmentedFileSink::WriteToFile(file, data, length, written);
  }
  BOOL ReadFromFile(HANDLE file, void* data, DWORD length, DWORD* read) override {
    m_log->accesses.push_back({'R', Position(file), length});
    return SegmentedFileSink::ReadFromFile(file, data, length, read);
  }

 private:
  static ULONGLONG Position(HANDLE file) {
    LARGE_INTEGER zero = {}, position = {};
    SetFilePointerEx(file, zero, &position, FILE_CURRENT);
    return static_cast<ULONGLONG>(position.QuadPart);
  }
  AccessLog* m_log;
};

SinkWriteProps Props(DWORD flags, LONGLONG start = 0, LONGLONG stop = 0) {
  return SinkWriteProps{flags, static_cast<ULONGLONG>(start), static_cast<ULONGLONG>(stop)};
}

constexpr LONGLONG kSecond = 10000000;

class SegmentedSinkTest : public testing::Test {
 protected:
  WatchedSink* Open(const std::wstring& name, DWORD mode = kSinkOpenReplace) {
    WatchedSink* sink = new WatchedSink(&log_);
    HRESULT hr = sink->Open(name.c_str(), mode);
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) {
      sink->Close();
      return nullptr;
    }
    return sink;
  }
  HRESULT Append(FileSink* sink, const std::vector<BYTE>& bytes, const SinkWriteProps* props = nullptr) {
    return sink->Write(bytes.data(), static_cast<DWORD>(bytes.size()), props);
  }
  HRESULT PatchAt(FileSink* sink, ULONGLONG offset, const std::vector<BYTE>& bytes) {
    SinkWriteProps props = {kSinkWritePositioned, offset, offset + bytes.size()};
    return sink->Write(bytes.data(), static_cast<DWORD>(bytes.size()), &props);
  }
  static ULONGLONG LastByte(FileSink* sink) {
    ULONGLONG first = 1, last = 0;
    sink->GetByteRange(&first, &last);
    EXPECT_EQ(first, 0u);
    return last;
  }
  static LONGLONG LastTime(FileSink* sink) {
    LONGLONG first = 1, last = 0;
    sink->GetTimeRange(&first, &last);
    EXPECT_EQ(first, 0);
    return last;
  }

  TempFolder folder_;
  AccessLog log_;
};

TEST_F(SegmentedSinkTest, AMillionBytesAreOneFullWriteAndOnePaddedOneThenTrimmed) {
  const std::wstring name = folder_.File(L"rec.mpg");
  WatchedSink* sink = Open(name);
  ASSERT_NE(sink, nullptr);
  const std::vector<BYTE> data = Pattern(1000000, 1);
  ASSERT_EQ(Append(sink, data), S_OK);
  EXPECT_EQ(log_.accesses, (std::vector<FileAccess>{{'W', 0, 524288}}));
  EXPECT_EQ(LastByte(sink), 1000000u);
  ASSERT_EQ(sink->Close(), S_OK);
  EXPECT_EQ(log_.accesses, (std::vector<FileAccess>{{'W', 0, 524288}, {'W', 524288, 479232}}));
  EXPECT_EQ(ReadWholeFile(name), data);
}

TEST_F(SegmentedSinkTest, ManySmallWritesFlushOnlyFullBuffers) {
  const std::wstring name = folder_.File(L"small.mpg");
  WatchedSink* sink = Open(name);
  ASSERT_NE(sink, nullptr);
  std::vector<std::vector<BYTE>> blocks;
  for (unsigned i = 0; i < 700; ++i) {
    blocks.push_back(Pattern(1000 + i * 3, i));
    ASSERT_EQ(Append(sink, blocks.back()), S_OK);
  }
  const std::vector<BYTE> all = Concatenate(blocks);
  ASSERT_EQ(sink->Close(), S_OK);
  ASSERT_GE(log_.accesses.size(), 2u);
  for (size_t i = 0; i + 1 < log_.accesses.size(); ++i)
    EXPECT_EQ(log_.accesses[i], (FileAccess{'W', i * 524288ull, 524288}));
  EXPECT_EQ(log_.accesses.back().position % 4096, 0u);
  EXPECT_EQ(log_.accesses.back().length % 4096, 0u);
  EXPECT_EQ(ReadWholeFile(name), all);
}

TEST_F(SegmentedSinkTest, ADiscontinuityAfterDataContinuesInTheNextNumberedFile) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* base;
    const wchar_t* second;
    const wchar_t* third;
  } cases[] = {
      {nullptr, L"rec.mpg", L"rec-001.mpg", L"rec-002.mpg"},
      {nullptr, L"rec", L"rec-001", L"rec-002"},
      {L"rec.d", L"rec", L"rec-001", L"rec-002"},  // the folder's dot is no extension
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base);
    TempFolder folder;
    std::wstring dir = folder.Path();
    if (c.folder) {
      dir += L"\\" + std::wstring(c.folder);
      ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    }
    WatchedSink* sink = Open(dir + L"\\" + c.base);
    ASSERT_NE(sink, nullptr);
    const auto a = Pattern(5000, 1), b = Pattern(7000, 2), c2 = Pattern(3, 3);
    SinkWriteProps discontinuity = Props(kSinkWriteDiscontinuity);
    ASSERT_EQ(Append(sink, a, &discontinuity), S_OK);  // before any byte: no new file
    ASSERT_EQ(Append(sink, b, &discontinuity), S_OK);
    ASSERT_EQ(Append(sink, c2, &discontinuity), S_OK);
    EXPECT_EQ(sink->CurrentName(), dir + L"\\" + c.third);
    EXPECT_EQ(LastByte(sink), 12003u);
    ASSERT_EQ(sink->Close(), S_OK);
    EXPECT_EQ(ReadWholeFile(dir + L"\\" + c.base), a);
    EXPECT_EQ(ReadWholeFile(dir + L"\\" + c.second), b);
    EXPECT_EQ(ReadWholeFile(dir + L"\\" + c.third), c2);
    if (c.folder) {
      EXPECT_FALSE(FileExists(folder.File(L"rec-001.d\\rec")));
    }
  }
}

TEST_F(SegmentedSinkTest, APositionedWriteIntoTheBufferTouchesNoFile) {
  const std::wstring name = folder_.File(L"patch.mpg");
  WatchedSink* sink = Open(name);
  ASSERT_NE(sink, nullptr);
  std::vector<BYTE> data = Pattern(100000, 4);
  ASSERT_EQ(Append(sink, data), S_OK);
  const std::vector<BYTE> patch = Pattern(8, 5);
  ASSERT_EQ(PatchAt(sink, 10, patch), S_OK);
  EXPECT_TRUE(log_.accesses.empty());
  EXPECT_EQ(LastByte(sink), 100000u);
  ASSERT_EQ(sink->Close(), S_OK);
  std::memcpy(&data[10], patch.data(), patch.size());
  EXPECT_EQ(ReadWholeFile(name), data);
}

TEST_F(SegmentedSinkTest, APositionedWriteOnDiskIsAReadModifyWriteOfItsSector) {
  const std::wstring name = folder_.File(L"disk.mpg");
  WatchedSink* sink = Open(name);
  ASSERT_NE(sink, nullptr);
  std::vector<BYTE> data = Pattern(524288 + 100, 6);
  ASSERT_EQ(Append(sink, data), S_OK);
  const std::vector<BYTE> patch = Pattern(8, 7);
  ASSERT_EQ(PatchAt(sink, 10, patch), S_OK);
  // A second patch in the same sector reuses the sector read before.
  const std::vector<BYTE> again = Pattern(4, 8);
  ASSERT_EQ(PatchAt(sink, 4000, again), S_OK);
  ASSERT_EQ(sink->Close(), S_OK);
  EXPECT_EQ(log_.accesses, (std::vector<FileAccess>{{'W', 0, 524288},
                                                     {'R', 0, 4096},
                                                     {'W', 0, 4096},
                                                     {'W', 0, 4096},
                                                     {'W', 524288, 4096}}));  // back at the end
  std::memcpy(&data[10], patch.data(), patch.size());
  std::memcpy(&data[4000], again.data(), again.size());
  EXPECT_EQ(ReadWholeFile(name), data);
}

TEST_F(SegmentedSinkTest, PositionedWritesAcrossChunksTheBufferAndTheEnd) {
  struct Case {
    ULONGLONG offset;
    size_t length;
    ULONGLONG lastByteAfter;
  };
  const ULONGLONG total = 524288 + 20000;
  const Case cases[] = {
      {5000, 40000, total},                      // three chunks on disk: partial, whole, partial
      {524288 - 100, 300, total},                // 100 bytes on disk, 200 in the buffer
      {total - 4, 10, total + 6},                // 4 bytes patched, 6 appended
      {total, 16, total + 16},                   // exactly at the end: an append
      {524288 - 4096, 4096, total},              // one whole sector: written without a read
      {100, 524288 + 30000, 524288 + 30100},     // everything, and beyond the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " + " << c.length);
    TempFolder folder;
    const std::wstring name = folder.File(L"chunks.mpg");
    WatchedSink* sink = Open(name);
    ASSERT_NE(sink, nullptr);
    std::vector<BYTE> data = Pattern(static_cast<size_t>(total), 9);
    ASSERT_EQ(Append(sink, data), S_OK);
    const std::vector<BYTE> patch = Pattern(c.length, 10);
    ASSERT_EQ(PatchAt(sink, c.offset, patch), S_OK);
    EXPECT_EQ(LastByte(sink), c.lastByteAfter);
    // Every file access stays sector-aligned.
    for (const FileAccess& a : log_.accesses) {
      EXPECT_EQ(a.position % 4096, 0u) << a;
      EXPECT_EQ(a.length % 4096, 0u) << a;
      EXPECT_LE(a.length, a.kind == 'R' ? 16384u : 524288u) << a;
    }
    ASSERT_EQ(sink->Close(), S_OK);
    log_.accesses.clear();
    if (data.size() < c.offset + c.length) data.resize(static_cast<size_t>(c.offset + c.length));
    std::memcpy(&data[static_cast<size_t>(c.offset)], patch.data(), patch.size());
    EXPECT_EQ(ReadWholeFile(name), data);
  }
}

TEST_F(SegmentedSinkTest, APositionedWriteBeyondTheEndIsRefused) {
  WatchedSink* sink = Open(folder_.File(L"beyond.mpg"));
  ASSERT_NE(sink, nullptr);
  ASSERT_EQ(Append(sink, Pattern(100, 1)), S_OK);
  EXPECT_EQ(PatchAt(sink, 101, Pattern(4, 2)), E_INVALIDARG);
  EXPECT_EQ(LastByte(sink), 100u);
  EXPECT_EQ(sink->Close(), S_OK);
}

TEST_F(SegmentedSinkTest, PositionedWritesCountFromTheCurrentSegment) {
  const std::wstring name = folder_.File(L"seg.mpg");
  WatchedSink* sink = Open(name);
  ASSERT_NE(sink, nullptr);
  const auto first = Pattern(3000, 1);
  std::vector<BYTE> second = Pattern(2000, 2);
  SinkWriteProps discontinuity = Props(kSinkWriteDiscontinuity);
  ASSERT_EQ(Append(sink, first), S_OK);
  ASSERT_EQ(Append(sink, second, &discontinuity), S_OK);
  const auto patch = Pattern(6, 3);
  ASSERT_EQ(PatchAt(sink, 0, patch), S_OK);
  ASSERT_EQ(sink->Close(), S_OK);
  std::memcpy(second.data(), patch.data(), patch.size());
  EXPECT_EQ(ReadWholeFile(name), first);
  EXPECT_EQ(ReadWholeFile(folder_.File(L"seg-001.mpg")), second);
}

TEST_F(SegmentedSinkTest, TimeRangeAddsTheDurationsOfFinishedSegments) {
  WatchedSink* sink = Open(folder_.File(L"times.mpg"));
  ASSERT_NE(sink, nullptr);
  const auto block = Pattern(100, 1);
  // First segment: samples from 0 to 10 s.
  for (int i = 0; i < 10; ++i) {
    SinkWriteProps p = Props(kSinkWriteStartValid | kSinkWriteStopValid, i * kSecond, (i + 1) * kSecond);
    ASSERT_EQ(Append(sink, block, &p), S_OK);
  }
  EXPECT_EQ(LastTime(sink), 10 * kSecond);
  // Two discontinuities in a row: the second finds no data and adds nothing again.
  SinkWriteProps discontinuity = Props(kSinkWriteDiscontinuity);
  ASSERT_EQ(sink->Write(nullptr, 0, &discontinuity), S_OK);
  ASSERT_EQ(sink->Write(nullptr, 0, &discontinuity), S_OK);
  // Second segment: times start again, 0 to 5 s; the last sample has only a start time.
  for (int i = 0; i < 5; ++i) {
    SinkWriteProps p = i < 4 ? Props(kSinkWriteStartValid | kSinkWriteStopValid, i * kSecond, (i + 1) * kSecond)
                             : Props(kSinkWriteStartValid, 5 * kSecond, 5 * kSecond);
    ASSERT_EQ(Append(sink, block, &p), S_OK);
  }
  EXPECT_EQ(LastTime(sink), 15 * kSecond);
  EXPECT_EQ(LastByte(sink), 1500u);
  // Samples without times leave the times alone.
  ASSERT_EQ(Append(sink, block), S_OK);
  EXPECT_EQ(LastTime(sink), 15 * kSecond);
  EXPECT_EQ(sink->Close(), S_OK);
}

TEST_F(SegmentedSinkTest, OpenChecksItsArguments) {
  SegmentedFileSink* sink = static_cast<SegmentedFileSink*>(new WatchedSink(&log_));
  EXPECT_EQ(sink->Open(nullptr, kSinkOpenReplace), E_POINTER);
  EXPECT_EQ(sink->Open(L"", kSinkOpenReplace), E_INVALIDARG);
  EXPECT_EQ(sink->Open(folder_.File(L"a.mpg").c_str(), 0), E_INVALIDARG);
  EXPECT_EQ(sink->Open(folder_.File(L"a.mpg").c_str(), 4), E_INVALIDARG);
  EXPECT_EQ(sink->Open(folder_.File(L"missing\\a.mpg").c_str(), kSinkOpenReplace),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(sink->Open(folder_.File(L"a.mpg").c_str(), kSinkOpenReplace), S_OK);
  EXPECT_EQ(sink->Open(folder_.File(L"b.mpg").c_str(), kSinkOpenReplace), E_UNEXPECTED);
  BYTE byte = 0;
  DWORD read = 0;
  ULONGLONG position = 0;
  LONGLONG time = 0;
  EXPECT_EQ(sink->Read(&byte, 1, &read), E_NOTIMPL);
  EXPECT_EQ(sink->SetReadPosition(0), E_NOTIMPL);
  EXPECT_EQ(sink->GetReadPosition(&position), E_NOTIMPL);
  EXPECT_EQ(sink->SeekByTime(&position, &time, 0, FALSE), E_NOTIMPL);
  EXPECT_EQ(sink->SetBlocking(TRUE), E_NOTIMPL);
  EXPECT_EQ(sink->GetTimeBase(&time), E_NOTIMPL);
  EXPECT_EQ(sink->Close(), S_OK);
  EXPECT_EQ(FileSize(folder_.File(L"a.mpg")), 0);
}

TEST_F(SegmentedSinkTest, WithoutOverwriteAnExistingRecordingOrSegmentIsLeftAlone) {
  const std::wstring name = folder_.File(L"keep.mpg");
  const auto old = Pattern(777, 1);
  ASSERT_TRUE(WriteWholeFile(name, old));
  for (DWORD mode : {kSinkOpenCreateNew, kSinkOpenAppend}) {
    SegmentedFileSink* sink = new WatchedSink(&log_);
    EXPECT_EQ(sink->Open(name.c_str(), mode), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    sink->Close();
    EXPECT_EQ(ReadWholeFile(name), old);
  }
  // The first file is new, but its next segment exists already.
  const std::wstring fresh = folder_.File(L"fresh.mpg");
  ASSERT_TRUE(WriteWholeFile(folder_.File(L"fresh-001.mpg"), old));
  WatchedSink* sink = Open(fresh, kSinkOpenAppend);
  ASSERT_NE(sink, nullptr);
  SinkWriteProps discontinuity = Props(kSinkWriteDiscontinuity);
  ASSERT_EQ(Append(sink, Pattern(10, 2)), S_OK);
  EXPECT_EQ(Append(sink, Pattern(10, 3), &discontinuity), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(sink->Close(), S_OK);
  EXPECT_EQ(ReadWholeFile(folder_.File(L"fresh-001.mpg")), old);
  EXPECT_EQ(ReadWholeFile(fresh), Pattern(10, 2));
  // With overwrite both are replaced.
  sink = Open(fresh, kSinkOpenReplace);
  ASSERT_NE(sink, nullptr);
  ASSERT_EQ(Append(sink, Pattern(10, 4)), S_OK);
  ASSERT_EQ(Append(sink, Pattern(20, 5), &discontinuity), S_OK);
  EXPECT_EQ(sink->Close(), S_OK);
  EXPECT_EQ(ReadWholeFile(fresh), Pattern(10, 4));
  EXPECT_EQ(ReadWholeFile(folder_.File(L"fresh-001.mpg")), Pattern(20, 5));
}

TEST_F(SegmentedSinkTest, ASegmentNameTooLongForAPathIsRefused) {
  // Nested folders bring the base name to 259 characters; "-001" would make 263.
  std::wstring dir = folder_.Path();
  while (dir.size() < 259 - 10 - 6) {
    dir += L"\\d";
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  }
  std::wstring name = dir + L"\\";
  name += std::wstring(259 - name.size() - 4, L'r') + L".mpg";
  ASSERT_EQ(name.size(), 259u);
  WatchedSink* sink = Open(name);
  ASSERT_NE(sink, nullptr);
  SinkWriteProps discontinuity = Props(kSinkWriteDiscontinuity);
  ASSERT_EQ(Append(sink, Pattern(10, 1)), S_OK);
  EXPECT_EQ(Append(sink, Pattern(10, 2), &discontinuity), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(sink->Close(), S_OK);
  EXPECT_EQ(ReadWholeFile(name), Pattern(10, 1));

  SegmentedFileSink* longer = new WatchedSink(&log_);
  EXPECT_EQ(longer->Open((name + L"x").c_str(), kSinkOpenReplace),
            HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  longer->Close();
}

// A write that fails answers the failure; the file then holds exactly the whole sectors that
// reached it, and Close, which flushes, reports its own failure too.
TEST_F(SegmentedSinkTest, FailedWritesAreReportedAndLeaveAnExactPrefix) {
  struct Case {
    const char* what;
    int failWrite;
    DWORD bytesBeforeFailure;
    bool withError;
    size_t failingAppend;  // index of the 300,000-byte append that fails, or 9 for Close
    ULONGLONG fileSize;
  } cases[] = {
      {"second flush, nothing written", 1, 0, false, 3, 524288},
      {"second flush, part written", 1, 200000, false, 3, 524288 + 196608},
      {"second flush, an error", 1, 8192, true, 3, 524288 + 8192},
      {"the padded flush of Close", 2, 0, false, 9, 1048576},
      {"the padded flush of Close, part written", 2, 4096 * 3 + 10, true, 9, 1048576 + 12288},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::wstring name = folder.File(L"fail.mpg");
    log_ = AccessLog();
    log_.failWrite = c.failWrite;
    log_.bytesBeforeFailure = c.bytesBeforeFailure;
    log_.failWithError = c.withError;
    WatchedSink* sink = Open(name);
    ASSERT_NE(sink, nullptr);
    std::vector<std::vector<BYTE>> blocks;
    HRESULT failure = S_OK;
    for (size_t i = 0; i < 4; ++i) {
      blocks.push_back(Pattern(300000, static_cast<unsigned>(i)));
      HRESULT hr = Append(sink, blocks.back());
      if (i == c.failingAppend) {
        failure = hr;
        EXPECT_EQ(LastByte(sink), c.fileSize);
      } else {
        EXPECT_EQ(hr, S_OK) << i;
      }
      if (FAILED(hr)) break;
    }
    HRESULT closed = sink->Close();
    if (c.failingAppend == 9) failure = closed;
    else EXPECT_EQ(closed, S_OK);
    EXPECT_EQ(failure, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    std::vector<BYTE> expected = Concatenate(blocks);
    expected.resize(static_cast<size_t>(c.fileSize));
    EXPECT_EQ(FileSize(name), static_cast<LONGLONG>(c.fileSize));
    EXPECT_TRUE(ReadWholeFile(name) == expected);
  }
}

TEST_F(SegmentedSinkTest, AFailedFlushAtASegmentChangeIsReportedAndTheChangeTriedAgain) {
  const std::wstring name = folder_.File(L"change.mpg");
  log_.failWrite = 1;
  WatchedSink* sink = Open(name);
  ASSERT_NE(sink, nullptr);
  const auto big = Pattern(524288 + 5000, 1);
  ASSERT_EQ(Append(sink, big), S_OK);  // write 0: the full buffer
  SinkWriteProps discontinuity = Props(kSinkWriteDiscontinuity);
  // Write 1, the padded rest of the first segment, fails: no new file yet.
  EXPECT_EQ(Append(sink, Pattern(100, 2), &discontinuity), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_FALSE(FileExists(folder_.File(L"change-001.mpg")));
  // The next write makes the change it still owes.
  ASSERT_EQ(Append(sink, Pattern(100, 3)), S_OK);
  EXPECT_EQ(sink->Close(), S_OK);
  EXPECT_EQ(ReadWholeFile(name), std::vector<BYTE>(big.begin(), big.begin() + 524288));
  EXPECT_EQ(ReadWholeFile(folder_.File(L"change-001.mpg")), Pattern(100, 3));
}

// Bytes of a file at a 64-bit offset, through a second handle.
std::vector<BYTE> ReadFileAt(const std::wstring& name, ULONGLONG offset, DWORD length) {
  std::vector<BYTE> bytes(length);
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD read = 0;
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !ReadFile(file, bytes.data(), length, &read, nullptr))
    read = 0;
  bytes.resize(read);
  CloseHandle(file);
  return bytes;
}

// A segment beyond 4 GiB (its first 4 GiB a hole of the file system): a patch of bytes already
// on disk there reads, patches and writes them at their 64-bit position, the next flush goes
// on where the data ends, and the trim cuts the file at its exact 64-bit length.
TEST_F(SegmentedSinkTest, PositionedWritesBeyondFourGigabytesKeepTheirPositions) {
  const std::wstring name = folder_.File(L"big.mpg");
  WatchedSink* sink = Open(name);
  ASSERT_NE(sink, nullptr);
  const ULONGLONG hole = (4ull << 30) + 3 * 524288ull;
  log_.sparse = true;
  const std::vector<BYTE> zeros(64u << 20, 0);
  for (ULONGLONG done = 0; done < hole;) {
    const DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(zeros.size(), hole - done));
    ASSERT_EQ(sink->Write(zeros.data(), n, nullptr), S_OK);
    done += n;
  }
  log_.sparse = false;
  std::vector<BYTE> tail = Pattern(524288 + 100, 1);
  ASSERT_EQ(Append(sink, tail), S_OK);  // 512 KB on disk beyond 4 GiB, 100 bytes buffered
  EXPECT_EQ(log_.accesses.back(), (FileAccess{'W', hole, 524288}));
  const std::vector<BYTE> patch = Pattern(6000, 2);
  ASSERT_EQ(PatchAt(sink, hole + 1000, patch), S_OK);
  std::memcpy(&tail[1000], patch.data(), patch.size());
  const std::vector<BYTE> more = Pattern(600000, 3);
  ASSERT_EQ(Append(sink, more), S_OK);
  tail.insert(tail.end(), more.begin(), more.end());
  EXPECT_EQ(LastByte(sink), hole + tail.size());
  ASSERT_EQ(sink->Close(), S_OK);
  EXPECT_EQ(FileSize(name), static_cast<LONGLONG>(hole + tail.size()));
  EXPECT_TRUE(ReadFileAt(name, hole, static_cast<DWORD>(tail.size())) == tail);
  // Where a position cut to 32 bits would have written, the hole is still zeros.
  EXPECT_TRUE(ReadFileAt(name, hole & 0xFFFFFFFFull, 16384) == std::vector<BYTE>(16384, 0));
}

// A patch whose span is longer than what the scratch area holds of the same sector reads the
// rest first: the scratch beyond the cached bytes holds another range of the file.
TEST_F(SegmentedSinkTest, APatchLongerThanTheCachedSpanReadsItFirst) {
  struct Case {
    ULONGLONG cachedAt;  // a first patch in the first sector leaves this much cached
    size_t cachedLength;
    ULONGLONG offset;    // the longer patch in the same sector
    size_t length;
  };
  const Case cases[] = {
      {10, 8, 20, 10000},     // 4096 bytes cached, a span of 12,288
      {10, 5000, 100, 8150},  // 8192 cached, fewer data bytes than that, a span of 12,288
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " + " << c.length);
    TempFolder folder;
    const std::wstring name = folder.File(L"cache.mpg");
    WatchedSink* sink = Open(name);
    ASSERT_NE(sink, nullptr);
    std::vector<BYTE> data = Pattern(3 * 524288 + 100, 4);
    ASSERT_EQ(Append(sink, data), S_OK);
    auto patch = [&](ULONGLONG offset, size_t length, unsigned seed) {
      const std::vector<BYTE> bytes = Pattern(length, seed);
      ASSERT_EQ(PatchAt(sink, offset, bytes), S_OK);
      std::memcpy(&data[static_cast<size_t>(offset)], bytes.data(), length);
    };
    patch(70000, 16000, 5);  // fills the whole scratch area with another range
    patch(c.cachedAt, c.cachedLength, 6);
    patch(c.offset, c.length, 7);
    ASSERT_EQ(sink->Close(), S_OK);
    EXPECT_TRUE(ReadWholeFile(name) == data);
  }
}

}  // namespace
