// The time-shift file in one process: the ring, stamps, write-backs, writers and readers,
// appending and the checks on the shared block.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "filters/file_writer/multipart_file.h"
#include "filters/file_writer/portable/control_block.h"
#include "filters/file_writer/portable/time_shift_clock.h"
#include "filters/file_writer/time_shift_file.h"
#include "tests/portable/time_shift/time_shift_packs.h"
#include "tests/windows/file_writer/test_files.h"

namespace {

constexpr DWORD kSector = 2048;

// The zero defaults suit a plain growing file (mode 1 in these tests) and readers, which pass mode
// 0. The ring tests pass mode 3 with a ring size.
FileWriterSettings Settings(DWORD mode, ULONGLONG ringSize = 0, ULONGLONG partSize = 0) {
  FileWriterSettings s = {};
  s.Mode = mode;
  s.RingSize = ringSize;
  s.PartSize = partSize;
  return s;
}

// Takes the settings by value because CreateTimeShiftSink can fill them in; whatever it stores is
// lost here, so a test that wants to see it calls CreateTimeShiftSink itself. For an open that
// should fail, pass the expected code and compare the result with nullptr.
FileSink* OpenSink(const std::wstring& name, DWORD openMode, FileWriterSettings settings, HRESULT expected = S_OK) {
  FileSink* sink = nullptr;
  EXPECT_EQ(CreateTimeShiftSink(name.c_str(), openMode, &settings, &sink), expected);
  return sink;
}

// Sectors whose SCR advances by 3,686,400 / muxRate ticks, the first of every `gop` an entry
// point carrying a video PTS/DTS.
std::vector<BYTE> Packs(size_t count, uint64_t firstScr, size_t gop = 8, uint32_t muxRate = 25200) {
  std::vector<BYTE> out;
  for (size_t i = 0; i < count; ++i) {
    TestPack pack;
    // The division is in integers: 3,686,400 / 25,200 gives 146, so with the default rate sector i
    // has SCR firstScr + 146 * i. Tests that predict an SCR must round the same way.
    pack.scr = firstScr + i * (3686400 / muxRate);
    pack.muxRate = muxRate;
    // With the default gop of 8, sectors 0, 8, 16 and so on are entry points. The count restarts
    // with each call, so the first sector of every call is an entry point too.
    pack.systemHeader = i % gop == 0;
    TestPes video;
    video.hasPts = video.hasDts = i % gop == 0;
    video.dts = pack.scr + 9000;
    video.pts = pack.scr + 12000;
    pack.packets = {video};
    const std::vector<uint8_t> sector = BuildSector(pack);
    out.insert(out.end(), sector.begin(), sector.end());
  }
  return out;
}

// Hands the whole vector to a single Write call, which matters to the tests that depend on where
// one write ends. The flags go into the first field of the properties.
HRESULT WriteAll(FileSink* sink, const std::vector<BYTE>& bytes, DWORD flags = 0) {
  SinkWriteProps props = {flags, 0, 0};
  return sink->Write(bytes.data(), static_cast<DWORD>(bytes.size()), &props);
}

// The stored control block, through the first-byte transform.
std::vector<BYTE> StoredBlock(const std::wstring& name) {
  // Reads the copy on disk, not the shared block in memory, so it shows what the writer has
  // written back so far. The result is empty if the file cannot be opened.
  MultipartFile* file = nullptr;
  std::vector<BYTE> block(kControlBlockSize);
  if (FAILED(MultipartFile::Open(name.c_str(), GENERIC_READ, kMultipartOpenExisting, 1, 0, &file))) return {};
  DWORD read = 0;
  file->Read(block.data(), kControlBlockSize, &read);
  file->Close();
  return block;
}

uint64_t ScrOf(const std::vector<BYTE>& sector) { return ReadSector(sector, true).scr; }

// The vector must hold at least (index + 1) * 2048 bytes. Index 16, for example, copies bytes
// 32768 to 34815.
std::vector<BYTE> SectorAt(const std::vector<BYTE>& bytes, size_t index) {
  return {bytes.begin() + index * kSector, bytes.begin() + (index + 1) * kSector};
}

TEST(TimeShiftFile, TheRingWrapsAfterItsCapacity) {
  TempFolder folder;
  const std::wstring name = folder.File(L"ring.tsf");
  // The ring size includes the 2048-byte control block: 1,050,624 - 2048 leaves 1,048,576 bytes,
  // or 512 sectors, for data.
  FileSink* writer = OpenSink(name, kSinkOpenReplace, Settings(3, 1050624));
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(WriteAll(writer, Packs(514, 0)), S_OK);  // 1,048,576 + 4096 bytes
  ULONGLONG first = 0, last = 0;
  ASSERT_EQ(writer->GetByteRange(&first, &last), S_OK);
  // Positions count all bytes ever written and do not wrap. The oldest one still held is the end
  // less the capacity: 1,052,672 - 1,048,576 = 4096.
  EXPECT_EQ(last, 1052672u);
  EXPECT_EQ(first, 4096u);
  std::vector<BYTE> marked = Packs(1, 0);
  // A marker outside the last four bytes of the sector, which the writer replaces with its stamp.
  marked[100] = 0x5A;
  ASSERT_EQ(WriteAll(writer, marked), S_OK);
  const std::vector<BYTE> disk = ReadWholeFile(name);
  ASSERT_EQ(disk.size(), 1050624u);
  // The marked sector starts at position 1,052,672, which is 4096 modulo the capacity. On disk it
  // follows the 2048-byte control block, so it begins at 6144.
  EXPECT_EQ(disk[2048 + 4096 + 100], 0x5A);

  FileWriterSettings seen = {};
  FileSink* reader = OpenSink(name, kSinkOpenReadOnly, seen);
  ASSERT_NE(reader, nullptr);
  // The marked write moved the oldest position on to 6144, so 0 is gone and 6144 is the lowest
  // position that can be set.
  EXPECT_EQ(reader->SetReadPosition(0), HRESULT_FROM_WIN32(ERROR_SEEK));
  ASSERT_EQ(reader->SetReadPosition(6144), S_OK);
  ASSERT_EQ(WriteAll(writer, Packs(2, 0)), S_OK);  // overwrites the reader's position
  std::vector<BYTE> buffer(kSector);
  DWORD read = 0;
  // The two new sectors move the end to 1,058,816 and the oldest position to 10,240. The reader
  // still stands at 6144, so it gets an error instead of newer data from the same place in the
  // ring.
  EXPECT_EQ(reader->Read(buffer.data(), kSector, &read), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  // The marked sector is still inside the ring, so the reader recovers from the error with a new
  // position and needs no reopening.
  ASSERT_EQ(reader->SetReadPosition(1052672), S_OK);
  ASSERT_EQ(reader->Read(buffer.data(), kSector, &read), S_OK);
  EXPECT_EQ(buffer[100], 0x5A);
  reader->Close();
  writer->Close();
}

TEST(TimeShiftFile, ReadModeReportsTheSettings) {
  TempFolder folder;
  const std::wstring name = folder.File(L"ring.tsf");
  FileSink* writer = OpenSink(name, kSinkOpenReplace, Settings(3, 1050624, 524288));
  ASSERT_NE(writer, nullptr);
  // 300 sectors are 614,400 bytes, more than one part of 524,288, so a second part has to appear;
  // the check for the "-001" file depends on this.
  ASSERT_EQ(WriteAll(writer, Packs(300, 0)), S_OK);
  // Starts out all zero, so the values checked below must come from the open.
  FileWriterSettings seen = {};
  FileSink* reader = nullptr;
  ASSERT_EQ(CreateTimeShiftSink(name.c_str(), kSinkOpenReadOnly, &seen, &reader), S_OK);
  EXPECT_EQ(seen.Mode, 3u);
  EXPECT_EQ(seen.RingSize, 1050624u);
  EXPECT_EQ(seen.PartSize, 524288u);
  reader->Close();
  writer->Close();
  EXPECT_TRUE(FileExists(name + L"-001"));
}

TEST(TimeShiftFile, SectorsAreStamped) {
  TempFolder folder;
  const std::wstring name = folder.File(L"grow.tsf");
  FileSink* writer = OpenSink(name, kSinkOpenReplace, Settings(1));
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(WriteAll(writer, Packs(10, 0, 8)), S_OK);
  writer->Close();
  const std::vector<BYTE> disk = ReadWholeFile(name);
  // The last four bytes of data sector i. The added 2 stands for the control block and for the
  // sector itself: sector 0 ends at 4096, so its stamp is bytes 4092 to 4095.
  auto stamp = [&](size_t i) { return std::vector<BYTE>(disk.begin() + 2048 * (i + 2) - 4, disk.begin() + 2048 * (i + 2)); };
  EXPECT_EQ(stamp(0), (std::vector<BYTE>{0xDD, 1, 0, 0}));
  EXPECT_EQ(stamp(1), (std::vector<BYTE>{0xDD, 1, 0, 1}));
  EXPECT_EQ(stamp(7), (std::vector<BYTE>{0xDD, 1, 0, 7}));
  // Sector 8 is the second entry point: the second stamp byte goes up from 1 to 2 and the last
  // byte, which counted 0 to 7, starts again at 0.
  EXPECT_EQ(stamp(8), (std::vector<BYTE>{0xDD, 2, 0, 0}));
}

TEST(TimeShiftFile, TheBlockIsWrittenBackEveryFourMebibytes) {
  TempFolder folder;
  const std::wstring name = folder.File(L"grow.tsf");
  FileSink* writer = OpenSink(name, kSinkOpenReplace, Settings(1));
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(WriteAll(writer, Packs(10, 0)), S_OK);
  // The first write stores the block at once: 10 sectors are 20,480 bytes. The writer stays open
  // throughout, so nothing that Close might store can affect these checks.
  EXPECT_EQ(LoadU64(StoredBlock(name).data() + kBytesWrittenOffset), 20480u);
  ASSERT_EQ(WriteAll(writer, Packs(2048 - 10, 0)), S_OK);  // ends exactly at 4 MiB
  // The data now ends at 4,194,304, but no sector has started there, so the stored count remains
  // the old one.
  EXPECT_EQ(LoadU64(StoredBlock(name).data() + kBytesWrittenOffset), 20480u);
  ASSERT_EQ(WriteAll(writer, Packs(3, 0)), S_OK);  // starts a sector at 4 MiB
  // The first of the three sectors starts at the 4 MiB mark and triggers the write-back. The
  // stored count covers the complete write, all 6144 bytes past the mark.
  EXPECT_EQ(LoadU64(StoredBlock(name).data() + kBytesWrittenOffset), 4194304u + 6144);
  writer->Close();
}

// Replace and append are both tried while the first writer is open, and both must fail with a
// sharing violation.
TEST(TimeShiftFile, ASecondWriterIsRefused) {
  TempFolder folder;
  const std::wstring name = folder.File(L"grow.tsf");
  FileSink* writer = OpenSink(name, kSinkOpenReplace, Settings(1));
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(WriteAll(writer, Packs(4, 0)), S_OK);
  EXPECT_EQ(OpenSink(name, kSinkOpenReplace, Settings(1), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)), nullptr);
  EXPECT_EQ(OpenSink(name, kSinkOpenAppend, Settings(1), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)), nullptr);
  writer->Close();
}

