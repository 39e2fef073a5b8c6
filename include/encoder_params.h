// The records that join the Video Encoder filter to the encoder core: the parameter block with
// the words the engine derives from it, the description of one input picture, the overlay the
// filter lays over it, and the sink through which the coded stream leaves.
#pragma once
#include <cstdint>

class EncoderOutputSink;
struct OverlayDescription;

// What the coder hands the statistics callback after each picture; the first four sums are
// 64-bit so that a poorly coded large picture cannot wrap them.
struct CodingStatistics {
  int64_t lumaSsd = 0;    // sum of squared source - reconstruction differences, luma
  int64_t lumaSad = 0;    // sum of absolute differences, luma
  int64_t chromaSsd = 0;  // the same for the interleaved chroma
  int64_t chromaSad = 0;
  float pictureQuant = 0;     // planned (or, after row changes, mean) quantiser_scale
  float bufferFill = 0;       // VBV fill before the picture, 0..1
  float chosenCostPerMb = 0;  // prediction cost planned with, per macroblock
  float intraCostPerMb = 0;
  float vbrQuant = 0;     // VBR quantiser floor of the picture
  float vbrPosition = 0;  // normalised VBR error
  const uint8_t* reconLuma = nullptr;    // the picture's reconstruction, filled at the end
  const uint8_t* reconChroma = nullptr;  // interleaved Cb/Cr, half the rows
  int32_t lumaPitch = 0;
};

using EncoderStatisticsCallback = void (*)(int32_t pictureType, int32_t frameNumber,
                                           const CodingStatistics* statistics);

// The output formats of the engine.
enum EncoderFormat : int32_t {
  kFormatMpeg1 = 0,
  kFormatMpeg2 = 1,
  kFormatMpeg2Variant = 2,  // MPEG-2 headers, MPEG-4 coefficient coding
  kFormatMpeg4 = 3,
  kFormatVc1 = 4,
  kFormatH264 = 5,
};

// Sub-modes (word 28): presets that change a few stream details.
enum EncoderSubMode : int32_t {
  kSubModeNone = 0,
  kSubModeVideoCd = 1,
  kSubModeSvcd = 2,
  kSubModeDvd = 3,
  kSubModeVc1StartCodes = 5,
  kSubModeHandheld = 6,
};

// The words the engine derives (57-113 of the block). Zero until Init and Start fill them.
struct EncoderDerivedParams {
  int32_t codedWidth = 0;   // 57: whole macroblocks, pixels
  int32_t codedHeight = 0;  // 58
  int32_t mbWidth = 0;      // 59
  int32_t mbHeight = 0;     // 60: even for interlaced sequences except MPEG-4
  int32_t pitch = 0;        // 61: luma row pitch of the pool's pictures
  int32_t padH = 0;         // 62: 0 or 32 samples each side
  int32_t padV = 0;         // 63: 0 or 16 rows above and below
  int32_t constraintFlags = 0;  // 64: MPEG-1 constrained_parameters_flag, H.264 constraint byte
  int32_t advancedClass = 0;    // 65: 1 for formats 0-2 and 5; MPEG-4 Advanced Simple when 1
  int32_t vc1Dquant = 0;        // 66
  int32_t profileLevel = 0;     // 67
  int32_t filterLevel3 = 0;     // 68
  int32_t aspectCode = 0;       // 69
  int32_t quarterPel = 0;       // 70
  int32_t vc1Flags = 0;         // 71: bit 0 EXTENDED_MV, bit 1 FASTUVMC
  int32_t loopFilter = 0;       // 72: VC-1 LOOPFILTER; H.264 deblocking with SSE2
  int32_t vc1StartCodes = 0;    // 73: Advanced profile in sub-mode 5
  double frameRate = 0;         // 74-75
  double samplesPerBit = 0;     // 76-77: luma samples per bit at the average rate
  uint8_t intraMatrix[64] = {};     // 78-93, raster order
  uint8_t nonIntraMatrix[64] = {};  // 94-109
  int32_t vbvUnderflows = 0;    // 110
  int32_t stuffingBytes = 0;    // 111
  int32_t pictureNumber = 0;    // 112: running picture number of the engine
  int32_t duplicateTotal = 0;   // 113
};

