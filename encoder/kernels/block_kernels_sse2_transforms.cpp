// SSE2 8x8 transforms: eight lines per instruction, the transposition between the passes in
// registers. Bit-identical to the plain members: the same 16-bit wrapping lanes for the forward
// transforms and the VC-1 inverse, the same wrapping 32-bit multiply-add sums for the IDCT.
#include <emmintrin.h>

#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"

namespace {

// Runs the forward and inverse 8x8 transforms in place on int16_t blocks, eight lines at a time.
// An entry loads the eight rows, applies a one-dimensional step that combines whole registers,
// transposes, applies a second step and stores. No entry transposes back, so a forward result has
// rows and columns exchanged, and the matching inverse exchanges them again. Nothing is kept
// between calls and the BlockKernels pointer goes unused. Blocks must be 16-byte aligned, because
// the loads and stores are the aligned forms.
struct Rows {
  // Register i holds block[8 * i] to block[8 * i + 7], lowest index in lane 0.
  __m128i r[8];
};

inline Rows Load(const int16_t* block) {
  Rows m;
  for (int i = 0; i < 8; ++i) m.r[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  return m;
}

inline void Store(int16_t* block, const Rows& m) {
  for (int i = 0; i < 8; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * i), m.r[i]);
}

// Interleaves units of 16, then 32, then 64 bits, so lane j of row i ends in lane i of row j. Lane
// 5 of m.r[2], for example, passes through a3 and the upper half of b2 into lane 2 of t.r[5].
inline Rows Transpose(const Rows& m) {
  const __m128i a0 = _mm_unpacklo_epi16(m.r[0], m.r[1]), a1 = _mm_unpackhi_epi16(m.r[0], m.r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(m.r[2], m.r[3]), a3 = _mm_unpackhi_epi16(m.r[2], m.r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(m.r[4], m.r[5]), a5 = _mm_unpackhi_epi16(m.r[4], m.r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(m.r[6], m.r[7]), a7 = _mm_unpackhi_epi16(m.r[6], m.r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  Rows t;
  t.r[0] = _mm_unpacklo_epi64(b0, b4);
  t.r[1] = _mm_unpackhi_epi64(b0, b4);
  t.r[2] = _mm_unpacklo_epi64(b1, b5);
  t.r[3] = _mm_unpackhi_epi64(b1, b5);
  t.r[4] = _mm_unpacklo_epi64(b2, b6);
  t.r[5] = _mm_unpackhi_epi64(b2, b6);
  t.r[6] = _mm_unpacklo_epi64(b3, b7);
  t.r[7] = _mm_unpackhi_epi64(b3, b7);
  return t;
}

inline __m128i Const16(int16_t k) { return _mm_set1_epi16(k); }

// The scaled DCT butterfly across the eight registers (one line per lane).
template <bool kSecondPass>
Rows DctButterfly(const Rows& x) {
  // Sums of mirrored inputs feed the even outputs and differences feed the odd ones. Additions
  // wrap at 16 bits.
  const __m128i s07 = _mm_add_epi16(x.r[0], x.r[7]), d07 = _mm_sub_epi16(x.r[0], x.r[7]);
  const __m128i s16 = _mm_add_epi16(x.r[1], x.r[6]), d16 = _mm_sub_epi16(x.r[1], x.r[6]);
  const __m128i s25 = _mm_add_epi16(x.r[2], x.r[5]), d25 = _mm_sub_epi16(x.r[2], x.r[5]);
  const __m128i s34 = _mm_add_epi16(x.r[3], x.r[4]), d34 = _mm_sub_epi16(x.r[3], x.r[4]);
  const __m128i e10 = _mm_add_epi16(s07, s34), e13 = _mm_sub_epi16(s07, s34);
  const __m128i e11 = _mm_add_epi16(s16, s25), e12 = _mm_sub_epi16(s16, s25);
  const __m128i o10 = _mm_add_epi16(d34, d25), o11 = _mm_add_epi16(d25, d16);
  const __m128i o12 = _mm_add_epi16(d16, d07);
  const __m128i sumE = _mm_add_epi16(e12, e13), diffO = _mm_sub_epi16(o10, o12);
  __m128i z1, z5, q2, q4, z3;
  // Both passes use practically the same factors, since mulhi keeps the upper 16 bits of the
  // product: 4 * 11585 / 65536 is about 0.7071. They drop different bits, though. For sumE = 100
  // the first pass gives (400 * 11585) >> 16 = 70, the second ((100 * 11585) >> 16) << 2 = 68, so
  // merging the branches would change coefficients.
  if (!kSecondPass) {
    z1 = _mm_mulhi_epi16(_mm_slli_epi16(sumE, 2), Const16(11585));
    z5 = _mm_mulhi_epi16(_mm_slli_epi16(diffO, 2), Const16(6270));
    q2 = _mm_mulhi_epi16(_mm_slli_epi16(o10, 2), Const16(8867));
    q4 = _mm_mulhi_epi16(_mm_slli_epi16(o12, 2), Const16(21407));
    z3 = _mm_mulhi_epi16(_mm_slli_epi16(o11, 2), Const16(11585));
  } else {
    // Inputs are shifted by at most 1 before multiplying here, which leaves room for the larger
    // sums of this pass: a shift by 2 already wraps at 8192, a shift by 1 at 16384.
    z1 = _mm_slli_epi16(_mm_mulhi_epi16(sumE, Const16(11585)), 2);
    z5 = _mm_mulhi_epi16(diffO, Const16(25080));
    q2 = _mm_mulhi_epi16(_mm_slli_epi16(o10, 1), Const16(17734));
    q4 = _mm_slli_epi16(_mm_mulhi_epi16(_mm_slli_epi16(o12, 1), Const16(21407)), 1);
    z3 = _mm_mulhi_epi16(_mm_slli_epi16(o11, 1), Const16(23170));
  }
  const __m128i z2 = _mm_add_epi16(q2, z5), z4 = _mm_add_epi16(q4, z5);
  const __m128i z11 = _mm_add_epi16(d07, z3), z13 = _mm_sub_epi16(d07, z3);
  Rows out;
  // No normalisation takes place: output 0 is the plain sum of the eight inputs, so a block filled
  // with 1 gives 64 in coefficient 0 after both passes.
  out.r[0] = _mm_add_epi16(e10, e11);
  out.r[4] = _mm_sub_epi16(e10, e11);
  out.r[2] = _mm_add_epi16(e13, z1);
  out.r[6] = _mm_sub_epi16(e13, z1);
  out.r[5] = _mm_add_epi16(z13, z2);
  out.r[3] = _mm_sub_epi16(z13, z2);
  out.r[1] = _mm_add_epi16(z11, z4);
  out.r[7] = _mm_sub_epi16(z11, z4);
  return out;
}

// (v + 1) >> 2 and friends of the VC-1 lifting, on 16-bit lanes.
inline __m128i AddShift2(__m128i v) { return _mm_srai_epi16(_mm_add_epi16(v, Const16(1)), 2); }

// One forward pass made of additions and shifts. Rounding aside, the odd outputs weigh d07, d16,
// d25 and d34 by eighths of 16, 15, 9 and 4 in the order and signs that Vc1FirstStage uses, and
// outputs 2 and 6 use eighths of 16 and 6. Outputs 0 and 4 are plain sums.
Rows Vc1ForwardStep(const Rows& x) {
  const __m128i s07 = _mm_add_epi16(x.r[0], x.r[7]), d07 = _mm_sub_epi16(x.r[0], x.r[7]);
  const __m128i s16 = _mm_add_epi16(x.r[1], x.r[6]), d16 = _mm_sub_epi16(x.r[1], x.r[6]);
  const __m128i s25 = _mm_add_epi16(x.r[2], x.r[5]), d25 = _mm_sub_epi16(x.r[2], x.r[5]);
  const __m128i s34 = _mm_add_epi16(x.r[3], x.r[4]), d34 = _mm_sub_epi16(x.r[3], x.r[4]);
  const __m128i a = _mm_sub_epi16(s07, s34), b = _mm_sub_epi16(s16, s25);
  const __m128i evenSum = _mm_add_epi16(s07, s34), oddSum = _mm_add_epi16(s16, s25);
  Rows out;
  out.r[0] = _mm_add_epi16(evenSum, oddSum);
  out.r[4] = _mm_sub_epi16(evenSum, oddSum);
  // Computes 2a + 3b/4, and the line for output 6 computes 3a/4 - 2b. With a = 10 and b = 4 they
  // give 24 - (5 >> 2) = 23 and 2 - (11 >> 2) = 0.
  out.r[2] = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(a, a), b), AddShift2(b));
  out.r[6] = _mm_sub_epi16(_mm_sub_epi16(a, _mm_add_epi16(b, b)), AddShift2(a));
  const __m128i p = _mm_add_epi16(d16, d25), q = _mm_sub_epi16(d25, d16);
  // Adding x >> 1 to x gives 1.5x rounded down, so -3 becomes -5.
  const __m128i m3 = _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(d34, 1), d34), q);
  const __m128i m4 = _mm_sub_epi16(_mm_add_epi16(_mm_srai_epi16(q, 1), q), _mm_add_epi16(d34, d34));
  const __m128i m5 = _mm_sub_epi16(_mm_add_epi16(_mm_srai_epi16(d07, 1), d07), p);
  const __m128i m6 = _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(p, 1), p), _mm_add_epi16(d07, d07));
  // Expands to (16 * d07 + 15 * d16 + 9 * d25 + 4 * d34) / 8 before rounding. Outputs 1 and 7 each
  // correct with the other's uncorrected sum, so m4 and m6 must not be overwritten in between.
  out.r[1] = _mm_sub_epi16(m6, AddShift2(m4));
  out.r[7] = _mm_add_epi16(m4, AddShift2(m6));
  const __m128i diff = _mm_sub_epi16(m5, m3), sum = _mm_add_epi16(m5, m3);
  out.r[3] = _mm_add_epi16(diff, AddShift2(sum));
  out.r[5] = _mm_sub_epi16(sum, AddShift2(diff));
  return out;
}

