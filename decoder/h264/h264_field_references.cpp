// The references of field pictures and field macroblocks: the field planes, code and order key
// of each row of the lists.
#include "decoder/h264/h264_decoder_state.h"

void H264PictureDecoder::Impl::SetupFieldRefs(int32_t side) {
  const PictureBuffer* current = d->currentPicture;
  for (int32_t list = 0; list < 2; ++list)
    for (int32_t r = 0; r < 32; ++r) {
      FieldRef& f = fieldRefs[side][list][r];
      const uint8_t code = d->refLists[4 * r + list + 2 * side];
      PictureBuffer* p = code != 0xFF ? d->PictureOfCode(code) : nullptr;
      // The current frame serves only with its first field, of the other parity.
      const bool usable = p && p->luma && (p != current || (code & 1) != d->pictureStructure - 1);
      if (!usable) {
        f.planes = d->forwardPlanes;
        f.code = 0xFF;
        f.poc = current ? current->orderKey : 0;
        continue;
      }
      p->GetPlanes(&f.planes);
      if (code & 1) {
        f.planes.luma += d->stride;
        f.planes.chroma += d->stride;
      }
      f.code = code;
      f.poc = p->index >= 0 && p->index < kFrameStorePictures ? d->fieldOrderKey[p->index][code & 1] : p->orderKey;
    }
  if (current && current->index >= 0 && current->index < kFrameStorePictures) {
    currentPoc[0] = d->fieldOrderKey[current->index][0];
    currentPoc[1] = d->fieldOrderKey[current->index][1];
  }
}
