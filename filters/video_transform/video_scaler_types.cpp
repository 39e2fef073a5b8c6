/*
 * Builds the media types offered on the output from the input's type and a request. The picture
 * geometry comes first, then one bitmap header is filled and wrapped in a format block chosen by
 * the input's format type and the requested position. The input's pbFormat is read here without a
 * check, so a caller must have tested the type with HasScalerVideoFormat. A VIDEOINFOHEADER2 holds
 * its aspect as a ratio and a VIDEOINFOHEADER in pixels per metre, hence the two separate
 * branches.
 */
#include "filters/video_transform/video_scaler_types.h"

#include <dvdmedia.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "filters/video_transform/video_transform_filter.h"

// 88 and 112 are the sizes of the two fixed structures; a longer block passes, since extra data
// may follow them.
bool HasScalerVideoFormat(const AM_MEDIA_TYPE& t) {
  return (t.formattype == FORMAT_VideoInfo && t.cbFormat >= 88 && t.pbFormat) ||
         (t.formattype == FORMAT_VideoInfo2 && t.cbFormat >= 112 && t.pbFormat);
}

namespace {

// The display aspect a VIDEOINFOHEADER carries in its pixels-per-metre values.
void PelsPerMetre(const BITMAPINFOHEADER& in, const VideoGeometry& g, bool captureSource, LONG width,
                  LONG height, BITMAPINFOHEADER* out) {
  const LONG w = g.visibleWidth, h = g.visibleHeight;
  // Density scales with the pixel count so that the shown size stays the same: 720 pixels
  // stretched to 1440 double the horizontal value.
  if (in.biXPelsPerMeter > 0 && in.biYPelsPerMeter > 0) {
    out->biXPelsPerMeter = static_cast<LONG>(static_cast<LONGLONG>(in.biXPelsPerMeter) * width / (w > 0 ? w : 1));
    out->biYPelsPerMeter = static_cast<LONG>(static_cast<LONGLONG>(in.biYPelsPerMeter) * height / (h > 0 ? h : 1));
    return;
  }
  const bool tvWidth = w == 720 || w == 704 || w == 352;
  const bool tvHeight = h == 480 || h == 240 || h == 288 || h == 576;
  // These factors describe a 4:3 picture at any size: 640x480 gives 1920 and 1920, 720x480 gives
  // 2160 and 1920.
  if (captureSource || (tvWidth && tvHeight)) {
    out->biXPelsPerMeter = 3 * width;
    out->biYPelsPerMeter = 4 * height;
  } else {
    out->biXPelsPerMeter = static_cast<LONG>(1000LL * width / (w > 0 ? w : 1));
    out->biYPelsPerMeter = static_cast<LONG>(1000LL * height / (h > 0 ? h : 1));
  }
}

}  // namespace

