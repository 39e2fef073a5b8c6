#include <new>

#include "filters/multiplexer/multiplexer_filter.h"
#include "filters/multiplexer/multiplexer_property_page.h"
#include "include/com/create_functions.h"

CUnknown* CALLBACK CreateMultiplexer(LPUNKNOWN outer, HRESULT* phr) {
  MultiplexerFilter* filter = new (std::nothrow) MultiplexerFilter(outer, phr);
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

// Without memory the result is left alone: the class factory answers E_OUTOFMEMORY for it.
CUnknown* CALLBACK CreateMultiplexerPropertyPage(LPUNKNOWN outer, HRESULT*) {
  MultiplexerPropertyPage* page = new (std::nothrow) MultiplexerPropertyPage(outer);
  return page == nullptr ? nullptr : static_cast<CUnknown*>(page);
}
