// Layer II streams of every configuration the filter offers, decoded by ffmpeg with strict
// error checks: no decoder complaint, the configured rate, channels and bit rate, frame sizes
// that follow the padding arithmetic, and a sine sweep and a chord that keep their SNR floors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "filters/audio_encoder/codec/audio_output_format.h"
#include "tests/portable/audio_codec/ffmpeg_peer.h"
#include "tests/portable/audio_codec/layer2_test_support.h"
#include "module/portable/cpu_features.h"

namespace {

// The polyphase analysis and synthesis delay together: 512 - 31 samples.
constexpr int kCodecDelay = 481;

// ffmpeg's verdict on one encoded stream. log holds its messages, worth printing when ok is false;
// pcm is interleaved and still carries the codec's delay.
struct Decoded {
  bool ok = false;
  std::string log;
  std::vector<int16_t> pcm;
};

// Encodes pcm with EncodeLayer2 and hands the bytes to ffmpeg's strict decode. frames receives the
// number of frames encoded; streamOut, when given, gets the encoded stream for checks on its
// headers. Both kernel levels default to Plain, so a caller that leaves them out exercises the
// plain kernels.
Decoded EncodeAndDecode(const std::vector<int16_t>& pcm, const Layer2Setup& s, int* frames,
                        std::vector<uint8_t>* streamOut = nullptr, KernelLevel level = KernelLevel::Plain,
                        KernelLevel modelLevel = KernelLevel::Plain) {
  Decoded d;
  const std::vector<uint8_t> stream = EncodeLayer2(pcm, s, level, modelLevel, frames);
  if (streamOut) *streamOut = stream;
  d.ok = ffmpeg_peer::DecodeStrict(stream, s.channels, d.pcm, d.log);
  return d;
}

// Bit rates (kbit/s) that ISO/IEC 11172-3 and 13818-3 admit for Layer II in each mode.
std::vector<int> OfferedBitrates(int rate, int channels) {
  // Rates under 32000 Hz are the MPEG-2 low sampling frequencies, where one list serves mono and
  // stereo alike.
  if (rate < 32000) return {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  // At the MPEG-1 rates mono stops at 192, while stereo leaves out 32, 48, 56 and 80 and goes on
  // to 384.
  if (channels == 1) return {32, 48, 56, 64, 80, 96, 112, 128, 160, 192};
  return {64, 96, 112, 128, 160, 192, 224, 256, 320, 384};
}

// Runs 3 x 20 x 2 = 120 streams at the MPEG-1 rates and 3 x 28 x 2 = 168 at the lower ones, 288 in
// all, each bit rate with and without CRC.
TEST(Layer2Stream, EveryConfigurationDecodesStrictly) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
  int configurations = 0;
  for (int rate : {32000, 44100, 48000, 16000, 22050, 24000})
    for (int channels : {1, 2}) {
      const std::vector<int16_t> pcm = ffmpeg_peer::MakeSweep(rate, channels, 0.4);
      ASSERT_FALSE(pcm.empty());
      for (int kbps : OfferedBitrates(rate, channels))
        for (bool crc : {false, true}) {
          Layer2Setup s;
          s.rate = rate;
          s.channels = channels;
          s.bitrate = kbps * 1000;
          s.crc = crc;
          const std::string what = std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch, " +
                                   std::to_string(kbps) + " kbit/s, crc " + std::to_string(crc);
          int frames = 0;
          std::vector<uint8_t> stream;
          const Decoded d = EncodeAndDecode(pcm, s, &frames, &stream);
          EXPECT_TRUE(d.ok) << what << ": " << d.log;
          // Each frame must come back as 1152 samples per channel, the silence-padded last one
          // included, so a dropped frame shows as a short count.
          EXPECT_EQ(d.pcm.size(), static_cast<size_t>(frames) * 1152 * channels) << what;
          // Frame sizes: the padding accumulator's pattern, each frame as its header says.
          const std::vector<ParsedFrame> parsed = ParseFrames(stream);
          // ParseFrames stops at the first header it cannot read, so a frame whose real length
          // differs from its header's upsets this count.
          ASSERT_EQ(parsed.size(), static_cast<size_t>(frames)) << what;
          // A frame takes 144 * bit rate / rate bytes. That is whole at 48000, 32000, 24000 and
          // 16000 Hz for the bit rates used, so the remainder is 0 and no frame may be padded; at
          // 44100 and 22050 Hz it is not.
          const int64_t numerator = int64_t{kbps} * 144000;
          const int64_t remainder = numerator % rate;
          // acc stays above -rate and never exceeds 0. At 44100 Hz and 128 kbit/s the remainder is
          // 42300 and acc starts at -42300. A frame is padded while acc <= -1800, and each padded
          // frame adds 1800, so 23 frames are padded and leave acc at -900; the 24th is not, and
          // takes acc to -43200.
          int64_t acc = -remainder;
          size_t total = 0;
          for (const ParsedFrame& f : parsed) {
            int expected = 0;
            if (remainder != 0) {
              if (acc <= remainder - rate) {
                expected = 1;
                acc += rate - remainder;
              } else {
                acc -= remainder;
              }
            }
            EXPECT_EQ(f.padding, expected) << what;
            EXPECT_EQ(f.crc, crc) << what;
            total += static_cast<size_t>(f.length);
          }
          // ParseFrames counts a last frame in full even when the stream ends inside it, so only
          // this sum shows a truncated tail.
          EXPECT_EQ(total, stream.size()) << what;
          ++configurations;
        }
    }
  std::printf("decoded %d configurations without error\n", configurations);
}

// The filter's Layer II variants (generic, Video CD, SVCD, DVD, MPEG-2 audio) as its format
// choice and core configuration set them up, from several inputs and bit-rate requests.
TEST(Layer2Stream, EveryVariantOfTheFilterDecodes) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
  int variants = 0;
  std::map<int, std::vector<int16_t>> sweeps;  // by rate x channels
  for (uint32_t codec : {0u, 1u, 4u, 5u, 6u, 9u})
    for (PcmInputFormat in : {PcmInputFormat{2, 48000, 16}, PcmInputFormat{1, 44100, 16}, PcmInputFormat{2, 32000, 8}})
      for (uint32_t bitRate : {0u, 56000u, 160000u, 320000u}) {
        AudioEncoderSettings settings = kNewFilterSettings;
        settings.codecId = codec;
        settings.bitRate = bitRate;
        // The choice may differ from the input format, so the sweep is made at the chosen rate and
        // channel count, and every expectation below is taken from out. Nothing is resampled here:
        // in only steers the choice.
        const AudioOutputChoice out = ChooseAudioOutput(settings, in);
        AudioCoreConfig config = BuildAudioCoreConfig(out, settings, GetCpuFeatureFlags(), in.rate, false);
        AudioEncoderCore* core = CreateAudioEncoderCore(&config);
        ASSERT_NE(core, nullptr) << codec;
        CollectingSink sink;
        core->Init(&sink);
        // With one or two channels this key is unique: 44100 Hz mono gives 88200, 44100 Hz stereo
        // 88201. Variants that share an output format reuse one sweep.
        std::vector<int16_t>& pcm = sweeps[out.rate * 2 + out.channels - 1];
        if (pcm.empty()) pcm = ffmpeg_peer::MakeSweep(out.rate, out.channels, 0.2);
        std::vector<int16_t> frame(config.samplesPerFrame);
        int frames = 0;
        for (size_t pos = 0; pos < pcm.size(); pos += frame.size(), ++frames) {
          // Clearing first pads a short last frame with silence; otherwise it would end in samples
          // of the frame before.
          std::fill(frame.begin(), frame.end(), int16_t{0});
          std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(pos),
                    pcm.begin() + static_cast<std::ptrdiff_t>(std::min(pcm.size(), pos + frame.size())), frame.begin());
          core->EncodeAudioFrame(frame.data());
        }
        // The sink has copied each delivered frame into its own stream, which therefore outlives
        // the core.
        core->Release();
        std::vector<int16_t> decoded;
        std::string log;
        EXPECT_TRUE(ffmpeg_peer::DecodeStrict(sink.stream, out.channels, decoded, log)) << codec << ": " << log;
        EXPECT_EQ(decoded.size(), static_cast<size_t>(frames) * 1152 * out.channels);
        const ffmpeg_peer::ProbeInfo info = ffmpeg_peer::Probe(sink.stream);
        EXPECT_EQ(info.sampleRate, out.rate) << codec;
        EXPECT_EQ(info.channels, out.channels) << codec;
        EXPECT_EQ(info.bitRate, out.bitRate) << codec;
        const std::vector<ParsedFrame> parsed = ParseFrames(sink.stream);
        ASSERT_FALSE(parsed.empty());
        // Of the codec ids tried, only 5 and 6 must give frames with a CRC, whatever the input or
        // requested bit rate.
        EXPECT_EQ(parsed[0].crc, codec == 5 || codec == 6) << codec;
        ++variants;
      }
  std::printf("decoded %d filter variants without error\n", variants);
}

