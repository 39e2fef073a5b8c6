// The AAC-LC encoder of the core: long sine windows only, every band coded, one quantiser step
// per channel and frame (every scalefactor equal to it), no M/S, TNS or pulse data; the step is
// found by bisection against a budget a byte reservoir widens, and the codebooks are chosen band
// by band from exact bit counts.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <new>

#include "filters/audio_encoder/codec/aac_bit_count.h"
#include "filters/audio_encoder/codec/audio_encoder_core.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Counted in AacOverheadBits and written field by field in WriteAdtsHeader; the two must stay
// equal or the frame length comes out wrong.
constexpr int kAdtsHeaderBits = 56;

// Codebook candidates by the band's largest magnitude.
struct Candidates {
  int count;
  int books[3];
};
// Called for magnitudes of 1 and more. Every book offered can hold m: the smallest books that fit
// and, up to 7, one from the next size, which may win by continuing the current section.
Candidates CandidatesFor(int m) {
  if (m <= 1) return {3, {1, 2, 3}};
  if (m == 2) return {3, {3, 4, 5}};
  if (m <= 4) return {3, {5, 6, 7}};
  if (m <= 7) return {3, {7, 8, 9}};
  if (m <= 12) return {2, {9, 10, 0}};
  return {1, {11, 0, 0}};
}

}  // namespace

bool AudioEncoderCore::ConstructAac(AudioCoreConfig& config) {
  header_.id = 3;
  // Mode 1 is folded into 0, both coded as two channels; of the rest just 3, mono, is accepted.
  header_.mode = config.mode == 1 ? 0 : config.mode;
  if (header_.mode != 0 && header_.mode != 3) return false;
  channels_ = header_.mode == 3 ? 1 : 2;
  sampleRate_ = static_cast<int>(config.sampleRate);
  if (sampleRate_ < 8000 || sampleRate_ > 96000) return false;
  header_.samplingIndex = static_cast<uint32_t>(PickAacSamplingIndex(sampleRate_));
  streamOutput_ = static_cast<int>(config.streamOutput);
  const int perChannel = static_cast<int>(config.bitRate) / channels_;
  header_.bitrateIndex = static_cast<uint32_t>(perChannel);
  subbands_ = 32;
  // Bytes per frame are rate x 1024 / 8 / sample rate, hence the 128. At 128000 bit/s stereo and
  // 44100 Hz, 16384000 / 44100 gives 371 bytes and remainder 22900. The 64-bit product avoids
  // overflow at high rates.
  const int64_t numerator = int64_t{perChannel} * channels_ * 128;
  bytesPerFrame_ = static_cast<int>(numerator / sampleRate_);
  frameRemainder_ = static_cast<int>(numerator % sampleRate_);
  // A frame may hold at most 6144 bits, or 768 bytes, per channel. At that cap the remainder is
  // dropped too, so no extra byte can push a frame over it.
  if (bytesPerFrame_ >= 768 * channels_) {
    bytesPerFrame_ = 768 * channels_;
    frameRemainder_ = 0;
  }
  paddingAccumulator_ = -frameRemainder_;
  samplesPerFrame_ = kAacFrame;

  bandwidthHz_ = config.inputRate != 0 ? static_cast<int>(config.inputRate / 2) : sampleRate_ / 2;
  // Low bit rates narrow the coded band. With 371 stereo bytes per frame, 185 x 60 + 8000 = 19100
  // Hz, which is below the 22050 Hz half rate and so becomes the bandwidth.
  const int cap = (bytesPerFrame_ / channels_) * 60 + 8000;
  if (2 * cap < sampleRate_ && cap < bandwidthHz_) bandwidthHz_ = cap;
  usedSubbands_ = 32;
  config.samplesPerFrame = static_cast<uint32_t>(samplesPerFrame_ * channels_);
  // Gives 772 for mono and 1540 for stereo, four bytes above the largest frame.
  config.maxFrameBytes = static_cast<uint32_t>((768 * channels_ + 4) & ~3);
  return InitAacEncoder();
}

