// The SSE2 residual members against a model written from the scaling and transform rules in
// 64-bit arithmetic: every QP, flat, weight-255 and random scaling lists, levels at and beyond
// the limit that needs no bound, DC-only blocks, and the samples around each block left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "decoder/h264/h264_dequant_tables.h"
#include "decoder/h264/h264_residual_sse2.h"

namespace {

// The 64-bit sum is clipped before it is narrowed, so 300 becomes 255 and -5 becomes 0 instead of
// wrapping modulo 256.
uint8_t Clip(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The model saturates a scaled coefficient to this range before the transform sees it; a DC value
// passed in is held to the same range.
int64_t Bounded(int64_t v) { return std::clamp<int64_t>(v, -kH264ScaledLimit, kH264ScaledLimit); }

// One pass of the n-point transform (n 4 or 8) over in[0], in[step], ...
void Transform(int64_t* v, int32_t n, int32_t step) {
  // The pass works in place, so the inputs are copied to d before v is overwritten.
  int64_t d[8], out[8];
  for (int32_t i = 0; i < n; ++i) d[i] = v[i * step];
  if (n == 4) {
    // The shifts round towards minus infinity (-3 >> 1 is -2, where -3 / 2 is -1), so a division
    // here would break the exact match. Inputs 64, 0, 0, 0 give e = f = 64 and g = h = 0, hence 64
    // at all four outputs.
    const int64_t e = d[0] + d[2], f = d[0] - d[2], g = (d[1] >> 1) - d[3], h = d[1] + (d[3] >> 1);
    out[0] = e + h, out[1] = f + g, out[2] = f - g, out[3] = e - h;
  } else {
    // Even inputs make the even-numbered terms and odd inputs the odd-numbered ones; the two
    // halves first meet in the sums for out[].
    const int64_t a0 = d[0] + d[4], a4 = d[0] - d[4], a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
    const int64_t a1 = -d[3] + d[5] - d[7] - (d[7] >> 1), a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    const int64_t a5 = -d[1] + d[7] + d[5] + (d[5] >> 1), a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const int64_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    const int64_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
    // Outputs k and 7 - k share their even term and differ in the sign of the odd one: out[0] is
    // b0 + b7 and out[7] is b0 - b7.
    out[0] = b0 + b7, out[1] = b2 + b5, out[2] = b4 + b3, out[3] = b6 + b1;
    out[4] = b6 - b1, out[5] = b4 - b3, out[6] = b2 - b5, out[7] = b0 - b7;
  }
  for (int32_t i = 0; i < n; ++i) v[i * step] = out[i];
}

// The residual of an n x n block added to samples `step` bytes apart.
void ModelAdd(const H264DequantTables& t, int32_t list, int32_t qp, int32_t n, const int16_t* levels,
              const int32_t* dc, uint8_t* dst, int32_t stride, int32_t step) {
  int64_t v[64];
  for (int32_t i = 0; i < n * n; ++i)
    v[i] = Bounded(n == 4 ? ScaleLevel4x4(t, list, qp, i, levels[i]) : ScaleLevel8x8(t, list, qp, i, levels[i]));
  // A separate DC value replaces coefficient 0 after scaling, so levels[0] then has no effect on
  // the model, and *dc must already be scaled.
  if (dc) v[0] = Bounded(*dc);
  // Rows go before columns. The shifts lose low bits, so the other order could give results that
  // differ by rounding.
  for (int32_t row = 0; row < n; ++row) Transform(v + n * row, n, 1);
  for (int32_t col = 0; col < n; ++col) Transform(v + col, n, n);
  // Adding 32 before the shift by 6 rounds to nearest. A lone coefficient of 64 spreads as 64 over
  // the whole block and adds (64 + 32) >> 6 = 1 to each sample; 31 would add 0.
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) dst[y * stride + x * step] = Clip(dst[y * stride + x * step] + ((v[n * y + x] + 32) >> 6));
}

struct ListCase {
  const char* name;
  int32_t weight;  // every weight, or 0 for random weights
};
constexpr ListCase kLists[] = {{"flat", 16}, {"weight 255", 255}, {"weight 1", 1}, {"random", 0}};

// Weights are drawn from rng only in the random case, and 1 + rng() % 255 stays within 1 to 255,
// so a weight of 0 does not occur.
H264DequantTables TablesFor(const ListCase& c, std::mt19937& rng) {
  H264ScalingLists lists;
  for (auto& l : lists.list4x4)
    for (uint8_t& w : l) w = static_cast<uint8_t>(c.weight ? c.weight : 1 + rng() % 255);
  for (auto& l : lists.list8x8)
    for (uint8_t& w : l) w = static_cast<uint8_t>(c.weight ? c.weight : 1 + rng() % 255);
  H264DequantTables t{};
  BuildDequantTables(lists, true, &t);
  return t;
}

// Level patterns: every level at +-limit, small random levels with zeros, every value of the
// 16-bit range, and one level just beyond the limit (the members must decline that block).
enum class Pattern { kAtLimit, kSmall, kAnyValue, kBeyondLimit, kDcOnly };

// Here n is the number of coefficients, 16 or 64, not the block width. The sign is drawn for each
// level even where the pattern has no use for it.
void FillLevels(Pattern p, int32_t limit, int32_t n, std::mt19937& rng, int16_t* levels) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t sign = (rng() & 1) ? 1 : -1;
    switch (p) {
      case Pattern::kAtLimit: levels[i] = static_cast<int16_t>(sign * limit); break;
      // About two levels in three are 0. The rest lie between -limit and limit, both included,
      // because the modulus is limit + 1.
      case Pattern::kSmall: levels[i] = static_cast<int16_t>(rng() % 3 ? 0 : sign * static_cast<int32_t>(rng() % (limit + 1))); break;
      case Pattern::kAnyValue: levels[i] = static_cast<int16_t>(rng()); break;
      case Pattern::kBeyondLimit: levels[i] = static_cast<int16_t>(sign * static_cast<int32_t>(rng() % (limit + 1))); break;
      case Pattern::kDcOnly: levels[i] = static_cast<int16_t>(i ? 0 : sign * static_cast<int32_t>(rng() % (limit + 1))); break;
    }
  }
  // With a limit of 100, one random place gets -101. At 32767 this step is skipped and the pattern
  // stays within the limit, which is why the tests judge by the levels, not by the pattern,
  // whether a block must be declined.
  if (p == Pattern::kBeyondLimit && limit < 32767) levels[rng() % n] = static_cast<int16_t>(-(limit + 1));
}

