// The create functions of the Video Scaler, its property page and the Video Rotation filter.
#include <new>

#include "filters/video_transform/video_rotation_filter.h"
#include "filters/video_transform/video_scaler_filter.h"
#include "filters/video_transform/video_scaler_property_page.h"
#include "include/com/create_functions.h"

// Allocates an object without throwing and returns null with E_OUTOFMEMORY in *phr when memory
// runs out. The two filter functions also check *phr after construction and delete the filter if
// it holds a failure, so callers should pass in a success code.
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

CUnknown* CALLBACK CreateVideoScalerPropertyPage(LPUNKNOWN outer, HRESULT* phr) {
  VideoScalerPropertyPage* page = new (std::nothrow) VideoScalerPropertyPage(outer);
  // This constructor doesn't receive phr, so *phr keeps the caller's value on success.
  if (page == nullptr) *phr = E_OUTOFMEMORY;
  return page;
}
