// The inner state of H264PictureDecoder: per-sequence grids, the slice being decoded and the
// macroblock being parsed and reconstructed. Shared by the decoder's source files only.
#pragma once
#include <cstdint>
#include <vector>

#include "decoder/h264/h264_cabac_engine.h"
#include "decoder/h264/h264_deblock_strength.h"
#include "decoder/h264/h264_dequant_tables.h"
#include "decoder/h264/h264_picture_decoder.h"
#include "decoder/h264/h264_weighted_prediction.h"
#include "encoder/kernels/h264_deblock_tables.h"

// Per-slice facts that deblocking reads for the edges whose q macroblock lies in that slice.
struct H264SliceFilter {
  int32_t disable = 0;  // disable_deblocking_filter_idc
  int32_t alphaOffset = 0, betaOffset = 0;
  int32_t chromaQpOffset[2] = {0, 0};
};

// Coefficients of one macroblock, raster order within each 4x4 block. With transform8x8 the
// luma rows 4q..4q+3 hold quadrant q's 64 levels as one 8x8 block in raster order.
struct H264MbCoefficients {
  int16_t luma[16][16];      // by luma4x4BlkIdx
  int16_t* Luma8x8(int32_t q) { return luma[4 * q]; }
  int16_t lumaDc[16];        // Intra16x16 DC levels, raster order of the 4x4 DC block
  int16_t chroma[2][4][16];  // Cb, Cr; block 1-3 AC levels (position 0 unused)
  int16_t chromaDc[2][4];
};

// The prediction syntax of an inter macroblock as parsed: ref_idx per list and partition
// (quadrant for 8x8 types), mvd per list and partition (4 x quadrant + sub-partition for 8x8
// types).
struct H264InterSyntax {
  int32_t ref[2][4];
  int32_t mvd[2][16][2];
};

// Direct prediction state: per slice the colocated picture and its maps, per macroblock the
// spatial predictors.
struct H264DirectState {
  // Slice.
  const MbRecord* colRecords = nullptr;      // null: no colocated picture (zero motion)
  const uint32_t* colVectors[2] = {nullptr, nullptr};
  uint8_t colLists[32][2];                   // the colocated picture's list codes, frame ref_idx
  int8_t colToList0[2][32];                  // colocated list, ref_idx -> lowest list-0 ref_idx, -1
  int32_t distScaleFactor[32];               // by list-0 ref_idx; kDirectSameOrder: copy mvCol
  bool colIsLongTermOrIntraOnly = false;
  // Sequences with fields (h264_direct_prediction.cpp): the colocated picture's saved lists,
  // which of its fields a frame macroblock takes when the colocated pair is a field pair (1
  // the bottom one, the closer in order; 8.4.1.2.1), and for a field picture the parity of
  // the field list 1 starts with.
  const uint8_t* colTable = nullptr;
  int32_t colFieldChoice = 0;
  int32_t colFieldParity = 0;
  // Macroblock (spatial).
  int32_t ref[2] = {-1, -1};
  int32_t mv[2] = {0, 0};  // packed
  bool zero = false;       // no neighbour had a reference: references 0, zero vectors
};
// Where the current macroblock's samples lie: its first luma and chroma sample, the line step
// of its rows (the stride, doubled for a field macroblock or a field picture), its luma origin
// in the lines of its own frame or field, and which lines those are.
struct H264MbView {
  uint8_t* luma = nullptr;
  uint8_t* chroma = nullptr;  // interleaved Cb/Cr
  int32_t lineStep = 0;
  int32_t x0 = 0, y0 = 0;     // luma samples, in the lines of the frame or field
  int32_t parity = 0;         // 0 frame, 1 top field, 2 bottom field
  int32_t lumaLines = 0;      // luma lines of that frame or field
};

// The reference a block of the current macroblock predicts from: the picture's planes at the
// first line of the frame or field the reference index names, with the same line step and
// line count as the macroblock reading it.
struct H264RefView {
  const uint8_t* luma = nullptr;
  const uint8_t* chroma = nullptr;
  int32_t lineStep = 0;
  int32_t lumaLines = 0;
  int32_t parity = 0;  // 0 frame, 1 top field, 2 bottom field
};

