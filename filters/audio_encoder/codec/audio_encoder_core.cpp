// Construction, frame dispatch, padding arithmetic, header and polyphase analysis of the core.
#include "filters/audio_encoder/codec/audio_encoder_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "filters/audio_encoder/codec/psychoacoustic_model.h"
#include "filters/audio_encoder/codec/wma_encoder.h"
#include "module/portable/cpu_features.h"

namespace {

// The match must be exact. The table row found becomes the header's id and the column its
// samplingIndex; on failure both outputs keep their values.
bool MpegRateIndices(uint32_t rate, uint32_t& id, uint32_t& samplingIndex) {
  for (uint32_t i = 0; i < 2; ++i)
    for (uint32_t s = 0; s < 3; ++s)
      if (static_cast<uint32_t>(kMpegSampleRate[i][s]) == rate) {
        id = i;
        samplingIndex = s;
        return true;
      }
  return false;
}

// Index 1-14 of the bit-rate table nearest to kbps; a tie goes to the higher index.
uint32_t NearestBitrateIndex(const int32_t* table, int32_t kbps) {
  // Index 0 is never a candidate, so a request below the table yields 1 and one above it yields
  // 14.
  uint32_t best = 1;
  for (uint32_t i = 1; i <= 14; ++i)
    if (std::abs(table[i] - kbps) <= std::abs(table[best] - kbps)) best = i;
  return best;
}

}  // namespace

AllocationTableId SelectLayer2Table(int id, int sampleRate, int bitrateKbps, int channels) {
  if (id == 0) return kTableLowRate;
  // The choice depends on the rate per channel: 192 kbit/s in stereo gives 96, which selects
  // kTableB2b at 44100 Hz but kTableB2a at 48000 Hz.
  const int r = bitrateKbps / channels;
  if (sampleRate == 48000) return r >= 56 ? kTableB2a : r <= 48 ? kTableB2c : kTableB2d;
  if (sampleRate == 44100) {
    if (r >= 56 && r <= 80) return kTableB2a;
    if (r >= 96) return kTableB2b;
    return r <= 48 ? kTableB2c : kTableB2d;
  }
  if (r >= 56 && r <= 80) return kTableB2a;
  return r >= 96 ? kTableB2b : kTableB2d;
}

AudioEncoderCore* CreateAudioEncoderCore(AudioCoreConfig* config) {
  const uint32_t word = GetCpuFeatureFlags();
  return CreateAudioEncoderCoreForLevel(config, SelectAudioCoreLevel(word), SelectPsychoModelLevel(word));
}

AudioEncoderCore* CreateAudioEncoderCoreForLevel(AudioCoreConfig* config, KernelLevel level, KernelLevel modelLevel) {
  if (config == nullptr) return nullptr;
  AudioEncoderCore* core = new (std::nothrow) AudioEncoderCore(*config, level);
  if (core == nullptr) return nullptr;
  // The constructor cannot report failure, so every step that can fail is in Construct, and a
  // half-built core is deleted here before null is returned.
  if (!core->Construct(*config, modelLevel)) {
    delete core;
    return nullptr;
  }
  return core;
}

AudioEncoderCore::AudioEncoderCore(AudioCoreConfig&, KernelLevel level) : kernels_(GetAudioCoreKernels(level)) {}

AudioEncoderCore::~AudioEncoderCore() = default;

