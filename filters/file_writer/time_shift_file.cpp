/*
 * Stores a program stream in a growing or ring-shaped multipart file that one writer fills while
 * readers follow it, even from other processes. The file starts with a control block whose live
 * copy sits in a named mapping guarded by a named mutex. Stream positions count data bytes, and
 * SeekLogical maps them into the file. Write stamps and time-shifts the sectors, stores them,
 * advances the shared byte count and wakes waiting readers; Read copies what that count covers.
 * Open must succeed before data can move, and Close deletes the object.
 */
#include "filters/file_writer/time_shift_file.h"

#include <objbase.h>

#include <cstring>
#include <new>

#include "filters/file_writer/multipart_file.h"
#include "filters/file_writer/portable/control_block.h"
#include "filters/file_writer/portable/pack_time_search.h"
#include "filters/file_writer/portable/pack_times.h"
#include "filters/file_writer/portable/time_shift_clock.h"

namespace {

constexpr char kGlobalMutexName[] = "VYXMRVNGlobalMutex";
constexpr DWORD kGlobalMutexTimeout = 60000;
constexpr DWORD kReaderWaitSlice = 250;
constexpr ULONGLONG kSector = kSectorSize;
constexpr ULONGLONG kWriteBackInterval = 4194304;
constexpr LONGLONG kNoTimeBase = 0x7FFF000000000000;

HRESULT LastError() {
  // HRESULT_FROM_WIN32(0) is S_OK, so a call that failed without setting an error would otherwise
  // look like a success.
  const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
  return FAILED(hr) ? hr : E_FAIL;
}

void CloseIfOpen(HANDLE* h) {
  if (*h) CloseHandle(*h);
  *h = nullptr;
}

// Held around opening and closing; released on every path.
class GlobalMutex {
 public:
  HRESULT Acquire() {
    m_Handle = CreateMutexA(nullptr, FALSE, kGlobalMutexName);
    if (!m_Handle) return LastError();
    const DWORD wait = WaitForSingleObject(m_Handle, kGlobalMutexTimeout);
    // WAIT_ABANDONED also hands over ownership, so a process that died holding the mutex does not
    // lock out the others. After a timeout m_Held stays false, because the destructor must not
    // release a mutex it does not own.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return E_UNEXPECTED;
    m_Held = true;
    return S_OK;
  }
  ~GlobalMutex() {
    if (m_Held) ReleaseMutex(m_Handle);
    if (m_Handle) CloseHandle(m_Handle);
  }

 private:
  HANDLE m_Handle = nullptr;
  bool m_Held = false;
};

bool HasFormatGuid(const BYTE* block) { return std::memcmp(block, kTimeShiftFormatGuid, 16) == 0; }

// The control block stored at the start of the file, read through the first-byte transform.
// `status`: 0 no file, 1 a file that is no time-shift file, 2 a time-shift file.
int ProbeStoredBlock(const wchar_t* name, BYTE* block) {
  // The answer is 0 also for a file that exists but cannot be opened; OpenLocked then refuses to
  // append to it.
  MultipartFile* file = nullptr;
  if (FAILED(MultipartFile::Open(name, GENERIC_READ, kMultipartOpenExisting, 1, 0, &file))) return 0;
  DWORD read = 0;
  const HRESULT hr = file->Read(block, kControlBlockSize, &read);
  file->Close();
  if (FAILED(hr) || read != kControlBlockSize || !HasFormatGuid(block)) return 1;
  return 2;
}

std::string GuidText(const BYTE* guid) {
  GUID g;
  std::memcpy(&g, guid, sizeof g);
  wchar_t wide[40] = {};
  StringFromGUID2(g, wide, 40);
  char text[80] = {};
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  return text;
}

bool ValidCreateSettings(const FileWriterSettings& s) {
  if (s.PartSize % kSector != 0 || s.PartSize >= kUnboundedCapacity) return false;
  if (s.Mode == kGrowingMode) return true;
  return s.Mode == kRingMode && s.RingSize > kSector && s.RingSize < kUnboundedCapacity && s.RingSize % kSector == 0;
}

// The capacity counts stream bytes only, so the control block's share is taken off RingSize;
// OpenLocked adds it back when it reports the size to a reader.
ULONGLONG CapacityOf(const FileWriterSettings& s) {
  return s.Mode == kRingMode ? s.RingSize - kControlBlockSize : kUnboundedCapacity;
}

}  // namespace

