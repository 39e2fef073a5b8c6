// Integer SSE H.264 intra prediction on the 8-byte multimedia registers. Intra 16x16 and chroma
// (slots 75, 72): each macroblock row as two registers, the SAD from the byte absolute-
// difference sums, the prediction stored only when an output is given. Intra 4x4 (slot 79):
// DC first, then every other candidate gathered from the block's edge (h264_intra4x4_edge.h)
// and costed with the byte SAD; a candidate is written to the prediction output only when it
// improves the choice, so no scratch is used.
#include "encoder/kernels/mmx_extensions.h"

#include <cstdint>
#include <cstring>

#include "encoder/kernels/block_kernels_members.h"
#include "encoder/kernels/h264_intra4x4_edge.h"

namespace {

using I = BlockKernelsIsse;

// Availability bits in the same flags word as the mode; only the DC rules of the 16x16 and chroma
// predictors test them in this code, so in the other modes the caller must ensure that the edges
// they read exist.
constexpr uint32_t kLeft = 0x100, kTop = 0x200;

// One 16-byte macroblock row: low holds bytes 0-7 and high bytes 8-15. For chroma, those bytes are
// eight interleaved component pairs.
struct Row16 {
  __m64 low, high;
};

inline Row16 LoadRow(const uint8_t* p) { return {MmxLoad8ToRegister(p), MmxLoad8ToRegister(p + 8)}; }
inline Row16 Splat(int32_t v) {
  const __m64 b = _mm_set1_pi8(static_cast<char>(v));
  return {b, b};
}

// Costs rows of the prediction against the source and, with an output, stores them.
class RowSink {
 public:
  // Either pointer may be null: without a source nothing is costed and sad() is 0, without an
  // output nothing is stored. One stride serves the source rows; the output is packed block by
  // block and has none.
  RowSink(const uint8_t* source, int32_t stride, uint8_t* output)
      : source_(source), stride_(stride), output_(output), sad_(_mm_setzero_si64()) {}
  // Luma: rows y..y+3 (y a multiple of 4) into the four 4x4 blocks of that block row.
  void Luma4(int y, const Row16 r[4]) {
    // Costing comes before the output test, so a call that only wants the SAD still gets it.
    Cost(y, r, 4);
    if (output_ == nullptr) return;
    uint8_t* out = output_ + 16 * y;
    // Each 32-bit unpack joins the same four columns of two rows, giving half a 4x4 block. The low
    // halves of r[0] and r[1] yield rows 0-1 of block 0 here and of block 1 at out + 16; blocks 2
    // and 3 come from the high registers. With y = 4 the block row starts at byte 64.
    MmxStore8(out, _mm_unpacklo_pi32(r[0].low, r[1].low));
    MmxStore8(out + 8, _mm_unpacklo_pi32(r[2].low, r[3].low));
    MmxStore8(out + 16, _mm_unpackhi_pi32(r[0].low, r[1].low));
    MmxStore8(out + 24, _mm_unpackhi_pi32(r[2].low, r[3].low));
    MmxStore8(out + 32, _mm_unpacklo_pi32(r[0].high, r[1].high));
    MmxStore8(out + 40, _mm_unpacklo_pi32(r[2].high, r[3].high));
    MmxStore8(out + 48, _mm_unpackhi_pi32(r[0].high, r[1].high));
    MmxStore8(out + 56, _mm_unpackhi_pi32(r[2].high, r[3].high));
  }
  // Chroma: one row of pairs y into its two blocks of 4x4 pairs.
  void Chroma(int y, const Row16& r) {
    Cost(y, &r, 1);
    if (output_ == nullptr) return;
    // A block of 4x4 pairs takes 32 bytes, so two blocks side by side fill 64. Row y = 5 goes to
    // 64 + 8 = 72 for the left block and 104 for the right one.
    uint8_t* out = output_ + 64 * (y >> 2) + 8 * (y & 3);
    MmxStore8(out, r.low);
    MmxStore8(out + 32, r.high);
  }
  // The total is at most 256 * 255 = 65280, so the low 32 bits hold it all. It lives in a
  // multimedia register, so read it before _mm_empty().
  uint32_t sad() const { return source_ != nullptr ? static_cast<uint32_t>(_mm_cvtsi64_si32(sad_)) : 0; }