// The parameter block: words 0-56 from the caller, then the derived words.
struct EncoderParams {
  EncoderOutputSink* sink = nullptr;  // 0
  int32_t gopLength = 0;              // 1: N
  int32_t anchorDistance = 0;         // 2: M, B pictures + 1
  int32_t timeCodeOffset = 0;         // 3
  int32_t format = 0;                 // 4: EncoderFormat
  int32_t rowInterleaved = 0;         // 5
  int32_t quiet = 0;                  // 6
  float initialVbvFill = 0;           // 7: 0 means 0.75
  float rateWeight1 = 0;              // 8
  float rateWeight2 = 0;              // 9
  float rateFactor = 0;               // 10
  int32_t rateMode = 0;               // 11: 0 CBR, 1 VBR, -s fixed quantiser_scale s
  int32_t averageBitRate = 0;         // 12
  int32_t width = 0;                  // 13
  int32_t height = 0;                 // 14
  int32_t aspectX = 0;                // 15
  int32_t aspectY = 0;                // 16
  int32_t frameRateIndex = 0;         // 17
  int32_t bitRate = 0;                // 18: peak (VBR) or constant rate
  int32_t vbvBufferSize = 0;          // 19: units of 16384 bits, < 1 computed at Init
  int32_t loadIntraMatrix = 0;        // 20
  int32_t loadNonIntraMatrix = 0;     // 21
  const uint8_t* intraMatrix = nullptr;     // 22: 64 bytes, raster order
  const uint8_t* nonIntraMatrix = nullptr;  // 23
  int32_t progressiveSequence = 0;    // 24
  int32_t chromaFormat = 0;           // 25: 1 4:2:0, 2 4:2:2, 3 4:4:4
  int32_t closedGop = 0;              // 26
  int32_t adaptiveGop = 0;            // 27
  int32_t subMode = 0;                // 28: EncoderSubMode
  int32_t videoFormat = 0;            // 29
  int32_t colourPrimaries = 0;        // 30
  int32_t transferCharacteristics = 0;  // 31
  int32_t matrixCoefficients = 0;     // 32
  int32_t searchWidthH = 0;           // 33: full pixels
  int32_t searchWidthV = 0;           // 34
  int32_t motionIP[6] = {};           // 35-40: motion-analysis settings, I and P pictures
  int32_t motionB[6] = {};            // 41-46: B pictures
  int32_t offsetX = 0;                // 47
  int32_t offsetY = 0;                // 48
  int32_t borderX = 0;                // 49
  int32_t borderY = 0;                // 50
  int32_t decimateH = 0;              // 51
  int32_t decimateV = 0;              // 52
  int32_t fieldMode = 0;              // 53
  int32_t filterStrength = 0;         // 54
  int32_t filterThreshold = 0;        // 55
  EncoderStatisticsCallback statisticsCallback = nullptr;  // 56

  EncoderDerivedParams derived;  // 57-113
};

// Flags of EncoderInputPicture::flags.
enum EncoderInputFlags : uint32_t {
  kInputTopFieldFirst = 0x01,
  kInputRepeatFirstField = 0x02,
  kInputProgressiveFrame = 0x04,
  kInputEndOfStream = 0x08,  // the picture must not become a B picture
  kInputFieldSelectionOne = 0x10,
  kInputNoFieldSelection = 0x20,
  kInputSecondBufferValid = 0x40,
};

struct EncoderInputPicture {
  const uint8_t* data = nullptr;        // 0: first (or only) field buffer
  const uint8_t* secondField = nullptr; // 1
  uint32_t fourcc = 0;                  // 2: UYVY, YUY2, YV12, NV12, else planar U first
  int32_t unused = 0;                   // 3
  int64_t startTime = 0;                // 4-5: 100-ns units
  int32_t duplicates = 0;               // 6
  uint32_t flags = 0;                   // 7: EncoderInputFlags
  int32_t pitch = 0;                    // 8: luma row pitch, pixels
  int32_t height = 0;                   // 9
  int32_t captionCount = 0;             // 10: Line-21 byte pairs offered
  const uint8_t* captions = nullptr;    // 11: two bytes per pair
  const OverlayDescription* overlay = nullptr;  // 12
};

struct OverlayDescription {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;  // of all four planes: width + 16
  int32_t x = 0;
  int32_t y = 0;
  int32_t level = 0;
  const uint8_t* luma = nullptr;
  const uint8_t* chroma = nullptr;  // Cb, Cr pairs per 2x2 pixels, half the rows
  const uint8_t* lumaAlpha = nullptr;
  const uint8_t* chromaAlpha = nullptr;
};

// Receives the coded stream in blocks. GetBuffer and Deliver come in pairs from the bit writer;
// SetSampleTime and PictureDone bracket each picture.
class EncoderOutputSink {
 public:
  // A buffer of at least 4096 bytes, or null to drop the next block.
  virtual uint8_t* GetBuffer() = 0;
  // Before any byte of the picture is delivered; the next Deliver belongs to it.
  virtual void SetSampleTime(int64_t decodeTime, int64_t presentationTime, int32_t pictureType,
                             int32_t reserved) = 0;
  virtual void Deliver(uint8_t* buffer, int32_t length) = 0;
  virtual void PictureDone() = 0;
  virtual void DeleteThis() = 0;

 protected:
  ~EncoderOutputSink() = default;
};
