// The slice-data loop of CABAC slices (ISO/IEC 14496-10 7.3.4 with entropy_coding_mode_flag 1).
#include "decoder/h264/h264_decoder_state.h"

void H264PictureDecoder::Impl::DecodeSliceDataCabac() {
  // Not decoded yet: the slice's macroblocks are concealed with the picture's end.
  error = true;
}
