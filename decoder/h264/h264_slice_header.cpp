// Slice headers and prediction-weight tables (ISO/IEC 14496-10 7.3.3, 7.3.3.1, 7.3.3.2,
// 7.3.3.3), read with the parameter sets the slice names.
#include <cstring>

#include "decoder/h264/h264_header_decoder.h"

namespace {
bool BitsRemain(const BitReader& r) { return r.BitsLeft() > 0; }
// Exactly zero bits left still passes, as the field just read may be the last; only a read past
// the end makes the count negative.
bool OutOfBits(const BitReader& r) { return r.BitsLeft() < 0; }
}  // namespace

// Reads the three fields that need no parameter set, so that the set can be looked up before the
// rest is read. ParseSliceHeaderPictureFields goes on from the bit where this stops.
bool H264HeaderDecoder::ParseSliceHeaderStart(SliceHeader* h) {
  BitReader& r = reader;
  const uint32_t firstMb = r.ReadUE();
  uint32_t type = r.ReadUE();
  const uint32_t ppsId = r.ReadUE();
  if (firstMb > 0xFFFF || type > 9 || ppsId >= uint32_t(kH264PpsCount)) return false;
  if (type >= 5) type -= 5;
  // SP and SI slices are not decoded.
  if (type > 2) return false;
  h->firstMbInSlice = int32_t(firstMb);
  h->sliceType = type == 0 ? kH264SliceP : type == 1 ? kH264SliceB : kH264SliceI;
  h->picParameterSetId = int32_t(ppsId);
  return BitsRemain(r);
}

// Reads the fields that tell one picture from the next; IsNewPicture stops after them. The caller
// must have set nalUnitType and nalRefIdc and run ParseSliceHeaderStart on the same reader.
bool H264HeaderDecoder::ParseSliceHeaderPictureFields(SliceHeader* h) {
  BitReader& r = reader;
  const PicParamSet* ppsp = PpsOfSlice(h->picParameterSetId);
  if (!ppsp) return false;
  const PicParamSet& pps = *ppsp;
  const SeqParamSet& sps = *FindSps(pps.seqParameterSetId);
  const bool idr = h->nalUnitType == 5;
  // An IDR picture is all I slices; a non-reference IDR cannot exist (7.4.1).
  if (idr && (h->sliceType != kH264SliceI || h->nalRefIdc == 0)) return false;
  h->frameNum = int32_t(r.ReadBits(sps.log2MaxFrameNum));
  h->fieldPicFlag = 0;
  h->bottomFieldFlag = -1;
  if (!sps.frameMbsOnlyFlag) {
    h->fieldPicFlag = int32_t(r.ReadBit());
    if (h->fieldPicFlag) h->bottomFieldFlag = int32_t(r.ReadBit());
  }
  h->idrPicId = 0;
  // Two IDR pictures in a row may agree in every other field, so IsNewPicture compares this id as
  // well.
  if (idr) {
    const uint32_t idrId = r.ReadUE();
    if (idrId > 65535) return false;
    h->idrPicId = int32_t(idrId);
  }
  h->picOrderCntLsb = 0;
  h->deltaPicOrderCnt0 = 0;
  h->deltaPicOrderCntBottom = 0;
  // Type 0 sends the low bits of the order count, type 1 sends corrections to a computed count,
  // and type 2 sends nothing and keeps the zeros set above.
  if (sps.picOrderCntType == 0) {
    h->picOrderCntLsb = int32_t(r.ReadBits(sps.log2MaxPicOrderCntLsb));
    if (pps.picOrderPresentFlag && !h->fieldPicFlag) h->deltaPicOrderCntBottom = r.ReadSE();
  } else if (sps.picOrderCntType == 1 && !sps.deltaPicOrderAlwaysZeroFlag) {
    h->deltaPicOrderCnt0 = r.ReadSE();
    if (pps.picOrderPresentFlag && !h->fieldPicFlag) h->deltaPicOrderCntBottom = r.ReadSE();
  }
  // The standard's range for both fields starts one above INT32_MIN, whose negation would
  // overflow.
  if (h->deltaPicOrderCntBottom == INT32_MIN || h->deltaPicOrderCnt0 == INT32_MIN) return false;
  return !OutOfBits(r);
}

