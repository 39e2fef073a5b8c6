// Initialisation, frame encoding, exponents, gain search and bitstream of the WMA 2 encoder.
#include "filters/audio_encoder/codec/wma_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Allocation and release must name the same alignment, so both use this constant.
constexpr size_t kWorkAlignment = 128;

// Areas of the work buffer, each starting on a 16-byte boundary.
class WorkLayout {
 public:
  // With a null base, Take returns null pointers but still advances the offset, so the same
  // sequence of calls first measures the buffer and then hands out its areas.
  explicit WorkLayout(uint8_t* base) : base_(base) {}
  template <typename T>
  T* Take(size_t count) {
    // Rounds up to a multiple of 16, for example 30 to 32.
    offset_ = (offset_ + 15) & ~size_t{15};
    T* p = base_ ? reinterpret_cast<T*>(base_ + offset_) : nullptr;
    offset_ += count * sizeof(T);
    return p;
  }
  size_t Bytes() const { return offset_; }

 private:
  uint8_t* base_;
  size_t offset_ = 0;
};

// The width of an escaped level, which falls as the gain rises and the levels shrink. It is not
// written to the stream, so a decoder has to derive the same width from the total gain.
int GainBits(int gain) {
  if (gain < 15) return 13;
  if (gain < 32) return 12;
  if (gain < 40) return 11;
  if (gain < 45) return 10;
  return 9;
}

}  // namespace

// Every channel and table area lies inside this one block, so nothing else is released here.
WmaEncoder::~WmaEncoder() { ::operator delete(work_, std::align_val_t{kWorkAlignment}); }

std::unique_ptr<WmaEncoder> WmaEncoder::Create(const AudioCoreKernels& kernels, int channels, int sampleRate,
                                               int bitRate, int n) {
  std::unique_ptr<WmaEncoder> e(new (std::nothrow) WmaEncoder(kernels));
  // Null covers both a failed allocation and parameters that Init rejects; the partly built
  // encoder is then destroyed.
  if (!e || !e->Init(channels, sampleRate, bitRate, n)) return nullptr;
  return e;
}

