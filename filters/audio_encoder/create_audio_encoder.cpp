#include <new>

#include "filters/audio_encoder/audio_encoder_filter.h"
#include "include/com/create_functions.h"

CUnknown* CALLBACK CreateAudioEncoder(LPUNKNOWN outer, HRESULT* phr) {
  AudioEncoderFilter* filter = new (std::nothrow) AudioEncoderFilter(outer, phr);
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

// The property page is not built yet.
CUnknown* CALLBACK CreateAudioEncoderPropertyPage(LPUNKNOWN, HRESULT* phr) {
  *phr = E_NOTIMPL;
  return nullptr;
}