TEST(TimeShiftFile, WritesTakeWholeSectorsOnly) {
  TempFolder folder;
  const std::wstring name = folder.File(L"grow.tsf");
  FileSink* writer = OpenSink(name, kSinkOpenReplace, Settings(1));
  ASSERT_NE(writer, nullptr);
  std::vector<BYTE> ragged = Packs(2, 0);
  SinkWriteProps props = {};
  // 3000 bytes are one sector and 952 bytes more. The call is refused as a whole: not even the
  // complete first sector is kept, so the end stays at 0.
  EXPECT_EQ(writer->Write(ragged.data(), 3000, &props), E_INVALIDARG);
  // Starts at 1 so that the 0 expected below has to come from the call.
  ULONGLONG last = 1;
  ASSERT_EQ(writer->GetByteRange(nullptr, &last), S_OK);
  EXPECT_EQ(last, 0u);
  writer->Close();
}

TEST(TimeShiftFile, TimesContinueAcrossADiscontinuity) {
  TempFolder folder;
  const std::wstring name = folder.File(L"grow.tsf");
  FileSink* writer = OpenSink(name, kSinkOpenReplace, Settings(1));
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(WriteAll(writer, Packs(16, 5000000)), S_OK);  // a new file starts at 0
  // The source clock falls back to 0 here. The file must carry on from sector 15 at 2190 with
  // sector 16 at 16 * 146 = 2336.
  ASSERT_EQ(WriteAll(writer, Packs(16, 0), kSinkWriteDiscontinuity), S_OK);
  writer->Close();
  const std::vector<BYTE> disk = ReadWholeFile(name);
  // Drops the control block, so index 0 is the first data sector.
  const std::vector<BYTE> data(disk.begin() + 2048, disk.end());
  const uint64_t step = 3686400 / 25200;
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(ScrOf(SectorAt(data, i)), i * step) << i;
  const ReadBackPack later = ReadSector(SectorAt(data, 16), true);
  // The time stamps inside the packets have to move by the same amount as the SCR: 2336 + 9000 =
  // 11,336. Sector 16 carries a DTS because it is the first sector of the second call.
  EXPECT_EQ(later.packets[0].dts, 16 * step + 9000);

  // Appending continues the timeline of the file.
  FileSink* appender = OpenSink(name, kSinkOpenAppend, Settings(1));
  ASSERT_NE(appender, nullptr);
  // No discontinuity flag is passed and the packs start at 777, yet sector 32 must come out at 32
  // * 146 = 4672: opening for append is enough to join the timelines.
  ASSERT_EQ(WriteAll(appender, Packs(8, 777)), S_OK);
  ULONGLONG last = 0;
  ASSERT_EQ(appender->GetByteRange(nullptr, &last), S_OK);
  EXPECT_EQ(last, 40u * kSector);
  appender->Close();
  const std::vector<BYTE> appended = ReadWholeFile(name);
  EXPECT_EQ(ScrOf(SectorAt({appended.begin() + 2048, appended.end()}, 32)), 32 * step);
}