// Holds the control block mutex for a scope. With a private block the handle is null and nothing
// is locked. The handle must outlive the lock, which is why Close ends the lock's scope before it
// deletes the object.
class TimeShiftFile::FcbLock {
 public:
  explicit FcbLock(HANDLE mutex) : m_Mutex(mutex) {
    if (m_Mutex) WaitForSingleObject(m_Mutex, INFINITE);  // an abandoned mutex is ours as well
  }
  ~FcbLock() {
    if (m_Mutex) ReleaseMutex(m_Mutex);
  }
  FcbLock(const FcbLock&) = delete;
  FcbLock& operator=(const FcbLock&) = delete;

 private:
  HANDLE m_Mutex;
};

HRESULT CreateTimeShiftSink(const wchar_t* name, DWORD openMode, FileWriterSettings* settings, FileSink** sink) {
  if (!sink) return E_POINTER;
  *sink = nullptr;
  TimeShiftFile* file = new (std::nothrow) TimeShiftFile();
  if (!file) return E_OUTOFMEMORY;
  const HRESULT hr = file->Open(name, openMode, settings);
  if (FAILED(hr)) {
    file->Close();
    return hr;
  }
  *sink = file;
  return S_OK;
}

// The writer mutex goes last: its existence tells readers and other writers that a writer is
// alive, so it must outlast the file and the block.
TimeShiftFile::~TimeShiftFile() {
  CloseIfOpen(&m_Semaphore);
  if (m_File) m_File->Close();
  m_File = nullptr;
  DetachControlBlock();
  CloseIfOpen(&m_WriterMutex);
}

HRESULT TimeShiftFile::Open(const wchar_t* name, DWORD openMode, FileWriterSettings* settings) {
  if (!name || !settings) return E_POINTER;
  if (!*name || openMode > kSinkOpenAppend) return E_INVALIDARG;
  if (m_File) return E_UNEXPECTED;
  // Held through the whole of OpenLocked, so that probing for a writer, filling the shared block
  // and creating the named objects cannot interleave with another open.
  GlobalMutex global;
  HRESULT hr = global.Acquire();
  if (FAILED(hr)) return hr;
  return OpenLocked(name, openMode, settings);
}

