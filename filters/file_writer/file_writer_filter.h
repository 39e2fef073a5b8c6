// The "VYX MPEG File Writer" renderer: puts the Multiplexer's stream into a segmented plain
// file (or, later, a time-shift file) through one FileSink, everything under one lock.
#pragma once
#include <windows.h>
#include <strmif.h>

#include <string>

#include "baseclasses/filter.h"
#include "filters/file_writer/file_sink.h"
#include "filters/file_writer/file_writer_input_pin.h"
#include "include/com/file_writer_interfaces.h"

class FileWriterFilter : public CBaseFilter,
                         public IFileSinkFilter2,
                         public IMediaSeeking,
                         public IFileWriterSettings {
 public:
  FileWriterFilter(LPUNKNOWN outer, HRESULT* phr);
  ~FileWriterFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  // IFileSinkFilter, IFileSinkFilter2
  STDMETHODIMP SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* type) override;
  STDMETHODIMP SetMode(DWORD flags) override;
  STDMETHODIMP GetMode(DWORD* flags) override;

  // IFileWriterSettings
  STDMETHODIMP SetSettings(const FileWriterSettings* settings) override;
  STDMETHODIMP GetSettings(FileWriterSettings* settings) override;
  STDMETHODIMP GetStatistics(FileWriterStatistics* statistics) override;

  // IMediaSeeking: reports the sink's progress; seeking itself is not supported.
  STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* format) override;
  STDMETHODIMP QueryPreferredFormat(GUID* format) override;
  STDMETHODIMP GetTimeFormat(GUID* format) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
  STDMETHODIMP SetTimeFormat(const GUID* format) override;
  STDMETHODIMP GetDuration(LONGLONG* duration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                 const GUID* sourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                            DWORD stopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  STDMETHODIMP SetRate(double rate) override;
  STDMETHODIMP GetRate(double* rate) override;
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

  // For the input pin; the caller holds FilterLock.
  HRESULT OpenSink();
  HRESULT CloseSink();
  HRESULT WriteSample(IMediaSample* sample);
  // Takes FilterLock itself.
  HRESULT WriteAt(ULONGLONG offset, const BYTE* data, ULONG length);
  // Read without the lock while the graph pauses; changed only while stopped.
  DWORD Mode() const { return m_Settings.Mode; }
  ULONGLONG PartSize() const { return m_Settings.PartSize; }

 private:
  // The sink's newest time, or in byte format its last byte position; 0 without a sink.
  LONGLONG CurrentPositionLocked();

  CCritSec m_FilterLock;
  FileWriterInputPin m_InputPin;
  bool m_HasFileName = false;
  std::wstring m_FileName;
  DWORD m_Overwrite = AM_FILE_OVERWRITE;
  FileWriterSettings m_Settings;
  FileSink* m_Sink = nullptr;
  bool m_ByteTimeFormat = false;
  FileWriterStatistics m_Statistics = {};
};
