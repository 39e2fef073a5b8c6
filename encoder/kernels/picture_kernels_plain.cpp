// The plain PictureKernels members: row picks instead of averages for the chroma of packed
// modes 2-4, the half-range de-interlacing rules, and no noise filtering or estimate.
#include <cstdlib>
#include <cstring>

#include "encoder/kernels/packed_to_planar.h"
#include "encoder/kernels/picture_kernels.h"
#include "encoder/kernels/picture_kernels_levels.h"
#include "encoder/kernels/picture_kernels_rules.h"

// Modes 1 to 4 write chroma; any other value converts luma only.
const uint8_t* PictureKernelsPlain::ConvertUyvy(const PictureKernels* self, int32_t rows,
                                                int32_t width, int32_t sourcePad,
                                                int32_t destinationPitch, const uint8_t* source,
                                                const PlaneSet* planes, int32_t mode) {
  // Conversions are picked from the table rather than called by name, so a level that fills a slot
  // with its own member is used here without changing this dispatcher.
  const PictureKernelsTable& t = *self->table;
  // Converters advance by width plus a pad, so the pitch becomes the gap after each row: pitch
  // 1024 with width 720 gives a pad of 304.
  const int32_t lumaPad = destinationPitch - width;
  ConvertWithChromaFn withChroma = nullptr;
  // An interleaved Cb/Cr row takes width bytes, the same as a luma row, so modes 2 to 4 use the
  // same gap for both planes.
  int32_t chromaPad = destinationPitch - width;
  switch (mode) {
    case 1:
      // Mode 1 writes chroma for every row at half the pitch: pitch 2048 and width 720 give 1024 -
      // 720 = 304, so chroma rows start 1024 bytes apart. Half the pitch must be at least width,
      // or the pad turns negative and each chroma row overwrites the end of the one before.
      withChroma = t.ConvertUyvyMode1, chromaPad = (destinationPitch >> 1) - width;
      break;
    case 2:
      withChroma = t.ConvertUyvyMode2;
      break;
    case 3:
      withChroma = t.ConvertUyvyMode3;
      break;
    case 4:
      withChroma = t.ConvertUyvyMode4;
      break;
    default:
      // This path does not read planes->chroma; only the luma pointer has to be valid.
      return t.ConvertUyvyMode0(self, rows, width, sourcePad, lumaPad, source, planes->luma);
  }
  // The result is the source position after the rows consumed, source padding included, so a
  // caller can carry on with the next band of the picture.
  return withChroma(self, rows, width, sourcePad, lumaPad, chromaPad, source, planes->luma,
                    planes->chroma);
}

// Works like ConvertUyvy but picks from the YUY2 slots. The pad arithmetic of the two must stay
// the same, because both describe the same destination layout.
const uint8_t* PictureKernelsPlain::ConvertYuy2(const PictureKernels* self, int32_t rows,
                                                int32_t width, int32_t sourcePad,
                                                int32_t destinationPitch, const uint8_t* source,
                                                const PlaneSet* planes, int32_t mode) {
  const PictureKernelsTable& t = *self->table;
  const int32_t lumaPad = destinationPitch - width;
  ConvertWithChromaFn withChroma = nullptr;
  int32_t chromaPad = destinationPitch - width;
  switch (mode) {
    case 1:
      // As for UYVY, mode 1 chroma rows are half a pitch apart, which requires destinationPitch to
      // be at least twice width.
      withChroma = t.ConvertYuy2Mode1, chromaPad = (destinationPitch >> 1) - width;
      break;
    case 2:
      withChroma = t.ConvertYuy2Mode2;
      break;
    case 3:
      withChroma = t.ConvertYuy2Mode3;
      break;
    case 4:
      withChroma = t.ConvertYuy2Mode4;
      break;
    default:
      return t.ConvertYuy2Mode0(self, rows, width, sourcePad, lumaPad, source, planes->luma);
  }
  return withChroma(self, rows, width, sourcePad, lumaPad, chromaPad, source, planes->luma,
                    planes->chroma);
}

