// The header layer of the H.264 picture decoder: parameter sets kept by id and activated by the
// slices that name them, the active sequence, picture and slice fields the macroblock layer
// reads, and the reference picture lists of each slice (ISO/IEC 14496-10 7.3.2, 7.3.3, 8.2.4).
// H264PictureDecoder derives from it and adds the slice loop and reconstruction.
//
// How a picture reaches the picture decoder: the stream parser keeps the picture's NAL units
// at the head of its unit list and calls DecodePicture(ring, first, ...). The picture spans
// `pictureUnitCount` consecutive units from `first`; PrepareSlice tells for each of them
// whether it is a slice to decode, a unit to pass over (not a slice, or a redundant slice) or a
// slice whose header or lists failed, whose macroblocks are concealed like an overrun.
#pragma once
#include <cstdint>

#include "decoder/h264/h264_parameter_sets.h"
#include "decoder/portable/picture_decoder.h"

struct StartCodeUnit;

enum class SlicePreparation : int32_t {
  kDecode = 0,   // header applied, lists built, reader at the slice data
  kPassOver = 1, // not a primary slice of this picture
  kBroken = 2,   // the header or its reordering failed: conceal the slice's macroblocks
};

class H264HeaderDecoder : public PictureDecoder {
 public:
  explicit H264HeaderDecoder(uint32_t featureWord);
  ~H264HeaderDecoder() override;

  void Init() override;

  // Parameter sets: the unit's RBSP is in `reader`. A parsed set is kept by its id.
  bool ParseSps(SeqParamSet* sps);
  bool ParseVui(SeqParamSet* sps);
  bool ParsePps(PicParamSet* pps);
  // Reads one scaling list (16 or 64 entries, zigzag to raster) into destination (or drops
  // it); returns useDefaultScalingMatrixFlag.
  bool ParseScalingList(uint8_t* destination, int32_t size);
  void StoreSps(const SeqParamSet& sps);
  void StorePps(const PicParamSet& pps);
  void ActivateSps(const SeqParamSet& sps);
  void ActivatePps(const PicParamSet& pps);
  const SeqParamSet* FindSps(int32_t id) const;
  const PicParamSet* FindPps(int32_t id) const;
  // The sets a slice's pic_parameter_set_id names; null when either was never received.
  const PicParamSet* PpsOfSlice(int32_t ppsId) const;

  // Slice headers, read with the sets the header names (not the active ones, so the next
  // picture's first slice can be read while the current picture's sets stay active).
  bool ParseSliceHeaderStart(SliceHeader* h);
  bool ParseSliceHeaderRest(SliceHeader* h);
  // The part of ParseSliceHeaderRest up to the picture-order fields, which tell pictures apart.
  bool ParseSliceHeaderPictureFields(SliceHeader* h);
  bool ParsePredWeightTable(SliceHeader* h, const PicParamSet& pps);
  // Activates the header's sets and copies its fields into the slice state below.
  void ApplySliceHeader(const SliceHeader& h);

  // For slice `index` of the current picture in `unit`: slice 0 uses `sliceTemplate`, which the
  // stream parser has parsed; later slices are parsed into `scratch`. For a slice to decode the
  // header is applied, the slice's lists are built from the parser's table (initial order of
  // 8.2.4.2, then the reordering commands) into `refLists`, and `reader` stands at the first
  // bit of slice data.
  SlicePreparation PrepareSlice(const uint32_t* ring, const StartCodeUnit* unit, int32_t index,
                                SliceHeader* scratch);

  // Reference lists (8.2.4) over the 32 rows x 4 bytes of `refLists`: byte 4 row + column is
  // a picture code, 2 x store index (top field or frame) or + 1 (bottom field), or 0xFF.
  // Column 0 list 0 and 1 list 1 for frames and top fields, 2 and 3 for bottom fields. Rows
  // are in field units: frame ref_idx r reads row 2r.
  void InitRefPicLists();
  void SwapIdenticalListOne();
  int32_t FindShortTermRef(int32_t picNum, int32_t list) const;
  bool ReorderRefPicList(const SliceHeader& h);
  // Field pictures: the parity alternation of one sorted column, the reordering of list x in
  // the current parity's column, and the order count a frame sorts by.
  void AlternateParity(int32_t column, int32_t side);
  bool ReorderFieldList(const SliceHeader& h, int32_t x, int32_t currPicNum, int64_t maxPicNum);
  int32_t FieldSortOrder(const PictureBuffer* p) const;
  // The store picture a code names, or null.
  PictureBuffer* PictureOfCode(uint8_t code) const;