constexpr Pattern kPatterns[] = {Pattern::kAtLimit, Pattern::kSmall, Pattern::kAnyValue, Pattern::kBeyondLimit,
                                 Pattern::kDcOnly};

// A picture area with the block at (8, 8) and guard samples around it.
constexpr int32_t kStride = 48;
// The area is 48 bytes by 32 rows. A block at (8, 8), up to 16 bytes wide and 8 rows high, keeps
// at least 8 guard bytes or rows on each side, so comparing whole areas shows a write outside the
// block.
std::vector<uint8_t> RandomArea(std::mt19937& rng) {
  std::vector<uint8_t> area(kStride * 32);
  for (uint8_t& s : area) s = static_cast<uint8_t>(rng());
  return area;
}

// The member and the model start from equal copies of a random area, which must be equal again
// afterwards. A declined block skips the model, so the member must then have left the area as it
// was.
TEST(H264ResidualSse2, LumaBlocksMatchTheModel) {
  std::mt19937 rng(41);
  for (const ListCase& lc : kLists) {
    const H264DequantTables t = TablesFor(lc, rng);
    for (int32_t n : {4, 8}) {
      for (int32_t qp = 0; qp < 52; ++qp) {
        for (Pattern p : kPatterns) {
          for (int32_t trial = 0; trial < 3; ++trial) {
            const int32_t list = n == 4 ? static_cast<int32_t>(rng() % 6) : static_cast<int32_t>(rng() % 2);
            const int32_t limit = n == 4 ? t.levelLimit4x4[list][qp] : t.levelLimit8x8[list][qp];
            int16_t levels[64];
            FillLevels(p, limit, n * n, rng, levels);
            // The draw covers -kH264ScaledLimit to kH264ScaledLimit with both ends, so Bounded
            // leaves this value unchanged.
            const int32_t dcValue = static_cast<int32_t>(rng() % (2 * kH264ScaledLimit + 1)) - kH264ScaledLimit;
            // A separate DC is tried with 4x4 blocks alone.
            const bool withDc = n == 4 && (rng() & 1);
            std::vector<uint8_t> ours = RandomArea(rng), model = ours;
            // The QP is split into a factor row and a scale exponent: QP 27 takes row 27 % 6 = 3
            // and exponent 27 / 6 = 4. The 8x8 case uses the same struct with its own factors.
            const H264Residual4x4 block{levels, n == 4 ? t.factor4x4[list][qp % 6] : t.factor8x8[list][qp % 6],
                                        qp / 6, limit, withDc ? &dcValue : nullptr};
            uint8_t* at = ours.data() + 8 * kStride + 8;
            const bool taken = n == 4 ? H264AddResidual4x4Sse2(block, at, kStride) : H264AddResidual8x8Sse2(block, at, kStride);
            // Level 0 counts towards the limit even when a DC value takes its place in the
            // transform.
            const bool beyond = std::any_of(levels, levels + n * n, [&](int16_t c) { return c > limit || c < -limit; });
            SCOPED_TRACE(testing::Message() << lc.name << " n " << n << " qp " << qp << " list " << list
                                            << " pattern " << static_cast<int>(p) << " dc " << withDc);
            ASSERT_EQ(taken, !beyond);
            if (taken) ModelAdd(t, list, qp, n, levels, block.dc, model.data() + 8 * kStride + 8, kStride, 1);
            ASSERT_EQ(ours, model);
          }
        }
      }
    }
  }
}

