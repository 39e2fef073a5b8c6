// SSE2 member of the H.264 luma vertical edge filter. The encoder's SSE2 member does the work (it
// transposes 16 rows into a work area, filters them as a horizontal edge and transposes back
// only when a line passed); the slot hands it no object, so the work area is this call's own.
#include <cstdint>

#include "decoder/kernels/decoder_kernels_members.h"
#include "encoder/kernels/block_kernels_members.h"

void DecoderKernelsSse2::FilterLumaVerticalEdge(BlockKernels*, uint8_t* p0, uint8_t* q0,
                                                int32_t stride, uint32_t bS,
                                                const uint8_t* entry, int32_t rows) {
  // The encoder's member uses bytes 128-255 of its object's work area.
  alignas(16) uint8_t area[256];
  BlockKernels work{};
  work.scratch = area;
  BlockKernelsSse2::FilterLumaVerticalEdge(&work, p0, q0, stride, bS, entry, rows);
}
