/*
 * Builds the VC-1 header bytes that describe the stream to a decoder, from the encoder parameters
 * and the CPU's features. GetCodecPrivateData derives the quantised rates and tool flags once,
 * then writes them through WriteBitsAt in one of two layouts chosen by the profile. Each write
 * returns the position for the next, so the order and widths of the calls are the format itself.
 */
#include "encoder/core/codec_private_data.h"

#include <cmath>
#include <cstring>

#include "encoder/core/frame_rate_table.h"
#include "encoder/core/param_validation.h"
#include "module/portable/cpu_features.h"

// Position 10, for example, is mask 0x20 in byte 1. Bits outside the field keep their values.
int32_t WriteBitsAt(int32_t pos, int32_t count, uint32_t value, uint8_t* bytes) {
  for (int32_t i = count - 1; i >= 0; --i, ++pos) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (pos & 7));
    if ((value >> i) & 1u) {
      bytes[pos >> 3] |= mask;
    } else {
      bytes[pos >> 3] &= static_cast<uint8_t>(~mask);
    }
  }
  return pos;
}

// Inverse of WriteBitsAt for counts up to 32; a count of 0 reads nothing and returns 0.
uint32_t ReadBitsAt(int32_t pos, int32_t count, const uint8_t* bytes) {
  uint32_t value = 0;
  for (int32_t i = 0; i < count; ++i, ++pos) {
    value = (value << 1) | ((bytes[pos >> 3] >> (7 - (pos & 7))) & 1u);
  }
  return value;
}

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// A height of 1080 has 68 macroblock rows, already even, so 1080 is returned either way. A height
// of 720 has 45: unpaired it stays 720, but paired rows make it 46 and the result 736.
int32_t Vc1SignalledCodedSize(int32_t size, bool pairedRows) {
  const int32_t macroblocks = pairedRows ? (((size + 15) / 16) + 1) & ~1 : (size + 15) / 16;
  // The real (even) size when the decoder derives the coder's macroblock count from it, so that
  // it outputs the display size and not the padded one; else the padded size.
  return (size + 15) / 16 == macroblocks ? (size + 1) & ~1 : 16 * macroblocks;
}