// One call handles up to sixteen blocks, some within the limit and some beyond it. It has to add
// the former and report the latter in a mask, where bit n stands for block n.
TEST(H264ResidualSse2, MacroblockLumaTakesTheBlocksAskedForAndAnswersTheDeclinedOnes) {
  std::mt19937 rng(44);
  constexpr int32_t kMbStride = 64;
  for (const ListCase& lc : kLists) {
    const H264DequantTables t = TablesFor(lc, rng);
    for (int32_t qp = 0; qp < 52; ++qp) {
      const int32_t list = static_cast<int32_t>(rng() % 6);
      const int32_t limit = t.levelLimit4x4[list][qp];
      int16_t levels[16][16];
      int32_t dcs[16];
      uint32_t beyond = 0;
      for (int32_t n = 0; n < 16; ++n) {
        const Pattern p = rng() % 4 ? Pattern::kSmall : Pattern::kBeyondLimit;
        FillLevels(p, limit, 16, rng, levels[n]);
        if (std::any_of(levels[n], levels[n] + 16, [&](int16_t c) { return c > limit || c < -limit; })) beyond |= 1u << n;
        dcs[n] = static_cast<int32_t>(rng() % 20001) - 10000;
      }
      const bool withDc = rng() & 1;
      const uint32_t blocks = rng() & 0xFFFF;
      std::vector<uint8_t> ours(kMbStride * 24), model;
      for (uint8_t& v : ours) v = static_cast<uint8_t>(rng());
      model = ours;
      // Four rows above, four rows below and the bytes left and right of the 16x16 macroblock act
      // as guards.
      uint8_t* mb = ours.data() + 4 * kMbStride + 8;
      const uint32_t declined = H264AddLumaResiduals4x4Sse2(levels, blocks, t.factor4x4[list][qp % 6], qp / 6, limit,
                                                            withDc ? dcs : nullptr, mb, kMbStride);
      SCOPED_TRACE(testing::Message() << lc.name << " qp " << qp << " blocks " << blocks << " dc " << withDc);
      // A block beyond the limit that was not asked for must not be reported: with blocks 0b0110
      // and beyond 0b0011 the answer is 0b0010, and block 2 is the one added.
      ASSERT_EQ(declined, blocks & beyond);
      for (int32_t n = 0; n < 16; ++n) {
        if (!(blocks & ~beyond & (1u << n))) continue;
        // luma4x4BlkIdx n: 8x8 quadrant n / 4, then its 4x4 quarter n % 4.
        const int32_t x = 8 * ((n >> 2) & 1) + 4 * (n & 1), y = 8 * (n >> 3) + 4 * ((n >> 1) & 1);
        // Block 6 is quarter 2 of quadrant 1, so x = 8 and y = 4, and its samples start at row 8,
        // column 16 of the area.
        ModelAdd(t, list, qp, 4, levels[n], withDc ? &dcs[n] : nullptr, model.data() + (4 + y) * kMbStride + 8 + x,
                 kMbStride, 1);
      }
      ASSERT_EQ(ours, model);
    }
  }
}

