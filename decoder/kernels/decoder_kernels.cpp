// The DecoderKernels factory, its sequence set-up and the constant tables that every level
// shares.
#include "decoder/kernels/decoder_kernels.h"

#include <new>

// Sse3, Sse2 and IntegerSse have their own cases; Plain and a value outside the enumeration take
// the default, so the returned reference is bound on every path.
const DecoderKernelsTable& DecoderKernelsTableFor(KernelLevel level) {
  switch (level) {
    case KernelLevel::Sse3: return kDecoderKernelsSse3;
    case KernelLevel::Sse2: return kDecoderKernelsSse2;
    case KernelLevel::IntegerSse: return kDecoderKernelsIsse;
    default: return kDecoderKernelsPlain;
  }
}

DecoderKernels* CreateDecoderKernels(uint32_t featureWord) {
  // The empty braces zero every field, which gives the bounds and null pointers that hold until
  // SetMvBounds runs.
  DecoderKernels* object = new (std::nothrow) DecoderKernels{};
  if (object == nullptr) return nullptr;
  // Must come before the install call below, which goes through this pointer.
  object->table = &DecoderKernelsTableFor(DecoderKernelsLevel(featureWord));
  // Every field defined from the start: the level's half-sample tables with rounding 0 and
  // bounds that hold every block at the picture origin.
  object->table->InstallHalfPelTables(object, 0);
  return object;
}

// Calling this again puts the half-sample tables back to rounding 0, whatever was installed
// before; the work area is only pointed to, not copied.
void DecoderKernels::SetMvBounds(int32_t width, int32_t height, int32_t unrestricted,
                                 uint8_t* work) {
  scratch = work;
  table->InstallHalfPelTables(this, 0);
  if (unrestricted) {
    // At either limit the 16-wide block lies just outside the picture: for width 720, corner -16
    // covers -16..-1 and corner 720 covers 720..735.
    minX = -16;
    maxX = width;
    minY = -16;
    maxY = height;
  } else {
    minX = 0;
    // The last block still ends inside the picture: width 720 gives 704, covering 704..719.
    maxX = width - 16;
    minY = 0;
    maxY = height - 16;
  }
}

// (quantiser: multiplier / shift) with multiplier = round(2^shift / quantiser).
const AcPredReciprocal kAcPredReciprocalTable[48] = {
    {0, 12},     {4096, 12}, {2048, 12}, {1365, 12}, {1024, 12}, {819, 12},  {2731, 14},
    {585, 12},   {512, 12},  {455, 12},  {3277, 15}, {2979, 15}, {683, 13},  {315, 12},
    {2341, 15},  {273, 12},  {256, 12},  {3855, 16}, {3641, 16}, {1725, 15}, {3277, 16},
    {195, 12},   {745, 14},  {1425, 15}, {683, 14},  {1311, 15}, {2521, 16}, {2427, 16},
    {2341, 16},  {565, 14},  {2185, 16}, {1057, 15}, {128, 12},  {993, 15},  {241, 13},
    {117, 12},   {3641, 17}, {1771, 16}, {1725, 16}, {105, 12},  {3277, 17}, {3197, 17},
    {3121, 17},  {381, 14},  {745, 15},  {91, 12},   {1425, 16}, {2789, 17}};

namespace {
// Needs s of at least 1, since s - 1 is itself a shift count; Shift(4) gives 4 and -8 twice.
constexpr DequantShift Shift(int32_t s) {
  return DequantShift{s, {static_cast<int16_t>(-(1 << (s - 1))), static_cast<int16_t>(-(1 << (s - 1)))}};
}
}  // namespace

#define VYX_SIX(s) Shift(s), Shift(s), Shift(s), Shift(s), Shift(s), Shift(s)
// Indexed by QP, six entries per shift: QP 13 falls in the third group, shift 2 with rounding -2.
const DequantShift kDequantShift4x4[24] = {VYX_SIX(4), VYX_SIX(3), VYX_SIX(2), VYX_SIX(1)};
const DequantShift kDequantShift8x8[36] = {VYX_SIX(6), VYX_SIX(5), VYX_SIX(4),
                                           VYX_SIX(3), VYX_SIX(2), VYX_SIX(1)};
#undef VYX_SIX