struct H264PictureDecoder::Impl {
  explicit Impl(H264PictureDecoder* owner) : d(owner) {}
  H264PictureDecoder* d;

  // Sequence.
  int32_t w = 0, h = 0, mbCount = 0;
  std::vector<uint8_t> lumaCount;       // total_coeff per luma 4x4 block, 4w x 4h
  std::vector<uint8_t> chromaCount[2];  // per chroma 4x4 block, 2w x 2h
  std::vector<uint8_t> intraModes;      // Intra4x4PredMode per luma 4x4 block (2 = none)
  std::vector<int32_t> sliceOf;         // slice index per macroblock, -1 not decoded
  // Motion per list (0, 1) and luma 4x4 block, 4w x 4h.
  std::vector<int8_t> refIdx[2];   // ref_idx, -1 the list is not used
  std::vector<uint8_t> refPic[2];  // picture index, 0xFF none
  std::vector<int32_t> mvs[2];     // vector (x low, y high)
  std::vector<H264SliceFilter> sliceFilters;
  // |mvd| per luma 4x4 block and list for the CABAC increments: x in the low byte, y in the
  // high byte, each limited to 255 (only sums up to 33 matter).
  std::vector<uint16_t> absMvd[2];
  std::vector<MbRecord> ownRecords;  // records when the picture has no side information

  // Picture. A field picture is decoded as a picture of its own: w x h are the field's
  // macroblocks (h half the frame's), the grids hold the field, currentPlanes start at its
  // first line and every line step is lineStride. Its records are made in the field's raster
  // order (in ownRecords) and moved to the frame's side information when the field ends, field
  // row y to record row 2y + parity (the rows of MBAFF pairs), each with the field bit set;
  // its vectors lie in the side information at mvBase, the top field's slots first, the bottom
  // field's 16 x mbCount further (fieldBase records on).
  int32_t structure = 3;     // 1 top field, 2 bottom field, 3 frame
  int32_t frameHeightMbs = 0;  // macroblock rows of the frame
  int32_t lineStride = 0;    // line step of the picture being decoded: the stride, doubled for fields
  int32_t planeHeight = 0;   // luma lines of the picture being decoded (a field's half the frame's)
  int32_t fieldBase = 0;     // records before the current field's first record
  MbRecord* records = nullptr;
  uint32_t* sideVectors[2] = {nullptr, nullptr};  // the side information's vector slots per list
  int32_t deblockedRows = 0;        // macroblock rows filtered so far
  int32_t decodedMbs = 0;

  // Scaling lists in effect and their scale factors (4x4 and 8x8), rebuilt by
  // UpdateDequantTables when a slice's lists differ from the last ones built.
  H264ScalingLists scalingLists{};
  H264DequantTables dequant{};
  bool dequantBuilt = false;
  void UpdateDequantTables(const H264ScalingLists& lists);

  // Slice.
  H264SliceSetup slice;
  int32_t sliceIndex = 0;
  int32_t qp = 26;
  int64_t stopBit = 0;  // position of rbsp_stop_one_bit in the unit
  bool error = false;
  // Per list and ref_idx: the reference frame's planes. Field pictures: ref_idx counts fields
  // (slice.list0/list1 hold their codes) and refPicOf holds the field's code (2 x picture index
  // + parity), so two fields of one frame are two references.
  PlaneSet refPlanes[2][32];
  uint8_t refPicOf[2][32];     // picture index per list and ref_idx, 0xFE a stand-in
  // The references of field macroblocks and field pictures, for every row of the lists: side 0
  // the columns of top fields (and top-field macroblocks of MBAFF pairs), side 1 those of
  // bottom fields; row r is ref_idx r of a field macroblock. Planes start at the field's first
  // line (line step 2 x stride); code 2 x picture index + parity, 0xFF none (the planes are
  // then the stand-in's); poc the field's order key (order count plus the parser's base).
  // Filled by the slice set-up of field pictures and MBAFF frames.
  struct FieldRef {
    PlaneSet planes;
    uint8_t code;
    int32_t poc;
  };
  FieldRef fieldRefs[2][2][32];  // [side][list][row]
  // Fills fieldRefs[side] from the slice's lists (h264_field_references.cpp).
  void SetupFieldRefs(int32_t side);
  int32_t currentPoc[2] = {0, 0};  // order keys of the current frame's top and bottom fields
  int32_t numRefIdxActive[2] = {1, 1};
  H264DirectState direct;
  H264SliceWeights weights;

