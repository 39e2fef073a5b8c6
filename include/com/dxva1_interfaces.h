// DirectX Video Acceleration 1 as a decoder and a renderer speak it over DirectShow: the two
// interfaces (IAMVideoAcceleratorNotify on the decoder's output pin, IAMVideoAccelerator on the
// renderer's input pin), their AMVA records, and the DXVA 1 records of off-host-IDCT decoding.
// mingw-w64 declares DXVA_PictureParameters and DXVA_NoEncrypt but none of the rest; every record
// here is laid out as the DirectX VA 1 documentation gives it, and its size is checked below.
#pragma once
#include <windows.h>
#include <unknwn.h>
#include <ddraw.h>
#include <strmif.h>
#include <dxva.h>

#include <cstddef>

#include "include/com/guids.h"

// Interfaces.
inline constexpr IID IID_IAMVideoAcceleratorNotify = MakeGuid(0x256A6A21, 0xFBAD, 0x11D1, 0x82, 0xBF, 0x00, 0xA0, 0xC9, 0x69, 0x6C, 0x8F);
inline constexpr IID IID_IAMVideoAccelerator = MakeGuid(0x256A6A22, 0xFBAD, 0x11D1, 0x82, 0xBF, 0x00, 0xA0, 0xC9, 0x69, 0x6C, 0x8F);

// Accelerator modes (the last byte of the first field is the restricted-mode number).
inline constexpr GUID DXVA_ModeMPEG2_C_Guid = MakeGuid(0x1B81BE0C, 0xA0C7, 0x11D3, 0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5);
inline constexpr GUID DxvaModeMpeg4_Guid = MakeGuid(0x1B81BE90, 0xA0C7, 0x11D3, 0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5);
inline constexpr GUID DxvaModeH264Accel_Guid = MakeGuid(0x5CD11EE1, 0xDAC9, 0x4449, 0xA0, 0x17, 0x44, 0x0B, 0x36, 0xC0, 0xDE, 0x3D);
inline constexpr GUID DxvaModeVendor102_Guid = MakeGuid(0x0E5DE3A2, 0xC4D2, 0x4C2B, 0x85, 0xF0, 0x8C, 0x30, 0x90, 0xFD, 0xAE, 0x4B);
inline constexpr GUID DXVA_NoEncrypt_Guid = MakeGuid(0x1B81BED0, 0xA0C7, 0x11D3, 0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5);

// GetBuffer/ReleaseBuffer/QueryRenderStatus type index of an uncompressed surface, and the
// compressed buffer types of picture decoding.
constexpr DWORD kAmvaUncompressedSurface = 0xFFFFFFFF;
constexpr DWORD DXVA_PICTURE_DECODE_BUFFER = 1;
constexpr DWORD DXVA_MACROBLOCK_CONTROL_BUFFER = 2;
constexpr DWORD DXVA_RESIDUAL_DIFFERENCE_BUFFER = 3;
constexpr DWORD AMVA_QUERYRENDERSTATUSF_READ = 0x00000001;
// Execute function words: picture decoding, the configuration probe and lock.
constexpr DWORD kDxvaExecutePictureDecode = 0x01000000;
// Probe asks whether the accelerator would accept a configuration, lock commits to it. Both go
// through Execute with a DXVA_ConfigPictureDecode as input.
constexpr DWORD kDxvaConfigProbe = 0xFFFFF101;
constexpr DWORD kDxvaConfigLock = 0xFFFFF501;

// The decoder's answer to GetUncompSurfacesInfo: the pixel format it wants and the range of
// surface counts it can work with.
struct AMVAUncompBufferInfo {
  DWORD dwMinNumSurfaces;
  DWORD dwMaxNumSurfaces;
  DDPIXELFORMAT ddUncompPixelFormat;
};
typedef AMVAUncompBufferInfo* LPAMVAUncompBufferInfo;

// The picture size and format for which the renderer is asked to state its memory and
// compressed-buffer needs.
struct AMVAUncompDataInfo {
  DWORD dwUncompWidth;
  DWORD dwUncompHeight;
  DDPIXELFORMAT ddUncompPixelFormat;
};

struct AMVAInternalMemInfo {
  DWORD dwScratchMemAlloc;
};

struct AMVACompBufferInfo {
  DWORD dwNumCompBuffers;
  DWORD dwWidthToCreate;
  DWORD dwHeightToCreate;
  DWORD dwBytesToAllocate;
  DDSCAPS2 ddCompCaps;
  DDPIXELFORMAT ddPixelFormat;
};

