// The H.264 picture coder: Baseline or Main profile, CAVLC, one slice per picture, I, P and B
// pictures with one reference per list and one 16x16 partition per inter macroblock, in-loop
// deblocking when the parameters ask for it. Each picture becomes one access unit in byte-stream
// form: [sequence parameter set] [picture parameter set] slice.
#pragma once
#include <cstdint>

#include "encoder/core/picture_coder.h"

class H264PictureCoder : public PictureCoder {
 public:
  void EncodePictureBody(EncodeFrame* frame) override;
  void EncodeMacroblockRow() override {}
  void WriteSequenceHeader(EncodeFrame* frame) override;
  void WriteGopHeader(EncodeFrame*) override {}
  void WritePictureHeader(EncodeFrame* frame, int32_t vbvDelay) override;
  void WriteSequenceEnd() override {}
  void BuildVlcTables() override;
  int32_t GetScratchSize() override;
  void LayoutScratch(uint8_t* base) override;

  // The quantiser index q codes QP q + 12; the picture parameter set's initial QP is 26.
  static constexpr int32_t kInitialQuantiser = 14;
  // Wraps a quantiser difference into the range mb_qp_delta may take (-26 to +25).
  static int32_t WrapQpDelta(int32_t delta);
  // The chroma quantiser index of a luma index (Table 8-15, chroma_qp_index_offset 0).
  static int32_t ChromaIndex(int32_t q);

  int32_t frameNumCounter() const { return frameNum_; }

 private:
  struct Neighbour {
    const MacroblockRecord* record = nullptr;  // null: outside the picture
    int32_t ref = -1;                          // -1: intra, absent or not using the list
    int32_t x = 0, y = 0;
  };

  void WriteVui();
  void WriteSliceHeader(EncodeFrame* frame, int32_t q);
  void WriteSliceEnd();

  // Macroblock coding of the current position (mbX_, mbY_).
  void CodeMacroblock(EncodeFrame* frame, MacroblockRecord* record);
  void CodeIntra4x4(MacroblockRecord* record);
  void CodeIntra16x16(MacroblockRecord* record);
  void CodeIntraChroma(MacroblockRecord* record);
  void CodeInterLuma(MacroblockRecord* record);
  void CodeInterChroma(MacroblockRecord* record);
  void ZeroResidual();
  // The reference block of a vector (with its quarter phase), in the current macroblock's frame
  // or field form; asks the reference's padding for the form the block reads.
  const uint8_t* LumaReferenceBlock(const EncodeFrame* ref, int32_t v, bool opposite, int32_t* frac);
  // field: 0 frame macroblock, 1 field macroblock on the top field, 2 on the bottom field.
  void AskPaddingForm(const EncodeFrame* ref, int32_t firstLine, int32_t lineStep, int32_t field);
  // Rewrites the padding rows above (edge 0) or below (edge 1) the reference that differ
  // between the frame and the field form.
  void SetReferencePadding(const EncodeFrame* ref, int32_t edge, bool fieldForm);
  // The record flag of a direct (B_Direct_16x16 or B_Skip) macroblock.
  static constexpr int32_t kDirectFlag = 0x200;
  // The field flag a skipped pair of an MBAFF frame takes: the left pair's, else the upper one's.
  bool InferredFieldFlag() const;
  void ReconstructInterMacroblock();
  bool PredictPVectorAndSkip(MacroblockRecord* record);
  bool NoResidual() const;
  void PredictBVectors(MacroblockRecord* record);
  // own: the reference index the prediction is for (-1: the macroblock's own, its parity bit
  // in a field macroblock).
  void PredictVector(int32_t list, int32_t* px, int32_t* py, Neighbour* a, Neighbour* b,
                     Neighbour* c = nullptr, int32_t own = -1) const;
  // B pictures: the spatial direct prediction of the macroblock (lists and vectors), and the
  // choice between it and the searched one by luma error and the bits each needs.
  struct DirectPrediction {
    bool l0 = false, l1 = false;
    int32_t v0 = 0, v1 = 0;
    int32_t parity = 0;  // opposite-parity flags (0x1000, 0x4000) of a field macroblock
    bool uniform = true;  // false: the co-located blocks would split the macroblock's vectors
  };
  DirectPrediction SpatialDirect() const;
  // Whether the co-located block of the list 1 reference makes a direct vector of reference 0
  // zero (colZeroFlag), for the upper (half 0) or lower (half 1) 8x8 blocks of the macroblock.
  bool CoLocatedZero(int32_t half) const;
  bool ChooseDirect(MacroblockRecord* record);
  int32_t LumaPredictionSad(bool l0, bool l1, int32_t v0, int32_t v1, int32_t parity);
  // In an MBAFF frame a skipped macroblock must carry the field flag the decoder infers.
  bool SkipKeepsFieldFlag() const;
  Neighbour NeighbourAt(int32_t dx, int32_t dy, int32_t list) const;
  // The record at (row, column) as a vector neighbour of the current macroblock, its vertical
  // component and reference in the current macroblock's frame or field terms.
  Neighbour NeighbourRecord(int32_t row, int32_t column, int32_t list) const;

