// The sink of File Writer modes 1 (growing) and 3 (fixed ring): a program stream of 2048-byte
// packs after a 2048-byte control block, in a multipart file. While a writer has it open, the
// live control block sits in named shared memory, so readers in other processes (open mode
// 0, the same code) follow the recording, wait for new data and seek by time.
//
// Named objects, G the file GUID in registry form:
//   "VYXMRVNGlobalMutex"   held around every opening and closing
//   G-FcbFileMapping      the live 2048-byte control block
//   G-FcbMutex            held around every use of the live block and the file position
//   G-WriteMutex          exists while a writer has the file open; never acquired
//   G-Semaphore           readers wait on it; the writer releases it by ReadersWaiting
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "filters/file_writer/file_sink.h"
#include "filters/file_writer/portable/sector_stamp.h"

class MultipartFile;

// Makes and opens a time-shift file; in open mode 0 `settings` receives the file's mode, ring
// size and part size. On failure no sink is returned.
HRESULT CreateTimeShiftSink(const wchar_t* name, DWORD openMode, FileWriterSettings* settings, FileSink** sink);

class TimeShiftFile : public FileSink {
 public:
  TimeShiftFile() = default;

  HRESULT Open(const wchar_t* name, DWORD openMode, FileWriterSettings* settings);

  HRESULT Close() override;
  // Takes whole 2048-byte sectors only; a disk failure is answered (the sectors before it
  // stay readable).
  HRESULT Write(const BYTE* data, DWORD length, const SinkWriteProps* props) override;
  HRESULT Read(BYTE* buffer, DWORD length, DWORD* read) override;
  HRESULT GetByteRange(ULONGLONG* first, ULONGLONG* last) override;
  HRESULT GetTimeRange(LONGLONG* first, LONGLONG* last) override;
  HRESULT SetReadPosition(ULONGLONG position) override;
  HRESULT GetReadPosition(ULONGLONG* position) override;
  HRESULT SeekByTime(ULONGLONG* position, LONGLONG* time, LONGLONG target, BOOL relative) override;
  HRESULT SetBlocking(BOOL blocking) override;
  HRESULT GetTimeBase(LONGLONG* time) override;

 private:
  struct Snapshot {
    ULONGLONG bytesWritten;
    ULONGLONG capacity;
    ULONGLONG first;  // oldest logical position still held
  };
  class FcbLock;

  ~TimeShiftFile() override;
  HRESULT OpenLocked(const wchar_t* name, DWORD openMode, FileWriterSettings* settings);
  HRESULT CreateNewFile(const wchar_t* name, DWORD disposition, const FileWriterSettings& settings);
  HRESULT OpenForAppend(const wchar_t* name, const BYTE* fileGuid, const FileWriterSettings& settings,
                        ULONGLONG fileSize);
  HRESULT OpenForReading(const wchar_t* name, const BYTE* fileGuid, ULONGLONG partSize, ULONGLONG fileSize);
  HRESULT AttachControlBlock(const wchar_t* name, const BYTE* fileGuid);
  void DetachControlBlock();
  HRESULT WriteBackControlBlock();
  // Checks the live block before every use; nothing is divided or seeked with bad values.
  HRESULT TakeSnapshot(Snapshot* snapshot);
  HRESULT SeekLogical(ULONGLONG position, ULONGLONG capacity);
  HRESULT ReadPackTimeAt(ULONGLONG position, ULONGLONG capacity, LONGLONG* time, DWORD* muxRate);
  LONGLONG ContinuationTimeFromFile(const Snapshot& s);
  HRESULT FindNewestSectorTime(const Snapshot& s);
  HRESULT WriteSectors(BYTE* data, DWORD length, Snapshot* s);
  // Called and returning with FcbMutex held. `available` tells whether the bytes are there.
  HRESULT WaitAvailable(DWORD length, bool* available);
  bool WaitForData(DWORD timeout);
  bool WriterAlive() const;
  void WakeReaders();
  std::string ObjectName(const char* suffix) const { return m_GuidText + suffix; }
  LONGLONG NewestTime() const;
  void SetNewestTime(LONGLONG time);

  HANDLE m_WriterMutex = nullptr;
  HANDLE m_FcbMutex = nullptr;  // none for a private block
  HANDLE m_Mapping = nullptr;
  BYTE* m_Block = nullptr;
  HANDLE m_Semaphore = nullptr;
  MultipartFile* m_File = nullptr;
  ULONGLONG m_ReadPosition = 0;
  LONGLONG m_ContinuationTime = 0;  // 90 kHz
  LONGLONG m_TimeOffset = 0;        // 90 kHz
  bool m_DiscontinuityPending = true;
  std::string m_GuidText;
  BYTE m_FileGuid[16] = {};
  ULONGLONG m_LastBytesWritten = 0;
  SectorStamper m_Stamper;
  bool m_WriteBackOnClose = false;
  bool m_Blocking = true;
  std::wstring m_Name;
  std::vector<BYTE> m_Scratch;
};