// The order matters: the geometry and band edges fix the area sizes, the areas must exist before
// the table builders write to them, and the builders read the rate, bits per sample and edges set
// at the start. The transform tables rely on n being a power of two.
bool WmaEncoder::Init(int channels, int sampleRate, int bitRate, int n) {
  channels_ = channels;
  sampleRate_ = sampleRate;
  n_ = n;
  log2n_ = 0;
  while ((1 << log2n_) < n) ++log2n_;
  // The top 9 percent of the lines are never coded: n = 2048 gives 2048 - 184 = 1864.
  coefsEnd_ = n - (9 * n) / 100;
  bps_ = WmaBitsPerSample(sampleRate, bitRate, channels);
  bps1_ = WmaStereoBitsPerSample(sampleRate, bitRate, channels);
  // Sets 1 and 2 are used only from 32000 Hz up; lower rates take set 3 at any bit rate.
  if (bps1_ < 0.72f && sampleRate >= 32000)
    tableSet_ = 1;
  else if (bps1_ < 1.16f && sampleRate >= 32000)
    tableSet_ = 2;
  else
    tableSet_ = 3;
  bands_ = BuildWmaExponentBands(sampleRate, n, edges_);
  // Every band holds coefficients and the last one ends at N: a band without coefficients
  // would divide the band levels by zero and add an exponent no decoder reads.
  if (bands_ < 1 || edges_[bands_] != n) return false;
  for (int b = 0; b < bands_; ++b)
    if (edges_[b + 1] <= edges_[b]) return false;

  // The work buffer, allocated on the boundary its areas are laid out from.
  auto layout = [&](WorkLayout& w) {
    for (WmaChannel& c : ch_) {
      c.current = w.Take<int16_t>(n);
      c.previous = w.Take<int16_t>(n);
      c.exponents = w.Take<int>(kWmaMaxBands);
      c.bandLevels = w.Take<float>(kWmaMaxBands);
      c.envelope = w.Take<float>(kWmaMaxBands);
      c.previousEnvelope = w.Take<float>(kWmaMaxBands);
      c.windowed = w.Take<float>(2 * n);
      c.coefs = w.Take<float>(n);
      c.transform = w.Take<float>(n);
      c.exponentValues = w.Take<float>(kWmaMaxBands);
      // Holds a run word and a level word per coefficient. The pointer starts two words into the
      // area so that runLevel[-1], the word count, still lies inside it.
      c.runLevel = w.Take<uint16_t>(2 * n + 8) + 2;
    }
    window_ = w.Take<float>(2 * n);
    coefWeight_ = w.Take<float>(n);
    bitReverse_ = w.Take<uint16_t>(n / 2);
    preRotation_ = w.Take<float>(n);
    postRotation_ = w.Take<float>(n);
    mdct_.work = w.Take<float>(n);
  };
  // The lambda runs twice, first to measure and then to assign, so both passes take the same areas
  // in the same order. The null pointers of the first pass are replaced by the second.
  WorkLayout sizing(nullptr);
  layout(sizing);
  workBytes_ = sizing.Bytes();
  work_ = static_cast<uint8_t*>(::operator new(workBytes_, std::align_val_t{kWorkAlignment}, std::nothrow));
  if (work_ == nullptr) return false;
  // Zeroed samples and envelopes act as a silent frame before the first one.
  std::memset(work_, 0, workBytes_);
  WorkLayout areas(work_);
  layout(areas);

  // Set before SetupWmaChannels, which chooses the second channel's table from it.
  midSide_ = 0;
  gainMultiplier_ = 1.0f;
  bandwidthLimiting_ = false;
  coefNbBits_ = 9;
  escapeLimit_ = 511;
  // The first frame's header estimate in SearchWmaGain uses this gain; later frames start from the
  // gain of the frame before.
  totalGain_ = 64;
  BuildWmaTransformTables();
  BuildWmaWindow();
  SetupWmaChannels();
  SetWmaBandwidth();
  BuildWmaModelTables();
  BuildWmaBandWeights();
  return true;
}

// The tables serve a complex transform of n / 2 points. With 1024 points, index 1 maps to 512 and
// index 3 to 768.
void WmaEncoder::BuildWmaTransformTables() {
  const int n = n_, m = n / 2;
  int bits = 0;
  while ((1 << bits) < m) ++bits;
  for (int k = 0; k < m; ++k) {
    int r = 0;
    for (int b = 0; b < bits; ++b)
      if (k & (1 << b)) r |= 1 << (bits - 1 - b);
    bitReverse_[k] = static_cast<uint16_t>(r);
  }
  const double pi = 3.14159265358979323846;
  // Rotation recurrences in floats: angles -(4k + 1) pi / (4N) and -k pi / N.
  {
    const float stepCos = static_cast<float>(std::cos(pi / n)), stepSin = static_cast<float>(-std::sin(pi / n));
    float c = static_cast<float>(std::cos(pi / (4.0 * n))), s = static_cast<float>(-std::sin(pi / (4.0 * n)));
    for (int k = 0; k < m; ++k) {
      preRotation_[2 * k] = c;
      preRotation_[2 * k + 1] = s;
      // The new cosine waits in t, because the sine below still needs the old one. Each entry
      // comes from the one before, so rounding builds up along the table and direct cosines would
      // give slightly different values.
      const float t = c * stepCos - s * stepSin;
      s = c * stepSin + s * stepCos;
      c = t;
    }
  }
  {
    const float stepCos = static_cast<float>(std::cos(pi / n)), stepSin = static_cast<float>(-std::sin(pi / n));
    float c = 1.0f, s = 0.0f;
    for (int k = 0; k < m; ++k) {
      postRotation_[2 * k] = c;
      postRotation_[2 * k + 1] = s;
      const float t = c * stepCos - s * stepSin;
      s = c * stepSin + s * stepCos;
      c = t;
    }
  }
  // The descriptor keeps pointers into the work buffer, so it is valid only while that buffer
  // lives.
  mdct_.n = n;
  mdct_.bitReverse = bitReverse_;
  mdct_.preRotation = preRotation_;
  mdct_.postRotation = postRotation_;
  mdct_.startCos = static_cast<float>(std::cos(2.0 * pi / n));
  mdct_.startSin = static_cast<float>(-std::sin(2.0 * pi / n));
  mdct_.startTwoSin = 2.0f * mdct_.startSin;
}

