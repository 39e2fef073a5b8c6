// The create functions of the Video Scaler and Video Rotation filters; the scaler's property
// page is not built yet and reports E_NOTIMPL.
#include <new>

#include "filters/video_transform/video_rotation_filter.h"
#include "filters/video_transform/video_scaler_filter.h"
#include "include/com/create_functions.h"

CUnknown* CALLBACK CreateVideoScaler(LPUNKNOWN outer, HRESULT* phr) {
  VideoScalerFilter* filter = new (std::nothrow) VideoScalerFilter(outer, phr);
  if (filter == nullptr) {
    *phr = E_OUTOFMEMORY;
  } else if (FAILED(*phr)) {
    delete filter;
    filter = nullptr;
  }
  return filter;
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