struct AMVABeginFrameInfo {
  DWORD dwDestSurfaceIndex;
  LPVOID pInputData;
  DWORD dwSizeInputData;
  LPVOID pOutputData;
  DWORD dwSizeOutputData;
};

struct AMVAEndFrameInfo {
  DWORD dwSizeMiscData;
  LPVOID pMiscData;
};

// Names one filled buffer for Execute. The offset and size select the used bytes inside it, so a
// partly filled buffer needs no copying.
struct AMVABUFFERINFO {
  DWORD dwTypeIndex;
  DWORD dwBufferIndex;
  DWORD dwDataOffset;
  DWORD dwDataSize;
};

// The word and the reserved words take 16 bytes and the three GUIDs 48, so the flag bytes begin at
// 64 without padding.
struct DXVA_ConfigPictureDecode {
  DWORD dwFunction;
  DWORD dwReservedBits[3];
  GUID guidConfigBitstreamEncryption;
  GUID guidConfigMBcontrolEncryption;
  GUID guidConfigResidDiffEncryption;
  BYTE bConfigBitstreamRaw;
  BYTE bConfigMBcontrolRasterOrder;
  BYTE bConfigResidDiffHost;
  BYTE bConfigSpatialResid8;
  BYTE bConfigResid8Subtraction;
  BYTE bConfigSpatialHost8or9Clipping;
  BYTE bConfigSpatialResidInterleaved;
  BYTE bConfigIntraResidUnsigned;
  // Set for off-host IDCT: the residual buffer then carries transform coefficients instead of
  // finished sample differences.
  BYTE bConfigResidDiffAccelerator;
  BYTE bConfigHostInverseScan;
  BYTE bConfigSpecificIDCT;
  // Chooses the coefficient layout: 1 for DXVA_TCoef4Group, 0 for DXVA_TCoefSingle. Writing the
  // other layout would make the accelerator misread the residual buffer.
  BYTE bConfig4GroupedCoefs;
};

// DXVA's own description of a buffer, passed as an array in Execute's input. The first four fields
// repeat those of AMVABUFFERINFO, and the two lists must agree.
struct DXVA_BufferDescription {
  DWORD dwTypeIndex;
  DWORD dwBufferIndex;
  DWORD dwDataOffset;
  DWORD dwDataSize;
  DWORD dwFirstMBaddress;
  DWORD dwNumMBsInBuffer;
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwStride;
  DWORD dwReservedBits;
};

#pragma pack(push, 1)
// Packed because the GUID's 4-byte alignment would otherwise round the 18 bytes up to 20.
struct DXVA_ConnectMode {
  GUID guidMode;
  // Must match guidMode: for DXVA_ModeMPEG2_C_Guid, whose first field ends in 0C, it is 0x0C.
  WORD wRestrictedMode;
};
#pragma pack(pop)

struct DXVA_MVvalue {
  SHORT horz;
  SHORT vert;
};

// Control record of an intra macroblock, which needs no motion vectors. Records lie back to back
// in the macroblock control buffer, so the 16-byte size is also the stride.
struct DXVA_MBctrl_I_OffHostIDCT_1 {
  WORD wMBaddress;
  WORD wMBtype;
  // The top 8 bits count the skipped macroblocks that follow, the low 24 locate the residual data
  // in 4-byte units. Three skips with data at byte 96 give 0x03000018.
  DWORD dwMB_SNL;
  WORD wPatternCode;
  BYTE bNumCoef[6];
};

// The first 16 bytes match the intra record field for field; the four vectors add another 16.
struct DXVA_MBctrl_P_OffHostIDCT_1 {
  WORD wMBaddress;
  WORD wMBtype;
  DWORD dwMB_SNL;
  WORD wPatternCode;
  BYTE bNumCoef[6];
  DXVA_MVvalue MVector[4];
};

struct DXVA_TCoefSingle {
  // The coefficient's index shifted left by one, with bit 0 set on the block's last coefficient:
  // index 5 as the last gives 11.
  WORD wIndexWithEOB;
  SHORT TCoefValue;
};

// Four indexes, then their four values, with no room for an end mark. Five coefficients take two
// groups, 24 bytes, against 20 as singles; the unused places must hold zero values.
struct DXVA_TCoef4Group {
  BYTE TCoefIDX[4];
  SHORT TCoefValue[4];
};