 private:
  void Cost(int y, const Row16* r, int rows) {
    if (source_ == nullptr) return;
    for (int i = 0; i < rows; ++i) {
      const uint8_t* s = source_ + (y + i) * stride_;
      sad_ = _m_paddd(sad_, _m_paddd(MmxSadBytes(r[i].low, MmxLoad8ToRegister(s)),
                                     MmxSadBytes(r[i].high, MmxLoad8ToRegister(s + 8))));
    }
  }
  const uint8_t* source_;
  int32_t stride_;
  uint8_t* output_;
  __m64 sad_;
};

// Rows of the plane prediction: Clip((base + c·y) >> 5) in 16-bit lanes, four registers of
// four lanes per row (sums within ±20 000).
class PlaneRows {
 public:
  PlaneRows(const int16_t base[16], const int16_t step[4]) {
    for (int i = 0; i < 4; ++i) lanes_[i] = MmxLoad8ToRegister(base + 4 * i);
    step_ = MmxLoad8ToRegister(step);
  }
  Row16 Next() {
    // The arithmetic shift keeps negative sums negative, and the unsigned saturating pack then
    // does the clip to 0..255.
    Row16 row{_m_packuswb(_m_psrawi(lanes_[0], 5), _m_psrawi(lanes_[1], 5)),
              _m_packuswb(_m_psrawi(lanes_[2], 5), _m_psrawi(lanes_[3], 5))};
    // Advancing after the row is built makes the first call return row 0; calls must therefore
    // follow row order, one per row.
    for (int i = 0; i < 4; ++i) lanes_[i] = _m_paddw(lanes_[i], step_);
    return row;
  }

 private:
  __m64 lanes_[4];
  __m64 step_;
};

}  // namespace

// Mode is the low two bits of flags: 0 copies the row above, 1 repeats the left sample of each
// row, 2 is DC and 3 the plane. recon points at the macroblock's first sample, with its neighbours
// at recon - stride and recon - 1, and shares its stride with source.
uint32_t I::H264Intra16x16Predict(BlockKernels*, const uint8_t* recon, const uint8_t* source,
                                  int32_t stride, uint32_t flags, uint8_t* output) {
  RowSink sink(source, stride, output);
  const uint8_t* top = recon - stride;
  const uint32_t mode = flags & 3;
  Row16 r[4];
  if (mode == 0) {
    r[0] = r[1] = r[2] = r[3] = LoadRow(top);
    for (int y = 0; y < 16; y += 4) sink.Luma4(y, r);
  } else if (mode == 1) {
    for (int y = 0; y < 16; y += 4) {
      for (int i = 0; i < 4; ++i) r[i] = Splat(recon[(y + i) * stride - 1]);
      sink.Luma4(y, r);
    }
  } else if (mode == 2) {
    int32_t topSum = 0, leftSum = 0;
    if (flags & kTop) {
      const Row16 t = LoadRow(top);
      const __m64 zero = _mm_setzero_si64();
      // A SAD against zero is the plain sum of eight bytes, so two of them add up the top row.
      topSum = _mm_cvtsi64_si32(_m_paddd(MmxSadBytes(t.low, zero), MmxSadBytes(t.high, zero)));
    }
    if (flags & kLeft) {
      for (int y = 0; y < 16; ++y) leftSum += recon[y * stride - 1];
    }
    // 128 stands when neither edge is available. With a top row of 100s and a left column of 50s,
    // (1600 + 800 + 16) >> 5 gives 75; with the top alone, (1600 + 8) >> 4 gives 100.
    int32_t dc = 128;
    if ((flags & kTop) && (flags & kLeft)) dc = (topSum + leftSum + 16) >> 5;
    else if (flags & kLeft) dc = (leftSum + 8) >> 4;
    else if (flags & kTop) dc = (topSum + 8) >> 4;
    r[0] = r[1] = r[2] = r[3] = Splat(dc);
    for (int y = 0; y < 16; y += 4) sink.Luma4(y, r);
  } else {
    // The slopes as 32-bit multiply-add sums: 5·H and 5·V leave 16 bits.
    int32_t h = 0, v = 0;
    // At i = 7 both differences reach index -1, the corner sample above and to the left, so the
    // plane needs that sample as well as both edges.
    for (int i = 0; i < 8; ++i) {
      h += (i + 1) * (top[8 + i] - top[6 - i]);
      v += (i + 1) * (recon[(8 + i) * stride - 1] - recon[(6 - i) * stride - 1]);
    }
    const int32_t a = 16 * (recon[15 * stride - 1] + top[15]);
    const int32_t b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
    int16_t base[16], step[4];
    // The rounding 16 and the -7 * c offset of row 0 are folded in here, leaving one addition of c
    // per row. With every neighbour at 100, b and c are 0 and a is 3200, so each lane is 3216 and
    // 3216 >> 5 returns 100.
    for (int x = 0; x < 16; ++x) base[x] = static_cast<int16_t>(a + 16 + b * (x - 7) - 7 * c);
    for (int i = 0; i < 4; ++i) step[i] = static_cast<int16_t>(c);
    PlaneRows rows(base, step);
    for (int y = 0; y < 16; y += 4) {
      for (int i = 0; i < 4; ++i) r[i] = rows.Next();
      sink.Luma4(y, r);
    }
  }
  const uint32_t sad = sink.sad();
  _mm_empty();
  return sad;
}

