// The arithmetic the integer SSE and SSE2 scaling members share (16-bit lanes with saturation,
// truncating shifts, cascades of byte averages), as scalar code for the samples outside the
// members' whole groups and for the members that gather one sample per output.
#pragma once
#include <cstdint>

#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

namespace scaling_simd {

inline int32_t Saturate16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// The vertical 4-tap sum as the SIMD members form it: 16-bit products added with signed
// saturation in the order second, third, first, fourth row, 64 added, arithmetic shift by 7.
inline uint8_t Vertical(const PolyphaseEntry& e, int r0, int r1, int r2, int r3) {
  int32_t sum = Saturate16(e.tapSecond * r1);
  sum = Saturate16(sum + Saturate16(e.tapThird * r2));
  sum = Saturate16(sum + Saturate16(e.tapFirst * r0));
  sum = Saturate16(sum + Saturate16(e.tapFourth * r3));
  sum = Saturate16(sum + 64);
  return Clamp255(sum >> 7);
}

// The horizontal 4-tap result: the exact 32-bit sum packed to 16 bits, shifted without rounding.
inline uint8_t Horizontal(int32_t sum) { return Clamp255(Saturate16(sum) >> 7); }

inline int32_t FloorMulHigh(int32_t a, int32_t b) {
  const int32_t p = a * b;
  return p >= 0 ? p >> 16 : -((-p + 65535) >> 16);
}

// Bilinear with 7-bit horizontal and 15-bit vertical weights; a negative position uses row 0.
inline uint8_t Bilinear(const uint8_t* row, int32_t stride, int32_t m, int32_t next,
                        uint32_t fx, int32_t y) {
  const int32_t wx = static_cast<int32_t>(fx) >> 9;
  const int32_t wy = y < 0 ? 0 : (y & 0xFFFF) >> 1;
  auto across = [&](const uint8_t* r) {
    return 128 * r[m] + (wx != 0 ? (r[m + next] - r[m]) * wx : 0);
  };
  const int32_t top = across(row);
  const int32_t bottom = wy != 0 ? across(row + stride) : top;
  return Clamp255(((top >> 1) + FloorMulHigh(bottom - top, wy) + 32) >> 6);
}

inline uint8_t Third(int32_t sum) { return static_cast<uint8_t>((((sum * 43690) >> 16) + 1) >> 1); }
inline uint8_t Column3(const uint8_t* r, int32_t s, int32_t m) {
  return ByteAvg(ByteAvg(r[m], r[2 * s + m]), r[s + m]);
}

inline uint8_t Box2x2(const uint8_t* r, int32_t s, int32_t m, int32_t n, uint32_t, int32_t) {
  return ByteAvg(ByteAvg(r[m], r[s + m]), ByteAvg(r[m + n], r[s + m + n]));
}
inline uint8_t Box2x1(const uint8_t* r, int32_t, int32_t m, int32_t n, uint32_t, int32_t) {
  return ByteAvg(r[m], r[m + n]);
}
inline uint8_t Box1x2(const uint8_t* r, int32_t s, int32_t m, int32_t, uint32_t, int32_t) {
  return ByteAvg(r[m], r[s + m]);
}
inline uint8_t Box3x3(const uint8_t* r, int32_t s, int32_t m, int32_t n, uint32_t, int32_t) {
  return Third(Column3(r, s, m) + Column3(r, s, m + n) + Column3(r, s, m + 2 * n));
}
inline uint8_t Box3x2(const uint8_t* r, int32_t s, int32_t m, int32_t n, uint32_t, int32_t) {
  return Third(ByteAvg(r[m], r[s + m]) + ByteAvg(r[m + n], r[s + m + n]) +
               ByteAvg(r[m + 2 * n], r[s + m + 2 * n]));
}
inline uint8_t Box3x1(const uint8_t* r, int32_t, int32_t m, int32_t n, uint32_t, int32_t) {
  return Third(r[m] + r[m + n] + r[m + 2 * n]);
}
inline uint8_t Box1x3(const uint8_t* r, int32_t s, int32_t m, int32_t, uint32_t, int32_t) {
  return Column3(r, s, m);
}
inline uint8_t Box2x3(const uint8_t* r, int32_t s, int32_t m, int32_t n, uint32_t, int32_t) {
  return ByteAvg(Column3(r, s, m), Column3(r, s, m + n));
}

// Slots 21 and 22 with a SIMD level's tap lookup; at a step of exactly 2.0 the tables are
// ignored and neighbouring samples averaged.
template <typename TapIndex>
inline void Horizontal4Tap(const uint8_t* source, uint8_t* destination, const int16_t* taps,
                           const uint16_t* offsets, int32_t widthBytes, int32_t destinationStride,
                           int32_t sourceStride, int32_t rows, int32_t mode, bool chroma,
                           TapIndex index) {
  const bool pairs = (mode & kHorizontalPreAverage) != 0;
  const bool halving = (mode & 0xFFFFFF) == 0x20000;
  const int32_t samples = chroma ? widthBytes / 2 : widthBytes;
  const int32_t next = chroma ? 2 : 1;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = source + static_cast<ptrdiff_t>(r) * sourceStride;
    uint8_t* out = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    for (int32_t k = 0; k < samples; ++k) {
      for (int c = 0; c < next; ++c) {
        uint8_t value;
        if (halving) {
          value = ByteAvg(s[2 * next * k + c], s[2 * next * k + next + c]);
        } else {
          const uint8_t* o = s + offsets[k] + c;
          int32_t sum = 0;
          for (int j = 0; j < 4; ++j) {
            const int t = taps[index(k, j, samples)];
            if (t == 0) continue;
            sum += t * (pairs ? ByteAvg(o[2 * next * j], o[2 * next * j + next]) : o[next * j]);
          }
          value = Horizontal(sum);
        }
        out[next * k + c] = value;
      }
    }
  }
}

}  // namespace scaling_simd