TEST(TimeShiftFile, AppendingToAFileWithOtherSettingsRecreatesIt) {
  TempFolder folder;
  const std::wstring name = folder.File(L"grow.tsf");
  FileSink* writer = OpenSink(name, kSinkOpenReplace, Settings(1));
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(WriteAll(writer, Packs(16, 0)), S_OK);
  writer->Close();
  // The file was made in mode 1 and is opened for append as a ring, so its 16 sectors are dropped
  // and the end is back at 0.
  writer = OpenSink(name, kSinkOpenAppend, Settings(3, 1050624));
  ASSERT_NE(writer, nullptr);
  ULONGLONG last = 1;
  ASSERT_EQ(writer->GetByteRange(nullptr, &last), S_OK);
  EXPECT_EQ(last, 0u);
  writer->Close();
}

// The counterpart of the test above: a time-shift file with other settings may be recreated, but a
// file that is not one must be refused and keep its bytes. The neighbour named like a second part
// must survive as well.
TEST(TimeShiftFile, AppendingNeverReplacesAForeignFile) {
  TempFolder folder;
  const std::wstring name = folder.File(L"movie.mpg");
  const std::vector<BYTE> foreign = Pattern(10000, 9);
  ASSERT_TRUE(WriteWholeFile(name, foreign));
  ASSERT_TRUE(WriteWholeFile(name + L"-001", foreign));
  EXPECT_EQ(OpenSink(name, kSinkOpenAppend, Settings(1), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)), nullptr);
  EXPECT_EQ(ReadWholeFile(name), foreign);
  EXPECT_TRUE(FileExists(name + L"-001"));
}