HRESULT MakeScalerOutputType(const CMediaType& in, const ScalerTypeRequest& r, CMediaType* type,
                             BOOL* converted) {
  *converted = FALSE;
  VideoGeometry g;
  VideoTransformFilter::GetVideoGeometry(&in, &g);
  // The subtype repeats every three positions, so 1 and 4 both give YV12.
  const int kind = r.position % 3;
  const GUID subtype = kind == 0 ? (r.downstreamIsAviMux ? kScalerYv12 : kScalerNv12) : kind == 1 ? kScalerYv12 : kScalerYuy2;
  const WORD bits = kind == 2 ? 16 : 12;
  // Requested sizes round up, width to 16 and height to 4: 350x270 becomes 352x272. A zero takes
  // the visible size unrounded.
  const LONG width = r.outputWidth ? (r.outputWidth + 15) & ~15 : g.visibleWidth;
  const LONG height = r.outputHeight ? (r.outputHeight + 3) & ~3 : g.visibleHeight;
  const ULONG image = static_cast<ULONG>(static_cast<ULONGLONG>(bits) * width * height / 8);
  const RECT rect = {0, 0, width, height};
  const REFERENCE_TIME period = g.framePeriod;
  // The period is in 100 ns units, so bytes times 8 times 10,000,000 over the period is bits per
  // second: 460800 bytes at 400000 give 92160000. An unknown period gives 0.
  const DWORD bitRate = period > 0 ? static_cast<DWORD>(static_cast<ULONGLONG>(image) * 80000000ULL / period) : 0;
  BITMAPINFOHEADER header = {};
  header.biSize = 40;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = bits;
  header.biCompression = subtype.Data1;
  header.biSizeImage = image;

  type->InitMediaType();
  type->SetType(&MEDIATYPE_Video);
  type->SetSubtype(&subtype);
  type->bFixedSizeSamples = TRUE;
  type->lSampleSize = image;
  if (in.formattype == FORMAT_VideoInfo2) {
    const VIDEOINFOHEADER2* source = reinterpret_cast<const VIDEOINFOHEADER2*>(in.pbFormat);
    // An input without aspect fields shows at its visible ratio.
    DWORD inX = source->dwPictAspectRatioX, inY = source->dwPictAspectRatioY;
    if (inX == 0 || inY == 0) inX = static_cast<DWORD>(g.visibleWidth), inY = static_cast<DWORD>(g.visibleHeight);
    const float inputRatio = inY != 0 ? static_cast<float>(inX) / static_cast<float>(inY) : 1.0f;
    // A zero target aspect or bit 4 of aspectMode keeps the input's aspect. A 4:3 target equals a
    // 640x480 ratio and converts nothing.
    const bool convert = r.aspectX != 0 && r.aspectY != 0 && !(r.aspectMode & 4) &&
                         static_cast<float>(r.aspectX) / static_cast<float>(r.aspectY) != inputRatio;
    *converted = convert;
    VIDEOINFOHEADER2 v = {};
    v.rcSource = v.rcTarget = rect;
    v.dwBitRate = bitRate;
    v.AvgTimePerFrame = period;
    v.dwInterlaceFlags = source->dwInterlaceFlags;
    v.dwCopyProtectFlags = source->dwCopyProtectFlags;
    v.dwPictAspectRatioX = convert ? static_cast<DWORD>(r.aspectX) : source->dwPictAspectRatioX;
    v.dwPictAspectRatioY = convert ? static_cast<DWORD>(r.aspectY) : source->dwPictAspectRatioY;
    if (v.dwPictAspectRatioX == 0 || v.dwPictAspectRatioY == 0) {
      v.dwPictAspectRatioX = static_cast<DWORD>(g.visibleWidth);
      v.dwPictAspectRatioY = static_cast<DWORD>(g.visibleHeight);
    }
    v.bmiHeader = header;
    if (r.position < 3) {
      type->SetFormatType(&FORMAT_VideoInfo2);
      if (!type->SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v)) return E_OUTOFMEMORY;
    } else {
      // The shorter header has no interlace, copy protection or aspect fields, so positions 3 to 5
      // drop them.
      VIDEOINFOHEADER reduced = {};
      reduced.rcSource = v.rcSource;
      reduced.rcTarget = v.rcTarget;
      reduced.dwBitRate = v.dwBitRate;
      reduced.dwBitErrorRate = v.dwBitErrorRate;
      reduced.AvgTimePerFrame = v.AvgTimePerFrame;
      reduced.bmiHeader = v.bmiHeader;
      type->SetFormatType(&FORMAT_VideoInfo);
      if (!type->SetFormat(reinterpret_cast<const BYTE*>(&reduced), sizeof reduced)) return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  const VIDEOINFOHEADER* source = reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat);
  VIDEOINFOHEADER v = {};
  v.rcSource = v.rcTarget = rect;
  v.dwBitRate = bitRate;
  v.AvgTimePerFrame = period;
  // The header must be copied before PelsPerMetre runs, because the copy would overwrite the
  // densities it writes.
  v.bmiHeader = header;
  PelsPerMetre(source->bmiHeader, g, r.captureSource, width, height, &v.bmiHeader);
  type->SetFormatType(&FORMAT_VideoInfo);
  if (!type->SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v)) return E_OUTOFMEMORY;
  return S_OK;
}