  // Macroblock.
  int32_t mbX = 0, mbY = 0, mbAddr = 0;
  MbRecord* mb = nullptr;
  H264MbCoefficients coef;
  uint8_t pcm[384];  // I_PCM samples: 256 luma, 64 Cb, 64 Cr
  uint16_t decodedBlocks = 0;  // luma4x4BlkIdx whose vectors are known in this macroblock
  uint8_t subTypes[4] = {0, 0, 0, 0};  // B_8x8 / P_8x8: the sub_mb_type descriptors' index
  uint16_t motionBlocks[2] = {0, 0};   // per list: luma4x4BlkIdx whose grid motion is written

  // MBAFF pairs (h264_mbaff_neighbours.cpp). The slice loop of an MBAFF frame walks pairs:
  // decoding address a is pair a >> 1, its top (a even) or bottom macroblock. Records, grids
  // and sliceOf stay in frame raster order (mbAddr = mbY x w + mbX): the top macroblock of pair
  // row r is at row 2r, the bottom one at row 2r + 1, and a field macroblock keeps its own
  // values in its own record row like a frame macroblock (its 4x4 block rows are field rows).
  bool mbaff = false;     // the slice's picture is an MBAFF frame
  bool fieldMb = false;   // the current macroblock is a field macroblock (typeFlags bit 0)
  bool bottomMb = false;  // the current macroblock is the bottom one of its MBAFF pair
  // Field scans and the field-coded significance contexts: field macroblocks and every
  // macroblock of a field picture.
  bool FieldCoded() const { return fieldMb || structure != 3; }
  // Record rows between vertically adjacent macroblocks outside MBAFF: 1, or 2 in a field
  // picture kept in the pair layout (its parity as bottomMb).
  int32_t rowStep = 1;
  // Reconstruction destination of the current macroblock: line distance (the stride, doubled
  // for a field macroblock) and its first luma sample and chroma byte (Cb, Cr interleaved).
  int32_t lineStep = 0;
  uint8_t* mbLuma = nullptr;
  uint8_t* mbChroma = nullptr;
  // Positions the decoder on decoding address a of the slice (frames: a is mbAddr).
  void SetMbPosition(int32_t decodingAddr);
  bool InferredFieldFlag() const;  // of the current pair when neither macroblock codes it
  void SetMbDestination();  // lineStep, mbLuma, mbChroma from mbX, mbY, fieldMb, bottomMb
  // The macroblock that holds location (xN, yN) relative to the current macroblock's first
  // sample (luma, or chroma samples with chroma set; xN, yN may be -1 or beyond the
  // macroblock), ISO/IEC 14496-10 6.4.12 with Table 6-4 in MBAFF frames: addr its record index
  // (-1 not available: outside the picture or slice, or not decoded yet), (x, y) the location
  // inside it in its own rows.
  struct NeighbourLoc {
    int32_t addr, x, y;
  };
  NeighbourLoc NeighbourAt(int32_t xN, int32_t yN, bool chroma) const;
  // The grid index (4x4 luma block units) of luma location (xN, yN), -1 when not available.
  int32_t NeighbourBlock(int32_t xN, int32_t yN) const;
  // The macroblocks A (left) and B (above) of 6.4.10.1, nullptr when not available.
  const MbRecord* MbNeighbourA() const;
  const MbRecord* MbNeighbourB() const;
  bool DecodeMbFieldFlagCabac();  // mb_field_decoding_flag of the current pair
  // Set by SetMbPosition (h264_mbaff_neighbours.cpp): the current macroblock's first entry in
  // the 4x4 luma grids, and in MBAFF frames, once per pair, the neighbouring pairs
  // left (A), above (B), above right (C) and above left (D): the top macroblock's record (-1
  // not available), its first 4x4 grid entry and whether the pair is a field pair. Per-block
  // neighbour lookups read these in place of the slice map and the records.
  int32_t mbGrid = 0;
  struct PairNeighbour {
    int32_t top, grid;
    bool field;
  };
  PairNeighbour pairNeighbours[4] = {};
  int32_t pairNeighboursOf = -1;  // the pair they (and mbX) were found for in this slice, -1 none
  void FindPairNeighbours();
  // Other frames: which macroblocks around the current one MbAvailable reports, bit 0-2 the
  // upper-left, upper and upper-right one, bit 3 the left one.
  uint8_t frameNeighbours = 0;
  // coef may hold levels of a macroblock of an earlier slice (StartMacroblock then clears it
  // whole; otherwise only the blocks the previous macroblock coded).
  bool coefDirty = true;
  // NeighbourAt with the neighbour's first 4x4 luma grid entry (h264_neighbour_locate.h).
  struct NeighbourGridLoc {
    int32_t addr, grid, x, y;
  };
  NeighbourGridLoc LocateNeighbour(int32_t xN, int32_t yN, bool chroma) const;

