/*
 * Checks, reads and builds the DirectShow media types of the encoder's two video pins. The input
 * check passes a type only when its major type, subtype, format type and block size all fit; the
 * reader then gives the raw block to ReadInputFormatBlock, which works on byte offsets that the
 * static assertions tie to the platform's structures. In the other direction BuildOutputMediaType
 * turns an OutputVideoFormat into a complete CMediaType. The output check compares identifiers
 * only.
 */
#include "filters/video_encoder/video_encoder_media_types.h"

#include <amvideo.h>
#include <dvdmedia.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstddef>
#include <cstring>

#include "include/com/guids.h"

namespace {

constexpr GUID kFormatVideoInfo = MakeGuid(0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
constexpr GUID kFormatVideoInfo2 = MakeGuid(0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
constexpr GUID kFormatMpeg2Video = MakeGuid(0xE06D80E3, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);

// The whole GUID is compared, so a subtype that has one of these FourCCs in Data1 but a different
// tail is refused.
bool IsAcceptedInputSubtype(const GUID& subtype) {
  static constexpr GUID kSubtypes[] = {FourccSubtype("UYVY"), FourccSubtype("YUY2"), FourccSubtype("YV12"),
                                       FourccSubtype("IYUV"), FourccSubtype("I420"), FourccSubtype("NV12")};
  for (const GUID& accepted : kSubtypes)
    if (subtype == accepted) return true;
  return false;
}

// biClrUsed and biClrImportant are not written here; they stay zero because BuildOutputMediaType
// clears the block first.
void FillBitmapHeader(const OutputVideoFormat& f, BITMAPINFOHEADER* bmi) {
  bmi->biSize = f.biSize;
  bmi->biWidth = f.biWidth;
  bmi->biHeight = f.biHeight;
  bmi->biPlanes = f.biPlanes;
  bmi->biBitCount = f.biBitCount;
  bmi->biCompression = f.biCompression;
  bmi->biSizeImage = f.biSizeImage;
  bmi->biXPelsPerMeter = f.biXPelsPerMeter;
  bmi->biYPelsPerMeter = f.biYPelsPerMeter;
}

}  // namespace

// VFW_E_TYPE_NOT_ACCEPTED reports a type of the wrong kind; E_INVALIDARG reports the right kind
// with a format block that is absent or too short for its structure.
HRESULT CheckVideoInputType(const AM_MEDIA_TYPE& type) {
  if (type.majortype != kMediaTypeVideo) return VFW_E_TYPE_NOT_ACCEPTED;
  if (!IsAcceptedInputSubtype(type.subtype)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (type.formattype == kFormatVideoInfo2) {
    // A longer block passes too, because extra format data may follow the header; a block of 111
    // bytes fails.
    if (type.pbFormat == nullptr || type.cbFormat < kMinimumVideoInfo2Bytes) return E_INVALIDARG;
    return S_OK;
  }
  if (type.formattype == kFormatVideoInfo) {
    if (type.pbFormat == nullptr || type.cbFormat < kMinimumVideoInfoBytes) return E_INVALIDARG;
    return S_OK;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

// The portable reader works on byte offsets; they must be the platform's own.
static_assert(offsetof(VIDEOINFOHEADER, rcTarget) == kFormatTargetOffset, "");
static_assert(offsetof(VIDEOINFOHEADER2, rcTarget) == kFormatTargetOffset, "");
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == kFormatAvgTimePerFrameOffset, "");
static_assert(offsetof(VIDEOINFOHEADER2, AvgTimePerFrame) == kFormatAvgTimePerFrameOffset, "");
// The two bitmap headers need separate offsets because VIDEOINFOHEADER2 puts its interlace, copy
// protection and aspect ratio fields in front of bmiHeader. The fields up to AvgTimePerFrame lie
// at the same place in both.
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == kVideoInfoBitmapOffset, "");
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == kVideoInfo2BitmapOffset, "");
static_assert(offsetof(VIDEOINFOHEADER2, dwInterlaceFlags) == kVideoInfo2InterlaceFlagsOffset, "");
static_assert(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX) == kVideoInfo2PictAspectXOffset, "");
static_assert(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY) == kVideoInfo2PictAspectYOffset, "");
static_assert(offsetof(BITMAPINFOHEADER, biWidth) == kBitmapWidthOffset, "");
static_assert(offsetof(BITMAPINFOHEADER, biHeight) == kBitmapHeightOffset, "");
static_assert(offsetof(BITMAPINFOHEADER, biXPelsPerMeter) == kBitmapXPelsPerMeterOffset, "");
static_assert(offsetof(BITMAPINFOHEADER, biYPelsPerMeter) == kBitmapYPelsPerMeterOffset, "");
// The minimum sizes are those of the full structures, so a block that passes CheckVideoInputType
// holds each of the fixed fields whose offsets are asserted above.
static_assert(sizeof(VIDEOINFOHEADER) == kMinimumVideoInfoBytes, "");
static_assert(sizeof(VIDEOINFOHEADER2) == kMinimumVideoInfo2Bytes, "");