// 32-bit products of a lane pair (a, b) with (ka, kb), summed: madd on interleaved halves.
struct Pair {
  // lo covers lanes 0 to 3 and hi lanes 4 to 7: 16-bit pairs after Interleave, 32-bit sums after
  // Madd.
  __m128i lo, hi;
};
inline Pair Interleave(__m128i a, __m128i b) {
  return {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)};
}
inline Pair Madd(const Pair& p, int16_t ka, int16_t kb) {
  // The set intrinsic takes the highest lane first, so ka lands on the lanes of a and kb on those
  // of b.
  const __m128i k = _mm_set_epi16(kb, ka, kb, ka, kb, ka, kb, ka);
  return {_mm_madd_epi16(p.lo, k), _mm_madd_epi16(p.hi, k)};
}
inline Pair Add(const Pair& a, const Pair& b) {
  return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)};
}
inline Pair Sub(const Pair& a, const Pair& b) {
  return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)};
}
// Adds half the divisor, shifts, then packs with signed saturation, so results outside 16 bits
// clamp instead of wrapping. With kShift 11, 3072 gives 4096 >> 11 = 2 and -3072 gives -1: halves
// round upward.
template <int kShift>
inline __m128i Descale(const Pair& p) {
  const __m128i r = _mm_set1_epi32(1 << (kShift - 1));
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(p.lo, r), kShift),
                         _mm_srai_epi32(_mm_add_epi32(p.hi, r), kShift));
}

