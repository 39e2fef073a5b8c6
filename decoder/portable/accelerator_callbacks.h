// What an accelerated picture decoder and the Video Decoder filter exchange: the agreed DirectX VA
// 1 configuration (AcceleratorConfig) and the five operations through which the decoder sends
// picture parameters, macroblock-control records and residual blocks to the accelerator and
// presents its pictures (AcceleratorCallbacks). Byte layouts of the records the decoder writes
// are named here too; the Windows build checks them against the platform's declarations.
#pragma once
#include <cstdint>

// DXVA_ConfigPictureDecode, 76 bytes, laid out as the platform declares it.
struct DxvaConfigPictureDecode {
  uint32_t dwFunction;
  uint32_t dwReservedBits[3];
  uint8_t guidConfigBitstreamEncryption[16];
  uint8_t guidConfigMBcontrolEncryption[16];
  uint8_t guidConfigResidDiffEncryption[16];
  uint8_t bConfigBitstreamRaw;
  uint8_t bConfigMBcontrolRasterOrder;
  uint8_t bConfigResidDiffHost;
  uint8_t bConfigSpatialResid8;
  uint8_t bConfigResid8Subtraction;
  uint8_t bConfigSpatialHost8or9Clipping;
  uint8_t bConfigSpatialResidInterleaved;
  uint8_t bConfigIntraResidUnsigned;
  uint8_t bConfigResidDiffAccelerator;
  uint8_t bConfigHostInverseScan;
  uint8_t bConfigSpecificIDCT;
  uint8_t bConfig4GroupedCoefs;
};
static_assert(sizeof(DxvaConfigPictureDecode) == 76);

class AcceleratorCallbacks;

struct AcceleratorConfig {
  DxvaConfigPictureDecode config;  // as agreed (lock query)
  AcceleratorCallbacks* callbacks;
  uint32_t surfaceCount;           // uncompressed surfaces the renderer allocated
};

// The end of a picture: what was decoded and what is to be shown (surface indexes, 0xFFFF none).
struct AcceleratorPictureEnd {
  uint16_t decodedIndex;
  uint16_t shownIndex;
  uint32_t progressiveFrame;
  uint32_t topFieldFirst;
  uint32_t repeatFirstField;
};
static_assert(sizeof(AcceleratorPictureEnd) == 16);

constexpr uint16_t kNoSurface = 0xFFFF;

class AcceleratorCallbacks {
 public:
  virtual ~AcceleratorCallbacks() = default;
  // The 44-byte DXVA_PictureParameters; true when the accelerator executed them.
  virtual bool BeginPicture(const uint8_t* parameters) = 0;
  // Locks a macroblock-control and a residual buffer; true when both are locked.
  virtual bool GetBuffer(uint8_t** control, uint32_t* controlSize, uint8_t** residual,
                         uint32_t* residualSize) = 0;
  // Executes both buffers (count 0: only releases them).
  virtual bool Submit(uint32_t firstMbAddress, uint32_t mbCount, uint32_t controlBytes,
                      uint32_t residualBytes) = 0;
  // False only when no output sample could be had for the picture to show.
  virtual bool EndPicture(const AcceleratorPictureEnd& end) = 0;
  // QueryInterface on the accelerator (an HRESULT).
  virtual int32_t QueryAccelerator(const void* iid, void** object) = 0;
};

// DXVA_PictureParameters (44 bytes, little-endian): offsets of the fields the decoders fill.
namespace dxva_picture_parameters {
constexpr int32_t kSize = 44;
constexpr int32_t kDecodedPictureIndex = 0;
constexpr int32_t kDeblockedPictureIndex = 2;
constexpr int32_t kForwardRefPictureIndex = 4;
constexpr int32_t kBackwardRefPictureIndex = 6;
constexpr int32_t kPicWidthInMBminus1 = 8;
constexpr int32_t kPicHeightInMBminus1 = 10;
constexpr int32_t kMacroblockWidthMinus1 = 12;
constexpr int32_t kMacroblockHeightMinus1 = 13;
constexpr int32_t kBlockWidthMinus1 = 14;
constexpr int32_t kBlockHeightMinus1 = 15;
constexpr int32_t kBPPminus1 = 16;
constexpr int32_t kPicStructure = 17;
constexpr int32_t kSecondField = 18;
constexpr int32_t kPicIntra = 19;
constexpr int32_t kPicBackwardPrediction = 20;
constexpr int32_t kChromaFormat = 23;
constexpr int32_t kPicScanFixed = 24;
constexpr int32_t kPicScanMethod = 25;
constexpr int32_t kBitstreamFcodes = 38;
}  // namespace dxva_picture_parameters

// Off-host-IDCT macroblock-control records: 16 bytes (I pictures), 32 with the four vectors.
namespace dxva_macroblock_control {
constexpr int32_t kIntraSize = 16;
constexpr int32_t kInterSize = 32;
constexpr int32_t kMbAddress = 0;
constexpr int32_t kMbType = 2;
constexpr int32_t kMbSnl = 4;
constexpr int32_t kPatternCode = 8;
constexpr int32_t kNumCoef = 10;
constexpr int32_t kVectors = 16;
// wMBtype bits.
constexpr uint16_t kIntra = 1u << 0;
constexpr uint16_t kForward = 1u << 1;
constexpr uint16_t kBackward = 1u << 2;
constexpr uint16_t kFieldResidual = 1u << 5;
constexpr uint16_t kAlternateScan = 1u << 6;
constexpr int32_t kMotionTypeShift = 8;
constexpr int32_t kFieldSelectShift = 12;
}  // namespace dxva_macroblock_control

// Residual entries.
constexpr int32_t kTCoefSingleBytes = 4;
constexpr int32_t kTCoef4GroupBytes = 12;
// The most residual bytes one 4:2:0 macroblock can need in each form: six blocks of 64
// coefficients, as single entries or in sixteen groups.
constexpr uint32_t kMaxMbResidualSingle = 6 * 64 * kTCoefSingleBytes;    // 1536
constexpr uint32_t kMaxMbResidual4Group = 6 * 16 * kTCoef4GroupBytes;    // 1152
