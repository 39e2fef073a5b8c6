/*
 * Holds the fixed-point reciprocals that RescaleMpeg4 and RescaleVc1 index directly by the current
 * quantiser, replacing a division with a multiply and a shift. Neither checks the index, so
 * position must equal divisor.
 */
#include "encoder/kernels/ac_prediction_tables.h"

// Even divisors can produce exact halves, so their multipliers are never below the true
// reciprocal. For 9 / 6, (9 · 2731 + 8192) >> 14 gives 2; a multiplier of 2730 would give 1.
const AcReciprocal kEncQpReciprocalTable[48] = {
    {0, 12},     {4096, 12},  {2048, 12},  {1365, 12},  {1024, 12},  {819, 12},   {2731, 14},
    {585, 12},   {512, 12},   {455, 12},   {3277, 15},  {2979, 15},  {683, 13},   {315, 12},
    {2341, 15},  {273, 12},   {256, 12},   {3855, 16},  {3641, 16},  {1725, 15},  {3277, 16},
    {195, 12},   {745, 14},   {1425, 15},  {683, 14},   {1311, 15},  {2521, 16},  {2427, 16},
    {2341, 16},  {565, 14},   {2185, 16},  {1057, 15},  {128, 12},   {993, 15},   {241, 13},
    {117, 12},   {3641, 17},  {1771, 16},  {1725, 16},  {105, 12},   {3277, 17},  {3197, 17},
    {3121, 17},  {381, 14},   {745, 15},   {91, 12},    {1425, 16},  {2789, 17}};

namespace {
// Halving 2^19 / step after adding 1 rounds to nearest: step 9 gives 58254, then 29127. Step 8
// would give 32768, one too large for int16_t.
constexpr Vc1DqScale Step(int32_t step) {
  return {static_cast<int16_t>(((1 << 19) / step + 1) >> 1), 18};
}
}  // namespace

const Vc1DqScale kVc1DqScaleTable[64] = {
    {0, 18},     {16384, 14}, {16384, 15}, {21845, 16}, {16384, 16}, {26215, 17}, {21846, 17},
    {18725, 17}, {16384, 17}, Step(9),     Step(10),    Step(11),    Step(12),    Step(13),
    Step(14),    Step(15),    Step(16),    Step(17),    Step(18),    Step(19),    Step(20),
    Step(21),    Step(22),    Step(23),    Step(24),    Step(25),    Step(26),    Step(27),
    Step(28),    Step(29),    Step(30),    Step(31),    Step(32),    Step(33),    Step(34),
    Step(35),    Step(36),    Step(37),    Step(38),    Step(39),    Step(40),    Step(41),
    Step(42),    Step(43),    Step(44),    Step(45),    Step(46),    Step(47),    Step(48),
    Step(49),    Step(50),    Step(51),    Step(52),    Step(53),    Step(54),    Step(55),
    Step(56),    Step(57),    Step(58),    Step(59),    Step(60),    Step(61),    Step(62),
    Step(63)};