// Reads the header to its end, in bitstream order, since the presence of later fields depends on
// earlier ones. On false the header is only partly filled, and StartSlicePicture does not apply
// it.
bool H264HeaderDecoder::ParseSliceHeaderRest(SliceHeader* h) {
  if (!ParseSliceHeaderPictureFields(h)) return false;
  BitReader& r = reader;
  const PicParamSet& pps = *PpsOfSlice(h->picParameterSetId);
  const bool idr = h->nalUnitType == 5;
  h->redundantPicCnt = 0;
  if (pps.redundantPicCntPresentFlag) {
    const uint32_t count = r.ReadUE();
    if (count > 127) return false;
    h->redundantPicCnt = int32_t(count);
  }
  h->directSpatialMvPredFlag = 0;
  if (h->sliceType == kH264SliceB) h->directSpatialMvPredFlag = int32_t(r.ReadBit());
  h->numRefIdxActive[0] = pps.numRefIdxL0Active;
  h->numRefIdxActive[1] = pps.numRefIdxL1Active;
  if (h->sliceType != kH264SliceI) {
    if (r.ReadBit()) {
      h->numRefIdxActive[0] = int32_t(r.ReadUE() + 1);
      if (h->sliceType == kH264SliceB) h->numRefIdxActive[1] = int32_t(r.ReadUE() + 1);
    }
    // 7.4.3: at most 16 entries in a frame, 32 in a field picture.
    const uint32_t limit = h->fieldPicFlag ? kH264MaxRefIdxField : kH264MaxRefIdxFrame;
    const int32_t lists = h->sliceType == kH264SliceB ? 2 : 1;
    for (int32_t x = 0; x < lists; ++x) {
      // The subtraction is unsigned, so a count of 0 wraps to 0xFFFFFFFF and is refused; with a
      // limit of 16, a count of 16 gives 15 and passes. Defaults from the picture set are tested
      // too, as one that suits a field may be too large for a frame.
      if (uint32_t(h->numRefIdxActive[x]) - 1 >= limit) return false;
    }
  }
  if (OutOfBits(r)) return false;
  h->refPicListReorderingFlag[0] = h->refPicListReorderingFlag[1] = 0;
  h->reorderCount[0] = h->reorderCount[1] = 0;
  if (h->sliceType != kH264SliceI) {
    const int32_t lists = h->sliceType == kH264SliceB ? 2 : 1;
    for (int32_t x = 0; x < lists; ++x) {
      h->refPicListReorderingFlag[x] = int32_t(r.ReadBit());
      if (!h->refPicListReorderingFlag[x]) continue;
      // Each active entry can be moved once; more commands than that are no valid list.
      const int32_t maxEntries = h->numRefIdxActive[x] + 1;
      for (int32_t n = 0;; ++n) {
        // The bound includes the end command: two active entries allow two moves and the end.
        if (n >= maxEntries) return false;
        ReorderEntry& e = h->reorder[x][n];
        const uint32_t idc = r.ReadUE();
        e.idc = int32_t(idc > 3 ? 4 : idc);
        e.absDiffPicNum = 0;
        e.longTermPicNum = 0;
        if (idc == 0 || idc == 1) {
          const uint32_t diff = r.ReadUE();
          if (diff >= (1u << 17)) return false;
          e.absDiffPicNum = int32_t(diff + 1);
        } else if (idc == 2) {
          e.longTermPicNum = int32_t(r.ReadUE() & 0xFFFF);
        } else if (idc != 3) {
          return false;
        }
        if (OutOfBits(r)) return false;
        if (idc == 3) {
          // The end command is counted, so a flagged list without moves has a count of 1 and an
          // unflagged list 0.
          h->reorderCount[x] = n + 1;
          break;
        }
      }
    }
  }
  // A weightedBipredIdc of 2 means implicit weights, derived from order counts, so no table is in
  // the header then.
  if ((pps.weightedPredFlag && h->sliceType == kH264SliceP) ||
      (pps.weightedBipredIdc == 1 && h->sliceType == kH264SliceB)) {
    if (h->weightTable) {
      if (!ParsePredWeightTable(h, pps) || OutOfBits(r)) return false;
    } else {
      // Without an area the table is still read past, so the fields behind it stay in place.
      uint8_t discard[h264_weights::kTableBytes];
      // The copy leaves the caller's null weightTable alone, while the shared reader still moves
      // past the table.
      SliceHeader copy = *h;
      copy.weightTable = discard;
      if (!ParsePredWeightTable(&copy, pps) || OutOfBits(r)) return false;
    }
  }
  h->longTermReferenceFlag = 0;
  h->adaptiveRefPicMarking = 0;
  h->mmcoCount = 0;
  if (h->nalRefIdc) {
    if (idr) {
      r.SkipBits(1);  // no_output_of_prior_pics_flag
      h->longTermReferenceFlag = int32_t(r.ReadBit());
    } else if (r.ReadBit()) {
      // Adaptive marking: operation 1 (a short-term picture no longer used) is applied; the
      // long-term operations and 5 are refused, as no long-term references exist.
      h->adaptiveRefPicMarking = 1;
      for (;;) {
        const uint32_t op = r.ReadUE();
        if (op == 0) break;
        // The end command has already left the loop, so a full list followed by its end is
        // accepted; one more command is refused before it is written.
        if (op != 1 || h->mmcoCount >= kH264MaxMmcoCommands) return false;
        const uint32_t difference = r.ReadUE();
        if (difference >= (1u << 17) || OutOfBits(r)) return false;
        h->mmcoDifferenceOfPicNums[h->mmcoCount++] = int32_t(difference + 1);
      }
    }
    if (OutOfBits(r)) return false;
  }
  h->cabacInitIdc = 0;
  if (pps.entropyCodingModeFlag && h->sliceType != kH264SliceI) {
    const uint32_t idc = r.ReadUE();
    if (idc > 2) return false;
    h->cabacInitIdc = int32_t(idc);
  }
  h->sliceQpDelta = r.ReadSE();
  // The slice's quantiser must lie in 0 to 51: with picInitQp 26, deltas from -26 to 25 pass.
  if (pps.picInitQp + h->sliceQpDelta < 0 || pps.picInitQp + h->sliceQpDelta > 51) return false;
  h->disableDeblockingFilterIdc = 0;
  h->sliceAlphaC0Offset = h->sliceBetaOffset = 0;
  if (pps.deblockingFilterControlPresentFlag) {
    const uint32_t idc = r.ReadUE();
    if (idc > 2) return false;
    h->disableDeblockingFilterIdc = int32_t(idc);
    // A value of 1 turns the filter off, so no offsets follow. Otherwise the header holds half of
    // each offset: 6 is stored as 12.
    if (idc != 1) {
      const int32_t alpha = r.ReadSE(), beta = r.ReadSE();
      if (alpha < -6 || alpha > 6 || beta < -6 || beta > 6) return false;
      h->sliceAlphaC0Offset = 2 * alpha;
      h->sliceBetaOffset = 2 * beta;
    }
  }
  // CABAC data starts on a byte boundary, CAVLC data at the very next bit, so the position is
  // taken after this step.
  if (pps.entropyCodingModeFlag) r.AlignToByte();
  h->sliceDataBitPosition = int32_t(r.BitsConsumed());
  return BitsRemain(r);
}