  // Active sequence fields.
  int32_t log2MaxFrameNum = 4;
  int32_t picOrderCntType = 0;
  int32_t log2MaxPicOrderCntLsb = 4;
  int32_t deltaPicOrderAlwaysZeroFlag = 0;
  int32_t offsetForNonRefPic = 0;
  int32_t offsetForTopToBottomField = 0;
  int32_t numRefFramesInPicOrderCntCycle = 0;
  int32_t offsetForRefFrame[256] = {};
  int32_t numRefFrames = 1;  // at least 1
  int32_t maxDecFrameBuffering = -1;
  int32_t maxNumReorderFrames = -1;  // -1: not given
  int32_t levelIdc = 0;
  int32_t frameMbsOnlyFlag = 1;
  int32_t mbAdaptiveFrameFieldFlag = 0;
  int32_t seqScalingMatrixPresentFlag = 0;
  int32_t direct8x8InferenceFlag = 0;
  int32_t activeSpsId = -1;  // the sets' scaling lists are read from the stored records
  // Active picture fields.
  int32_t entropyCodingModeFlag = 0;
  int32_t picOrderPresentFlag = 0;
  int32_t redundantPicCntPresentFlag = 0;
  int32_t weightedPredFlag = 0;
  int32_t weightedBipredIdc = 0;
  int32_t deblockingFilterControlPresentFlag = 0;
  int32_t picInitQp = 26;
  int32_t transform8x8ModeFlag = 0;
  int32_t numRefIdxDefault[2] = {1, 1};
  int32_t picScalingMatrixPresentFlag = 0;
  int32_t chromaQpIndexOffset = 0;        // Cb
  int32_t secondChromaQpIndexOffset = 0;  // Cr
  int32_t constrainedIntraPredFlag = 0;
  int32_t activePpsId = -1;

  // Slice state from ApplySliceHeader.
  int32_t firstMb = 0;  // doubled for MBAFF frames and field pictures
  int32_t frameNum = 0;
  int32_t mbaff = 0;
  int32_t pocValue = 0;
  int32_t deltaPicOrderCnt0 = 0, deltaPicOrderCntBottom = 0;
  int32_t numRefIdxActive[2] = {1, 1};
  int32_t directSpatialMvPredFlag = 0;
  int32_t cabacInitIdc = 0;
  int32_t sliceQpDelta = 0;
  int32_t disableDeblockingFilterIdc = 0;  // 0, 1 or 2 as in the slice header
  int32_t sliceAlphaC0Offset = 0, sliceBetaOffset = 0;  // doubled
  int32_t sliceDataBitPosition = 0;
  int32_t sliceTypeOfHeader = kH264SliceI;

  // Picture state the stream parser sets.
  int32_t pictureUnitCount = 1;   // units of the current picture from the first slice
  int32_t refEntryCount = 0;      // rows of the parser's table in use
  int32_t currentFrameNumAbs = 0; // absolute frame number of the current picture
  // Order keys (order count plus the parser's base) of the top and bottom field of each
  // stored picture, by store index; a field not yet decoded keeps its partner's.
  int32_t fieldOrderKey[kFrameStorePictures][2] = {};
  // 1 when the stored picture was decoded as field pictures (its colocated blocks then lie in
  // the rows of the field a list names), by store index.
  uint8_t codedAsFields[kFrameStorePictures] = {};

  SliceHeader sliceTemplate{};              // first slice of the current picture
  uint8_t weightTable[h264_weights::kTableBytes] = {};
  uint8_t refLists[128];                    // the current slice's lists

 private:
  SeqParamSet* spsStore_ = nullptr;  // kH264SpsCount
  PicParamSet* ppsStore_ = nullptr;  // kH264PpsCount
};