// Compares ffprobe's reading of a stream with the setup that made it, over both MPEG versions and
// bit rates from the lowest MPEG-2 one, 8 kbit/s, upwards.
TEST(Layer2Stream, ProbeReportsTheConfiguredStream) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
  struct Case {
    int rate, channels, kbps;
  };
  for (const Case& c : {Case{48000, 2, 224}, Case{44100, 2, 128}, Case{32000, 1, 64}, Case{48000, 1, 192},
                        Case{22050, 2, 64}, Case{16000, 1, 8}, Case{24000, 2, 160}}) {
    Layer2Setup s;
    s.rate = c.rate;
    s.channels = c.channels;
    s.bitrate = c.kbps * 1000;
    const std::vector<uint8_t> stream = EncodeLayer2(ffmpeg_peer::MakeSweep(c.rate, c.channels, 0.5), s,
                                                     KernelLevel::Plain, KernelLevel::Plain);
    const ffmpeg_peer::ProbeInfo info = ffmpeg_peer::Probe(stream);
    EXPECT_EQ(info.codec, "mp2");
    EXPECT_EQ(info.sampleRate, c.rate);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bitRate, c.kbps * 1000);
    // ffprobe and ParseFrames split the stream independently, so their frame counts must agree.
    EXPECT_EQ(static_cast<size_t>(info.packets), ParseFrames(stream).size());
  }
}

