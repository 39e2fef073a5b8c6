// The MPEG-1/2 picture decoder (ISO/IEC 11172-2, ISO/IEC 13818-2 main profile, 4:2:0): header
// parsing into its fields, the slice and macroblock layers, motion compensation through the
// kernel object, and the block layer with the standards' inverse quantisation.
#pragma once
#include <cstdint>

#include "decoder/portable/picture_decoder.h"

// One component of a dual-prime vector of the other parity (13818-2 7.6.3.6): the vector scaled
// by m/2, rounded away from zero, plus the differential (the parity correction is the caller's).
inline int32_t DualPrime(int32_t v, int32_t m, int32_t d) { return ((v * m + (v > 0)) >> 1) + d; }

inline int32_t MedianOfThree(int32_t a, int32_t b, int32_t c) {
  const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
  return c < lo ? lo : (c > hi ? hi : c);
}

// The MPEG-2 variant's vector neighbours of the macroblock in column x of row y, from the column
// array (four values per column: forward x, y, backward x, y of the last macroblock decoded
// there): left (zero in column 0), above (the left one in row 0) and above-right (zero in the
// last column, the left one in row 0).
struct VariantNeighbours {
  const int32_t* left;
  const int32_t* above;
  const int32_t* aboveRight;
};
VariantNeighbours SelectVariantNeighbours(const int32_t* columns, int32_t x, int32_t y, int32_t widthMbs);

class MpegPictureDecoder : public PictureDecoder {
 public:
  explicit MpegPictureDecoder(uint32_t featureWord);
  ~MpegPictureDecoder() override;

  void Init() override;
  void Free() override;
  bool BeginSequence() override;
  void EndSequence() override;
  bool DecodePicture(const uint32_t* ring, const StartCodeUnit* first, PictureBuffer* current,
                     PictureBuffer* output, PictureBuffer* postFilter,
                     const uint8_t* refIndexTable) override;

  bool ParseSequenceHeader();
  bool ParseSequenceExtension();
  bool ParseSequenceDisplayExtension();
  bool ParseQuantMatrixExtension();
  bool ParsePictureDisplayExtension();
  bool ParsePictureCodingExtension();
  bool ParseGopHeader();
  bool ParsePictureHeader();
  bool ParseUserData(CaptionBlock* block);
  bool ParseExtension();  // one extension unit at the reader
  void BuildDequantTables();

  // Header fields.
  int32_t aspectRatioInformation = 0, bitRateValue = 0, timeCode = 0, closedGop = 0,
          brokenLink = 0;
  int32_t fCode[2][2] = {};  // [forward, backward][horizontal, vertical], each minus 1
  int32_t fullPelForward = 0, fullPelBackward = 0;
  int32_t intraDcPrecision = 0, framePredFrameDct = 1, concealmentMotionVectors = 0,
          qScaleType = 0, intraVlcFormat = 0, alternateScan = 0;
  int32_t lastHeaderKind = -1;
  uint16_t intraMatrix[64] = {}, nonIntraMatrix[64] = {};
  int32_t refusedCodingExtension = 0;  // the last picture coding extension was refused (picture_structure 0, f_code 0)
  int32_t refusedSequence = 0;   // the sequence extension was refused (sizes, 4:2:2, 4:4:4)

  int32_t errorCode = 0;

  // The MPEG-2 variant (stream kind 2): the increment of the next macroblock, 1 plus the 1 bits
  // before a 0 (always 1 in I pictures); 0 with error code 1 where a start code follows.
  int32_t DecodeAddressIncrementUnary();
  // Direction s's vector: the median of the neighbours' plus the decoded differences (rx, ry
  // the f_codes minus 1), into the predictors of both vectors.
  void PredictMotionVectorMedian(int32_t s, int32_t rx, int32_t ry, const int32_t* left,
                                 const int32_t* above, const int32_t* aboveRight);
  const int32_t* ColumnVectors() const { return columnVectors_; }
  // PMV[r][s][t] (vector, direction, component), half samples.
  int32_t Predictor(int32_t r, int32_t s, int32_t t) const { return pmv_[r][s][t]; }

  // The dequantised coefficients of one block in scan order, as the block layer gives them
  // (mismatch control's coefficient 63 included): what an accelerator's IDCT is sent.
  struct CoefficientEntries {
    int32_t count = 0;
    uint8_t position[64];
    int16_t value[64];
  };