// The accurate inverse DCT step as its fixed integer combinations of the eight inputs.
template <int kShift>
Rows IdctStep(const Rows& c) {
  const Pair c04 = Interleave(c.r[0], c.r[4]), c26 = Interleave(c.r[2], c.r[6]);
  const Pair c13 = Interleave(c.r[1], c.r[3]), c57 = Interleave(c.r[5], c.r[7]);
  // The weights are scaled by 2^13, so 8192 stands for 1. Some magnitudes differ by one between
  // rows, such as 10703 and 10704, or 2259, 2260 and 2261; sharing one constant would alter low
  // bits.
  const Pair e0 = Add(Madd(c04, 8192, 8192), Madd(c26, 10703, 4433));
  const Pair e1 = Add(Madd(c04, 8192, -8192), Madd(c26, 4433, -10704));
  const Pair e2 = Add(Madd(c04, 8192, -8192), Madd(c26, -4433, 10704));
  const Pair e3 = Add(Madd(c04, 8192, 8192), Madd(c26, -10703, -4433));
  const Pair o0 = Add(Madd(c13, 11363, 9633), Madd(c57, 6437, 2260));
  const Pair o1 = Add(Madd(c13, 9633, -2259), Madd(c57, -11362, -6436));
  const Pair o2 = Add(Madd(c13, 6437, -11362), Madd(c57, 2261, 9633));
  const Pair o3 = Add(Madd(c13, 2260, -6436), Madd(c57, 9633, -11363));
  Rows g;
  g.r[0] = Descale<kShift>(Add(e0, o0));
  g.r[7] = Descale<kShift>(Sub(e0, o0));
  g.r[1] = Descale<kShift>(Add(e1, o1));
  g.r[6] = Descale<kShift>(Sub(e1, o1));
  g.r[2] = Descale<kShift>(Add(e2, o2));
  g.r[5] = Descale<kShift>(Sub(e2, o2));
  g.r[3] = Descale<kShift>(Add(e3, o3));
  g.r[4] = Descale<kShift>(Sub(e3, o3));
  return g;
}

