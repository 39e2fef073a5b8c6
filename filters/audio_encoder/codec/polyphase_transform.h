// The 32-point cosine transform behind the polyphase matrix: S[k] = sum over j of
// z[j] cos((2k + 1) j pi / 64), computed by even/odd splitting (Lee's fast algorithm):
// with theta = (2k + 1) pi / 2N, the even inputs form the half-size transform G, the odd
// inputs summed with their lower neighbours form H, and
// S[k] = G[k] + H[k] / (2 cos theta), S[N - 1 - k] = G[k] - H[k] / (2 cos theta).
#pragma once
#include <cmath>

template <typename T, int N>
struct CosineTransform {
  static void Run(const T* x, T* out, const T* inverseTwoCos) {
    T even[N / 2], odd[N / 2], g[N / 2], h[N / 2];
    for (int m = 0; m < N / 2; ++m) {
      even[m] = x[2 * m];
      odd[m] = x[2 * m + 1] + (m > 0 ? x[2 * m - 1] : T(0));
    }
    // The half-size factors sit after this size's in the table.
    CosineTransform<T, N / 2>::Run(even, g, inverseTwoCos + N / 2);
    CosineTransform<T, N / 2>::Run(odd, h, inverseTwoCos + N / 2);
    for (int k = 0; k < N / 2; ++k) {
      const T o = h[k] * inverseTwoCos[k];
      out[k] = g[k] + o;
      out[N - 1 - k] = g[k] - o;
    }
  }
};

template <typename T>
struct CosineTransform<T, 1> {
  static void Run(const T* x, T* out, const T*) { out[0] = x[0]; }
};

// 1 / (2 cos((2k + 1) pi / 2N)) for N = 32, 16, 8, 4, 2 in that order (16 + 8 + 4 + 2 + 1).
template <typename T>
struct CosineTransformFactors {
  T f[31];
  CosineTransformFactors() {
    int at = 0;
    for (int n = 32; n >= 2; n /= 2)
      for (int k = 0; k < n / 2; ++k) f[at++] = T(0.5 / std::cos((2 * k + 1) * 3.14159265358979323846 / (2.0 * n)));
  }
};