// A sine window: the squares of entries k and k + N add up to 1, which overlapping consecutive
// blocks depends on.
void WmaEncoder::BuildWmaWindow() {
  const double pi = 3.14159265358979323846;
  const int len = 2 * n_;
  // w[k] = sin((k + 0.5) pi / (2N)): rotation from sin, cos(pi / (4N)) by pi / (2N).
  float s = static_cast<float>(std::sin(pi / (4.0 * n_))), c = static_cast<float>(std::cos(pi / (4.0 * n_)));
  const float stepSin = static_cast<float>(std::sin(pi / (2.0 * n_)));
  const float stepCos = static_cast<float>(std::cos(pi / (2.0 * n_)));
  for (int k = 0; k < len; ++k) {
    window_[k] = s;
    const float t = s * stepCos + c * stepSin;
    c = c * stepCos - s * stepSin;
    s = t;
  }
}

void WmaEncoder::SetupWmaChannels() {
  for (WmaChannel& c : ch_) {
    c.coefsEnd = coefsEnd_;
    c.coded = c.codedBefore = 0;
    c.level = c.previousLevel = 0;
  }
  SelectWmaCoefTables();
}

// Set 1 uses tables 0 and 1, set 2 tables 2 and 3, set 3 tables 4 and 5. The odd table serves only
// the side channel, so this must run again whenever midSide_ changes.
void WmaEncoder::SelectWmaCoefTables() {
  const int first = 2 * (tableSet_ - 1);
  ch_[0].table = &GetWmaCoefTable(first);
  ch_[1].table = &GetWmaCoefTable(midSide_ ? first + 1 : first);
}

// Picks the share of the spectrum to keep from the rate and the bits per sample. ApplyWmaBandwidth
// acts only on shares below 0.9, so the higher ones leave the limit at coefsEnd_.
void WmaEncoder::SetWmaBandwidth() {
  const float b = bps1_;
  float f = 1.0f;
  bool on = true;
  if (sampleRate_ >= 44100) {
    if (b > 2.33f) on = false;
    else if (b > 1.77f) f = 0.955f;
    else if (b > 1.46f) f = 0.9f;
    else if (b > 0.88f) f = 0.82f;
    else if (b > 0.59f) f = 0.625f;
    else f = 0.7f;
  } else if (sampleRate_ == 32000) {
    f = b > 1.21f ? 1.0f : b > 0.81f ? 0.95f : 0.8125f;
  } else if (sampleRate_ == 22050) {
    if (b > 0.73f) on = false;
    else f = 0.8125f;
  } else if (sampleRate_ == 11025 || sampleRate_ == 8000) {
    f = 0.89f;
  } else {
    on = false;
  }
  bandwidthLimiting_ = on;
  bandwidthFraction_ = on ? f : 1.0f;
}