inline __m128i Mul(__m128i v, int16_t k) { return _mm_mullo_epi16(v, Const16(k)); }

// Even sums t5..t8 and odd sums o1..o4 of one VC-1 inverse stage.
struct Vc1Sums {
  __m128i even[4], odd[4];
};

// Full-weight pass. Products and sums keep only their low 16 bits, so an intermediate wrap is
// harmless as long as the final sum fits.
Vc1Sums Vc1FirstStage(const Rows& c) {
  Vc1Sums s;
  const __m128i t1 = Mul(_mm_add_epi16(c.r[0], c.r[4]), 12), t2 = Mul(_mm_sub_epi16(c.r[0], c.r[4]), 12);
  const __m128i t3 = _mm_add_epi16(Mul(c.r[2], 16), Mul(c.r[6], 6));
  const __m128i t4 = _mm_sub_epi16(Mul(c.r[2], 6), Mul(c.r[6], 16));
  s.even[0] = _mm_add_epi16(t1, t3);
  s.even[1] = _mm_add_epi16(t2, t4);
  s.even[2] = _mm_sub_epi16(t2, t4);
  s.even[3] = _mm_sub_epi16(t1, t3);
  auto odd = [&](int16_t k1, int16_t k3, int16_t k5, int16_t k7) {
    return _mm_add_epi16(_mm_add_epi16(Mul(c.r[1], k1), Mul(c.r[3], k3)),
                         _mm_add_epi16(Mul(c.r[5], k5), Mul(c.r[7], k7)));
  };
  s.odd[0] = odd(16, 15, 9, 4);
  s.odd[1] = odd(15, -4, -16, -9);
  s.odd[2] = odd(9, -16, 4, 15);
  s.odd[3] = odd(4, -9, 15, -16);
  return s;
}