TEST(TimeShiftFile, ABlockingReadEndsWhenTheWriterCloses) {
  TempFolder folder;
  const std::wstring name = folder.File(L"grow.tsf");
  FileSink* writer = OpenSink(name, kSinkOpenReplace, Settings(1));
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(WriteAll(writer, Packs(1, 0)), S_OK);
  FileSink* reader = OpenSink(name, kSinkOpenReadOnly, Settings(0));
  ASSERT_NE(reader, nullptr);
  // Room for two sectors while one has been written, so the read has to wait for the second.
  std::vector<BYTE> buffer(2 * kSector);
  DWORD read = 0;
  HRESULT hr = E_FAIL;
  const DWORD start = GetTickCount();
  // The lambda writes hr and read by reference; the test looks at them after join, when the thread
  // can no longer change them.
  std::thread follower([&] { hr = reader->Read(buffer.data(), 2 * kSector, &read); });
  Sleep(600);
  writer->Close();
  follower.join();
  // The end of the writer turns the wait into S_FALSE, and the sector that was there is still
  // delivered. The time limit allows one second after the 600 ms sleep for the reader to notice.
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(read, kSector);
  EXPECT_LT(GetTickCount() - start, 600u + 1000u);
  // A non-blocking read past the end answers what there is.
  ASSERT_EQ(reader->SetReadPosition(0), S_OK);
  reader->SetBlocking(FALSE);
  EXPECT_EQ(reader->Read(buffer.data(), 2 * kSector, &read), S_FALSE);
  EXPECT_EQ(read, kSector);
  reader->Close();
}

