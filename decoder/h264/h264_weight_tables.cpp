// Weighted-prediction tables of a slice (ISO/IEC 14496-10 8.4.2.3): explicit from the parsed
// pred_weight_table, implicit from the picture distances.
#include "decoder/h264/h264_decoder_state.h"
#include "decoder/h264/h264_weighted_prediction.h"

void H264FillExplicitWeights(const uint8_t* t, const int32_t count[2], H264SliceWeights* s) {
  namespace wt = h264_weights;
  s->lumaLogWD = t[wt::kLumaDenom];
  s->chromaLogWD = t[wt::kChromaDenom];
  for (int32_t list = 0; list < 2; ++list)
    for (int32_t i = 0; i < 32; ++i) {
      const bool inTable = i < wt::kEntries && i < count[list];
      const int32_t flags = inTable ? (list ? wt::FlagsL1(i) : wt::FlagsL0(i)) : -1;
      const bool lumaFlag = flags >= 0 && t[flags], chromaFlag = flags >= 0 && t[flags + 1];
      // Each byte holds a signed value; the defaults are computed, as 1 << 7 is no byte.
      auto weightOf = [&](int32_t c) { return static_cast<int8_t>(list ? t[wt::WeightL1(i, c)] : t[wt::WeightL0(i, c)]); };
      auto offsetOf = [&](int32_t c) { return static_cast<int8_t>(list ? t[wt::OffsetL1(i, c)] : t[wt::OffsetL0(i, c)]); };
      s->luma[list][i].weight = static_cast<int16_t>(lumaFlag ? weightOf(0) : 1 << s->lumaLogWD);
      s->luma[list][i].offset = static_cast<int16_t>(lumaFlag ? offsetOf(0) : 0);
      for (int32_t c = 0; c < 2; ++c) {
        s->chroma[list][i][c].weight = static_cast<int16_t>(chromaFlag ? weightOf(1 + c) : 1 << s->chromaLogWD);
        s->chroma[list][i][c].offset = static_cast<int16_t>(chromaFlag ? offsetOf(1 + c) : 0);
      }
    }
}

void H264BuildColToList0(const uint8_t* colPictures, const uint8_t* list0Pictures, int32_t list0Count,
                         int8_t* map) {
  for (int32_t r = 0; r < 32; ++r) {
    int32_t found = -1;
    if (colPictures[r] != 0xFF)
      for (int32_t i = 0; i < list0Count && i < 32; ++i)
        if (list0Pictures[i] == colPictures[r]) {
          found = i;
          break;
        }
    map[r] = static_cast<int8_t>(found);
  }
}

void H264PictureDecoder::Impl::BuildWeightTables() {
  H264SliceWeights& s = weights;
  s.mode = 0;
  if (slice.sliceType == 0 && slice.weightedPred) s.mode = 1;
  if (slice.sliceType == 1 && (slice.weightedBipredIdc == 1 || slice.weightedBipredIdc == 2))
    s.mode = slice.weightedBipredIdc;
  if (s.mode == 1) {
    H264FillExplicitWeights(d->weightTable, numRefIdxActive, &s);
    return;
  }
  if (s.mode != 2) return;
  // Implicit: w1 from the distances of the current picture to the two references.
  s.lumaLogWD = s.chromaLogWD = 5;
  const PictureBuffer* cur = d->currentPicture;
  auto pictureOf = [&](uint8_t code) -> const PictureBuffer* {
    return (code != 0xFF && cur->owner) ? cur->owner->GetPicture(code >> 1) : nullptr;
  };
  for (int32_t i0 = 0; i0 < 32; ++i0)
    for (int32_t i1 = 0; i1 < 32; ++i1) {
      const PictureBuffer* p0 = i0 < numRefIdxActive[0] ? pictureOf(slice.list0[i0]) : nullptr;
      const PictureBuffer* p1 = i1 < numRefIdxActive[1] ? pictureOf(slice.list1[i1]) : nullptr;
      s.implicit[i0][i1] =
          static_cast<int16_t>(p0 && p1 ? H264ImplicitWeight1(cur->orderKey, p0->orderKey, p1->orderKey) : 32);
    }
}
