// The slice-data loop of CABAC slices (ISO/IEC 14496-10 7.3.4 with entropy_coding_mode_flag 1):
// mb_skip_flag, the macroblock layer and end_of_slice_flag per macroblock.
#include <cstring>

#include "decoder/h264/h264_cabac_contexts.h"
#include "decoder/h264/h264_decoder_state.h"

const MbRecord* H264PictureDecoder::Impl::NeighbourRecord(int32_t x, int32_t y) const {
  return MbAvailable(x, y) ? records + y * w + x : nullptr;
}

bool H264PictureDecoder::Impl::DecodeMbSkipFlag() {
  const MbRecord* a = NeighbourRecord(mbX - 1, mbY);
  const MbRecord* b = NeighbourRecord(mbX, mbY - 1);
  const int32_t inc = (a && !(a->typeFlags & kMbSkipped)) + (b && !(b->typeFlags & kMbSkipped));
  const int32_t base = slice.sliceType == 1 ? cabac_ctx::kMbSkipB : cabac_ctx::kMbSkipP;
  return CabacBin(base + inc) != 0;
}

void H264PictureDecoder::Impl::DecodeSliceDataCabac() {
  BitReader& r = d->reader;
  const bool intraSlice = slice.sliceType == 2;
  if (slice.cabacInitIdc < 0 || slice.cabacInitIdc > 2) {
    error = true;
    return;
  }
  InitCabacContexts(cabacContexts, intraSlice ? 0 : slice.cabacInitIdc + 1, qp);
  cabac.Start(&r);
  lastQpDelta = 0;
  const int32_t gw = 4 * w;
  for (int32_t addr = slice.firstMb; addr < mbCount; ++addr) {
    StartMacroblock(addr);
    for (auto& grid : absMvd)
      for (int32_t y = 0; y < 4; ++y) std::memset(&grid[(4 * mbY + y) * gw + 4 * mbX], 0, 4 * sizeof(uint16_t));
    if (!intraSlice && DecodeMbSkipFlag()) {
      lastQpDelta = 0;
      if (slice.sliceType == 1) DecodeBSkip();
      else DecodeSkip();
    } else {
      DecodeMacroblockLayerCabac();
      if (error || r.BitsLeft() < 0) {
        // The macroblock's values are unreliable: it is concealed with the rest of the slice.
        sliceOf[addr] = -1;
        error = true;
        return;
      }
      ReconstructMacroblock();
    }
    ++decodedMbs;
    if (cabac.DecodeTerminate()) return;  // end_of_slice_flag
    if (r.BitsLeft() < 0) {
      error = true;
      return;
    }
  }
}
