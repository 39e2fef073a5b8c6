/*
 * Creates the filter and its property page for COM without throwing when allocation fails,
 * reporting that through phr instead.
 */
#include <new>

#include "filters/audio_encoder/audio_encoder_filter.h"
#include "filters/audio_encoder/audio_encoder_property_page.h"
#include "include/com/create_functions.h"

CUnknown* CALLBACK CreateAudioEncoder(LPUNKNOWN outer, HRESULT* phr) {
  AudioEncoderFilter* filter = new (std::nothrow) AudioEncoderFilter(outer, phr);
  // Otherwise phr is left alone, because the constructor was given it.
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

CUnknown* CALLBACK CreateAudioEncoderPropertyPage(LPUNKNOWN outer, HRESULT* phr) {
  AudioEncoderPropertyPage* page = new (std::nothrow) AudioEncoderPropertyPage(outer);
  if (page == nullptr) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  *phr = S_OK;
  return static_cast<CUnknown*>(page);
}
