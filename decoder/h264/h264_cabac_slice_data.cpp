// The slice-data loop of CABAC slices (ISO/IEC 14496-10 7.3.4 with entropy_coding_mode_flag 1):
// mb_skip_flag, the macroblock layer and end_of_slice_flag per macroblock.
#include <cstring>

#include "decoder/h264/h264_cabac_contexts.h"
#include "decoder/h264/h264_decoder_state.h"

const MbRecord* H264PictureDecoder::Impl::NeighbourRecord(int32_t x, int32_t y) const {
  return MbAvailable(x, y) ? records + y * w + x : nullptr;
}

bool H264PictureDecoder::Impl::DecodeMbSkipFlag() {
  const MbRecord* a = MbNeighbourA();
  const MbRecord* b = MbNeighbourB();
  const int32_t inc = (a && !(a->typeFlags & kMbSkipped)) + (b && !(b->typeFlags & kMbSkipped));
  const int32_t base = slice.sliceType == 1 ? cabac_ctx::kMbSkipB : cabac_ctx::kMbSkipP;
  return CabacBin(base + inc) != 0;
}

bool H264PictureDecoder::Impl::DecodeMbFieldFlagCabac() {
  const int32_t top = 2 * (mbY >> 1) * w + mbX;
  const bool left = mbX > 0 && sliceOf[top - 1] == sliceIndex && (records[top - 1].typeFlags & kMbField);
  const bool up = top >= 2 * w && sliceOf[top - 2 * w] == sliceIndex && (records[top - 2 * w].typeFlags & kMbField);
  return CabacBin(cabac_ctx::kMbField + (left ? 1 : 0) + (up ? 1 : 0)) != 0;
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
  bool bottomSkipKnown = false, bottomSkipped = false;
  for (int32_t addr = slice.firstMb; addr < mbCount; ++addr) {
    bool skipped = false;
    if (mbaff && !(addr & 1)) {
      // The pair's field flag: the skip flags' increments use the inferred one; a skipped top
      // macroblock takes that of a coded bottom one, whose skip flag and field flag follow.
      SetMbPosition(addr);
      fieldMb = InferredFieldFlag();
      bottomSkipKnown = false;
      StartMacroblock(addr);
      skipped = !intraSlice && DecodeMbSkipFlag();
      if (skipped) {
        mb->typeFlags |= kMbSkipped;
        SetMbPosition(addr + 1);
        bottomSkipKnown = true;
        bottomSkipped = DecodeMbSkipFlag();
        if (!bottomSkipped) fieldMb = DecodeMbFieldFlagCabac();
      } else {
        fieldMb = DecodeMbFieldFlagCabac();
      }
    } else if (mbaff && bottomSkipKnown) {
      skipped = bottomSkipped;
    }
    StartMacroblock(addr);
    for (auto& grid : absMvd)
      for (int32_t y = 0; y < 4; ++y) std::memset(&grid[(4 * mbY + y) * gw + 4 * mbX], 0, 4 * sizeof(uint16_t));
    if (!mbaff || ((addr & 1) && !bottomSkipKnown)) skipped = !intraSlice && DecodeMbSkipFlag();
    if (skipped) {
      lastQpDelta = 0;
      if (slice.sliceType == 1) DecodeBSkip();
      else DecodeSkip();
    } else {
      DecodeMacroblockLayerCabac();
      cabac.SyncReader();
      if (error || r.BitsLeft() < 0) {
        // The macroblock's values are unreliable: it is concealed with the rest of the slice.
        sliceOf[mbAddr] = -1;
        error = true;
        CompleteMotionGrids();
        return;
      }
      CompleteMotionGrids();
      ReconstructMacroblock();
    }
    ++decodedMbs;
    // In an MBAFF frame a slice ends after a bottom macroblock only.
    if (mbaff && !(addr & 1)) continue;
    if (cabac.DecodeTerminate()) return;  // end_of_slice_flag
    cabac.SyncReader();
    if (r.BitsLeft() < 0) {
      error = true;
      return;
    }
  }
}
