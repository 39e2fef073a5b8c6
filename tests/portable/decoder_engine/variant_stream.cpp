/*
 * Encodes nine synthetic pictures with the encoder's test driver and returns the resulting stream,
 * or an empty vector when encoding fails. A hook in the configuration rewrites the macroblock
 * records, deriving directions and vectors from the macroblock's position, so they are the same on
 * each run.
 */
#include "variant_stream.h"

#include "encoder/core/macroblock_record.h"
#include "tests/portable/encoder_core/picture_driver.h"

std::vector<uint8_t> MakeVariantStream(int32_t anchorDistance, bool fieldDct, int32_t rateMode) {
  const int32_t width = 352, height = 288, mbWidth = width / 16, mbHeight = height / 16;
  DriverConfig config;
  config.format = kFormatMpeg2Variant;
  config.width = width;
  config.height = height;
  config.gopLength = 6;
  config.anchorDistance = anchorDistance;
  config.rateMode = rateMode;
  config.bitRate = 3000000;
  config.progressiveSequence = fieldDct ? 0 : 1;
  config.fieldDct = fieldDct;
  config.adjustRecords = [&](EncodeFrame* f, int32_t, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
      MacroblockRecord& r = f->macroblocks[k];
      if (r.flags & kMbIntra) continue;
      const int32_t x = k % mbWidth, y = k / mbWidth;
      // The variant's references have no padding: vectors stay inside the picture.
      if (x == 0 || y == 0 || x == mbWidth - 1 || y == mbHeight - 1) continue;
      // Two of three macroblocks along a row get a forward vector, from -2 to 2 across and -1 to 1
      // down.
      if (f->pictureType == 2 && (x + y) % 3 != 1) {
        r.flags |= kMbForward;
        r.forwardVector = PackVector((x % 5) - 2, (y % 3) - 1);
      }
      if (f->pictureType == 3 && (x + y) % 4 != 0) {
        // Position (4, 1) has sum 5 and uses both directions; (5, 1) goes forward and (4, 2)
        // backward.
        const int32_t directions = (x + y) % 4 == 1 ? kMbForward | kMbBackward : (y % 2 ? kMbForward : kMbBackward);
        r.flags = (r.flags & ~(kMbForward | kMbBackward)) | directions;
        r.forwardVector = PackVector(x % 3, -1);
        r.backwardVector = PackVector(-(x % 3), 1);
      }
    }
  };
  EncoderTestDriver driver(config);
  if (!driver.Encode(MakeSyntheticPictures(width, height, 9))) return {};
  return driver.stream();
}
