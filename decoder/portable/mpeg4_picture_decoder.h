// The MPEG-4 part 2 picture decoder (ISO/IEC 14496-2, rectangular VOLs of the Simple and
// Advanced Simple profiles, GMC included): the header parsers the stream parser runs, the I-,
// P-, S- and B-VOP macroblock loops with video packets, the block layer with both inverse
// quantisations, and the output post-filter.
#pragma once
#include <cstdint>

#include "decoder/portable/mpeg4_gmc.h"
#include "decoder/portable/picture_decoder.h"

// One macroblock's record, kept with each picture for the direct mode of later B-VOPs.
struct Mpeg4MbRecord {
  uint16_t flags;  // kMbIntra, kMbSkipped, kMbFourVectors, kMbField, kMbFieldDct
  uint8_t quantiser;
  uint8_t fieldSelect;  // field prediction: bit 0 the top field's reference field, bit 1 the bottom's
  // Half-sample units (quarter with quarter samples), one per luma block. A field-predicted
  // macroblock keeps here what its neighbours predict from: the two field vectors averaged in
  // frame units (the horizontal part with its lowest bit set when the sum is odd).
  int16_t mv[4][2];
  int16_t fieldMv[2][2];  // field prediction: the top and bottom field vectors, field units
};
// What a picture's side information begins with.
struct Mpeg4SideHeader {
  int32_t vopCoded;
  int32_t unused;
  int64_t time;
};

// The post-filter's parameter entry (alpha, beta, clipping values) of an edge strength 3-31.
const uint8_t* Mpeg4PostFilterEntry(int32_t strength);

class Mpeg4PictureDecoder : public PictureDecoder {
 public:
  static constexpr uint16_t kMbIntra = 1, kMbSkipped = 2, kMbFourVectors = 4, kMbField = 8;
  static constexpr uint16_t kMbFieldDct = 16;

  explicit Mpeg4PictureDecoder(uint32_t featureWord);
  ~Mpeg4PictureDecoder() override;

  void Init() override;
  bool BeginSequence() override;
  bool DecodePicture(const uint32_t* ring, const StartCodeUnit* first, PictureBuffer* current,
                     PictureBuffer* output, PictureBuffer* postFilter,
                     const uint8_t* refIndexTable) override;
  // Whole 64-byte lines, so that every picture's block is aligned as the first.
  int32_t GetSideInfoSize() const override {
    const int32_t bytes =
        int32_t(sizeof(Mpeg4SideHeader)) + widthMbs * heightMbs * int32_t(sizeof(Mpeg4MbRecord));
    return (bytes + 63) & ~63;
  }

  // Header parsers over the reader, positioned after the start code.
  bool ParseVisualObject();
  bool ParseVol();
  bool ParseGov();
  bool ParseVop();
  // The VOL's number of warping points, each du then dv.
  bool DecodeSpriteTrajectory(int32_t du[3], int32_t dv[3]);

  // VOL.
  int32_t verid = 1, timeResolution = 0, timeBits = 1, interlaced = 0, spriteEnable = 0;
  int32_t quantType = 0, quarterSample = 0, resyncMarkerDisable = 1, volAccepted = 0;
  int32_t warpingPoints = 0, warpingAccuracy = 0;  // GMC (sprite_enable 2)
  uint8_t intraMatrix[64] = {}, interMatrix[64] = {};  // raster order
  // Time.
  int64_t timeBase = 0, previousTimeBase = 0, vopTime = 0;
  int32_t closedGov = 0;
  // VOP.
  int32_t vopCoded = 1, roundingType = 0, intraDcVlcThr = 0, alternateVerticalScan = 0;
  int32_t vopQuant = 1, fcodeForward = 1, fcodeBackward = 1;
  int32_t warpDu[3] = {}, warpDv[3] = {};  // the last S-VOP's warping-point differences
  int64_t vopHeaderBits = 0;  // where the macroblocks begin in the VOP unit

