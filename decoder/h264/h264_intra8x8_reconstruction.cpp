// Intra8x8 reconstruction (ISO/IEC 14496-10 8.3.2) and the 8x8 residual (8.5.13).
#include "decoder/h264/h264_decoder_state.h"

void H264PictureDecoder::Impl::ReconstructIntra8x8() {}

void H264PictureDecoder::Impl::AddLuma8x8Residual(int32_t, uint8_t*, int32_t, bool) {}
