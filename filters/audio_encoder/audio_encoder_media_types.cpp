/*
 * Converts between DirectShow media types and the encoder's own output choice: it tests whether an
 * offered type is acceptable and builds the type that describes a chosen format. The tests reduce
 * the subtype GUID to an enum value and the format block to plain fields, then leave the verdict
 * to the portable checks. Building goes the other way, from codec id and format tag to a filled
 * format block. The functions share no mutable state, so they can be called in any order.
 */
#include "filters/audio_encoder/audio_encoder_media_types.h"

#include <uuids.h>

#include <cstddef>
#include <cstring>

#include "filters/audio_encoder/codec/wma_frame_size.h"
#include "include/com/guids.h"

// The portable checks read the fields by their byte offsets; they must be the platform's own.
static_assert(offsetof(WAVEFORMATEX, nChannels) == 2, "");
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4, "");
static_assert(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8, "");
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12, "");
static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == 14, "");

namespace {

// {4134504D-0000-0010-8000-00AA00389B71}: the four characters "MP4A".
const GUID kSubtypeMp4a = MakeGuid(0x4134504D, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
const GUID kMediaTypeAudioAlternative = MakeGuid(0x4F1B8FDF, 0x4D71, 0x491A, 0xA1, 0xE9, 0x69, 0x7B, 0x24, 0x36, 0xA2, 0x0B);

// Puts the tag in the first GUID field and keeps the rest of the PCM subtype, so tag 0x55 gives a
// subtype whose Data1 is 0x00000055.
GUID FormatTagSubtype(uint16_t tag) {
  GUID subtype = kSubtypePcm;
  subtype.Data1 = tag;
  return subtype;
}

// Returns a view into the type's own format block, valid only as long as that block is. Null means
// another format type, a block too short for the fields read here, or no block.
const WAVEFORMATEX* WaveOf(const CMediaType& type) {
  if (type.formattype != FORMAT_WaveFormatEx || type.cbFormat < kWaveFormatFieldBytes || !type.pbFormat)
    return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
}

// A subtype not listed here becomes kOther rather than an error, which leaves the decision to
// OutputFormatFits.
AudioOutputSubtype OutputSubtypeOf(const GUID& subtype) {
  if (subtype == kSubtypeDvdLpcmAudio) return AudioOutputSubtype::kDvdLpcm;
  if (subtype == MEDIASUBTYPE_MPEG2_AUDIO) return AudioOutputSubtype::kMpeg2Audio;
  if (subtype == kSubtypeMpeg1AudioPayload) return AudioOutputSubtype::kMpeg1AudioPayload;
  if (subtype == FormatTagSubtype(0x161)) return AudioOutputSubtype::kWma2;
  if (subtype == FormatTagSubtype(0x55)) return AudioOutputSubtype::kMpegLayer3;
  if (subtype == kSubtypeMp4a) return AudioOutputSubtype::kAac;
  return AudioOutputSubtype::kOther;
}

// The WaveOf test has to come first: it rules out a null or short block before ReadWaveFormat is
// given the pointer.
bool FitsSubtype(const CMediaType& type, bool lpcmBitsAndRateOnly) {
  if (WaveOf(type) == nullptr) return false;
  WaveFormatFields fields;
  ReadWaveFormat(type.pbFormat, type.cbFormat, &fields);
  return OutputFormatFits(OutputSubtypeOf(type.subtype), fields, lpcmBitsAndRateOnly);
}

// Fills the 18-byte header shared by the MP3 and AAC blocks. The bit rate becomes bytes per
// second, so 128000 gives 16000. extraBytes must equal the number of bytes the caller's block
// holds after the header.
void FillCodedWave(const AudioOutputChoice& choice, uint16_t tag, uint16_t extraBytes, WAVEFORMATEX* wave) {
  wave->wFormatTag = tag;
  wave->nChannels = static_cast<WORD>(choice.channels);
  wave->nSamplesPerSec = static_cast<DWORD>(choice.rate);
  wave->nAvgBytesPerSec = static_cast<DWORD>(choice.bitRate / 8);
  wave->nBlockAlign = 1;
  wave->wBitsPerSample = 0;
  wave->cbSize = extraBytes;
}

bool BuildLayer3Format(const AudioOutputChoice& choice, CMediaType* type) {
  type->subtype = FormatTagSubtype(0x55);
  auto* mp3 = reinterpret_cast<MPEGLAYER3WAVEFORMAT*>(type->AllocFormatBuffer(sizeof(MPEGLAYER3WAVEFORMAT)));
  if (mp3 == nullptr) return false;
  std::memset(mp3, 0, sizeof *mp3);
  // 12 is the size of the MPEGLAYER3WAVEFORMAT fields that follow the wave header: 30 - 18.
  FillCodedWave(choice, 0x55, 12, &mp3->wfx);
  mp3->wID = MPEGLAYER3_ID_MPEG;
  mp3->fdwFlags = 0;
  mp3->nBlockSize = 1;
  mp3->nFramesPerBlock = 1;
  mp3->nCodecDelay = 0;
  return true;
}

// The block is 20 bytes: the wave header and a two-byte config directly after it. Unlike MP3, the
// subtype is not derived from the format tag: the tag is 0xA106 while the subtype is "MP4A".
bool BuildAacFormat(const AudioOutputChoice& choice, CMediaType* type) {
  type->subtype = kSubtypeMp4a;
  uint8_t* block = type->AllocFormatBuffer(sizeof(WAVEFORMATEX) + 2);
  if (block == nullptr) return false;
  std::memset(block, 0, sizeof(WAVEFORMATEX) + 2);
  FillCodedWave(choice, 0xA106, 2, reinterpret_cast<WAVEFORMATEX*>(block));
  const uint16_t config = MakeAacOutputConfig(choice.rate, choice.channels);
  block[sizeof(WAVEFORMATEX)] = static_cast<uint8_t>(config >> 8);  // big-endian
  block[sizeof(WAVEFORMATEX) + 1] = static_cast<uint8_t>(config);
  return true;
}

}  // namespace

// Copies the platform structure into WaveFormatFields, so the inner call picks the portable
// overload and does not recurse.
bool PassesPcmTest(const WAVEFORMATEX& f) {
  WaveFormatFields fields;
  ReadWaveFormat(reinterpret_cast<const uint8_t*>(&f), kWaveFormatFieldBytes, &fields);
  return PassesPcmTest(fields);
}

bool IsAcceptedInputMajorType(const GUID& major) {
  return major == kMediaTypeAudio || major == kMediaTypeAudioAlternative;
}

// Allows the same two major types that BuildOutputType can write, then tests subtype and format.
bool IsAcceptedOutputType(const CMediaType& type) {
  if (type.majortype != kMediaTypeAudio && type.majortype != kMediaTypeStream) return false;
  return FitsSubtype(type, false);
}

// Ignores the major type, but asks for a whole 18-byte WAVEFORMATEX including cbSize, and passes
// the other flag value to the format check.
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
    case kCodecWma2:
    case kCodecLayer3:
    case kCodecAac:
      return true;
    default:
      return false;
  }
}

