// A test-only MPEG-2 writer whose pictures every conforming decoder reconstructs byte for byte:
// intra pictures of DC-only blocks (intra_dc_precision 3 and odd DC values, so the inverse DCT
// is exact and no mismatch toggle applies), then P and B frame and field pictures made only of
// macroblocks without coefficients, with random motion types (frame, field, 16x8, dual prime),
// field selects, half-sample phases, vectors up to the picture's edges and skip runs. Every
// prediction it writes stays inside its reference, where the standard defines the result.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

struct ExactPicture {
  int32_t type;               // 1 I, 2 P, 3 B
  int32_t structure;          // 1 top field, 2 bottom field, 3 frame
  int32_t temporalReference;  // display order within the GOP
};

// A macroblock written as given instead of at random (picture counts in coding order).
struct ExactMacroblock {
  int32_t picture = 0, mbx = 0, row = 0;
  int32_t skipped = 0;      // skip it (the caller keeps the rules)
  int32_t startsSlice = 0;  // a new slice begins at it
  int32_t flags = 0x08;     // 0x08 forward, 0x04 backward
  int32_t motionType = 2;   // as in the stream: frame pictures 1 field, 2 frame, 3 dual prime; fields 1 field, 2 16x8, 3 dual prime
  int32_t mv[2][2][2] = {};  // [vector][direction][component]
  int32_t fieldSelect[2][2] = {};
};

struct ExactStreamOptions {
  int32_t width = 352;
  int32_t height = 288;
  uint32_t seed = 1;
  int32_t topFieldFirst = 1;     // frame pictures' top_field_first
  int32_t skipPercent = 15;      // chance that a macroblock inside a slice is skipped
  int32_t splitPercent = 25;     // chance that a row holds two slices
  int32_t fCode[2] = {5, 4};     // horizontal, vertical (both directions)
  // Off: no skips or split rows, and every macroblock not in the script predicts with zero
  // field vectors from the same-parity fields.
  bool randomMotion = true;
  std::vector<ExactMacroblock> script;
  // Intra blocks in the order written, quantised levels by zigzag scan position (the DC's
  // quantised value, 0..2047, first); the blocks after them are DC-only.
  std::vector<std::array<int16_t, 64>> intraLevels;
  int32_t quantiserCode = 8;  // every slice's quantiser_scale_code
  int32_t truncatedPicture = -1;  // this picture (coding order) has slices for its first rows only
  int32_t truncatedRows = 0;
  int32_t qScaleType = 0;
};

// Writes a sequence header and extension, one closed GOP with the pictures in coding order,
// and the end code. A P picture's field predictions use the first field of its own frame when
// it is the second field; the first frame's second field may only use that field.
std::vector<uint8_t> WriteExactStream(const ExactStreamOptions& options,
                                      const std::vector<ExactPicture>& codingOrder);
