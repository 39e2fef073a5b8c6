// The stream parser front end: the compressed-data ring with its start-code units and times,
// picture start, reference bookkeeping, display order and output times, shared by the MPEG-1/2
// MPEG-1/2, MPEG-4 part 2 and H.264 parsers.
#pragma once
#include <cstdint>

#include "decoder/portable/frame_store.h"
#include "decoder/portable/picture_decoder.h"

// One piece of the compressed stream that begins with a start code.
struct StartCodeUnit {
  uint32_t code;       // 0x100 + the byte after 00 00 01; 0 before the first start code
  int32_t wordOffset;  // of the unit's data in the ring
  int32_t length;      // bytes after the code byte, without the next prefix
  uint32_t timeFlag;
  StartCodeUnit* next;
  int64_t startTime;
};

constexpr int32_t kRingWords = 0x50000;
constexpr int32_t kRingBytes = 0x142000;
constexpr int32_t kExtradataMaxBytes = 4096;
constexpr int32_t kFeedPieceBytes = 0x50000;

struct StreamParserConfig {
  int32_t acceleratorMode;   // 0 software
  int32_t keepFieldFlags;
  int32_t suppressPostFilter;
  void* acceleratorConfig;
  int32_t postFilterMask;
  int32_t errorTolerance;    // percent
  int32_t rowWorkerSwitch;
};

enum StepResult : int32_t {
  kStepReady = 0,        // a picture to decode, an output picture chosen
  kStepNeedData = 1,
  kStepReadyNoOutput = 2,
  kStepOutputOnly = 3,   // nothing to decode, a finished picture to output
  kStepFirstField = 4,
};

struct PictureOutputInfo {
  uint8_t interlaced;
  uint8_t topFieldFirst;
  uint8_t repeatFirstField;
  const CaptionBlock* captions;
  // In a progressive sequence repeat_first_field repeats the whole frame: once, or twice with
  // top_field_first (ISO/IEC 13818-2 6.3.10); 0 otherwise.
  uint8_t repeatFrames;
};

struct StreamFormat {
  int32_t cropLeft, cropTop, width, height, aspectX, aspectY, bitRate, progressiveSequence,
      colourMatrix, streamKind, frameDuration;
};

class StreamParser {
 public:
  StreamParser();
  virtual ~StreamParser();
  StreamParser(const StreamParser&) = delete;
  StreamParser& operator=(const StreamParser&) = delete;

  // False when the picture decoder cannot be made.
  virtual bool Init(const StreamParserConfig* config);
  virtual void Shutdown();
  virtual void Reset();
  // 0, or 6 when no unit record can be allocated. Samples above the ring's piece size are fed
  // in pieces, the time going with the first.
  virtual int32_t Feed(const uint8_t* bytes, int32_t count, int32_t timeFlag, int64_t startTime);
  virtual void Discontinuity();
  virtual int32_t EndOfStream();
  virtual StepResult Step(int64_t* startTime) = 0;
  virtual bool GetStreamFormat(StreamFormat* format) const;
  virtual int32_t DecodePicture(uint8_t* destination, int32_t outputFormat, int32_t stride,
                                int32_t skip, PictureOutputInfo* info);
  virtual bool GetCodedSize(int32_t* width, int32_t* height) const;
  virtual bool GetAlignedSize(int32_t* width, int32_t* height) const;
  virtual void GetConfig(StreamParserConfig* config) const { *config = config_; }
  virtual int32_t TakeOutputInfo(PictureOutputInfo* info);
  virtual bool CopyCurrentPicture(int32_t width, int32_t height, int32_t sourceStride,
                                  uint8_t* destination, const uint8_t* source, int32_t layout,
                                  int32_t fieldFlag);
  virtual bool GetCurrentImageRgb24(uint8_t* destination, const uint8_t* source, int32_t width,
                                    int32_t height, int32_t sourceStride);
  virtual void SetPictureCallbacks(PictureCallbacks* callbacks);
  virtual void SetFormatExtradata(const uint8_t* bytes, int32_t length);
  virtual void DropPictureUnits() = 0;
  virtual bool IsPictureComplete() = 0;
  virtual bool IsPictureStart(uint32_t code) const = 0;
  virtual bool CreateDecoder() = 0;
  virtual void DeleteDecoder();
  virtual uint32_t GetEndCode() const = 0;
  virtual int32_t GetPictureCount() const { return config_.acceleratorMode ? 4 : 3; }
  // Whether the store's pictures have planes: not when the accelerator reconstructs them.
  virtual bool StoreHasPlanes() const { return config_.acceleratorMode == 0; }
  virtual void SelectOutputPicture(PictureBuffer** output);
  virtual PictureBuffer* AcquirePicture(const StartCodeUnit* unit, int32_t reference,
                                        int32_t order);
  virtual void ApplyReferenceLimit(const StartCodeUnit*) {}
  virtual void SetupReferences(const StartCodeUnit* unit, int32_t reference, int32_t order,
                               int32_t extra);

