/*
 * Translates DirectShow media types into the kinds and info structures the engine takes, and
 * decides which types the input pins accept. Describing is not a filter: a subtype it does not
 * know falls back to an MPEG kind, so the acceptance tests have to come first. Suitability for a
 * stored mode takes two steps, AudioSourceClass for the class and then IsAudioClassSuitable for
 * the class and wave format together. Each cast of a format block follows a check of its pointer
 * and length.
 */
#include "filters/multiplexer/mux_format_description.h"

#include <amvideo.h>
#include <dvdmedia.h>
#include <mmreg.h>
#include <uuids.h>

#include <cstdlib>
#include <cstring>

#include "filters/multiplexer/engine/stream_headers.h"
#include "include/com/guids.h"

namespace {

// Each size is also the offset where the bytes after the header begin. VIDEOINFOHEADER has 32
// bytes of rectangles, 16 of rates and a 40-byte BITMAPINFOHEADER, which makes 88;
// VIDEOINFOHEADER2 adds six DWORDs, which makes 112.
constexpr ULONG kVideoInfoSize = 88;
constexpr ULONG kVideoInfo2Size = 112;
constexpr ULONG kWaveFormatSize = 18;

// Subtypes made from a wave format tag differ from the PCM subtype only in Data1, so tag 0x55 is
// matched by putting 0x55 there and comparing the whole GUID.
bool IsFormatTagSubtype(const GUID& subtype, uint16_t tag) {
  GUID expected = kSubtypePcm;
  expected.Data1 = tag;
  return subtype == expected;
}

bool IsDvdLpcmFormat(const AM_MEDIA_TYPE& type) {
  if (type.cbFormat < kWaveFormatSize || type.pbFormat == nullptr) return false;
  const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  return (wave->wFormatTag == 1 || wave->wFormatTag == 0 || wave->wFormatTag == 0x2000) &&
         (wave->nChannels == 1 || wave->nChannels == 2) && wave->wBitsPerSample == 16 &&
         wave->nSamplesPerSec == 48000;
}

// The result points into the media type's own block and is valid only as long as that block is.
const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& type) {
  if (type.formattype != FORMAT_WaveFormatEx || type.cbFormat < kWaveFormatSize || type.pbFormat == nullptr)
    return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
}

}  // namespace

// The kind is set and info is zeroed even when the format cannot be read, so a caller can still
// use the kind when described is false.
void DescribeVideoType(const AM_MEDIA_TYPE& type, uint32_t* kind, MuxVideoInfo* info, bool* described) {
  if (type.subtype == FourccSubtype("WMV3") || type.subtype == FourccSubtype("WMVA")) {
    *kind = kMuxVideoVc1;
  } else if (type.subtype == FourccSubtype("H264")) {
    *kind = kMuxVideoH264;
  } else {
    *kind = kMuxVideoMpeg;
  }
  std::memset(info, 0, sizeof *info);
  *described = false;
  if (type.pbFormat == nullptr) return;
  const BITMAPINFOHEADER* bitmap = nullptr;
  REFERENCE_TIME period = 0;
  ULONG headerSize = 0;
  if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= kVideoInfoSize) {
    const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    bitmap = &vih->bmiHeader;
    period = vih->AvgTimePerFrame;
    info->BitRate = vih->dwBitRate;
    headerSize = kVideoInfoSize;
  } else if ((type.formattype == FORMAT_VideoInfo2 || type.formattype == FORMAT_MPEG2Video) &&
             type.cbFormat >= kVideoInfo2Size) {
    // MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2, so one cast serves both formats. Its extra
    // bytes then start with five DWORD fields, and the sequence header follows at offset 20 of
    // Extra.
    const VIDEOINFOHEADER2* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
    bitmap = &vih2->bmiHeader;
    period = vih2->AvgTimePerFrame;
    info->BitRate = vih2->dwBitRate;
    info->AspectX = vih2->dwPictAspectRatioX;
    info->AspectY = vih2->dwPictAspectRatioY;
    headerSize = kVideoInfo2Size;
  } else {
    return;
  }
  info->Width = static_cast<uint32_t>(bitmap->biWidth);
  // A negative height marks a top-down bitmap, so -480 is passed on as 480.
  info->Height = static_cast<uint32_t>(std::labs(bitmap->biHeight));
  // The period is in units of 100 ns: 400000 is 40 ms, or 25 frames a second.
  FrameRateFromPeriod(static_cast<int32_t>(period), &info->FrameRateNum, &info->FrameRateDen);
  const ULONG extra = type.cbFormat - headerSize;
  // The subtraction cannot wrap, since the branches above require at least headerSize bytes. A
  // tail longer than Extra is cut to fit.
  info->ExtraSize = extra > sizeof info->Extra ? sizeof info->Extra : extra;
  std::memcpy(info->Extra, type.pbFormat + headerSize, info->ExtraSize);
  *described = true;
}

