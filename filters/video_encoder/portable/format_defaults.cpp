/*
 * Answers settings requests from fixed tables and small rules. GetFormatDefaults picks a row by
 * format code and requested quality, expands it into settings and a picture size, then adjusts the
 * options and the working quality to the source kind and the processor. The audio and multiplexer
 * answers are worked out from a settings record, so its format code, and for audio its average bit
 * rate, must be filled in first. The effort lookups and bit-rate ranges stand apart, and no
 * function here keeps state between calls.
 */
#include "filters/video_encoder/portable/format_defaults.h"

#include "module/portable/cpu_features.h"

// From level 1 up, each entry holds the bits of the one before plus one more: 62, then 318 (62 +
// 256), 382 and 894. Level 0 is outside that chain, the only one with the lowest bit set.
const uint32_t kEffortTable[kEffortLevels] = {1, 0, 2, 6, 14, 30, 62, 318, 382, 894};

// SSE2 counts only when integer SSE is reported too. No result may exceed kEffortLevels, because
// EffortLevel bounds its table index by this count.
int32_t EffortLevelCount(uint32_t cpu) {
  if (!(cpu & kCpuIntegerSse)) return 7;
  return (cpu & kCpuSse2) ? 10 : 9;
}

int32_t EffortLevel(int32_t quality, uint32_t cpu) {
  const uint32_t levels = static_cast<uint32_t>(EffortLevelCount(cpu));
  // Unsigned, as the quality word is taken: a negative quality wraps to a high level.
  const uint32_t level = static_cast<uint32_t>(quality) * levels / 100u;
  // Quality 100 lands one past the end and is pulled back: with 10 levels it gives 10, which
  // becomes 9. Quality 75 gives level 7, table entry 318.
  return static_cast<int32_t>(level < levels ? level : levels - 1);
}

uint32_t EffortBits(int32_t quality, uint32_t cpu) { return kEffortTable[EffortLevel(quality, cpu)]; }

namespace {

struct PresetRow {
  int32_t bPictures;
  int32_t average;
  int32_t peak;
  int32_t width;
  // Halves the source's 480 or 576 lines to 240 or 288.
  bool halfRows;
  bool handheld;
};

// The three quality bands of most formats: below 25, below 75, from 75.
PresetRow ByThirds(int32_t quality, const PresetRow& low, const PresetRow& mid, const PresetRow& high) {
  return quality < 25 ? low : (quality < 75 ? mid : high);
}

}  // namespace

bool GetFormatDefaults(int32_t code, int32_t quality, uint32_t sourceFlags, uint32_t cpu,
                       VideoEncoderSettings* settings, PresetPictureSize* size) {
  *settings = VideoEncoderSettings();
  *size = PresetPictureSize();
  // Written before the switch because the header promises these two words even for a code that is
  // refused.
  settings->formatCode = code;
  settings->variableBitRate = 1;
  const int32_t rows = (sourceFlags & 0x0F) == kSourceLines576 ? 576 : 480;
  if (quality < 0) quality = 0;
  if (quality > 100) quality = 100;

  PresetRow row;
  switch (code) {
    case kCodeMpeg1:
    case kCodeMpeg2:
    case kCodeMpeg2Dvd:
      row = ByThirds(quality, {2, 1500000, 3000000, 352, true, false}, {2, 3000000, 5000000, 352, false, false},
                     {2, 6000000, 8000000, 720, false, false});
      break;
    case kCodeMpeg1VideoCd:
      settings->variableBitRate = 0;  // VideoCD is constant rate
      row = {2, 1134000, 1134000, 352, true, false};
      break;
    case kCodeMpeg2Svcd:
      row = {2, 2000000, 2376000, 480, false, false};
      break;
    case kCodeMpeg4Generic:
    case kCodeMpeg4DivX:
      row = ByThirds(quality, {0, 768000, 768000, 320, true, true}, {0, 1000000, 2000000, 352, false, false},
                     {0, 3000000, 4000000, 640, false, false});
      break;
    case kCodeMpeg4Psp:
    case kCodeH264Psp:
      // The bands split at 33 and 66 here, and only the bit rates change between them; the picture
      // size stays the same.
      row = quality < 33   ? PresetRow{0, 192000, 384000, 320, true, true}
            : quality < 66 ? PresetRow{0, 256000, 384000, 320, true, true}
                           : PresetRow{0, 640000, 768000, 320, true, true};
      break;
    case kCodeWmv9:
    case kCodeH264Generic:
    case kCodeH264Avi:
      row = ByThirds(quality, {0, 448000, 640000, 320, true, true}, {0, 1000000, 1200000, 352, false, false},
                     {0, 3000000, 4000000, 640, false, false});
      break;
    default:
      return false;
  }
  settings->bPictures = row.bPictures;
  settings->averageBitRate = row.average;
  settings->peakBitRate = row.peak;
  size->width = row.width;
  size->height = row.halfRows ? rows / 2 : rows;
  if (row.handheld) settings->options |= kOptionHandheldRate;

  const uint32_t kind = sourceFlags & kSourceKindMask;
  const bool isse = (cpu & kCpuIntegerSse) != 0;
  const bool mpeg2Family = code == kCodeMpeg2 || code == kCodeMpeg2Svcd || code == kCodeMpeg2Dvd;
  // Inverse telecine needs all three: source kind 0x10 or 0x20, an MPEG-2 code and integer SSE.
  // The crop below ignores the processor and also accepts kind 0x30 and VideoCD.
  if ((kind == 0x10 || kind == 0x20) && mpeg2Family && isse) settings->options |= kOptionInverseTelecine;
  if ((kind == 0x10 || kind == 0x20 || kind == 0x30) &&
      (code == kCodeMpeg1VideoCd || code == kCodeMpeg2Svcd || code == kCodeMpeg2Dvd))
    settings->options |= kOptionCropOverscan;
  if (kind == 0x30 || kind == 0x40) settings->options |= kOptionNoPreprocessing;

  // The stored quality is not the requested one, which only chose the preset row. It comes from
  // the source kind, the processor and the picture size, so the size must be set by now.
  int32_t q;
  if (kind == 0x40) {
    q = 100;
  } else if (!isse) {
    q = 0;
  } else {
    q = 75;
    // Without SSE2 the two deductions add up: 352x240 keeps 75, 352x480 gets 35 and 720x480 gets
    // 0.
    if (!(cpu & kCpuSse2)) {
      if (size->width >= 400) q -= 35;
      if (size->height >= 320) q -= 40;
    } else if (kind == 0x30 && size->width >= 704 && size->height >= 480) {
      // A 720x480 picture of kind 0x30 ends at 65 with the multiprocessor flag and at 50 without
      // it.
      q -= (cpu & kCpuSse2Multiprocessor) ? 10 : 25;
    }
  }
  settings->quality = q;
  return true;
}

