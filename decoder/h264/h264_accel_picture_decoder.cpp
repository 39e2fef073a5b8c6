#include "decoder/h264/h264_accel_picture_decoder.h"

#include <cstring>

#include "decoder/h264/h264_picture_decoder_factory.h"

namespace pp = dxva_picture_parameters;

namespace {
void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr int32_t kNoReference = -1;
constexpr int32_t kMvRps = 36;  // bMV_RPS: reference pictures may be chosen per macroblock
}  // namespace

H264AccelPictureDecoder::H264AccelPictureDecoder(uint32_t featureWord, const AcceleratorConfig* config)
    : H264PictureDecoder(featureWord) {
  if (config) config_ = *config;
}

H264HeaderDecoder* CreateH264AccelPictureDecoder(uint32_t featureWord, const AcceleratorConfig* config) {
  auto* decoder = new (std::nothrow) H264AccelPictureDecoder(featureWord, config);
  if (decoder && !decoder->kernels) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

bool H264AccelPictureDecoder::BeginPicture(bool bandModeAllowed) {
  if (!H264PictureDecoder::BeginPicture(bandModeAllowed)) return false;
  if (!currentPicture) return true;
  if (!config_.callbacks) return false;
  const int32_t current = currentPicture->index;
  int32_t forward = kNoReference, backward = kNoReference;
  if (refIndexTable) {
    if (refIndexTable[0] != 0xFF) forward = refIndexTable[0] >> 1;
    if (refIndexTable[1] != 0xFF) backward = refIndexTable[1] >> 1;
  }
  if (forward == current) forward = kNoReference;
  if (backward == current || backward == kNoReference) {
    backward = forward;
    if (backward == kNoReference) forward = backward = (current - 1) & 1;
  } else if (forward == kNoReference) {
    forward = backward;
  }
  if (codingType == 1) forward = kNoReference;
  if (codingType != 3) backward = kNoReference;
  uint8_t parameters[pp::kSize];
  BuildPictureParameters(parameters, forward, backward);
  return config_.callbacks->BeginPicture(parameters);
}

void H264AccelPictureDecoder::BuildPictureParameters(uint8_t* p, int32_t forward, int32_t backward) const {
  std::memset(p, 0, pp::kSize);
  PutU16(p + pp::kDecodedPictureIndex, static_cast<uint32_t>(currentPicture->index));
  PutU16(p + pp::kForwardRefPictureIndex, forward < 0 ? kNoSurface : static_cast<uint32_t>(forward));
  PutU16(p + pp::kBackwardRefPictureIndex, backward < 0 ? kNoSurface : static_cast<uint32_t>(backward));
  PutU16(p + pp::kPicWidthInMBminus1, static_cast<uint32_t>(codedWidth / 16 - 1));
  const int32_t rowHeight = pictureStructure == 3 ? 16 : 32;
  PutU16(p + pp::kPicHeightInMBminus1, static_cast<uint32_t>(codedHeight / rowHeight - 1));
  p[pp::kMacroblockWidthMinus1] = 15;
  p[pp::kMacroblockHeightMinus1] = 15;
  p[pp::kBlockWidthMinus1] = 7;
  p[pp::kBlockHeightMinus1] = 7;
  p[pp::kBPPminus1] = 7;
  p[pp::kPicStructure] = static_cast<uint8_t>(pictureStructure);
  p[pp::kSecondField] = static_cast<uint8_t>(secondField);
  p[pp::kPicIntra] = codingType == 1 ? 1 : 0;
  p[pp::kPicBackwardPrediction] = codingType == 3 ? 1 : 0;
  p[pp::kChromaFormat] = 1;
  p[pp::kPicScanFixed] = 1;
  p[pp::kPicScanMethod] = 3;
  p[kMvRps] = 1;
  PutU16(p + pp::kBitstreamFcodes, 0xFFFF);
}

void H264AccelPictureDecoder::EndPicture() {
  kernels->table->FinishSimd(kernels);
  if (currentPicture || outputPicture) {
    AcceleratorPictureEnd end{};
    end.decodedIndex = currentPicture ? static_cast<uint16_t>(currentPicture->index) : kNoSurface;
    end.shownIndex = outputPicture ? static_cast<uint16_t>(outputPicture->index) : kNoSurface;
    if (outputPicture) {
      end.progressiveFrame = outputPicture->progressiveFrame;
      end.topFieldFirst = outputPicture->topFieldFirst;
      end.repeatFirstField = outputPicture->repeatFirstField;
    }
    if (config_.callbacks) config_.callbacks->EndPicture(end);
  }
  currentPicture = outputPicture = nullptr;
}
