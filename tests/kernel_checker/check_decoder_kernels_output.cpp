// DecoderKernels picture output and border slots (1, 15 to 30) at every level against the
// layouts they produce (NV12 copy, planar split, YUY2 Y0 Cb Y1 Cr), the comb rule of each level
// and the SSE2 filler, and slots 17, 49, 52 and 61 to 64: the encoder's members at the levels
// that take them (the encoder's checks hold them to their models).
#include <cstring>

#include "encoder/kernels/block_kernels_members.h"
#include "tests/kernel_checker/decoder_check_support.h"

using namespace decoder_check;
namespace dm = decoder_model;

namespace {

// Comb rules written from their statements: the plain form folds by the excess, at most half
// the range; the SIMD form mirrors about the nearer limit, at most to the rounded-up middle.
uint8_t CombModel(bool simd, int32_t a, int32_t m, int32_t b) {
  // With neighbours 100 and 111, a middle of 98 folds to 102 in both forms. A middle of 90 reaches
  // 105 in the plain form (h = 5) and 106 in the SIMD form (mid = 106). The forms part only here,
  // below an odd range: from above both stop at 106.
  const int32_t lo = std::min(a, b), hi = std::max(a, b);
  // The range is closed, so a middle equal to either neighbour passes unchanged. With equal
  // neighbours, any other middle gives their value, since h is 0 and mid equals lo.
  if (m >= lo && m <= hi) return static_cast<uint8_t>(m);
  if (!simd) {
    const int32_t h = (hi - lo) / 2;
    return static_cast<uint8_t>(m < lo ? lo + std::min(lo - m, h) : hi - std::min(m - hi, h));
  }
  const int32_t mid = (lo + hi + 1) / 2;
  // Before the limit is applied, 2 * hi - m can be negative: hi = 10 and m = 200 give -180. The
  // arithmetic therefore stays in int32_t, and the cast comes after the clamp to mid has brought
  // the value back into a byte.
  return static_cast<uint8_t>(m < lo ? std::min(2 * lo - m, mid) : std::max(2 * hi - m, mid));
}

bool Simd(KernelLevel level) { return level != KernelLevel::Plain; }
// Tested by equality, not by order: at any level outside these two the model leaves the bytes past
// the row as they were, and a kernel that touches them fails.
bool Filler(KernelLevel level) { return level == KernelLevel::Sse2 || level == KernelLevel::Sse3; }

// The stride exceeds the widest row used here, 112 bytes, so a wrong source stride or an overlong
// read brings in different random bytes.
constexpr int32_t kSrcStride = 128, kRows = 20;

struct Source {
  alignas(16) uint8_t luma[kSrcStride * (kRows + 2)];
  alignas(16) uint8_t chroma[kSrcStride * (kRows / 2 + 2)];
  const uint8_t* Y() const { return luma + kSrcStride; }   // one line before the band
  const uint8_t* UV() const { return chroma + kSrcStride; }
};

// Each slot is checked alike: prepare() snapshots the destination into expected, the model
// overwrites the bytes the kernel should write, the kernel runs, and finish() compares the whole
// buffer. The last lambda given to CheckSlot makes one call with fixed sizes and compares nothing.
void CheckRowOutput(checker::Context& ctx) {
  static Source src;
  // Room for the largest case, 16 rows at a stride of 256, so in that case a write past the last
  // row lands in the guard.
  checker::GuardedBuffer out(256 * 16);
  static uint8_t expected[256 * 16];
  // New sources and destination contents every few cases; in between the destination keeps
  // what the last case wrote, which the model holds as well.
  uint64_t prepared = 0;
  auto prepare = [&] {
    if (prepared++ % 16 == 0) {
      ctx.rng().FillBytes(src.luma, sizeof src.luma);
      ctx.rng().FillBytes(src.chroma, sizeof src.chroma);
      // Lines close together, so that folding is not always cut to the middle.
      if (ctx.rng().Chance(2))
        for (uint8_t& v : src.luma) v = static_cast<uint8_t>(100 + v % 24);
      ctx.rng().FillBytes(out.data(), out.size());
    }
    // The snapshot has to be taken before the model runs. Bytes the model does not touch keep
    // their old value in both buffers, which is how a stray write between rows or past the last
    // row is found without touching a guard.
    std::memcpy(expected, out.data(), out.size());
    out.ArmGuards();
  };
  // Models the padding written after a row, in whole units only. With 48 row bytes, a stride of 64
  // and a unit of 16, bytes 48 to 63 are filled. It has to run after prepare(), whose snapshot
  // would wipe it out.
  auto filler = [&](KernelLevel level, int32_t row, int32_t rowBytes, int32_t stride, int32_t unit, uint8_t even, uint8_t odd) {
    if (!Filler(level)) return;
    // A stride that holds two rows or more confines the filler to its first half. For 16 row bytes
    // and a stride of 64 the limit is 32, so one 16-byte unit is filled. For 48 bytes and a stride
    // of 96 the limit is 48 and nothing is filled.
    const int32_t limit = stride >= 2 * rowBytes ? stride / 2 : stride;
    // Filling stops at the next multiple of 64 bytes even if the stride goes on: 80 row bytes with
    // a stride of 144 end at 128, which leaves bytes 128 to 143 untouched.
    const int32_t end = std::min((rowBytes + 63) / 64 * 64, limit);
    for (int32_t x = rowBytes; x + unit <= end; x += unit)
      for (int32_t i = 0; i < unit; ++i) expected[row * stride + x + i] = (i % 2) ? odd : even;
  };
  // The guards catch writes outside the buffer, the comparison wrong or stray bytes inside it.
  // Both are needed, as either can fail alone.
  auto finish = [&](const char* what) {
    if (!out.GuardsIntact()) ctx.Fail("%s writes outside the destination", what);
    if (std::memcmp(expected, out.data(), out.size()) != 0)
      SameBytes(ctx, expected, out.data(), out.size(), what);
  };
  for (int comb = 0; comb < 2; ++comb) {
    // Both members have the same signature, so one pointer serves both passes, and comb decides
    // only what the model expects.
    auto field = comb ? &DecoderKernelsTable::CopyPlaneCombFiltered : &DecoderKernelsTable::CopyPlane;
    CheckSlot(ctx, comb ? "CopyPlaneCombFiltered" : "CopyPlane", field,
              [&](const DecoderKernelsTable& t, KernelLevel level, DecoderKernels& k) {
                prepare();
                const int32_t width = ctx.rng().Range(1, 112), rows = ctx.rng().Range(1, 16);
                // The stride starts at the rounded width, so rows may lie back to back. A width of
                // 50 makes 64 bytes per row and allows strides from 64 to 256.
                const int32_t stride = 16 * ctx.rng().Range((width + 15) / 16, 16);
                // The kernels write whole 16-byte groups, so the model rounds the width up and
                // counts the extra bytes as copied picture, not as filler.
                const int32_t bytes = (width + 15) / 16 * 16;
                // Only even rows are filtered, and from source lines, not from rows already
                // written. Odd rows are plain copies even in the comb variant.
                for (int32_t r = 0; r < rows; ++r) {
                  const uint8_t* line = src.Y() + r * kSrcStride;
                  for (int32_t x = 0; x < bytes; ++x)
                    expected[r * stride + x] = comb && r % 2 == 0
                        ? CombModel(Simd(level), line[x - kSrcStride], line[x], line[x + kSrcStride])
                        : line[x];
                  filler(level, r, bytes, stride, 16, 0, 0);
                }
                (t.*field)(&k, out.data(), src.Y(), width, stride, kSrcStride, rows);
                t.FinishSimd(&k);
                finish(comb ? "CopyPlaneCombFiltered" : "CopyPlane");
              },
              [&](const DecoderKernelsTable& t, DecoderKernels& k) { (t.*field)(&k, out.data(), src.Y(), 112, 128, kSrcStride, 16); });
  }
  for (int comb = 0; comb < 2; ++comb) {
    const char* name = comb ? "PackYuy2RowsCombFiltered" : "PackYuy2Rows";
    // The filtered member takes no row count and works on 16 rows, so rows is dropped on that
    // path. This is why check fixes it at 16 and draws only widths that are multiples of 16.
    auto run = [&](const DecoderKernelsTable& t, DecoderKernels& k, int32_t width, int32_t stride, int32_t rows) {
      if (comb) t.PackYuy2RowsCombFiltered(&k, out.data(), src.Y(), src.UV(), width, stride, kSrcStride);
      else t.PackYuy2Rows(&k, out.data(), src.Y(), src.UV(), width, stride, kSrcStride, rows);
    };
    auto check = [&](const DecoderKernelsTable& t, KernelLevel level, DecoderKernels& k) {
      prepare();
      const int32_t width = comb ? 16 * ctx.rng().Range(1, 7) : ctx.rng().Range(1, 112);
      const int32_t rows = comb ? 16 : ctx.rng().Range(1, 16);
      const int32_t pixels = (width + 15) / 16 * 16;
      // A pixel takes two bytes, so the smallest stride, 32 bytes per 16 pixels, equals the row
      // exactly: 48 pixels give 96 bytes and strides from 96 to 256.
      const int32_t stride = 32 * ctx.rng().Range(pixels / 16, 8);
      for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* l = src.Y() + r * kSrcStride;
        const uint8_t* c = src.UV() + (r / 2) * kSrcStride;
        for (int32_t x = 0; x < pixels; ++x) {
          const bool cl = comb && r % 2 == 0, cc = comb && (r / 2) % 2 == 0;
          const uint8_t lv = cl ? CombModel(Simd(level), l[x - kSrcStride], l[x], l[x + kSrcStride]) : l[x];
          // The neighbours are a whole line away at the same x, so in the interleaved plane Cb is
          // compared with Cb and Cr with Cr.
          const uint8_t cv = cc ? CombModel(Simd(level), c[x - kSrcStride], c[x], c[x + kSrcStride]) : c[x];
          // YUY2: byte 4i Y[2i], 4i + 1 Cb[i], 4i + 2 Y[2i + 1], 4i + 3 Cr[i].
          expected[r * stride + 2 * x] = lv;
          expected[r * stride + 2 * x + 1] = cv;
        }
        // The filler keeps the YUY2 byte order: 0x00 falls on the luma bytes and 0x80 on the
        // chroma bytes. The unit is 32 bytes, or 16 pixels.
        filler(level, r, 2 * pixels, stride, 32, 0x00, 0x80);
      }
      run(t, k, width, stride, rows);
      t.FinishSimd(&k);
      finish(name);
    };
    // The two members differ in signature, so their pointers have different types and cannot be
    // picked with a conditional expression as in the copy loop above.
    if (comb) {
      CheckSlot(ctx, name, &DecoderKernelsTable::PackYuy2RowsCombFiltered, check,
                [&](const DecoderKernelsTable& t, DecoderKernels& k) { run(t, k, 112, 256, 16); });
    } else {
      CheckSlot(ctx, name, &DecoderKernelsTable::PackYuy2Rows, check,
                [&](const DecoderKernelsTable& t, DecoderKernels& k) { run(t, k, 112, 256, 16); });
    }
  }
  CheckSlot(ctx, "SplitChromaPlanes", &DecoderKernelsTable::SplitChromaPlanes,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              prepare();
              const int32_t width = ctx.rng().Range(1, 112), rows = ctx.rng().Range(1, 8);
              // The width counts interleaved bytes and is rounded up to 16, and half of that goes
              // to each plane: a width of 20 gives 16 pairs.
              const int32_t pairs = (width + 15) / 16 * 8;
              for (int32_t r = 0; r < rows; ++r)
                for (int32_t i = 0; i < pairs; ++i) {
                  expected[r * 64 + i] = src.UV()[r * kSrcStride + 2 * i];
                  // Both planes share one guarded buffer, the second from byte 2048. Eight rows of
                  // 64 bytes use at most 512, so an overrun of the first plane shows in the gap
                  // before the second.
                  expected[2048 + r * 64 + i] = src.UV()[r * kSrcStride + 2 * i + 1];
                }
              t.SplitChromaPlanes(&k, out.data(), out.data() + 2048, src.UV(), width, 64, kSrcStride, rows);
              finish("SplitChromaPlanes");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.SplitChromaPlanes(&k, out.data(), out.data() + 2048, src.UV(), 112, 64, kSrcStride, 8); });
  CheckSlot(ctx, "PackYuy2", &DecoderKernelsTable::PackYuy2,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              prepare();
              const int32_t width = ctx.rng().Range(16, 112), rows = ctx.rng().Range(1, 16);
              // This slot rounds the width down, where PackYuy2Rows rounds up: 40 becomes 32
              // pixels, and the rest of the row must stay untouched. The drawn widths start at 16
              // because a smaller one would give no pixels.
              const int32_t pixels = width / 16 * 16;
              for (int32_t r = 0; r < rows; ++r)
                for (int32_t x = 0; x < pixels; ++x) {
                  expected[r * 256 + 2 * x] = src.Y()[r * kSrcStride + x];
                  expected[r * 256 + 2 * x + 1] = src.UV()[(r / 2) * kSrcStride + x];
                }
              t.PackYuy2(&k, width, rows, kSrcStride, 256, src.Y(), src.UV(), out.data());
              finish("PackYuy2");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.PackYuy2(&k, 112, 16, kSrcStride, 256, src.Y(), src.UV(), out.data()); });
  CheckSlot(ctx, "PackYuy2Planar", &DecoderKernelsTable::PackYuy2Planar,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              prepare();
              const int32_t width = ctx.rng().Range(16, 112), rows = ctx.rng().Range(1, 16);
              const int32_t pixels = width / 16 * 16;
              const uint8_t* u = src.UV();
              // The V plane starts 512 bytes after U, which is eight lines of 64. Sixteen rows use
              // exactly eight chroma lines, so more rows would run U into V.
              const uint8_t* v = src.UV() + kSrcStride / 2 * 8;
              for (int32_t r = 0; r < rows; ++r)
                for (int32_t i = 0; i < pixels / 2; ++i) {
                  expected[r * 256 + 4 * i] = src.Y()[r * kSrcStride + 2 * i];
                  // No chroma stride is passed to the kernel; it is taken as half the luma stride,
                  // here 64.
                  expected[r * 256 + 4 * i + 1] = u[(r / 2) * (kSrcStride / 2) + i];
                  expected[r * 256 + 4 * i + 2] = src.Y()[r * kSrcStride + 2 * i + 1];
                  expected[r * 256 + 4 * i + 3] = v[(r / 2) * (kSrcStride / 2) + i];
                }
              t.PackYuy2Planar(&k, width, rows, kSrcStride, 256, src.Y(), u, v, out.data());
              finish("PackYuy2Planar");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.PackYuy2Planar(&k, 112, 16, kSrcStride, 256, src.Y(), src.UV(), src.UV() + 512, out.data()); });
  CheckSlot(ctx, "CombFilterPlane", &DecoderKernelsTable::CombFilterPlane,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              prepare();
              const int32_t width = ctx.rng().Range(8, 112), rows = ctx.rng().Range(1, 15);
              // The filter works in place, so the picture is put into the destination itself. This
              // has to follow prepare(), and expected is refreshed next because the earlier
              // snapshot is stale.
              std::memcpy(out.data(), src.luma, 16 * 128);
              std::memcpy(expected, out.data(), 16 * 128);
              for (int32_t kk = 0; kk < rows / 2; ++kk)
                for (int32_t x = 0; x < (width & ~7); ++x) {
                  const int32_t l = 2 * kk + 1;
                  // The neighbours are even lines, which are not written, so the result does not
                  // depend on the order of lines. The model reads the destination and must run
                  // before the kernel. The plain form of the fold holds at every level here.
                  expected[l * 128 + x] = CombModel(false, out.data()[(l - 1) * 128 + x], out.data()[l * 128 + x], out.data()[(l + 1) * 128 + x]);
                }
              t.CombFilterPlane(&k, out.data(), width, 128, rows);
              finish("CombFilterPlane");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.CombFilterPlane(&k, out.data(), 112, 128, 15); });
  CheckSlot(ctx, "CopyPackedRows", &DecoderKernelsTable::CopyPackedRows,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              prepare();
              const int32_t width = 8 * ctx.rng().Range(1, 8), rows = ctx.rng().Range(1, 8);
              for (int32_t r = 0; r < rows; ++r)
                std::memcpy(expected + r * 2 * width, src.luma + r * 2 * 64, 2 * width);
              t.CopyPackedRows(&k, width, rows, 64, src.luma, out.data());
              finish("CopyPackedRows");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.CopyPackedRows(&k, 64, 8, 64, src.luma, out.data()); });
}

