// The VC-1 picture coder (SMPTE 421M, offered as "WMV9"): progressive I, P and B pictures of the
// Simple, Main and Advanced profiles with their sequence-level fields carried out of band (the
// codec private data), and the sequence header, entry point and frame start codes of the
// start-code mode. The picture headers with their per-picture decisions, the macroblock layer
// and the picture body with intra DC and AC prediction, non-uniform reconstruction, overlap
// smoothing and the in-loop filter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/core/mpeg_picture_coder.h"

// A vector component wrapped into -range .. range - 1, as the decoder's signed modulus does.
inline int32_t Vc1WrapComponent(int32_t v, int32_t range) { return ((v + range) & (2 * range - 1)) - range; }

// What the picture header decided; read by the macroblock layer and the body.
struct Vc1PictureState {
  int32_t type = 1;         // 1 I, 2 P, 3 B
  int32_t pquant = 1;       // PQUANT (= PQINDEX)
  int32_t altPquant = 1;    // ALTPQUANT
  bool biLevel = false;     // VOPDQUANT with DQBILEVEL: each macroblock at PQUANT or ALTPQUANT
  int32_t escapeLevelSize = 7;  // escape-mode-3 level size
  int32_t escapeRunSize = 6;
  bool escapeSizesSent = false;  // the first mode-3 escape of the picture carried them
  int32_t intraOffset = 128;     // sample offset of intra blocks
  bool overlap = false;          // overlap smoothing of intra blocks
  int32_t dcTable = 1;           // TRANSDCTAB
  int32_t acFrame = 0;           // TRANSACFRM
  int32_t acFrame2 = 0;          // TRANSACFRM2 (I pictures)
  int32_t cbpTable = 0;          // CBPTAB
  int32_t mvTable = 0;           // MVTAB
  int32_t mvRange = 0;           // MVRANGE code 0..3
  int32_t kx = 8, ky = 7;        // escape sizes of long differentials
  int32_t rangeX = 128, rangeY = 64;  // vectors lie in -range .. range - 1
  int32_t lumaIntraSet = 0, chromaIntraSet = 0, interSet = 0;  // coding sets
  bool loopFilter = false;
  bool quarterPel = false;
  // Interlaced-frame pictures (FCM 10): their P-picture tables.
  bool interlacedFrame = false;
  int32_t mbModeTable = 0;       // MBMODETAB
  int32_t fieldMvTable = 3;      // IMVTAB
  int32_t fieldCbpTable = 0;     // ICBPTAB
  int32_t twoMvPatternTable = 3; // 2MVBPTAB
};

class Vc1PictureCoder : public Mpeg2PictureCoder {
 public:
  void EncodePictureBody(EncodeFrame* frame) override;
  void WriteSequenceHeader(EncodeFrame* frame) override;
  void WriteGopHeader(EncodeFrame* frame) override;
  void WritePictureHeader(EncodeFrame* frame, int32_t vbvDelay) override;
  void WriteSequenceEnd() override {}
  void BuildVlcTables() override;
  int32_t CodeIntraBlocks(MacroblockRecord* record) override;
  int32_t CodeInterBlocks(MacroblockRecord* record) override;
  void ReconstructIntra(uint8_t* luma, uint8_t* chroma, MacroblockRecord* record) override;
  void ReconstructInter(uint8_t* luma, uint8_t* chroma, MacroblockRecord* record,
                        int32_t pattern) override;
  void WriteMacroblock(MacroblockRecord* record, int32_t pattern, int32_t mbX) override;
  void WriteBFraction() override;

  const Vc1PictureState& pictureState() const { return state_; }

  // The sequence-level derived values.
  static int32_t FrameRateQuantiser(double frameRate);  // FRMRTQ_POSTPROC
  static int32_t BitRateQuantiser(int32_t bitRate);     // BITRTQ_POSTPROC
  // MVRANGE for the largest horizontal and vertical vector component magnitude (in the
  // picture's vector units); -1 when no range holds them.
  static int32_t MotionVectorRange(int32_t largestX, int32_t largestY, bool quarterPel);
  // The quarter-sample chroma vector of a luma component (floor division, +1 at v mod 4 = 3).
  static int32_t ChromaVectorComponent(int32_t v);
  // The DC differential's bits for a quantiser: written to *bits, returns the count.
  static int32_t DcDifferentialCode(int32_t differential, int32_t quantiser, int32_t table, int32_t chroma,
                                    uint64_t* bits);
  // The BFRACTION code of a B picture k pictures after its forward reference with M = m: returns
  // the code, its length in *length and the scale factor in *scale.
  static int32_t BFractionCode(int32_t k, int32_t m, int32_t* length, int32_t* scale);
  // The MVDATA index (before the entry - 1 mapping) of a differential; 35 escape.
  static int32_t MvDataIndex(int32_t dx, int32_t dy, bool quarterPel, bool morePresent);
  // One component of a B picture's direct-mode vector: the co-located vector v scaled by the B
  // fraction's scale factor (scale - 256 for the backward vector), in the mode's units.
  static int32_t ScaleDirectComponent(int32_t v, int32_t scale, bool backward, bool quarterPel);
  // BMVTYPE of a one-direction macroblock: its code and, in *length, the code's length.
  static int32_t BMvTypeCode(bool backward, int32_t scale, int32_t* length);
  // The interlaced-frame MV differential's index (0..70 for its nine size classes; 71 escape).
  static int32_t FieldMvDataIndex(int32_t dx, int32_t dy);