bool AudioEncoderCore::InitAacEncoder() {
  aacWork_.reset(new (std::nothrow) AacWork);
  if (!aacWork_) return false;
  // Zeroed history makes the first frame overlap with silence.
  std::memset(aacWork_.get(), 0, sizeof(AacWork));
  aac_ = AacState{};
  const int index = static_cast<int>(header_.samplingIndex);
  // Replaces the 32 set by ConstructAac: from here on subbands_ is the number of scalefactor bands
  // at this sampling index.
  subbands_ = AacLongBandCount(index);
  const uint16_t* bands = GetAacLongBands(index);
  // Entries past the last band are set to the frame end, so any such band would be empty.
  for (int b = 0; b < 52; ++b) aac_.bandOffsets[b] = b <= subbands_ ? bands[b] : kAacFrame;
  aac_.stepMean = 100.0f;
  // The reservoir can hold no more than the gap between a normal frame and the size cap, less one
  // byte if some frames are a byte longer. For 371 stereo bytes that is 1536 - 371 - 1 = 1164.
  aac_.reservoirMax = std::max(768 * channels_ - bytesPerFrame_ - (frameRemainder_ != 0 ? 1 : 0), 0);
  BuildAacMdctTables();
  return true;
}

void AudioEncoderCore::BuildAacMdctTables() {
  AacWork& w = *aacWork_;
  for (int n = 0; n < kAacFrame; ++n) {
    w.window[n] = static_cast<float>(std::sin(kPi / 2048.0 * (n + 0.5)));
    w.window[2047 - n] = w.window[n];
  }
  for (int n = 0; n < 512; ++n) {
    int r = 0;
    // Reverses nine bits, so 1 becomes 256 and 3 becomes 384. AacMdct uses this to read the FFT
    // results in order.
    for (int b = 0; b < 9; ++b) r |= ((n >> b) & 1) << (8 - b);
    w.bitReversal[n] = static_cast<uint16_t>(r);
  }
  const double c = std::cos(2.0 * kPi / 512.0), s = -std::sin(2.0 * kPi / 512.0);
  // Entry m - 1 holds the m-th power of the 512-point root, each made from the one before by a
  // complex multiplication. The power 0 has no entry.
  w.twiddle[0][0] = c;
  w.twiddle[0][1] = s;
  for (int m = 1; m < 256; ++m) {
    w.twiddle[m][0] = w.twiddle[m - 1][0] * c - w.twiddle[m - 1][1] * s;
    w.twiddle[m][1] = w.twiddle[m - 1][0] * s + w.twiddle[m - 1][1] * c;
  }
}

// Radix-2 decimation in frequency, in place; the results come out in bit-reversed order.
void AudioEncoderCore::AacFft512() {
  AacWork& w = *aacWork_;
  for (int half = 256, stride = 1; half >= 1; half >>= 1, stride <<= 1)
    for (int start = 0; start < 512; start += 2 * half)
      for (int j = 0; j < half; ++j) {
        double* a = w.fft[start + j];
        double* b = w.fft[start + j + half];
        const double dr = a[0] - b[0], di = a[1] - b[1];
        a[0] += b[0];
        a[1] += b[1];
        // The factor here is 1, and the table has no entry for it: the index below would be -1.
        if (j == 0) {
          b[0] = dr;
          b[1] = di;
        } else {
          const double* t = w.twiddle[j * stride - 1];
          b[0] = dr * t[0] - di * t[1];
          b[1] = dr * t[1] + di * t[0];
        }
      }
}

// Turns 2048 windowed samples, the previous frame's 1024 and the current 1024, into 1024 lines
// through a 512-point complex FFT. EncodeAacFrame must have stored the current half first. The
// halves swap roles with the parity of frameCount_, so that count has to advance by one per frame.
void AudioEncoderCore::AacMdct(int channel) {
  AacWork& w = *aacWork_;
  const int current = static_cast<int>(frameCount_ & 1);
  const int16_t* previousHalf = w.halves[channel][current ^ 1];
  const int16_t* currentHalf = w.halves[channel][current];
  float* z = w.rows[channel];
  for (int n = 0; n < kAacFrame; ++n) {
    z[n] = previousHalf[n] * w.window[n];
    z[kAacFrame + n] = currentHalf[n] * w.window[kAacFrame + n];
  }
  const double step = 2.0 * kPi / 2048.0;
  const double rc = std::cos(step), rs = std::sin(step);
  double c = std::cos(step / 8.0), s = std::sin(step / 8.0);
  for (int n = 0; n < 512; ++n) {
    double re, im;
    // From n = 256 on, two of the sample indices would leave the block. They wrap by 2048 with the
    // opposite sign: 511 - 2n would be -1 at n = 256, so sample 2047 is added instead of
    // subtracted.
    if (n < 256) {
      re = static_cast<double>(z[1535 - 2 * n]) + z[1536 + 2 * n];
      im = static_cast<double>(z[512 + 2 * n]) - z[511 - 2 * n];
    } else {
      re = static_cast<double>(z[1535 - 2 * n]) - z[2 * n - 512];
      im = static_cast<double>(z[512 + 2 * n]) + z[2559 - 2 * n];
    }
    // Rotates by (n + 1/8) steps before the FFT. The angle advances by multiplication rather than
    // by a sine and cosine call per sample; the same recurrence restarts for the rotation after
    // the FFT.
    w.fft[n][0] = im * s + re * c;
    w.fft[n][1] = im * c - re * s;
    const double nc = c * rc - s * rs;
    s = s * rc + c * rs;
    c = nc;
  }
  AacFft512();
  c = std::cos(step / 8.0);
  s = std::sin(step / 8.0);
  // The output overwrites the windowed input, which is no longer needed now that the folded values
  // are in w.fft.
  float* x = w.rows[channel];
  for (int m = 0; m < 512; ++m) {
    const double* d = w.fft[w.bitReversal[m]];
    x[2 * m] = static_cast<float>(-2.0 * (c * d[0] + s * d[1]));
    x[1023 - 2 * m] = static_cast<float>(2.0 * (c * d[1] - s * d[0]));
    const double nc = c * rc - s * rs;
    s = s * rc + c * rs;
    c = nc;
  }
  // Lines above the bandwidth are cleared so they cost no bits. At 19100 Hz and 44100 Hz sampling
  // the last kept line is 887; at full bandwidth the start is 1025 and nothing is cleared.
  const int first = bandwidthHz_ * kAacFrame / (sampleRate_ / 2) + 1;
  for (int k = std::max(first, 0); k < kAacFrame; ++k) x[k] = 0.0f;
}