bool AudioEncoderCore::Construct(AudioCoreConfig& config, KernelLevel modelLevel) {
  if (config.codecFamily == 3) return ConstructAac(config);
  if (config.codecFamily >= 4) return ConstructWma(config);
  // MPEG audio Layers II and III.
  if ((config.codecFamily != 1 && config.codecFamily != 2) || (config.layer != 2 && config.layer != 3)) return false;
  // Mode 1 is folded into 0, so past the next check the mode is either 0 (two channels) or 3 (one
  // channel).
  header_.mode = config.mode == 1 ? 0 : config.mode;
  if (header_.mode != 0 && header_.mode != 3) return false;
  if (!MpegRateIndices(config.sampleRate, header_.id, header_.samplingIndex)) return false;
  header_.layer = config.layer;
  const bool layer3 = header_.layer == 3;
  if (layer3 && header_.id != 1) return false;  // Layer III is coded at the MPEG-1 rates only
  const int32_t* bitrates = layer3 ? kLayer3BitrateKbps[header_.id] : kLayer2BitrateKbps[header_.id];
  // The division drops the fraction first: 127999 bit/s becomes 127 kbit/s. A bit rate of 0 ends
  // at the lowest table entry, not at an automatic choice.
  header_.bitrateIndex = NearestBitrateIndex(bitrates, static_cast<int32_t>(config.bitRate / 1000));
  header_.copyrightBit = config.copyright ? 1 : 0;
  header_.originalBit = config.original ? 1 : 0;
  // A CRC request is ignored for Layer III, which also keeps crcBits_ at 0 there.
  header_.errorProtection = config.errorProtection && !layer3 ? 1 : 0;
  crcBits_ = header_.errorProtection ? 16 : 0;
  psyMode_ = static_cast<int>(config.psyMode);
  streamOutput_ = static_cast<int>(config.streamOutput);
  channels_ = header_.mode == 3 ? 1 : 2;
  bitrateKbps_ = bitrates[header_.bitrateIndex];
  if (!layer3) {
    const AllocationTableId table = SelectLayer2Table(static_cast<int>(header_.id),
                                                      static_cast<int>(config.sampleRate), bitrateKbps_, channels_);
    allocationTable_ = &GetAllocationTable(table);
    subbands_ = allocationTable_->subbands;
  }
  samplesPerFrame_ = 1152;
  sampleRate_ = kMpegSampleRate[header_.id][header_.samplingIndex];
  // A Layer II frame lasts 1152 samples: (kbit/s / 8) x 1152000 / rate bytes. MPEG-2 low
  // rates have frames of the same sample count, so the same arithmetic holds.
  const int64_t numerator = int64_t{bitrateKbps_} * 1152000 / 8;
  // At 128 kbit/s and 44100 Hz the numerator is 18432000, which gives 417 whole bytes and a
  // remainder of 42300. FrameBitBudget turns that remainder into padding bytes.
  bytesPerFrame_ = static_cast<int>(numerator / sampleRate_);
  frameRemainder_ = static_cast<int>(numerator % sampleRate_);
  paddingAccumulator_ = -frameRemainder_;

  // Half the input rate is the ceiling because a resampled input holds nothing above it.
  bandwidthHz_ = config.inputRate != 0 ? static_cast<int>(config.inputRate / 2) : sampleRate_ / 2;
  // ((bytes per channel) x 0.0075 + 1) x 8000 Hz, in integers so that no floating-point
  // evaluation order (x87 or SSE) can move it by a hertz.
  const int cap = (bytesPerFrame_ / channels_) * 60 + 8000;
  // For the 417-byte stereo frame the cap is 208 x 60 + 8000 = 20480 Hz. It applies only below
  // half the sample rate and only ever lowers the bandwidth.
  if (2 * cap < sampleRate_ && cap < bandwidthHz_) bandwidthHz_ = cap;
  usedSubbands_ = 32;
  if (bandwidthHz_ > 0 && 2 * bandwidthHz_ < sampleRate_) {
    // A subband is sampleRate_ / 64 Hz wide, and the count is rounded to the nearest: 20480 Hz at
    // 44100 Hz gives 30, then limited to what the allocation table codes.
    usedSubbands_ = (bandwidthHz_ * 64 + sampleRate_ / 2) / sampleRate_;
    if (usedSubbands_ > subbands_) usedSubbands_ = subbands_;
  }
  config.samplesPerFrame = static_cast<uint32_t>(samplesPerFrame_ * channels_);
  // Leaves room for the padding byte and makes the size a multiple of four: 417 becomes 420.
  config.maxFrameBytes = static_cast<uint32_t>((bytesPerFrame_ + 1 + 4) & ~3);

  for (int n = 0; n < 512; ++n) window_[n] = static_cast<int16_t>(std::trunc(kAnalysisWindow[n] * 524288.0));
  GetAudioKernelTables();
  work_.reset(new (std::nothrow) Layer2Work);
  if (!work_) return false;
  if (layer3 && !ConstructLayer3()) return false;
  model_ = PsychoacousticModel::Create(modelLevel);
  return model_ != nullptr;
}

bool AudioEncoderCore::Init(AudioEncoderOutputSink* sink) {
  // For these two codecs only the sink changes, so a second call does not restart the stream.
  if (wma_ || IsAac()) {  // the AAC and WMA states start with the core and are not reset here
    sink_ = sink;
    return true;
  }
  std::memset(work_.get(), 0, sizeof(Layer2Work));
  for (PolyphaseChannel& p : polyphase_) {
    std::memset(p.buffer, 0, sizeof(p.buffer));
    // Position 512 with a zeroed buffer means silence before the first sample; the first analysis
    // call steps down to 480.
    p.position = 512;
  }
  sink_ = sink;
  if (header_.layer == 3) InitLayer3();
  PsyStreamInfo info{};
  info.id = static_cast<int>(header_.id);
  info.samplingIndex = static_cast<int>(header_.samplingIndex);
  info.sampleRate = sampleRate_;
  info.channels = channels_;
  info.subbands = subbands_;
  info.bandwidthHz = bandwidthHz_;
  info.bitrateKbps = bitrateKbps_;
  info.psyMode = psyMode_;
  // The model gets the values Construct settled on, such as the table's bit rate, not those first
  // asked for.
  model_->Reset(info);
  return true;
}

