// Until this class is built its create function reports E_NOTIMPL and makes no object.
#include "include/com/create_functions.h"

CUnknown* CALLBACK CreateVideoScaler(LPUNKNOWN, HRESULT* phr) {
  *phr = E_NOTIMPL;
  return nullptr;
}

CUnknown* CALLBACK CreateVideoRotation(LPUNKNOWN, HRESULT* phr) {
  *phr = E_NOTIMPL;
  return nullptr;
}

CUnknown* CALLBACK CreateVideoScalerPropertyPage(LPUNKNOWN, HRESULT* phr) {
  *phr = E_NOTIMPL;
  return nullptr;
}
