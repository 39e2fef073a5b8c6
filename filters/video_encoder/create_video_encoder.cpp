#include <new>

#include "filters/video_encoder/video_encoder_filter.h"
#include "include/com/create_functions.h"

CUnknown* CALLBACK CreateVideoEncoder(LPUNKNOWN outer, HRESULT* phr) {
  MPGVENC* filter = new (std::nothrow) MPGVENC(outer, phr);
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

// The property page is not built yet.
CUnknown* CALLBACK CreateVideoEncoderPropertyPage(LPUNKNOWN, HRESULT* phr) {
  *phr = E_NOTIMPL;
  return nullptr;
}
