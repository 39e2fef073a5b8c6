// The multipart file on real files: part sizes, the first-byte transform, boundary seeks and
// which stray files are parts.
#include <windows.h>

#include <gtest/gtest.h>

#include "filters/file_writer/multipart_file.h"
#include "tests/windows/file_writer/test_files.h"

namespace {

constexpr ULONGLONG kPart = 1048576;

// Opens with the fourth argument fixed at 1. A failure is recorded by EXPECT_EQ, which does not
// stop the test, so each caller still checks the returned pointer for null before using it.
MultipartFile* OpenFile(const std::wstring& name, DWORD disposition, ULONGLONG partSize,
                        DWORD access = GENERIC_READ | GENERIC_WRITE) {
  MultipartFile* file = nullptr;
  EXPECT_EQ(MultipartFile::Open(name.c_str(), access, disposition, 1, partSize, &file), S_OK);
  return file;
}

TEST(MultipartFile, ThreeMillionBytesInMebibyteParts) {
  TempFolder folder;
  const std::wstring name = folder.File(L"rec.tsf");
  const std::vector<BYTE> data = Pattern(3000000, 5);
  // Write gets this copy, so that comparing it with data afterwards shows whether the first-byte
  // inversion was done in the caller's own memory.
  std::vector<BYTE> copy = data;
  MultipartFile* file = OpenFile(name, kMultipartCreateNew, kPart);
  ASSERT_NE(file, nullptr);
  DWORD written = 0;
  ASSERT_EQ(file->Write(copy.data(), static_cast<DWORD>(copy.size()), &written), S_OK);
  EXPECT_EQ(written, 3000000u);
  EXPECT_EQ(copy, data) << "the caller's buffer changed";
  EXPECT_EQ(file->Tell(), 3000000u);
  EXPECT_EQ(file->Size(), 3000000u);
  file->Close();

  // 3,000,000 bytes fill two parts of 1,048,576 and leave 3,000,000 - 2,097,152 = 902,848 for the
  // third. The first part bears the plain name and the suffixes start at -001.
  EXPECT_EQ(FileSize(name), 1048576);
  EXPECT_EQ(FileSize(name + L"-001"), 1048576);
  EXPECT_EQ(FileSize(name + L"-002"), 902848);
  EXPECT_FALSE(FileExists(name + L"-003"));
  ULONGLONG total = 0, partSize = 0;
  ASSERT_EQ(GetMultipartSize(name.c_str(), &total, &partSize), S_OK);
  EXPECT_EQ(total, 3000000u);
  EXPECT_EQ(partSize, kPart);

  // On disk the first byte of every part is inverted; reading gives the data back.
  const std::vector<BYTE> parts[] = {ReadWholeFile(name), ReadWholeFile(name + L"-001"), ReadWholeFile(name + L"-002")};
  // Part k starts at stream offset k * kPart, so part 1 begins with data[1048576]. The second byte
  // is checked as well, to show that the inversion stops after one byte.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(parts[k][0], static_cast<BYTE>(~data[k * kPart])) << k;
    EXPECT_EQ(parts[k][1], data[k * kPart + 1]) << k;
  }
  file = OpenFile(name, kMultipartOpenExisting, kPart, GENERIC_READ);
  ASSERT_NE(file, nullptr);
  // The buffer is 100 bytes longer than the stream: a read that runs into the end succeeds and
  // reports the shorter count.
  std::vector<BYTE> back(3000000 + 100);
  DWORD read = 0;
  ASSERT_EQ(file->Read(back.data(), static_cast<DWORD>(back.size()), &read), S_OK);
  EXPECT_EQ(read, 3000000u);
  back.resize(read);
  EXPECT_EQ(back, data);
  file->Close();
}

TEST(MultipartFile, ASeekToABoundaryEndsTheEarlierPart) {
  TempFolder folder;
  const std::wstring name = folder.File(L"rec.tsf");
  MultipartFile* file = OpenFile(name, kMultipartCreateAlways, kPart);
  ASSERT_NE(file, nullptr);
  const std::vector<BYTE> first = Pattern(kPart, 1);
  DWORD moved = 0;
  // Fills part 0 to its last byte, which leaves the position exactly on the boundary.
  ASSERT_EQ(file->Write(first.data(), static_cast<DWORD>(first.size()), &moved), S_OK);
  ASSERT_EQ(file->Seek(kPart, FILE_BEGIN), S_OK);
  EXPECT_EQ(file->Tell(), kPart);
  EXPECT_FALSE(FileExists(name + L"-001"));  // part 0 is still the open one
  const BYTE tail[3] = {7, 8, 9};
  // This write, not the seek before it, brings part 1 into being.
  ASSERT_EQ(file->Write(tail, 3, &moved), S_OK);
  EXPECT_EQ(file->Tell(), kPart + 3);
  // A relative seek may cross back into an earlier part: kPart + 3 - 5 = kPart - 2, which lies in
  // part 0.
  EXPECT_EQ(file->Seek(-5, FILE_CURRENT), S_OK);
  EXPECT_EQ(file->Tell(), kPart - 2);
  EXPECT_EQ(file->Seek(-1, FILE_BEGIN), HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
  file->Close();
  // Part 1 holds just the three tail bytes, the first stored as ~7 = 248.
  const std::vector<BYTE> second = ReadWholeFile(name + L"-001");
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0], static_cast<BYTE>(~7));
  // The file was closed with the position at kPart - 2, yet part 0 keeps its full length: Close
  // does not cut at the position.
  EXPECT_EQ(FileSize(name), static_cast<LONGLONG>(kPart));
}