void CheckBorders(checker::Context& ctx) {
  // Source and destination of the border slots lie in this one plane, 24 lines of 128 bytes, so
  // damage to the source shows in the comparison as well.
  checker::GuardedBuffer plane(128 * 24);
  static uint8_t expected[128 * 24];
  uint64_t prepared = 0;
  auto prepare = [&] {
    if (prepared++ % 16 == 0) ctx.rng().FillBytes(plane.data(), plane.size());
    std::memcpy(expected, plane.data(), plane.size());
    plane.ArmGuards();
  };
  auto finish = [&](const char* what) {
    if (!plane.GuardsIntact()) ctx.Fail("%s writes outside", what);
    if (std::memcmp(expected, plane.data(), plane.size()) != 0)
      SameBytes(ctx, expected, plane.data(), plane.size(), what);
  };
  for (int chroma = 0; chroma < 2; ++chroma) {
    auto field = chroma ? &DecoderKernelsTable::ExtendChromaRowEdges : &DecoderKernelsTable::ExtendRowEdges;
    CheckSlot(ctx, chroma ? "ExtendChromaRowEdges" : "ExtendRowEdges", field,
              [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
                prepare();
                // The widest picture, 96 bytes, with 16 bytes of border on both sides fills the
                // 128-byte line exactly, so a border one byte too long spoils the next line or the
                // guard.
                const int32_t width = 16 * ctx.rng().Range(1, 6), rows = ctx.rng().Range(1, 24);
                for (int32_t r = 0; r < rows; ++r) {
                  uint8_t* row = expected + r * 128 + 16;
                  for (int i = 0; i < 16; ++i) {
                    // Chroma repeats the outermost Cb Cr pair instead of one byte. For a width of
                    // 32, bytes 30 and 31 are repeated over 32 to 47, and even offsets stay Cb.
                    row[-16 + i] = chroma ? row[i % 2] : row[0];
                    row[width + i] = chroma ? row[width - 2 + i % 2] : row[width - 1];
                  }
                }
                (t.*field)(&k, plane.data() + 16, width, 128, rows);
                finish("edges");
              },
              [&](const DecoderKernelsTable& t, DecoderKernels& k) { (t.*field)(&k, plane.data() + 16, 96, 128, 16); });
  }
  CheckSlot(ctx, "ReplicateRow32", &DecoderKernelsTable::ReplicateRow32,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              prepare();
              const int32_t rows = ctx.rng().Range(1, 11), stride = 256;
              const int32_t column = 16 * ctx.rng().Range(0, 6);
              for (int32_t r = 0; r < rows; ++r) std::memcpy(expected + 128 + r * stride + column, expected + column, 32);
              t.ReplicateRow32(&k, plane.data() + 128 + column, plane.data() + column, rows, stride);
              finish("ReplicateRow32");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.ReplicateRow32(&k, plane.data() + 128, plane.data(), 11, 256); });
  CheckSlot(ctx, "CopyBytes16", &DecoderKernelsTable::CopyBytes16,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              prepare();
              // At most 1024 bytes are copied to offset 1536, so the ranges do not overlap and the
              // source must come out unchanged.
              const int32_t count = 16 * ctx.rng().Range(1, 64);
              std::memcpy(expected + 1536, expected, count);
              t.CopyBytes16(&k, plane.data() + 1536, plane.data(), count);
              finish("CopyBytes16");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.CopyBytes16(&k, plane.data() + 1536, plane.data(), 1024); });
  CheckSlot(ctx, "FillWords32", &DecoderKernelsTable::FillWords32,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              prepare();
              // The count is in bytes, not words. Starts at multiples of 8 include addresses off a
              // 16-byte boundary relative to the buffer start, and counts such as 24 leave a tail
              // shorter than 16 bytes.
              const int32_t count = 8 * ctx.rng().Range(1, 128), start = 8 * ctx.rng().Range(0, 3);
              const uint32_t value = ctx.rng().Next();
              for (int32_t i = 0; i < count; i += 4) std::memcpy(expected + start + i, &value, 4);
              t.FillWords32(&k, plane.data() + start, count, value);
              finish("FillWords32");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.FillWords32(&k, plane.data(), 1024, 7); });
  CheckSlot(ctx, "FillRect32", &DecoderKernelsTable::FillRect32,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              prepare();
              // At 128 bytes by 24 rows the rectangle covers the whole plane, so in that case a
              // write past its end meets the guard.
              const int32_t width = 16 * ctx.rng().Range(1, 8), rows = ctx.rng().Range(1, 24);
              const uint32_t value = ctx.rng().Next();
              for (int32_t r = 0; r < rows; ++r)
                for (int32_t i = 0; i < width; i += 4) std::memcpy(expected + r * 128 + i, &value, 4);
              t.FillRect32(&k, plane.data(), width, rows, 128, value);
              finish("FillRect32");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.FillRect32(&k, plane.data(), 128, 24, 128, 7); });
}