HRESULT TimeShiftFile::OpenLocked(const wchar_t* name, DWORD openMode, FileWriterSettings* settingsOut) {
  FileWriterSettings settings = *settingsOut;
  if (openMode != kSinkOpenReadOnly && settings.Mode == kRingMode && settings.RingSize >= kUnboundedCapacity)
    settings.Mode = kGrowingMode;
  m_Name = name;

  ULONGLONG fileSize = 0, probedPartSize = 0;
  const bool exists = SUCCEEDED(GetMultipartSize(name, &fileSize, &probedPartSize));
  BYTE stored[kControlBlockSize] = {};
  const int probe = exists ? ProbeStoredBlock(name, stored) : 0;
  // SeekLogical divides by the capacity, so a stored block with capacity 0 does not count as a
  // time-shift file here.
  const bool isTimeShiftFile = probe == 2 && LoadU64(stored + kCapacityOffset) != 0;
  const BYTE* storedGuid = stored + 16;
  HRESULT hr;
  if (openMode != kSinkOpenReadOnly && isTimeShiftFile) {
    // A second writer is refused before anything of the first one's file is touched.
    HANDLE probeMutex = CreateMutexA(nullptr, FALSE, (GuidText(storedGuid) + "-WriteMutex").c_str());
    if (!probeMutex) return LastError();
    // Only the existence of the name matters, not who owns the mutex. The error is read before
    // CloseHandle can change it, and closing at once keeps this probe from looking like a writer
    // itself.
    const bool taken = GetLastError() == ERROR_ALREADY_EXISTS;
    CloseHandle(probeMutex);
    if (taken) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
  }

  switch (openMode) {
    case kSinkOpenCreateNew:
      hr = CreateNewFile(name, kMultipartCreateNew, settings);
      break;
    case kSinkOpenReplace:
      hr = CreateNewFile(name, kMultipartCreateAlways, settings);
      break;
    case kSinkOpenAppend:
      if (exists && probe != 2) {
        // Someone else's file is never replaced by a recording that was asked to append.
        return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
      }
      hr = exists ? OpenForAppend(name, storedGuid, settings, fileSize) : E_FAIL;
      // Reached when there is no file yet, and also when the existing one cannot be continued, for
      // example because its capacity or part size differs from the settings; it is then replaced.
      // Block and file are released first because CreateNewFile assigns the same members again.
      if (FAILED(hr)) {
        DetachControlBlock();
        if (m_File) m_File->Close();
        m_File = nullptr;
        hr = CreateNewFile(name, kMultipartCreateAlways, settings);
      }
      break;
    default:
      hr = OpenForReading(name, isTimeShiftFile ? storedGuid : nullptr, probedPartSize, fileSize);
      if (SUCCEEDED(hr)) {
        ControlBlockFields f;
        DecodeControlBlock(m_Block, &f);
        settingsOut->Mode = f.mode;
        settingsOut->RingSize = f.mode == kRingMode ? f.capacity + kControlBlockSize : 0;
        settingsOut->PartSize = f.partSize;
        m_ReadPosition = 0;
        Snapshot s;
        hr = TakeSnapshot(&s);  // later uses check BytesWritten against this one
      }
      break;
  }
  if (FAILED(hr)) return hr;

  if (m_FcbMutex) {
    m_Semaphore = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, ObjectName("-Semaphore").c_str());
    if (!m_Semaphore) return LastError();
    // A newly created semaphore has no permits and nobody waiting on it, so a count of waiting
    // readers that came along with the stored block is stale and is cleared.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      FcbLock lock(m_FcbMutex);
      StoreU32(m_Block + kReadersWaitingOffset, 0);
    }
  }
  if (openMode != kSinkOpenReadOnly) {
    m_WriterMutex = CreateMutexA(nullptr, FALSE, ObjectName("-WriteMutex").c_str());
    if (!m_WriterMutex) return LastError();
    // The write-back flag is set only after this check, so a refused second writer leaves the
    // block in the file alone when it is closed.
    if (GetLastError() == ERROR_ALREADY_EXISTS) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    m_WriteBackOnClose = true;
  }
  return S_OK;
}

HRESULT TimeShiftFile::CreateNewFile(const wchar_t* name, DWORD disposition, const FileWriterSettings& settings) {
  if (!ValidCreateSettings(settings)) return E_INVALIDARG;
  HRESULT hr = MultipartFile::Open(name, GENERIC_READ | GENERIC_WRITE, disposition, 1, settings.PartSize, &m_File);
  if (FAILED(hr)) return hr;
  ControlBlockFields f;
  GUID guid;
  if (FAILED(hr = CoCreateGuid(&guid))) return hr;
  std::memcpy(f.fileGuid, &guid, 16);
  BrandFileGuid(f.fileGuid);
  f.capacity = CapacityOf(settings);
  f.mode = settings.Mode;
  f.partSize = settings.PartSize;
  BYTE block[kControlBlockSize];
  EncodeControlBlock(f, block);
  DWORD written = 0;
  // The block has to be in the file before AttachControlBlock runs, because a newly created
  // mapping is filled by reading it back from there.
  if (FAILED(hr = m_File->Write(block, kControlBlockSize, &written))) return hr;
  if (written != kControlBlockSize) return E_FAIL;
  if (FAILED(hr = AttachControlBlock(name, f.fileGuid))) return hr;
  return m_File->Seek(kControlBlockSize, FILE_BEGIN);
}

HRESULT TimeShiftFile::OpenForAppend(const wchar_t* name, const BYTE* fileGuid, const FileWriterSettings& settings,
                                     ULONGLONG fileSize) {
  HRESULT hr = AttachControlBlock(name, fileGuid);
  if (FAILED(hr)) return hr;
  ControlBlockFields f;
  DecodeControlBlock(m_Block, &f);
  if (f.capacity != CapacityOf(settings) || f.mode != settings.Mode || f.partSize != settings.PartSize) return E_FAIL;
  // A ring holds at most its capacity: with 12 sectors written to a ring of 10, 10 must lie behind
  // the block. A shorter file lacks data the block promises and is not continued.
  const ULONGLONG held = f.bytesWritten < f.capacity ? f.bytesWritten : f.capacity;
  if (fileSize < held + kControlBlockSize) return E_FAIL;
  if (FAILED(hr = MultipartFile::Open(name, GENERIC_READ | GENERIC_WRITE, kMultipartOpenAlways, 1, f.partSize, &m_File)))
    return hr;
  Snapshot s;
  if (FAILED(hr = TakeSnapshot(&s))) return hr;
  m_ContinuationTime = ContinuationTimeFromFile(s);
  return SeekLogical(s.bytesWritten, s.capacity);
}