// Copies row by row, because source and destination may have different gaps. The two areas must
// not overlap, since memcpy does not allow it, and width must not be negative, since it would
// convert to a huge size. The returned pointer lies past the padding of the last row.
const uint8_t* PictureKernelsPlain::CopyRows(const PictureKernels*, int32_t rows, int32_t width,
                                             int32_t sourcePad, int32_t destinationPad,
                                             const uint8_t* source, uint8_t* destination) {
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(destination, source, width);
    source += width + sourcePad;
    destination += width + destinationPad;
  }
  return source;
}

// Here width counts the samples of one chroma plane, so each output row takes 2 * width bytes and
// destinationPad is measured from there: width 360 and pad 304 give a pitch of 1024. Both planes
// share sourcePad. Only the advanced cb is returned; cr has moved by the same distance.
const uint8_t* PictureKernelsPlain::InterleaveChroma(const PictureKernels*, int32_t rows,
                                                     int32_t width, int32_t sourcePad,
                                                     int32_t destinationPad, const uint8_t* cb,
                                                     const uint8_t* cr, uint8_t* destination) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t i = 0; i < width; ++i) {
      destination[2 * i] = cb[i];
      destination[2 * i + 1] = cr[i];
    }
    cb += width + sourcePad;
    cr += width + sourcePad;
    destination += 2 * width + destinationPad;
  }
  return cb;
}

// Sums the absolute deviations of four 8x8 blocks from their own rounded means; the return value
// is the total and *minimum gets the smallest block. As first and second are separate 16x8 areas,
// the caller can pass the upper and lower halves, or the two fields with a doubled stride. A flat
// block counts 0.
uint32_t PictureKernelsPlain::BlockMeasures16x16(const PictureKernels*, const uint8_t* first,
                                                 const uint8_t* second, int32_t stride,
                                                 uint32_t* minimum, const uint8_t*) {
  return BlockMeasuresRule(first, second, stride, minimum);
}

// Uses the mean of each 4x4 block, so slow changes across the area count less than fine detail. A
// block with eight samples of 10 and eight of 20 has mean (240 + 8) >> 4 = 15 and adds 16 * 5 = 80
// to its 8x8 quarter. The total is returned and *minimum gets the least quarter.
uint32_t PictureKernelsPlain::Activity16x16(const PictureKernels*, const uint8_t* area,
                                            int32_t stride, uint32_t* minimum, const uint8_t*) {
  return ActivityRule(area, stride, minimum);
}

// A positive result means adjacent lines differ more than lines of the same field, as with
// interlaced motion. Both sums cover 14 row pairs, since the pair of rows 7 and 8 is left out, so
// they compare directly. Lines alternating between 0 and 10 give 14 * 16 * 10 - 0 = 2240.
int32_t PictureKernelsPlain::SumMeasure16x16(const PictureKernels*, const uint8_t* area,
                                             int32_t stride) {
  return SumMeasureRule(area, stride);
}

// Only odd lines change, each pulled into the range of the even lines around it. With neighbours
// 100 and 110 the half-range is 5: a sample of 113 mirrors to 107, while 130 is too far out and
// becomes 105. For an even row count the last odd line reads the line just below the region, so
// that line must be readable.
void PictureKernelsPlain::DeinterlaceLines(const PictureKernels*, uint8_t* region, int32_t width,
                                           int32_t stride, int32_t rows) {
  DeinterlaceOddLines(ReflectPlainLines, region, width, stride, rows);
}