// Call it exactly once per coded frame, since it advances the accumulator and sets the header's
// padding bit. The accumulator stays above -sampleRate_ and at most 0, so the mean frame length
// matches the bit rate without drift.
int AudioEncoderCore::FrameBitBudget() {
  int bits = bytesPerFrame_ * 8;
  header_.padding = 0;
  if (frameRemainder_ != 0) {
    // With remainder 42300 at 44100 Hz the limit is -1800. The first frame starts at -42300, so it
    // is padded to 418 bytes and leaves -40500; a frame goes unpadded once the value rises above
    // -1800.
    if (paddingAccumulator_ <= frameRemainder_ - sampleRate_) {
      header_.padding = 1;
      bits += 8;
      paddingAccumulator_ += sampleRate_ - frameRemainder_;
    } else {
      paddingAccumulator_ -= frameRemainder_;
    }
  }
  return bits;
}

void AudioEncoderCore::EncodeAudioFrame(const int16_t* samples) {
  // The value returned by beginFrame must reach endFrame on each way out, so the early returns
  // below repeat the call.
  const uint32_t saved = kernels_.beginFrame();
  if (wma_) {
    wma_->EncodeFrame(samples, FrameBitBudget(), sink_);
    ++frameCount_;
    kernels_.endFrame(saved);
    return;
  }
  if (IsAac()) {
    EncodeAacFrame(samples, FrameBitBudget());
    ++frameCount_;
    kernels_.endFrame(saved);
    return;
  }
  // The planes must be filled before either encoder runs, as neither is passed the interleaved
  // samples.
  kernels_.splitChannels(samples, work_->planes[0], work_->planes[1], samplesPerFrame_, channels_);
  const int frameBits = FrameBitBudget();
  if (header_.layer == 3)
    EncodeLayer3Frame(frameBits);
  else
    EncodeLayer2Frame(frameBits);
  ++frameCount_;
  kernels_.endFrame(saved);
}

// The sum is averaged before it is turned into decibels. With no frame yet, or a sum that is zero,
// negative or NaN, the result is 0.
double AudioEncoderCore::GetLevelDb() const {
  if (frameCount_ < 1 || !(levelSum_ > 0.0)) return 0.0;
  if (IsAac()) return 20.0 * std::log10(levelSum_ / (channels_ * static_cast<double>(frameCount_)));
  // The Layer III encoder collects a level over two granules per channel and frame.
  if (header_.layer != 3) return 0.0;
  // The id plus one is the number of granules per frame: for id 1, two channels and 10 frames the
  // sum is divided by 40.
  return 20.0 * std::log10(levelSum_ / ((header_.id + 1.0) * channels_ * static_cast<double>(frameCount_)));
}

void AudioEncoderCore::PolyphaseAnalysis(const int16_t* samples, float* out, int channel) {
  PolyphaseChannel& p = polyphase_[channel];
  // Each call moves the window down by 32, so the copy is needed only once in 16 calls. Source and
  // target do not overlap, as 480 is less than 512.
  if (p.position == 0) {
    // X[0..479] move to the top of the buffer, where they become X[32..511] of the next block.
    std::memcpy(p.buffer + 512, p.buffer, 480 * sizeof(int16_t));
    p.position = 512;
  }
  // After a copy this gives 480, so the new block fills 480 to 511 and joins the history that
  // starts at 512.
  p.position -= 32;
  int16_t* x = p.buffer + p.position;
  for (int j = 0; j < 32; ++j) x[31 - j] = samples[j];  // the newest sample is X[0]
  int32_t y[64];
  kernels_.polyphaseWindow(x, window_, y);
  kernels_.polyphaseMatrix(y, out);
}

// Writes exactly 32 bits. FrameBitBudget must have run for this frame, or the padding bit would
// describe the previous one.
void AudioEncoderCore::WriteMpegAudioHeader() {
  out_.PutBits(0xFFF, 12);
  out_.PutBits(header_.id, 1);
  // Layer II is written as 2 and Layer III as 1. The protection bit that follows is inverted too:
  // 0 announces a CRC.
  out_.PutBits(4 - header_.layer, 2);
  out_.PutBits(1 - header_.errorProtection, 1);
  out_.PutBits(header_.bitrateIndex, 4);
  out_.PutBits(header_.samplingIndex, 2);
  out_.PutBits(header_.padding, 1);
  out_.PutBits(header_.privateBit, 1);
  out_.PutBits(header_.mode, 2);
  out_.PutBits(header_.modeExtension, 2);
  out_.PutBits(header_.copyrightBit, 1);
  out_.PutBits(header_.originalBit, 1);
  out_.PutBits(header_.emphasis, 2);
}
