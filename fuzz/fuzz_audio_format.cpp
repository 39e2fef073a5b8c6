// The Audio Encoder's checks of a proposed PCM input format and of an output format, followed
// by what the filter builds from formats that pass: the codec configuration, the core and one
// coded frame, and the rate converter. Input: the output subtype, whether the filter's own
// proposal is taken instead of the given block, the 28-byte settings record, the input block
// (its length, then its bytes), the output block likewise, then PCM samples.
#include <cstdint>
#include <cstring>
#include <vector>

#include "filters/audio_encoder/codec/audio_encoder_core.h"
#include "filters/audio_encoder/codec/audio_format_checks.h"
#include "filters/audio_encoder/codec/audio_output_format.h"
#include "filters/audio_encoder/codec/sample_rate_converter.h"
#include "fuzz/fuzz_input.h"

namespace {

// The filter's output buffers: every coded frame must fit one.
class BufferSink final : public AudioEncoderOutputSink {
 public:
  uint8_t* GetBuffer() override { return buffer.data(); }
  void Deliver(int32_t length) override {
    if (length < 0 || static_cast<uint32_t>(length) > buffer.size()) __builtin_trap();
  }
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kAudioOutputBufferBytes);
};

std::vector<uint8_t> Block(FuzzInput& in) {
  size_t taken = 0;
  const uint8_t* p = in.Bytes(in.U8() % 41, &taken);
  return std::vector<uint8_t>(p, p + taken);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t choice = in.U8();
  const AudioOutputSubtype subtype = static_cast<AudioOutputSubtype>(choice % 4);
  const bool proposed = (choice & 0x10) != 0;
  const bool streamOutput = (choice & 0x20) != 0;
  AudioEncoderSettings settings{};
  settings.cbSize = 28;
  settings.codecId = in.U8();
  settings.psyRequest = in.U8() % 4;
  settings.sampleRate = in.U32();
  settings.flags = in.U8();
  settings.stereoMode = in.U8() % 3;
  settings.bitRate = in.U32();
  const std::vector<uint8_t> inputBlock = Block(in);
  const std::vector<uint8_t> outputBlock = Block(in);

  // "XForm In": at least 16 bytes passing the PCM test.
  WaveFormatFields input;
  if (!ReadWaveFormat(inputBlock.data(), static_cast<uint32_t>(inputBlock.size()), &input) ||
      !PassesPcmTest(input))
    return 0;

  // "XForm Out": the filter's own proposal for its settings, or a type offered downstream,
  // which must fit its subtype (at least 18 bytes when it is set).
  WaveFormatFields output;
  bool lpcm = false;
  const AudioOutputChoice ours = ChooseAudioOutput(
      settings, PcmInputFormat{input.channels, static_cast<int>(input.samplesPerSec), input.bitsPerSample});
  if (proposed) {
    lpcm = ours.codecId == kCodecDvdLpcm;
    output.formatTag = ours.formatTag;
    output.channels = static_cast<uint16_t>(ours.channels);
    output.samplesPerSec = static_cast<uint32_t>(ours.rate);
    output.avgBytesPerSec = static_cast<uint32_t>(ours.bitRate / 8);
    output.bitsPerSample = lpcm ? 16 : 0;
  } else {
    if (outputBlock.size() < 18 ||
        !ReadWaveFormat(outputBlock.data(), static_cast<uint32_t>(outputBlock.size()), &output) ||
        !OutputFormatFits(subtype, output, false) || !OutputFormatFits(subtype, output, true))
      return 0;
    lpcm = subtype == AudioOutputSubtype::kDvdLpcm;
  }
  const int outChannels = output.channels ? output.channels : 2;
  const int outRate = output.samplesPerSec ? static_cast<int>(output.samplesPerSec) : 48000;

  // Start of streaming.
  AudioCoreConfig config{};
  BufferSink sink;
  AudioEncoderCore* core = nullptr;
  if (lpcm) {
    config = BuildLpcmConfig(outChannels);
    // One DVD LPCM frame of 16-bit samples is one output buffer.
    if (2 * config.samplesPerFrame > sink.buffer.size()) __builtin_trap();
  } else {
    AudioOutputChoice chosen{};
    chosen.codecId = EffectiveCodecId(settings.codecId);
    chosen.formatTag = output.formatTag;
    chosen.channels = outChannels;
    chosen.rate = outRate;
    chosen.bitRate = static_cast<int>(output.avgBytesPerSec * 8);
    config = BuildAudioCoreConfig(chosen, settings, 0, static_cast<int>(input.samplesPerSec), streamOutput);
    core = CreateAudioEncoderCore(&config);
    if (core == nullptr) return 0;
    if (config.maxFrameBytes > sink.buffer.size()) __builtin_trap();
    if (!core->Init(&sink)) __builtin_trap();
  }

  SampleRateConverter* converter = CreateSampleRateConverter();
  if (converter == nullptr || !converter->Init(input.channels, input.bitsPerSample) ||
      !converter->SetRates(static_cast<int>(input.samplesPerSec), outRate))
    __builtin_trap();  // both formats passed their checks
  // A frame's worth of input, converted and coded.
  std::vector<int16_t> frame(config.samplesPerFrame + 2 * 1152, 0);
  size_t taken = 0;
  const uint8_t* pcm = in.Bytes(in.Remaining(), &taken);
  const int blockAlign = input.channels * input.bitsPerSample / 8;
  int frames = static_cast<int>(taken / blockAlign);
  const int room = static_cast<int>(config.samplesPerFrame / input.channels);
  converter->Process(frame.data(), taken ? pcm : nullptr, &frames, room);
  if (core != nullptr) core->EncodeAudioFrame(frame.data());
  converter->Release();
  if (core != nullptr) core->Release();
  return 0;
}