// A type that was not checked first is still mapped: an unknown format type becomes kOther, and
// the block pointer and its length are passed on as they are.
InputFormatFields ReadInputFormatFields(const AM_MEDIA_TYPE& type) {
  const VideoFormatKind kind = type.formattype == kFormatVideoInfo2  ? VideoFormatKind::kVideoInfo2
                               : type.formattype == kFormatVideoInfo ? VideoFormatKind::kVideoInfo
                                                                     : VideoFormatKind::kOther;
  return ReadInputFormatBlock(kind, type.pbFormat, type.cbFormat);
}

HRESULT CheckVideoOutputType(const AM_MEDIA_TYPE& type) {
  if (type.majortype != kMediaTypeVideo) return VFW_E_TYPE_NOT_ACCEPTED;
  if (type.subtype != PrivateStreamSubtype && type.subtype != kSubtypeMpeg2Video &&
      type.subtype != FourccSubtype("H264") && type.subtype != FourccSubtype("WMV3"))
    return VFW_E_TYPE_NOT_ACCEPTED;
  // An accepted subtype with an unknown format type gives E_INVALIDARG, unlike the two tests
  // above. Any of the three format types may go with any of the four subtypes.
  if (type.formattype != kFormatMpeg2Video && type.formattype != kFormatVideoInfo2 &&
      type.formattype != kFormatVideoInfo)
    return E_INVALIDARG;
  return S_OK;
}

// f.formatBytes must cover the structure chosen by f.kind plus any codec private bytes, since the
// writes below rely on it. On E_OUTOFMEMORY the type already has its major type and subtype but no
// format type.
HRESULT BuildOutputMediaType(const OutputVideoFormat& f, CMediaType* type) {
  type->InitMediaType();
  type->SetType(&kMediaTypeVideo);
  switch (f.subtype) {
    case OutputSubtype::kPrivateStream: type->SetSubtype(&PrivateStreamSubtype); break;
    case OutputSubtype::kMpeg2Video: type->SetSubtype(&kSubtypeMpeg2Video); break;
    case OutputSubtype::kH264: { const GUID g = FourccSubtype("H264"); type->SetSubtype(&g); break; }
    case OutputSubtype::kWmv3: { const GUID g = FourccSubtype("WMV3"); type->SetSubtype(&g); break; }
  }
  BYTE* block = type->AllocFormatBuffer(f.formatBytes);
  if (block == nullptr) return E_OUTOFMEMORY;
  // Fields that are not set below, such as dwBitErrorRate and dwInterlaceFlags, read as zero
  // because of this.
  std::memset(block, 0, f.formatBytes);
  const RECT rect = {0, 0, f.rectRight, f.rectBottom};
  BITMAPINFOHEADER* bmi = nullptr;
  if (f.kind == OutputFormatKind::kVideoInfo) {
    VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(block);
    v->rcSource = v->rcTarget = rect;
    v->dwBitRate = f.bitRate;
    v->AvgTimePerFrame = f.avgTimePerFrame;
    bmi = &v->bmiHeader;
    type->SetFormatType(&kFormatVideoInfo);
  } else {
    VIDEOINFOHEADER2* v = reinterpret_cast<VIDEOINFOHEADER2*>(block);
    v->rcSource = v->rcTarget = rect;
    v->dwBitRate = f.bitRate;
    v->AvgTimePerFrame = f.avgTimePerFrame;
    v->dwPictAspectRatioX = f.pictAspectX;
    v->dwPictAspectRatioY = f.pictAspectY;
    bmi = &v->bmiHeader;
    if (f.kind == OutputFormatKind::kMpeg2VideoInfo) {
      // MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2, so the same block can be seen through both
      // types and the fields written above stay in place.
      MPEG2VIDEOINFO* m = reinterpret_cast<MPEG2VIDEOINFO*>(block);
      m->dwProfile = f.profile;
      m->dwLevel = f.level;
      type->SetFormatType(&kFormatMpeg2Video);
    } else {
      type->SetFormatType(&kFormatVideoInfo2);
    }
  }
  FillBitmapHeader(f, bmi);
  // Codec private bytes go directly behind the bitmap header. MPEG2VIDEOINFO is left out because
  // its own fields, dwProfile and dwLevel among them, lie there and would be overwritten.
  if (f.codecPrivateBytes > 0 && f.kind != OutputFormatKind::kMpeg2VideoInfo)
    std::memcpy(reinterpret_cast<BYTE*>(bmi + 1), f.codecPrivate, f.codecPrivateBytes);
  type->SetTemporalCompression(FALSE);
  type->SetSampleSize(f.sampleSize);
  return S_OK;
}
