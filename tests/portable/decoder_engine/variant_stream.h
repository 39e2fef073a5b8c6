// Streams of the project's MPEG-2 variant (format 2) from its own coder at 352x288: I, P and B
// pictures (anchor distance 1 or 3) with vectors of their own, so that median prediction, skips
// and the MPEG-4 block codes all have work. Shared by the native accelerator tests and the
// renderer double's graph tests.
#pragma once
#include <cstdint>
#include <vector>

// rateMode as the coder's test driver takes it (0 CBR, -s a fixed quantiser_scale); empty when
// the coder refuses the parameters.
std::vector<uint8_t> MakeVariantStream(int32_t anchorDistance, bool fieldDct, int32_t rateMode);