// Fills h->weightTable, which needs room for kTableBytes. Just the active entries of the slice's
// own lists are written, so the other bytes keep what they held, and a false return may leave the
// table half filled.
bool H264HeaderDecoder::ParsePredWeightTable(SliceHeader* h, const PicParamSet& pps) {
  namespace w = h264_weights;
  BitReader& r = reader;
  uint8_t* t = h->weightTable;
  const uint32_t lumaDenom = r.ReadUE(), chromaDenom = r.ReadUE();
  if (lumaDenom > 7 || chromaDenom > 7) return false;
  t[w::kLumaDenom] = uint8_t(lumaDenom);
  t[w::kChromaDenom] = uint8_t(chromaDenom);
  const int32_t lists = h->sliceType == kH264SliceB ? 2 : 1;
  for (int32_t x = 0; x < lists; ++x) {
    for (int32_t i = 0; i < h->numRefIdxActive[x]; ++i) {
      // Entries without a flag keep the weight that scales by one: denominator 5 gives 32, and 32
      // / 2^5 is 1.
      int32_t weight[3] = {1 << lumaDenom, 1 << chromaDenom, 1 << chromaDenom};
      int32_t offset[3] = {0, 0, 0};
      const uint32_t lumaFlag = r.ReadBit();
      if (lumaFlag) {
        weight[0] = r.ReadSE();
        offset[0] = r.ReadSE();
      }
      const uint32_t chromaFlag = r.ReadBit();
      if (chromaFlag) {
        for (int32_t c = 1; c < 3; ++c) {
          weight[c] = r.ReadSE();
          offset[c] = r.ReadSE();
        }
      }
      for (int32_t c = 0; c < 3; ++c) {
        // The upper limit is 128 rather than 127 because the neutral weight for denominator 7 is 1
        // << 7.
        if (weight[c] < -128 || weight[c] > 128 || offset[c] < -128 || offset[c] > 127) {
          return false;
        }
      }
      if (OutOfBits(r)) return false;
      // Entries past the table's end are read and range-checked but not stored, so that the reader
      // stays in step.
      if (i >= w::kEntries) continue;
      t[x ? w::FlagsL1(i) : w::FlagsL0(i)] = uint8_t(lumaFlag);
      t[(x ? w::FlagsL1(i) : w::FlagsL0(i)) + 1] = uint8_t(chromaFlag);
      for (int32_t c = 0; c < 3; ++c) {
        // The cast keeps the low eight bits, so -1 becomes 255. Both 128 and -128 become 0x80; the
        // flag bytes show whether a weight was sent.
        t[x ? w::WeightL1(i, c) : w::WeightL0(i, c)] = uint8_t(weight[c]);
        t[x ? w::OffsetL1(i, c) : w::OffsetL0(i, c)] = uint8_t(offset[c]);
      }
    }
  }
  return true;
}

