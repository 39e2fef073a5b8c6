// The CABAC decoding engine: decisions, bypass and terminate bins.
#include "decoder/h264/h264_cabac_engine.h"

void H264CabacEngine::Start(BitReader* r) { reader = r; }
uint32_t H264CabacEngine::DecodeDecision(uint8_t*) { return 0; }
uint32_t H264CabacEngine::DecodeBypass() { return 0; }
uint32_t H264CabacEngine::DecodeTerminate() { return 1; }
uint32_t H264CabacEngine::NextBit() { return 0; }
