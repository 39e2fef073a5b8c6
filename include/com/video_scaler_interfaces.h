// The Video Scaler filter's interfaces: the output size (0 in a direction keeps the input's
// size there) and the target display aspect with its crop/pad mode, and the 64-byte record its
// property page and persistence exchange.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include "include/com/guids.h"

inline constexpr IID IID_IVideoScalerProperties = MakeGuid(0x79C16230, 0x046C, 0x41A4, 0x9D, 0x06, 0x99, 0x46, 0x35, 0x8C, 0x4D, 0x55);
inline constexpr IID IID_IVideoScalerSettings = MakeGuid(0xD353A0F4, 0x8322, 0x45D9, 0xB4, 0xA3, 0xAA, 0x9B, 0x2B, 0x3E, 0x65, 0x3B);
// The second page the filter names; this module does not provide it.
inline constexpr CLSID CLSID_VyxVideoScalerSecondPage = MakeGuid(0x2F277E19, 0xD87F, 0x40C8, 0xBB, 0x46, 0x70, 0xB1, 0x61, 0x32, 0x35, 0xE4);

// Aspect modes (bits): crop, pad, keep the input's aspect.
inline constexpr LONG kScalerAspectCrop = 1, kScalerAspectPad = 2, kScalerAspectKeepInput = 4;
// Output sizes the filter takes in each direction besides 0.
inline constexpr LONG kScalerMinimumSize = 16, kScalerMaximumSize = 4096;

struct ScalerSize {
  LONG width, height;
};

// The page's and the stream's record: width, height, then zeros.
struct ScalerRecord {
  LONG width, height;
  BYTE reserved[56];
};
static_assert(sizeof(ScalerRecord) == 64, "the persisted record is 64 bytes");

struct IVideoScalerSettings : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSize(ScalerSize* size) = 0;
  // Only while stopped (VFW_E_WRONG_STATE otherwise); E_INVALIDARG for a direction that is
  // neither 0 nor 16-4096.
  virtual HRESULT STDMETHODCALLTYPE SetSize(const ScalerSize* size) = 0;
  // Takes effect at the next connection, type change or start.
  virtual HRESULT STDMETHODCALLTYPE SetAspect(LONG x, LONG y, LONG mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAspect(LONG* x, LONG* y, LONG* mode) = 0;
};

struct IVideoScalerProperties : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSize(const ScalerRecord* record) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSize(ScalerRecord* record) = 0;
};
