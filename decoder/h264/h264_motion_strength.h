// The motion part of the boundary strength between two inter blocks without coefficients
// (ISO/IEC 14496-10 8.7.2.1): 1 where the blocks predict from different pictures, from a
// different number of vectors, or with vectors 4 or more quarter samples apart; 0 otherwise.
// Pictures are compared whichever list names them; two vectors to one picture pair either
// way round.
#pragma once
#include <cstdint>

struct H264BlockMotion {
  uint8_t picture[2];  // per list, 0xFF unused
  int32_t mv[2];       // per list, x low 16 bits, y high
};

inline bool H264VectorsFar(int32_t a, int32_t b) {
  const int32_t dx = static_cast<int16_t>(a & 0xFFFF) - static_cast<int16_t>(b & 0xFFFF);
  const int32_t dy = (a >> 16) - (b >> 16);
  return dx >= 4 || dx <= -4 || dy >= 4 || dy <= -4;
}

inline uint32_t H264MotionStrength(const H264BlockMotion& p, const H264BlockMotion& q) {
  const uint8_t p0 = p.picture[0], p1 = p.picture[1], q0 = q.picture[0], q1 = q.picture[1];
  const int32_t pCount = (p0 != 0xFF) + (p1 != 0xFF), qCount = (q0 != 0xFF) + (q1 != 0xFF);
  if (pCount != qCount) return 1;
  if (pCount == 1) {
    const int32_t pl = p0 != 0xFF ? 0 : 1, ql = q0 != 0xFF ? 0 : 1;
    if (p.picture[pl] != q.picture[ql]) return 1;
    return H264VectorsFar(p.mv[pl], q.mv[ql]) ? 1 : 0;
  }
  if (pCount == 0) return 0;
  if (!((p0 == q0 && p1 == q1) || (p0 == q1 && p1 == q0))) return 1;
  const bool straight = H264VectorsFar(p.mv[0], q.mv[0]) || H264VectorsFar(p.mv[1], q.mv[1]);
  const bool crossed = H264VectorsFar(p.mv[0], q.mv[1]) || H264VectorsFar(p.mv[1], q.mv[0]);
  if (p0 != p1) return (p0 == q0 ? straight : crossed) ? 1 : 0;
  // Both vectors of each block to one picture: either pairing may match.
  return straight && crossed ? 1 : 0;
}
