// BuildQuantTables and SetIntraDcPrecision: every reciprocal, multiplier and dead-zone
// threshold that a quantiser code can need, computed once per picture-coder initialisation.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "encoder/kernels/block_kernels.h"
#include "encoder/kernels/block_quant_table_data.h"

using namespace block_quant;

namespace {

// s(k) such that s(h)·s(v) times the forward DCT output is the orthonormal coefficient.
double DctScale(int k) {
  // The k = 0 case is no jump in scale: k = 4 gives 1 / (4·cos(pi/4)), also about 0.3536.
  const double pi = 4.0 * std::atan(1.0);
  return k == 0 ? std::sqrt(1.0 / 8.0) : 1.0 / (4.0 * std::cos(k * pi / 16.0));
}

// Set 0 is linear for each format, so q = 5 gives 10. Set 1 reads the non-linear table, except for
// MPEG-4 and VC-1 with mpeg4QuantType 0, where both sets come out linear.
int32_t QuantiserScale(const QuantTableParams& p, int32_t set, int32_t q) {
  const bool linear = set == 0 || ((p.format == kQuantFormatMpeg4 || p.format == kQuantFormatVc1) &&
                                   p.mpeg4QuantType == 0);
  return linear ? 2 * q : kNonLinearQuantiserScale[q];
}

// round(2^20·f / (weight·Q)), halves to even. Weights below 4 can exceed the 16-bit range; such
// reciprocals are held at 32767 so that they cannot wrap to negative values.
int16_t Reciprocal(double f, int32_t weight, int32_t scale) {
  // Returns before the division below, which a zero weight would turn into a division by zero.
  if (weight == 0) return 32767;
  // With f = 0.125, weight 16 and scale 2 this is 131072 / 32 = 4096; weight 1 would give 65536
  // and is held at 32767.
  const double r = std::nearbyint(1048576.0 * f / (static_cast<double>(weight) * scale));
  return static_cast<int16_t>(r > 32767.0 ? 32767 : r);
}

int16_t DeadZoneThreshold(int16_t intraReciprocal, int32_t scale, int32_t h, int32_t v) {
  if (scale < 40 || (h == 0 && v == 0)) return 0;
  const int64_t a = intraReciprocal < 0 ? -intraReciprocal : intraReciprocal;
  // Reciprocals up to 128, zero included, share the value 2^23 / 128 = 65536, which also keeps a
  // zero out of the divisor.
  const int64_t g = a > 128 ? (int64_t{1} << 23) / a : 65536;
  // The two forms meet at scale 72, where 72 + 184 = 8·32. For scale 40, h = 1, v = 0 and a
  // reciprocal of 1024, g is 8192 and the threshold (232·8192) >> 15 = 58.
  const int64_t t = scale >= 72 ? 8 * (h + v + 32) * g : (scale + 8 * (h + v) + 184) * g;
  return static_cast<int16_t>((t >> 8) > 0x3FFF80 ? 32767 : (t >> 15));
}

void BuildMpegVc1Tables(const QuantTableParams& p, uint8_t* tables) {
  for (int32_t set = 0; set < 2; ++set) {
    for (int32_t q = 1; q <= 31; ++q) {
      // Rows 1-31 belong to set 0 and rows 33-63 to set 1; rows 0 and 32 are not filled here and
      // keep the zeros of the caller's memset.
      const int32_t k = 32 * set + q, scale = QuantiserScale(p, set, q);
      int16_t* qr = QuantRowAt(tables, k);
      int32_t* dr = DequantRowAt(tables, k);
      for (int32_t v = 0; v < 8; ++v) {
        for (int32_t h = 0; h < 8; ++h) {
          const int32_t i = CoefficientIndex(v, h), j = 8 * v + h;
          // The VC-1 factors repeat every four rows and columns. Dividing by 2^20 cancels the 2^20
          // in Reciprocal, leaving the table value over weight·scale.
          double f = p.format == kQuantFormatVc1
                         ? kVc1ForwardScale[4 * (v % 4) + (h % 4)] / 1048576.0
                         : DctScale(h) * DctScale(v) * ((h == 7 && v == 7) ? 0.5 : 1.0);
          if (q == 31 && v >= 4) f = 0.0;
          qr[i] = Reciprocal(f, p.intraMatrix[j], scale);
          qr[64 + i] = Reciprocal(f, p.nonIntraMatrix[j], scale);
          // Derived from the intra reciprocal just stored, so it has to follow that assignment.
          qr[128 + i] = DeadZoneThreshold(qr[i], scale, h, v);
          dr[i] = j == 0 ? 128 : p.intraMatrix[j] * scale;
          dr[64 + i] = p.nonIntraMatrix[j] * scale;
        }
      }
      int32_t* qp = DcQuantPairAt(tables, k);
      int32_t* dp = DcDequantPairAt(tables, k);
      // The DC entries overwrite what the loop stored at index 0, so this block must stay after
      // it. The comparison relies on the numeric order of the format constants.
      if (p.format <= kQuantFormatMpeg2Variant) {
        qr[0] = 1024;
        qp[0] = qp[1] = 1024;
        dp[0] = dp[1] = 128;
      } else if (p.format == kQuantFormatMpeg4) {
        const int32_t dl = Mpeg4LumaDcScaler(q), dc = Mpeg4ChromaDcScaler(q);
        // Rounded 2^17 / (16·dl): a scaler of 8 gives 1024, paired with a dequantiser of 128.
        qp[0] = (131072 + 8 * dl) / (16 * dl);
        qp[1] = (131072 + 8 * dc) / (16 * dc);
        dp[0] = 16 * dl;
        dp[1] = 16 * dc;
      } else {
        const int32_t d = Vc1DcStepSize(q);
        qp[0] = qp[1] = (116508 + 8 * d) / (16 * d);
        dp[0] = dp[1] = 16 * d;
      }
    }
  }
}

void BuildH264Tables(uint8_t* tables) {
  static constexpr int32_t kKindOffset[3] = {66, 70, 73};
  for (int32_t qp = 12; qp <= 51; ++qp) {
    const int32_t q6 = qp / 6, r = qp % 6;
    for (int32_t kind = 0; kind < 3; ++kind) {
      int16_t* record = H264QuantRecordAt(tables, qp, kind);
      for (int32_t pos = 0; pos < 16; ++pos) {
        const int32_t row = pos / 4, col = pos % 4;
        // Class 0 is even row and column, class 1 both odd, class 2 mixed.
        const int32_t cls = (row % 2 == 0 && col % 2 == 0) ? 0 : ((row % 2 && col % 2) ? 1 : 2);
        const int32_t m = static_cast<int16_t>((4 * kH264ForwardMultiplier[r][cls]) >> q6);
        const int64_t t = kind < 2 ? (int64_t{kKindOffset[kind] + row + col} << 17) / 100
                                   : (int64_t{73} << 17) / 100;
        // The divisor is at least 2, so a multiplier shifted down to 0 is harmless; such small
        // divisors push the quotient past 32767, hence the cap.
        int64_t th = t / (m > 2 ? m : 2) + 1;
        if (th > 32767) th = 32767;
        if (th < 0) th = 0;
        record[pos] = static_cast<int16_t>(m);
        record[16 + pos] = static_cast<int16_t>(th);
        record[32 + pos] = static_cast<int16_t>(kH264NormAdjust[r][cls] << q6);
      }
      if (kind < 2) record[16] = 0;
    }
  }
}

}  // namespace

