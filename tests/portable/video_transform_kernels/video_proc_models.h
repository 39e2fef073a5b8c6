// Scalar models of the VideoProcKernels operations, written from their rules (not from the
// members), and the pictures and levels the tests share.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "filters/video_transform/kernels/video_proc_kernels.h"
#include "module/portable/cpu_features.h"

namespace vp_models {

// The levels this process may run (VYX_CPU_FEATURES can force a lower word).
inline std::vector<KernelLevel> Levels() {
  std::vector<KernelLevel> levels{KernelLevel::Plain};
  const uint32_t word = GetCpuFeatureFlags();
  if (word & kCpuIntegerSse) levels.push_back(KernelLevel::IntegerSse);
  if (word & kCpuSse2) levels.push_back(KernelLevel::Sse2);
  return levels;
}

inline const char* LevelName(KernelLevel level) {
  return level == KernelLevel::Sse2 ? "sse2" : level == KernelLevel::IntegerSse ? "isse" : "plain";
}

// An NV12 picture of h rows, width w, stride s (luma then h/2 chroma rows).
struct Nv12 {
  int32_t w = 0, h = 0, s = 0;
  std::vector<uint8_t> bytes;
  Nv12() = default;
  Nv12(int32_t width, int32_t height, int32_t stride)
      : w(width), h(height), s(stride), bytes(static_cast<size_t>(stride) * (height + height / 2)) {}
  uint8_t* luma() { return bytes.data(); }
  uint8_t* chroma() { return bytes.data() + static_cast<size_t>(s) * h; }
  const uint8_t* luma() const { return bytes.data(); }
  const uint8_t* chroma() const { return bytes.data() + static_cast<size_t>(s) * h; }
  uint8_t Y(int32_t r, int32_t x) const { return luma()[r * s + x]; }
  // Byte b (0 Cb, 1 Cr) of pair k of chroma row r.
  uint8_t C(int32_t r, int32_t k, int b) const { return chroma()[r * s + 2 * k + b]; }
};

inline Nv12 RandomNv12(int32_t w, int32_t h, int32_t s, uint32_t seed) {
  Nv12 p(w, h, s);
  std::mt19937 random(seed);
  for (uint8_t& b : p.bytes) b = static_cast<uint8_t>(random());
  return p;
}

// The output of rotation mode m (1-5) of a w x h source, outH rows of outW bytes, by the table
// of the five operations: output (i, j) = source (row(i, j), column(i, j)).
inline Nv12 ModelRotation(const Nv12& in, int mode, int32_t outW, int32_t outH) {
  Nv12 out(outW, outH, outW);
  const int32_t H = in.h, W = in.w;
  for (int32_t i = 0; i < outH; ++i)
    for (int32_t j = 0; j < outW; ++j) {
      int32_t r = 0, c = 0;
      switch (mode) {
        case 1: r = i, c = W - 1 - j; break;
        case 2: r = H - 1 - i, c = j; break;
        case 3: r = H - 1 - j, c = i; break;
        case 4: r = H - 1 - i, c = W - 1 - j; break;
        case 5: r = j, c = W - 1 - i; break;
      }
      out.luma()[i * outW + j] = in.Y(r, c);
    }
  const int32_t ch = H / 2, cw = W / 2;
  for (int32_t i = 0; i < outH / 2; ++i)
    for (int32_t j = 0; j < outW / 2; ++j) {
      int32_t r = 0, k = 0;
      switch (mode) {
        case 1: r = i, k = cw - 1 - j; break;
        case 2: r = ch - 1 - i, k = j; break;
        case 3: r = ch - 1 - j, k = i; break;
        case 4: r = ch - 1 - i, k = cw - 1 - j; break;
        case 5: r = j, k = cw - 1 - i; break;
      }
      for (int b = 0; b < 2; ++b) out.chroma()[i * outW + 2 * j + b] = in.C(r, k, b);
    }
  return out;
}

// One destination byte of an inner de-interlaced row; the SIMD levels round the middle up.
inline uint8_t ModelDeinterlace(int a, int a2, int b, bool simd) {
  const int lo = a < a2 ? a : a2, hi = a < a2 ? a2 : a, d = (hi - lo) >> 1;
  if (b >= lo && b <= hi) return static_cast<uint8_t>(b);
  if (b < lo) {
    const int middle = simd ? (lo + hi + 1) >> 1 : lo + d;
    return static_cast<uint8_t>(2 * lo - b < middle ? 2 * lo - b : middle);
  }
  return static_cast<uint8_t>(2 * hi - b > hi - d ? 2 * hi - b : hi - d);
}
inline uint8_t ModelDeinterlaceLast(int a, int b) { return std::abs(a - b) < 4 ? b : a; }

// RGB (B, G, R in memory) to Y, and the chroma of a left-column mean.
inline uint8_t ModelRgbY(int r, int g, int b) {
  return static_cast<uint8_t>((8415 * r + 16520 * g + 3209 * b + 524288) >> 15);
}
inline uint8_t ModelRgbCb(int r, int g, int b) {
  return static_cast<uint8_t>((14392 * b - 9527 * g - 4865 * r + 4194304) >> 15);
}
inline uint8_t ModelRgbCr(int r, int g, int b) {
  return static_cast<uint8_t>((14392 * r - 12061 * g - 2331 * b + 4194304) >> 15);
}

// A byte area with guard bytes on both sides; data() at the given offset from a 64-byte boundary.
class Guarded {
 public:
  static constexpr uint8_t kGuard = 0x5A;
  explicit Guarded(size_t size, size_t offset = 0) : size_(size), storage_(size + offset + 256, kGuard) {
    uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data()) + 64;
    base = (base + 63) & ~uintptr_t{63};
    data_ = reinterpret_cast<uint8_t*>(base) + offset;
  }
  uint8_t* data() { return data_; }
  bool Intact() const {
    for (int i = 1; i <= 48; ++i)
      if (data_[-i] != kGuard || data_[size_ - 1 + i] != kGuard) return false;
    return true;
  }

 private:
  size_t size_;
  std::vector<uint8_t> storage_;
  uint8_t* data_;
};

}  // namespace vp_models
