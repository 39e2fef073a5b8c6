// H.264 with a DirectX VA 1 accelerator: every picture is still decoded in software into the
// picture store, and the accelerator is told through AcceleratorCallbacks which surface the
// picture is decoded into, which references it uses, and which picture to show at its end. No
// macroblock-control or residual buffers are sent.
#pragma once
#include <cstdint>

#include "decoder/h264/h264_picture_decoder.h"
#include "decoder/portable/accelerator_callbacks.h"

class H264AccelPictureDecoder : public H264PictureDecoder {
 public:
  H264AccelPictureDecoder(uint32_t featureWord, const AcceleratorConfig* config);

  bool BeginPicture(bool bandModeAllowed) override;
  void EndPicture() override;

 private:
  void BuildPictureParameters(uint8_t* parameters, int32_t forward, int32_t backward) const;

  AcceleratorConfig config_{};
};