void BlockKernels::BuildQuantTables(const QuantTableParams& params, uint8_t* tableBlock,
                                    uint8_t* scratchStart) {
  quantTables = tableBlock;
  // The tables are built for precision 0. A stale value here could make SetIntraDcPrecision return
  // early and leave the wrong DC entries.
  intraDcPrecision = 0;
  quantFormat = params.format;
  mpeg4QuantType = params.mpeg4QuantType;
  const uintptr_t start = reinterpret_cast<uintptr_t>(scratchStart);
  // Rounds up to a 128-byte boundary: a remainder of 40 adds 88, a remainder of 0 adds nothing.
  // The caller's buffer therefore needs up to 127 spare bytes.
  scratch = scratchStart + ((128 - start % 128) % 128);
  if (params.format == kQuantFormatH264) {
    std::memset(tableBlock, 0, kH264QuantTableBytes);
    BuildH264Tables(tableBlock);
  } else {
    std::memset(tableBlock, 0, kQuantTableBytes);
    BuildMpegVc1Tables(params, tableBlock);
  }
}

void BlockKernels::SetIntraDcPrecision(int32_t precision) {
  // Relies on intraDcPrecision describing the tables as they stand, so BuildQuantTables must have
  // run first.
  if (precision == intraDcPrecision) return;
  for (int32_t k = 0; k < 64; ++k) {
    QuantRowAt(quantTables, k)[0] = static_cast<int16_t>(1024 << precision);
    int32_t* qp = DcQuantPairAt(quantTables, k);
    qp[0] = qp[1] = 1024 << precision;
    // Multiplier and dequantiser move in opposite directions, keeping their product at 2^17:
    // precision 0 gives 1024 and 128, precision 3 gives 8192 and 16.
    DequantRowAt(quantTables, k)[0] = 1 << (7 - precision);
    int32_t* dp = DcDequantPairAt(quantTables, k);
    dp[0] = dp[1] = 1 << (7 - precision);
  }
  intraDcPrecision = precision;
}
