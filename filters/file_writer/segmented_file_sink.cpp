#include "filters/file_writer/segmented_file_sink.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filters/file_writer/segment_name.h"

namespace {

// The failure of the last Win32 call; a call that failed without saying why still fails.
HRESULT LastErrorResult(DWORD fallback) {
  const DWORD error = GetLastError();
  return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : fallback);
}

constexpr DWORD RoundUpToSector(DWORD n) {
  return (n + SegmentedFileSink::kAlignment - 1) & ~(SegmentedFileSink::kAlignment - 1);
}

// Cuts a closed file to its exact length, through a second, buffered handle.
HRESULT TrimFile(const std::wstring& name, ULONGLONG length) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastErrorResult(ERROR_OPEN_FAILED);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(length);
  HRESULT hr = S_OK;
  if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
    hr = LastErrorResult(ERROR_WRITE_FAULT);
  CloseHandle(file);
  return hr;
}

}  // namespace

SegmentedFileSink::SegmentedFileSink() {
  // Page-aligned, as unbuffered file access requires of its memory.
  m_Buffer = static_cast<BYTE*>(VirtualAlloc(nullptr, kWriteBufferSize + kScratchSize,
                                             MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

SegmentedFileSink::~SegmentedFileSink() {
  if (m_File != INVALID_HANDLE_VALUE) CloseHandle(m_File);
  if (m_Buffer) VirtualFree(m_Buffer, 0, MEM_RELEASE);
}

HRESULT SegmentedFileSink::Open(const wchar_t* name, DWORD openMode) {
  if (name == nullptr) return E_POINTER;
  if (name[0] == L'\0' || openMode < kSinkOpenCreateNew || openMode > kSinkOpenAppend)
    return E_INVALIDARG;
  if (m_File != INVALID_HANDLE_VALUE) return E_UNEXPECTED;
  if (m_Buffer == nullptr) return E_OUTOFMEMORY;
  if (wcsnlen(name, kMaxSinkNameLength + 1) > kMaxSinkNameLength)
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);

  m_SegmentLength = m_EarlierBytes = 0;
  m_EarlierDuration = m_FirstTime = m_LastTime = 0;
  m_SegmentIndex = 0;
  m_Buffered = 0;
  m_DiscontinuityPending = false;
  m_FirstTimePending = true;
  m_CachedOffset = 0;
  m_CachedLength = 0;
  m_BaseName = name;
  // Without the overwrite mode an existing recording, or a segment of one, is left alone.
  m_Disposition = openMode == kSinkOpenReplace ? CREATE_ALWAYS : CREATE_NEW;
  return CreateSegmentFile(m_BaseName);
}

HRESULT SegmentedFileSink::CreateSegmentFile(const std::wstring& name) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, m_Disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastErrorResult(ERROR_OPEN_FAILED);
  m_File = file;
  m_CurrentName = name;
  return S_OK;
}

HRESULT SegmentedFileSink::CloseSegmentFile() {
  // The last write was padded to whole sectors, and a failed write may have left a partial
  // one: whenever the file is longer than the segment it is cut back.
  LARGE_INTEGER size;
  const bool exact = GetFileSizeEx(m_File, &size) &&
                     static_cast<ULONGLONG>(size.QuadPart) == m_SegmentLength;
  HRESULT hr = S_OK;
  if (!CloseHandle(m_File)) hr = LastErrorResult(ERROR_WRITE_FAULT);
  m_File = INVALID_HANDLE_VALUE;
  if (!exact) {
    HRESULT trimmed = TrimFile(m_CurrentName, m_SegmentLength);
    if (SUCCEEDED(hr)) hr = trimmed;
  }
  return hr;
}

HRESULT SegmentedFileSink::Close() {
  HRESULT hr = S_OK;
  if (m_File != INVALID_HANDLE_VALUE) {
    // At a full disk the last 512 KB may not reach the file: that is the answer, not S_OK.
    hr = Flush();
    HRESULT closed = CloseSegmentFile();
    if (SUCCEEDED(hr)) hr = closed;
  }
  delete this;
  return hr;
}

HRESULT SegmentedFileSink::GetByteRange(ULONGLONG* first, ULONGLONG* last) {
  if (first) *first = 0;
  if (last) *last = m_EarlierBytes + m_SegmentLength;
  return S_OK;
}

HRESULT SegmentedFileSink::GetTimeRange(LONGLONG* first, LONGLONG* last) {
  if (first) *first = 0;
  if (last) *last = m_LastTime + m_EarlierDuration;
  return S_OK;
}

HRESULT SegmentedFileSink::Write(const BYTE* data, DWORD length, const SinkWriteProps* props) {
  if (data == nullptr && length > 0) return E_POINTER;
  if (props && (props->Flags & kSinkWriteDiscontinuity)) m_DiscontinuityPending = true;

  if (m_DiscontinuityPending) {
    HRESULT hr = Flush();
    if (FAILED(hr)) return hr;
    if (m_SegmentLength > 0) {
      hr = NextSegment();
      if (FAILED(hr)) return hr;  // still pending: the next write tries again
    }
    m_EarlierBytes += m_SegmentLength;
    m_EarlierDuration += m_LastTime - m_FirstTime;
    // A second discontinuity before new times arrive must not count this segment again.
    m_FirstTime = m_LastTime;
    m_SegmentLength = 0;
    m_DiscontinuityPending = false;
    m_FirstTimePending = true;
  }
  if (m_File == INVALID_HANDLE_VALUE) return E_UNEXPECTED;

  if (props && (props->Flags & kSinkWritePositioned)) return PositionedWrite(data, length, props->Start);

  if (props && (props->Flags & kSinkWriteStartValid)) {
    m_LastTime = static_cast<LONGLONG>(props->Start);
    if (m_FirstTimePending) {
      m_FirstTime = m_LastTime;
      m_FirstTimePending = false;
    }
    if (props->Flags & kSinkWriteStopValid) m_LastTime = static_cast<LONGLONG>(props->Stop);
  }
  return Append(data, length);
}

HRESULT SegmentedFileSink::Append(const BYTE* data, DWORD length) {
  while (length > 0) {
    const DWORD take = std::min(kWriteBufferSize - m_Buffered, length);
    std::memcpy(m_Buffer + m_Buffered, data, take);
    m_Buffered += take;
    m_SegmentLength += take;
    data += take;
    length -= take;
    if (m_Buffered == kWriteBufferSize) {
      HRESULT hr = Flush();
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT SegmentedFileSink::Flush() {
  if (m_Buffered == 0) return S_OK;
  const DWORD buffered = m_Buffered;
  const DWORD padded = RoundUpToSector(buffered);
  std::memset(m_Buffer + buffered, 0, padded - buffered);
  DWORD written = 0;
  HRESULT hr = S_OK;
  if (!WriteToFile(m_File, m_Buffer, padded, &written))
    hr = LastErrorResult(ERROR_WRITE_FAULT);
  else if (written != padded)
    hr = HRESULT_FROM_WIN32(ERROR_DISK_FULL);  // a short write without an error: the disk is full
  m_Buffered = 0;
  if (SUCCEEDED(hr)) return S_OK;

  // What did not reach the disk is gone. The segment keeps the whole sectors that did, so it
  // stays the exact prefix of the stream that is in the file (the trim cuts the rest off) and
  // a later write starts sector-aligned again.
  const ULONGLONG diskEnd = m_SegmentLength - buffered;
  const DWORD kept = std::min(written, padded) >= buffered ? buffered
                                                           : (written & ~(kAlignment - 1));
  m_SegmentLength = diskEnd + kept;
  SeekFile(m_SegmentLength);
  return hr;
}

HRESULT SegmentedFileSink::NextSegment() {
  HRESULT hr = Flush();
  if (FAILED(hr)) return hr;
  std::wstring name;
  hr = BuildSegmentName(m_BaseName, m_SegmentIndex + 1, &name);
  if (FAILED(hr)) return hr;
  if (m_File != INVALID_HANDLE_VALUE) {
    hr = CloseSegmentFile();
    if (FAILED(hr)) return hr;
  }
  m_CachedLength = 0;
  hr = CreateSegmentFile(name);
  if (FAILED(hr)) return hr;
  ++m_SegmentIndex;
  return S_OK;
}

HRESULT SegmentedFileSink::PositionedWrite(const BYTE* data, DWORD length, ULONGLONG offset) {
  if (offset > m_SegmentLength) return E_INVALIDARG;
  const ULONGLONG end = offset + length;
  const ULONGLONG diskEnd = m_SegmentLength - m_Buffered;

  // The part still in the write buffer is changed there.
  const ULONGLONG low = std::max(offset, diskEnd);
  const ULONGLONG high = std::min(end, m_SegmentLength);
  if (low < high)
    std::memcpy(m_Buffer + (low - diskEnd), data + (low - offset), static_cast<size_t>(high - low));

  // The part beyond the current end is appended.
  HRESULT result = S_OK;
  if (end > m_SegmentLength) {
    const DWORD beyond = static_cast<DWORD>(end - m_SegmentLength);
    result = Append(data + (length - beyond), beyond);
  }

  // The part already on disk is patched there.
  if (offset < diskEnd) {
    const DWORD onDisk = static_cast<DWORD>(std::min<ULONGLONG>(length, diskEnd - offset));
    HRESULT hr = ReadModifyWrite(offset, data, onDisk);
    // The next flush writes where the flushed data ends.
    HRESULT seek = SeekFile(m_SegmentLength - m_Buffered);
    if (FAILED(hr) || FAILED(seek)) return FAILED(hr) ? hr : seek;
  }
  return result;
}

HRESULT SegmentedFileSink::ReadModifyWrite(ULONGLONG offset, const BYTE* data, DWORD length) {
  ULONGLONG chunkStart = offset & ~static_cast<ULONGLONG>(kAlignment - 1);
  DWORD inChunk = static_cast<DWORD>(offset - chunkStart);
  while (length > 0) {
    const DWORD carry = std::min(length, kScratchSize - inChunk);
    const DWORD span = RoundUpToSector(inChunk + carry);
    const bool partial = span != carry;
    const bool cached = m_CachedLength >= span && m_CachedOffset == chunkStart;
    if (partial && !cached) {
      m_CachedLength = 0;
      HRESULT hr = SeekFile(chunkStart);
      if (FAILED(hr)) return hr;
      DWORD read = 0;
      if (!ReadFromFile(m_File, Scratch(), span, &read)) return LastErrorResult(ERROR_READ_FAULT);
      if (read != span) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    }
    std::memcpy(Scratch() + inChunk, data, carry);
    HRESULT hr = SeekFile(chunkStart);
    if (FAILED(hr)) return hr;
    DWORD written = 0;
    const BOOL ok = WriteToFile(m_File, Scratch(), span, &written);
    if (!ok || written != span) {
      m_CachedLength = 0;  // the scratch area no longer matches the file
      return ok ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : LastErrorResult(ERROR_WRITE_FAULT);
    }
    m_CachedOffset = chunkStart;
    m_CachedLength = span;
    data += carry;
    length -= carry;
    chunkStart += span;
    inChunk = 0;
  }
  return S_OK;
}

HRESULT SegmentedFileSink::SeekFile(ULONGLONG position) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(position);
  if (!SetFilePointerEx(m_File, to, nullptr, FILE_BEGIN)) return LastErrorResult(ERROR_SEEK);
  return S_OK;
}

BOOL SegmentedFileSink::WriteToFile(HANDLE file, const void* data, DWORD length, DWORD* written) {
  return WriteFile(file, data, length, written, nullptr);
}

BOOL SegmentedFileSink::ReadFromFile(HANDLE file, void* data, DWORD length, DWORD* read) {
  return ReadFile(file, data, length, read, nullptr);
}

HRESULT CreateSegmentedSink(const wchar_t* name, DWORD openMode, const FileWriterSettings&,
                            FileSink** sink) {
  *sink = nullptr;
  SegmentedFileSink* created = new (std::nothrow) SegmentedFileSink();
  if (created == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = created->Open(name, openMode);
  if (FAILED(hr)) {
    created->Close();
    return hr;
  }
  *sink = created;
  return S_OK;
}
