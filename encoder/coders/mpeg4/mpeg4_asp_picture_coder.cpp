// The MPEG-quantisation class of the MPEG-4 part 2 coder: the layer header's matrices and the
// framework's MPEG block coding, whose quantiser tables carry the MPEG-4 DC scalers.
#include "encoder/coders/mpeg4/mpeg4_picture_coder.h"
#include "encoder/core/mpeg_vlc_tables.h"

namespace {

void WriteMatrix(BitWriter* bw, const uint8_t* raster) {
  for (int32_t i = 0; i < 64; ++i) bw->PutBits(raster[kZigzagScanRaster[i]], 8);
}

}  // namespace

void Mpeg4AspPictureCoder::WriteQuantisationFields() {
  BitWriter& bw = bitWriter_;
  const EncoderParams& p = *params_;
  bw.PutBits(1, 1);  // quant_type: MPEG
  // The matrices in force (the loaded ones, else the standard's defaults, which need no load).
  const bool loadIntra = p.loadIntraMatrix != 0 && p.intraMatrix != nullptr;
  const bool loadNonIntra = p.loadNonIntraMatrix != 0 && p.nonIntraMatrix != nullptr;
  bw.PutBits(loadIntra ? 1 : 0, 1);
  if (loadIntra) WriteMatrix(&bw, p.derived.intraMatrix);
  bw.PutBits(loadNonIntra ? 1 : 0, 1);
  if (loadNonIntra) WriteMatrix(&bw, p.derived.nonIntraMatrix);
}

int32_t Mpeg4AspPictureCoder::CodeIntraBlocks(MacroblockRecord* record) {
  return CodeIntraBlocksScaledDc(record);
}

void Mpeg4AspPictureCoder::ReconstructIntra(uint8_t* luma, uint8_t* chroma, MacroblockRecord* record) {
  Mpeg2PictureCoder::ReconstructIntra(luma, chroma, record);
}

void Mpeg4AspPictureCoder::ReconstructInter(uint8_t* luma, uint8_t* chroma, MacroblockRecord* record,
                                            int32_t pattern) {
  Mpeg2PictureCoder::ReconstructInter(luma, chroma, record, pattern);
}
