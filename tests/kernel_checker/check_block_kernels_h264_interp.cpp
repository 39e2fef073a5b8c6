// BlockKernels slots 77 (luma six-tap) and 73 (chroma bilinear) at every level against models of
// ISO/IEC 14496-10 8.4.2.2.1 (the samples b, h, j and the quarter samples a, c, d, n, e, f, g,
// i, k, p, q, r of Table 8-12, from b1, h1 and j1 at full precision) and 8.4.2.2.2 (4:2:0, each
// component of the interleaved plane on its own). Cases cycle through all 16 luma and 64 chroma
// fractions on random, extreme and flat planes; sources sit at any offset, outputs carry guard
// bytes and sit at any offset where the level allows it (the SSE2 chroma member stores aligned,
// the SSE2 luma member needs a stride that is a multiple of 8).
#include <cstdint>
#include <cstring>

#include "tests/kernel_checker/block_check_support.h"
#include "tests/kernel_checker/h264_check_support.h"

using namespace h264_check;

namespace {

int32_t Clip1(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

bool AlignedLevel(const BlockKernelsTable& t) {
  return &t == &kBlockKernelsSse2 || &t == &kBlockKernelsSse3;
}

// A reference plane with room for the 13x13 (luma) or 5x12 (chroma) area around the source.
// Only the area a case reads is refilled, which keeps the sanitizer run short.
struct Reference {
  static constexpr int32_t kRows = 32, kMaxStride = 64;
  checker::GuardedBuffer plane{kMaxStride * kRows, 16, 0};
  static void Fill(checker::Rng& rng, uint8_t* p, int32_t stride, int width, int rows) {
    const int kind = rng.Range(0, 5);
    const int32_t base = rng.Range(0, 255);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t& v = p[y * stride + x];
        switch (kind) {
          case 0: v = static_cast<uint8_t>(base); break;                           // flat
          case 1: v = rng.Chance(2) ? 0 : 255; break;                              // extremes
          case 2: v = static_cast<uint8_t>(Clip1(base + rng.Range(-4, 4))); break;  // smooth
          default: v = static_cast<uint8_t>(rng.Next()); break;
        }
      }
    }
  }
};

// ---- Luma (8.4.2.2.1) -------------------------------------------------------------------------

void ModelSixTap(const uint8_t* src, int32_t stride, int32_t frac, uint8_t out[64]) {
  auto G = [&](int x, int y) -> int32_t { return src[y * stride + x]; };
  auto tap = [](int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j) {
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
  };
  auto b1 = [&](int x, int y) { return tap(G(x - 2, y), G(x - 1, y), G(x, y), G(x + 1, y), G(x + 2, y), G(x + 3, y)); };
  auto h1 = [&](int x, int y) { return tap(G(x, y - 2), G(x, y - 1), G(x, y), G(x, y + 1), G(x, y + 2), G(x, y + 3)); };
  auto b = [&](int x, int y) { return Clip1((b1(x, y) + 16) >> 5); };
  auto h = [&](int x, int y) { return Clip1((h1(x, y) + 16) >> 5); };
  auto j = [&](int x, int y) {
    const int32_t j1 = tap(b1(x, y - 2), b1(x, y - 1), b1(x, y), b1(x, y + 1), b1(x, y + 2), b1(x, y + 3));
    return Clip1((j1 + 512) >> 10);
  };
  const int xFrac = frac & 3, yFrac = frac >> 2;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Table 8-12 with the samples of Figure 8-4 relative to G = (x, y): H = G(x+1, y),
      // M = G(x, y+1), m = h(x+1, y), s = b(x, y+1).
      const int32_t sG = G(x, y), sb = b(x, y), sh = h(x, y);
      int32_t v = 0;
      switch (4 * xFrac + yFrac) {
        case 0: v = sG; break;                                          // G
        case 1: v = (sG + sh + 1) >> 1; break;                          // d
        case 2: v = sh; break;                                          // h
        case 3: v = (G(x, y + 1) + sh + 1) >> 1; break;                 // n
        case 4: v = (sG + sb + 1) >> 1; break;                          // a
        case 5: v = (sb + sh + 1) >> 1; break;                          // e
        case 6: v = (sh + j(x, y) + 1) >> 1; break;                     // i
        case 7: v = (sh + b(x, y + 1) + 1) >> 1; break;                 // p
        case 8: v = sb; break;                                          // b
        case 9: v = (sb + j(x, y) + 1) >> 1; break;                     // f
        case 10: v = j(x, y); break;                                    // j
        case 11: v = (j(x, y) + b(x, y + 1) + 1) >> 1; break;           // q
        case 12: v = (G(x + 1, y) + sb + 1) >> 1; break;                // c
        case 13: v = (sb + h(x + 1, y) + 1) >> 1; break;                // g
        case 14: v = (j(x, y) + h(x + 1, y) + 1) >> 1; break;           // k
        default: v = (h(x + 1, y) + b(x, y + 1) + 1) >> 1; break;       // r
      }
      out[8 * y + x] = static_cast<uint8_t>(v);
    }
  }
}

// ---- Chroma (8.4.2.2.2) -----------------------------------------------------------------------