// Filters the even rows of a packed 16-byte-wide block. Row 0 takes its upper neighbour from
// lineBuffer, which then receives the last odd row for the block below, so blocks of a column must
// run top to bottom with the same buffer. pairs must be at least 1, because row 2 * pairs - 1 is
// always copied.
void PictureKernelsPlain::DeinterlaceLinesCopy(const PictureKernels*, uint8_t* lineBuffer,
                                               uint8_t* block, int32_t pairs) {
  // The packed half-range differs from that of DeinterlaceLines and the two can't be swapped: for
  // neighbours 101 and 104 it is 52 - 50 = 2 instead of 3 >> 1 = 1, so a sample of 110 becomes 102
  // here and 103 there.
  DeinterlacePackedRows(ReflectPlainPacked, lineBuffer, block, 16, pairs);
}

void PictureKernelsPlain::SnapRow(const PictureKernels*, const uint8_t* source,
                                  uint8_t* destination, int32_t width) {
  for (int32_t i = 0; i < width; ++i) {
    // Small differences keep the old destination value, which holds still areas steady: with 100
    // stored, a source of 107 leaves 100 and 108 replaces it. The comparison is with the stored
    // value, so a slow drift is taken over once it adds up to 8.
    if (std::abs(source[i] - destination[i]) >= 8) destination[i] = source[i];
  }
}

// Applies the SnapRow threshold to two packed 16-byte rows: the first holds the values to keep,
// the second the ones that replace them at a difference of 8 or more. block must supply 32 bytes.
void PictureKernelsPlain::SnapBlockRows(const PictureKernels*, uint8_t* destination,
                                        const uint8_t* block) {
  for (int i = 0; i < 16; ++i) {
    destination[i] = std::abs(block[i] - block[16 + i]) >= 8 ? block[16 + i] : block[i];
  }
}

// The same filter and half-range as DeinterlaceLinesCopy, for a strip of any width. Its rows lie
// width bytes apart without a gap, lineBuffer must hold width bytes, and pairs must be at least 1.
void PictureKernelsPlain::DeinterlaceLinesLast(const PictureKernels*, uint8_t* lineBuffer,
                                               uint8_t* strip, int32_t width, int32_t pairs) {
  DeinterlacePackedRows(ReflectPlainPacked, lineBuffer, strip, width, pairs);
}

// Without a blend the plain level de-interlaces every second line like slot 7.
void PictureKernelsPlain::DeinterlaceLinesAlt(const PictureKernels* self, uint8_t* region,
                                              int32_t width, int32_t stride, int32_t rows,
                                              uint8_t*) {
  // Going through the table lets a level that replaces only DeinterlaceLines have its version used
  // here too. The unnamed last buffer is neither read nor written.
  self->table->DeinterlaceLines(self, region, width, stride, rows);
}

void PictureKernelsPlain::FillRows32(const PictureKernels*, uint8_t* destination, int32_t width,
                                     int32_t rows, int32_t pitch, uint32_t value) {
  uint8_t pattern[4];
  // Takes the bytes of value in memory order, so a little-endian machine writes the lowest byte
  // first.
  std::memcpy(pattern, &value, 4);
  // Rows without gaps are filled as one run; width must be multiplied before rows is reset. The
  // pattern then runs on across row ends, while otherwise each row restarts at pattern[0]; the two
  // agree when width is a multiple of 4. Zero rows give a run of length 0, so nothing is written.
  if (pitch == width) width *= rows, rows = 1;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = destination + r * pitch;
    for (int32_t i = 0; i < width; ++i) row[i] = pattern[i & 3];
  }
}

// The plain level has no pre-filter: slots 14 and 15 leave the picture as it is, 16 and 17
// forward to them, and slot 18 reports no noise.
void PictureKernelsPlain::NoiseFilter(const PictureKernels*, uint8_t*, int32_t, int32_t, int32_t,
                                      int32_t, int32_t) {}

void PictureKernelsPlain::NoiseFilterChroma(const PictureKernels*, uint8_t*, int32_t, int32_t,
                                            int32_t, int32_t, int32_t) {}

