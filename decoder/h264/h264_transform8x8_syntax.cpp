// The 8x8 transform in the CAVLC macroblock layer (ISO/IEC 14496-10 7.3.5, 7.3.5.1, 7.3.5.3):
// which inter macroblocks may carry transform_size_8x8_flag, the Intra8x8 prediction modes and
// the 8x8 residual as four interleaved 4x4 lists.
#include <cstring>

#include "decoder/h264/h264_decoder_state.h"
#include "decoder/h264/h264_tables.h"

namespace {

// List i4 of an 8x8 block as a 4x4 scan of its own: entry k is the block position of 8x8 scan
// index 4k + i4, so that the lists are decoded straight into the block. Frame scan 0, field 1.
struct InterleavedScans {
  uint8_t scan[2][4][16];
};

const InterleavedScans& Interleaved() {
  static const InterleavedScans scans = [] {
    InterleavedScans s{};
    const uint8_t* const sources[2] = {h264_tables::kZigzag8x8, h264_tables::kFieldScan8x8};
    for (int32_t f = 0; f < 2; ++f)
      for (int32_t i4 = 0; i4 < 4; ++i4)
        for (int32_t k = 0; k < 16; ++k) s.scan[f][i4][k] = sources[f][4 * k + i4];
    return s;
  }();
  return scans;
}

}  // namespace

bool H264PictureDecoder::Impl::InterTransform8x8Allowed() const {
  // A direct quadrant is predicted in 8x8 units only under direct_8x8_inference_flag.
  const bool direct = (mb->typeFlags & kMbDirect) || mb->directMask;
  if (direct && !slice.direct8x8Inference) return false;
  if (mb->typeFlags & kMbDirect) return true;
  if (((mb->typeFlags & kMbShapeMask) >> 4) != 3) return true;
  for (int32_t q = 0; q < 4; ++q)
    if (!(mb->directMask & (1 << q)) && ((mb->subShapes >> (2 * q)) & 3)) return false;
  return true;
}

void H264PictureDecoder::Impl::DecodeIntra8x8Modes() {
  BitReader& r = d->reader;
  const int32_t gw = 4 * w;
  // The neighbours of a quadrant are the 4x4 blocks left of and above its first block, as for
  // a 4x4 block there (an Intra8x8 neighbour keeps its mode in all four of its blocks).
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t bx = 4 * mbX + 2 * (q & 1), by = 4 * mbY + 2 * (q >> 1);
    const int32_t predicted = PredictedIntra4x4Mode(bx, by);
    int32_t mode = predicted;
    if (!r.ReadBit()) {
      const int32_t rem = static_cast<int32_t>(r.ReadBits(3));
      mode = rem < predicted ? rem : rem + 1;
    }
    for (int32_t y = 0; y < 2; ++y) std::memset(&intraModes[(by + y) * gw + bx], mode, 2);
  }
}

bool H264PictureDecoder::Impl::DecodeResidual8x8Cavlc(int32_t q) {
  // 7.3.5.3.2: list i4 of the quadrant holds coefficients 4k + i4 of the 8x8 zigzag scan; each
  // 4x4 block keeps its own total_coeff for the nC of later blocks.
  const int32_t gw = 4 * w;
  int16_t* block = coef.Luma8x8(q);
  const auto& scans = Interleaved().scan[FieldCoded() ? 1 : 0];
  for (int32_t i4 = 0; i4 < 4; ++i4) {
    const int32_t blk = 4 * q + i4;
    const int32_t bx = 4 * mbX + kBlkX[blk], by = 4 * mbY + kBlkY[blk];
    const int32_t n = DecodeResidualBlock(LumaNc(bx, by), 16, 0, block, scans[i4]);
    if (n < 0) return false;
    lumaCount[by * gw + bx] = static_cast<uint8_t>(n);
  }
  return true;
}