// Returns false with the type untouched for an unknown codec id. When a format buffer cannot be
// allocated it also returns false, but the type is then already partly filled and must not be
// used.
bool BuildOutputType(const AudioOutputChoice& choice, bool streamMajor, CMediaType* type) {
  if (!IsCodecAvailable(choice.codecId)) return false;
  type->InitMediaType();
  type->majortype = streamMajor ? kMediaTypeStream : kMediaTypeAudio;
  type->formattype = FORMAT_WaveFormatEx;
  type->SetTemporalCompression(FALSE);
  // LPCM is picked by codec id, ahead of the format tag tests below, where a tag of 0 means MPEG-2
  // audio. The choice's rate and bit rate are not used: stereo gives 2 * 2 = 4 bytes per block and
  // 48000 * 4 = 192000 bytes per second.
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
    // The new buffer has to be cleared, since the tag, bits per sample and cbSize are not set
    // below and must be 0.
    std::memset(wave, 0, sizeof *wave);
    wave->nChannels = static_cast<WORD>(choice.channels);
    wave->nSamplesPerSec = choice.rate;
    wave->nAvgBytesPerSec = choice.bitRate / 8;
    wave->nBlockAlign = 1;
    return true;
  }
  if (choice.formatTag == 0x161) {
    // WMA 2: the encoder's block computation gives the block align and the 10 extra bytes.
    type->subtype = FormatTagSubtype(0x161);
    static_assert(kWmaFormatBytes == sizeof(WAVEFORMATEX) + 10, "18 bytes and the WMA extra bytes");
    uint8_t* block = type->AllocFormatBuffer(kWmaFormatBytes);
    if (block == nullptr) return false;
    // Dividing and multiplying by 8 rounds the bit rate down to whole bytes per second: 64005
    // becomes 64000.
    BuildWmaFormatBlock(choice.rate, choice.channels, choice.bitRate / 8 * 8, block);
    return true;
  }
  if (choice.formatTag == 0x55) return BuildLayer3Format(choice, type);
  if (choice.formatTag == 0xA106) return BuildAacFormat(choice, type);
  // Every remaining format tag ends here as Layer II, with tag 0x50 written whatever the choice
  // held.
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
  // 22 is the size of the MPEG1WAVEFORMAT fields after the wave header: 40 - 18.
  mpeg->wfx.cbSize = 22;
  mpeg->fwHeadLayer = ACM_MPEG_LAYER2;
  mpeg->dwHeadBitrate = choice.bitRate;
  // The mode the encoder really codes, and the header flags of the settings.
  mpeg->fwHeadMode = choice.headMode;
  mpeg->fwHeadFlags = choice.headFlags;
  return true;
}
