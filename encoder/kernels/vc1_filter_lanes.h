// The VC-1 overlap and loop-filter arithmetic on a register of 16-bit lanes, written once over
// a lane-operations type L (the 8-byte multimedia registers at the integer SSE level, the
// 16-byte registers at SSE2). Each lane is one line across the edge; with samples of at most
// 255, and overlap values within -3276..3276, no sum leaves 16 bits.
#pragma once

namespace vc1_lanes {

// One overlap line per lane; r0 and r1 hold each lane's rounding words.
template <typename L, typename V>
inline void Smooth(V& x0, V& x1, V& y0, V& y1, V r0, V r1) {
  const V seven_x0 = L::Sub(L::Shl3(x0), x0), seven_x1 = L::Sub(L::Shl3(x1), x1);
  const V seven_y0 = L::Sub(L::Shl3(y0), y0), seven_y1 = L::Sub(L::Shl3(y1), y1);
  const V a = L::Sar3(L::Add(L::Add(seven_x0, y1), r0));
  const V b = L::Sar3(L::Add(L::Add(L::Sub(seven_x1, x0), L::Add(y0, y1)), r1));
  const V c = L::Sar3(L::Add(L::Sub(L::Add(L::Add(x0, x1), seven_y0), y1), r0));
  const V d = L::Sar3(L::Add(L::Add(x0, seven_y1), r1));
  x0 = a;
  x1 = b;
  y0 = c;
  y1 = d;
}

// (2·(u − x) − 5·(v − w) + 4) >> 3, the decision value of four samples.
template <typename L, typename V>
inline V Decision(V u, V v, V w, V x) {
  const V twice = L::Add(L::Sub(u, x), L::Sub(u, x));
  const V diff = L::Sub(v, w);
  const V five = L::Add(L::Add(L::Add(diff, diff), L::Add(diff, diff)), diff);
  return L::Sar3(L::Add(L::Sub(twice, five), L::Splat(4)));
}

// The change d of every lane (0 where the line is not filtered), and in `filtered` the lanes
// that count as filtered. P[1..8] the samples, pquant splat.
template <typename L, typename V>
inline V LoopFilterChange(const V* P, V pquant, V& filtered) {
  const V zero = L::Zero();
  const V a0 = Decision<L>(P[3], P[4], P[5], P[6]);
  const V a1 = Decision<L>(P[1], P[2], P[3], P[4]);
  const V a2 = Decision<L>(P[5], P[6], P[7], P[8]);
  const V abs0 = L::Abs(a0);
  const V a3 = L::Min(L::Abs(a1), L::Abs(a2));
  const V t = L::Sub(P[4], P[5]);
  const V clip = L::Sar1(L::Add(t, L::Srl15(t)));  // (P4 − P5) / 2 towards zero
  filtered = L::And(L::And(L::Gt(pquant, abs0), L::Gt(abs0, a3)),
                    L::AndNot(L::Eq(clip, zero), L::Splat(-1)));
  const V change = L::Sar3(L::Mul5(L::Sub(abs0, a3)));
  const V up = L::And(L::And(L::Gt(clip, zero), L::Gt(zero, a0)), L::Min(change, clip));
  const V down = L::And(L::And(L::Gt(zero, clip), L::Gt(a0, zero)),
                        L::Max(L::Sub(zero, change), clip));
  return L::Or(up, down);
}

}  // namespace vc1_lanes