// Drops the second picture pointer and the last three arguments, so no blend with another picture
// takes place, and uses whatever filter the NoiseFilter slot holds.
void PictureKernelsPlain::WeightedNoiseFilter(const PictureKernels* self, uint8_t* region,
                                              const uint8_t*, int32_t width, int32_t rows,
                                              int32_t farStep, int32_t lineStep, int32_t threshold,
                                              int32_t, int32_t, int32_t) {
  self->table->NoiseFilter(self, region, width, rows, farStep, lineStep, threshold);
}

// Forwards to the chroma slot instead of the luma one, because a chroma filter has to take its
// horizontal neighbours two bytes apart.
void PictureKernelsPlain::WeightedNoiseFilterChroma(const PictureKernels* self, uint8_t* region,
                                                    const uint8_t*, int32_t width, int32_t rows,
                                                    int32_t farStep, int32_t lineStep,
                                                    int32_t threshold, int32_t, int32_t, int32_t) {
  self->table->NoiseFilterChroma(self, region, width, rows, farStep, lineStep, threshold);
}

int32_t PictureKernelsPlain::EstimateNoiseLevel(const PictureKernels*, const uint8_t*, int32_t,
                                                int32_t) {
  return 0;
}

// width and rows describe the destination. Source rows are packed at 2 * width bytes; only the
// destination has a pad. Halves round up, so 10 and 13 give 12.
void PictureKernelsPlain::HalveWidthLuma(const PictureKernels*, uint8_t* destination,
                                         const uint8_t* source, int32_t width, int32_t rows,
                                         int32_t destinationPad) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t i = 0; i < width; ++i) {
      destination[i] = static_cast<uint8_t>(RuleAvg(source[2 * i], source[2 * i + 1]));
    }
    source += 2 * width;
    destination += width + destinationPad;
  }
}

void PictureKernelsPlain::HalveWidthChroma(const PictureKernels*, uint8_t* destination,
                                           const uint8_t* source, int32_t width, int32_t rows,
                                           int32_t destinationPad) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t i = 0; i < width; ++i) {
      // j is the Cb/Cr pair and k the component within it, so Cb is never mixed with Cr: output
      // byte 3 has j = 1 and k = 1 and averages source bytes 5 and 7. width counts bytes and must
      // be even, or the last output byte would read past its source row.
      const int j = i >> 1, k = i & 1;
      destination[i] = static_cast<uint8_t>(RuleAvg(source[4 * j + k], source[4 * j + 2 + k]));
    }
    source += 2 * width;
    destination += width + destinationPad;
  }
}

void PictureKernelsPlain::HalveSizeLuma(const PictureKernels*, uint8_t* destination,
                                        const uint8_t* source, int32_t width, int32_t rows,
                                        int32_t destinationPad) {
  for (int32_t r = 0; r < rows; ++r) {
    // t is the second source row of the pair; rows are packed, so it starts 2 * width bytes
    // further on.
    const uint8_t* t = source + 2 * width;
    for (int32_t i = 0; i < width; ++i) {
      // The four samples are rounded once. Averaging pairs first would round up twice: 0, 1, 0, 0
      // gives (1 + 2) >> 2 = 0 here, but 1 with nested RuleAvg calls.
      destination[i] = static_cast<uint8_t>(
          (source[2 * i] + source[2 * i + 1] + t[2 * i] + t[2 * i + 1] + 2) >> 2);
    }
    // Each output row uses up two source rows of 2 * width bytes, so the source must hold 2 * rows
    // of them.
    source += 4 * width;
    destination += width + destinationPad;
  }
}