// The SNR floor of a decoded signal (dB), per configuration: a sine sweep, and a struck chord
// whose attacks make the scalefactors climb within frames. The measured values are printed.
TEST(Layer2Stream, SignalsKeepTheirSnrFloor) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
  enum Signal { kSweep, kChord };
  struct Case {
    Signal signal;
    int rate, channels, kbps, psyMode;
    // Set about half a dB under the measured value, as 62.2 for 62.73, so a small loss of quality
    // already fails the test.
    double floorDb;
  };
  // Measured here (ffmpeg's mp2 decoder): sweeps 62.73, 77.61, 62.39, 70.05, 64.84, 19.51, 32.29,
  // 25.50, 25.45 dB; chords 51.95, 45.18, 27.07, 32.94 dB.
  for (const Case& c : {Case{kSweep, 48000, 2, 224, 1, 62.2}, Case{kSweep, 48000, 2, 384, 1, 77.1},
                        Case{kSweep, 44100, 2, 192, 1, 61.9}, Case{kSweep, 44100, 1, 128, 1, 69.5},
                        Case{kSweep, 32000, 2, 128, 1, 64.3}, Case{kSweep, 48000, 2, 224, 0, 19.0},
                        Case{kSweep, 48000, 2, 224, 3, 31.8}, Case{kSweep, 24000, 2, 96, 1, 25.0},
                        Case{kSweep, 22050, 1, 64, 1, 25.0}, Case{kChord, 48000, 2, 224, 1, 51.4},
                        Case{kChord, 44100, 2, 128, 1, 44.6}, Case{kChord, 48000, 2, 192, 0, 26.5},
                        Case{kChord, 32000, 1, 64, 3, 32.4}}) {
    Layer2Setup s;
    s.rate = c.rate;
    s.channels = c.channels;
    s.bitrate = c.kbps * 1000;
    s.psyMode = c.psyMode;
    const std::vector<int16_t> pcm = c.signal == kSweep ? ffmpeg_peer::MakeSweep(c.rate, c.channels, 2.0)
                                                        : MakeChord(c.rate, c.channels, 2.0);
    int frames = 0;
    const Decoded d = EncodeAndDecode(pcm, s, &frames);
    ASSERT_TRUE(d.ok) << d.log;
    int delay = 0;
    // Comparison skips the first 1024 frames and leaves 3072 at the end, room for the largest
    // delay tried, 1200. Two seconds at 48000 Hz give 96000 - 4096 = 91904 frames. The subtraction
    // is unsigned, so a signal must be longer than 4096 frames.
    const size_t count = pcm.size() / c.channels - 4096;
    const double snr = BestSnrDb(pcm, d.pcm, c.channels, 1200, 1024, count, &delay);
    std::printf("%s %d Hz %d ch %d kbit/s psy %d: SNR %.2f dB (delay %d)\n", c.signal == kSweep ? "sweep" : "chord",
                c.rate, c.channels, c.kbps, c.psyMode, snr, delay);
    // The delay is searched for rather than assumed, so a shifted output is reported as a wrong
    // delay and not just as a poor SNR.
    EXPECT_EQ(delay, kCodecDelay);
    EXPECT_GE(snr, c.floorDb);
  }
}

}  // namespace
