// One logical file stored as parts of a fixed size: part 0 carries the name, part k the name
// with "-%03d" of k appended. With the first-byte transform, the first byte of every part is
// stored bitwise inverted on disk, so no part of a time-shift file looks like a program stream
// to a player that opens it directly.
#pragma once
#include <windows.h>

#include <string>

enum MultipartDisposition : DWORD {
  kMultipartCreateNew = 1,     // fails with HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) when it exists
  kMultipartCreateAlways = 2,  // deletes all parts first
  kMultipartOpenExisting = 3,  // opens parts only when they exist
  kMultipartOpenAlways = 4,    // deletes parts beyond the current size, creates parts as needed
};

class MultipartFile {
 public:
  // access: GENERIC_READ, or GENERIC_READ | GENERIC_WRITE. partSize 0: one part.
  static HRESULT Open(const wchar_t* name, DWORD access, DWORD disposition, DWORD transformFirstByte,
                      ULONGLONG partSize, MultipartFile** file);

  // Closes the open part and deletes the object.
  HRESULT Close();
  HRESULT Read(void* buffer, DWORD length, DWORD* read);
  HRESULT Write(const void* buffer, DWORD length, DWORD* written);
  // The total size of all parts, 0 when it cannot be found.
  ULONGLONG Size() const;
  ULONGLONG Tell() const { return m_PartIndex * m_PartSize + m_PartOffset; }
  // origin FILE_CURRENT is relative, anything else absolute. A target on a part boundary is
  // reached as the end of the earlier part.
  HRESULT Seek(LONGLONG offset, DWORD origin);

  MultipartFile(const MultipartFile&) = delete;
  MultipartFile& operator=(const MultipartFile&) = delete;

 private:
  MultipartFile() = default;
  ~MultipartFile();
  HRESULT OpenPart(ULONGLONG index, ULONGLONG offset);
  // Makes room in the open part, moving on to the next part at its end.
  HRESULT EnsureRoom();

  std::wstring m_Name;
  HANDLE m_Part = INVALID_HANDLE_VALUE;
  ULONGLONG m_PartIndex = 0;
  ULONGLONG m_PartOffset = 0;
  DWORD m_Access = GENERIC_READ;
  DWORD m_CreationDisposition = OPEN_EXISTING;
  bool m_TransformFirstByte = false;
  ULONGLONG m_PartSize = 0;
};

// From the directory entries: the total size and the part size (0 for one part).
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when part 0 does not exist.
HRESULT GetMultipartSize(const wchar_t* name, ULONGLONG* total, ULONGLONG* partSize);
// Deletes part 0 and every file named exactly the name, "-" and digits.
HRESULT DeleteAllParts(const wchar_t* name);
// Deletes the parts numbered at or above the count in use.
HRESULT DeleteSurplusParts(const wchar_t* name);
