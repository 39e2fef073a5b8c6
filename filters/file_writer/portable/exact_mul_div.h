// a x b / c without the 64-bit overflow of the product; i686 has no __int128.
#pragma once
#include <cstdint>

// Floor of a x b / c for c > 0, exact over the whole 128-bit product. The quotient must fit
// 64 bits (it does whenever b <= c); otherwise the low 64 bits are answered.
uint64_t MulDivU64(uint64_t a, uint64_t b, uint64_t c);
