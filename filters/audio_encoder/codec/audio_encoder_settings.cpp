/*
 * Converts the encoder's settings between the full record, the page's shorter record and a 64-byte
 * block of little-endian words. Saving writes both records into the block, the page record being
 * derived from the full one. Loading takes the full record when its size word is present and
 * otherwise rebuilds the settings from the page record. The page form cannot express everything,
 * so a trip through it loses fields.
 */
#include "filters/audio_encoder/codec/audio_encoder_settings.h"

namespace {

// Indexed by the page's formatIndex. The switch in PageFromSettings is the reverse mapping, so the
// two must change together.
constexpr uint32_t kCodecOfIndex[8] = {kCodecLayer2, kCodecVideoCd, kCodecSvcd,  kCodecDvd,
                                       kCodecDvdLpcm, kCodecLayer3, kCodecWma2, kCodecAac};

void PutWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t GetWord(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

uint32_t EffectiveCodecId(uint32_t codecId) {
  if (codecId == 2) return kCodecLayer2;
  if (codecId == 3) return kCodecVideoCd;
  return codecId > kCodecAac ? kCodecLayer2Initial : codecId;
}

AudioEncoderSettings SettingsFromPage(const AudioEncoderPageSettings& page) {
  // Starting from the defaults sets cbSize to 28 and leaves the fields the page lacks at 0.
  AudioEncoderSettings s = kNewFilterSettings;
  s.codecId = page.formatIndex < 8 ? kCodecOfIndex[page.formatIndex] : 0;
  s.sampleRate = page.sampleRate;
  s.flags = page.channelMode == 1 ? uint32_t{kAudioFlagForceMono}
            : page.channelMode == 2 ? uint32_t{kAudioFlagForceStereo}
                                    : 0u;
  s.bitRate = page.bitRate;
  return s;
}

AudioEncoderPageSettings PageFromSettings(const AudioEncoderSettings& settings) {
  AudioEncoderPageSettings page{};
  switch (settings.codecId) {
    case kCodecVideoCd: page.formatIndex = 1; break;
    case kCodecSvcd: page.formatIndex = 2; break;
    case kCodecDvd: page.formatIndex = 3; break;
    case kCodecDvdLpcm:
    case kCodecMpeg2Audio: page.formatIndex = 4; break;
    case kCodecLayer3: page.formatIndex = 5; break;
    case kCodecWma2: page.formatIndex = 6; break;
    case kCodecAac: page.formatIndex = 7; break;
    // Codec 0 lands here as well, so after a trip through the page it comes back as kCodecLayer2.
    default: page.formatIndex = 0;
  }
  // Mono wins when both force flags are set.
  page.channelMode = (settings.flags & kAudioFlagForceMono) ? 1u : (settings.flags & kAudioFlagForceStereo) ? 2u : 0u;
  page.sampleRate = settings.sampleRate;
  page.bitRate = settings.bitRate;
  return page;
}

void SerialiseSettingsBlock(const AudioEncoderSettings& settings, uint8_t (&block)[kPersistedBlockSize]) {
  // The words below end at byte 43, so clearing first keeps the tail defined.
  for (uint8_t& b : block) b = 0;
  const AudioEncoderPageSettings page = PageFromSettings(settings);
  PutWord(block + 0, page.formatIndex);
  PutWord(block + 4, page.channelMode);
  PutWord(block + 8, page.sampleRate);
  PutWord(block + 12, page.bitRate);
  // The order must match the offsets in ParseSettingsBlock. The leading 28 falls on byte 16, where
  // it serves as the marker of the full form.
  const uint32_t words[7] = {28, settings.codecId, settings.psyRequest, settings.sampleRate,
                             settings.flags, settings.stereoMode, settings.bitRate};
  for (int i = 0; i < 7; ++i) PutWord(block + 16 + 4 * i, words[i]);
}

bool ParseSettingsBlock(const uint8_t (&block)[kPersistedBlockSize], AudioEncoderSettings* settings) {
  if (settings == nullptr) return false;
  const uint32_t marker = GetWord(block + 16);
  if (marker == 28) {
    AudioEncoderSettings s;
    s.cbSize = 28;
    s.codecId = GetWord(block + 20);
    s.psyRequest = GetWord(block + 24);
    s.sampleRate = GetWord(block + 28);
    s.flags = GetWord(block + 32);
    s.stereoMode = GetWord(block + 36);
    s.bitRate = GetWord(block + 40);
    *settings = s;
    return true;
  }
  // The older form: only the first 16 bytes count, as they always did.
  AudioEncoderPageSettings page;
  page.formatIndex = GetWord(block + 0);
  page.channelMode = GetWord(block + 4);
  page.sampleRate = GetWord(block + 8);
  page.bitRate = GetWord(block + 12);
  *settings = SettingsFromPage(page);
  return true;
}
