// Until this class is built its create function reports E_NOTIMPL and makes no object.
#include "include/com/create_functions.h"

CUnknown* CALLBACK CreateFileWriter(LPUNKNOWN, HRESULT* phr) {
  *phr = E_NOTIMPL;
  return nullptr;
}
