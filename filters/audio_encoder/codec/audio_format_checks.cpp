/*
 * Reads the fixed fields of a wave format block byte by byte and decides whether a format is
 * acceptable as PCM input or for a given output subtype. ReadWaveFormat fills the record that the
 * two tests then take; they look only at its fields and change nothing.
 */
#include "filters/audio_encoder/codec/audio_format_checks.h"

namespace {

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool IsMpegRate(uint32_t rate) { return rate == 32000 || rate == 44100 || rate == 48000; }

}  // namespace

// The length is checked before any byte is read, and on failure the record is left untouched.
// Reading by bytes means the block needs no alignment.
bool ReadWaveFormat(const uint8_t* block, uint32_t bytes, WaveFormatFields* f) {
  if (block == nullptr || bytes < kWaveFormatFieldBytes) return false;
  f->formatTag = ReadU16(block);
  f->channels = ReadU16(block + 2);
  f->samplesPerSec = ReadU32(block + 4);
  f->avgBytesPerSec = ReadU32(block + 8);
  f->blockAlign = ReadU16(block + 12);
  f->bitsPerSample = ReadU16(block + 14);
  return true;
}

bool PassesPcmTest(const WaveFormatFields& f) {
  // The upper bound is exclusive, so 48000 Hz is the highest rate that passes.
  return f.formatTag == 1 && (f.bitsPerSample == 8 || f.bitsPerSample == 16) &&
         (f.channels == 1 || f.channels == 2) && f.samplesPerSec >= 16000 && f.samplesPerSec < 48001;
}

bool OutputFormatFits(AudioOutputSubtype subtype, const WaveFormatFields& f, bool lpcmBitsAndRateOnly) {
  const bool channelsOk = f.channels == 1 || f.channels == 2;
  switch (subtype) {
    case AudioOutputSubtype::kDvdLpcm: {
      // One frame of 960 samples per channel must fit one output buffer: at most two channels
      // (none counts as two).
      const bool core = f.bitsPerSample == 16 && f.samplesPerSec == 48000 && f.channels <= 2;
      // With lpcmBitsAndRateOnly set, the format tag is not looked at; otherwise it must be 1 or
      // 0.
      return lpcmBitsAndRateOnly ? core : core && (f.formatTag == 1 || f.formatTag == 0);
    }
    case AudioOutputSubtype::kMpeg2Audio:
      return f.formatTag == 0 && channelsOk && IsMpegRate(f.samplesPerSec);
    case AudioOutputSubtype::kMpeg1AudioPayload:
      return f.formatTag == 0x50 && channelsOk && IsMpegRate(f.samplesPerSec);
    case AudioOutputSubtype::kWma2:
      return f.formatTag == 0x161 && channelsOk &&
             (f.samplesPerSec == 22050 || f.samplesPerSec == 44100 || f.samplesPerSec == 48000);
    case AudioOutputSubtype::kMpegLayer3:
      return f.formatTag == 0x55 && channelsOk && IsMpegRate(f.samplesPerSec);
    case AudioOutputSubtype::kAac: {
      // The MPEG rates and their halves and doubles: 16000 to 96000 Hz.
      uint32_t rate = f.samplesPerSec;
      // Folds the rate into the MPEG range: 22050 becomes 44100 and 96000 becomes 48000. A doubled
      // rate stays below 64000, so it is not halved again; 8000 becomes 16000 and fails.
      if (rate < 32000) rate *= 2;
      if (rate >= 64000) rate /= 2;
      return f.formatTag == 0xA106 && channelsOk && IsMpegRate(rate);
    }
    case AudioOutputSubtype::kOther:
      break;
  }
  // A subtype without a rule of its own is refused.
  return false;
}