// The slots whose members are the encoder's own: the same functions, level by level.
void CheckSharedMembers(checker::Context& ctx) {
  if (!ctx.Wanted(kFamily, "shared members")) return;
  // Only table pointers are compared, so no kernel runs and no buffer is needed. A mismatch does
  // not end the loop, and later slots and levels are still looked at.
  for (KernelLevel level : ctx.Levels(true)) {
    const DecoderKernelsTable& t = DecoderKernelsTableFor(level);
    const BlockKernelsTable& e = BlockKernelsTableFor(level);
    ctx.BeginSlot(kFamily, "shared members", level, nullptr);
    ctx.CountCase();
    if (t.ReplicateRows != e.ReplicateRows) ctx.Fail("slot 17 is not the encoder's ReplicateRows");
    if (t.AverageInPlace64 != e.AverageInPlace64) ctx.Fail("slot 49 is not the encoder's AverageInPlace64");
    // Slot 52 repeats the plain member at integer SSE and shares the encoder's from SSE2 up.
    if (t.AverageInPlace32 != (level >= KernelLevel::Sse2 ? e.AverageInPlace32 : &BlockKernelsPlain::AverageInPlace32))
      ctx.Fail("slot 52 is not the encoder's AverageInPlace32");
    if (t.FilterLumaHorizontalEdge != e.FilterLumaHorizontalEdge) ctx.Fail("slot 61 is not the encoder's FilterLumaHorizontalEdge");
    if (t.FilterChromaHorizontalEdge != e.FilterChromaHorizontalEdge) ctx.Fail("slot 62 is not the encoder's FilterChromaHorizontalEdge");
    if (t.FilterLumaVerticalEdge != e.FilterLumaVerticalEdge) ctx.Fail("slot 63 is not the encoder's FilterLumaVerticalEdge");
    if (t.FilterChromaVerticalEdge != e.FilterChromaVerticalEdge) ctx.Fail("slot 64 is not the encoder's FilterChromaVerticalEdge");
    ctx.EndSlot();
  }
}

}  // namespace

// The three functions keep their own buffers, so nothing but ctx passes between them.
VYX_KERNEL_CHECK(DecoderKernelsOutput) {
  CheckRowOutput(ctx);
  CheckBorders(ctx);
  CheckSharedMembers(ctx);
}
