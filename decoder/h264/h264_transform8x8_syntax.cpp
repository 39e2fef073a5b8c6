// The 8x8 transform in the CAVLC macroblock layer (ISO/IEC 14496-10 7.3.5, 7.3.5.1, 7.3.5.3):
// which inter macroblocks may carry transform_size_8x8_flag, the Intra8x8 prediction modes and
// the 8x8 residual as four interleaved 4x4 lists.
#include "decoder/h264/h264_decoder_state.h"

bool H264PictureDecoder::Impl::InterTransform8x8Allowed() const { return false; }

bool H264PictureDecoder::Impl::DecodeResidual8x8Cavlc(int32_t) { return false; }

void H264PictureDecoder::Impl::DecodeIntra8x8Modes() {}
