// The run-level coefficient tables and the exponent codebook of WMA version 2.
#pragma once
#include <cstdint>

// One coefficient table: index 0 is the escape, 1 the end of block, then level 1 with runs 0, 1,
// 2, ..., level 2 with its runs, and so on. levelStart[L + 1] is the index of level L's run-0
// code (levelStart[1] = 1, the end of block as level 0), so level L has
// levelStart[L + 2] - levelStart[L + 1] runs; levelStart[levels + 2] = codes.
struct WmaCoefTable {
  int codes;
  int levels;
  const uint32_t* code;
  const uint8_t* bits;
  const uint16_t* levelStart;
};

// Tables 0 to 5; a table set s (1-3) uses tables 2(s - 1) and 2(s - 1) + 1.
const WmaCoefTable& GetWmaCoefTable(int index);

// The exponent codebook: differences -60..+60 at index difference + 60.
uint32_t WmaExponentCode(int difference);
int WmaExponentBits(int difference);