 protected:
  struct Macroblock {
    int32_t type = 0;        // 0x01 intra, 0x02 pattern, 0x04 backward, 0x08 forward, 0x10 quant
    int32_t motionType = 2;  // frame pictures 1 field, 2 frame, 3 dual prime; fields 1 field, 2 16x8, 3 dual prime
    int32_t vectorCount = 1;
    int32_t fieldFormat = 0;
    int32_t dctType = 0;
    int32_t mv[2][2][2] = {};  // [vector][direction][component], field units for field vectors
    int32_t fieldSelect[2][2] = {};
    int32_t dmv[2] = {};
    // Intra: the blocks that carry AC coefficients (bit 5 = Y0 .. bit 0 = Cr); 63 in MPEG-1/2,
    // the coded pattern in the MPEG-2 variant, whose other blocks carry only their DC.
    int32_t intraPattern = 63;
  };

  // The macroblock slots the slice loops call once the macroblock header is decoded: software
  // reconstruction here, records for an accelerator in the accelerated decoder. False ends the
  // slice.
  virtual bool WriteMacroblockControl(Macroblock& mb, int32_t x, int32_t y);  // skipped
  virtual bool WriteIntraResidual(Macroblock& mb, int32_t x, int32_t y);
  virtual bool WriteInterResidual(Macroblock& mb, int32_t x, int32_t y, int32_t pattern);

  // One block's coefficients as entries; false (error code set) on a damaged block. In the
  // MPEG-2 variant an intra block without AC coefficients (coded false) has only its DC.
  bool DecodeIntraEntries(CoefficientEntries* entries, int32_t index, bool coded = true);
  bool DecodeNonIntraEntries(CoefficientEntries* entries);

  // The MPEG-2 variant's macroblock header: type, quantiser, dct_type and frame motion into mb;
  // returns the coded-block pattern, or -1 (error code set) on a broken code.
  int32_t DecodeMacroblockHeaderPrivate(Macroblock& mb);

 private:
  // table: 0 or 1 the MPEG-2 coefficient tables, kMpeg4Codes the MPEG-4 TCOEF events (the
  // variant's), dequantised alike.
  static constexpr int32_t kMpeg4Codes = 2;
  template <class Sink>
  void WalkCoefficients(Sink& sink, int32_t start, bool intra, int32_t table, int32_t sum);
  void DecodePictureSlicesPrivate(const uint32_t* ring, const StartCodeUnit* first);
  void DecodeSlicePrivate(int32_t row);
  void StoreColumnVectors(int32_t column);
  bool AllocateColumnVectors();
  void FreeColumnVectors();
  // quantiser_scale_code and the optional intra_slice part; false when the slice is too short.
  bool ParseSliceQuantiser();
  int32_t DecodeIntraDc(int32_t index);
  void DecodePictureSlices(const uint32_t* ring, const StartCodeUnit* first);
  void DecodeSlice(int32_t row);
  bool DecodeMacroblockModes(Macroblock& mb);
  void DecodeMotionVectors(Macroblock& mb, int32_t s);
  int32_t DecodeMotionCode(int32_t rSize, int32_t predictor);
  int32_t DecodeAddressIncrement();
  void MotionCompensate(const Macroblock& mb, int32_t x, int32_t y);
  void PredictMacroblock(const Macroblock& mb, int32_t x, int32_t y);
  bool DecodeIntraMacroblock(Macroblock& mb, int32_t x, int32_t y);
  bool DecodeInterMacroblock(Macroblock& mb, int32_t x, int32_t y, int32_t pattern);
  uint32_t DecodeIntraBlock(int16_t* block, int32_t index);
  uint32_t DecodeNonIntraBlock(int16_t* block);
  int32_t DecodeDcDifferential(bool chroma);
  uint32_t DecodeIntraBlockVariant(int16_t* block, int32_t index, bool coded);
  void SetQuantiser(int32_t code);
  bool OverranUnit() const;
  void Destinations(int32_t x, int32_t y, uint8_t** luma, uint8_t** chroma, int32_t* lineStep,
                    int32_t* chromaStep) const;
  PlaneSet FieldReference(bool forward, int32_t fieldSelect, int32_t* refBottom) const;

  uint8_t* workBlock_ = nullptr;
  uint8_t* work_ = nullptr;  // predictions, six blocks, kernel scratch (128-aligned)
  uint8_t* predLuma_ = nullptr;
  uint8_t* predChroma_ = nullptr;
  int16_t* blocks_ = nullptr;
  int32_t quantiserScale_ = 2;
  int32_t dcPredictor_[3] = {};
  int32_t pmv_[2][2][2] = {};
  PlaneSet currentBase_{};
  int32_t* columnVectors_ = nullptr;  // MPEG-2 variant: widthMbs x 4
};
