// The Video Scaler's subtypes and the output media types it proposes for an input type.
#pragma once
#include <windows.h>
#include <dshow.h>

#include "baseclasses/mediatype.h"
#include "include/com/guids.h"

inline constexpr GUID kScalerNv12 = FourccSubtype("NV12");
inline constexpr GUID kScalerYv12 = FourccSubtype("YV12");
inline constexpr GUID kScalerIyuv = FourccSubtype("IYUV");
// The same layout as IYUV; the platform's AVI splitter reports IYUV files with this code.
inline constexpr GUID kScalerI420 = FourccSubtype("I420");
inline constexpr GUID kScalerYvu9 = FourccSubtype("YVU9");
inline constexpr GUID kScalerUyvy = FourccSubtype("UYVY");
inline constexpr GUID kScalerYuy2 = FourccSubtype("YUY2");

// A VIDEOINFOHEADER of at least 88 bytes or a VIDEOINFOHEADER2 of at least 112.
bool HasScalerVideoFormat(const AM_MEDIA_TYPE& type);

struct ScalerTypeRequest {
  int position = 0;  // 0-5: NV12 (YV12 before an AVI multiplexer), YV12, YUY2; 3-5 as VIDEOINFOHEADER
  bool downstreamIsAviMux = false;
  bool captureSource = false;
  LONG outputWidth = 0, outputHeight = 0;  // 0: the input's visible size
  LONG aspectX = 0, aspectY = 0, aspectMode = 0;
};

// The output type at the request's position; *converted tells whether a VIDEOINFOHEADER2
// output carries the target aspect instead of the input's.
HRESULT MakeScalerOutputType(const CMediaType& input, const ScalerTypeRequest& request, CMediaType* type,
                             BOOL* converted);