TEST(TimeShiftFile, AReadThatWaitedChecksTheRingAgain) {
  TempFolder folder;
  const std::wstring name = folder.File(L"ring.tsf");
  FileSink* writer = OpenSink(name, kSinkOpenReplace, Settings(3, 1050624));
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(WriteAll(writer, Packs(4, 0)), S_OK);
  FileSink* reader = OpenSink(name, kSinkOpenReadOnly, Settings(0));
  ASSERT_NE(reader, nullptr);
  // Position 8192 is the current end, valid to set but with no data yet, so the read below waits.
  ASSERT_EQ(reader->SetReadPosition(4 * kSector), S_OK);
  std::vector<BYTE> buffer(kSector);
  DWORD read = 0;
  HRESULT hr = E_FAIL;
  std::thread follower([&] { hr = reader->Read(buffer.data(), kSector, &read); });
  Sleep(100);
  // One write that laps the whole ring while the reader waits for its sector.
  ASSERT_EQ(WriteAll(writer, Packs(514, 0)), S_OK);
  follower.join();
  // The big write moves the end to 518 * 2048 = 1,060,864 and the oldest position to 12,288, past
  // the reader's 8192. A range check made before the wait alone would have passed and returned a
  // later sector's data.
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_EQ(read, 0u);
  reader->Close();
  writer->Close();
}

TEST(TimeShiftFile, AReaderWakesForNewData) {
  TempFolder folder;
  const std::wstring name = folder.File(L"grow.tsf");
  FileSink* writer = OpenSink(name, kSinkOpenReplace, Settings(1));
  ASSERT_NE(writer, nullptr);
  // Opened before the first write: a reader may attach to a file that has no data yet.
  FileSink* reader = OpenSink(name, kSinkOpenReadOnly, Settings(0));
  ASSERT_NE(reader, nullptr);
  const std::vector<BYTE> packs = Packs(4, 0);
  std::vector<BYTE> buffer(packs.size());
  DWORD read = 0;
  HRESULT hr = E_FAIL;
  std::thread follower([&] { hr = reader->Read(buffer.data(), static_cast<DWORD>(buffer.size()), &read); });
  for (size_t i = 0; i < 4; ++i) {
    // The pauses spread the data over several wake-ups. The single Read must keep waiting through
    // partial data and return S_OK with all 8192 bytes.
    Sleep(20);
    ASSERT_EQ(WriteAll(writer, SectorAt(packs, i)), S_OK);
  }
  follower.join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(read, buffer.size());
  EXPECT_EQ(ScrOf(SectorAt(buffer, 3)), 3u * (3686400 / 25200));
  reader->Close();
  writer->Close();
}

TEST(TimeShiftFile, SeekByTimeFindsThePackAtOrBefore) {
  TempFolder folder;
  const std::wstring name = folder.File(L"grow.tsf");
  FileSink* writer = OpenSink(name, kSinkOpenReplace, Settings(1));
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(WriteAll(writer, Packs(1000, 0)), S_OK);
  const int64_t step = 3686400 / 25200;
  for (int64_t sector : {0, 1, 499, 998, 999}) {
    ULONGLONG position = 0;
    LONGLONG time = 0;
    // Half a step, 73 ticks, past the SCR of the sector, so the search must settle on the pack
    // before the target. For sector 999 the target lies beyond the last SCR and still finds that
    // last sector.
    const LONGLONG target = FromClock90k(static_cast<uint64_t>(sector * step + step / 2), 0);
    ASSERT_EQ(writer->SeekByTime(&position, &time, target, FALSE), S_OK);
    EXPECT_EQ(position, static_cast<ULONGLONG>(sector) * kSector);
    EXPECT_EQ(time, FromClock90k(static_cast<uint64_t>(sector * step), 0));
  }
  ULONGLONG position = 0;
  LONGLONG time = 0;
  // A time before the start is not an error; it gives the first position.
  ASSERT_EQ(writer->SeekByTime(&position, &time, -1000, FALSE), S_OK);
  EXPECT_EQ(position, 0u);
  LONGLONG oldest = 0, newest = 0;
  ASSERT_EQ(writer->GetTimeRange(&oldest, &newest), S_OK);
  EXPECT_EQ(oldest, 0);
  // The last entry point among 1000 sectors is 992, so the newest time is 992 * 146 + 9000 =
  // 153,832 ticks, later than the last SCR of 999 * 146 = 145,854.
  EXPECT_EQ(newest, FromClock90k(static_cast<uint64_t>(992 * step + 9000), 0));  // last DTS
  writer->Close();
}

