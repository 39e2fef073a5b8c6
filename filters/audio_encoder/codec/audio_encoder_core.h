// The codec object behind the Audio Encoder filter: configured once from an AudioCoreConfig,
// then fed one frame of interleaved 16-bit PCM at a time. This build carries the MPEG audio
// Layer II and Layer III encoders, the AAC-LC encoder and the WMA version 2 encoder (codec
// family 4 and above).
#pragma once
#include <cstdint>
#include <memory>

#include "filters/audio_encoder/codec/aac_types.h"
#include "filters/audio_encoder/codec/audio_bit_writer.h"
#include "filters/audio_encoder/codec/audio_core_config.h"
#include "filters/audio_encoder/codec/audio_core_kernels.h"
#include "filters/audio_encoder/codec/layer3_types.h"
#include "filters/audio_encoder/codec/mpeg_audio_tables.h"

class PsychoacousticModel;
class WmaEncoder;

// The MPEG frame-header record, in header order.
struct MpegHeader {
  uint32_t id;  // 1 MPEG-1, 0 MPEG-2 low sampling frequencies
  uint32_t layer;
  uint32_t errorProtection;  // 1: a CRC follows the header
  uint32_t bitrateIndex;
  uint32_t samplingIndex;
  uint32_t padding;
  uint32_t privateBit;
  uint32_t mode;
  uint32_t modeExtension;
  uint32_t copyrightBit;
  uint32_t originalBit;
  uint32_t emphasis;
};

// The per-frame Layer II work area.
struct Layer2Work {
  int16_t planes[2][1152];                     // the frame split into channels
  float subbandSamples[2][kSlotsPerFrame][kSubbands];
  uint8_t scalefactor[2][kSubbands][3];        // index per channel, subband and part
  uint8_t scfsi[kSubbands][2];
  uint8_t allocation[kSubbands][2];
  uint16_t codes[2][kSlotsPerFrame][kSubbands];
  float smr[2][kSubbands];                     // dB, from the psychoacoustic model
};

// Polyphase analysis state of one channel: the ISO X vector kept in a window of a double-length
// buffer, so that the 512 newest samples are always contiguous (newest first).
struct PolyphaseChannel {
  int16_t buffer[1024];
  int position;  // X[i] = buffer[position + i]
};

class AudioEncoderCore {
 public:
  ~AudioEncoderCore();
  AudioEncoderCore(const AudioEncoderCore&) = delete;
  AudioEncoderCore& operator=(const AudioEncoderCore&) = delete;

  // Destroys the object (the filter's Release).
  void Release() { delete this; }
  // Clears the work areas and the analysis histories, stores the sink, resets the model.
  bool Init(AudioEncoderOutputSink* sink);
  // One frame of SamplesPerFrame() x Channels() interleaved samples. Writes at most one coded
  // frame through the sink and calls its Deliver exactly once.
  void EncodeAudioFrame(const int16_t* samples);
  // At end of stream, after the last (padded) frame: codes what the encoder still holds (for
  // Layer III one frame of silence for the overlap, then the frames waiting for main data, their
  // slots filled with zero bytes; for AAC one frame of silence for the overlap). Nothing for
  // Layer II.
  void FinishStream();
  void FreeBuffers();
  double GetLevelDb() const;

  // 32 new samples of one channel in, 32 subband samples out.
  void PolyphaseAnalysis(const int16_t* samples, float* out, int channel);
  void WriteMpegAudioHeader();

  const MpegHeader& Header() const { return header_; }
  const AllocationTable& Allocation() const { return *allocationTable_; }
  int Channels() const { return channels_; }
  int Subbands() const { return subbands_; }
  int UsedSubbands() const { return usedSubbands_; }
  int BandwidthHz() const { return bandwidthHz_; }
  int BytesPerFrame() const { return bytesPerFrame_; }
  int FrameRemainder() const { return frameRemainder_; }
  int SamplesPerFrame() const { return samplesPerFrame_; }
  int SampleRate() const { return sampleRate_; }
  int64_t FrameCount() const { return frameCount_; }
  const AudioCoreKernels& Kernels() const { return kernels_; }
  const Layer2Work& Work() const { return *work_; }
  const Layer3State& Layer3() const { return layer3_; }
  const Layer3Work& Layer3WorkArea() const { return *layer3Work_; }
  int Layer3PoolSize() const { return poolSize_; }
  const WmaEncoder* Wma() const { return wma_.get(); }
  const AacState& Aac() const { return aac_; }
  const AacWork& AacWorkArea() const { return *aacWork_; }
  bool IsAac() const { return aacWork_ != nullptr; }

