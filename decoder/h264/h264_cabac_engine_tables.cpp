// The engine tables of CABAC: rangeTabLPS (ISO/IEC 14496-10 Table 9-44) by column, the same
// values renormalised with their shift counts, and the state transitions of Table 9-45 folded
// into one table of next context bytes.
#include "decoder/h264/h264_cabac_contexts.h"

// Defined constexpr (external through the header's declaration) so that the renormalised
// tables below are computed from it at compile time.
constexpr uint8_t kCabacRangeLps[256] = {
    // qCodIRangeIdx 0
    128, 128, 128, 123, 116, 111, 105, 100, 95, 90, 85, 81, 77, 73, 69, 66,
    62, 59, 56, 53, 51, 48, 46, 43, 41, 39, 37, 35, 33, 32, 30, 29,
    27, 26, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 14, 13, 12,
    12, 11, 11, 10, 10, 9, 9, 8, 8, 7, 7, 7, 6, 6, 6, 2,
    // qCodIRangeIdx 1
    176, 167, 158, 150, 142, 135, 128, 122, 116, 110, 104, 99, 94, 89, 85, 80,
    76, 72, 69, 65, 62, 59, 56, 53, 50, 48, 45, 43, 41, 39, 37, 35,
    33, 31, 30, 28, 27, 26, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
    14, 14, 13, 12, 12, 11, 11, 10, 9, 9, 9, 8, 8, 7, 7, 2,
    // qCodIRangeIdx 2
    208, 197, 187, 178, 169, 160, 152, 144, 137, 130, 123, 117, 111, 105, 100, 95,
    90, 86, 81, 77, 73, 69, 66, 63, 59, 56, 54, 51, 48, 46, 43, 41,
    39, 37, 35, 33, 32, 30, 29, 27, 26, 25, 23, 22, 21, 20, 19, 18,
    17, 16, 15, 15, 14, 13, 12, 12, 11, 11, 10, 10, 9, 9, 8, 2,
    // qCodIRangeIdx 3
    240, 227, 216, 205, 195, 185, 175, 166, 158, 150, 142, 135, 128, 122, 116, 110,
    104, 99, 94, 89, 85, 80, 76, 72, 69, 65, 62, 59, 56, 53, 50, 48,
    45, 43, 41, 39, 37, 35, 33, 31, 30, 28, 27, 25, 24, 23, 22, 21,
    20, 19, 18, 17, 16, 15, 14, 14, 13, 12, 12, 11, 11, 10, 9, 2,
};

namespace {

// Precomputes the LPS side of renormalisation, so DecodeDecision needs one lookup instead of a
// loop. Entries keep the index of kCabacRangeLps, 64 x column + pStateIdx: a range of 510 has 510
// & 0xC0 = 192, which selects the fourth column.
constexpr CabacRenormalisedLps MakeRenormalisedLps() {
  CabacRenormalisedLps t{};
  for (int32_t i = 0; i < 256; ++i) {
    // Doubling ends because no entry is zero. The entries run from 2 to 240, so the shift is 1 to
    // 7: 240 becomes 480 with shift 1, 6 becomes 384 with shift 6, and 2 becomes 256 with shift 7.
    // The results exceed 255, hence the 16-bit range field.
    int32_t r = kCabacRangeLps[i], n = 0;
    while (r < 256) r <<= 1, ++n;
    t.range[i] = static_cast<uint16_t>(r);
    t.shift[i] = static_cast<uint8_t>(n);
  }
  return t;
}

}  // namespace

// Must stay constexpr and above MakeEngineTables, which reads it during constant evaluation.
constexpr CabacRenormalisedLps kCabacLpsRenormalised = MakeRenormalisedLps();

// Each context byte has a pair of entries, LPS then MPS. Byte 0 (state 0, valMPS 0) goes to 1 on
// an LPS, which flips valMPS, and to 2 on an MPS. State 62 stays at 62 on an MPS (124 to 124), and
// state 63 maps to itself.
constexpr uint8_t kCabacTransition[256] = {
    1, 2, 0, 3, 0, 4, 1, 5, 2, 6, 3, 7, 4, 8, 5, 9,
    4, 10, 5, 11, 8, 12, 9, 13, 8, 14, 9, 15, 10, 16, 11, 17,
    12, 18, 13, 19, 14, 20, 15, 21, 16, 22, 17, 23, 18, 24, 19, 25,
    18, 26, 19, 27, 22, 28, 23, 29, 22, 30, 23, 31, 24, 32, 25, 33,
    26, 34, 27, 35, 26, 36, 27, 37, 30, 38, 31, 39, 30, 40, 31, 41,
    32, 42, 33, 43, 32, 44, 33, 45, 36, 46, 37, 47, 36, 48, 37, 49,
    38, 50, 39, 51, 38, 52, 39, 53, 42, 54, 43, 55, 42, 56, 43, 57,
    44, 58, 45, 59, 44, 60, 45, 61, 46, 62, 47, 63, 48, 64, 49, 65,
    48, 66, 49, 67, 50, 68, 51, 69, 52, 70, 53, 71, 52, 72, 53, 73,
    54, 74, 55, 75, 54, 76, 55, 77, 56, 78, 57, 79, 58, 80, 59, 81,
    58, 82, 59, 83, 60, 84, 61, 85, 60, 86, 61, 87, 60, 88, 61, 89,
    62, 90, 63, 91, 64, 92, 65, 93, 64, 94, 65, 95, 66, 96, 67, 97,
    66, 98, 67, 99, 66, 100, 67, 101, 68, 102, 69, 103, 68, 104, 69, 105,
    70, 106, 71, 107, 70, 108, 71, 109, 70, 110, 71, 111, 72, 112, 73, 113,
    72, 114, 73, 115, 72, 116, 73, 117, 74, 118, 75, 119, 74, 120, 75, 121,
    74, 122, 75, 123, 76, 124, 77, 125, 76, 124, 77, 125, 126, 126, 127, 127,
};

namespace {

// One loop serves all four arrays because each has 256 entries, but i means different things:
// column and state for the three LPS arrays, context byte and path for transition.
constexpr CabacEngineTables MakeEngineTables() {
  CabacEngineTables t{};
  for (int32_t i = 0; i < 256; ++i) {
    t.lpsRenormRange[i] = kCabacLpsRenormalised.range[i];
    t.rangeLps[i] = kCabacRangeLps[i];
    t.lpsShift[i] = kCabacLpsRenormalised.shift[i];
    t.transition[i] = kCabacTransition[i];
  }
  return t;
}

}  // namespace

// Built at compile time, so the tables are ready before any dynamic initialiser runs. A change to
// kCabacRangeLps or kCabacTransition carries through to this copy, which is the one DecodeDecision
// reads.
constexpr CabacEngineTables kCabacEngineTables = MakeEngineTables();
