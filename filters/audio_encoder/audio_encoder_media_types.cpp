#include "filters/audio_encoder/audio_encoder_media_types.h"

#include <uuids.h>

#include <cstring>

#include "include/com/guids.h"

namespace {

const GUID kMediaTypeAudioAlternative = MakeGuid(0x4F1B8FDF, 0x4D71, 0x491A, 0xA1, 0xE9, 0x69, 0x7B, 0x24, 0x36, 0xA2, 0x0B);

GUID FormatTagSubtype(uint16_t tag) {
  GUID subtype = kSubtypePcm;
  subtype.Data1 = tag;
  return subtype;
}

const WAVEFORMATEX* WaveOf(const CMediaType& type) {
  if (type.formattype != FORMAT_WaveFormatEx || type.cbFormat < sizeof(WAVEFORMATEX) - 2 || !type.pbFormat)
    return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
}

bool IsMpegRate(DWORD rate) { return rate == 32000 || rate == 44100 || rate == 48000; }

bool FitsSubtype(const CMediaType& type, bool lpcmBitsAndRateOnly) {
  const WAVEFORMATEX* wave = WaveOf(type);
  if (wave == nullptr) return false;
  const bool channelsOk = wave->nChannels == 1 || wave->nChannels == 2;
  if (type.subtype == kSubtypeDvdLpcmAudio) {
    const bool core = wave->wBitsPerSample == 16 && wave->nSamplesPerSec == 48000;
    return lpcmBitsAndRateOnly ? core : core && (wave->wFormatTag == 1 || wave->wFormatTag == 0);
  }
  if (type.subtype == MEDIASUBTYPE_MPEG2_AUDIO)
    return wave->wFormatTag == 0 && channelsOk && IsMpegRate(wave->nSamplesPerSec);
  if (type.subtype == kSubtypeMpeg1AudioPayload)
    return wave->wFormatTag == 0x50 && channelsOk && IsMpegRate(wave->nSamplesPerSec);
  // Layer III, WMA and AAC are not encoded by this build.
  return false;
}

}  // namespace

bool PassesPcmTest(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
         (f.nChannels == 1 || f.nChannels == 2) && f.nSamplesPerSec >= 16000 && f.nSamplesPerSec < 48001;
}

bool IsAcceptedInputMajorType(const GUID& major) {
  return major == kMediaTypeAudio || major == kMediaTypeAudioAlternative;
}

bool IsAcceptedOutputType(const CMediaType& type) {
  if (type.majortype != kMediaTypeAudio && type.majortype != kMediaTypeStream) return false;
  return FitsSubtype(type, false);
}

bool IsSettableOutputType(const CMediaType& type) {
  if (type.cbFormat < 18) return false;
  return FitsSubtype(type, true);
}

bool IsCodecAvailable(uint32_t id) {
  switch (id) {
    case kCodecLayer2Initial:
    case kCodecLayer2:
    case kCodecVideoCd:
    case kCodecSvcd:
    case kCodecDvd:
    case kCodecDvdLpcm:
    case kCodecMpeg2Audio:
      return true;
    default:
      return false;
  }
}

bool BuildOutputType(const AudioOutputChoice& choice, bool streamMajor, CMediaType* type) {
  if (!IsCodecAvailable(choice.codecId)) return false;
  type->InitMediaType();
  type->majortype = streamMajor ? kMediaTypeStream : kMediaTypeAudio;
  type->formattype = FORMAT_WaveFormatEx;
  type->SetTemporalCompression(FALSE);
  if (choice.codecId == kCodecDvdLpcm) {
    type->subtype = kSubtypeDvdLpcmAudio;
    WAVEFORMATEX* wave = reinterpret_cast<WAVEFORMATEX*>(type->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (wave == nullptr) return false;
    std::memset(wave, 0, sizeof *wave);
    wave->wFormatTag = 0;
    wave->nChannels = static_cast<WORD>(choice.channels);
    wave->nSamplesPerSec = 48000;
    wave->wBitsPerSample = 16;
    wave->nBlockAlign = static_cast<WORD>(2 * choice.channels);
    wave->nAvgBytesPerSec = 96000 * choice.channels;
    type->SetSampleSize(2 * choice.channels);
    return true;
  }
  type->SetSampleSize(1);
  if (choice.formatTag == 0) {
    // MPEG-2 audio: Layer II at 48 kHz, no extra bytes.
    type->subtype = MEDIASUBTYPE_MPEG2_AUDIO;
    WAVEFORMATEX* wave = reinterpret_cast<WAVEFORMATEX*>(type->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (wave == nullptr) return false;
    std::memset(wave, 0, sizeof *wave);
    wave->nChannels = static_cast<WORD>(choice.channels);
    wave->nSamplesPerSec = choice.rate;
    wave->nAvgBytesPerSec = choice.bitRate / 8;
    wave->nBlockAlign = 1;
    return true;
  }
  type->subtype = kSubtypeMpeg1AudioPayload;
  MPEG1WAVEFORMAT* mpeg = reinterpret_cast<MPEG1WAVEFORMAT*>(type->AllocFormatBuffer(sizeof(MPEG1WAVEFORMAT)));
  if (mpeg == nullptr) return false;
  std::memset(mpeg, 0, sizeof *mpeg);
  mpeg->wfx.wFormatTag = 0x50;
  mpeg->wfx.nChannels = static_cast<WORD>(choice.channels);
  mpeg->wfx.nSamplesPerSec = choice.rate;
  mpeg->wfx.nAvgBytesPerSec = choice.bitRate / 8;
  mpeg->wfx.nBlockAlign = 1;
  mpeg->wfx.wBitsPerSample = 0;
  mpeg->wfx.cbSize = 22;
  mpeg->fwHeadLayer = ACM_MPEG_LAYER2;
  mpeg->dwHeadBitrate = choice.bitRate;
  // The mode the encoder really codes, and the header flags of the settings.
  mpeg->fwHeadMode = choice.headMode;
  mpeg->fwHeadFlags = choice.headFlags;
  return true;
}
