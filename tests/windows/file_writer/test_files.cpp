/*
 * Gives the File Writer tests scratch folders and plain Win32 file access that bypasses the sinks
 * they exercise. A TempFolder claims a fresh folder when constructed and deletes the tree when
 * destroyed, so sinks on its files need closing before it leaves scope. The byte helpers make
 * repeatable data, write it whole and read it back, so a test can compare the disk with what it
 * expects.
 */
#include "tests/windows/file_writer/test_files.h"

namespace {

void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // In a do-while, continue jumps to the FindNextFileW condition, so the search still
      // advances. Descending into "." or ".." would recurse into this folder or its parent.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path);
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(search, &found));
    // Closed before RemoveDirectoryW, because an open search handle keeps the folder in use.
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

std::wstring UniqueFolderUnder(std::wstring parent) {
  if (!parent.empty() && parent.back() == L'\\') parent.pop_back();
  static LONG counter = 0;
  for (;;) {
    // The process id keeps parallel test processes apart and the counter keeps calls within one
    // process apart: process 1234 tries vyxfw1234_1, then vyxfw1234_2.
    const std::wstring path = parent + L"\\vyxfw" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(InterlockedIncrement(&counter));
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return path;
  }
}

}  // namespace

TempFolder::TempFolder() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  m_path = UniqueFolderUnder(temp);
}

TempFolder::TempFolder(const std::wstring& parent) : m_path(UniqueFolderUnder(parent)) {}

TempFolder::~TempFolder() { RemoveTree(m_path); }

std::vector<BYTE> ReadWholeFile(const std::wstring& name) {
  std::vector<BYTE> bytes;
  // Sharing write access lets a test read a file that a sink still holds open for writing.
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size)) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty() && (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size()))
      bytes.clear();
  }
  CloseHandle(file);
  return bytes;
}

bool WriteWholeFile(const std::wstring& name, const std::vector<BYTE>& bytes) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // An empty vector skips WriteFile and counts as success; CREATE_ALWAYS has already left an empty
  // file.
  const bool ok = bytes.empty() ||
                  (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                   written == bytes.size());
  CloseHandle(file);
  return ok;
}

bool FileExists(const std::wstring& name) {
  return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

LONGLONG FileSize(const std::wstring& name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::vector<BYTE> Pattern(size_t size, unsigned seed) {
  std::vector<BYTE> bytes(size);
  unsigned state = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the lowest bits of such a generator repeat after very few
    // steps.
    bytes[i] = static_cast<BYTE>(state >> 16);
  }
  return bytes;
}

std::vector<BYTE> Concatenate(const std::vector<std::vector<BYTE>>& blocks) {
  std::vector<BYTE> all;
  for (const auto& block : blocks) all.insert(all.end(), block.begin(), block.end());
  return all;
}

std::wstring WindowsPathOfUnixPath(const char* unixPath) {
  std::wstring path = L"Z:";
  for (const char* c = unixPath; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}
