// IUpstreamControl: what an upstream output pin (the Video Decoder's, passed on by the
// video-transform filters) takes from the Video Encoder at Pause: the shortest frame period the
// encoder wants and whether it codes progressive or de-interlaced pictures.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include "include/com/guids.h"

inline constexpr IID IID_IUpstreamControl = MakeGuid(0xD3266018, 0x11EF, 0x4F28, 0x8A, 0xFD, 0x29, 0x07, 0x75, 0x2F, 0x66, 0xF9);

struct IUpstreamControl : public IUnknown {
  // minimumPeriod in 100 ns, 0 for none.
  virtual HRESULT STDMETHODCALLTYPE Set(ULONGLONG minimumPeriod, DWORD flag) = 0;
};