// Chooses the pair whose two sums differ more, over this frame and the one before. Mid and side of
// 1000 and 100 (ratio 10) beat left and right of 600 and 500 (ratio 1.2).
void WmaEncoder::DecideWmaStereo() {
  const WmaChannel& l = ch_[0];
  const WmaChannel& r = ch_[1];
  int64_t m = 0, s = 0, sl = 0, sr = 0;
  for (int i = 0; i < n_; ++i) {
    const int a = l.current[i], b = r.current[i];
    m += std::abs(a + b) >> 1;
    s += std::abs(a - b) >> 1;
    sl += std::abs(a);
    sr += std::abs(b);
  }
  // Kept aside until EncodeFrame moves them to previousSums_ at the end of the frame.
  sums_[0] = m;
  sums_[1] = s;
  sums_[2] = sl;
  sums_[3] = sr;
  const int64_t m2 = m + previousSums_[0], s2 = s + previousSums_[1];
  const int64_t l2 = sl + previousSums_[2], r2 = sr + previousSums_[3];
  // A zero sum is settled before the ratios, which would divide by it. Identical channels and full
  // silence both end up as mid/side.
  if (m2 == 0 || s2 == 0)
    midSide_ = 1;
  else if (l2 == 0 || r2 == 0)
    midSide_ = 0;
  else
    midSide_ = static_cast<double>(std::max(m2, s2)) / static_cast<double>(std::min(m2, s2)) >
               static_cast<double>(std::max(l2, r2)) / static_cast<double>(std::min(l2, r2));
  // The silence test of each channel's block reads the level of the input it transforms.
  ch_[0].level = sl;
  ch_[1].level = sr;
  SelectWmaCoefTables();
}

// EncodeFrame may call this twice for one frame, so it leaves the samples, the levels and the
// previous envelope untouched.
void WmaEncoder::AnalyseWmaFrame() {
  for (int c = 0; c < channels_; ++c) {
    WmaChannel& ch = ch_[c];
    // The block spans the previous and the current samples, so the transform may be skipped only
    // when both are silent.
    if (ch.level == 0 && ch.previousLevel == 0) {
      std::memset(ch.transform, 0, sizeof(float) * n_);
    } else {
      kernels_.windowHalves(ch.windowed, window_, ch.current, ch.previous, n_);
      kernels_.mdct(mdct_, ch.windowed, ch.transform);
    }
    // The factor 1.0 leaves n unchanged, so the clearing starts at coefsEnd_.
    const int from = std::min(static_cast<int>(std::lrint(n_ * 1.0f)), coefsEnd_);
    for (int i = from; i < n_; ++i) ch.transform[i] = 0.0f;
  }
  if (channels_ == 2 && midSide_) {
    WmaChannel& a = ch_[0];
    WmaChannel& b = ch_[1];
    a.coded = b.coded = 0;
    for (int i = 0; i < n_; ++i) {
      // The transform is linear, so mid and side can be formed from its output: 6 and 2 become 4
      // and 2, and their sum and difference restore the pair. The left and right transforms stay
      // intact for the envelopes.
      const float mid = (a.transform[i] + b.transform[i]) * 0.5f;
      const float side = (a.transform[i] - b.transform[i]) * 0.5f;
      a.coefs[i] = mid;
      b.coefs[i] = side;
      a.coded |= mid != 0.0f;
      b.coded |= side != 0.0f;
    }
  } else {
    for (int c = 0; c < channels_; ++c) {
      WmaChannel& ch = ch_[c];
      std::memcpy(ch.coefs, ch.transform, sizeof(float) * n_);
      ch.coded = 0;
      for (int i = 0; i < n_; ++i) ch.coded |= ch.coefs[i] != 0.0f;
    }
  }
  for (int c = 0; c < channels_; ++c) ch_[c].codedBefore = ch_[c].coded;
  if (channels_ == 1) {
    AnalyseWmaMono(ch_[0]);
  } else {
    AnalyseWmaChannel(ch_[0]);
    AnalyseWmaChannel(ch_[1]);
    // Coupling compares the two envelopes, so both channels must be analysed first.
    CoupleWmaStereo();
  }
}

