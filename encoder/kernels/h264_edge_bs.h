// The boundary-strength word of the H.264 edge filters: bytes above 4 count as 4, and the faster
// levels take the strong filter only for a word that is 4 in every byte, so debug builds insist
// that a word is all 4 or holds no 4 (callers split mixed frame/field edges into such words).
#pragma once
#include <cassert>
#include <cstdint>

// Every byte above 4 lowered to 4.
inline uint32_t ClampH264BoundaryStrengths(uint32_t bS) {
  // Callers hand over bytes of at most 4: such a word (no byte above 7, none of 5 to 7, whose
  // bit 7 comes up when 123 is added) is returned at once.
  if ((bS & 0xF8F8F8F8u) == 0 && ((bS + 0x7B7B7B7Bu) & 0x80808080u) == 0) return bS;
  uint32_t clamped = 0;
  for (int s = 0; s < 4; ++s) {
    uint32_t b = (bS >> (8 * s)) & 0xFF;
    if (b > 4) b = 4;
    clamped |= b << (8 * s);
  }
  return clamped;
}

inline bool IsStrongOrNormalH264Word(uint32_t clamped) {
  if (clamped == 0x04040404u) return true;
  for (int s = 0; s < 4; ++s) {
    if (((clamped >> (8 * s)) & 0xFF) == 4) return false;
  }
  return true;
}

// The clamped word, checked in debug builds.
inline uint32_t CheckedH264BoundaryStrengths(uint32_t bS) {
  const uint32_t clamped = ClampH264BoundaryStrengths(bS);
  assert(IsStrongOrNormalH264Word(clamped) && "a bS word mixes 4 with other strengths");
  return clamped;
}
