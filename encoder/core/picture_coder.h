// PictureCoder: the base of the per-format picture coders. It owns what every format shares
// (the block-kernel object, quantiser matrices and tables, the scratch block with the macroblock
// buffers, the bit writer, the sequence-header cadence, the MPEG-4/VC-1 rounding toggle) and the
// frame around each picture: BeginPicture, the body or the row-by-row calls, EndPicture and
// FinishSequence. The shared macroblock layer lives here too.
#pragma once
#include <cstdint>

#include "encoder/core/bit_writer.h"
#include "encoder/core/encode_frame.h"
#include "encoder/core/macroblock_context.h"
#include "encoder/core/rate_controller.h"
#include "encoder/kernels/block_kernels.h"
#include "include/encoder_params.h"

// Told each finished macroblock row of the whole-picture path (the motion estimator's fourth
// operation).
class PictureRowObserver {
 public:
  virtual void PreSearchRow(EncodeFrame* frame, int32_t row) = 0;

 protected:
  ~PictureRowObserver() = default;
};

// A scan as element indices (8u + v) in scan order, and its inverse (element -> position).
struct ScanTable {
  int32_t order[64];
  uint8_t inverse[64];
};
// The scan of a table of raster indices (8v + u).
ScanTable MakeScanTable(const uint8_t* raster);
const ScanTable& ZigzagScan();
// The middle one of three values.
inline int32_t Median3(int32_t a, int32_t b, int32_t c) {
  return a > b ? (b > c ? b : (a > c ? c : a)) : (a > c ? a : (b > c ? c : b));
}
const ScanTable& AlternateScan();

// Offsets in the scratch block, from its first 128-byte boundary.
struct CoderScratchLayout {
  static constexpr int32_t kPredictionLuma = 0;
  static constexpr int32_t kPredictionChroma = 256;
  static constexpr int32_t kCoefficients = 384;
  static constexpr int32_t kSecondCoefficients = 1152;
  static constexpr int32_t kQuantWork = 1920;
  static constexpr int32_t kBitWriterBuffer = 2944;
  static constexpr int32_t kQuantTables = 11136;
  static constexpr int32_t kClassArea = 69504;
  static constexpr int32_t kFixedBytes = 69632;
};

enum class QuantKind { IntraQuant, InterQuant, IntraReconstruct, InterReconstruct };

class PictureCoder {
 public:
  PictureCoder() = default;
  virtual ~PictureCoder();  // slot 0
  PictureCoder(const PictureCoder&) = delete;
  PictureCoder& operator=(const PictureCoder&) = delete;

  // Slots 1-17 in table order.
  virtual void EncodePictureBody(EncodeFrame*) {}
  virtual void EncodeMacroblockRow();
  virtual void WriteSequenceHeader(EncodeFrame*) {}
  virtual void WriteGopHeader(EncodeFrame*) {}
  virtual void WritePictureHeader(EncodeFrame*, int32_t /*vbvDelay*/) {}
  virtual void WriteSequenceEnd() {}
  virtual void BuildVlcTables() {}
  virtual int32_t GetScratchSize() { return 0; }
  virtual void LayoutScratch(uint8_t*) {}
  virtual int32_t CodeIntraBlocks(MacroblockRecord*) { return 0; }
  virtual int32_t CodeInterBlocks(MacroblockRecord*) { return 0; }
  virtual void ReconstructIntra(uint8_t*, uint8_t*, MacroblockRecord*) {}
  virtual void ReconstructInter(uint8_t*, uint8_t*, MacroblockRecord*, int32_t) {}
  virtual void WriteMacroblock(MacroblockRecord*, int32_t /*pattern*/, int32_t /*mbX*/) {}
  virtual int32_t AnalyseIntra(MacroblockRecord*, const uint8_t*, const uint8_t*) { return 0; }
  virtual int32_t AnalyseInter(MacroblockRecord*, const uint8_t*, const uint8_t*) { return 0; }
  virtual void WriteBFraction() {}

  bool InitPictureCoder(EncoderParams* params, RateController* rateController);
  void BeginPicture(EncodeFrame* frame);
  void NextMacroblockRow();
  void EndPicture(EncodeFrame* frame);
  void EncodePicture(EncodeFrame* frame, PictureRowObserver* rowObserver);
  bool FinishSequence();
  void ReleaseBuffers();

  // The shared macroblock layer.
  bool CanSkipMacroblock(const MacroblockRecord* record, int32_t mbX) const;
  int32_t WriteIntraBlock(int16_t* block, int32_t* dcPred, int32_t cc, int32_t intraVlcFormat);
  int32_t WriteInterBlock(int16_t* block);
  void WriteAddressIncrementCode(int32_t increment);
  void WriteMotionVector(int32_t delta, int32_t fCode);
  // Writes vector minus the component-wise median of the three candidates (packed vectors),
  // the horizontal component first.
  void PredictMotionVectorMedian(int32_t vector, int32_t left, int32_t above, int32_t aboveRight,
                                 int32_t fCodeX, int32_t fCodeY);
  void WriteCodedBlockPatternCode(int32_t pattern);
  void MotionCompensateMacroblock(int32_t mbX, const MacroblockRecord* record);
  void PrepareRowMacroblock(uint8_t* luma, uint8_t* chroma, const int16_t* coefficients,
                            int32_t flags, int32_t pattern);
  void AccumulateRowStatistics(EncodeFrame* frame, int32_t mbX, int32_t mbY);
  void SelectQuantTables(QuantKind kind, int32_t quantiserCode);

  BitWriter& bitWriter() { return bitWriter_; }
  BlockKernels* kernels() { return kernels_; }
  MacroblockContext& context() { return context_; }
  const EncoderParams* params() const { return params_; }
  int32_t roundingToggle() const { return roundingToggle_; }
  bool sequenceOpen() const { return sequenceOpen_ != 0; }
  const ScanTable* scan() const { return scan_; }

 protected:
  void ResetRowPredictors();
  // Extends reconstructed macroblock row `row` into the reference's borders: 32 columns each
  // side, and the rows above the picture (first row) or below it (last row).
  void PadReferenceRow(EncodeFrame* frame, int32_t row);
  int16_t* Block(int32_t i) { return coefficients_ + 64 * i; }
  int16_t* SecondBlock(int32_t i) { return secondCoefficients_ + 64 * i; }

  BlockKernels* kernels_ = nullptr;
  RateController* rateController_ = nullptr;
  EncoderParams* params_ = nullptr;
  uint8_t* scratchBlock_ = nullptr;
  int32_t codedWidth_ = 0;
  int32_t codedHeight_ = 0;
  int32_t pitch_ = 0;
  int32_t mbWidth_ = 0;
  int32_t mbHeight_ = 0;
  int32_t format_ = 0;
  int32_t pictureType_ = 0;
  const ScanTable* scan_ = nullptr;
  PictureRowObserver* rowObserver_ = nullptr;
  uint8_t* predictionLuma_ = nullptr;
  uint8_t* predictionChroma_ = nullptr;
  int16_t* coefficients_ = nullptr;
  int16_t* secondCoefficients_ = nullptr;
  MacroblockContext context_;
  BitWriter bitWriter_;
  int32_t gopCounter_ = 0;
  int32_t sequenceHeaderPeriod_ = 1;
  int32_t roundingToggle_ = 0;
  uint8_t sequenceOpen_ = 0;
};
