/*
 * Works out the shape of a WMA 2 stream by plain arithmetic on the sample rate, bit rate and
 * channel count, keeping no state between calls. The format block writer derives N and the block
 * align again for itself, so it must get the same rates as the encoder or the header will not
 * describe the frames.
 */
#include "filters/audio_encoder/codec/wma_frame_size.h"

namespace {

const int kCriticalFrequencies[kWmaMaxBands] = {100,  200,  300,  400,  510,  630,  770,  920,   1080,
                                                1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,  4400,
                                                5300, 6400, 7700, 9500, 12000, 15500, 24500};

// The rate whose rules a decoder applies.
int NormalisedRate(int rate) {
  if (rate >= 44100) return 44100;
  if (rate >= 22050) return 22050;
  if (rate >= 16000) return 16000;
  if (rate >= 11025) return 11025;
  if (rate >= 8000) return 8000;
  return rate;
}

}  // namespace

int WmaFrameSize(int sampleRate, int bitRate, int* blockAlign) {
  if (sampleRate <= 0 || bitRate <= 0) {
    if (blockAlign) *blockAlign = 0;
    return 0;
  }
  const int n = sampleRate <= 16000 ? 512 : sampleRate <= 22050 ? 1024 : 2048;
  // Adding half the rate rounds to nearest, and 64 bits hold the product. 128000 bit/s at 44100 Hz
  // gives 5944 bits, exactly 743 bytes.
  const int64_t bits = (int64_t{sampleRate} / 2 + int64_t{n} * bitRate) / sampleRate;
  int bytes = static_cast<int>((bits + 7) / 8);
  if (bytes < 2) bytes = 2;
  if (blockAlign) *blockAlign = bytes;
  return n;
}

float WmaBitsPerSample(int sampleRate, int bitRate, int channels) {
  return static_cast<float>(bitRate) / static_cast<float>(channels * sampleRate);
}

float WmaStereoBitsPerSample(int sampleRate, int bitRate, int channels) {
  const float bps = WmaBitsPerSample(sampleRate, bitRate, channels);
  return channels == 2 ? bps * 1.6f : bps;
}

bool WmaDecoderExpectsNoiseCoding(int sampleRate, int bitRate, int channels) {
  const float bps = WmaBitsPerSample(sampleRate, bitRate, channels);
  const float bps1 = WmaStereoBitsPerSample(sampleRate, bitRate, channels);
  switch (NormalisedRate(sampleRate)) {
    // For stereo at 44100 Hz, 32000 bit/s gives bps1 0.58 and so true, while 48000 gives 0.87 and
    // false.
    case 44100: return bps1 < 0.61f;
    case 22050: return bps1 < 1.16f;
    case 8000: return !(bps > 0.75f);
    default: return true;
  }
}

int BuildWmaExponentBands(int sampleRate, int n, int* edges) {
  int count = 0;
  int last = 0;
  edges[0] = 0;
  for (int f : kCriticalFrequencies) {
    // Rounds the bin 2N f / rate to the nearest multiple of 4: for 100 Hz at 44100 Hz and N =
    // 2048, 9.29 becomes 8.
    int pos = static_cast<int>((int64_t{2} * n * f + 2 * int64_t{sampleRate}) / (4 * int64_t{sampleRate})) * 4;
    if (pos > n) pos = n;
    // Skipping repeats keeps the edges strictly rising, so no band is empty.
    if (pos > last) edges[++count] = pos;
    if (pos >= n) break;
    last = pos;
  }
  return count;
}

void BuildWmaFormatBlock(int sampleRate, int channels, int bitRate, uint8_t* out) {
  int blockAlign = 0;
  const int n = WmaFrameSize(sampleRate, bitRate, &blockAlign);
  auto u16 = [&](int at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto u32 = [&](int at, uint32_t v) {
    u16(at, v & 0xFFFF);
    u16(at + 2, v >> 16);
  };
  u16(0, 0x161);
  u16(2, static_cast<uint32_t>(channels));
  u32(4, static_cast<uint32_t>(sampleRate));
  u32(8, static_cast<uint32_t>(bitRate / 8));
  u16(12, static_cast<uint32_t>(blockAlign));
  u16(14, 16);
  // Counts the bytes after this field, offsets 18 to 27.
  u16(16, 10);
  u32(18, static_cast<uint32_t>(n));
  u16(22, 1);
  u32(24, static_cast<uint32_t>(blockAlign));
}