HRESULT TimeShiftFile::OpenForReading(const wchar_t* name, const BYTE* fileGuid, ULONGLONG partSize,
                                      ULONGLONG fileSize) {
  if (fileGuid && SUCCEEDED(AttachControlBlock(name, fileGuid))) {
    return MultipartFile::Open(name, GENERIC_READ, kMultipartOpenExisting, 1, LoadU64(m_Block + kPartSizeOffset),
                               &m_File);
  }
  DetachControlBlock();
  HRESULT hr = MultipartFile::Open(name, GENERIC_READ, kMultipartOpenExisting, 1, partSize, &m_File);
  if (FAILED(hr)) return hr;
  // A private block: the data starts after the stored block, and only whole sectors count.
  m_Mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kControlBlockSize, nullptr);
  if (!m_Mapping) return LastError();
  m_Block = static_cast<BYTE*>(MapViewOfFile(m_Mapping, FILE_MAP_ALL_ACCESS, 0, 0, kControlBlockSize));
  if (!m_Block) return LastError();
  ControlBlockFields f;
  if (fileGuid) std::memcpy(f.fileGuid, fileGuid, 16);
  std::memcpy(m_FileGuid, f.fileGuid, 16);
  f.capacity = kUnboundedCapacity;
  f.mode = kGrowingMode;
  // Rounds down to sectors: 5000 bytes behind the control block count as 4096.
  f.bytesWritten = fileSize > kControlBlockSize ? (fileSize - kControlBlockSize) / kSector * kSector : 0;
  f.partSize = partSize;
  EncodeControlBlock(f, m_Block);
  Snapshot s;
  if (FAILED(hr = TakeSnapshot(&s))) return hr;
  return FindNewestSectorTime(s);
}

// Maps the shared block of this GUID. A new mapping, or one without a usable block, is filled from
// the file; the global mutex held by Open keeps other opens away meanwhile. On failure everything
// attached here is detached again.
HRESULT TimeShiftFile::AttachControlBlock(const wchar_t* name, const BYTE* fileGuid) {
  m_GuidText = GuidText(fileGuid);
  std::memcpy(m_FileGuid, fileGuid, 16);
  m_LastBytesWritten = 0;
  m_Mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kControlBlockSize,
                                 ObjectName("-FcbFileMapping").c_str());
  HRESULT hr = S_OK;
  if (!m_Mapping) {
    hr = LastError();
  } else {
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    m_Block = static_cast<BYTE*>(MapViewOfFile(m_Mapping, FILE_MAP_ALL_ACCESS, 0, 0, kControlBlockSize));
    if (!m_Block) {
      hr = LastError();
    } else if (!existed || !IsUsableControlBlock(m_Block, fileGuid, 0)) {
      BYTE stored[kControlBlockSize];
      if (ProbeStoredBlock(name, stored) == 2 && IsUsableControlBlock(stored, fileGuid, 0))
        std::memcpy(m_Block, stored, kControlBlockSize);
      else
        hr = E_FAIL;
    }
  }
  if (SUCCEEDED(hr)) {
    m_FcbMutex = CreateMutexA(nullptr, FALSE, ObjectName("-FcbMutex").c_str());
    if (!m_FcbMutex) hr = LastError();
  }
  if (FAILED(hr)) DetachControlBlock();
  return hr;
}

void TimeShiftFile::DetachControlBlock() {
  if (m_Block) UnmapViewOfFile(m_Block);
  m_Block = nullptr;
  CloseIfOpen(&m_Mapping);
  CloseIfOpen(&m_FcbMutex);
}

