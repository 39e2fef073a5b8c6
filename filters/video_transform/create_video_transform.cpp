// The Video Rotation filter's create function; the Video Scaler and its property page are not
// built yet and report E_NOTIMPL.
#include <new>

#include "filters/video_transform/video_rotation_filter.h"
#include "include/com/create_functions.h"

CUnknown* CALLBACK CreateVideoScaler(LPUNKNOWN, HRESULT* phr) {
  *phr = E_NOTIMPL;
  return nullptr;
}

CUnknown* CALLBACK CreateVideoRotation(LPUNKNOWN outer, HRESULT* phr) {
  VideoRotationFilter* filter = new (std::nothrow) VideoRotationFilter(outer, phr);
  if (filter == nullptr) {
    *phr = E_OUTOFMEMORY;
  } else if (FAILED(*phr)) {
    delete filter;
    filter = nullptr;
  }
  return filter;
}

CUnknown* CALLBACK CreateVideoScalerPropertyPage(LPUNKNOWN, HRESULT* phr) {
  *phr = E_NOTIMPL;
  return nullptr;
}