TEST(H264ResidualSse2, ChromaPairsMatchTheModelPerComponent) {
  std::mt19937 rng(42);
  for (const ListCase& lc : kLists) {
    const H264DequantTables t = TablesFor(lc, rng);
    for (int32_t qp = 0; qp < 52; ++qp) {
      for (Pattern p : kPatterns) {
        for (int32_t present = 1; present < 4; ++present) {  // bit 0 Cb, bit 1 Cr
          // The first component draws list 1 or 4 and the second list 2 or 5: the intra or inter
          // list of Cb and of Cr.
          const int32_t lists[2] = {1 + static_cast<int32_t>(rng() % 2) * 3, 2 + static_cast<int32_t>(rng() % 2) * 3};
          // The second QP is independent of the first, so one call may need different factors and
          // exponents for its two components.
          const int32_t qps[2] = {qp, static_cast<int32_t>(rng() % 52)};
          int16_t levels[2][16];
          int32_t dcs[2];
          H264Residual4x4 blocks[2];
          bool beyond = false;
          for (int32_t c = 0; c < 2; ++c) {
            const int32_t limit = t.levelLimit4x4[lists[c]][qps[c]];
            // The second component stays within its limit, so a refusal can come from the first
            // one alone.
            FillLevels(c == 0 ? p : Pattern::kSmall, limit, 16, rng, levels[c]);
            dcs[c] = static_cast<int32_t>(rng() % 4001) - 2000;
            blocks[c] = {levels[c], t.factor4x4[lists[c]][qps[c] % 6], qps[c] / 6, limit, &dcs[c]};
            // A component that is not passed must not cause a refusal, whatever its levels.
            if (present & (1 << c))
              beyond |= std::any_of(levels[c], levels[c] + 16, [&](int16_t v) { return v > limit || v < -limit; });
          }
          std::vector<uint8_t> ours = RandomArea(rng), model = ours;
          const bool taken = H264AddChromaResidual4x4Sse2(present & 1 ? &blocks[0] : nullptr,
                                                          present & 2 ? &blocks[1] : nullptr,
                                                          ours.data() + 8 * kStride + 8, kStride);
          SCOPED_TRACE(testing::Message() << lc.name << " qp " << qp << " pattern " << static_cast<int>(p)
                                          << " components " << present);
          // The pair is taken or declined as one: when the first component is beyond its limit,
          // the second must not be added either.
          ASSERT_EQ(taken, !beyond);
          // Cb and Cr samples alternate within a row, so component c starts at byte c and its
          // samples are 2 bytes apart.
          if (taken)
            for (int32_t c = 0; c < 2; ++c)
              if (present & (1 << c))
                ModelAdd(t, lists[c], qps[c], 4, levels[c], &dcs[c], model.data() + 8 * kStride + 8 + c, kStride, 2);
          ASSERT_EQ(ours, model);
        }
      }
    }
  }
}

TEST(H264ResidualSse2, ChromaDcValuesReachTheirOwnBlockAndComponent) {
  std::mt19937 rng(43);
  for (int32_t trial = 0; trial < 200; ++trial) {
    int32_t adds[2][4];
    // The first 100 trials use -40 to 40, which leaves many samples unclipped; the later ones use
    // -16384 to 16384 and so exercise saturation at 0 and 255.
    for (auto& component : adds)
      for (int32_t& a : component) a = trial < 100 ? static_cast<int32_t>(rng() % 81) - 40 : static_cast<int32_t>(rng() % 32769) - 16384;
    std::vector<uint8_t> ours = RandomArea(rng), model = ours;
    ASSERT_TRUE(H264AddChromaDcSse2(adds, ours.data() + 8 * kStride + 8, kStride));
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        uint8_t& s = model[(8 + y) * kStride + 8 + x];
        // Byte 9 of row 5 belongs to component 9 & 1 = 1 and block 2 * (5 / 4) + 9 / 8 = 3. The
        // value is added without a rounding shift, so adds[] holds finished sample differences.
        s = Clip(s + adds[x & 1][2 * (y / 4) + x / 8]);
      }
    ASSERT_EQ(ours, model) << trial;
  }
}

}  // namespace
