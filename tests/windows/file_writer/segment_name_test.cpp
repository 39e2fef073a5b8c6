// Segment file names: the counter goes before the extension of the file's own name.
#include <windows.h>

#include <gtest/gtest.h>

#include "filters/file_writer/segment_name.h"

namespace {

// Makes names printable in test messages. Each wide character is cut to one char, which loses
// nothing for the ASCII names used here.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Index 0 gives the name unchanged. Other indexes are padded to at least three digits and grow
// beyond that, so 1000 gives -1000. Only the last dot after the last backslash, slash or drive
// colon starts the extension, and "rec." has an empty one.
TEST(SegmentName, TheCounterGoesBeforeTheExtensionOfTheLastComponent) {
  struct Case {
    const wchar_t* base;
    unsigned index;
    const wchar_t* expected;
  } cases[] = {
      {L"C:\\rec.mpg", 0, L"C:\\rec.mpg"},
      {L"C:\\rec.mpg", 1, L"C:\\rec-001.mpg"},
      {L"C:\\rec.mpg", 2, L"C:\\rec-002.mpg"},
      {L"C:\\rec", 1, L"C:\\rec-001"},
      {L"C:\\rec.d\\rec", 1, L"C:\\rec.d\\rec-001"},
      {L"C:\\rec.d/rec", 7, L"C:\\rec.d/rec-007"},
      {L"C:rec", 3, L"C:rec-003"},
      {L"C:\\a.b.mpg", 12, L"C:\\a.b-012.mpg"},
      {L"C:\\rec.mpg", 999, L"C:\\rec-999.mpg"},
      {L"C:\\rec.mpg", 1000, L"C:\\rec-1000.mpg"},
      {L"C:\\rec.mpg", 123456, L"C:\\rec-123456.mpg"},
      {L"rec.", 1, L"rec-001."},
  };
  for (const Case& c : cases) {
    std::wstring name;
    ASSERT_EQ(BuildSegmentName(c.base, c.index, &name), S_OK) << Narrow(c.base);
    EXPECT_EQ(Narrow(name), Narrow(c.expected)) << Narrow(c.base) << " " << c.index;
  }
}

TEST(SegmentName, ANameThatDoesNotFitAPathIsRefused) {
  const std::wstring base = L"C:\\" + std::wstring(252, L'r') + L".mpg";  // 259 characters
  ASSERT_EQ(base.size(), 259u);
  std::wstring name = L"unchanged";
  EXPECT_EQ(BuildSegmentName(base, 0, &name), S_OK);
  EXPECT_EQ(name, base);
  // Reset because the call above stored the base name; the refused call must leave this text as it
  // is.
  name = L"unchanged";
  EXPECT_EQ(BuildSegmentName(base, 1, &name), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(name, L"unchanged");
  const std::wstring shorter = L"C:\\" + std::wstring(248, L'r') + L".mpg";  // 255: 259 with "-001"
  EXPECT_EQ(BuildSegmentName(shorter, 1, &name), S_OK);
  EXPECT_EQ(name.size(), 259u);
  // The suffix "-1000" has five characters, so 255 + 5 = 260, one more than the longest accepted
  // name.
  EXPECT_EQ(BuildSegmentName(shorter, 1000, &name), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
}

}  // namespace