 private:
  struct Block;
  void DecodeVop();
  void DecodeMacroblock(int32_t mbx, int32_t mby);
  void DecodeBMacroblock(int32_t mbx, int32_t mby);
  bool FindResyncMarker(int32_t from, int32_t* mbNumber);
  bool DecodeIntraMacroblock(int32_t mbx, int32_t mby, int32_t cbp, int32_t acPred, bool fieldDct);
  bool DecodeIntraBlock(int16_t* block, int32_t mbIndex, int32_t b, bool coded, int32_t acPred);
  bool DecodeInterBlock(int16_t* block);
  bool DecodeTcoef(bool intra, int32_t* last, int32_t* run, int32_t* level);
  int32_t DecodeMvdComponent(int32_t rSize, int32_t predictor);
  void PredictVector(int32_t mbx, int32_t mby, int32_t block, int32_t* px, int32_t* py) const;
  bool ReadResyncMarker(int32_t* mbNumber);
  bool AtResyncMarker() const;
  int32_t ResyncMarkerLength() const;
  void SetQuantiser(int32_t q);
  void CopyMacroblock(int32_t mbx, int32_t mby);
  // field: -1 frame prediction, else the reference field (0 top, 1 bottom) read with double
  // stride, y then counting field rows; the destination rows are dstStride apart.
  void PredictLuma(uint8_t* dst, int32_t dstStride, const PlaneSet& ref, int32_t field, int32_t x,
                   int32_t y, int32_t w, int32_t h, int32_t mvx, int32_t mvy, int32_t rounding) const;
  void PredictChroma(uint8_t* dst, int32_t dstStride, const PlaneSet& ref, int32_t field, int32_t x,
                     int32_t y, int32_t h, int32_t mvx, int32_t mvy, int32_t rounding) const;
  // The kernels' half-sample tables of a rounding type, installed when they are not.
  void UseRounding(int32_t rounding) const;
  void PredictMacroblock(uint8_t* luma, uint8_t* chroma, const PlaneSet& ref,
                         const Mpeg4MbRecord& mb, int32_t mbx, int32_t mby, int32_t rounding) const;
  // fieldDct: the luma blocks hold field lines (blocks 0 and 1 the top field's, 2 and 3 the
  // bottom's).
  void StoreMacroblock(int32_t mbx, int32_t mby, const uint8_t* luma, const uint8_t* chroma,
                       int16_t (*blocks)[64], int32_t cbp, bool intra, bool fieldDct = false);
  // The field vectors of an interlaced macroblock, after field_prediction was read as 1.
  void DecodeFieldVectors(int32_t rSize, int32_t px, int32_t py, Mpeg4MbRecord* rec);
  bool Available(int32_t mbx, int32_t mby) const;
  // A GMC macroblock's record: its averaged vector in all four slots.
  void SetGmcRecord(int32_t mbx, int32_t mby, Mpeg4MbRecord* rec) const;
  void PredictGmcMacroblock(uint8_t* luma, uint8_t* chroma, int32_t mbx, int32_t mby) const;
  Mpeg4GmcWarp gmc_;  // the current S-VOP's
  // The post-filter: the output picture's rows copied into the post-filter picture and their
  // vertical edges filtered, then the horizontal edges; the copy is what is output.
  void PostFilterRow(const PlaneSet& from, const PlaneSet& to, const Mpeg4MbRecord* records,
                     int32_t y) const;
  void PostFilterRowHorizontal(const PlaneSet& to, const Mpeg4MbRecord* records, int32_t y) const;
  // Row output while the VOP is decoded. With a post-filter picture the output picture's rows
  // are filtered into it and output from it one row behind the filter; without one they are
  // output as they are.
  void BeginPostFilteredOutput();
  void OutputRowPostFiltered(int32_t y);
  // Every row wholly above line y is decoded: output what can be.
  void OutputRowsAbove(int32_t y);
  void FinishPostFilteredOutput();
  bool postFiltering_ = false;
  int32_t filteredRows_ = 0;     // lines of the output picture filtered so far
  PlaneSet unfilteredOutput_{};  // the output picture itself, which stays unfiltered
  Mpeg4MbRecord* Records(PictureBuffer* p) const;
  // The borders of the 16 lines of the current picture at y (and above the first row, below
  // the last), which later VOPs' frame predictions read.
  void ExtendRow(int32_t y);
  // ExtendRow for every row whose macroblocks all lie before macroblock mb.
  void ExtendRowsBefore(int32_t mb);
  int32_t rowsExtended_ = 0;

  mutable int32_t installedRounding_ = 0;  // the rounding type the kernels' tables hold
  int32_t quantiser_ = 1;
  int32_t packetStart_ = 0;  // first macroblock of the current video packet
  int32_t mbCount_ = 0, mbNumberBits_ = 1;
  int32_t error_ = 0;
  // B-VOP forward and backward predictors: a frame vector sets both, a field vector its own.
  int32_t pmv_[2][2] = {}, pmvBottom_[2][2] = {};
  // A row start resets both; a video packet only the frame (top field) predictors, as ffmpeg's
  // coder and decoder do: its interlaced streams keep the bottom field's across packets.
  void ResetPredictors(bool bottomToo = true) {
    for (int32_t d = 0; d < 2; ++d) {
      pmv_[d][0] = pmv_[d][1] = 0;
      if (bottomToo) pmvBottom_[d][0] = pmvBottom_[d][1] = 0;
    }
  }
  // A B macroblock's vectors of one direction (0 forward), frame or field as its flags say.
  void DecodeBVectors(int32_t direction, int32_t rSize, Mpeg4MbRecord* rec);
  // Direct mode from a field-predicted co-located macroblock (the delta dx, dy in field units).
  void DeriveFieldDirectVectors(const Mpeg4MbRecord& col, int32_t dx, int32_t dy, Mpeg4MbRecord* f,
                                Mpeg4MbRecord* b) const;
  // A frame period in VOP time ticks: the VOL's fixed increment, else the first B-VOP's distance
  // from its forward reference.
  int64_t frameTicks_ = 0;
  int32_t fixedIncrement_ = 0;
  Mpeg4MbRecord* records_ = nullptr;          // the current picture's
  const Mpeg4MbRecord* colocated_ = nullptr;  // the backward reference's, for B-VOPs
  int64_t forwardTime_ = 0, backwardTime_ = 0;
  int32_t backwardCoded_ = 0;
  // Intra prediction state per 8x8 block: DC (reconstructed), first row and first column
  // levels (after prediction) and the quantiser; luma on a (2 x width) grid, chroma per mb.
  int16_t* dcStore_ = nullptr;     // [blockIndex]
  int16_t* acStore_ = nullptr;     // [blockIndex][16]: row 1..7 then column 1..7
  uint8_t* blockQuant_ = nullptr;  // [mb]
  uint8_t* mbIntra_ = nullptr;     // [mb]: 1 intra (this VOP)
  int32_t* mbPacket_ = nullptr;    // [mb]: packet start of the packet that decoded it, -1 none
  int32_t storeMbs_ = 0;
};
