// The sink the File Writer writes through: a plain segmented file or a time-shift file.
#pragma once
#include <windows.h>

#include "include/com/file_writer_interfaces.h"

// Properties passed with every write.
struct SinkWriteProps {
  DWORD Flags;      // kSinkWrite* bits
  ULONGLONG Start;  // start time in 100 ns, or the file offset of a positioned write
  ULONGLONG Stop;   // stop time, or the end offset of a positioned write
};

enum : DWORD {
  kSinkWriteDiscontinuity = 0x1,
  kSinkWriteStartValid = 0x2,
  kSinkWriteStopValid = 0x4,
  kSinkWritePositioned = 0x8,
};

// How a sink opens its file.
enum SinkOpenMode : DWORD {
  kSinkOpenReadOnly = 0,    // time-shift readers only
  kSinkOpenCreateNew = 1,   // fails when the file exists
  kSinkOpenReplace = 2,     // creates, replacing any file
  kSinkOpenAppend = 3,      // keeps an existing file (a time-shift file appends to it)
};

class FileSink {
 public:
  FileSink() = default;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Flushes, closes and deletes the sink; the first failure is answered, the sink is gone anyway.
  virtual HRESULT Close() = 0;
  virtual HRESULT Write(const BYTE* data, DWORD length, const SinkWriteProps* props) = 0;
  virtual HRESULT Read(BYTE* buffer, DWORD length, DWORD* read) = 0;
  // Either pointer may be null.
  virtual HRESULT GetByteRange(ULONGLONG* first, ULONGLONG* last) = 0;
  virtual HRESULT GetTimeRange(LONGLONG* first, LONGLONG* last) = 0;
  virtual HRESULT SetReadPosition(ULONGLONG position) = 0;
  virtual HRESULT GetReadPosition(ULONGLONG* position) = 0;
  virtual HRESULT SeekByTime(ULONGLONG* position, LONGLONG* time, LONGLONG target, BOOL relative) = 0;
  virtual HRESULT SetBlocking(BOOL blocking) = 0;
  virtual HRESULT GetTimeBase(LONGLONG* time) = 0;

 protected:
  virtual ~FileSink() = default;  // only Close deletes a sink
};

// Longest file name a sink takes, in characters without the terminator.
constexpr size_t kMaxSinkNameLength = MAX_PATH - 1;

// Makes the sink the settings' mode asks for and opens it on name.
HRESULT CreateSink(const wchar_t* name, DWORD openMode, const FileWriterSettings& settings,
                   FileSink** sink);