AudioDefaults GetAudioDefaults(const VideoEncoderSettings& s) {
  AudioDefaults a;
  const int32_t rate = s.averageBitRate;
  switch (s.formatCode) {
    case kCodeMpeg1VideoCd:
      a = {1, 2, 44100, 224000, {}};
      break;
    case kCodeMpeg2Svcd:
      a = {2, 2, 44100, 224000, {}};
      break;
    case kCodeMpeg2Dvd:
      a = {3, 2, 48000, 256000, {}};
      break;
    case kCodeMpeg4Generic:
    case kCodeH264Generic:
    case kCodeMpeg4DivX:
    case kCodeH264Avi:
      a.target = (s.formatCode == kCodeMpeg4Generic || s.formatCode == kCodeH264Generic) ? 7 : 5;
      // Exactly 800000 still counts as low here, while the WMV case below puts it in the middle
      // band. The presets give 96000 bit/s of audio for 768000 of video, 128000 for 1000000 and
      // 160000 for 3000000.
      a.sampleRate = (rate < 3000000 && rate <= 800000) ? 32000 : 0;
      a.bitRate = rate >= 3000000 ? 160000 : (rate <= 800000 ? 96000 : 128000);
      break;
    case kCodeMpeg4Psp:
      a = {7, 0, 24000, rate > 384000 ? 96000 : 64000, {}};
      break;
    case kCodeWmv9:
      a.target = 6;
      a.sampleRate = rate < 800000 ? 22050 : 0;
      a.bitRate = rate >= 2000000 ? 160000 : (rate < 800000 ? 96000 : 128000);
      break;
    case kCodeH264Psp:
      a = {7, 0, 48000, rate > 384000 ? 128000 : 96000, {}};
      break;
    default:
      a.bitRate = 224000;
      break;
  }
  return a;
}

// The modes equal the audio targets above except for the two PSP codes, which take mode 8 but
// audio target 7. Plain MPEG-1, MPEG-2 and unknown codes get 0.
MuxDefaults GetMuxDefaults(const VideoEncoderSettings& s) {
  MuxDefaults m;
  switch (s.formatCode) {
    case kCodeMpeg1VideoCd: m.mode = 1; break;
    case kCodeMpeg2Svcd: m.mode = 2; break;
    case kCodeMpeg2Dvd: m.mode = 3; break;
    case kCodeMpeg4Generic:
    case kCodeH264Generic: m.mode = 7; break;
    case kCodeMpeg4DivX:
    case kCodeH264Avi: m.mode = 5; break;
    case kCodeMpeg4Psp:
    case kCodeH264Psp: m.mode = 8; break;
    case kCodeWmv9: m.mode = 6; break;
    default: m.mode = 0; break;
  }
  return m;
}

// Each preset average and peak in GetFormatDefaults lies inside its format's range and a whole
// number of steps above the minimum, for example 1134000 = 800000 + 167 * 2000. Keep that true
// when changing either table.
BitrateRange GetBitrateRange(int32_t code) {
  switch (code) {
    case kCodeMpeg1:
    case kCodeMpeg2: return {500000, 20000000, 50000};
    case kCodeMpeg1VideoCd: return {800000, 4000000, 2000};
    case kCodeMpeg2Svcd: return {1000000, 8000000, 4000};
    case kCodeMpeg2Dvd: return {1000000, 15000000, 50000};
    case kCodeMpeg4Generic:
    case kCodeMpeg4DivX:
    case kCodeWmv9:
    case kCodeH264Generic:
    case kCodeH264Avi: return {128000, 8000000, 8000};
    case kCodeMpeg4Psp:
    case kCodeH264Psp: return {128000, 2000000, 8000};
    default: return {64000, 30000000, 400};
  }
}