  // CABAC slices (h264_cabac_*.cpp).
  H264CabacEngine cabac;
  uint8_t cabacContexts[kCabacContextCount];
  int32_t lastQpDelta = 0;  // mb_qp_delta of the previous macroblock in decoding order

  // Sequence set-up.
  void Allocate(int32_t widthMbs, int32_t heightMbs);
  // Geometry of the picture about to be decoded (frame, top or bottom field): h, mbCount,
  // lineStride, planeHeight and fieldBase.
  void SetPictureGeometry(int32_t pictureStructure);

  // Slice data (h264_slice_data.cpp).
  void DecodeSliceData();
  void DecodeSliceDataCabac();  // entropy_coding_mode_flag 1
  bool MoreRbspData() const;
  void ComputeStopBit();
  void StartMacroblock(int32_t decodingAddr);
  void ResetGrids(int32_t mbX, int32_t mbY, uint8_t picture);  // 0xFF: no reference
  void ResetCodingGrids();     // the current macroblock's coefficient counts and intra modes
  void ClearChromaCounts(int32_t mbX, int32_t mbY);  // that macroblock's chroma coefficient counts
  void CompleteMotionGrids();  // no motion in the grid entries its parse left unwritten
  void DecodeSkip();
  void DecodeMacroblockLayer();
  bool DecodeInterPrediction(int32_t mbType);
  // Vectors of a parsed inter macroblock (mb->typeFlags, subShapes and subTypes set), partition
  // by partition in decoding order, both lists of each partition before the next one; direct
  // quadrants of B_8x8 take their turn too. Shared by both entropy decoders.
  void ApplyInterMotion(const H264InterSyntax& syntax);
  // Records quadrant q's sub_mb_type v of a P_8x8/B_8x8 macroblock: its shape, direct bit and
  // the lists it predicts from (added to listBits). Shared by both entropy decoders.
  void ApplySubMbType(int32_t q, int32_t v, uint16_t* listBits);
  void DecodeIntraModes();
  bool DecodeResidual(bool intra16x16, int32_t cbp);
  // transform_size_8x8_flag (h264_transform8x8_syntax.cpp): whether an inter macroblock may
  // carry it (no partition below 8x8), and the CAVLC 8x8 residual of quadrant q as four
  // interleaved 4x4 lists.
  bool InterTransform8x8Allowed() const;
  bool DecodeResidual8x8Cavlc(int32_t q);
  void DecodeIntra8x8Modes();
  void FinishRowIfLast();

