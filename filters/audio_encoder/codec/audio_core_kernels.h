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

// The WMA transform's context (built by the WMA encoder): for blocks of 2N samples, the
// output order (bit reversal of log2(N/2) bits), the pre-rotation pairs (cos, sin) of
// -(4m + 1) pi / (4N), the post-rotation pairs of -k pi / N (N/2 pairs each), the FFT's
// twiddle start values cos(2 pi / N), sin(-2 pi / N), 2 sin(-2 pi / N), and a work area of N
// floats (N/2 complex values, 16-byte aligned).
struct WmaMdctContext {
  int n;
  const uint16_t* bitReverse;
  const float* preRotation;
  const float* postRotation;
  float startCos, startSin, startTwoSin;
  float* work;
};
// What QuantiseRunLevel reads of the encoder and writes back.
struct WmaQuantiser {
  float multiplier;  // the step, 10^(gain / 20)
  int escapeLimit;   // the largest level an escape can carry
  int overflow;      // set when a level exceeds escapeLimit
};
struct WmaRunLevelBlock {
  const float* coefs;
  int count;
  uint16_t* words;  // (run, level) pairs; words[-1] receives the word count
  int coded;        // out: a non-zero level was emitted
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
  // WMA: quantises block->count coefficients with the quantiser's step: below half a step a
  // zero (the run grows), below 1.5 steps level 1, else the nearest integer of c / step. Each
  // non-zero value emits (run, level | 0x8000 when positive); trailing zeros emit (run, 0). A
  // level above escapeLimit sets overflow and stops.
  void (*quantiseRunLevel)(WmaQuantiser* quantiser, WmaRunLevelBlock* block);
  // WMA: out[i] = previous[i] x window[i], out[n + i] = current[i] x window[n + i], i < n.
  void (*windowHalves)(float* out, const float* window, const int16_t* current, const int16_t* previous, int n);
  // WMA: y[k] = -(sum over j < 2N of in[j] cos(pi / N (j + 1/2 + N/2)(k + 1/2))), k < N.
  void (*mdct)(const WmaMdctContext& context, const float* in, float* out);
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
void QuantiseRunLevel(WmaQuantiser* quantiser, WmaRunLevelBlock* block);
void WindowHalves(float* out, const float* window, const int16_t* current, const int16_t* previous, int n);
void Mdct(const WmaMdctContext& context, const float* in, float* out);
int32_t ApplySignsMax(int32_t* magnitudes, const float* coefficients, int count);
}  // namespace audio_kernels_plain
namespace audio_kernels_mmx {
void SplitChannels(const int16_t* src, int16_t* left, int16_t* right, int count, int channels);
}
namespace audio_kernels_integer_sse {
void QuantiseRunLevel(WmaQuantiser* quantiser, WmaRunLevelBlock* block);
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
void WindowHalves(float* out, const float* window, const int16_t* current, const int16_t* previous, int n);
void Mdct(const WmaMdctContext& context, const float* in, float* out);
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