// Turns the band levels into integer exponents and scales the coefficients to match, ahead of the
// gain search.
void WmaEncoder::QuantizeWmaExponents(WmaChannel& c) {
  int* q = c.exponents;
  auto limitToPrevious = [&] {
    // The differences are coded from a start value of 36, the same in HeaderBits and
    // WriteWmaFrameHeader, and each must stay within 60 either way.
    int previous = 36;
    for (int b = 0; b < bands_; ++b) {
      if (q[b] < previous - 60) q[b] = previous - 60;
      if (q[b] > previous + 60) q[b] = previous + 60;
      previous = q[b];
    }
  };
  for (int b = 0; b < bands_; ++b) {
    const float e = c.bandLevels[b] > 1e-30f ? c.bandLevels[b] : 1e-30f;
    // The level is a power and the value used is 10^(q / 16), its fourth root: 1e10 gives q = 40
    // and a value of 316.
    q[b] = static_cast<int>(std::lrint(4.0f * std::log10(e)));
  }
  limitToPrevious();
  auto values = [&] {
    float top = 0.0f;
    for (int b = 0; b < bands_; ++b) {
      c.exponentValues[b] = std::pow(10.0f, static_cast<float>(q[b]) / 16.0f);
      if (c.exponentValues[b] > top) top = c.exponentValues[b];
    }
    return top;
  };
  float top = values();
  if (top > 65535.0f) {
    // Lowers all bands together to bring the largest value under 65535. A top of q = 80 (100000)
    // gives 2.9, so the shift is 3 and the top becomes q = 77 (64938).
    const int shift = static_cast<int>(16.0f * std::log10(top / 65535.0f)) + 1;
    for (int b = 0; b < bands_; ++b) q[b] -= shift;
    // The shift moves the first band away from the fixed start value, so the limits are applied
    // again.
    limitToPrevious();
    top = values();
  }
  // A decoder's exponent table starts at -60; lower values cannot be coded. Raising a value
  // to -60 keeps every difference within the codebook's range.
  bool raised = false;
  for (int b = 0; b < bands_; ++b)
    if (q[b] < -60) {
      q[b] = -60;
      raised = true;
    }
  if (raised) top = values();
  for (int b = 0; b < bands_; ++b) {
    // Bands below the top are scaled up, so the one shared gain quantises them more finely. A band
    // 16 steps under the top is multiplied by 10.
    const float scale = top / c.exponentValues[b];
    const int end = std::min(edges_[b + 1], coefsEnd_);
    for (int i = edges_[b]; i < end; ++i) c.coefs[i] *= scale;
  }
}

void WmaEncoder::ApplyWmaBandwidth() {
  if (!bandwidthLimiting_ || !(bandwidthFraction_ < 0.9f)) return;
  int from = std::min(static_cast<int>(std::lrint(n_ * bandwidthFraction_)), coefsEnd_);
  if (from < 0) from = 0;
  for (int c = 0; c < channels_; ++c)
    for (int i = from; i < n_; ++i) ch_[c].coefs[i] = 0.0f;
}

// A first guess from the mean magnitude and the bits available. With 3728 coefficients, a sum of
// 200000 and 5000 bits, d is 3695 and the gain 41. Every result lies between 1 and 257, inside the
// range the search can try.
int WmaEncoder::EstimateWmaGain(int coefBits) const {
  double sum = 0.0;
  int count = 0;
  for (int c = 0; c < channels_; ++c) {
    if (!ch_[c].coded) continue;
    for (int i = 0; i < ch_[c].coefsEnd; ++i) sum += std::fabs(ch_[c].coefs[i]);
    count += ch_[c].coefsEnd;
  }
  if (count == 0) return 1;
  const double d = coefBits - 0.35 * count;
  if (d < 1.0) return 65;
  const double g = std::ceil(20.0 * std::log10(2.0 * sum / d));
  // Also catches a sum of zero, whose logarithm is minus infinity.
  if (g < 1.0) return 2;
  if (g > 258.0) return 257;
  return static_cast<int>(g);
}

