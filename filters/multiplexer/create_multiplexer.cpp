#include <new>

#include "filters/multiplexer/multiplexer_filter.h"
#include "include/com/create_functions.h"

CUnknown* CALLBACK CreateMultiplexer(LPUNKNOWN outer, HRESULT* phr) {
  MultiplexerFilter* filter = new (std::nothrow) MultiplexerFilter(outer, phr);
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

// The property page is not built yet.
CUnknown* CALLBACK CreateMultiplexerPropertyPage(LPUNKNOWN, HRESULT* phr) {
  *phr = E_NOTIMPL;
  return nullptr;
}