// Checks the block and derives the range of positions still held: with a capacity of 10 sectors
// and 12 written, first is at sector 2. After Open, callers hold the FCB mutex so that the fields
// read here belong together.
HRESULT TimeShiftFile::TakeSnapshot(Snapshot* s) {
  if (!m_Block || !m_File) return E_FAIL;
  if (!IsUsableControlBlock(m_Block, m_FileGuid, m_LastBytesWritten)) return E_FAIL;
  s->bytesWritten = LoadU64(m_Block + kBytesWrittenOffset);
  s->capacity = LoadU64(m_Block + kCapacityOffset);
  s->first = s->bytesWritten >= s->capacity ? s->bytesWritten - s->capacity : 0;
  m_LastBytesWritten = s->bytesWritten;
  return S_OK;
}

// Positions keep growing while the file offset wraps: with capacity 20480, position 24576 lies
// 4096 bytes behind the control block.
HRESULT TimeShiftFile::SeekLogical(ULONGLONG position, ULONGLONG capacity) {
  return m_File->Seek(static_cast<LONGLONG>(kControlBlockSize + position % capacity), FILE_BEGIN);
}

// Copies the live block over the stored one, from which a later open starts once no process keeps
// the mapping. The file pointer returns to the write position even when the write failed.
HRESULT TimeShiftFile::WriteBackControlBlock() {
  Snapshot s;
  HRESULT hr = TakeSnapshot(&s);
  if (FAILED(hr)) return hr;
  BYTE block[kControlBlockSize];
  std::memcpy(block, m_Block, kControlBlockSize);
  if (FAILED(hr = m_File->Seek(0, FILE_BEGIN))) return hr;
  DWORD written = 0;
  hr = m_File->Write(block, kControlBlockSize, &written);
  if (SUCCEEDED(hr) && written != kControlBlockSize) hr = E_FAIL;
  const HRESULT seek = SeekLogical(s.bytesWritten, s.capacity);
  return FAILED(hr) ? hr : seek;
}

LONGLONG TimeShiftFile::NewestTime() const {
  return m_Block ? static_cast<LONGLONG>(LoadU64(m_Block + kNewestTimeOffset)) : 0;
}

void TimeShiftFile::SetNewestTime(LONGLONG time) { StoreU64(m_Block + kNewestTimeOffset, static_cast<ULONGLONG>(time)); }

// Leaves the file pointer behind the header, so callers seek back. The clock is unwrapped near
// NewestTime, which therefore has to be set first.
HRESULT TimeShiftFile::ReadPackTimeAt(ULONGLONG position, ULONGLONG capacity, LONGLONG* time, DWORD* muxRate) {
  HRESULT hr = SeekLogical(position, capacity);
  if (FAILED(hr)) return hr;
  BYTE header[64];
  DWORD read = 0;
  if (FAILED(hr = m_File->Read(header, sizeof header, &read))) return hr;
  PackTime t;
  if (!ReadPackTime(header, read, NewestTime(), &t)) return E_FAIL;
  *time = t.time;
  if (muxRate) *muxRate = t.muxRate;
  return S_OK;
}

// The last whole sector starts one sector before the rounded count: 10240 bytes give 8192. The
// result is in 90 kHz ticks, not 100 ns, and is 0 when no pack time can be read.
LONGLONG TimeShiftFile::ContinuationTimeFromFile(const Snapshot& s) {
  if (s.bytesWritten < kSector) return 0;
  PackTime newest;
  const HRESULT hr = ReadPackTimeAt(s.bytesWritten / kSector * kSector - kSector, s.capacity, &newest.time,
                                    reinterpret_cast<DWORD*>(&newest.muxRate));
  SeekLogical(s.bytesWritten, s.capacity);
  return SUCCEEDED(hr) ? ContinuationTicks(newest) : 0;
}

// Searches backwards, since the last packs may carry no time stamp. No data gives time 0 and
// success, but data without a time stamp in it fails the open.
HRESULT TimeShiftFile::FindNewestSectorTime(const Snapshot& s) {
  m_TimeOffset = 0;
  SetNewestTime(0);
  if (s.bytesWritten < kSector) return S_OK;
  BYTE sector[kSectorSize];
  for (ULONGLONG p = s.bytesWritten - kSector;; p -= kSector) {
    DWORD read = 0;
    HRESULT hr = SeekLogical(p, s.capacity);
    if (SUCCEEDED(hr)) hr = m_File->Read(sector, kSectorSize, &read);
    if (FAILED(hr) || read != kSectorSize) return E_FAIL;
    const RebaseResult found = RebaseSector(sector, kSectorSize, 0, 0);
    if (found.hasTime) {
      SetNewestTime(found.time);
      return S_OK;
    }
    // Stops before p drops below s.first; with first at 0 the unsigned subtraction would wrap
    // around.
    if (p < s.first + kSector) return E_FAIL;
  }
}