// A larger step quantises more coarsely: 100 multiplies by 1 and 116 by 1/8. The factor 0.1875 is
// 3/4 of a quarter power of two, since the input is the 3/4-power copy that SearchAacStep puts in
// the upper half of the row.
uint32_t AudioEncoderCore::QuantiseAacStep(int step, int channel) {
  const float multiplier = static_cast<float>(std::pow(2.0, (100 - step) * 0.1875));
  AacWork& w = *aacWork_;
  return kernels_.quantiseRounded(w.rows[channel] + kAacFrame, w.quantised[channel], multiplier, kAacFrame);
}

// Counts the channel's bits and also leaves the signs in `quantised` and the choice in aac_.books.
// The writer uses both, so the last call before writing must be for the chosen step.
int AudioEncoderCore::CountAacSpectrumBits(int channel) {
  AacWork& w = *aacWork_;
  int32_t* q = w.quantised[channel];
  const float* coefficients = w.rows[channel];
  uint8_t* books = aac_.books[channel];
  int bits = 0;
  int previous = -1;
  for (int b = 0; b < subbands_; ++b) {
    const int lo = aac_.bandOffsets[b], count = aac_.bandOffsets[b + 1] - lo;
    const int m = kernels_.applySignsMax(q + lo, coefficients + lo, count);
    int book = 0, cost = 0;
    if (m != 0) {
      const Candidates c = CandidatesFor(m);
      int bestCharged = 0;
      for (int i = 0; i < c.count; ++i) {
        const int candidate = CountAacBookBits(q + lo, count, c.books[i]);
        // A change of book opens a section, at least 4 + 5 bits. After book 3, a band costing 40
        // there beats 35 in book 1, which is charged 44. The charge steers the choice only; real
        // section bits are added at the end.
        const int charged = candidate + (c.books[i] != previous ? 9 : 0);
        if (i == 0 || charged < bestCharged) {
          bestCharged = charged;
          book = c.books[i];
          cost = candidate;
        }
      }
      cost += 1;  // the scalefactor, equal to the previous one: the single bit 0
    }
    books[b] = static_cast<uint8_t>(book);
    bits += cost;
    previous = book;
  }
  return bits + CountAacSectionBits(books, subbands_);
}