// Combines the pair indexing of HalveWidthChroma with the single rounding of HalveSizeLuma: output
// byte 3 averages bytes 5 and 7 of both source rows. width must be even here as well.
void PictureKernelsPlain::HalveSizeChroma(const PictureKernels*, uint8_t* destination,
                                          const uint8_t* source, int32_t width, int32_t rows,
                                          int32_t destinationPad) {
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* t = source + 2 * width;
    for (int32_t i = 0; i < width; ++i) {
      const int j = i >> 1, k = i & 1;
      destination[i] = static_cast<uint8_t>(
          (source[4 * j + k] + source[4 * j + 2 + k] + t[4 * j + k] + t[4 * j + 2 + k] + 2) >> 2);
    }
    source += 4 * width;
    destination += width + destinationPad;
  }
}

// Halves the height only. Since samples are combined just vertically, the same code fits luma and
// interleaved chroma; the source holds 2 * rows packed rows of width bytes.
void PictureKernelsPlain::AverageLines(const PictureKernels*, uint8_t* destination,
                                       const uint8_t* source, int32_t width, int32_t rows,
                                       int32_t destinationPad) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t i = 0; i < width; ++i) {
      destination[i] = static_cast<uint8_t>(RuleAvg(source[i], source[width + i]));
    }
    source += 2 * width;
    destination += width + destinationPad;
  }
}

// Blends exactly the width x rows rectangle it is given; the caller clips it to the picture
// and to the overlay.
void PictureKernelsPlain::AlphaBlendOverlay(const PictureKernels*, uint8_t* destination,
                                            const uint8_t* overlay, const uint8_t* alpha,
                                            int32_t level, int32_t width, int32_t rows,
                                            int32_t overlayPitch, int32_t destinationPitch) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t i = 0; i < width; ++i) {
      // level scales the per-sample alpha and must stay within 0 to 255 to keep a in that range.
      // Alpha 200 at level 127 gives a = 100, so destination 50 and overlay 250 become (156 * 50 +
      // 100 * 250) >> 8 = 128. With a = 0 the destination stays exactly as it was; the largest a
      // is 255, which leaves it a 1/256 share.
      const int a = (alpha[i] * (level + 1)) >> 8;
      destination[i] = static_cast<uint8_t>(((256 - a) * destination[i] + a * overlay[i]) >> 8);
    }
    destination += destinationPitch;
    overlay += overlayPitch;
    // The alpha map has the same pitch as the overlay, so both step together.
    alpha += overlayPitch;
  }
}

const uint8_t* PictureKernelsPlain::ConvertUyvyMode0(const PictureKernels*, int32_t rows,
                                                     int32_t width, int32_t sourcePad,
                                                     int32_t lumaPad, const uint8_t* source,
                                                     uint8_t* luma) {
  // true selects the UYVY byte order, with luma in the odd bytes.
  return ConvertRowsLumaOnly(true, rows, width, sourcePad, lumaPad, source, luma);
}

const uint8_t* PictureKernelsPlain::ConvertUyvyMode1(const PictureKernels*, int32_t rows,
                                                     int32_t width, int32_t sourcePad,
                                                     int32_t lumaPad, int32_t chromaPad,
                                                     const uint8_t* source, uint8_t* luma,
                                                     uint8_t* chroma) {
  return ConvertRowsEveryChroma(true, rows, width, sourcePad, lumaPad, chromaPad, source, luma,
                                chroma);
}

// Mode 2 at the plain level is the mode-3 member: the upper row's chroma.
const uint8_t* PictureKernelsPlain::ConvertUyvyMode2(const PictureKernels* self, int32_t rows,
                                                     int32_t width, int32_t sourcePad,
                                                     int32_t lumaPad, int32_t chromaPad,
                                                     const uint8_t* source, uint8_t* luma,
                                                     uint8_t* chroma) {
  // Calls the plain member directly, not the table slot, so a level that replaces only mode 3 does
  // not change this mode 2.
  return ConvertUyvyMode3(self, rows, width, sourcePad, lumaPad, chromaPad, source, luma, chroma);
}

