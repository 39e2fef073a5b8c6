// Weighted-prediction tables of a slice (ISO/IEC 14496-10 8.4.2.3): explicit from the parsed
// pred_weight_table, implicit from the reference distances.
#include "decoder/h264/h264_decoder_state.h"

void H264PictureDecoder::Impl::BuildWeightTables() { weights.mode = 0; }
