/*
 * Fills the picture-parameter record with the fields that the codecs share, and builds the record
 * that ends a picture. Both express a lacking surface as kNoSurface: for a negative reference
 * index in the first, for a null picture in the second. The decoder's currentPicture must be set
 * before the first is called, because its index is read directly.
 */
#include "decoder/portable/dxva_picture_parameters.h"

#include <cstring>

#include "decoder/portable/accelerator_callbacks.h"

namespace pp = dxva_picture_parameters;

namespace {
// Writes the low byte first whatever the host's byte order, and drops bits above 16.
void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace

void WriteCommonPictureParameters(const PictureDecoder& d, uint8_t* p, int32_t forward,
                                  int32_t backward) {
  // Clearing comes first, so fields not written below, such as the scan method, read as zero.
  std::memset(p, 0, pp::kSize);
  PutU16(p + pp::kDecodedPictureIndex, static_cast<uint32_t>(d.currentPicture->index));
  PutU16(p + pp::kForwardRefPictureIndex, forward < 0 ? kNoSurface : static_cast<uint32_t>(forward));
  PutU16(p + pp::kBackwardRefPictureIndex, backward < 0 ? kNoSurface : static_cast<uint32_t>(backward));
  PutU16(p + pp::kPicWidthInMBminus1, static_cast<uint32_t>(d.codedWidth / 16 - 1));
  // A field picture counts its height in rows of field macroblocks.
  const int32_t rowHeight = d.pictureStructure == 3 ? 16 : 32;
  // For a coded height of 480, a frame gives 480 / 16 - 1 = 29 and a field 480 / 32 - 1 = 14.
  PutU16(p + pp::kPicHeightInMBminus1, static_cast<uint32_t>(d.codedHeight / rowHeight - 1));
  p[pp::kMacroblockWidthMinus1] = 15;
  p[pp::kMacroblockHeightMinus1] = 15;
  p[pp::kBlockWidthMinus1] = 7;
  p[pp::kBlockHeightMinus1] = 7;
  p[pp::kBPPminus1] = 7;
  p[pp::kPicStructure] = static_cast<uint8_t>(d.pictureStructure);
  p[pp::kSecondField] = static_cast<uint8_t>(d.secondField);
  p[pp::kPicIntra] = d.codingType == 1 ? 1 : 0;
  p[pp::kPicBackwardPrediction] = d.codingType == 3 ? 1 : 0;
  p[pp::kChromaFormat] = 1;
  p[pp::kPicScanFixed] = 1;
  PutU16(p + pp::kBitstreamFcodes, 0xFFFF);
}

AcceleratorPictureEnd MakePictureEnd(const PictureBuffer* decoded, const PictureBuffer* shown) {
  AcceleratorPictureEnd end{};
  end.decodedIndex = decoded ? static_cast<uint16_t>(decoded->index) : kNoSurface;
  end.shownIndex = shown ? static_cast<uint16_t>(shown->index) : kNoSurface;
  // With no picture to show, the three display flags stay zero.
  if (shown) {
    end.progressiveFrame = shown->progressiveFrame;
    end.topFieldFirst = shown->topFieldFirst;
    end.repeatFirstField = shown->repeatFirstField;
  }
  return end;
}
