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
  // Implicit: w1 from the distances of the current picture to the two references; a field
  // block measures them between the fields it reads (8.4.2.3).
  s.lumaLogWD = s.chromaLogWD = 5;
  const PictureBuffer* cur = d->currentPicture;
  auto pictureOf = [&](uint8_t code) -> const PictureBuffer* {
    return (code != 0xFF && cur->owner) ? cur->owner->GetPicture(code >> 1) : nullptr;
  };
  auto fill = [&](int32_t kind, auto orderOf, int32_t count0, int32_t count1, int32_t current) {
    for (int32_t i0 = 0; i0 < 32; ++i0)
      for (int32_t i1 = 0; i1 < 32; ++i1) {
        int32_t o0 = 0, o1 = 0;
        const bool both = i0 < count0 && i1 < count1 && orderOf(0, i0, &o0) && orderOf(1, i1, &o1);
        s.implicit[kind][i0][i1] = static_cast<int16_t>(both ? H264ImplicitWeight1(current, o0, o1) : 32);
      }
  };
  const uint8_t* lists[2] = {slice.list0, slice.list1};
  const uint8_t* t = d->refLists;
  const bool fieldPicture = d->pictureStructure != 3;
  if (!fieldPicture) {
    fill(0, [&](int32_t l, int32_t i, int32_t* o) {
      const PictureBuffer* p = pictureOf(lists[l][i]);
      if (p) *o = p->orderKey;
      return p != nullptr;
    }, numRefIdxActive[0], numRefIdxActive[1], cur->orderKey);
  }
  if (!fieldPicture && !d->mbaff) return;
  for (int32_t bottom = 0; bottom < 2; ++bottom) {
    if (fieldPicture && bottom != (d->pictureStructure == 2)) continue;
    const int32_t current = FieldOrder(cur, bottom);
    // Field pictures list fields; a field macroblock's index 2i (2i + 1) names the field of
    // its own (the other) parity of frame i.
    fill(1 + bottom, [&](int32_t l, int32_t i, int32_t* o) {
      // Row i of the parity's columns names the field.
      const uint8_t code = t[4 * i + 2 * bottom + l];
      const PictureBuffer* p = pictureOf(code);
      if (p) *o = FieldOrder(p, code & 1);
      return p != nullptr;
    }, fieldPicture ? numRefIdxActive[0] : 2 * numRefIdxActive[0],
       fieldPicture ? numRefIdxActive[1] : 2 * numRefIdxActive[1], current);
  }
}