// Has to count exactly what WriteWmaFrameHeader writes, or the gain search would misjudge the
// space left.
int WmaEncoder::HeaderBits(int gain) const {
  int bits = channels_ == 2 ? 3 : 1;
  bool any = false;
  for (int c = 0; c < channels_; ++c) any |= ch_[c].coded != 0;
  if (!any) return bits;
  // Groups of 7 bits, where 127 means that another follows: gain 127 takes one group, gain 128
  // takes two.
  bits += 7 * ((gain - 1) / 127 + 1);
  for (int c = 0; c < channels_; ++c) {
    if (!ch_[c].coded) continue;
    int previous = 36;
    for (int b = 0; b < bands_; ++b) {
      bits += WmaExponentBits(ch_[c].exponents[b] - previous);
      previous = ch_[c].exponents[b];
    }
  }
  return bits;
}

// Mirrors the three cases of WriteWmaRunLevel; a change to one needs the same change in the other.
int WmaEncoder::CountRunLevelBits(const WmaChannel& c) const {
  const WmaCoefTable& t = *c.table;
  const int words = c.runLevel[-1];
  // The escape code, then the level, the run and a sign bit. The level's width depends on the
  // gain, so SetGain must come first.
  const int escapeBits = t.bits[0] + coefNbBits_ + log2n_ + 1;
  int bits = 0;
  for (int w = 0; w < words; w += 2) {
    const int run = c.runLevel[w], level = c.runLevel[w + 1] & 0x7FFF;
    // A zero level uses the code of entry 1 and carries no sign bit.
    if (level == 0) {
      bits += t.bits[1];
    } else if (level < t.levels && run < t.levelStart[level + 2] - t.levelStart[level + 1]) {
      bits += t.bits[t.levelStart[level + 1] + run] + 1;
    } else {
      bits += escapeBits;
    }
  }
  return bits;
}

// Keeps the multiplier, the escape width and the level limit in step. Gain 40 gives a multiplier
// of 100, 10 bits and a limit of 1023.
void WmaEncoder::SetGain(int gain) {
  gainMultiplier_ = static_cast<float>(std::pow(10.0, 0.05 * gain));
  totalGain_ = gain;
  coefNbBits_ = GainBits(gain);
  escapeLimit_ = (1 << coefNbBits_) - 1;
  overflow_ = 0;
}

// With both flags at zero the header ends after the flags and no coefficients follow, so the frame
// is silent.
void WmaEncoder::ClearCoded() {
  for (WmaChannel& c : ch_) c.coded = 0;
}