static_assert(sizeof(AMVAUncompBufferInfo) == 40);
static_assert(sizeof(AMVACompBufferInfo) == 64);
// This size and the next hold only with 4-byte pointers, so the header compiles for 32-bit targets
// alone.
static_assert(sizeof(AMVABeginFrameInfo) == 20);
static_assert(sizeof(AMVAEndFrameInfo) == 8);
static_assert(sizeof(AMVABUFFERINFO) == 16);
static_assert(sizeof(DXVA_ConfigPictureDecode) == 76);
static_assert(offsetof(DXVA_ConfigPictureDecode, bConfigBitstreamRaw) == 64);
static_assert(offsetof(DXVA_ConfigPictureDecode, bConfig4GroupedCoefs) == 75);
static_assert(sizeof(DXVA_BufferDescription) == 40);
static_assert(sizeof(DXVA_ConnectMode) == 18);
static_assert(sizeof(DXVA_MBctrl_I_OffHostIDCT_1) == 16);
static_assert(sizeof(DXVA_MBctrl_P_OffHostIDCT_1) == 32);
static_assert(offsetof(DXVA_MBctrl_P_OffHostIDCT_1, bNumCoef) == 10);
static_assert(offsetof(DXVA_MBctrl_P_OffHostIDCT_1, MVector) == 16);
static_assert(sizeof(DXVA_TCoefSingle) == 4);
static_assert(sizeof(DXVA_TCoef4Group) == 12);

// The declaration order is the vtable order the renderer implements, so methods must not be moved
// or inserted. A picture runs from BeginFrame through filling the buffers and Execute to EndFrame;
// DisplayFrame is separate because decoding order can differ from display order.
struct IAMVideoAccelerator : public IUnknown {
  // Called twice: with null guids to learn the count, then with an array of that size.
  virtual HRESULT STDMETHODCALLTYPE GetVideoAcceleratorGUIDs(LPDWORD count, LPGUID guids) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUncompFormatsSupported(const GUID* mode, LPDWORD count,
                                                              LPDDPIXELFORMAT formats) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInternalMemInfo(const GUID* mode,
                                                       const AMVAUncompDataInfo* data,
                                                       AMVAInternalMemInfo* memory) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCompBufferInfo(const GUID* mode,
                                                      const AMVAUncompDataInfo* data,
                                                      LPDWORD typeCount,
                                                      AMVACompBufferInfo* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInternalCompBufferInfo(LPDWORD typeCount,
                                                              AMVACompBufferInfo* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginFrame(const AMVABeginFrameInfo* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFrame(const AMVAEndFrameInfo* info) = 0;
  // Locks the buffer until the matching ReleaseBuffer. With kAmvaUncompressedSurface as the type,
  // bufferIndex is the surface number; rows must be stepped by the returned stride, which can
  // exceed the picture width.
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(DWORD typeIndex, DWORD bufferIndex, BOOL readOnly,
                                              LPVOID* buffer, LONG* stride) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(DWORD typeIndex, DWORD bufferIndex) = 0;
  // For decoding, input is the DXVA_BufferDescription array and buffers lists the same buffers as
  // AMVABUFFERINFO.
  virtual HRESULT STDMETHODCALLTYPE Execute(DWORD function, LPVOID input, DWORD inputSize,
                                            LPVOID output, DWORD outputSize, DWORD bufferCount,
                                            const AMVABUFFERINFO* buffers) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryRenderStatus(DWORD typeIndex, DWORD bufferIndex,
                                                      DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE DisplayFrame(DWORD flipToIndex, IMediaSample* sample) = 0;
};

// Implemented by the decoder and called by the renderer while the pins connect: the surface needs
// are asked first, then the number actually allocated is reported.
struct IAMVideoAcceleratorNotify : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetUncompSurfacesInfo(const GUID* mode,
                                                          LPAMVAUncompBufferInfo info) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUncompSurfacesInfo(DWORD allocated) = 0;
  // For DXVA the data is a DXVA_ConnectMode. The decoder allocates it with CoTaskMemAlloc and the
  // caller frees it.
  virtual HRESULT STDMETHODCALLTYPE GetCreateVideoAcceleratorData(const GUID* mode,
                                                                  LPDWORD size,
                                                                  LPVOID* data) = 0;
};
