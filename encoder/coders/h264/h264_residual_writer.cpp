/*
 * Turns one block's quantised levels into CAVLC bits. A first pass in scan order collects levels
 * and the zeros before each; everything after it is written from the highest frequency down:
 * token, signs, remaining levels, total zeros, then runs. An empty block is just its token.
 */
#include "encoder/coders/h264/h264_residual_writer.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "encoder/coders/h264/h264_cavlc_tables.h"

namespace {

void PutEntry(BitWriter& w, uint32_t entry) {
  const int32_t length = H264CodeLength(entry);
  w.PutBitsUnmasked(H264CodeBits(entry, length), length);
}

}  // namespace

void WriteCavlcResidual(BitWriter& w, const int16_t* block, const uint8_t* scan, int32_t total,
                        int32_t ncClass, int32_t maxIndex) {
  const H264CavlcTables& t = BuildCavlcLevelTables();
  if (total == 0) {
    PutEntry(w, t.coeffToken[ncClass][0][0]);
    return;
  }
  // Position 0 is left out of an AC block, whose DC level is coded elsewhere.
  const int32_t first = maxIndex == 14 ? 1 : 0;
  const int32_t positions = maxIndex + 1;
  int32_t level[16];
  int32_t run[16];
  int32_t found = 0;
  int32_t zeros = 0;
  int32_t totalZeros = 0;
  // Stopping at the last level keeps the zeros after it out of totalZeros. Scanned values 3, 0, 0,
  // -1, 1, 0... give levels 3, -1, 1, runs 0, 2, 0 and totalZeros 2.
  for (int32_t i = 0; i < positions && found < total; ++i) {
    const int32_t v = block[scan[first + i]];
    if (v == 0) {
      ++zeros;
      continue;
    }
    level[found] = v;
    run[found] = zeros;
    totalZeros += zeros;
    zeros = 0;
    ++found;
  }
  assert(found == total);
  total = found;

  int32_t trailingOnes = 0;
  for (int32_t i = total - 1; i >= 0 && trailingOnes < 3 && std::abs(level[i]) == 1; --i) ++trailingOnes;

  // coeff_token, then the trailing ones' signs, highest frequency first.
  PutEntry(w, t.coeffToken[ncClass][total][trailingOnes]);
  if (trailingOnes > 0) {
    uint32_t signs = 0;
    for (int32_t k = 0; k < trailingOnes; ++k) signs = (signs << 1) | (level[total - 1 - k] < 0 ? 1u : 0u);
    w.PutBitsUnmasked(signs, trailingOnes);
  }

  int32_t suffixLength = (total > 10 && trailingOnes < 3) ? 1 : 0;
  for (int32_t i = total - 1 - trailingOnes; i >= 0; --i) {
    const int32_t value = level[i];
    const int32_t magnitude = std::abs(value);
    // After fewer than three trailing ones the first level is at least 2 in magnitude and is
    // coded one smaller.
    const int32_t coded = (i == total - 1 - trailingOnes && trailingOnes < 3) ? magnitude - 1 : magnitude;
    const uint32_t* table = t.level[suffixLength];
    const int32_t range = static_cast<int32_t>(table[2]);
    if (coded < range) {
      PutEntry(w, table[kH264LevelZero + (value < 0 ? -coded : coded)]);
    } else {
      // level_prefix 15 and a 12-bit level_suffix.
      const uint32_t suffix = static_cast<uint32_t>(2 * (coded - range) + (value < 0 ? 1 : 0));
      assert(suffix < 4096);
      // Writing 13 significant bits in a 28-bit field supplies the 15 leading zeros of the prefix.
      w.PutBitsUnmasked((1u << 12) | (suffix & 4095u), 28);
    }
    // Both steps can apply to one level: a first magnitude of 4 takes suffixLength from 0 to 1,
    // then to 2. The test uses the true magnitude, not the reduced one.
    if (suffixLength == 0) suffixLength = 1;
    if (suffixLength < 6 && magnitude > (3 << (suffixLength - 1))) ++suffixLength;
  }

  // With every position filled there can be no zeros, so nothing is sent. Chroma DC has its own
  // rows from 16 on.
  if (total < positions) {
    const int32_t row = ncClass == 4 ? 16 + total - 1 : total - 1;
    const uint16_t entry = t.totalZeros[row][totalZeros];
    const int32_t length = entry & 15;
    w.PutBitsUnmasked(static_cast<uint32_t>(entry) >> (16 - length), length);
  }

  // The lowest level's run is never written, since it equals the zeros left over. Above six zeros
  // left, one table serves all.
  int32_t zerosLeft = totalZeros;
  for (int32_t i = total - 1; i >= 1 && zerosLeft > 0; --i) {
    PutEntry(w, t.runBefore[std::min(zerosLeft, 7) - 1][run[i]]);
    zerosLeft -= run[i];
  }
}