// The mode numbers differ from the 16x16 ones: 0 is DC, 1 horizontal, 2 vertical and 3 the plane.
// Samples are interleaved pairs, so component k of column x sits at byte 2 * x + k and the left
// neighbours at -2 and -1.
uint32_t I::H264IntraChromaPredict(BlockKernels*, const uint8_t* recon, const uint8_t* source,
                                   int32_t stride, uint32_t flags, uint8_t* output) {
  RowSink sink(source, stride, output);
  const uint8_t* top = recon - stride;
  const uint32_t mode = flags & 3;
  if (mode == 0) {
    // DC is worked out per 4x4 block and per component from the four nearest samples of each edge,
    // falling back to the other edge when the preferred one is absent.
    const bool hasTop = (flags & kTop) != 0, hasLeft = (flags & kLeft) != 0;
    for (int by = 0; by < 2; ++by) {
      int32_t word[2];
      for (int bx = 0; bx < 2; ++bx) {
        word[bx] = 0;
        for (int k = 0; k < 2; ++k) {
          int32_t topSum = 0, leftSum = 0;
          for (int i = 0; i < 4; ++i) {
            if (hasTop) topSum += top[2 * (4 * bx + i) + k];
            if (hasLeft) leftSum += recon[(4 * by + i) * stride - 2 + k];
          }
          // Blocks 0 and 3 take both sums; block 1 prefers the top, block 2 the left.
          int32_t dc = 128;
          if (bx == by && hasTop && hasLeft) dc = (topSum + leftSum + 4) >> 3;
          else if ((bx == by || bx == 1) && hasTop) dc = (topSum + 2) >> 2;
          else if (hasLeft) dc = (leftSum + 2) >> 2;
          else if (hasTop) dc = (topSum + 2) >> 2;
          // Component 0 goes in the low byte and component 1 in the high byte, so splatting the
          // 16-bit word repeats the pair across the block.
          word[bx] |= dc << (8 * k);
        }
      }
      const Row16 row{_mm_set1_pi16(static_cast<int16_t>(word[0])), _mm_set1_pi16(static_cast<int16_t>(word[1]))};
      for (int y = 4 * by; y < 4 * by + 4; ++y) sink.Chroma(y, row);
    }
  } else if (mode == 1) {
    for (int y = 0; y < 8; ++y) {
      const uint8_t* left = recon + y * stride - 2;
      const __m64 pair = _mm_set1_pi16(static_cast<int16_t>(left[0] | (left[1] << 8)));
      sink.Chroma(y, Row16{pair, pair});
    }
  } else if (mode == 2) {
    const Row16 row = LoadRow(top);
    for (int y = 0; y < 8; ++y) sink.Chroma(y, row);
  } else {
    int16_t base[16], step[4];
    for (int k = 0; k < 2; ++k) {
      int32_t h = 0, v = 0;
      for (int i = 0; i < 4; ++i) {
        // At i = 3 the index 2 * (2 - i) + k is -2 + k, the corner pair above and to the left.
        h += (i + 1) * (top[2 * (4 + i) + k] - top[2 * (2 - i) + k]);
        v += (i + 1) * (recon[(4 + i) * stride - 2 + k] - recon[(2 - i) * stride - 2 + k]);
      }
      const int32_t a = 16 * (recon[7 * stride - 2 + k] + top[14 + k]);
      const int32_t b = (17 * h + 16) >> 5, c = (17 * v + 16) >> 5;
      for (int x = 0; x < 8; ++x) base[2 * x + k] = static_cast<int16_t>(a + 16 + b * (x - 3) - 3 * c);
      // Step lanes alternate between the components like the base lanes, so a single PlaneRows
      // advances both planes.
      step[k] = step[2 + k] = static_cast<int16_t>(c);
    }
    PlaneRows rows(base, step);
    for (int y = 0; y < 8; ++y) sink.Chroma(y, rows.Next());
  }
  const uint32_t sad = sink.sad();
  _mm_empty();
  return sad;
}

