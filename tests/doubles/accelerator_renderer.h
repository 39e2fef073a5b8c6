// A renderer with DirectX VA 1: its input pin takes the DXVA mode types, runs the notification
// handshake with the upstream pin while it connects (surface formats, surface count, the
// connect-mode record) and answers IAMVideoAccelerator over in-memory uncompressed surfaces,
// following a script (offered formats, configuration replies, busy surfaces, E_PENDING answers).
// With the off-host IDCT configuration agreed it takes the picture-parameters, macroblock-control
// and residual buffers of accelerated decoding and rebuilds each picture from them alone into its
// surfaces (DxvaPictureRebuilder). Every picture shown through DisplayFrame is recorded with the
// surface's bytes.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "include/com/dxva1_interfaces.h"
#include "tests/doubles/recording_sink.h"
#include "tests/portable/decoder_engine/dxva_picture_rebuilder.h"

struct AcceleratorScript {
  std::vector<DWORD> formats;    // FourCCs GetUncompFormatsSupported lists, in order
  DWORD surfacesAllocated = 5;   // given to SetUncompSurfacesInfo
  // Edits the reply the accelerator gives to the probe and lock queries (the reply starts as
  // the query's copy).
  std::function<void(DXVA_ConfigPictureDecode*)> probeReply, lockReply;
  // QueryRenderStatus of these surfaces answers E_PENDING this often (-1: for ever) before the
  // surface may be written.
  std::map<DWORD, int> busySurfaces;
  int pendingGetBuffers = 0;     // each surface GetBuffer answers E_PENDING this often first; -1 always
  // An accelerator with off-host IDCT; without it the lock reply asks for the host's residuals
  // (so the decoder writes software pictures into the surfaces).
  bool decodesResiduals = true;
  // Compressed buffers: their sizes, and how often each GetBuffer of one answers E_PENDING first.
  DWORD controlBufferBytes = 16 * 1024, residualBufferBytes = 48 * 1024;
  int pendingCompBuffers = 0;
  // A renderer that cannot take another type while connected (its surfaces are fixed).
  bool refusesReconnection = false;
};

struct DisplayedPicture {
  DWORD surface;
  std::vector<BYTE> bytes;  // the surface as written, rows of the surface pitch
  REFERENCE_TIME start = 0, stop = 0;
  DWORD typeSpecificFlags = 0;
  bool discontinuity = false;
  bool typeAttached = false;
  CMediaType attachedType;  // when typeAttached
};

class AcceleratorRendererFilter;

class AcceleratorRendererPin : public RecordingSinkPin, public IAMVideoAccelerator {
 public:
  AcceleratorRendererPin(AcceleratorRendererFilter* filter, CCritSec* lock, HRESULT* phr);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;

  // IAMVideoAccelerator
  STDMETHODIMP GetVideoAcceleratorGUIDs(LPDWORD count, LPGUID guids) override;
  STDMETHODIMP GetUncompFormatsSupported(const GUID* mode, LPDWORD count, LPDDPIXELFORMAT formats) override;
  STDMETHODIMP GetInternalMemInfo(const GUID*, const AMVAUncompDataInfo*, AMVAInternalMemInfo*) override;
  STDMETHODIMP GetCompBufferInfo(const GUID*, const AMVAUncompDataInfo*, LPDWORD, AMVACompBufferInfo*) override;
  STDMETHODIMP GetInternalCompBufferInfo(LPDWORD typeCount, AMVACompBufferInfo* info) override;
  STDMETHODIMP BeginFrame(const AMVABeginFrameInfo* info) override;
  STDMETHODIMP EndFrame(const AMVAEndFrameInfo* info) override;
  STDMETHODIMP GetBuffer(DWORD typeIndex, DWORD bufferIndex, BOOL readOnly, LPVOID* buffer, LONG* stride) override;
  STDMETHODIMP ReleaseBuffer(DWORD typeIndex, DWORD bufferIndex) override;
  STDMETHODIMP Execute(DWORD function, LPVOID input, DWORD inputSize, LPVOID output, DWORD outputSize,
                       DWORD bufferCount, const AMVABUFFERINFO* buffers) override;
  STDMETHODIMP QueryRenderStatus(DWORD typeIndex, DWORD bufferIndex, DWORD flags) override;
  STDMETHODIMP DisplayFrame(DWORD flipToIndex, IMediaSample* sample) override;

 private:
  AcceleratorRendererFilter* m_pRenderer;
};

class AcceleratorRendererFilter : public RecordingSinkFilter {
 public:
  // Accepts the listed types (an empty list accepts every type).
  AcceleratorRendererFilter(std::vector<CMediaType> accepted, AcceleratorScript script);

  // What the handshake of the last connection gave.
  HRESULT surfacesInfoResult = E_UNEXPECTED;
  AMVAUncompBufferInfo surfacesInfo{};
  HRESULT connectDataResult = E_UNEXPECTED;
  std::vector<BYTE> connectData;
  // The configurations the decoder executed: probe and lock queries as sent.
  std::vector<DXVA_ConfigPictureDecode> probes, locks;

  // Types the connected upstream pin proposed while connected, taken or not.
  int reconnectionAttempts = 0;

  std::vector<DisplayedPicture> Displayed();
  std::vector<DWORD> SurfacesLocked();  // indexes of every surface GetBuffer, in order
  int LockedWhileBusy();                // surfaces handed out while the renderer still used them
  int GetBufferCalls(DWORD surface);    // E_PENDING answers included
  // Accelerated decoding: pictures begun, buffer pairs rebuilt, and calls out of order or
  // inconsistent (a buffer executed while locked, descriptions that disagree, records the
  // rebuilder could not take, a written buffer overrun).
  int AcceleratedPictures();
  int Submissions();
  int AcceleratedFaults();

 private:
  friend class AcceleratorRendererPin;
  void SetUpSurfaces(const CMediaType& type, DWORD fourcc);
  HRESULT ExecuteBuffers(const DXVA_BufferDescription* descriptions, DWORD count, const AMVABUFFERINFO* buffers,
                         DWORD bufferCount);
  HRESULT LockCompBuffer(DWORD typeIndex, LPVOID* buffer, LONG* stride);
  void WriteRebuiltPicture(DWORD surface);

  AcceleratorScript m_script;
  CCritSec m_stateLock;
  DWORD m_fourcc = 0;
  LONG m_width = 0, m_height = 0, m_pitch = 0;
  std::vector<std::vector<BYTE>> m_surfaces;  // each 16 bytes longer than a surface
  size_t m_surfaceBytes = 0;
  std::vector<int> m_pendingLeft;
  std::map<DWORD, int> m_busyLeft;
  std::vector<int> m_getBufferCalls;
  int m_lockedWhileBusy = 0;
  std::vector<DWORD> m_locked;
  std::vector<DisplayedPicture> m_displayed;
  // Accelerated decoding.
  std::unique_ptr<DxvaPictureRebuilder> m_rebuilder;  // made when off-host IDCT is locked
  std::vector<BYTE> m_compBuffers[4];                 // types 1-3, each with guard bytes after
  bool m_compLocked[4] = {};
  int m_compPendingLeft[4] = {};
  int m_acceleratedPictures = 0, m_submissions = 0, m_acceleratedFaults = 0;
  bool m_pictureBegun = false;
};
