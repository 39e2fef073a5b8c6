// The File Writer on a file system that fills up while it writes (a small tmpfs that the test's
// script mounts and names in VYX_SMALL_FS): one EC_ERRORABORT, then VFW_E_RUNTIME_ERROR until
// Stop, and the file holds exactly the part of the stream that reached it.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include "filters/file_writer/portable/control_block.h"
#include "filters/file_writer/time_shift_file.h"
#include "tests/windows/file_writer/writer_graph.h"

namespace {

class DiskFullTest : public WriterGraphTest {
 protected:
  // The small file system's folder as Windows names it; empty when there is none.
  static std::wstring SmallFileSystem() {
    char unixDir[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("VYX_SMALL_FS", unixDir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    return WindowsPathOfUnixPath(unixDir);
  }
};

#define SKIP_WITHOUT_SMALL_FILE_SYSTEM(dir)                                               \
  if (dir.empty()) {                                                                      \
    GTEST_SKIP() << "no small file system: VYX_SMALL_FS is not set (mounting needs root)"; \
  }

TEST_F(DiskFullTest, AFullFileSystemStopsTheStreamAndKeepsWhatWasWritten) {
  const std::wstring dir = SmallFileSystem();
  SKIP_WITHOUT_SMALL_FILE_SYSTEM(dir);
  const std::wstring name = dir + L"\\full.mpg";

  std::vector<ScriptedSample> script = TimedSamples(48, 65536, 7);  // about 3.2 MB
  AddSource(script);
  ASSERT_EQ(fileSink_->SetFileName(name.c_str(), nullptr), S_OK);
  ASSERT_EQ(ConnectSource(), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  LONG_PTR param = 0;
  ASSERT_EQ(WaitForEvent({EC_COMPLETE, EC_ERRORABORT}, 20000, &param), EC_ERRORABORT);
  const HRESULT failure = static_cast<HRESULT>(param);
  EXPECT_EQ(failure, HRESULT_FROM_WIN32(ERROR_DISK_FULL));

  // The source got the failure for the sample whose write failed and stopped there.
  for (int i = 0; i < 100 && source_->Pin()->lastDeliveryResult == S_OK; ++i) Sleep(20);
  EXPECT_EQ(source_->Pin()->lastDeliveryResult, failure);
  EXPECT_LT(source_->Pin()->delivered, static_cast<int>(script.size()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReceiveBytes(Pattern(100, 1)), VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(CountEvents(EC_ERRORABORT, 300), 0);

  FileWriterStatistics statistics = {};
  ASSERT_EQ(settings_->GetStatistics(&statistics), S_OK);
  ASSERT_EQ(control_->Stop(), S_OK);
  ReleaseAll();  // closes and trims the file

  const std::vector<BYTE> file = ReadWholeFile(name);
  const std::vector<BYTE> stream = BytesOf(script);
  EXPECT_EQ(file.size(), statistics.LastBytePosition);
  EXPECT_GE(file.size(), 524288u);  // at least the first full buffer fitted
  EXPECT_EQ(file.size() % 4096, 0u);
  ASSERT_LT(file.size(), stream.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), stream.begin())) << "not a prefix of the stream";
  std::printf("file system full after %u of %u bytes\n", static_cast<unsigned>(file.size()),
              static_cast<unsigned>(stream.size()));
  DeleteFileW(name.c_str());
}

// The stream fits the write buffer, so only the flush at end of stream meets the full disk:
// that is an error, not a completed recording.
TEST_F(DiskFullTest, AFailingLastFlushAtEndOfStreamIsAnErrorNotACompletion) {
  const std::wstring dir = SmallFileSystem();
  SKIP_WITHOUT_SMALL_FILE_SYSTEM(dir);
  const std::wstring filler = dir + L"\\filler.bin", name = dir + L"\\tail.mpg";
  ASSERT_TRUE(WriteWholeFile(filler, std::vector<BYTE>(768 * 1024 - 65536)));

  const std::vector<ScriptedSample> script = TimedSamples(4, 50000, 9);
  AddSource(script);
  ASSERT_EQ(fileSink_->SetFileName(name.c_str(), nullptr), S_OK);
  ASSERT_EQ(ConnectSource(), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  LONG_PTR param = 0;
  EXPECT_EQ(WaitForEvent({EC_COMPLETE, EC_ERRORABORT}, 20000, &param), EC_ERRORABORT);
  EXPECT_EQ(static_cast<HRESULT>(param), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_EQ(CountEvents(EC_COMPLETE, 300), 0);
  ASSERT_EQ(control_->Stop(), S_OK);
  ReleaseAll();

  const std::vector<BYTE> file = ReadWholeFile(name);
  const std::vector<BYTE> stream = BytesOf(script);
  EXPECT_GT(file.size(), 0u);
  EXPECT_EQ(file.size() % 4096, 0u);
  ASSERT_LT(file.size(), stream.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), stream.begin())) << "not a prefix of the stream";
  DeleteFileW(name.c_str());
  DeleteFileW(filler.c_str());
}

// A time-shift file on a full disk: the failed write is reported once, and every sector before
// it stays readable through the reader, its control block counting exactly those sectors.
TEST_F(DiskFullTest, ATimeShiftFileReportsTheFullDiskAndKeepsItsSectors) {
  const std::wstring dir = SmallFileSystem();
  SKIP_WITHOUT_SMALL_FILE_SYSTEM(dir);
  const std::wstring name = dir + L"\\full.tsf";
  FileWriterSettings record = {};
  ASSERT_EQ(settings_->GetSettings(&record), S_OK);
  record.Mode = kFileWriterTimeShiftGrowing;
  ASSERT_EQ(settings_->SetSettings(&record), S_OK);

  std::vector<ScriptedSample> script = TimedSamples(48, 65536, 7);  // about 3.2 MB
  for (ScriptedSample& sample : script) sample.data.resize(sample.data.size() / 2048 * 2048);  // whole packs
  AddSource(script);
  ASSERT_EQ(fileSink_->SetFileName(name.c_str(), nullptr), S_OK);
  ASSERT_EQ(ConnectSource(), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  LONG_PTR param = 0;
  ASSERT_EQ(WaitForEvent({EC_COMPLETE, EC_ERRORABORT}, 20000, &param), EC_ERRORABORT);
  EXPECT_EQ(static_cast<HRESULT>(param), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  for (int i = 0; i < 100 && source_->Pin()->lastDeliveryResult == S_OK; ++i) Sleep(20);
  EXPECT_EQ(CountEvents(EC_ERRORABORT, 300), 0);
  ASSERT_EQ(control_->Stop(), S_OK);
  ReleaseAll();

  FileWriterSettings seen = {};
  FileSink* reader = nullptr;
  ASSERT_EQ(CreateTimeShiftSink(name.c_str(), kSinkOpenReadOnly, &seen, &reader), S_OK);
  ULONGLONG last = 0;
  ASSERT_EQ(reader->GetByteRange(nullptr, &last), S_OK);
  const std::vector<BYTE> stream = BytesOf(script);
  EXPECT_GT(last, 0u);
  EXPECT_LT(last, stream.size());
  EXPECT_EQ(last % 2048, 0u);
  std::vector<BYTE> data(static_cast<size_t>(last));
  DWORD read = 0;
  reader->SetBlocking(FALSE);
  EXPECT_EQ(reader->Read(data.data(), static_cast<DWORD>(last), &read), S_OK);
  EXPECT_EQ(read, last);
  reader->Close();
  // The stream's bytes, apart from the stamp in each sector's last four.
  bool same = true;
  for (size_t i = 0; i < data.size() && same; ++i) same = i % 2048 >= 2044 || data[i] == stream[i];
  EXPECT_TRUE(same) << "not the stream's sectors";
  EXPECT_EQ(data[2044], 0xDD);
  std::printf("time-shift file system full after %u of %u bytes\n", static_cast<unsigned>(last),
              static_cast<unsigned>(stream.size()));
  DeleteFileW(name.c_str());
}

}  // namespace
