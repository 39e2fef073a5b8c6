/*
 * Adds accelerator notifications to the software picture decoder. BeginPicture runs the base class
 * first, settles the two reference surfaces, fills a parameter block and hands it to the
 * callbacks. EndPicture finishes the software side before it reports the end and clears the
 * picture pointers, so each picture needs its BeginPicture before its EndPicture.
 */
#include "decoder/h264/h264_accel_picture_decoder.h"

#include <cstring>

#include "decoder/h264/h264_picture_decoder_factory.h"
#include "decoder/portable/dxva_picture_parameters.h"

namespace pp = dxva_picture_parameters;

namespace {
constexpr int32_t kNoReference = -1;
constexpr int32_t kMvRps = 36;  // bMV_RPS: reference pictures may be chosen per macroblock
}  // namespace

H264AccelPictureDecoder::H264AccelPictureDecoder(uint32_t featureWord, const AcceleratorConfig* config)
    : H264PictureDecoder(featureWord) {
  if (config) config_ = *config;
}

H264HeaderDecoder* CreateH264AccelPictureDecoder(uint32_t featureWord, const AcceleratorConfig* config) {
  auto* decoder = new (std::nothrow) H264AccelPictureDecoder(featureWord, config);
  // A decoder that came up without kernels is unusable, since EndPicture dereferences them; the
  // caller gets null, as on a failed allocation.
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
    // 0xFF marks an absent entry; otherwise the low bit is dropped to get the surface index, so 5
    // gives 2.
    if (refIndexTable[0] != 0xFF) forward = refIndexTable[0] >> 1;
    if (refIndexTable[1] != 0xFF) backward = refIndexTable[1] >> 1;
  }
  if (forward == current) forward = kNoReference;
  if (backward == current || backward == kNoReference) {
    backward = forward;
    // With no usable reference, take surface 0 or 1, whichever differs in parity from the current
    // one: current 0 gives 1, and 2 gives 1.
    if (backward == kNoReference) forward = backward = (current - 1) & 1;
  } else if (forward == kNoReference) {
    forward = backward;
  }
  // Coding type 1 ends with no references, type 3 keeps both, and other types keep only the
  // forward one.
  if (codingType == 1) forward = kNoReference;
  if (codingType != 3) backward = kNoReference;
  uint8_t parameters[pp::kSize];
  BuildPictureParameters(parameters, forward, backward);
  return config_.callbacks->BeginPicture(parameters);
}

void H264AccelPictureDecoder::BuildPictureParameters(uint8_t* p, int32_t forward, int32_t backward) const {
  WriteCommonPictureParameters(*this, p, forward, backward);
  p[pp::kPicScanMethod] = 3;
  p[kMvRps] = 1;
}

void H264AccelPictureDecoder::EndPicture() {
  kernels->table->FinishSimd(kernels);
  if (currentPicture || outputPicture) {
    const AcceleratorPictureEnd end = MakePictureEnd(currentPicture, outputPicture);
    if (config_.callbacks) config_.callbacks->EndPicture(end);
  }
  currentPicture = outputPicture = nullptr;
}