// Looks for the smallest gain whose frame fits. lowGain is the highest gain found too large and
// highGain the lowest found to fit; each new trial falls strictly between them. On success the
// run-level data, the multiplier and the escape width all belong to the final gain.
void WmaEncoder::SearchWmaGain(int frameBits) {
  const int b = frameBits;
  int h = HeaderBits(totalGain_);
  if (h < 0 || h >= b) {
    ClearCoded();
    return;
  }
  bool any = false;
  for (int c = 0; c < channels_; ++c) {
    // A high gain can quantise a channel to nothing and clear its flag; the saved flag lets a
    // later, lower gain try that channel again.
    ch_[c].codedBefore = ch_[c].coded;
    any |= ch_[c].coded != 0;
  }
  if (!any) return;
  int g = EstimateWmaGain(b - h);
  // Both limits lie outside the usable gains 1 to 258 and stand for ends not yet tried.
  int lowGain = 0, highGain = 259;
  double lowBits = 8.0 * b + 8.0, highBits = 1.0;
  double lowLn = std::log(lowBits), highLn = std::log(highBits);
  const double k = 20.0 / std::log(10.0);
  int iterations = 0;
  bool first = true;
  while (iterations < 60) {
    SetGain(g);
    int coefBits = 0;
    for (int c = 0; c < channels_; ++c) {
      WmaChannel& ch = ch_[c];
      if (!ch.codedBefore) continue;
      WmaQuantiser q{gainMultiplier_, escapeLimit_, 0};
      WmaRunLevelBlock block{ch.coefs, ch.coefsEnd, ch.runLevel, 0};
      kernels_.quantiseRunLevel(&q, &block);
      ch.coded = block.coded;
      // This gain cannot be used, so the remaining channels are skipped. The size is then set to
      // 8b + 8, which is over any target.
      if (q.overflow) {
        overflow_ = 1;
        break;
      }
      coefBits += CountRunLevelBits(ch);
    }
    h = overflow_ ? 0 : HeaderBits(g);
    if (h >= b) {
      ClearCoded();
      return;
    }
    // The whole frame is rounded up to bytes: a header of 100 bits and 1001 coefficient bits make
    // 1104, leaving t = 1004.
    const int t = overflow_ ? 8 * b + 8 - h : ((h + coefBits + 7) & ~7) - h;
    const int target = b - h;
    const bool fits = t <= target;
    // The gain just below failed, or this is gain 1, so no smaller one remains.
    if (fits && g == lowGain + 1) return;
    if (!fits && g == highGain - 1) {
      if (g >= 258) {
        ClearCoded();
        return;
      }
      // The gain above is known to fit, but the buffers hold the data of this one, so it is coded
      // again and then accepted by the test above.
      lowGain = g;
      ++g;
      continue;
    }
    const double lnT = std::log(static_cast<double>(t > 1 ? t : 1));
    const double lnTarget = std::log(static_cast<double>(target));
    double d;
    if (first) {
      // No second point exists yet, so size is taken as inversely proportional to the multiplier:
      // twice the target gives a step of 6.
      d = k * (lnT - lnTarget);
    } else {
      // Interpolates the logarithm of the size towards the bracket end whose size is closer to the
      // target, or towards the high end while no low one has been tried.
      bool useHigh = lowGain == 0 || std::fabs(highBits - target) < std::fabs(lowBits - target);
      const int refGain = useHigh ? highGain : lowGain;
      const double refLn = useHigh ? highLn : lowLn;
      const double num = (lnTarget - lnT) * (refGain - g), den = refLn - lnT;
      // A nearly flat line or a jump of more than 64 steps is replaced by a fixed step of 16.
      if (std::fabs(den) <= 0.0001 || std::fabs(num) > 64.0 * std::fabs(den))
        d = t >= target ? 16.0 : -16.0;
      else
        d = num / den;
    }
    first = false;
    // The step must lead towards the target: down when bits are left over, up when there are too
    // many.
    if (t < target && d > 0.0) d = -8.0;
    if (t > target && d < 0.0) d = 8.0;
    if (t > target) {
      lowGain = g;
      lowBits = t;
      lowLn = lnT;
    } else {
      highGain = g;
      highBits = t;
      highLn = lnT;
    }
    int next = g + static_cast<int>(std::ceil(d - 0.1));
    // Staying strictly inside the bracket narrows it with each trial and prevents repeating one.
    if (next < lowGain + 1) next = lowGain + 1;
    if (next > highGain - 1) next = highGain - 1;
    g = next;
    ++iterations;
  }
  ClearCoded();
}

void WmaEncoder::WriteWmaFrameHeader(AudioBitWriter& out) const {
  bool any = false;
  if (channels_ == 2) out.PutBits(static_cast<uint32_t>(midSide_), 1);
  for (int c = 0; c < channels_; ++c) {
    out.PutBits(ch_[c].coded ? 1 : 0, 1);
    any |= ch_[c].coded != 0;
  }
  if (!any) return;
  // Gain 200 is written as 127 followed by 72.
  for (int v = (totalGain_ - 1) / 127; v > 0; --v) out.PutBits(127, 7);
  out.PutBits(static_cast<uint32_t>((totalGain_ - 1) % 127), 7);
  for (int c = 0; c < channels_; ++c) {
    if (!ch_[c].coded) continue;
    int previous = 36;
    for (int b = 0; b < bands_; ++b) {
      const int d = ch_[c].exponents[b] - previous;
      out.PutBits(WmaExponentCode(d), WmaExponentBits(d));
      previous = ch_[c].exponents[b];
    }
  }
}