// Same weights as Vc1FirstStage, halved to save one bit of range, with the rounding term 32
// already inside t1 and t2.
Vc1Sums Vc1SecondStageHalved(const Rows& c) {
  Vc1Sums s;
  const __m128i k32 = Const16(32);
  const __m128i t1 = _mm_add_epi16(Mul(_mm_add_epi16(c.r[0], c.r[4]), 6), k32);
  const __m128i t2 = _mm_add_epi16(Mul(_mm_sub_epi16(c.r[0], c.r[4]), 6), k32);
  const __m128i t3 = _mm_add_epi16(Mul(c.r[2], 8), Mul(c.r[6], 3));
  const __m128i t4 = _mm_sub_epi16(Mul(c.r[2], 3), Mul(c.r[6], 8));
  // Halving 15, 9 and -9 gives 7.5, 4.5 and -4.5, held as 7, 4 and -5 plus a half. Each odd sum
  // has two such inputs, whose halves are added together here. With c1 = 3, c5 = 1, c7 = 2 the
  // full sum is 65, and 24 + 4 + 4 + (1 >> 1) = 32 is its floored half.
  const __m128i h35 = _mm_srai_epi16(_mm_add_epi16(c.r[3], c.r[5]), 1);
  const __m128i h17 = _mm_srai_epi16(_mm_add_epi16(c.r[1], c.r[7]), 1);
  s.even[0] = _mm_add_epi16(t1, t3);
  s.even[1] = _mm_add_epi16(t2, t4);
  s.even[2] = _mm_sub_epi16(t2, t4);
  s.even[3] = _mm_sub_epi16(t1, t3);
  auto odd = [&](int16_t k1, int16_t k3, int16_t k5, int16_t k7, __m128i half) {
    return _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(Mul(c.r[1], k1), Mul(c.r[3], k3)),
                                       _mm_add_epi16(Mul(c.r[5], k5), Mul(c.r[7], k7))),
                         half);
  };
  s.odd[0] = odd(8, 7, 4, 2, h35);
  s.odd[1] = odd(7, -2, -8, -5, h17);
  s.odd[2] = odd(4, -8, 2, 7, h17);
  s.odd[3] = odd(2, -5, 7, -8, h35);
  return s;
}

// Outputs k and 7 - k share one even and one odd sum, added for the first and subtracted for the
// second.
template <int kShift>
Rows Vc1Outputs(const Vc1Sums& s, int16_t rounding) {
  const __m128i r = Const16(rounding);
  Rows out;
  for (int k = 0; k < 4; ++k) {
    out.r[k] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(s.even[k], s.odd[k]), r), kShift);
    out.r[7 - k] = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(s.even[k], s.odd[k]), r), kShift);
  }
  return out;
}

}  // namespace

void BlockKernelsSse2::ForwardDct8x8(BlockKernels*, int16_t* block) {
  Rows coefficients = DctButterfly<true>(Transpose(DctButterfly<false>(Load(block))));
  // Coefficient (7, 7) doubled: the last lane of the last stored row.
  const __m128i lastLane = _mm_set_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
  coefficients.r[7] = _mm_add_epi16(coefficients.r[7], _mm_and_si128(coefficients.r[7], lastLane));
  Store(block, coefficients);
}

void BlockKernelsSse2::ForwardTransform8x8Int(BlockKernels*, int16_t* block) {
  Store(block, Vc1ForwardStep(Transpose(Vc1ForwardStep(Load(block)))));
}

void BlockKernelsSse2::InverseDct8x8(BlockKernels*, int16_t* block) {
  // The shifts total 29: 13 for the weights of each pass and 3 for a division by 8. The first pass
  // leaves two extra fraction bits. A lone block[0] of 64 becomes 256, then (256 * 8192 + 131072)
  // >> 18 = 8 everywhere.
  Store(block, IdctStep<18>(Transpose(IdctStep<11>(Load(block)))));
}

void BlockKernelsSse2::InverseTransform8x8Int(BlockKernels*, int16_t* block) {
  // The first pass rounds with 4, half of 2^3. The second passes 0 because its even sums already
  // contain 32.
  const Rows e = Vc1Outputs<3>(Vc1FirstStage(Load(block)), 4);
  Store(block, Vc1Outputs<6>(Vc1SecondStageHalved(Transpose(e)), 0));
}