 private:
  friend AudioEncoderCore* CreateAudioEncoderCoreForLevel(AudioCoreConfig*, KernelLevel, KernelLevel);
  AudioEncoderCore(AudioCoreConfig& config, KernelLevel level);
  bool Construct(AudioCoreConfig& config, KernelLevel modelLevel);
  int FrameBitBudget();
  void EncodeLayer2Frame(int frameBits);
  void ChooseScfsi();
  void AllocateBits(int frameBits);
  void WriteLayer2Frame(int frameBits);
  bool ConstructLayer3();
  bool ConstructWma(AudioCoreConfig& config);
  void InitLayer3();
  void EncodeLayer3Frame(int frameBits);
  void Layer3HybridMdct(int granule, int channel);
  void QuantizeLayer3Frame(int frameBits);
  void SearchLayer3Step(int lower, int mean, int upper, int previous, int row, Layer3GranuleInfo& info);
  uint32_t QuantiseLayer3Step(int step, int row);
  void DistributeLayer3Stuffing(int over);
  void EmitLayer3Frames(int frameBits);
  void WriteLayer3SideInfo(int mainDataBegin);
  void DeliverWaitingLayer3Frames();
  bool ConstructAac(AudioCoreConfig& config);
  bool InitAacEncoder();
  void BuildAacMdctTables();
  void AacFft512();
  void AacMdct(int channel);
  uint32_t QuantiseAacStep(int step, int channel);
  int CountAacSpectrumBits(int channel);
  int SearchAacStep(int lower, int mean, int upper, int channel);
  void EncodeAacFrame(const int16_t* samples, int frameBits);
  int AacOverheadBits() const;
  void WriteAdtsHeader(int length);
  void WriteAacRawDataBlock(int length);

  const AudioCoreKernels& kernels_;
  MpegHeader header_{};
  const AllocationTable* allocationTable_ = nullptr;
  int channels_ = 2;
  int subbands_ = 32;
  int psyMode_ = 0;
  int bandwidthHz_ = 0;
  int usedSubbands_ = 32;
  int crcBits_ = 0;
  int streamOutput_ = 0;
  int bytesPerFrame_ = 0;
  int frameRemainder_ = 0;
  int paddingAccumulator_ = 0;
  int samplesPerFrame_ = 1152;
  int sampleRate_ = 44100;
  int bitrateKbps_ = 0;
  int64_t frameCount_ = 0;
  double levelSum_ = 0.0;
  AudioBitWriter out_;
  AudioEncoderOutputSink* sink_ = nullptr;
  int16_t window_[512];  // C x 2^19, truncated toward zero
  PolyphaseChannel polyphase_[2];
  std::unique_ptr<Layer2Work> work_;
  std::unique_ptr<Layer3Work> layer3Work_;
  Layer3State layer3_{};
  // Pending-frame records: a fixed pool, enough for every frame whose main data the largest
  // reservoir (511 bytes) can still be waiting for, over the smallest main-data slot.
  std::unique_ptr<Layer3PendingFrame[]> pool_;
  int poolSize_ = 0;
  BufferedBitWriter byteBuffer_;
  std::unique_ptr<PsychoacousticModel> model_;
  std::unique_ptr<WmaEncoder> wma_;
  std::unique_ptr<AacWork> aacWork_;  // AAC only
  AacState aac_{};
};

// Builds the core for the CPU (the feature word of GetCpuFeatureFlags); null when memory fails,
// no config is given or the configuration is not one this core codes (MPEG audio Layer II at
// 16000, 22050, 24000, 32000, 44100 and 48000 Hz, Layer III at 32000, 44100 and 48000 Hz, AAC-LC
// at 8000-96000 Hz, and WMA 2 at 8000 to 48000 Hz where a decoder expects no noise coding).
// Writes samplesPerFrame and maxFrameBytes.
AudioEncoderCore* CreateAudioEncoderCore(AudioCoreConfig* config);
// The same with the core's and the model's levels given (tests run every level on one machine).
AudioEncoderCore* CreateAudioEncoderCoreForLevel(AudioCoreConfig* config, KernelLevel level, KernelLevel modelLevel);

// The Layer II allocation table and sblimit for a stream (ISO/IEC 11172-3 B.2, 13818-3 B.1).
AllocationTableId SelectLayer2Table(int id, int sampleRate, int bitrateKbps, int channels);
