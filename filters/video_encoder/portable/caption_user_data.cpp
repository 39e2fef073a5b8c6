/*
 * Serialises caption pairs into one user data block, choosing between two layouts by format and
 * sub-mode. The caller's buffer must hold the maximum size, because the writer checks only the
 * pair count and not the space.
 */
#include "filters/video_encoder/portable/caption_user_data.h"

#include "include/encoder_params.h"

bool UsesAtscCaptionForm(int32_t encoderFormat, int32_t subMode) {
  return encoderFormat == kFormatMpeg2 && subMode != kSubModeVideoCd && subMode != kSubModeSvcd;
}

int32_t BuildCaptionUserData(int32_t encoderFormat, int32_t subMode, const CaptionPair* pairs, int32_t count,
                             uint8_t out[kCaptionUserDataMaxBytes]) {
  // This cap is what bounds the output: four pairs take 4 + 7 + 12 + 1 = 24 bytes in the longer
  // form.
  if (count > kUserDataMaxPairs) count = kUserDataMaxPairs;
  if (count < 1 || pairs == nullptr) return 0;
  int32_t n = 0;
  out[n++] = 0x00;
  out[n++] = 0x00;
  out[n++] = 0x01;
  out[n++] = 0xB2;  // user_data_start_code
  if (UsesAtscCaptionForm(encoderFormat, subMode)) {
    out[n++] = 'G';
    out[n++] = 'A';
    out[n++] = '9';
    out[n++] = '4';
    out[n++] = 0x03;  // user_data_type_code: cc_data
    // The count shares its byte with the flags; at most four, it cannot reach the upper bits.
    out[n++] = static_cast<uint8_t>(0xC0 | count);  // process_em_data, process_cc_data, cc_count
    out[n++] = 0xFF;  // em_data
    for (int32_t i = 0; i < count; ++i) {
      out[n++] = 0xFC;  // marker bits, cc_valid, cc_type 0 (field 1 Line-21)
      out[n++] = pairs[i].bytes[0];
      out[n++] = pairs[i].bytes[1];
    }
    out[n++] = 0xFF;  // marker bits
  } else {
    out[n++] = 0x11;
    // Two pairs give 6.
    out[n++] = static_cast<uint8_t>(2 * count + 2);  // these two bytes and the pairs
    for (int32_t i = 0; i < count; ++i) {
      out[n++] = pairs[i].bytes[0];
      out[n++] = pairs[i].bytes[1];
    }
  }
  return n;
}