HRESULT TimeShiftFile::Write(const BYTE* data, DWORD length, const SinkWriteProps* props) {
  if (!data && length) return E_POINTER;
  if (!m_WriteBackOnClose) return E_UNEXPECTED;  // a reader
  FcbLock lock(m_FcbMutex);
  Snapshot s;
  HRESULT hr = TakeSnapshot(&s);
  if (FAILED(hr)) return hr;
  // Handled before the length checks, so an empty write can announce a discontinuity. It stays
  // pending until WriteSectors meets a pack header with a readable clock.
  if (props && (props->Flags & kSinkWriteDiscontinuity)) {
    m_DiscontinuityPending = true;
    m_ContinuationTime = ContinuationTimeFromFile(s);
  }
  if (length % kSector != 0) return E_INVALIDARG;  // a partial pack would shift every later sector
  if (length == 0) return S_OK;
  // Stamping and shifting change the sectors in place, so they work on a copy and the caller's
  // buffer stays as it was.
  m_Scratch.assign(data, data + length);
  hr = WriteSectors(m_Scratch.data(), length, &s);
  WakeReaders();
  return hr;
}

HRESULT TimeShiftFile::WriteSectors(BYTE* data, DWORD length, Snapshot* s) {
  bool writeBack = false;
  for (DWORD offset = 0; offset < length; offset += kSectorSize) {
    BYTE* sector = data + offset;
    m_Stamper.Stamp(sector);
    // 2^32 is a multiple of 4194304, so the narrowing cast does not change the remainder.
    if (static_cast<DWORD>(s->bytesWritten + offset) % kWriteBackInterval == 0) writeBack = true;
    PackTime t;
    if (m_DiscontinuityPending && ReadPackTime(sector, kSectorSize, NewestTime(), &t)) {
      // Makes the new pack start at the continuation time: with 900000 ticks to continue from and
      // a pack at 10000000 (one second, 90000 ticks), the offset is 810000. It applies from this
      // sector on, until the next discontinuity.
      m_TimeOffset = m_ContinuationTime - ToClock90k(t.time);
      m_DiscontinuityPending = false;
      writeBack = true;
    }
    const RebaseResult found = RebaseSector(sector, kSectorSize, m_TimeOffset, NewestTime());
    if (found.hasTime) SetNewestTime(found.time);
  }
  HRESULT hr = S_OK;
  DWORD done = 0;
  while (done < length) {
    const ULONGLONG p = s->bytesWritten % s->capacity;
    const ULONGLONG room = s->capacity - p;
    // Splits the data at the end of the ring: three sectors at position 9 of a 10-sector ring go
    // out as one sector, then two from the start.
    const DWORD piece = room < length - done ? static_cast<DWORD>(room) : length - done;
    DWORD written = 0;
    hr = SeekLogical(s->bytesWritten, s->capacity);
    if (SUCCEEDED(hr)) hr = m_File->Write(data + done, piece, &written);
    // Only whole sectors count: a torn one is written again over its start next time.
    const DWORD whole = written / kSectorSize * kSectorSize;
    done += whole;
    s->bytesWritten += whole;
    // Published only after the file write, so that the count does not cover data the file has not
    // taken. A failed seek leaves written at 0 and the count unchanged.
    StoreU64(m_Block + kBytesWrittenOffset, s->bytesWritten);
    m_LastBytesWritten = s->bytesWritten;
    if (SUCCEEDED(hr) && written < piece) hr = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    if (FAILED(hr)) break;
  }
  // Comes after the loop so that the stored block has the new count, and runs even after a write
  // error, which remains the result.
  if (writeBack) {
    const HRESULT back = WriteBackControlBlock();
    if (SUCCEEDED(hr)) hr = back;
  }
  return hr;
}

