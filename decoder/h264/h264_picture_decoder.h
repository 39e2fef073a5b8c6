// The software H.264 picture decoder: the slice-data loop, the CAVLC macroblock layer of I and P
// slices, vector prediction, intra and one-list inter reconstruction and the in-loop filter of
// frame pictures, rows deblocked and emitted one and two macroblock rows behind the parsing.
//
// The header layer (the base) parses parameter sets and slice headers and builds the lists;
// each slice to decode reaches the slice loop as an H264SliceSetup.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/h264/h264_dequant_tables.h"
#include "decoder/h264/h264_mb_record.h"
#include "decoder/h264/h264_header_decoder.h"

struct StartCodeUnit;

// What the slice-data layer needs of the active parameter sets and one slice header.
struct H264SliceSetup {
  int32_t firstMb = 0;            // first_mb_in_slice
  int32_t sliceType = 2;          // 0 P, 1 B, 2 I
  int32_t qp = 26;                // pic_init_qp + slice_qp_delta
  int32_t disableDeblocking = 0;  // disable_deblocking_filter_idc as coded: 0, 1 or 2
  int32_t alphaOffset = 0;        // slice_alpha_c0_offset_div2 x 2
  int32_t betaOffset = 0;         // slice_beta_offset_div2 x 2
  int32_t chromaQpOffset[2] = {0, 0};  // chroma_qp_index_offset, second_chroma_qp_index_offset
  int32_t constrainedIntraPred = 0;
  int32_t numRefIdxActive = 1;    // list 0
  int32_t numRefIdxActiveL1 = 1;
  int32_t directSpatialMvPred = 0;  // direct_spatial_mv_pred_flag
  int32_t weightedBipredIdc = 0;
  int32_t direct8x8Inference = 0; // direct_8x8_inference_flag
  H264ScalingLists scalingLists = FlatScalingLists();  // in effect for the slice
  // Features of later slice kinds; a slice that uses any of them is not decoded.
  int32_t entropyCodingMode = 0;
  int32_t cabacInitIdc = 0;
  int32_t transform8x8Mode = 0;
  int32_t weightedPred = 0;
  int32_t scalingMatrix = 0;  // a sequence or picture scaling matrix
  int32_t fieldOrMbaff = 0;
  int32_t pictureStructure = 3;  // 1 top field, 2 bottom field, 3 frame
  int32_t mbaff = 0;  // MbaffFrameFlag: the slice loop walks macroblock pairs
  // List 0 after initialisation and reordering: field-index bytes (2 x picture index, 0xFF none).
  uint8_t list0[32];
  uint8_t list1[32];
};

class H264PictureDecoder : public H264HeaderDecoder {
 public:
  explicit H264PictureDecoder(uint32_t featureWord);
  ~H264PictureDecoder() override;

  void Init() override;
  void Free() override;
  // Decodes the pictureUnitCount consecutive units from first into current.
  bool DecodePicture(const uint32_t* ring, const StartCodeUnit* first, PictureBuffer* current,
                     PictureBuffer* output, PictureBuffer* postFilter,
                     const uint8_t* refIndexTable) override;
  // widthMbs and heightMbs set: geometry, per-sequence arrays and tables.
  bool BeginSequence() override;
  void EndSequence() override;
  bool BeginPicture(bool bandModeAllowed) override;
  int32_t GetSideInfoSize() const override;

  // The setup of the slice whose header ApplySliceHeader applied last.
  H264SliceSetup CurrentSliceSetup() const;
  // One slice whose setup is known and whose reader stands at slice_data(): decodes its
  // macroblocks (public for tests that feed macroblocks without a stream parser).
  void DecodeSlice(const H264SliceSetup& setup, int32_t sliceIndex);
  // Ends the picture: the remaining rows are deblocked, extended and emitted.
  void FinishPicture();

  struct Impl;  // the decoder's inner state, private to its source files

 private:
  // The slice's reference planes: a frame's per frame ref_idx, a field picture's per field.
  void SetupFrameReferences(const H264SliceSetup& setup);
  void SetupFieldReferences();

  std::unique_ptr<Impl> impl_;
};
