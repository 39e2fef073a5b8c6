// Kernel tables per level and the shared constant tables.
#include "filters/audio_encoder/codec/audio_core_kernels.h"

#include <cmath>

#include "filters/audio_encoder/codec/mpeg_audio_tables.h"

namespace {

constexpr AudioCoreKernels kPlain = {
    KernelLevel::Plain,
    audio_kernels_plain::PolyphaseWindow,
    audio_kernels_plain::PolyphaseMatrix,
    audio_kernels_plain::Layer2Scalefactors,
    audio_kernels_plain::Layer2Quantise,
    audio_kernels_plain::SplitChannels,
    audio_kernels_plain::Mdct36,
    audio_kernels_plain::QuantiseRounded,
    audio_kernels_plain::PowerThreeQuarters,
    audio_kernels_plain::QuantiseRunLevel,
    audio_kernels_plain::WindowHalves,
    audio_kernels_plain::Mdct,
    audio_kernels_plain::BeginFrame,
    audio_kernels_plain::EndFrame,
    audio_kernels_plain::ApplySignsMax,
};

// Integer SSE: the channel split becomes MMX code.
constexpr AudioCoreKernels MakeIntegerSse() {
  AudioCoreKernels k = kPlain;
  k.level = KernelLevel::IntegerSse;
  k.splitChannels = audio_kernels_mmx::SplitChannels;
  k.quantiseRunLevel = audio_kernels_integer_sse::QuantiseRunLevel;
  return k;
}
constexpr AudioCoreKernels kIntegerSse = MakeIntegerSse();

// SSE: the single-precision polyphase transform, packed scalefactors and quantisers, the packed
// Layer III MDCT and power law, and
// flush-to-zero for the frame.
constexpr AudioCoreKernels MakeSse() {
  AudioCoreKernels k = kIntegerSse;
  k.level = KernelLevel::Sse;
  k.polyphaseMatrix = audio_kernels_sse::PolyphaseMatrix;
  k.layer2Scalefactors = audio_kernels_sse::Layer2Scalefactors;
  k.layer2Quantise = audio_kernels_sse::Layer2Quantise;
  k.mdct36 = audio_kernels_sse::Mdct36;
  k.quantiseRounded = audio_kernels_sse::QuantiseRounded;
  k.powerThreeQuarters = audio_kernels_sse::PowerThreeQuarters;
  k.windowHalves = audio_kernels_sse::WindowHalves;
  k.mdct = audio_kernels_sse::Mdct;
  k.beginFrame = audio_kernels_sse::BeginFrame;
  k.endFrame = audio_kernels_sse::EndFrame;
  return k;
}
constexpr AudioCoreKernels kSse = MakeSse();

// SSE2: the packed sign and maximum pass of the AAC bit count.
constexpr AudioCoreKernels MakeSse2() {
  AudioCoreKernels k = kSse;
  k.level = KernelLevel::Sse2;
  k.applySignsMax = audio_kernels_sse2::ApplySignsMax;
  return k;
}
constexpr AudioCoreKernels kSse2 = MakeSse2();

struct TablesBuilder {
  AudioKernelTables t;
  TablesBuilder() {
    for (int c = 0; c < 17; ++c)
      for (int i = 0; i < 64; ++i)
        t.quantMultiplier[c][i] = static_cast<float>(kQuantClass[c].a / kLayer2Scalefactor[i]);
  }
};

}  // namespace

const AudioCoreKernels& GetAudioCoreKernels(KernelLevel level) {
  switch (level) {
    case KernelLevel::Sse2:
    case KernelLevel::Sse3: return kSse2;
    case KernelLevel::Sse: return kSse;
    case KernelLevel::IntegerSse: return kIntegerSse;
    default: return kPlain;
  }
}

const AudioKernelTables& GetAudioKernelTables() {
  static const TablesBuilder builder;  // one thread-safe construction per process
  return builder.t;
}
