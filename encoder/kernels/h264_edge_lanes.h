// The H.264 edge-filter arithmetic on a register of 16-bit lanes, written once over a
// lane-operations type L (the 8-byte multimedia registers at the integer SSE level, the 16-byte
// registers at SSE2). Each lane is one line across the edge; samples widened to 16 bits keep
// every sum of the standard's filters exact. The functions are always inlined: a function taking
// multimedia registers as arguments would receive them through SSE registers on x86-64.
#pragma once

#define VYX_EDGE_LANES_INLINE __attribute__((always_inline)) inline

namespace h264_lanes {

template <typename L, typename V>
VYX_EDGE_LANES_INLINE V AbsDiff(V a, V b) {
  return L::Max(L::Sub(a, b), L::Sub(b, a));
}

template <typename L, typename V>
VYX_EDGE_LANES_INLINE V Clamp(V v, V lo, V hi) {
  return L::Min(L::Max(v, lo), hi);
}

template <typename L, typename V>
VYX_EDGE_LANES_INLINE V Select(V mask, V yes, V no) {
  return L::Or(L::And(mask, yes), L::AndNot(mask, no));
}

// The lanes (all ones) whose line passes filterSamplesFlag; `active` masks lanes with bS 0.
template <typename L, typename V>
VYX_EDGE_LANES_INLINE V Pass(V p1, V p0, V q0, V q1, V alpha, V beta, V active) {
  V pass = L::And(L::Gt(alpha, AbsDiff<L>(p0, q0)), active);
  pass = L::And(pass, L::Gt(beta, AbsDiff<L>(p1, p0)));
  return L::And(pass, L::Gt(beta, AbsDiff<L>(q1, q0)));
}

// The clipped delta of the normal filters, 0 outside `pass`; tc is the lanes' clipping bound.
template <typename L, typename V>
VYX_EDGE_LANES_INLINE V NormalDelta(V p1, V p0, V q0, V q1, V tc, V pass) {
  const V raw = L::Sar3(L::Add(L::Add(L::Shl2(L::Sub(q0, p0)), L::Sub(p1, q1)), L::Splat(4)));
  return L::And(Clamp<L>(raw, L::Sub(L::Zero(), tc), tc), pass);
}

// bS 1 to 3 on luma lines: p0, q0 (unclipped: the unsigned pack clips them) and p1, q1.
template <typename L, typename V>
VYX_EDGE_LANES_INLINE void LumaNormal(V p2, V& p1, V& p0, V& q0, V& q1, V q2, V beta, V tc0, V pass) {
  const V ap = L::And(L::Gt(beta, AbsDiff<L>(p2, p0)), pass);
  const V aq = L::And(L::Gt(beta, AbsDiff<L>(q2, q0)), pass);
  const V tc = L::Sub(L::Sub(tc0, ap), aq);  // the masks are -1 where they hold
  const V delta = NormalDelta<L>(p1, p0, q0, q1, tc, pass);
  const V negTc0 = L::Sub(L::Zero(), tc0);
  const V mid = L::Sar1(L::Add(L::Add(p0, q0), L::Splat(1)));
  const V dp1 = Clamp<L>(L::Sar1(L::Sub(L::Add(p2, mid), L::Add(p1, p1))), negTc0, tc0);
  const V dq1 = Clamp<L>(L::Sar1(L::Sub(L::Add(q2, mid), L::Add(q1, q1))), negTc0, tc0);
  p0 = L::Add(p0, delta);
  q0 = L::Sub(q0, delta);
  p1 = L::Add(p1, L::And(dp1, ap));
  q1 = L::Add(q1, L::And(dq1, aq));
}

// bS 4 on luma lines: the three-sample rules on a side where its a-test holds and |p0 - q0| is
// small, else the two-tap rule for p0 (q0) alone.
template <typename L, typename V>
VYX_EDGE_LANES_INLINE void LumaStrong(V p3, V& p2, V& p1, V& p0, V& q0, V& q1, V& q2, V q3, V alpha,
                                      V beta, V pass) {
  const V two = L::Splat(2), four = L::Splat(4);
  const V small = L::Gt(L::Add(L::Sar2(alpha), two), AbsDiff<L>(p0, q0));
  const V pFull = L::And(L::And(pass, small), L::Gt(beta, AbsDiff<L>(p2, p0)));
  const V qFull = L::And(L::And(pass, small), L::Gt(beta, AbsDiff<L>(q2, q0)));
  const V sumP = L::Add(L::Add(p0, q0), p1);
  const V sumQ = L::Add(L::Add(p0, q0), q1);
  const V weakP0 = L::Sar2(L::Add(L::Add(L::Add(p1, p1), p0), L::Add(q1, two)));
  const V weakQ0 = L::Sar2(L::Add(L::Add(L::Add(q1, q1), q0), L::Add(p1, two)));
  // p2 + 2 p1 + 2 p0 + 2 q0 + q1 + 4 = 2 (p1 + p0 + q0) + p2 + q1 + 4, and so on.
  const V strongP0 = L::Sar3(L::Add(L::Add(sumP, sumP), L::Add(L::Add(p2, q1), four)));
  const V strongP1 = L::Sar2(L::Add(L::Add(sumP, p2), two));
  const V strongP2 = L::Sar3(L::Add(L::Add(L::Add(p3, p3), L::Add(L::Add(p2, p2), p2)), L::Add(sumP, four)));
  const V strongQ0 = L::Sar3(L::Add(L::Add(sumQ, sumQ), L::Add(L::Add(q2, p1), four)));
  const V strongQ1 = L::Sar2(L::Add(L::Add(sumQ, q2), two));
  const V strongQ2 = L::Sar3(L::Add(L::Add(L::Add(q3, q3), L::Add(L::Add(q2, q2), q2)), L::Add(sumQ, four)));
  p0 = Select<L>(pass, Select<L>(pFull, strongP0, weakP0), p0);
  p1 = Select<L>(pFull, strongP1, p1);
  p2 = Select<L>(pFull, strongP2, p2);
  q0 = Select<L>(pass, Select<L>(qFull, strongQ0, weakQ0), q0);
  q1 = Select<L>(qFull, strongQ1, q1);
  q2 = Select<L>(qFull, strongQ2, q2);
}

// Chroma lines: bS 1 to 3 with tc = tc0 + 1 (tc1 holds it), or the two-tap rule of bS 4.
template <typename L, typename V>
VYX_EDGE_LANES_INLINE void Chroma(V p1, V& p0, V& q0, V q1, V tc1, V pass, bool strong) {
  if (strong) {
    const V two = L::Splat(2);
    const V newP0 = L::Sar2(L::Add(L::Add(L::Add(p1, p1), p0), L::Add(q1, two)));
    const V newQ0 = L::Sar2(L::Add(L::Add(L::Add(q1, q1), q0), L::Add(p1, two)));
    p0 = Select<L>(pass, newP0, p0);
    q0 = Select<L>(pass, newQ0, q0);
    return;
  }
  const V delta = NormalDelta<L>(p1, p0, q0, q1, tc1, pass);
  p0 = L::Add(p0, delta);
  q0 = L::Sub(q0, delta);
}

}  // namespace h264_lanes
