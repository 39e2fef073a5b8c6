// The Video Rotation filter's interfaces: its mode (0 copy, 1 mirrored left-right, 2 upside
// down, 3 a quarter turn clockwise, 4 half a turn, 5 a quarter turn counter-clockwise).
#pragma once
#include <windows.h>
#include <unknwn.h>

#include "include/com/guids.h"

inline constexpr IID IID_IVideoRotationSettings = MakeGuid(0x1F630C0B, 0xD284, 0x45AC, 0xA3, 0xEB, 0x91, 0x28, 0xD4, 0xC3, 0x09, 0xDF);
inline constexpr IID IID_IVideoRotationProperties = MakeGuid(0x98B35975, 0xE59E, 0x447C, 0x84, 0x46, 0x02, 0x5C, 0x5C, 0xC8, 0x48, 0xBF);
// The property page the filter names; this module does not provide it.
inline constexpr CLSID CLSID_VyxVideoRotationPage = MakeGuid(0xBC0597C4, 0x1F82, 0x4251, 0xB2, 0xD0, 0x62, 0xAF, 0xF8, 0x07, 0x27, 0xF2);

struct IVideoRotationSettings : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetMode(LONG* mode) = 0;
  // E_INVALIDARG outside 0-5; VFW_E_WRONG_STATE for a change that exchanges width and height
  // while the output is connected and the filter is not stopped.
  virtual HRESULT STDMETHODCALLTYPE SetMode(LONG mode) = 0;
};

struct IVideoRotationProperties : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetMode(const LONG* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMode(LONG* mode) = 0;
};
