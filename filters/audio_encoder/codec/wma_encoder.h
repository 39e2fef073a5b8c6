// The WMA version 2 encoder of the audio encoder core: one frame of exactly block-align bytes
// per N new samples per channel, coded with one total gain, per-band exponents from the band
// envelope model, and run-level Huffman-coded coefficients; stereo as left/right or mid/side.
#pragma once
#include <cstdint>
#include <memory>

#include "filters/audio_encoder/codec/audio_core_config.h"
#include "filters/audio_encoder/codec/audio_core_kernels.h"
#include "filters/audio_encoder/codec/audio_bit_writer.h"
#include "filters/audio_encoder/codec/wma_frame_size.h"
#include "filters/audio_encoder/codec/wma_tables.h"

struct WmaChannel {
  int16_t* current;       // N new samples
  int16_t* previous;      // the N samples before them
  int* exponents;         // q per band
  float* bandLevels;
  float* envelope;        // this frame's, per band
  float* previousEnvelope;
  float* windowed;        // 2N
  float* coefs;           // N, the coefficients to quantise
  float* transform;       // N, the transform output
  float* exponentValues;  // d per band
  uint16_t* runLevel;     // (run, level) pairs; runLevel[-1] the word count
  int coefsEnd;
  int coded;
  int codedBefore;  // the coded flag before the gain search
  const WmaCoefTable* table;
  int64_t level;          // this frame's input level (the sum of magnitudes, or 32767 / 0)
  int64_t previousLevel;
};

class WmaEncoder {
 public:
  ~WmaEncoder();
  WmaEncoder(const WmaEncoder&) = delete;
  WmaEncoder& operator=(const WmaEncoder&) = delete;

  // InitWmaEncoder: null when memory fails.
  static std::unique_ptr<WmaEncoder> Create(const AudioCoreKernels& kernels, int channels, int sampleRate,
                                            int bitRate, int n);
  // EncodeWmaFrame: N x channels interleaved samples; exactly one GetBuffer and one Deliver.
  void EncodeFrame(const int16_t* samples, int frameBits, AudioEncoderOutputSink* sink);

  int N() const { return n_; }
  int BandCount() const { return bands_; }
  const int* BandEdges() const { return edges_; }
  int TableSet() const { return tableSet_; }
  int TotalGain() const { return totalGain_; }
  int MidSide() const { return midSide_; }
  float StereoCostRatio() const { return stereoCostRatio_; }
  float BandwidthFraction() const { return bandwidthLimiting_ ? bandwidthFraction_ : 1.0f; }
  const WmaChannel& Channel(int c) const { return ch_[c]; }
  const uint8_t* WorkBuffer() const { return work_; }
  size_t WorkBufferBytes() const { return workBytes_; }
  const float* Window() const { return window_; }
  const WmaMdctContext& Transform() const { return mdct_; }
  const float* BandWeights() const { return bandWeight_; }

  // The band envelope model (public for its tests).
  void ComputeWmaEnvelope(const float* previous, float* envelope, const float* coefs) const;
  void ComputeWmaBandLevels(const float* envelope, float* levels) const;
  float PowerPoint4(float x) const;

 private:
  WmaEncoder(const AudioCoreKernels& kernels) : kernels_(kernels) {}
  bool Init(int channels, int sampleRate, int bitRate, int n);
  void BuildWmaTransformTables();
  void BuildWmaWindow();
  void SetupWmaChannels();
  void SetWmaBandwidth();
  void BuildWmaModelTables();
  void BuildWmaBandWeights();
  void SelectWmaCoefTables();
  void DecideWmaStereo();
  void AnalyseWmaFrame();
  void AnalyseWmaMono(WmaChannel& c);
  void AnalyseWmaChannel(WmaChannel& c);
  void CoupleWmaStereo();
  void QuantizeWmaExponents(WmaChannel& c);
  void ApplyWmaBandwidth();
  int EstimateWmaGain(int coefBits) const;
  void SearchWmaGain(int frameBits);
  void SetGain(int gain);
  int HeaderBits(int gain) const;
  int CountRunLevelBits(const WmaChannel& c) const;
  void WriteWmaFrameHeader(AudioBitWriter& out) const;
  void WriteWmaRunLevel(AudioBitWriter& out, const WmaChannel& c) const;
  void ClearCoded();

  const AudioCoreKernels& kernels_;
  int channels_ = 1;
  int sampleRate_ = 44100;
  float bps_ = 0.0f, bps1_ = 0.0f;
  int n_ = 0, log2n_ = 0;
  int coefsEnd_ = 0;
  int tableSet_ = 3;
  int midSide_ = 0;
  int64_t sums_[4] = {};          // M, S, L, R of this frame
  int64_t previousSums_[4] = {};
  bool bandwidthLimiting_ = false;
  float bandwidthFraction_ = 1.0f;
  float stereoCostRatio_ = 1.0f;
  float gainMultiplier_ = 1.0f;
  int coefNbBits_ = 9;
  int escapeLimit_ = 511;
  int overflow_ = 0;
  int totalGain_ = 64;
  int bands_ = 0;
  int edges_[kWmaMaxBands + 1] = {};
  WmaChannel ch_[2] = {};

  // Model tables.
  float* coefWeight_ = nullptr;  // N
  float bandCentre_[kWmaMaxBands] = {};
  float bandMeanWeight_[kWmaMaxBands] = {};
  float bandFloor_[kWmaMaxBands] = {};
  float downSpread_[kWmaMaxBands] = {};
  float upSpread_[kWmaMaxBands][kWmaMaxBands] = {};
  float spreadNorm_[kWmaMaxBands] = {};
  float decay_[kWmaMaxBands] = {};
  float bandWeight_[kWmaMaxBands] = {};
  float bandTilt_[kWmaMaxBands] = {};
  float levelPower_[3800] = {};
  float mantissaPower_[4097] = {};
  float exponentPower_[256] = {};

  // Transform and window.
  float* window_ = nullptr;  // 2N
  WmaMdctContext mdct_{};
  uint16_t* bitReverse_ = nullptr;
  float* preRotation_ = nullptr;
  float* postRotation_ = nullptr;

  uint8_t* work_ = nullptr;  // one block, 128-byte aligned
  size_t workBytes_ = 0;
};