const uint8_t* PictureKernelsPlain::ConvertUyvyMode3(const PictureKernels*, int32_t rows,
                                                     int32_t width, int32_t sourcePad,
                                                     int32_t lumaPad, int32_t chromaPad,
                                                     const uint8_t* source, uint8_t* luma,
                                                     uint8_t* chroma) {
  // With 5 rows this writes four luma rows and two chroma rows, and the returned pointer stands at
  // the unread fifth row.
  return ConvertRowPairs(true, PairChroma::Upper, rows, width, sourcePad, lumaPad, chromaPad,
                         source, luma, chroma);
}

const uint8_t* PictureKernelsPlain::ConvertUyvyMode4(const PictureKernels*, int32_t rows,
                                                     int32_t width, int32_t sourcePad,
                                                     int32_t lumaPad, int32_t chromaPad,
                                                     const uint8_t* source, uint8_t* luma,
                                                     uint8_t* chroma) {
  // Differs from mode 3 only in taking chroma from the second row of each pair; luma is the same.
  return ConvertRowPairs(true, PairChroma::Lower, rows, width, sourcePad, lumaPad, chromaPad,
                         source, luma, chroma);
}

const uint8_t* PictureKernelsPlain::ConvertYuy2Mode0(const PictureKernels*, int32_t rows,
                                                     int32_t width, int32_t sourcePad,
                                                     int32_t lumaPad, const uint8_t* source,
                                                     uint8_t* luma) {
  // Uses a helper from outside picture_kernels_rules.h, so a change to ConvertRowsLumaOnly affects
  // the UYVY member but not this one.
  return ExtractPackedLuma(rows, width, sourcePad, lumaPad, source, luma);
}

const uint8_t* PictureKernelsPlain::ConvertYuy2Mode1(const PictureKernels*, int32_t rows,
                                                     int32_t width, int32_t sourcePad,
                                                     int32_t lumaPad, int32_t chromaPad,
                                                     const uint8_t* source, uint8_t* luma,
                                                     uint8_t* chroma) {
  // Shares its row loop with ConvertUyvyMode1; false moves luma to the even bytes and chroma to
  // the odd ones.
  return ConvertRowsEveryChroma(false, rows, width, sourcePad, lumaPad, chromaPad, source, luma,
                                chroma);
}

const uint8_t* PictureKernelsPlain::ConvertYuy2Mode2(const PictureKernels*, int32_t rows,
                                                     int32_t width, int32_t sourcePad,
                                                     int32_t lumaPad, int32_t chromaPad,
                                                     const uint8_t* source, uint8_t* luma,
                                                     uint8_t* chroma) {
  // Unlike ConvertUyvyMode2, this does not forward to its mode-3 member, so a change to
  // ConvertYuy2Mode3 has to be considered here separately.
  return SplitPacked422ToNv12Alias(rows, width, sourcePad, lumaPad, chromaPad, source, luma,
                                   chroma);
}

const uint8_t* PictureKernelsPlain::ConvertYuy2Mode3(const PictureKernels*, int32_t rows,
                                                     int32_t width, int32_t sourcePad,
                                                     int32_t lumaPad, int32_t chromaPad,
                                                     const uint8_t* source, uint8_t* luma,
                                                     uint8_t* chroma) {
  // YUY2 modes 2 to 4 do not go through ConvertRowPairs, so edits to its pairing or odd-row
  // handling reach only the UYVY members of this level.
  return SplitPacked422ToNv12(rows, width, sourcePad, lumaPad, chromaPad, source, luma, chroma);
}

const uint8_t* PictureKernelsPlain::ConvertYuy2Mode4(const PictureKernels*, int32_t rows,
                                                     int32_t width, int32_t sourcePad,
                                                     int32_t lumaPad, int32_t chromaPad,
                                                     const uint8_t* source, uint8_t* luma,
                                                     uint8_t* chroma) {
  return SplitPacked422ToNv12Lower(rows, width, sourcePad, lumaPad, chromaPad, source, luma,
                                   chroma);
}