void ModelChromaMc(const uint8_t* src, int32_t stride, int32_t xFracC, int32_t yFracC, uint8_t out[32]) {
  for (int k = 0; k < 2; ++k) {
    auto s = [&](int x, int y) -> int32_t { return src[y * stride + 2 * x + k]; };
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const int32_t A = s(x, y), B = s(x + 1, y), C = s(x, y + 1), D = s(x + 1, y + 1);
        out[8 * y + 2 * x + k] = static_cast<uint8_t>(((8 - xFracC) * (8 - yFracC) * A + xFracC * (8 - yFracC) * B +
                                                       (8 - xFracC) * yFracC * C + xFracC * yFracC * D + 32) >> 6);
      }
    }
  }
}

struct Buffers {
  Reference reference;
  checker::GuardedBuffer output{64, 16, 0};
};

void SixTapCase(checker::Context& ctx, const BlockKernelsTable& t, H264Object& o, Buffers& b, uint64_t index) {
  auto& rng = ctx.rng();
  const int32_t frac = static_cast<int32_t>(index % 16);
  const int32_t stride = 8 * rng.Range(2, Reference::kMaxStride / 8);
  b.reference.plane.SetOffset(rng.Range(0, 15));
  b.output.SetOffset(rng.Range(0, 15));
  // G(0, 0) with two rows and columns before it and the 13x13 area inside the plane.
  const int32_t row = rng.Range(2, Reference::kRows - 11), column = rng.Range(2, stride - 11);
  uint8_t* src = b.reference.plane.data() + row * stride + column;
  Reference::Fill(rng, src - 2 * stride - 2, stride, 13, 13);
  uint8_t expected[64];
  ModelSixTap(src, stride, frac, expected);
  b.output.ArmGuards();
  b.reference.plane.ArmGuards();
  t.H264LumaSixTap(&o.object, b.output.data(), src, stride, frac);
  if (!checker::SameBytes(ctx, expected, b.output.data(), 64, "H264LumaSixTap")) ctx.Fail("  frac %d stride %d", frac, stride);
  if (!b.output.GuardsIntact() || !b.reference.plane.GuardsIntact()) ctx.Fail("writes outside its buffers");
}

void ChromaMcCase(checker::Context& ctx, const BlockKernelsTable& t, H264Object& o, Buffers& b, uint64_t index) {
  auto& rng = ctx.rng();
  const int32_t dx = static_cast<int32_t>(index % 8), dy = static_cast<int32_t>(index / 8 % 8);
  const int32_t stride = rng.Range(12, Reference::kMaxStride);
  b.reference.plane.SetOffset(rng.Range(0, 15));
  b.output.SetOffset(AlignedLevel(t) ? 0 : rng.Range(0, 15));
  const int32_t row = rng.Range(0, Reference::kRows - 5), column = rng.Range(0, stride - 12);
  uint8_t* src = b.reference.plane.data() + row * stride + column;
  Reference::Fill(rng, src, stride, 12, 5);
  uint8_t expected[32];
  ModelChromaMc(src, stride, dx, dy, expected);
  b.output.ArmGuards();
  std::memset(b.output.data() + 32, 0x5A, 32);
  t.H264ChromaMc(&o.object, b.output.data(), src, stride, dx | (dy << 16));
  if (!checker::SameBytes(ctx, expected, b.output.data(), 32, "H264ChromaMc")) ctx.Fail("  dx %d dy %d stride %d", dx, dy, stride);
  for (int i = 32; i < 64; ++i) {
    if (b.output.data()[i] != 0x5A) {
      ctx.Fail("writes beyond its 32 bytes");
      break;
    }
  }
  if (!b.output.GuardsIntact()) ctx.Fail("writes outside its buffers");
}

}  // namespace

VYX_KERNEL_CHECK(BlockKernelsH264Interpolation) {
  ctx.SetGroup("BlockKernelsH264Interpolation");
  Buffers buffers;
  const BlockKernelsTable* current = nullptr;
  uint64_t index = 0;
  auto next = [&](const BlockKernelsTable& t) {
    if (&t != current) current = &t, index = 0;
    return index++;
  };
  CheckH264Slot(
      ctx, "H264LumaSixTap", &BlockKernelsTable::H264LumaSixTap,
      [&](const BlockKernelsTable& t, H264Object& o) { SixTapCase(ctx, t, o, buffers, next(t)); },
      [&](const BlockKernelsTable& t, H264Object& o) {
        static int32_t frac = 0;
        frac = (frac + 1) & 15;
        buffers.output.SetOffset(0);
        buffers.reference.plane.SetOffset(0);
        t.H264LumaSixTap(&o.object, buffers.output.data(), buffers.reference.plane.data() + 2 * 32 + 2, 32, frac);
      });
  current = nullptr;
  CheckH264Slot(
      ctx, "H264ChromaMc", &BlockKernelsTable::H264ChromaMc,
      [&](const BlockKernelsTable& t, H264Object& o) { ChromaMcCase(ctx, t, o, buffers, next(t)); },
      [&](const BlockKernelsTable& t, H264Object& o) {
        static int32_t frac = 0;
        frac = (frac + 0x10003) & 0x70007;
        buffers.output.SetOffset(0);
        buffers.reference.plane.SetOffset(0);
        t.H264ChromaMc(&o.object, buffers.output.data(), buffers.reference.plane.data() + 32, 32, frac);
      });
}
