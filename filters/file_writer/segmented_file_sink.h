// The plain-file sink: appends the stream through a 512 KB buffer with unbuffered,
// sector-aligned writes, starts a numbered file at each discontinuity, patches written bytes at
// file offsets and trims the padding of a file's last write when the file is finished.
#pragma once
#include <windows.h>

#include <string>

#include "filters/file_writer/file_sink.h"

class SegmentedFileSink : public FileSink {
 public:
  static constexpr DWORD kWriteBufferSize = 524288;
  static constexpr DWORD kScratchSize = 16384;
  static constexpr DWORD kAlignment = 4096;

  SegmentedFileSink();

  // Open mode 1 keeps an existing file and fails, 2 replaces it, 3 keeps it and fails as well
  // (a plain recording cannot continue an existing file); segments follow the same rule.
  HRESULT Open(const wchar_t* name, DWORD openMode);

  HRESULT Close() override;
  HRESULT Write(const BYTE* data, DWORD length, const SinkWriteProps* props) override;
  HRESULT Read(BYTE*, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetByteRange(ULONGLONG* first, ULONGLONG* last) override;
  HRESULT GetTimeRange(LONGLONG* first, LONGLONG* last) override;
  HRESULT SetReadPosition(ULONGLONG) override { return E_NOTIMPL; }
  HRESULT GetReadPosition(ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT SeekByTime(ULONGLONG*, LONGLONG*, LONGLONG, BOOL) override { return E_NOTIMPL; }
  HRESULT SetBlocking(BOOL) override { return E_NOTIMPL; }
  HRESULT GetTimeBase(LONGLONG*) override { return E_NOTIMPL; }

  const std::wstring& CurrentName() const { return m_CurrentName; }

 protected:
  ~SegmentedFileSink() override;

  // Every read and write of segment data goes through these two, at the file's current
  // position; tests watch or fail them.
  virtual BOOL WriteToFile(HANDLE file, const void* data, DWORD length, DWORD* written);
  virtual BOOL ReadFromFile(HANDLE file, void* data, DWORD length, DWORD* read);

 private:
  HRESULT Append(const BYTE* data, DWORD length);
  HRESULT Flush();
  HRESULT NextSegment();
  HRESULT PositionedWrite(const BYTE* data, DWORD length, ULONGLONG offset);
  HRESULT ReadModifyWrite(ULONGLONG offset, const BYTE* data, DWORD length);
  HRESULT CreateSegmentFile(const std::wstring& name);
  HRESULT CloseSegmentFile();
  HRESULT SeekFile(ULONGLONG position);
  BYTE* Scratch() const { return m_Buffer + kWriteBufferSize; }

  HANDLE m_File = INVALID_HANDLE_VALUE;
  DWORD m_Disposition = CREATE_ALWAYS;
  ULONGLONG m_SegmentLength = 0;  // bytes of the current segment, including the buffered ones
  ULONGLONG m_EarlierBytes = 0;   // bytes of all finished segments
  LONGLONG m_EarlierDuration = 0;
  unsigned m_SegmentIndex = 0;
  LONGLONG m_FirstTime = 0;
  LONGLONG m_LastTime = 0;
  std::wstring m_BaseName;
  std::wstring m_CurrentName;
  bool m_DiscontinuityPending = false;
  bool m_FirstTimePending = false;
  BYTE* m_Buffer = nullptr;  // write buffer followed by the read-modify-write scratch area
  DWORD m_Buffered = 0;
  ULONGLONG m_CachedOffset = 0;  // the 4096-aligned file range the scratch area holds
  DWORD m_CachedLength = 0;
};

HRESULT CreateSegmentedSink(const wchar_t* name, DWORD openMode, const FileWriterSettings& settings,
                            FileSink** sink);