// Needs the FCB mutex. Releases one permit for each registered reader and clears the count, so
// that the next write does not release them again.
void TimeShiftFile::WakeReaders() {
  if (!m_Semaphore) return;
  const LONG waiting = static_cast<LONG>(LoadU32(m_Block + kReadersWaitingOffset));
  if (waiting > 0) {
    ReleaseSemaphore(m_Semaphore, waiting, nullptr);
    StoreU32(m_Block + kReadersWaitingOffset, 0);
  }
}

// The name can be opened only while a handle to the mutex exists, and Windows closes a process's
// handles when it ends, even after a crash.
bool TimeShiftFile::WriterAlive() const {
  HANDLE writer = OpenMutexA(SYNCHRONIZE, FALSE, ObjectName("-WriteMutex").c_str());
  if (!writer) return false;
  CloseHandle(writer);
  return true;
}

// Expects the FCB mutex to be held exactly once: it is given up during the wait to let the writer
// in, and a nested lock would keep the writer out. It is taken again before returning.
bool TimeShiftFile::WaitForData(DWORD timeout) {
  // Registering before the mutex is released means that a write in between already sees this
  // reader and leaves a permit for it.
  StoreU32(m_Block + kReadersWaitingOffset, LoadU32(m_Block + kReadersWaitingOffset) + 1);
  ReleaseMutex(m_FcbMutex);
  const DWORD wait = WaitForSingleObject(m_Semaphore, timeout);
  WaitForSingleObject(m_FcbMutex, INFINITE);
  if (wait != WAIT_TIMEOUT) return true;
  const DWORD waiting = LoadU32(m_Block + kReadersWaitingOffset);
  if (waiting > 0) {
    StoreU32(m_Block + kReadersWaitingOffset, waiting - 1);
  } else {
    // The writer counted this reader in its release: take that release so the count stays.
    WaitForSingleObject(m_Semaphore, timeout);
  }
  return false;
}

// Waits in slices of 250 ms until the range is complete. S_OK with available false means that
// waiting is impossible, not wanted or pointless, and the caller takes what there is.
HRESULT TimeShiftFile::WaitAvailable(DWORD length, bool* available) {
  Snapshot s;
  for (;;) {
    HRESULT hr = TakeSnapshot(&s);
    if (FAILED(hr)) return hr;
    *available = m_ReadPosition + length <= s.bytesWritten;
    if (*available || !m_FcbMutex || !m_Semaphore || !m_Blocking) return S_OK;
    if (!WaitForData(kReaderWaitSlice) && !WriterAlive()) {
      // The writer may have stored its last sectors between the timeout and the check, so the
      // count is read once more before giving up.
      if (FAILED(hr = TakeSnapshot(&s))) return hr;
      *available = m_ReadPosition + length <= s.bytesWritten;
      return S_OK;
    }
  }
}

// Reads at this reader's own position and advances it. The mutex is given up only while waiting;
// holding it during the copy keeps the writer from overwriting the ring underneath.
HRESULT TimeShiftFile::Read(BYTE* buffer, DWORD length, DWORD* read) {
  if (!buffer || !read) return E_POINTER;
  *read = 0;
  FcbLock lock(m_FcbMutex);
  Snapshot s;
  HRESULT hr = TakeSnapshot(&s);
  if (FAILED(hr)) return hr;
  if (m_ReadPosition < s.first) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  bool available = false;
  if (FAILED(hr = WaitAvailable(length, &available))) return hr;
  // The ring may have moved on past the read position while this reader waited.
  if (FAILED(hr = TakeSnapshot(&s))) return hr;
  if (m_ReadPosition < s.first) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  DWORD n = length;
  // With 5000 bytes wanted and 3000 there, 3000 are read and the result is S_FALSE.
  if (!available) n = s.bytesWritten > m_ReadPosition ? static_cast<DWORD>(s.bytesWritten - m_ReadPosition) : 0;
  DWORD total = 0;
  while (total < n) {
    const ULONGLONG p = m_ReadPosition % s.capacity;
    const ULONGLONG room = s.capacity - p;
    const DWORD piece = room < n - total ? static_cast<DWORD>(room) : n - total;
    DWORD moved = 0;
    if (FAILED(SeekLogical(m_ReadPosition, s.capacity)) || FAILED(m_File->Read(buffer + total, piece, &moved))) break;
    total += moved;
    m_ReadPosition += moved;
    if (moved < piece) break;
  }
  *read = total;
  return available && total == length ? S_OK : S_FALSE;
}

