// The Video Decoder's private interfaces: IVideoDecoderControl on the filter and ICaptionInput
// on "Video In".
#pragma once
#include <windows.h>
#include <unknwn.h>

#include "include/com/guids.h"

inline constexpr IID IID_IVideoDecoderControl = MakeGuid(0x926409A1, 0x7123, 0x11D3, 0x9B, 0x50, 0x00, 0xA0, 0x24, 0x56, 0x95, 0x5E);
inline constexpr IID IID_ICaptionInput = MakeGuid(0xD210B004, 0xE65E, 0x46E2, 0xA8, 0xA4, 0x51, 0xEC, 0x5A, 0xF0, 0x54, 0xC6);
inline constexpr CLSID CLSID_VyxVideoDecoderPage = MakeGuid(0x7B917281, 0x7123, 0x11D3, 0x9B, 0x50, 0x00, 0xA0, 0x24, 0x56, 0x95, 0x5E);

struct IVideoDecoderControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDxvaFlags(DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDxvaFlags(const DWORD* flags) = 0;
  // The display size rounded up to 16 x 4: the size CopyCurrentPicture writes.
  virtual HRESULT STDMETHODCALLTYPE GetPictureSize(LONG* width, LONG* height) = 0;
  // Packed YUY2 of the size GetPictureSize last reported, stride twice the width.
  virtual HRESULT STDMETHODCALLTYPE CopyCurrentPicture(BYTE* destination) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused7(ULONG_PTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused8(ULONG_PTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetErrorTolerance(LONG percent) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetErrorTolerance(LONG* percent) = 0;
  // A bottom-up 24-bit bitmap (header and pixels in one task-allocated block).
  virtual HRESULT STDMETHODCALLTYPE GetCurrentImage(BITMAPINFOHEADER** image) = 0;
};

struct ICaptionInput : public IUnknown {
  // time may be null: the pair goes out with the next picture.
  virtual HRESULT STDMETHODCALLTYPE PushCaptionPair(WORD pair, const LONGLONG* time) = 0;
};
