// The records of H.264 sequence and picture parameter sets and of a slice header, as the
// header layer parses them (ISO/IEC 14496-10 7.3.2.1, 7.3.2.2, E.1.1, 7.3.3). The picture
// decoder keeps the fields of the active sets; the stream parser keeps every set by its id.
#pragma once
#include <cstdint>

constexpr int32_t kH264SpsCount = 32;
constexpr int32_t kH264PpsCount = 256;
// 7.4.3: num_ref_idx_active is at most 16 in a frame and 32 in a field picture; a list's
// reordering holds at most one command per active entry plus its end mark.
constexpr int32_t kH264MaxRefIdxFrame = 16;
constexpr int32_t kH264MaxRefIdxField = 32;
constexpr int32_t kH264MaxReorderCommands = kH264MaxRefIdxField + 1;
// Operation 1 can name each of up to 16 reference frames (32 fields) once.
constexpr int32_t kH264MaxMmcoCommands = 32;

struct SeqParamSet {
  int32_t valid;  // 0 until a set with this id has been parsed
  int32_t profileIdc;
  int32_t constraintByte;
  int32_t levelIdc;
  int32_t seqParameterSetId;
  int32_t seqScalingMatrixPresentFlag;
  int32_t log2MaxFrameNum;
  int32_t picOrderCntType;
  int32_t log2MaxPicOrderCntLsb;
  int32_t deltaPicOrderAlwaysZeroFlag;
  int32_t offsetForNonRefPic;
  int32_t offsetForTopToBottomField;
  int32_t numRefFramesInPicOrderCntCycle;
  int32_t offsetForRefFrame[256];
  int32_t numRefFrames;
  int32_t gapsInFrameNumValueAllowedFlag;
  int32_t widthMbs;
  int32_t heightMbs;  // frame macroblock rows
  int32_t frameMbsOnlyFlag;
  int32_t mbAdaptiveFrameFieldFlag;
  int32_t direct8x8InferenceFlag;
  int32_t displayWidth, displayHeight, cropLeft, cropTop;
  int32_t sarWidth, sarHeight;  // 0:0 when not given
  int32_t matrixCoefficients;   // 2 when not given
  int32_t numUnitsInTick;       // 1001 when not given
  int32_t timeScale;            // 60000 when not given (29.97 frames per second)
  int32_t fixedFrameRateFlag;   // 1 when not given
  // From the VUI's bitstream restriction, -1 when not given.
  int32_t maxDecFrameBuffering;
  int32_t maxNumReorderFrames;
  // The lists the set carries (raster order): 4x4 Intra Y, Cb, Cr, Inter Y, Cb, Cr; 8x8 Intra,
  // Inter. A list counts only with its present flag; a use-default flag stands for its default.
  uint8_t scalingListPresent[8];
  uint8_t useDefaultScaling[8];
  uint8_t scaling4x4[6][16];
  uint8_t scaling8x8[2][64];
};

struct PicParamSet {
  int32_t valid;
  int32_t picParameterSetId;
  int32_t seqParameterSetId;
  int32_t entropyCodingModeFlag;
  int32_t picOrderPresentFlag;
  int32_t numRefIdxL0Active;  // default for the slices, minus1 + 1
  int32_t numRefIdxL1Active;
  int32_t weightedPredFlag;
  int32_t weightedBipredIdc;
  int32_t picInitQp;
  int32_t chromaQpIndexOffset;
  int32_t secondChromaQpIndexOffset;  // equal to the first unless given
  int32_t deblockingFilterControlPresentFlag;
  int32_t constrainedIntraPredFlag;
  int32_t redundantPicCntPresentFlag;
  int32_t transform8x8ModeFlag;
  int32_t picScalingMatrixPresentFlag;
  uint8_t scalingListPresent[8];  // as in SeqParamSet
  uint8_t useDefaultScaling[8];
  uint8_t scaling4x4[6][16];
  uint8_t scaling8x8[2][64];
};

struct ReorderEntry {
  int32_t idc;             // reordering_of_pic_nums_idc; 3 ends the list
  int32_t absDiffPicNum;   // abs_diff_pic_num_minus1 + 1
  int32_t longTermPicNum;
};

// Slice types as the header layer reduces them.
enum H264SliceType : int32_t { kH264SliceP = 0, kH264SliceB = 1, kH264SliceI = 2 };

struct SliceHeader {
  int32_t nalUnitType;
  int32_t nalRefIdc;
  int32_t firstMbInSlice;
  int32_t sliceType;  // H264SliceType
  int32_t picParameterSetId;
  int32_t frameNum;
  int32_t fieldPicFlag;
  int32_t bottomFieldFlag;  // -1 for a frame
  int32_t idrPicId;
  int32_t picOrderCntLsb;
  int32_t deltaPicOrderCnt0;
  int32_t deltaPicOrderCntBottom;  // delta_pic_order_cnt_bottom or delta_pic_order_cnt[1]
  int32_t redundantPicCnt;         // 0 for a primary slice
  int32_t directSpatialMvPredFlag;
  int32_t numRefIdxActive[2];
  int32_t refPicListReorderingFlag[2];
  int32_t longTermReferenceFlag;
  int32_t cabacInitIdc;
  int32_t sliceQpDelta;
  // 0 filter every edge, 1 none, 2 every edge but those on the slice's boundary.
  int32_t disableDeblockingFilterIdc;
  int32_t sliceAlphaC0Offset;  // slice_alpha_c0_offset_div2 x 2
  int32_t sliceBetaOffset;     // slice_beta_offset_div2 x 2
  int32_t sliceDataBitPosition;
  ReorderEntry reorder[2][kH264MaxReorderCommands];  // each list ends with idc 3
  int32_t reorderCount[2];                           // entries, the end mark included
  uint8_t* weightTable;  // none: pred_weight_table is skipped
  // dec_ref_pic_marking: adaptive marking with operation 1 only (the others are refused).
  int32_t adaptiveRefPicMarking;
  int32_t mmcoCount;
  int32_t mmcoDifferenceOfPicNums[kH264MaxMmcoCommands];  // difference_of_pic_nums_minus1 + 1
};

// The prediction-weight table, a byte area of the decoder; each value is stored as its low 8
// bits. A weight whose flag is 0 is 1 << denominator (luma 128 reads as unsigned) and its
// offset 0.
namespace h264_weights {
constexpr int32_t kLumaDenom = 0;
constexpr int32_t kChromaDenom = 1;
// 32 entries per list: a field picture may refer to 32 fields.
constexpr int32_t kEntries = 32;
constexpr int32_t FlagsL0(int32_t i) { return 2 + 2 * i; }    // luma flag, chroma flag
constexpr int32_t FlagsL1(int32_t i) { return 2 + 2 * kEntries + 2 * i; }
constexpr int32_t WeightL0(int32_t i, int32_t c) { return 2 + 4 * kEntries + 3 * i + c; }  // c 0 Y, 1 Cb, 2 Cr
constexpr int32_t WeightL1(int32_t i, int32_t c) { return 2 + 7 * kEntries + 3 * i + c; }
constexpr int32_t OffsetL0(int32_t i, int32_t c) { return 2 + 10 * kEntries + 3 * i + c; }
constexpr int32_t OffsetL1(int32_t i, int32_t c) { return 2 + 13 * kEntries + 3 * i + c; }
constexpr int32_t kTableBytes = 2 + 16 * kEntries;
}  // namespace h264_weights
