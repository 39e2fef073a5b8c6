// The per-level kernel table of the audio encoder core. Each level's table is the lower
// level's with the members it makes faster replaced (see the .cpp files per level).
#pragma once
#include <cstdint>

#include "module/portable/kernel_level.h"

// Layer II frame geometry.
constexpr int kSlotsPerFrame = 36;   // subband samples per subband and channel
constexpr int kSubbands = 32;
constexpr int kNoAllocation = 0xFF;  // quantisation class of a subband without allocation

// What Layer2Quantise needs of one subband: its class, or kNoAllocation.
struct Layer2QuantPlan {
  uint8_t quantClass[kSubbands];
};

struct AudioCoreKernels {
  KernelLevel level;
  // Y[i] = sum over j of C[i + 64 j] x X[i + 64 j], i = 0..63, 32-bit integer arithmetic;
  // x is the ISO X vector (x[0] the newest sample), window the integer window C x 2^19.
  void (*polyphaseWindow)(const int16_t* x, const int16_t* window, int32_t* y);
  // S[k] = sum over i of cos((2k + 1)(i - 16) pi / 64) x Y[i] x 2^-34, k = 0..31.
  void (*polyphaseMatrix)(const int32_t* y, float* s);
  // For one channel: samples [36 slots][32 subbands]; indices [32 subbands][3 parts]: the
  // largest index whose scalefactor lies strictly above the part's peak.
  void (*layer2Scalefactors)(const float* samples, int subbands, uint8_t (*indices)[3]);
  // For one channel: codes [36][32] of every allocated subband below subbands.
  void (*layer2Quantise)(const uint8_t (*indices)[3], const float* samples, const Layer2QuantPlan& plan,
                         int subbands, uint16_t* codes);
  // Two channels: de-interleave count pairs; one: copy count samples to left, zero right.
  void (*splitChannels)(const int16_t* src, int16_t* left, int16_t* right, int count, int channels);
  // Layer III: out[k] = sum over n of in[n] x table[k][n], 36 inputs, 18 outputs, table 18 x 36.
  void (*mdct36)(const float* in, const float* table, float* out);
  // Layer III: the integer nearest to in[k] x multiplier + offset(k) - 0.5 with offset(k) =
  // 0.4054 - 0.00125 floor(k / 2) (truncation of in[k] x multiplier + 0.4054 - 0.0025 floor(k / 4)
  // at the SSE levels); returns the OR of all outputs. count is a multiple of 4.
  uint32_t (*quantiseRounded)(const float* in, int32_t* out, float multiplier, int count);
  // Layer III: out[k] = |in[k]|^(3/4) as sqrt(sqrt(|in|^3)).
  void (*powerThreeQuarters)(float* out, const float* in, int count);
  // Floating-point environment around one frame (MXCSR at the SSE levels); begin returns the
  // state that end restores.
  uint32_t (*beginFrame)();
  void (*endFrame)(uint32_t saved);
  // AAC: negates each magnitude whose coefficient has its sign bit set; returns the largest
  // magnitude seen before.
  int32_t (*applySignsMax)(int32_t* magnitudes, const float* coefficients, int count);
};

const AudioCoreKernels& GetAudioCoreKernels(KernelLevel level);

// The members of each level, for the kernel tests.
namespace audio_kernels_plain {
void PolyphaseWindow(const int16_t* x, const int16_t* window, int32_t* y);
void PolyphaseMatrix(const int32_t* y, float* s);
void Layer2Scalefactors(const float* samples, int subbands, uint8_t (*indices)[3]);
void Layer2Quantise(const uint8_t (*indices)[3], const float* samples, const Layer2QuantPlan& plan, int subbands,
                    uint16_t* codes);
void SplitChannels(const int16_t* src, int16_t* left, int16_t* right, int count, int channels);
void Mdct36(const float* in, const float* table, float* out);
uint32_t QuantiseRounded(const float* in, int32_t* out, float multiplier, int count);
void PowerThreeQuarters(float* out, const float* in, int count);
uint32_t BeginFrame();
void EndFrame(uint32_t saved);
int32_t ApplySignsMax(int32_t* magnitudes, const float* coefficients, int count);
}  // namespace audio_kernels_plain
namespace audio_kernels_mmx {
void SplitChannels(const int16_t* src, int16_t* left, int16_t* right, int count, int channels);
}
namespace audio_kernels_sse {
void PolyphaseMatrix(const int32_t* y, float* s);
void Layer2Scalefactors(const float* samples, int subbands, uint8_t (*indices)[3]);
void Layer2Quantise(const uint8_t (*indices)[3], const float* samples, const Layer2QuantPlan& plan, int subbands,
                    uint16_t* codes);
void Mdct36(const float* in, const float* table, float* out);
uint32_t QuantiseRounded(const float* in, int32_t* out, float multiplier, int count);
void PowerThreeQuarters(float* out, const float* in, int count);
uint32_t BeginFrame();
void EndFrame(uint32_t saved);
}  // namespace audio_kernels_sse
namespace audio_kernels_sse2 {
int32_t ApplySignsMax(int32_t* magnitudes, const float* coefficients, int count);
}

// The 64 window sums folded to 32 by the symmetries of cos((2k + 1)(i - 16) pi / 64): even in
// i - 16, odd about i - 16 = 32, zero at i = 48. z[0] = y[16]; z[j] = y[16 + j] + y[16 - j]
// for j = 1..16; z[j] = y[16 + j] - y[80 - j] for j = 17..31. Then
// S[k] = sum over j of cos((2k + 1) j pi / 64) x z[j] x 2^-34, the transform of
// polyphase_transform.h.
template <typename T>
inline void FoldPolyphaseInput(const int32_t* y, T* z) {
  z[0] = static_cast<T>(y[16]);
  for (int j = 1; j <= 16; ++j) z[j] = static_cast<T>(y[16 + j]) + static_cast<T>(y[16 - j]);
  for (int j = 17; j < 32; ++j) z[j] = static_cast<T>(y[16 + j]) - static_cast<T>(y[80 - j]);
}

// Shared constant tables of the kernels, built once per process.
struct AudioKernelTables {
  float quantMultiplier[17][64];  // A[class] / scalefactor[index]
};
const AudioKernelTables& GetAudioKernelTables();
