// Weighted-prediction tables of a slice (ISO/IEC 14496-10 8.4.2.3): explicit from the parsed
// pred_weight_table, implicit from the picture distances. Weights are kept in 16 bits: the
// default weight 1 << 7 and the implicit 128 do not fit a signed byte.
#include <algorithm>
#include <cstdlib>

#include "decoder/h264/h264_decoder_state.h"

namespace {

int32_t SignedByte(uint8_t v) { return static_cast<int8_t>(v); }

}  // namespace

void H264PictureDecoder::Impl::BuildWeightTables() {
  namespace wt = h264_weights;
  H264SliceWeights& s = weights;
  s.mode = 0;
  if (slice.sliceType == 0 && slice.weightedPred) s.mode = 1;
  if (slice.sliceType == 1 && (slice.weightedBipredIdc == 1 || slice.weightedBipredIdc == 2))
    s.mode = slice.weightedBipredIdc;
  if (s.mode == 1) {
    const uint8_t* t = d->weightTable;
    s.lumaLogWD = t[wt::kLumaDenom];
    s.chromaLogWD = t[wt::kChromaDenom];
    for (int32_t list = 0; list < 2; ++list)
      for (int32_t i = 0; i < 32; ++i) {
        const bool inTable = i < wt::kEntries && i < numRefIdxActive[list];
        const int32_t flags = inTable ? (list ? wt::FlagsL1(i) : wt::FlagsL0(i)) : -1;
        const bool lumaFlag = flags >= 0 && t[flags], chromaFlag = flags >= 0 && t[flags + 1];
        auto weightOf = [&](int32_t c) { return list ? t[wt::WeightL1(i, c)] : t[wt::WeightL0(i, c)]; };
        auto offsetOf = [&](int32_t c) { return list ? t[wt::OffsetL1(i, c)] : t[wt::OffsetL0(i, c)]; };
        s.luma[list][i].weight = static_cast<int16_t>(lumaFlag ? SignedByte(weightOf(0)) : 1 << s.lumaLogWD);
        s.luma[list][i].offset = static_cast<int16_t>(lumaFlag ? SignedByte(offsetOf(0)) : 0);
        for (int32_t c = 0; c < 2; ++c) {
          s.chroma[list][i][c].weight =
              static_cast<int16_t>(chromaFlag ? SignedByte(weightOf(1 + c)) : 1 << s.chromaLogWD);
          s.chroma[list][i][c].offset = static_cast<int16_t>(chromaFlag ? SignedByte(offsetOf(1 + c)) : 0);
        }
      }
    return;
  }
  if (s.mode != 2) return;
  // Implicit: w1 from the distance of the current picture to the two references.
  s.lumaLogWD = s.chromaLogWD = 5;
  const PictureBuffer* cur = d->currentPicture;
  auto pictureOf = [&](uint8_t code) -> const PictureBuffer* {
    return (code != 0xFF && cur->owner) ? cur->owner->GetPicture(code >> 1) : nullptr;
  };
  for (int32_t i0 = 0; i0 < 32; ++i0)
    for (int32_t i1 = 0; i1 < 32; ++i1) {
      int32_t w1 = 32;
      const PictureBuffer* p0 = i0 < numRefIdxActive[0] ? pictureOf(slice.list0[i0]) : nullptr;
      const PictureBuffer* p1 = i1 < numRefIdxActive[1] ? pictureOf(slice.list1[i1]) : nullptr;
      if (p0 && p1) {
        const int32_t tb = std::clamp(cur->orderKey - p0->orderKey, -128, 127);
        const int32_t td = std::clamp(p1->orderKey - p0->orderKey, -128, 127);
        if (td != 0) {
          const int32_t tx = (16384 + std::abs(td / 2)) / td;
          const int32_t scale = std::clamp((tb * tx + 32) >> 6, -1024, 1023);
          if ((scale >> 2) >= -64 && (scale >> 2) <= 128) w1 = scale >> 2;
        }
      }
      s.implicit[i0][i1] = static_cast<int16_t>(w1);
    }
}