HRESULT TimeShiftFile::GetByteRange(ULONGLONG* first, ULONGLONG* last) {
  FcbLock lock(m_FcbMutex);
  Snapshot s;
  const HRESULT hr = TakeSnapshot(&s);
  if (FAILED(hr)) return hr;
  if (first) *first = s.first;
  if (last) *last = s.bytesWritten;
  return S_OK;
}

// The two ends come from different fields: first is the clock in the oldest pack header, last the
// newest packet time stamp noted in the block.
HRESULT TimeShiftFile::GetTimeRange(LONGLONG* first, LONGLONG* last) {
  FcbLock lock(m_FcbMutex);
  Snapshot s;
  HRESULT hr = TakeSnapshot(&s);
  if (FAILED(hr)) return hr;
  if (first) {
    if (FAILED(hr = ReadPackTimeAt((s.first + kSector - 1) / kSector * kSector, s.capacity, first, nullptr))) return hr;
    SeekLogical(m_WriteBackOnClose ? s.bytesWritten : m_ReadPosition, s.capacity);
  }
  if (last) *last = NewestTime();
  return S_OK;
}

HRESULT TimeShiftFile::SetReadPosition(ULONGLONG position) {
  FcbLock lock(m_FcbMutex);
  Snapshot s;
  const HRESULT hr = TakeSnapshot(&s);
  if (FAILED(hr)) return hr;
  // The end itself is a valid position: a blocking reader placed there waits for the next data.
  if (position < s.first || position > s.bytesWritten) return HRESULT_FROM_WIN32(ERROR_SEEK);
  m_ReadPosition = position;
  return SeekLogical(position, s.capacity);
}

HRESULT TimeShiftFile::GetReadPosition(ULONGLONG* position) {
  if (!position) return E_POINTER;
  FcbLock lock(m_FcbMutex);
  *position = m_ReadPosition;
  return S_OK;
}

HRESULT TimeShiftFile::SeekByTime(ULONGLONG* position, LONGLONG* time, LONGLONG target, BOOL relative) {
  if (!position || !time) return E_POINTER;
  FcbLock lock(m_FcbMutex);
  Snapshot s;
  HRESULT hr = TakeSnapshot(&s);
  if (FAILED(hr)) return hr;
  if (s.bytesWritten < kSector) {
    *position = 0;
    return S_OK;
  }
  PackTimeSearch search;
  search.first = s.first;
  search.bytesWritten = s.bytesWritten;
  search.readPosition = m_ReadPosition;
  search.target = target;
  search.relative = relative != FALSE;
  // Each probe moves the file pointer, so it is put back once after the search. The mutex stays
  // held throughout, so the writer cannot shift the searched range.
  const PackTimeFound found = SearchPackTime(search, [&](uint64_t at, int64_t* t) {
    LONGLONG value = 0;
    const HRESULT r = ReadPackTimeAt(at, s.capacity, &value, nullptr);
    *t = value;
    return static_cast<int32_t>(FAILED(r) ? r : S_OK);
  });
  SeekLogical(m_WriteBackOnClose ? s.bytesWritten : m_ReadPosition, s.capacity);
  if (found.status < 0) return found.status;
  *position = found.position;
  *time = found.time;
  return S_OK;
}

HRESULT TimeShiftFile::SetBlocking(BOOL blocking) {
  m_Blocking = blocking != FALSE;
  return S_OK;
}

HRESULT TimeShiftFile::GetTimeBase(LONGLONG* time) {
  if (!time) return E_POINTER;
  if (!m_Block) {
    *time = kNoTimeBase;
    return S_FALSE;
  }
  *time = NewestTime();
  return S_OK;
}

HRESULT TimeShiftFile::Close() {
  GlobalMutex global;
  // As a local it is released only after the delete below, so another open finds this writer's
  // named objects either still complete or already closed.
  global.Acquire();  // goes on without it
  HRESULT hr = S_OK;
  if (m_WriteBackOnClose && m_File && m_Block) {
    FcbLock lock(m_FcbMutex);
    hr = WriteBackControlBlock();
  }
  delete this;
  return hr;
}