// Copies a parsed header into the decoder's state. The sets are activated first, because the
// field, mbaff and order count decisions below read members that ActivateSps sets.
void H264HeaderDecoder::ApplySliceHeader(const SliceHeader& h) {
  const PicParamSet* pps = PpsOfSlice(h.picParameterSetId);
  if (pps) {
    const SeqParamSet* sps = FindSps(pps->seqParameterSetId);
    ActivateSps(*sps);
    ActivatePps(*pps);
  }
  sliceTypeOfHeader = h.sliceType;
  codingType = h.sliceType == kH264SliceP ? 2 : h.sliceType == kH264SliceB ? 3 : 1;
  frameNum = h.frameNum;
  if (frameMbsOnlyFlag || !h.fieldPicFlag) {
    pictureStructure = 3;
    mbaff = mbAdaptiveFrameFieldFlag;
  } else {
    mbaff = 0;
    pictureStructure = h.bottomFieldFlag == 1 ? 2 : 1;
  }
  // In an mbaff frame the header counts macroblock pairs, so 10 means macroblock 20; field
  // pictures are doubled here in the same way.
  firstMb = (mbaff || pictureStructure != 3) ? 2 * h.firstMbInSlice : h.firstMbInSlice;
  // A frame of field macroblock pairs is interlaced; a frame coded as a frame is not, even in a
  // stream that may code fields (the field pairs are marked by the stream parser).
  progressiveFrame = pictureStructure == 3 && !mbaff;
  if (picOrderCntType == 0) {
    pocValue = h.picOrderCntLsb;
  } else if (picOrderCntType == 2) {
    pocValue = h.frameNum;
  }
  // The stream parser replaces this by the order of the frame's field order counts.
  topFieldFirst = h.deltaPicOrderCntBottom >= 0;
  deltaPicOrderCnt0 = h.deltaPicOrderCnt0;
  deltaPicOrderCntBottom = h.deltaPicOrderCntBottom;
  numRefIdxActive[0] = h.numRefIdxActive[0];
  numRefIdxActive[1] = h.numRefIdxActive[1];
  directSpatialMvPredFlag = h.directSpatialMvPredFlag;
  cabacInitIdc = h.cabacInitIdc;
  sliceQpDelta = h.sliceQpDelta;
  disableDeblockingFilterIdc = h.disableDeblockingFilterIdc;
  sliceAlphaC0Offset = h.sliceAlphaC0Offset;
  sliceBetaOffset = h.sliceBetaOffset;
  sliceDataBitPosition = h.sliceDataBitPosition;
}