TEST(MultipartFile, CreateNewRefusesAnExistingFile) {
  TempFolder folder;
  const std::wstring name = folder.File(L"rec.tsf");
  ASSERT_TRUE(WriteWholeFile(name, Pattern(100, 2)));
  MultipartFile* file = nullptr;
  EXPECT_EQ(MultipartFile::Open(name.c_str(), GENERIC_READ | GENERIC_WRITE, kMultipartCreateNew, 1, 0, &file),
            HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(FileSize(name), 100);
  // The file exists and can be read, so these two refusals come from the arguments: first the
  // disposition 5, then the fourth argument 2.
  EXPECT_EQ(MultipartFile::Open(name.c_str(), GENERIC_READ, 5, 1, 0, &file), E_INVALIDARG);
  EXPECT_EQ(MultipartFile::Open(name.c_str(), GENERIC_READ, 3, 2, 0, &file), E_INVALIDARG);
}

TEST(MultipartFile, ALonePartHasNoPartSize) {
  TempFolder folder;
  const std::wstring name = folder.File(L"one");
  ASSERT_TRUE(WriteWholeFile(name, Pattern(5000, 3)));
  // partSize starts at 7 so that the 0 expected below must have been written by the call.
  ULONGLONG total = 0, partSize = 7;
  ASSERT_EQ(GetMultipartSize(name.c_str(), &total, &partSize), S_OK);
  EXPECT_EQ(total, 5000u);
  EXPECT_EQ(partSize, 0u);
  EXPECT_EQ(GetMultipartSize(folder.File(L"none").c_str(), &total, &partSize), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST(MultipartFile, OnlyStrayPartsAreDeleted) {
  TempFolder folder;
  const std::wstring name = folder.File(L"name");
  // With a part size of 4096 these files form a chain: two full parts, then -002, whose 100 bytes
  // make it the short last one. Nothing links -007 to them, as -003 to -006 are absent, so opening
  // deletes it.
  ASSERT_TRUE(WriteWholeFile(name, Pattern(4096, 1)));
  ASSERT_TRUE(WriteWholeFile(name + L"-001", Pattern(4096, 2)));
  ASSERT_TRUE(WriteWholeFile(name + L"-002", Pattern(100, 3)));
  ASSERT_TRUE(WriteWholeFile(name + L"-007", Pattern(4096, 4)));
  const std::wstring rec = folder.File(L"rec");
  ASSERT_TRUE(WriteWholeFile(rec, Pattern(10, 5)));
  // Neither of the .mpg names is the base name followed by just a dash and a number, so both must
  // survive even though they begin with "rec-". The bare -002 does have that form.
  ASSERT_TRUE(WriteWholeFile(rec + L"-2024-05-01.mpg", Pattern(10, 6)));
  ASSERT_TRUE(WriteWholeFile(rec + L"-001.mpg", Pattern(10, 7)));
  ASSERT_TRUE(WriteWholeFile(rec + L"-002", Pattern(10, 8)));

  MultipartFile* file = OpenFile(name, kMultipartOpenAlways, 4096);
  ASSERT_NE(file, nullptr);
  file->Close();
  EXPECT_FALSE(FileExists(name + L"-007"));
  EXPECT_TRUE(FileExists(name + L"-002"));
  EXPECT_TRUE(FileExists(name + L"-001"));

  file = OpenFile(rec, kMultipartCreateAlways, 4096);
  ASSERT_NE(file, nullptr);
  file->Close();
  EXPECT_TRUE(FileExists(rec + L"-2024-05-01.mpg"));
  EXPECT_TRUE(FileExists(rec + L"-001.mpg"));
  EXPECT_FALSE(FileExists(rec + L"-002"));
  // kMultipartCreateAlways emptied the 10 bytes of the first part, whereas the OpenAlways case
  // above kept its valid later parts.
  EXPECT_EQ(FileSize(rec), 0);
}

}  // namespace
