// The stream parser of H.264 Annex B byte streams: NAL units, picture boundaries, picture
// order counts, the picture store's size, sliding-window reference marking, the reference
// table of each picture and output order.
#pragma once
#include "decoder/h264/h264_header_decoder.h"
#include "decoder/portable/stream_parser.h"

class H264StreamParser : public StreamParser {
 public:
  H264StreamParser();
  ~H264StreamParser() override { Shutdown(); }
  StepResult Step(int64_t* startTime) override;
  void DropPictureUnits() override;
  bool IsPictureComplete() override;
  bool IsPictureStart(uint32_t code) const override {
    const uint32_t type = code & 31;
    return code >= 0x100 && (type == 1 || type == 5);
  }
  bool CreateDecoder() override;
  uint32_t GetEndCode() const override { return 0x16B; }
  int32_t GetPictureCount() const override;
  // The software decoder reconstructs every picture, accelerated or not.
  bool StoreHasPlanes() const override { return true; }
  void SelectOutputPicture(PictureBuffer** output) override;
  PictureBuffer* AcquirePicture(const StartCodeUnit* unit, int32_t reference,
                                int32_t order) override;
  void ApplyReferenceLimit(const StartCodeUnit* unit) override;
  void SetupReferences(const StartCodeUnit* unit, int32_t reference, int32_t order,
                       int32_t absoluteFrameNumber) override;

  bool IsNewPicture(const StartCodeUnit* unit);
  // How many pictures may wait for output behind the current one.
  int32_t ReorderDepth() const;
  void ComputePoc(int32_t nalUnitType, int32_t nalRefIdc);

  // The feature word of the kernel level; tests choose the level.
  uint32_t featureWord = 0xFFFFFFFFu;

  H264HeaderDecoder* h264() const { return h264_; }
  int32_t topFieldOrderCnt() const { return topFieldOrderCnt_; }
  int32_t bottomFieldOrderCnt() const { return bottomFieldOrderCnt_; }
  int32_t absoluteFrameNumber() const { return absFrameNum_; }

 protected:
  // Tests hand the parser a decoder of their own from an override of CreateDecoder.
  void AdoptDecoder(H264HeaderDecoder* decoder) {
    h264_ = decoder;
    decoder_ = decoder;
  }

 private:
  static bool IsSlice(const StartCodeUnit* unit) {
    const uint32_t type = unit->code & 31;
    return unit->code >= 0x100 && (type == 1 || type == 5);
  }
  void HandleParameterSet(uint32_t type);
  bool StartSlicePicture(StartCodeUnit* unit);
  bool ChangesSize(const StartCodeUnit* unit);
  // Whether a field of this structure and reference status is the second field of the
  // waiting first field.
  bool PairsWithWaitingField(int32_t structure, int32_t reference) const;
  // The current picture's field order keys after StartPicture.
  void RecordFieldOrderKeys(int32_t structure, bool second);
  // The row of a reference first field's frame for its second field; returns the row count.
  int32_t AddFirstFieldEntry(int32_t rows, int32_t structure);
  // memory_management_control_operation 1 in a field picture.
  void ApplyFieldMarking(const SliceHeader& h);

  H264HeaderDecoder* h264_ = nullptr;
  int32_t prevPicOrderCntMsb_ = 0;
  int32_t prevPicOrderCntLsb_ = 0;
  int32_t topFieldOrderCnt_ = 0;
  int32_t bottomFieldOrderCnt_ = 0;
  int32_t absFrameNum_ = 0;
  int32_t completeKnown_ = 0;
  int32_t flushing_ = 0;
  int32_t headerFailed_ = 0;  // an end of sequence was met: waiting pictures leave
  // Fields a marking command left unused, by store index: bit 0 top, bit 1 bottom.
  uint8_t unusedFields_[kFrameStorePictures] = {};
  int32_t firstFieldAdaptive_ = 0;  // the waiting first field carried marking commands
};