 protected:
  bool advanced() const;
  // Whether the picture is coded as an interlaced frame (FCM 10).
  bool InterlacedFramePicture(const EncodeFrame* frame) const;
  void DecidePicture(EncodeFrame* frame);
  void WriteVopDquant();
  void WritePictureEnd();
  void AllocatePictureState();

  // Macroblock layer.
  void WriteIntraBlocks(const MacroblockRecord* record);
  void WriteInterBlocks(int32_t pattern);
  void WriteDcDifferential(int32_t differential, int32_t quantiser, bool chroma);
  void WriteAcCoefficients(const int16_t* block, const ScanTable* scan, int32_t first, int32_t last,
                           int32_t codingSet);
  void WriteEscapeMode3(int32_t last, int32_t run, int32_t level);
  void WriteMvData(int32_t dx, int32_t dy, bool morePresent, bool intra);
  void WriteMquant(int32_t quantiser);
  int32_t PredictCodedBlockPattern(int32_t pattern, int32_t mbX);
  // The P-picture predictor of the macroblock at mbX; *hybrid gets 0 (none), 2 (HYBRIDPRED 0)
  // or 3 (HYBRIDPRED 1) for the macroblock's vector v.
  void PredictMotionVector(const MacroblockRecord* record, int32_t mbX, int32_t v, int32_t* px,
                           int32_t* py, int32_t* hybrid);

  // B pictures.
  void WriteBMacroblock(MacroblockRecord* record, int32_t pattern, int32_t mbX);
  void PredictBVector(int32_t mbX, bool backward, int32_t* px, int32_t* py) const;
  int32_t DirectVector(int32_t colocated, bool backward, int32_t mbX) const;
  void DecideBMacroblock(MacroblockRecord* record, int32_t mbX);
  void MotionCompensateB(int32_t mbX, MacroblockRecord* record);
  int32_t BRounding() const;

  // Interlaced-frame pictures: whether the macroblock's luma blocks are field rows.
  bool FieldTransform(const MacroblockRecord* r) const {
    return state_.interlacedFrame && (r->flags & kMbFieldDct) != 0;
  }

  // Body.
  int32_t PredictAcDc(int32_t mbX, MacroblockRecord* record);
  int16_t* AcStoreSlot(int32_t entry, int32_t slot);
  void MarkInter(int32_t mbX);
  void MotionCompensate(int32_t mbX, MacroblockRecord* record);
  int32_t LimitVector(int32_t vector, int32_t mbX) const;
  void QuantiseLimit(int16_t* block, int32_t first);
  void SmoothIntraRow(int32_t mbY);
  void WriteIntraRow(EncodeFrame* frame, int32_t mbY);
  void LoopFilterRow(EncodeFrame* frame, int32_t mbY);
  void LoopFilterInterlacedRow(EncodeFrame* frame, int32_t mbY);
  void FinishReconstructedRows(EncodeFrame* frame, int32_t mbY);
  // Interlaced-frame pictures: the row padded with each field extended on its own, as the
  // decoder extends the fields of such a reference.
  void PadReferenceRowByField(EncodeFrame* frame, int32_t mbY);

  Vc1PictureState state_;
  int32_t quantiser_ = 1;  // the current macroblock's quantiser (PQUANT or ALTPQUANT)
  int32_t lastPRangeX_ = 0, lastPRangeY_ = 0;
  int32_t bFractionCode_ = 0, bFractionScale_ = 128;
  int32_t dcPrediction_[6] = {};
  int32_t lastPosition_[6] = {};
  // Per intra block: the coefficients to code (AC-predicted or not) and their scan.
  const int16_t* codedBlock_[6] = {};
  const ScanTable* blockScan_[6] = {};
  // The AC prediction store: (W + 1) entries of four 8-value slots (the left macroblock's
  // columns, then each column's last rows), scaled by their quantiser.
  std::vector<int16_t> acStore_;
  // Per luma block (2W x 2H) and per chroma block (W x H, Cb then Cr): quantised DC.
  std::vector<int16_t> lumaDc_, chromaDc_;
  // Per macroblock: intra flag, quantiser, the I-picture coded pattern (actual bits).
  std::vector<uint8_t> mbIntra_, mbQuant_, mbPattern_;
  // Per macroblock: the reconstructed 16-bit intra blocks awaiting overlap smoothing (384
  // values each). The smoothing and block kernels take 16-byte aligned blocks, which the heap
  // does not give on 32-bit Windows even for over-aligned types, so the blocks start at the
  // first 16-byte boundary of the vector.
  std::vector<int16_t> intraStorage_;
  int16_t* StoredIntraBlocks(size_t macroblock) {
    const uintptr_t base = (reinterpret_cast<uintptr_t>(intraStorage_.data()) + 15) & ~uintptr_t{15};
    return reinterpret_cast<int16_t*>(base) + 384 * macroblock;
  }
  // The vectors each macroblock of the current B picture offers its neighbours' prediction
  // (forward and backward; for its other direction a one-direction macroblock offers its direct
  // vector in progressive pictures, its field predictor in interlaced frames).
  std::vector<int32_t> bForward_, bBackward_;
  const MacroblockRecord* colocated_ = nullptr;
  int32_t pictureWidthMbs_ = 0, pictureHeightMbs_ = 0;
  int32_t finishedRows_ = 0;  // rows of the picture filtered and padded
  bool reconstructing_ = false;
};