TEST(TimeShiftFile, ADamagedSharedBlockIsRefused) {
  TempFolder folder;
  const std::wstring name = folder.File(L"ring.tsf");
  FileSink* writer = OpenSink(name, kSinkOpenReplace, Settings(3, 1050624));
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(WriteAll(writer, Packs(4, 0)), S_OK);
  FileSink* reader = OpenSink(name, kSinkOpenReadOnly, Settings(0));
  ASSERT_NE(reader, nullptr);
  // Passes while the block is intact, with 8192 bytes written. Both outputs are optional.
  ASSERT_EQ(reader->GetByteRange(nullptr, nullptr), S_OK);
  // Another process scribbles over the live block.
  const std::vector<BYTE> stored = StoredBlock(name);
  GUID guid;
  // Bytes 16 to 31 of the stored block hold the GUID that names the shared mapping: its text form,
  // braces included, followed by "-FcbFileMapping".
  std::memcpy(&guid, stored.data() + 16, 16);
  wchar_t wide[40];
  StringFromGUID2(guid, wide, 40);
  char text[64];
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, (std::string(text) + "-FcbFileMapping").c_str());
  ASSERT_NE(mapping, nullptr);
  BYTE* block = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kControlBlockSize));
  ASSERT_NE(block, nullptr);
  // A capacity of 0 must make reads, seeks and writes fail alike, in the reader and in the writer.
  StoreU64(block + kCapacityOffset, 0);
  std::vector<BYTE> buffer(kSector);
  DWORD read = 0;
  EXPECT_EQ(reader->Read(buffer.data(), kSector, &read), E_FAIL);
  ULONGLONG position = 0;
  LONGLONG time = 0;
  EXPECT_EQ(reader->SeekByTime(&position, &time, 0, FALSE), E_FAIL);
  EXPECT_EQ(WriteAll(writer, Packs(1, 0)), E_FAIL);
  StoreU64(block + kCapacityOffset, 1048576);
  // The capacity is valid again, but the count is below the 8192 that the reader has already seen.
  StoreU64(block + kBytesWrittenOffset, 2048);  // went back
  EXPECT_EQ(reader->GetByteRange(nullptr, nullptr), E_FAIL);
  StoreU64(block + kBytesWrittenOffset, 8192);
  // With both values restored the same reader works again, so a refusal does not last beyond the
  // damage.
  EXPECT_EQ(reader->GetByteRange(nullptr, nullptr), S_OK);
  UnmapViewOfFile(block);
  CloseHandle(mapping);
  reader->Close();
  writer->Close();
}

TEST(TimeShiftFile, AFileWithoutABlockIsReadFromItsData) {
  TempFolder folder;
  const std::wstring name = folder.File(L"plain.tsf");
  std::vector<BYTE> bytes(kSector, 0);  // no control block
  const std::vector<BYTE> packs = Packs(5, 90000);
  bytes.insert(bytes.end(), packs.begin(), packs.end());
  bytes.resize(bytes.size() + 100);  // a torn last sector
  // The first byte is stored inverted, so the zero becomes 0xFF on disk and the block reads back
  // as all zeros.
  bytes[0] = static_cast<BYTE>(~bytes[0]);
  ASSERT_TRUE(WriteWholeFile(name, bytes));
  FileSink* reader = OpenSink(name, kSinkOpenReadOnly, Settings(0));
  ASSERT_NE(reader, nullptr);
  ULONGLONG first = 1, last = 0;
  ASSERT_EQ(reader->GetByteRange(&first, &last), S_OK);
  EXPECT_EQ(first, 0u);
  // The end comes from the five whole sectors, 10,240 bytes; the 100 torn bytes do not count.
  EXPECT_EQ(last, 5u * kSector);
  LONGLONG newest = 0;
  ASSERT_EQ(reader->GetTimeRange(nullptr, &newest), S_OK);
  // Sector 0 is the one with a DTS, 90,000 + 9000 ticks. Times are taken as they stand in the
  // data, not shifted to start at 0.
  EXPECT_EQ(newest, FromClock90k(90000 + 9000, 0));
  reader->Close();
}

}  // namespace