  // CAVLC residual (h264_residual_cavlc.cpp): TotalCoeff, or -1 for corrupt data.
  int32_t DecodeResidualBlock(int32_t nC, int32_t maxCoeff, int32_t startIndex, int16_t* coeffs,
                              const uint8_t* scan);
  int32_t LumaNc(int32_t bx, int32_t by) const;
  int32_t ChromaNc(int32_t c, int32_t bx, int32_t by) const;

  // CABAC macroblock layer (h264_cabac_macroblock.cpp, h264_cabac_inter.cpp) and residual
  // (h264_cabac_residual.cpp). Corrupt values set error.
  uint32_t CabacBin(int32_t context) { return cabac.DecodeDecision(&cabacContexts[context]); }
  bool DecodeMbSkipFlag();
  void DecodeMacroblockLayerCabac();
  int32_t DecodeMbTypeCabac();
  int32_t DecodeIntraMbTypeCabac(int32_t firstBinContext, int32_t suffixContext);
  void DecodeIntraPredModesCabac();
  void DecodeIntra8x8PredModesCabac();
  bool DecodeTransform8x8FlagCabac();
  int32_t DecodeIntraChromaPredModeCabac();
  int32_t DecodeCodedBlockPatternCabac();
  bool DecodeMbQpDeltaCabac();
  bool DecodeInterPredCabac(int32_t mbType);
  int32_t DecodePSubMbTypeCabac();
  int32_t DecodeBSubMbTypeCabac();
  int32_t DecodeRefIdxCabac(int32_t list, int32_t bx, int32_t by);
  bool DecodeMvdCabac(int32_t list, int32_t bx, int32_t by, int32_t bw, int32_t bh, int32_t* mvdx,
                      int32_t* mvdy);
  int32_t DecodeMvdComponentCabac(int32_t component, int32_t sum, int32_t list);
  uint32_t DecodeExpGolombBypass(int32_t k);
  bool DecodeResidualCabac(bool intra16x16, int32_t cbp);
  int32_t DecodeResidualBlockCabac(int16_t* coeffs, const uint8_t* scan, int32_t cbfIncrement,
                                   int32_t category);
  int32_t PredictedIntra4x4Mode(int32_t bx, int32_t by) const;
  const MbRecord* NeighbourRecord(int32_t x, int32_t y) const;  // nullptr when unavailable

  // Neighbours and vectors (h264_mv_prediction.cpp).
  bool MbAvailable(int32_t x, int32_t y) const;
  bool MbIntraAvailable(int32_t x, int32_t y) const;  // also honours constrained intra
  // shape: 0 none, 1/2 16x8 upper/lower, 3/4 8x16 left/right. Blocks in 4x4 units of the
  // current macroblock.
  void PredictMv(int32_t list, int32_t bx, int32_t by, int32_t bw, int32_t bh, int32_t ref,
                 int32_t shape, int32_t* mvx, int32_t* mvy);
  void PredictSkipMv(int32_t* mvx, int32_t* mvy);
  // Stores a partition's vector and ref_idx (-1: the list is unused) in the grids, the side
  // information and the macroblock record.
  void SetMotion(int32_t list, int32_t bx, int32_t by, int32_t bw, int32_t bh, int32_t ref,
                 int32_t mvx, int32_t mvy);