  // For tests and drivers.
  const StartCodeUnit* head() const { return head_; }
  const uint32_t* ring() const { return ring_; }
  PictureDecoder* decoder() const { return decoder_; }
  uint32_t flags() const { return flags_; }
  const FrameStore& frameStore() const { return *store_; }
  PictureBuffer* currentPicture() const { return current_; }

 protected:
  void PopUnit(int32_t passTime);
  bool StartPicture(const StartCodeUnit* unit, int32_t reference, int32_t order, int32_t value4,
                    int32_t value5);
  StepResult FinishPicture(int64_t* startTime);
  void BeginSequence();
  void ResetReferences(int32_t dropReferences, int32_t closedGop);
  void DropCurrentPicture();
  bool ReleasePicture(PictureBuffer* picture);
  void FillOutputInfo(PictureOutputInfo* info) const;

  PictureDecoder* decoder_ = nullptr;
  StartCodeUnit* head_ = nullptr;
  StartCodeUnit* tail_ = nullptr;
  StartCodeUnit* free_ = nullptr;
  uint32_t* ring_ = nullptr;
  uint8_t* extradata_ = nullptr;  // behind the ring's unit words
  int32_t extradataLength_ = 0;
  uint32_t zeroCount_ = 0;
  uint32_t prefixPending_ = 0;
  uint32_t removeEmulation_ = 0;
  uint32_t flags_ = 0;  // bit 0 sequence begun, bit 1 picture started, bit 2 picture complete
  int32_t pendingTimeFlag_ = 0;
  int64_t pendingTime_ = 0;
  int32_t pendingOwnSample_ = 0;  // the pending time came with the sample being fed
  int32_t sampleConsumed_ = 0;
  int32_t bSlotCounter_ = 0;
  int32_t pictureCount_ = 0;
  int32_t closedGopWaiting_ = 0;
  int32_t orderBase_ = -2;
  int32_t largestOrderKey_ = -2;
  int64_t runningTime_ = 0;
  FrameStore* store_ = nullptr;
  int32_t laidOutWidth_ = 0, laidOutHeight_ = 0;
  PictureBuffer* current_ = nullptr;
  PictureBuffer* output_ = nullptr;
  PictureBuffer* table_[kFrameStorePictures] = {};
  // The sample times may come in coding order (an AVI splitter times its chunks one frame
  // period apart in file order): each picture output takes the earliest time of the pictures
  // waiting for output. Times in display order are kept as they are.
  bool earliestTimeFirst_ = false;
  uint8_t refIndex_[128];
  StreamParserConfig config_{};

 private:
  int32_t FeedPiece(const uint8_t* bytes, int32_t count);
  StartCodeUnit* TakeUnit();
  int32_t NextUnitOffset() const;
  void AppendByte(uint8_t byte);
  void AppendBytes(const uint8_t* bytes, int32_t count);
  void RemoveHeadUnit();
};

// 3 MPEG-4 part 2, 4 H.264, any other kind MPEG-1/2.
bool CreateStreamParser(StreamParser** parser, int32_t codecKind);