// Finds a step whose bits fit and leaves its values, books and gain ready for writing. Bisection
// brackets the usable steps, then a step near the recent average is preferred so that the
// quantisation does not jump from frame to frame.
int AudioEncoderCore::SearchAacStep(int lower, int mean, int upper, int channel) {
  const int previous = static_cast<int>(aac_.stepMean + 0.5f);
  AacWork& w = *aacWork_;
  kernels_.powerThreeQuarters(w.rows[channel] + kAacFrame, w.rows[channel], kAacFrame);
  // The acceptable range around the target: with lower 0, mean 1000 and upper 2000, low is 504 and
  // high is min(1250, 1500) = 1250. As mean does not exceed upper, neither does high.
  const int low = (std::max(lower, mean / 2) + 7) & ~7;
  const int high = std::min((upper + 3 * mean) / 4, 3 * mean / 2);
  int fine = 60, coarse = 200, step = 130, best = 255, top = 20;
  for (;;) {
    const uint32_t result = QuantiseAacStep(step, channel);
    // At 8192 or more a value is too large for an escape, so the bits are not counted and the step
    // is treated as too fine.
    const int bits = result < 8192 ? CountAacSpectrumBits(channel) : 0;
    if (result < 8192 && bits <= high) {
      // `best` becomes the finest tried step that fits and `top` the coarsest that still spends at
      // least `low`. If nothing fits, best stays 255.
      if (step <= best) best = step;
      if (bits >= low && step >= top) top = step;
      if (bits <= mean)
        coarse = step;
      else
        fine = step;
    } else {
      fine = step;
    }
    const int next = (fine + coarse) / 2;
    // The midpoint rounds down, so the search ends when it lands on the step just tried.
    if (next == step) break;
    step = next;
  }
  int chosen = best;
  if (frameCount_ > 0) {
    // Steps above the average are penalised about twice as much as steps below. With an average of
    // 110, step 112 scores 3, 108 scores 1, and 109 and 110 score 0; the lower of two equals wins.
    auto score = [previous](int t) { return t > previous ? (t - previous) * 2 - 1 : t < previous ? previous - t - 1 : 0; };
    int bestScore = score(best);
    for (int t = best; t <= top; ++t)
      if (score(t) < bestScore) {
        bestScore = score(t);
        chosen = t;
      }
  }
  // A step of 255 quantises every value to 0, which always fits.
  for (int s = std::min(chosen, 255);; ++s) {
    if (QuantiseAacStep(s, channel) >= 8192 && s < 255) continue;
    const int bits = CountAacSpectrumBits(channel);
    if (bits <= high || s >= 255) {
      aac_.globalGain[channel] = s;
      return bits;
    }
  }
}

void AudioEncoderCore::EncodeAacFrame(const int16_t* samples, int frameBits) {
  AacWork& w = *aacWork_;
  const int current = static_cast<int>(frameCount_ & 1);
  // Must precede AacMdct, which reads this half as the new samples and the other as the old ones.
  kernels_.splitChannels(samples, w.halves[0][current], w.halves[1][current], kAacFrame, channels_);
  for (int ch = 0; ch < channels_; ++ch) AacMdct(ch);

  const int reservoirBits = 8 * aac_.reservoir;
  const int maxBits = std::min(frameBits + reservoirBits, 6144 * channels_);
  // The floor on spending: bits that would overfill the reservoir have to go into this frame. With
  // 371 bytes, and a reservoir full at 1164, the range is 2968 to 12280 bits.
  const int minBits = std::max(frameBits + reservoirBits - 8 * aac_.reservoirMax, 0);
  const int overhead = AacOverheadBits();
  int used = 0;
  for (int ch = 0; ch < channels_; ++ch) {
    int mean, lower, upper;
    if (channels_ == 1) {
      mean = frameBits - overhead;
      lower = minBits - overhead;
      upper = maxBits - overhead;
    } else {
      mean = (frameBits - overhead) >> 1;
      // The first channel gets half of each limit; the second gets what is left after the bits
      // really used, so savings carry over.
      lower = ch == 0 ? (minBits - overhead) >> 1 : minBits - overhead - used;
      upper = ch == 0 ? (maxBits - overhead) >> 1 : maxBits - overhead - used;
    }
    lower = std::max(lower, 0);
    mean = std::max(mean, lower);
    upper = std::max(upper, 64);
    // The upper limit is applied to the mean last and so wins over the lower one; SearchAacStep
    // relies on mean not exceeding upper.
    mean = std::min(mean, upper);
    used += SearchAacStep(lower, mean, upper, ch);
    const float s = static_cast<float>(aac_.globalGain[ch]);
    // One average serves both channels. The first gain sets it, a second channel in the first
    // frame moves it halfway, and later gains move it a tenth: 110 followed by a gain of 120 gives
    // 111.
    if (frameCount_ > 0)
      aac_.stepMean += (s - aac_.stepMean) * 0.1f;
    else if (ch == 0)
      aac_.stepMean = s;
    else
      aac_.stepMean += (s - aac_.stepMean) * 0.5f;
    levelSum_ += std::pow(2.0, (aac_.globalGain[ch] - 210) / 4.0);
  }

  uint8_t* buffer = sink_ != nullptr ? sink_->GetBuffer() : nullptr;
  // Without a buffer the frame is dropped, a length of 0 is reported to an existing sink, and the
  // reservoir stays as it was.
  if (buffer == nullptr) {
    if (sink_ != nullptr) sink_->Deliver(0);
    return;
  }
  // Rounded up to whole bytes. When minBits exceeds what was used, WriteAacRawDataBlock fills the
  // difference.
  const int length = (std::max(used + overhead, minBits) + 7) / 8;
  out_.Start(buffer);
  WriteAacRawDataBlock(length);
  out_.Stop();
  sink_->Deliver(length);
  // A 371-byte frame coded in 360 saves 11 bytes, and a longer one draws on the savings. It
  // follows the writing because the ADTS header reports the reservoir as it stood before.
  aac_.reservoir += frameBits / 8 - length;
}

