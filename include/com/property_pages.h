// ISpecifyPropertyPages::GetPages for a filter with one page.
#pragma once
#include <windows.h>
#include <ocidl.h>

// One page in a task-allocated array; E_OUTOFMEMORY (and no pages) when that allocation fails.
inline HRESULT GetSinglePropertyPage(CAUUID* pages, const CLSID& page) {
  if (pages == nullptr) return E_POINTER;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pages->pElems == nullptr) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->cElems = 1;
  pages->pElems[0] = page;
  return S_OK;
}