int32_t GetCodecPrivateData(const EncoderParams* p, uint8_t* out) {
  // The index is checked before it reaches kFrameRates; on a 0 return out is left untouched.
  if (p->format != kFormatVc1 || !IsValidFrameRateIndex(p->frameRateIndex)) return 0;
  const double frameRate = kFrameRates[p->frameRateIndex].rate;
  // The value holds the profile from bit 4 up and the level in the low three bits, so below 16 is
  // Simple and 48 or more is Advanced.
  const int32_t profileLevel = ComputeVc1ProfileLevel(p);
  // Rounding comes first, so 29.97 counts as 30 and gives 28 >> 2 = 7, the most that three bits
  // hold; 24 gives 5. Rates that round below 2 go negative and are clamped to 0.
  const int32_t frmrtq = Clamp((static_cast<int32_t>(std::lround(frameRate)) - 2) >> 2, 0, 7);
  // Steps of 64000: a bitRate of 1000000 gives 15, and everything from 1984000 up gives 31.
  const int32_t bitrtq = Clamp(p->bitRate / 64000, 0, 31);
  const uint32_t cpu = GetCpuFeatureFlags();
  const double sampleRate = std::round(static_cast<double>(p->width) * p->height * frameRate);
  // The flag depends on the machine as well as the parameters, so equal settings can give
  // different headers. 320x240 at 30 is 2304000 samples per second and needs only the first CPU
  // flag; 640x480 at 30 is 9216000 and needs kCpuSse2; 1280x720 at 30 exceeds both limits.
  int32_t loopFilter = ((cpu & kCpuIntegerSse) && sampleRate < 3041281.0) ||
                               ((cpu & kCpuSse2) && sampleRate < 10368001.0)
                           ? 1
                           : 0;
  int32_t maxB = Clamp(p->anchorDistance - 1, 0, 7);
  int32_t x = 1;
  // Simple profile has no B pictures, loop filter, extended motion vectors or DQUANT, so all of
  // these are signalled as 0.
  if (profileLevel < 16) maxB = loopFilter = x = 0;

  if (profileLevel < 48) {
    // The fields below add up to exactly 32 bits; changing one width would shift every later field
    // and overrun the four bytes.
    std::memset(out, 0, 4);
    int32_t pos = 0;
    pos = WriteBitsAt(pos, 2, profileLevel >> 4, out);
    pos = WriteBitsAt(pos, 2, 0, out);
    pos = WriteBitsAt(pos, 3, frmrtq, out);
    pos = WriteBitsAt(pos, 5, bitrtq, out);
    pos = WriteBitsAt(pos, 1, loopFilter, out);
    pos = WriteBitsAt(pos, 1, 0, out);  // RES_X8
    pos = WriteBitsAt(pos, 1, 0, out);  // MULTIRES
    pos = WriteBitsAt(pos, 1, 1, out);  // RES_FASTTX
    pos = WriteBitsAt(pos, 1, 1, out);  // FASTUVMC
    pos = WriteBitsAt(pos, 1, x, out);  // EXTENDED_MV
    pos = WriteBitsAt(pos, 2, x, out);  // DQUANT
    pos = WriteBitsAt(pos, 1, 0, out);  // VSTRANSFORM
    pos = WriteBitsAt(pos, 1, 0, out);  // RES_TRANSTAB
    pos = WriteBitsAt(pos, 1, 1, out);  // OVERLAP
    pos = WriteBitsAt(pos, 1, 0, out);  // SYNCMARKER
    pos = WriteBitsAt(pos, 1, 0, out);  // RANGERED
    pos = WriteBitsAt(pos, 3, maxB, out);
    pos = WriteBitsAt(pos, 2, 2, out);  // QUANTIZER
    pos = WriteBitsAt(pos, 1, 0, out);  // FINTERPFLAG
    WriteBitsAt(pos, 1, 1, out);        // RES_RTM_FLAG
    return 4;
  }

  const bool interlaced = p->progressiveSequence == 0;
  const int32_t codedWidth = Vc1SignalledCodedSize(p->width, false);
  const int32_t codedHeight = Vc1SignalledCodedSize(p->height, interlaced);
  std::memset(out, 0, kCodecPrivateDataMaxBytes);
  int32_t pos = 8;  // leading zero byte
  pos = WriteBitsAt(pos, 32, 0x0000010F, out);
  pos = WriteBitsAt(pos, 2, 3, out);  // PROFILE Advanced
  pos = WriteBitsAt(pos, 3, profileLevel & 7, out);
  pos = WriteBitsAt(pos, 2, 1, out);  // COLORDIFF_FORMAT 4:2:0
  pos = WriteBitsAt(pos, 3, frmrtq, out);
  pos = WriteBitsAt(pos, 5, bitrtq, out);
  pos = WriteBitsAt(pos, 1, 1, out);  // POSTPROCFLAG
  // The field holds half the size less one, so 1920 becomes 959. Vc1SignalledCodedSize returns an
  // even number, which makes the halving exact; twelve bits reach up to 8192.
  pos = WriteBitsAt(pos, 12, codedWidth / 2 - 1, out);
  pos = WriteBitsAt(pos, 12, codedHeight / 2 - 1, out);
  pos = WriteBitsAt(pos, 1, interlaced ? 1 : 0, out);  // PULLDOWN
  pos = WriteBitsAt(pos, 1, interlaced ? 1 : 0, out);  // INTERLACE
  pos = WriteBitsAt(pos, 1, 0, out);                   // TFCNTRFLAG
  pos = WriteBitsAt(pos, 1, 0, out);                   // FINTERPFLAG
  pos = WriteBitsAt(pos, 1, 1, out);                   // reserved
  // PSF 0: decoders refuse the progressive segmented frame mode (ffmpeg cannot open such a
  // stream), and nothing here needs it.
  pos = WriteBitsAt(pos, 1, 0, out);                   // PSF
  pos = WriteBitsAt(pos, 1, 0, out);                   // DISPLAY_EXT
  pos = WriteBitsAt(pos, 1, 0, out);                   // HRD_PARAM_FLAG
  pos = WriteBitsAt(pos, 1, 1, out);                   // stop bit
  // The sequence header ends at bit 89. The skipped seven bits are zero from the memset and put
  // the entry point's start code on a byte boundary.
  pos = 96;
  pos = WriteBitsAt(pos, 32, 0x0000010E, out);
  pos = WriteBitsAt(pos, 1, 0, out);  // BROKEN_LINK
  pos = WriteBitsAt(pos, 1, 1, out);  // CLOSED_ENTRY
  pos = WriteBitsAt(pos, 1, 0, out);  // PANSCAN_FLAG
  pos = WriteBitsAt(pos, 1, 0, out);  // REFDIST_FLAG
  pos = WriteBitsAt(pos, 1, loopFilter, out);
  pos = WriteBitsAt(pos, 1, p->anchorDistance > 1 ? 1 : 0, out);  // FASTUVMC
  pos = WriteBitsAt(pos, 1, 1, out);                              // EXTENDED_MV
  pos = WriteBitsAt(pos, 2, 1, out);                              // DQUANT
  pos = WriteBitsAt(pos, 1, 0, out);                              // VSTRANSFORM
  pos = WriteBitsAt(pos, 1, 1, out);                              // OVERLAP
  pos = WriteBitsAt(pos, 2, 2, out);                              // QUANTIZER
  pos = WriteBitsAt(pos, 1, 0, out);                              // CODED_SIZE_FLAG
  pos = WriteBitsAt(pos, 1, 0, out);                              // EXTENDED_DMV
  pos = WriteBitsAt(pos, 1, 0, out);                              // RANGE_MAPY_FLAG
  pos = WriteBitsAt(pos, 1, 0, out);                              // RANGE_MAPUV_FLAG
  // Ends at bit 146; the last six bits of the 19 bytes stay zero as padding.
  WriteBitsAt(pos, 1, 1, out);                                    // stop bit
  return kCodecPrivateDataMaxBytes;
}
