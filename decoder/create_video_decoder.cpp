/*
 * Builds the decoder filter without throwing: a failed allocation returns null with E_OUTOFMEMORY
 * in *phr.
 */
#include <new>

#include "decoder/video_decoder_filter.h"
#include "include/com/create_functions.h"

CUnknown* CALLBACK CreateVideoDecoder(LPUNKNOWN outer, HRESULT* phr) {
  VideoDecoderFilter* filter = new (std::nothrow) VideoDecoderFilter(outer, phr);
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}
