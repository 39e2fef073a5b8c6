/*
 * Presents a run of numbered files as one seekable stream. Open removes or keeps old parts
 * according to the disposition and then opens part 0. From there one handle is held at a time:
 * Read and Write loop through EnsureRoom, which moves to the next part when the current one is
 * full, and Seek picks the part directly. m_PartIndex and m_PartOffset mirror the handle's file
 * pointer, so each transfer must advance them. Sizes come from directory entries, not from the
 * open object.
 */
#include "filters/file_writer/multipart_file.h"

#include <new>

#include "filters/file_writer/portable/part_name.h"

namespace {

constexpr ULONGLONG kUnlimitedPartSize = 0x7FFFFFFFFFFFFFFFull;

HRESULT LastError() {
  const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
  // A last error of 0 would convert to S_OK, so it is turned into E_FAIL to keep the failure
  // visible.
  return FAILED(hr) ? hr : E_FAIL;
}

BYTE TransformFirstByte(BYTE b) { return static_cast<BYTE>(~b); }

// The directory part of a name, with its separator, and the file's own name.
void SplitName(const std::wstring& name, std::wstring* directory, std::wstring* file) {
  // The colon counts as a separator, so "C:a.ts" splits into "C:" and "a.ts".
  const size_t cut = name.find_last_of(L"\\/:");
  *directory = cut == std::wstring::npos ? std::wstring() : name.substr(0, cut + 1);
  *file = cut == std::wstring::npos ? name : name.substr(cut + 1);
}

bool PartEntrySize(const std::wstring& name, ULONGLONG* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  *size = (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return true;
}

// Deletes the files named name + "-" + digits whose number is at least `from`.
void DeleteNumberedParts(const std::wstring& name, ULONGLONG from) {
  std::wstring directory, file;
  SplitName(name, &directory, &file);
  WIN32_FIND_DATAW found;
  // The wildcard also catches names that merely start alike, so MatchPartName decides. The search
  // returns bare file names, which is why the directory is put back before deleting.
  HANDLE find = FindFirstFileW((name + L"-*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    uint32_t index = 0;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && MatchPartName(file, found.cFileName, &index) &&
        index >= from) {
      DeleteFileW((directory + found.cFileName).c_str());
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

}  // namespace

// Part 0 sets the part size, and counting ends at the first part that is missing, larger or
// shorter. Parts of 1000, 1000 and 400 bytes give a total of 2400 and a part size of 1000. A lone
// part gives part size 0, and an empty part 0 ends the count at once.
HRESULT GetMultipartSize(const wchar_t* name, ULONGLONG* total, ULONGLONG* partSize) {
  if (!name || !total || !partSize) return E_POINTER;
  ULONGLONG first = 0;
  if (!PartEntrySize(name, &first)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  ULONGLONG sum = first;
  if (first != 0) {
    for (uint32_t k = 1;; ++k) {
      ULONGLONG size = 0;
      if (!PartEntrySize(PartName(name, k), &size) || size > first) break;
      sum += size;
      if (size < first) break;  // the last part
    }
  }
  *total = sum;
  *partSize = sum > first ? first : 0;
  return S_OK;
}

HRESULT DeleteAllParts(const wchar_t* name) {
  DeleteFileW(name);
  DeleteNumberedParts(name, 1);
  return S_OK;
}

HRESULT DeleteSurplusParts(const wchar_t* name) {
  ULONGLONG total = 0, partSize = 0;
  if (FAILED(GetMultipartSize(name, &total, &partSize))) return DeleteAllParts(name);
  // Rounds up to the number of parts holding data: 2400 bytes in parts of 1000 give 3, so parts 0
  // to 2 stay and deletion starts at 3.
  const ULONGLONG inUse = partSize == 0 ? 1 : (total + partSize - 1) / partSize;
  DeleteNumberedParts(name, inUse);
  return S_OK;
}

HRESULT MultipartFile::Open(const wchar_t* name, DWORD access, DWORD disposition, DWORD transformFirstByte,
                            ULONGLONG partSize, MultipartFile** file) {
  if (!name || !file) return E_POINTER;
  *file = nullptr;
  if (transformFirstByte > 1 || disposition < kMultipartCreateNew || disposition > kMultipartOpenAlways)
    return E_INVALIDARG;
  if (!*name || wcslen(name) > MAX_PATH - 1) return E_INVALIDARG;
  MultipartFile* f = new (std::nothrow) MultipartFile();
  if (!f) return E_OUTOFMEMORY;
  f->m_Name = name;
  f->m_Access = access;
  f->m_TransformFirstByte = transformFirstByte != 0;
  // The stored part size is never 0, because Seek divides by it.
  f->m_PartSize = partSize == 0 ? kUnlimitedPartSize : partSize;
  // Old parts are removed below where the disposition asks for it. Opening must not truncate,
  // because Seek can come back to a part that already holds data.
  f->m_CreationDisposition = disposition == kMultipartOpenExisting ? OPEN_EXISTING : OPEN_ALWAYS;
  ULONGLONG total = 0, existingPartSize = 0;
  HRESULT hr = S_OK;
  switch (disposition) {
    case kMultipartCreateNew:
      if (SUCCEEDED(GetMultipartSize(name, &total, &existingPartSize))) hr = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
      else DeleteAllParts(name);
      break;
    case kMultipartCreateAlways:
      DeleteAllParts(name);
      break;
    case kMultipartOpenAlways:
      DeleteSurplusParts(name);
      break;
    default:
      break;
  }
  if (SUCCEEDED(hr)) hr = f->OpenPart(0, 0);
  if (FAILED(hr)) {
    // Close deletes the object, so f must not be used after it; the caller's pointer is still
    // null.
    f->Close();
    return hr;
  }
  *file = f;
  return S_OK;
}

MultipartFile::~MultipartFile() {
  if (m_Part != INVALID_HANDLE_VALUE) CloseHandle(m_Part);
}

HRESULT MultipartFile::Close() {
  delete this;
  return S_OK;
}

// A target in the part already open only moves the file pointer. Otherwise the old handle is
// closed first, and m_PartIndex changes only once the new part is open.
HRESULT MultipartFile::OpenPart(ULONGLONG index, ULONGLONG offset) {
  if (m_Part == INVALID_HANDLE_VALUE || index != m_PartIndex) {
    if (m_Part != INVALID_HANDLE_VALUE) CloseHandle(m_Part);
    m_Part = INVALID_HANDLE_VALUE;
    if (index > 0xFFFFFFFFull) return E_INVALIDARG;
    m_Part = CreateFileW(PartName(m_Name, static_cast<uint32_t>(index)).c_str(), m_Access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, m_CreationDisposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (m_Part == INVALID_HANDLE_VALUE) return LastError();
    m_PartIndex = index;
  }
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(m_Part, to, nullptr, FILE_BEGIN)) return LastError();
  m_PartOffset = offset;
  return S_OK;
}

// A full part is left only when more bytes are to be moved, so a write ending exactly on a
// boundary creates no empty next part.
HRESULT MultipartFile::EnsureRoom() {
  if (m_Part != INVALID_HANDLE_VALUE && m_PartSize - m_PartOffset != 0) return S_OK;
  return OpenPart(m_Part == INVALID_HANDLE_VALUE ? m_PartIndex : m_PartIndex + 1, 0);
}

HRESULT MultipartFile::Read(void* buffer, DWORD length, DWORD* read) {
  if (!buffer) return E_POINTER;
  BYTE* out = static_cast<BYTE*>(buffer);
  DWORD total = 0;
  HRESULT hr = S_OK;
  while (total < length) {
    if (FAILED(hr = EnsureRoom())) break;
    const ULONGLONG room = m_PartSize - m_PartOffset;
    // With parts of 1000 bytes and an offset of 900, a request for 300 reads 100 here and 200 from
    // the next part.
    const DWORD ask = room < length - total ? static_cast<DWORD>(room) : length - total;
    const bool firstByte = m_TransformFirstByte && m_PartOffset == 0;
    DWORD moved = 0;
    if (!ReadFile(m_Part, out, ask, &moved, nullptr)) {
      hr = LastError();
      break;
    }
    if (firstByte && moved > 0) out[0] = TransformFirstByte(out[0]);  // inversion is its own inverse
    out += moved;
    total += moved;
    m_PartOffset += moved;
    // A short read means the data ends here, and the call still succeeds with the smaller count.
    if (moved < ask) break;
  }
  // The count is reported on failure too, covering the bytes moved before it.
  if (read) *read = total;
  return hr;
}

HRESULT MultipartFile::Write(const void* buffer, DWORD length, DWORD* written) {
  if (!buffer) return E_POINTER;
  const BYTE* in = static_cast<const BYTE*>(buffer);
  DWORD total = 0;
  HRESULT hr = S_OK;
  while (total < length) {
    if (FAILED(hr = EnsureRoom())) break;
    const ULONGLONG room = m_PartSize - m_PartOffset;
    DWORD ask = room < length - total ? static_cast<DWORD>(room) : length - total;
    DWORD moved = 0;
    if (m_TransformFirstByte && m_PartOffset == 0) {
      // The caller's buffer is never changed: the part's first byte goes out on its own.
      const BYTE first = TransformFirstByte(in[0]);
      if (!WriteFile(m_Part, &first, 1, &moved, nullptr)) {
        hr = LastError();
        break;
      }
      in += moved;
      total += moved;
      m_PartOffset += moved;
      if (moved < 1) break;
      // When that byte was all there was to write, the loop condition or EnsureRoom decides what
      // follows.
      if (--ask == 0) continue;
    }
    if (!WriteFile(m_Part, in, ask, &moved, nullptr)) {
      hr = LastError();
      break;
    }
    in += moved;
    total += moved;
    m_PartOffset += moved;
    if (moved < ask) break;
  }
  if (written) *written = total;
  return hr;
}

ULONGLONG MultipartFile::Size() const {
  ULONGLONG total = 0, partSize = 0;
  return SUCCEEDED(GetMultipartSize(m_Name.c_str(), &total, &partSize)) ? total : 0;
}

HRESULT MultipartFile::Seek(LONGLONG offset, DWORD origin) {
  LONGLONG target = offset;
  if (origin == FILE_CURRENT) target += static_cast<LONGLONG>(Tell());
  if (target < 0) return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
  if (target == 0) return OpenPart(0, 0);
  const ULONGLONG t = static_cast<ULONGLONG>(target);
  // With parts of 1000 bytes, target 1000 gives part 0 at offset 1000 and target 1001 gives part 1
  // at offset 1. Target 0 is handled above because t - 1 would wrap.
  const ULONGLONG part = (t - 1) / m_PartSize;
  return OpenPart(part, t - part * m_PartSize);
}
