// The File Writer's "Input" pin: takes the Multiplexer's stream, writes every sample to the
// filter's sink inside Receive, in any filter state, and offers positioned writes.
#pragma once
#include <windows.h>

#include "baseclasses/pins.h"
#include "include/com/file_writer_interfaces.h"

class FileWriterFilter;

class FileWriterInputPin : public CRenderedInputPin, public IOffsetWriter {
 public:
  FileWriterInputPin(FileWriterFilter* filter, CCritSec* lock, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  STDMETHODIMP Disconnect() override;
  HRESULT Inactive() override;
  // Samples are written in every filter state: only flushing and a run-time error stop them.
  HRESULT CheckStreaming() override;

  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveCanBlock() override;
  STDMETHODIMP EndOfStream() override;

  // IOffsetWriter
  STDMETHODIMP GetMaxSize(ULONGLONG* maxSize) override;
  STDMETHODIMP_(BOOL) CanWriteAtOffset() override;
  STDMETHODIMP WriteAt(ULONGLONG offset, const BYTE* data, ULONG length) override;

 private:
  FileWriterFilter* const m_pWriter;
};