void WmaEncoder::WriteWmaRunLevel(AudioBitWriter& out, const WmaChannel& c) const {
  const WmaCoefTable& t = *c.table;
  const int words = c.runLevel[-1];
  for (int w = 0; w < words; w += 2) {
    // Bit 15 of the level word is the sign and the lower 15 bits are the magnitude.
    const int run = c.runLevel[w], word = c.runLevel[w + 1], level = word & 0x7FFF;
    const uint32_t sign = (word & 0x8000) ? 1 : 0;
    if (level == 0) {
      out.PutBits(t.code[1], t.bits[1]);
    } else if (level < t.levels && run < t.levelStart[level + 2] - t.levelStart[level + 1]) {
      const int index = t.levelStart[level + 1] + run;
      out.PutBits(t.code[index], t.bits[index]);
      out.PutBits(sign, 1);
    } else {
      out.PutBits(t.code[0], t.bits[0]);
      out.PutBits(static_cast<uint32_t>(level), coefNbBits_);
      out.PutBits(static_cast<uint32_t>(run), log2n_);
      out.PutBits(sign, 1);
    }
  }
}

// Encodes one block of n samples per channel. The stereo choice and levels come first, then
// analysis, exponents, gain search and writing; the history moves on last, because the analysis
// still needs the previous block.
void WmaEncoder::EncodeFrame(const int16_t* samples, int frameBits, AudioEncoderOutputSink* sink) {
  kernels_.splitChannels(samples, ch_[0].current, ch_[1].current, n_, channels_);
  if (channels_ == 2) {
    DecideWmaStereo();
  } else {
    bool any = false;
    for (int i = 0; i < n_ && !any; ++i) any = ch_[0].current[i] != 0;
    // Only zero or non-zero matters here, so the scan stops at the first sample that is not
    // silent.
    ch_[0].level = any ? 32767 : 0;
  }
  gainMultiplier_ = 1.0f;
  AnalyseWmaFrame();
  // Mid and side share their band levels, which suits them badly when their costs differ by more
  // than 4. The frame is analysed again as left and right, with the second channel's table chosen
  // anew.
  if (channels_ == 2 && midSide_ && stereoCostRatio_ > 4.0f) {
    midSide_ = 0;
    SelectWmaCoefTables();
    AnalyseWmaFrame();
  }
  for (int c = 0; c < channels_; ++c) QuantizeWmaExponents(ch_[c]);
  ApplyWmaBandwidth();
  SearchWmaGain(frameBits);

  // Without a buffer nothing is written and a length of 0 is delivered, yet the history still
  // advances for the next frame.
  uint8_t* buffer = sink != nullptr ? sink->GetBuffer() : nullptr;
  int32_t length = 0;
  if (buffer != nullptr) {
    AudioBitWriter out;
    out.Start(buffer);
    WriteWmaFrameHeader(out);
    for (int c = 0; c < channels_; ++c)
      if (ch_[c].coded) WriteWmaRunLevel(out, ch_[c]);
    length = frameBits / 8;
    const int32_t written = out.BytesWritten();
    // Zero bytes fill whatever the gain search left unused, so each written frame is delivered at
    // its full length.
    if (written < length) std::memset(buffer + written, 0, static_cast<size_t>(length - written));
    out.Stop();
  }
  if (sink != nullptr) sink->Deliver(length);

  for (int c = 0; c < channels_; ++c) {
    WmaChannel& ch = ch_[c];
    // Exchanging pointers makes this frame the history without copying; the older areas are
    // overwritten by the next frame.
    std::swap(ch.current, ch.previous);
    std::swap(ch.envelope, ch.previousEnvelope);
    ch.previousLevel = ch.level;
  }
  for (int i = 0; i < 4; ++i) previousSums_[i] = sums_[i];
}