int AudioEncoderCore::AacOverheadBits() const {
  // The 10 bits are element id 3, tag 4 and END 3; stereo adds common_window. The 22 per channel
  // are gain 8, window fields 4, band count 6, predictor flag 1 and the three absent-data flags.
  return 10 + (streamOutput_ ? kAdtsHeaderBits : 0) + (channels_ == 2 ? 1 : 0) + 22 * channels_;
}

void AudioEncoderCore::WriteAdtsHeader(int length) {
  // The fixed and variable headers of the current editions (no emphasis field): 56 bits.
  out_.PutBits(0xFFF, 12);
  out_.PutBits(1, 1);  // ID: MPEG-2
  out_.PutBits(0, 2);  // layer
  out_.PutBits(1, 1);  // protection_absent: no CRC
  out_.PutBits(1, 2);  // profile: Low Complexity
  out_.PutBits(header_.samplingIndex, 4);
  out_.PutBits(0, 1);  // private_bit
  out_.PutBits(static_cast<uint32_t>(channels_), 3);
  out_.PutBits(0, 2);  // original_copy, home
  out_.PutBits(0, 2);  // copyright identification bit and start
  // The length includes these seven header bytes.
  out_.PutBits(static_cast<uint32_t>(length), 13);
  // Written in units of four bytes and clamped to the 11-bit field; 1164 bytes give 291.
  out_.PutBits(static_cast<uint32_t>(std::clamp(aac_.reservoir / 4, 0, 2047)), 11);
  out_.PutBits(0, 2);  // one raw_data_block
}

void AudioEncoderCore::WriteAacRawDataBlock(int length) {
  if (streamOutput_) WriteAdtsHeader(length);
  out_.PutBits(channels_ == 1 ? 0 : 1, 3);  // single channel or channel pair element
  out_.PutBits(0, channels_ == 1 ? 4 : 5);  // element_instance_tag (and common_window 0)
  AacWork& w = *aacWork_;
  for (int ch = 0; ch < channels_; ++ch) {
    // The first scalefactor is relative to this gain, which is why each difference below is the
    // single bit 0.
    out_.PutBits(static_cast<uint32_t>(aac_.globalGain[ch]), 8);
    out_.PutBits(0, 4);  // ics_reserved_bit, ONLY_LONG_SEQUENCE, sine window
    out_.PutBits(static_cast<uint32_t>(subbands_), 6);
    out_.PutBits(0, 1);  // predictor_data_present
    WriteAacSectionData(out_, aac_.books[ch], subbands_);
    for (int b = 0; b < subbands_; ++b)
      if (aac_.books[ch][b] != 0) out_.PutBits(0, 1);  // scalefactor difference 0
    out_.PutBits(0, 3);  // pulse, TNS and gain control data absent
    WriteAacSpectralData(out_, w.quantised[ch], aac_.bandOffsets, aac_.books[ch], subbands_);
  }
  // Adds fill until the block, with its 3-bit END, reaches `length` bytes. c is the smallest size
  // that gets there; one more byte of fill lengthens the frame by one byte, so it is not overshot.
  // The loop repeats when 256 bytes are not enough.
  while ((out_.BitsWritten() + 3 + 7) / 8 < length) {
    // A fill element of c bytes takes 7 + 8c bits (the escape count is one of its bytes).
    int c = 0;
    while (c < 256 && (out_.BitsWritten() + 7 + 3 + 8 * c + 7) / 8 < length) ++c;
    out_.PutBits(6, 3);
    if (c >= 15) {
      out_.PutBits(15, 4);
      // For c = 20 the escape is 5, which declares 15 + 5 - 1 = 19 fill bytes, the number written
      // next.
      out_.PutBits(static_cast<uint32_t>(c - 15), 8);
      for (int i = 1; i < c; ++i) out_.PutBits(0, 8);
    } else {
      out_.PutBits(static_cast<uint32_t>(c), 4);
      for (int i = 0; i < c; ++i) out_.PutBits(0, 8);
    }
  }
  out_.PutBits(7, 3);  // END
  assert(out_.BitsWritten() <= int64_t{length} * 8);
}