  // Block neighbours A and B of the current macroblock (h264_block_neighbours.cpp): grid
  // entries, null where the neighbour lies outside the picture.
  struct BlockPlace {
    int32_t row;    // macroblock row holding the neighbour, -1: none
    int32_t block;  // block row inside that macroblock
  };
  bool PairIsField(int32_t mbX, int32_t topRow) const;
  bool AboveAvailable() const;
  BlockPlace LeftBlock(int32_t iy, int32_t rows) const;
  BlockPlace AboveBlock(int32_t rows) const;
  const uint8_t* LumaA(int32_t ix, int32_t iy) const;
  const uint8_t* LumaB(int32_t ix, int32_t iy) const;
  const uint8_t* ChromaA(int32_t cx, int32_t cy, int32_t c) const;
  const uint8_t* ChromaB(int32_t cx, int32_t cy, int32_t c) const;
  void WriteH264Macroblock(MacroblockRecord* record);
  // nC of a block of the current macroblock, by its position in the macroblock.
  int32_t LumaNc(int32_t ix, int32_t iy) const;
  int32_t ChromaNc(int32_t cx, int32_t cy, int32_t component) const;
  // Sets the current macroblock's field flag, row step and plane positions.
  void PlaceMacroblock(EncodeFrame* frame);

  // Deblocking of one macroblock row, and the reference padding.
  void DeblockRow(int32_t row);
  void DeblockMacroblock(int32_t mbX, int32_t mbY);
  uint32_t MixedHorizontalStrength(const MacroblockRecord* p, const MacroblockRecord* q, int32_t bx, int32_t by) const;
  void PadReference(EncodeFrame* frame);

  uint8_t* LumaEntry(int32_t bx, int32_t by) const { return lumaGrid_ + 2 * (by * 4 * mbWidth_ + bx); }
  uint8_t* ChromaEntry(int32_t cx, int32_t cy, int32_t k) const {
    return chromaGrid_ + 2 * (2 * (cy * 2 * mbWidth_ + cx) + k);
  }

  EncodeFrame* frame_ = nullptr;
  uint8_t* lumaGrid_ = nullptr;    // per 4x4 luma block: intra 4x4 mode, total_coeff
  uint8_t* chromaGrid_ = nullptr;  // per 4x4 chroma block and component: 0, total_coeff
  int32_t frameNum_ = 0;
  int32_t sliceQuantiser_ = kInitialQuantiser;
  int32_t intraTypeOffset_ = 0;  // mb_type of I_NxN in the slice type: 0 I, 5 P, 23 B
  int32_t skipRun_ = 0;
  bool direct_ = false;  // the B macroblock being coded is B_Direct_16x16 (or B_Skip)
  int32_t intra4x4Weight_ = 0;   // W4, the mode penalty of the intra 4x4 decision
  int32_t chromaWeight_ = 0;     // Wc
  bool deblock_ = false;
  bool interlaced_ = false;

  // The macroblock being coded.
  int32_t mbX_ = 0;
  int32_t mbY_ = 0;
  const MacroblockRecord* record_ = nullptr;
  bool field_ = false;     // a field macroblock of an MBAFF frame
  int32_t paddingForm_[2][2] = {};  // [forward, backward][top, bottom]: 0 frame, 1 field form
  int32_t stride_ = 0;     // its row step: the pitch, doubled for a field macroblock
  uint8_t* reconLuma_ = nullptr;
  uint8_t* reconChroma_ = nullptr;
  const uint8_t* srcLuma_ = nullptr;
  const uint8_t* srcChroma_ = nullptr;
  int32_t q_ = 0;
  int32_t intra16x16Mode_ = 0;
  int32_t chromaMode_ = 0;
  int32_t lumaSums_[4] = {};
  int32_t lumaDcCount_ = 0;
  int32_t chromaDcCount_[2] = {};
  int32_t chromaAcSum_[2] = {};
  uint8_t modeCodes_[16] = {};
  int32_t predictor_[2][2] = {};  // [list][x, y]
  alignas(16) int16_t lumaDc_[16] = {};
  alignas(16) int16_t chromaDc_[16] = {};
  alignas(16) uint8_t secondPrediction_[256] = {};
  alignas(16) uint8_t trialPrediction_[256] = {};
  alignas(16) uint8_t trialSecond_[256] = {};
};
