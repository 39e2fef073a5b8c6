// The in-loop filter of one row of macroblock pairs of an MBAFF frame (ISO/IEC 14496-10 8.7
// with MbaffFrameFlag 1).
#include "decoder/h264/h264_decoder_state.h"

void H264PictureDecoder::Impl::DeblockRowMbaff(int32_t pairRow) {
  (void)pairRow;
}