  // Direct prediction of B slices (h264_direct_prediction.cpp). SetupTemporalDirect once per
  // B slice; PredictBDirectMacroblock for B_Skip and B_Direct_16x16; for B_8x8 with direct
  // sub-macroblocks SetupDirectPrediction once, then DeriveDirectBlockVectors per direct
  // quadrant (its first block 0, 4, 8 or 12). All fill grids, records and list bits.
  void SetupTemporalDirect();
  // The colocated record and block of quadrant q's block b (Table 8-8 in the pair layout).
  const MbRecord* ColocatedRecord(int32_t q, int32_t b, int32_t* colBlock) const;
  // Temporal direct of a field macroblock, a field picture or a frame macroblock next to
  // fields: the list-0 index naming the colocated reference and its DistScaleFactor.
  int32_t MapColToList0Fields(const MbRecord* col, int32_t colList, int32_t stored) const;
  int32_t DistScaleFactorFields(int32_t ref0) const;
  // The order count of a picture's field (bottom 1), on the order keys' scale.
  int32_t FieldOrder(const PictureBuffer* p, int32_t bottom) const;
  void SetupDirectPrediction();
  void SpatialDirectPredictorsMbaff();  // its spatial part in MBAFF frames (h264_mv_prediction.cpp)
  // The colocated block of quadrant q's block b as direct prediction reads it, and spatial
  // direct with 8x8 inference over a whole macroblock (h264_direct_prediction.cpp).
  struct DirectCol;
  DirectCol ColocatedMotion(int32_t q, int32_t b) const;
  void SpatialDirectInferred();
  void DeriveDirectBlockVectors(int32_t blk);
  void PredictBDirectMacroblock();
  void DecodeBSkip();

  // Weighted prediction tables of the slice (h264_weight_tables.cpp).
  void BuildWeightTables();

  // Reconstruction (h264_intra_reconstruction.cpp, h264_inter_reconstruction.cpp).
  // Whether the left, upper, upper-right and upper-left macroblocks give intra samples.
  struct IntraNeighbours {
    bool left, up, upRight, upLeft;
  };
  IntraNeighbours IntraNeighbourMbs() const;
  // Those of the current intra macroblock, found once by ReconstructMacroblock for its luma and
  // chroma prediction.
  IntraNeighbours intraNeighbours{};
  void ReconstructMacroblock();
  void ReconstructPcm();
  void ReconstructIntra4x4();
  void ReconstructIntra8x8();  // h264_intra8x8_reconstruction.cpp
  void AddLuma8x8Residual(int32_t q, uint8_t* dst, int32_t qpY, bool intra);
  void ReconstructIntra16x16();
  void ReconstructChroma(bool intra);
  void PredictIntraChroma(int32_t mode);
  void ReconstructInter();
  // Field-aware motion compensation (h264_inter_motion.cpp), from mbX, mbY, fieldMb, bottomMb
  // and the destination. ref is in the macroblock's own units (field ref_idx for a field
  // macroblock or a field picture).
  H264MbView CurrentMbView() const;
  H264RefView ReferenceView(int32_t list, int32_t ref) const;
  void PredictInterBiQuadrants();  // both lists, default, explicit or implicit weights
  // A block of bw x bh 4x4 blocks at 4x4 block (bx, by) of the macroblock, with one motion.
  void PredictInterBlock(int32_t bx, int32_t by, int32_t bw, int32_t bh);
  void AddLumaResidual(int32_t blk, uint8_t* dst, int32_t qpY);
  void ConcealMacroblock(int32_t addr);
  int32_t ChromaQp(int32_t c, int32_t qpY) const;
  uint8_t* LumaAt(int32_t x, int32_t y) const;
  uint8_t* ChromaAt(int32_t x, int32_t y) const;

  // In-loop filter (h264_deblock_row.cpp).
  void DeblockRow(int32_t row);
  void DeblockMacroblock(int32_t x, int32_t y);
  // One row of macroblock pairs of an MBAFF frame (h264_deblock_mbaff.cpp).
  void DeblockRowMbaff(int32_t pairRow);
  // The threshold records of the in-loop filter, rebuilt when a slice's filter offsets change.
  H264DeblockThresholds deblockThresholds;
  // Coded-block masks of the macroblocks of the last two pair rows of an MBAFF frame (four
  // macroblock rows, row r in slot r % 4), each found once for all the edges that read it.
  std::vector<uint16_t> deblockMasks;
  int32_t deblockMaskPairRow = -1;  // the pair row whose masks were found last, -1 none

  // Rows finished: deblocking, emission and the reference borders.
  void RowFinished(int32_t row);
  void ExtendBorders();
};

// 4x4 block position of luma4x4BlkIdx (in 4x4 units inside the macroblock) and back.
constexpr uint8_t kBlkX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t kBlkY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
constexpr uint8_t kBlkIdx[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
