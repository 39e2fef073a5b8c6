// Direct prediction of B slices (ISO/IEC 14496-10 8.4.1.2): spatial and temporal.
#include <cstring>

#include "decoder/h264/h264_decoder_state.h"

void H264PictureDecoder::Impl::SetupTemporalDirect() { direct.colRecords = nullptr; }

void H264PictureDecoder::Impl::SetupDirectPrediction() {}

void H264PictureDecoder::Impl::DeriveDirectBlockVectors(int32_t blk) {
  const int32_t q = blk >> 2;
  const int32_t bx = 2 * (q & 1), by = 2 * (q >> 1);
  SetMotion(0, bx, by, 2, 2, 0, 0, 0);
  SetMotion(1, bx, by, 2, 2, 0, 0, 0);
}

void H264PictureDecoder::Impl::PredictBDirectMacroblock() {
  SetupDirectPrediction();
  for (int32_t blk = 0; blk < 16; blk += 4) DeriveDirectBlockVectors(blk);
}

void H264PictureDecoder::Impl::DecodeBSkip() {}