bool DescribeAudioType(const AM_MEDIA_TYPE& type, uint32_t* kind, MuxAudioInfo* info) {
  if (type.cbFormat < kWaveFormatSize || type.pbFormat == nullptr) return false;
  const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  std::memset(info, 0, sizeof *info);
  info->FormatTag = wave->wFormatTag;
  info->Channels = wave->nChannels;
  info->SamplesPerSec = wave->nSamplesPerSec;
  info->BitsPerSample = wave->wBitsPerSample;
  // Converts bytes to bits, so 28000 bytes a second becomes 224000.
  info->BitRate = wave->nAvgBytesPerSec * 8;
  info->BlockAlign = wave->nBlockAlign;
  // The format tag decides before the subtype does; the subtype is consulted only for tags without
  // a case here.
  switch (wave->wFormatTag) {
    case 0x55:
    case 0x50:
      *kind = kMuxAudioMpeg;
      break;
    case 0x01:
      *kind = kMuxAudioLpcm;
      break;
    case 0x160:
    case 0x161:
    case 0x162: {
      *kind = kMuxAudioWma;
      ULONG extra = wave->cbSize;
      // Two limits apply: the room in Extra and the bytes really present. A cbSize of 10 in a
      // 24-byte block copies only 24 - 18 = 6.
      if (extra > sizeof info->Extra) extra = sizeof info->Extra;
      if (extra > type.cbFormat - kWaveFormatSize) extra = type.cbFormat - kWaveFormatSize;
      info->ExtraSize = extra;
      std::memcpy(info->Extra, type.pbFormat + kWaveFormatSize, extra);
      break;
    }
    default:
      if (type.subtype == kSubtypeDvdLpcmAudio) {
        *kind = kMuxAudioLpcm;
      } else if (type.subtype == kSubtypeDolbyAc3) {
        *kind = kMuxAudioAc3;
      } else if (type.subtype == FourccSubtype("MP4A")) {
        *kind = kMuxAudioAac;
      } else {
        *kind = kMuxAudioMpeg;
      }
  }
  return true;
}

bool IsAcceptedVideoType(const AM_MEDIA_TYPE& type) {
  if (type.majortype != kMediaTypeVideo) return false;
  const GUID& s = type.subtype;
  return s == kSubtypeMpeg1Payload || s == kSubtypeMpeg2Video || s == PrivateStreamSubtype ||
         s == FourccSubtype("WMV3") || s == FourccSubtype("WMVA") || s == FourccSubtype("H264");
}

bool IsAcceptedAudioType(const AM_MEDIA_TYPE& type) {
  if (type.majortype != kMediaTypeAudio) return false;
  const GUID& s = type.subtype;
  if (s == kSubtypeDvdLpcmAudio) return IsDvdLpcmFormat(type);
  return s == kSubtypeMpeg1AudioPayload || s == kSubtypeMpeg1Payload || IsFormatTagSubtype(s, 0x55) ||
         s == kSubtypeDolbyAc3 || IsFormatTagSubtype(s, 0x161) || IsFormatTagSubtype(s, 0x162) ||
         s == FourccSubtype("MP4A") || s == MEDIASUBTYPE_MPEG2_AUDIO;
}

// A result of 0 or more guarantees that the format block holds a WAVEFORMATEX, which is what
// IsAudioClassSuitable needs next.
int AudioSourceClass(const AM_MEDIA_TYPE& type) {
  if (type.majortype != kMediaTypeAudio || WaveFormat(type) == nullptr) return -1;
  const GUID& s = type.subtype;
  if (s == kSubtypeDvdLpcmAudio) return IsDvdLpcmFormat(type) ? 0 : -1;
  if (s == kSubtypeMpeg1AudioPayload || s == kSubtypeMpeg1Payload) return 1;
  if (IsFormatTagSubtype(s, 0x55)) return 2;
  if (s == kSubtypeDolbyAc3) return 3;
  if (IsFormatTagSubtype(s, 0x161) || IsFormatTagSubtype(s, 0x162)) return 4;
  // No stored mode takes -1, so a type that gets here fails the suitability test whatever the
  // mode.
  return -1;
}

// Class 0 suits none of the modes, and modes without a case, such as 5 and 6, suit no class.
bool IsAudioClassSuitable(uint32_t storedMode, int audioClass, const WAVEFORMATEX& wave) {
  switch (storedMode) {
    case 0:
      return audioClass == 1 && wave.nSamplesPerSec == 44100 && wave.nChannels == 2;
    case 1:
      // Mode 1 is mode 0 with the rate pinned as well: 28000 bytes a second, or 224 kbit/s.
      return audioClass == 1 && wave.nSamplesPerSec == 44100 && wave.nChannels == 2 &&
             wave.nAvgBytesPerSec == 28000;
    case 2:
      return audioClass == 1 && wave.nSamplesPerSec == 44100;
    case 3:
    case 8:
      return (audioClass == 1 || audioClass == 3) && wave.nSamplesPerSec == 48000;
    case 4:
      return audioClass == 2;
    case 7:
      return audioClass == 4;
    default:
      return false;
  }
}
