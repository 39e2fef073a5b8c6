// The picture decoder used while the slice loop is not part of the build: it reads every
// slice's header and lists as the real decoder does and leaves the picture's samples as the
// store holds them.
#include <new>

#include "decoder/h264/h264_picture_decoder_factory.h"
#include "decoder/portable/stream_parser.h"

namespace {
class H264HeaderOnlyDecoder : public H264HeaderDecoder {
 public:
  using H264HeaderDecoder::H264HeaderDecoder;
  bool BeginSequence() override {
    codedWidth = 16 * widthMbs;
    codedHeight = 16 * heightMbs;
    stride = codedWidth + 32;
    paddedHeight = codedHeight + 64;
    return true;
  }
  bool DecodePicture(const uint32_t* ring, const StartCodeUnit* first, PictureBuffer* current,
                     PictureBuffer* output, PictureBuffer*, const uint8_t* table) override {
    currentPicture = current;
    outputPicture = output;
    refIndexTable = table;
    if (!BeginPicture(false)) return false;
    if (current) {
      SliceHeader scratch{};
      const StartCodeUnit* unit = first;
      for (int32_t i = 0; i < pictureUnitCount && unit; ++i, unit = unit->next) {
        PrepareSlice(ring, unit, i, &scratch);
      }
      decodedMbCount = widthMbs * heightMbs;
    }
    EndPicture();
    return true;
  }
};
}  // namespace

H264HeaderDecoder* CreateH264PictureDecoder(uint32_t featureWord) {
  return new (std::nothrow) H264HeaderOnlyDecoder(featureWord);
}

// Without the slice loop there is no picture to tell an accelerator about.
H264HeaderDecoder* CreateH264AccelPictureDecoder(uint32_t featureWord, const AcceleratorConfig*) {
  return CreateH264PictureDecoder(featureWord);
}