// Picks the cheapest 4x4 mode, leaves its prediction and residual in the outputs and returns its
// number. Unlike the two predictors above, it uses source and prediction unconditionally, so
// neither may be null.
int32_t I::H264Intra4x4Predict(BlockKernels*, int16_t* residual, uint8_t* prediction,
                               const uint8_t* recon, const uint8_t* source, int32_t stride,
                               uint32_t flags) {
  using namespace h264_intra4x4;
  uint8_t gather[48];
  BuildEdge(recon, stride, flags, gather);
  for (int i = 1; i < 15; ++i) {
    // Three-tap and two-tap smoothings of the edge are prepared once, so that every candidate is a
    // plain table lookup. Edge samples 10, 20, 40 give (10 + 40 + 40 + 2) >> 2 = 23 filtered at
    // the middle one and (20 + 40 + 1) >> 1 = 30 averaged with the next.
    gather[kFiltered + i] = static_cast<uint8_t>((gather[i - 1] + 2 * gather[i] + gather[i + 1] + 2) >> 2);
    gather[kAveraged + i] = static_cast<uint8_t>((gather[i] + gather[i + 1] + 1) >> 1);
  }
  gather[kAveraged] = static_cast<uint8_t>((gather[0] + gather[1] + 1) >> 1);
  // These positions lack a neighbour on one side; zeroing them keeps the bytes defined.
  gather[kFiltered] = gather[kFiltered + 15] = gather[kAveraged + 15] = 0;

  uint8_t block[16];
  // Packing the four source rows together lets two registers hold the whole block, in the same
  // layout as a candidate.
  for (int y = 0; y < 4; ++y) std::memcpy(block + 4 * y, source + y * stride, 4);
  const __m64 srcLow = MmxLoad8ToRegister(block), srcHigh = MmxLoad8ToRegister(block + 8);
  const uint32_t predicted = flags & 0xFF, penalty = (flags >> 16) & 0xFFF;
  auto keyOf = [&](uint32_t m, __m64 low, __m64 high) {
    const uint32_t sad = static_cast<uint32_t>(_mm_cvtsi64_si32(_m_paddd(MmxSadBytes(low, srcLow), MmxSadBytes(high, srcHigh))));
    // The mode number fills the low four bits, so equal costs go to the lower mode. SAD 20 with
    // penalty 12 in mode 0 gives 16 * 32 + 0 = 512, which beats the predicted mode 2 at SAD 32
    // with 514.
    return 16 * (sad + (m == predicted ? 0 : penalty)) + m;
  };
  const __m64 dc = _mm_set1_pi8(static_cast<char>(DcValue(gather, flags)));
  // DC is stored without a comparison because it is the starting best; the prediction is thus
  // valid even if no other candidate wins.
  MmxStore8(prediction, dc);
  MmxStore8(prediction + 8, dc);
  uint32_t best = keyOf(2, dc, dc), bestMode = 2;
  // Mode 2 is removed because it has already been costed.
  const uint32_t set = SimdCandidates(flags) & ~(1u << 2);
  for (uint32_t m = 0; m < 9; ++m) {
    if (!(set >> m & 1)) continue;
    uint8_t candidate[16];
    // Bytes are fetched one at a time, as integer SSE has no byte shuffle by table.
    for (int k = 0; k < 16; ++k) candidate[k] = gather[kGather.index[m][k]];
    const __m64 low = MmxLoad8ToRegister(candidate), high = MmxLoad8ToRegister(candidate + 8);
    const uint32_t key = keyOf(m, low, high);
    if (key < best) {
      best = key;
      bestMode = m;
      MmxStore8(prediction, low);
      MmxStore8(prediction + 8, high);
    }
  }
  const __m64 zero = _mm_setzero_si64();
  for (int half = 0; half < 16; half += 8) {
    // The prediction is read back because only memory holds the winner; the loop's registers
    // belong to whichever candidate came last.
    const __m64 s = MmxLoad8ToRegister(block + half), p = MmxLoad8ToRegister(prediction + half);
    // Widening to 16 bits before subtracting keeps the full range of -255 to 255. Each half covers
    // two rows, or eight residual values.
    MmxStore8(residual + half, _m_psubw(_mm_unpacklo_pi8(s, zero), _mm_unpacklo_pi8(p, zero)));
    MmxStore8(residual + half + 4, _m_psubw(_mm_unpackhi_pi8(s, zero), _mm_unpackhi_pi8(p, zero)));
  }
  // Clears the multimedia state so that later x87 floating-point code finds its registers usable;
  // it must follow the last __m64 operation.
  _mm_empty();
  return static_cast<int32_t>(bestMode);
}
