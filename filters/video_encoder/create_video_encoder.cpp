/*
 * Class-factory entry points that build the encoder filter and its property page with a
 * non-throwing new, so a failed allocation reaches the caller as E_OUTOFMEMORY and a null object
 * rather than an exception.
 */
#include <new>

#include "filters/video_encoder/video_encoder_filter.h"
#include "filters/video_encoder/video_encoder_property_page.h"
#include "include/com/create_functions.h"

CUnknown* CALLBACK CreateVideoEncoder(LPUNKNOWN outer, HRESULT* phr) {
  MPGVENC* filter = new (std::nothrow) MPGVENC(outer, phr);
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

CUnknown* CALLBACK CreateVideoEncoderPropertyPage(LPUNKNOWN outer, HRESULT* phr) {
  VideoEncoderPropertyPage* page = new (std::nothrow) VideoEncoderPropertyPage(outer);
  if (page == nullptr) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  return static_cast<CUnknown*>(page);
}
