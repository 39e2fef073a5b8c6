// Files and folders for the File Writer tests, in the prefix's temporary folder.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// A fresh folder, removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  // Under a given folder (for example a small file system) instead of the temporary folder.
  explicit TempFolder(const std::wstring& parent);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::wstring& Path() const { return m_path; }
  std::wstring File(const std::wstring& name) const { return m_path + L"\\" + name; }

 private:
  std::wstring m_path;
};

std::vector<BYTE> ReadWholeFile(const std::wstring& name);
bool WriteWholeFile(const std::wstring& name, const std::vector<BYTE>& bytes);
bool FileExists(const std::wstring& name);
// -1 when the file cannot be opened.
LONGLONG FileSize(const std::wstring& name);

// Bytes that differ from position to position, so misplaced data shows.
std::vector<BYTE> Pattern(size_t size, unsigned seed);
std::vector<BYTE> Concatenate(const std::vector<std::vector<BYTE>>& blocks);

// A Unix path as Wine's Z: drive names it.
std::wstring WindowsPathOfUnixPath(const char* unixPath);
