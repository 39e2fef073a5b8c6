// The accelerator answers E_PENDING while the surface or buffer asked for is still in use; such a
// call is repeated. A renderer that keeps answering E_PENDING must not hold the streaming thread
// (and with it Stop, which waits for the streaming lock) for ever.
#pragma once
#include <vfwmsgs.h>

#include "decoder/video_decoder_filter.h"

inline constexpr DWORD kPendingBoundMs = 2000;

template <typename Call>
HRESULT VideoDecoderFilter::Waited(Call call) {
  const DWORD began = GetTickCount();
  for (;;) {
    const HRESULT hr = call();
    if (hr != E_PENDING) return hr;
    if (m_stopping || GetTickCount() - began >= kPendingBoundMs) return VFW_E_TIMEOUT;
    Sleep(1);
  }
}
