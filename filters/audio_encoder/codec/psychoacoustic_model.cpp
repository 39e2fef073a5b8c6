/*
 * Computes the signal-to-mask ratio in dB of each subband, either from a spectrum analysis or from
 * a fixed curve. Reset has to run before ComputeSmr, because it prepares the tables, window and
 * sample history. In mode 1 each channel passes through the ring, the windowed transform, the
 * tonal and non-tonal search, decimation and finally the threshold sum. These stages hand data on
 * through power_, kind_ and maskerPower_, which they rewrite in place and which the channels
 * share, so neither the stages nor the channels can be reordered or interleaved freely.
 */
#include "filters/audio_encoder/codec/psychoacoustic_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "filters/audio_encoder/codec/mpeg_audio_tables.h"

// One value per subband, falling with frequency; mode 3 blends it with the measured levels, and
// the other modes without analysis use it as it is.
const float kFixedSmrDb[32] = {30, 25, 20, 20, 15, 15, 15, 15, 10, 10, 10,  10,  6,   6,   6,   3,
                               3,  3,  0,  0,  -15, -30, -50, -90, -95, -95, -95, -95, -95, -95, -95, -95};

namespace {

// Marks a spectral line whose power a masker has already taken, and keeps sums above zero so that
// their logarithm is finite.
constexpr float kFloor = 1e-15f;
constexpr double kLog2Of10Over10 = 0.33219280948873625;  // 10^(x/10) = 2^(x * this)

// 2^((i - 128) / 128), i = 0..256: with it dB values turn into power without a pow call.
struct PowerOfTwoTable {
  // The 257th entry is needed because a fraction close to 1 rounds up to 128/128 and then reads
  // index 256, which holds 2.
  float t[257];
  PowerOfTwoTable() {
    for (int i = 0; i <= 256; ++i) t[i] = static_cast<float>(std::exp2((i - 128) / 128.0));
  }
};
const PowerOfTwoTable& PowTable() {
  static const PowerOfTwoTable table;  // filled once per process, thread-safely
  return table;
}

// 10^(db / 10): the integer part of y = db log2(10) / 10 goes into the exponent, the fraction,
// rounded to 1/128, is looked up.
inline float DbToPower(float db, const float* pow2) {
  const float y = db * static_cast<float>(kLog2Of10Over10);
  int exponent = static_cast<int>(y);  // floor without a library call
  // The cast truncates towards zero, so a negative y that is not whole needs one step down to
  // reach its floor.
  if (static_cast<float>(exponent) > y) --exponent;
  const int frac = static_cast<int>((y - static_cast<float>(exponent)) * 128.0f + 0.5f) + 128;
  const float t = pow2[frac];
  // The bit pattern built below can only express normal powers of two, so exponents at the ends of
  // the range go through ldexp.
  if (exponent <= -126 || exponent >= 127) return std::ldexp(t, exponent);
  const uint32_t bits = static_cast<uint32_t>(exponent + 127) << 23;
  float scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return t * scale;
}

}  // namespace

std::unique_ptr<PsychoacousticModel> PsychoacousticModel::Create(KernelLevel level) {
  // Fills the power table here, so that the first analysed frame does not have to.
  PowTable();
  // The 3DNow! level's stages are the plain ones here.
  if (level != KernelLevel::Sse) level = KernelLevel::Plain;
  const PsyFftStages stages = level == KernelLevel::Sse ? psy_model_sse::FftStages : psy_model_plain::FftStages;
  // If the allocation fails, the result is a null pointer rather than an exception.
  return std::unique_ptr<PsychoacousticModel>(new (std::nothrow) PsychoacousticModel(level, stages));
}

namespace psy_model_plain {

void FftStages(float* re, float* im, const float* twCos, const float* twSin) { StagesFrom(re, im, twCos, twSin, 256); }

// Runs the butterfly stages from span firstSpan, a power of two up to 256, down to 1. The results
// are left in bit-reversed order, which PowerSpectrum undoes through bitReverse_.
void StagesFrom(float* re, float* im, const float* twCos, const float* twSin, int firstSpan) {
  for (int half = firstSpan; half >= 1; half >>= 1) {
    // The factors of all spans lie in one array, those of span half starting at half - 1: span 1
    // uses index 0, span 2 uses 1 and 2, and span 256 uses 255 to 510.
    const float* c = twCos + half - 1;
    const float* s = twSin + half - 1;
    for (int base = 0; base < 512; base += 2 * half)
      for (int j = 0; j < half; ++j) {
        const int a = base + j, b = a + half;
        // The differences must be taken before the sums overwrite re[a] and im[a].
        const float tr = re[a] - re[b], ti = im[a] - im[b];
        re[a] += re[b];
        im[a] += im[b];
        re[b] = tr * c[j] - ti * s[j];
        im[b] = tr * s[j] + ti * c[j];
      }
  }
}

}  // namespace psy_model_plain

void PsychoacousticModel::Reset(const PsyStreamInfo& info) {
  info_ = info;
  subbandLimit_ = 32;
  // A bandwidth of 15000 Hz at 48000 Hz gives q = 15000 * 32 / 24000 = 20 and a limit of 21, so
  // the subband holding the cutoff is still included. A bandwidth of 0, one at or above half the
  // sampling rate, or one narrower than a single subband leaves all 32.
  if (info.bandwidthHz > 0 && info.bandwidthHz < info.sampleRate / 2) {
    const int q = info.bandwidthHz * 32 / (info.sampleRate / 2);
    subbandLimit_ = q == 0 ? 32 : q + 1;
  }
  tables_ = GetPsyRateTables(info.id, info.samplingIndex);
  for (int i = 0; i < tables_.entryCount; ++i)
    thresholdPower_[i] = static_cast<float>(std::exp2(tables_.entries[i].thresholdDb * kLog2Of10Over10));
  // Every line maps to the table entry at or above it.
  for (int i = 1; i < tables_.entryCount; ++i)
    for (int j = tables_.entries[i - 1].line; j <= tables_.entries[i].line && j < kLines; ++j) lineEntry_[j] = static_cast<int16_t>(i);
  for (int j = tables_.entries[tables_.entryCount - 1].line + 1; j < kLines; ++j)
    lineEntry_[j] = static_cast<int16_t>(tables_.entryCount - 1);
  // Groups the table entries by subband, 16 spectral lines each, so that subband sb owns
  // entryOrder_ from subbandStart_[sb] up to subbandStart_[sb + 1]; equal starts mean that it has
  // no entry. Sorting by ascending threshold lets SmrFromThresholds meet low candidates early and
  // abandon the others sooner.
  int ordered = 0;
  for (int sb = 0; sb < 32; ++sb) {
    subbandStart_[sb] = static_cast<int16_t>(ordered);
    for (int i = 1; i < tables_.entryCount; ++i)
      if (tables_.entries[i].line / 16 == sb) entryOrder_[ordered++] = static_cast<int16_t>(i);
    std::stable_sort(entryOrder_ + subbandStart_[sb], entryOrder_ + ordered,
                     [this](int16_t a, int16_t b) { return thresholdPower_[a] < thresholdPower_[b]; });
  }
  subbandStart_[32] = static_cast<int16_t>(ordered);
  const double pi = 3.14159265358979323846;
  // A Hann window with power correction sqrt(8/3). As 1 - cos is twice the Hann value, 2^-11
  // amounts to dividing by the length 1024, and 2^-15 scales 16-bit samples to the range of ±1.
  for (int n = 0; n < kFftSize; ++n)
    window_[n] = static_cast<float>((1.0 - std::cos(2.0 * pi * n / kFftSize)) * std::sqrt(8.0 / 3.0) *
                                    std::ldexp(1.0, -11) * std::ldexp(1.0, -15));
  // Factors for splitting the 512-point complex result into the 1024-point real spectrum; the
  // negative sine belongs to the forward transform.
  for (int k = 0; k < kFftSize / 2; ++k) {
    cosTable_[k] = static_cast<float>(std::cos(2.0 * pi * k / kFftSize));
    sinTable_[k] = static_cast<float>(-std::sin(2.0 * pi * k / kFftSize));
  }
  for (int half = 256; half >= 1; half >>= 1)
    for (int j = 0; j < half; ++j) {
      twCos_[half - 1 + j] = static_cast<float>(std::cos(pi * j / half));
      twSin_[half - 1 + j] = static_cast<float>(-std::sin(pi * j / half));
    }
  for (int i = 0; i < kFftSize / 2; ++i) {
    int r = 0;
    // Reverses 9 bits because the transform has 512 = 2^9 points: 1 becomes 256 and 3 becomes 384.
    for (int b = 0; b < 9; ++b) r |= ((i >> b) & 1) << (8 - b);
    bitReverse_[i] = static_cast<int16_t>(r);
  }
  // With the ring cleared, the start does not affect the result, but it must be even, because
  // AnalyseChannel reads samples in pairs and checks for the wrap only after each pair.
  ringPosition_ = 256;
  std::memset(ring_, 0, sizeof(ring_));
}

// Mode 1 writes only the first info_.subbands ratios of a channel, while the other modes fill all
// 32 before adjusting them.
void PsychoacousticModel::ComputeSmr(const int16_t (*planes)[1152], const uint8_t (*scalefactors)[32][3],
                                     float (*smr)[32]) {
  const int subbands = info_.subbands;
  float scfLevel[2][32] = {};
  if (info_.psyMode != 0)
    for (int ch = 0; ch < info_.channels; ++ch)
      for (int sb = 0; sb < subbands; ++sb) {
        const uint8_t* s = scalefactors[ch][sb];
        // A smaller index means a larger scalefactor, so this picks the loudest of the three
        // parts.
        const int smallest = std::min({s[0], s[1], s[2]});
        const double scf = kLayer2Scalefactor[smallest] * 32768.0;
        // The level is a power in squared 16-bit units, like power_, lowered by 10 dB through the
        // division. Index 3, a scalefactor of 1, gives 2^30 / 10.
        scfLevel[ch][sb] = static_cast<float>(scf * scf / 10.0);
      }
  if (info_.psyMode == 1) {
    for (int ch = 0; ch < info_.channels; ++ch) AnalyseChannel(ch, planes[ch], scfLevel[ch], smr[ch]);
    // Moves on only after the last channel, since every channel writes its samples at the same
    // position; advancing inside the loop would misplace the second channel.
    ringPosition_ = (ringPosition_ + 1152) % kRingSize;
    return;
  }
  for (int ch = 0; ch < info_.channels; ++ch) {
    std::memcpy(smr[ch], kFixedSmrDb, sizeof(kFixedSmrDb));
    if (info_.psyMode != 3) continue;
    const int limit = std::min(subbandLimit_, subbands);
    for (int sb = limit; sb < subbands; ++sb) smr[ch][sb] = -95.0f;
    if (limit == 0) continue;
    const float pmax = *std::max_element(scfLevel[ch], scfLevel[ch] + limit);
    const float pmin = *std::min_element(scfLevel[ch], scfLevel[ch] + limit);
    // Maps the levels linearly to -95 to 30 dB and mixes them 20 to 80 with the fixed curve. In
    // subband 0 the loudest level gives 24 + 6 = 30 and the quietest 24 - 19 = 5. Equal levels
    // keep the fixed curve, which also avoids dividing by zero.
    if (pmax > pmin)
      for (int sb = 0; sb < limit; ++sb)
        smr[ch][sb] = 0.8f * kFixedSmrDb[sb] + 0.2f * ((scfLevel[ch][sb] - pmin) * 125.0f / (pmax - pmin) - 95.0f);
  }
}

// The block read back consists of 192 samples of history and the first 832 of this frame, so the
// ring must keep at least 192 samples besides the 1152 just written.
void PsychoacousticModel::AnalyseChannel(int ch, const int16_t* plane, const float* scfLevel, float* smr) {
  int32_t* ring = ring_[ch];
  for (int i = 0, at = ringPosition_; i < 1152; ++i) {
    ring[at] = plane[i];
    if (++at == kRingSize) at = 0;
  }
  // 1024 samples from 192 before the frame's first sample (the ring holds an even count, so
  // a sample pair never straddles the wrap).
  int at = (ringPosition_ - 192 + kRingSize) % kRingSize;
  for (int n = 0; n < kFftSize / 2; ++n) {
    // Even samples become real parts and odd samples imaginary parts, so a half-size complex
    // transform covers all 1024 real values.
    re_[n] = static_cast<float>(ring[at]) * window_[2 * n];
    im_[n] = static_cast<float>(ring[at + 1]) * window_[2 * n + 1];
    if ((at += 2) == kRingSize) at = 0;
  }
  PowerSpectrum(ch);

  // Has to be measured before FindTonalComponents, which starts overwriting power_ with kFloor.
  // The scalefactor level acts as a lower bound for the spectral sum.
  float subbandLevelDb[32];
  for (int sb = 0; sb < info_.subbands; ++sb) {
    double sum = kFloor;
    for (int j = 0; j < 16; ++j) sum += power_[sb * 16 + j];
    subbandLevelDb[sb] = static_cast<float>(10.0 * std::log10(std::max(sum, double{scfLevel[sb]})));
  }
  FindTonalComponents();
  FindNonTonalComponents();
  DecimateMaskers();
  SmrFromThresholds(subbandLevelDb, smr);
}

// The 1024-point spectrum of the real windowed block through a 512-point complex transform of
// its even and odd samples (radix-2 decimation in frequency, in place), split afterwards.
void PsychoacousticModel::PowerSpectrum(int) {
  constexpr int kHalf = kFftSize / 2;
  fftStages_(re_, im_, twCos_, twSin_);
  const float scale = std::ldexp(1.0f, 30);
  for (int k = 0; k < kLines; ++k) {
    const int p = bitReverse_[k], q = bitReverse_[(kHalf - k) & (kHalf - 1)];
    const float ar = re_[p], ai = im_[p], br = re_[q], bi = im_[q];
    // Even part (C[k] + conj C[N/2 - k]) / 2 and odd part (C[k] - conj C[N/2 - k]) / 2i.
    const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
    const float orr = 0.5f * (ai + bi), oi = 0.5f * (br - ar);
    const float wr = cosTable_[k], wi = sinTable_[k];
    const float xr = er + wr * orr - wi * oi, xi = ei + wr * oi + wi * orr;
    // Multiplying by 2^30 undoes the 2^-15 of the window, squared. The lower bound becomes about
    // 1e-11, which stays above kFloor, so a silent line is not mistaken for one already taken.
    power_[k] = std::max(xr * xr + xi * xi, 1e-20f) * scale;
  }
}

void PsychoacousticModel::FindTonalComponents() {
  std::memset(kind_, 0, sizeof(kind_));
  float* p = power_;
  for (int k = 2; k < 500; ++k) {
    // The strict test on the left and the loose one on the right make two equal neighbours count
    // as one peak, at the lower line.
    if (!(p[k] > p[k - 1] && p[k] >= p[k + 1])) continue;
    const int reach = k < 63 ? 2 : k < 127 ? 3 : k < 255 ? 6 : 12;
    bool tonal = true;
    if (k != 2) {
      const float limit = 0.19952623f * p[k];  // 7 dB below the peak
      for (int j = 2; j <= reach && tonal; ++j)
        if (p[k + j] > limit || (k - j >= 0 && p[k - j] > limit)) tonal = false;
    }
    if (!tonal) continue;
    kind_[k] = 1;
    // The three lines are summed before the loop below clears the neighbours, which keeps their
    // power out of the non-tonal sums. The peak line keeps its value and is excluded there by its
    // kind of 1.
    maskerPower_[k] = p[k - 1] + p[k] + p[k + 1];
    for (int j = -reach; j <= reach; ++j)
      if (j != 0 && k + j >= 0 && k + j < kLines) p[k + j] = kFloor;
  }
}

// Gathers what the tonal search left in each critical band into one masker of kind 2, placed at
// the power-weighted centre of the band.
void PsychoacousticModel::FindNonTonalComponents() {
  const int16_t* b = tables_.bandBoundaries;
  for (int band = 0; band + 1 < tables_.boundaryCount; ++band) {
    const int lo = b[band], hi = b[band + 1];
    double sum = kFloor, weighted = 0.0;
    bool added = false;
    for (int j = lo; j < hi; ++j) {
      if (kind_[j] == 1 || power_[j] <= kFloor) continue;
      sum += power_[j];
      weighted += power_[j] * (j - lo);
      power_[j] = kFloor;
      added = true;
    }
    int at = added ? lo + static_cast<int>(std::floor(weighted / sum)) : (lo + hi) / 2;
    if (kind_[at] == 1) at = (at + 1 < kLines && kind_[at + 1] == 1) ? at + 1 : at - 1;
    if (at < 0 || at >= kLines || kind_[at] == 1) continue;
    kind_[at] = 2;
    maskerPower_[at] = static_cast<float>(sum);
  }
}

void PsychoacousticModel::DecimateMaskers() {
  int lastTonal = -1;
  for (int k = 0; k < kLines; ++k) {
    if (kind_[k] == 0) continue;
    if (maskerPower_[k] < thresholdPower_[lineEntry_[k]]) {
      kind_[k] = 0;
      continue;
    }
    // From here on the survivor's value is in dB, so the comparison with the threshold power has
    // to come first.
    maskerPower_[k] = 10.0f * std::log10(maskerPower_[k]);
    if (kind_[k] != 1) continue;
    if (lastTonal >= 0 &&
        tables_.entries[lineEntry_[k]].bark - tables_.entries[lineEntry_[lastTonal]].bark < 0.5) {
      // Only the louder of two close tonal maskers survives, and on a tie the lower line stays.
      // Comparing with the last survivor is enough because lines are visited in ascending order.
      if (maskerPower_[k] > maskerPower_[lastTonal]) {
        kind_[lastTonal] = 0;
      } else {
        kind_[k] = 0;
        continue;
      }
    }
    lastTonal = k;
  }
}

void PsychoacousticModel::SmrFromThresholds(const float* subbandLevelDb, float* smr) {
  // The maskers in line order (so in critical-band rate order), with what each contributes
  // computed once: rate z, level X (dB), the masking index and the slopes of its function.
  struct Masker {
    float z, x, av, lowerSlope, upperSlope;
  };
  Masker maskers[kLines];
  int count = 0;
  for (int k = 0; k < kLines; ++k) {
    if (kind_[k] == 0) continue;
    Masker& m = maskers[count++];
    m.z = static_cast<float>(tables_.entries[lineEntry_[k]].bark);
    m.x = maskerPower_[k];
    // The masking index depends on the kind: at 10 Bark a tonal masker gets -8.775 dB and a
    // non-tonal one -3.775 dB, so noise masks more strongly at equal level.
    m.av = kind_[k] == 1 ? -6.025f - 0.275f * m.z : -2.025f - 0.175f * m.z;
    m.lowerSlope = 0.4f * m.x + 6.0f;
    // Louder masking spreads further upwards: 40 dB falls by 11 dB per Bark, 80 dB by only 5.
    m.upperSlope = 17.0f - 0.15f * m.x;
  }
  float minimum[32];
  // Subbands without a table entry keep this start value, which amounts to a threshold of about
  // 90.3 dB.
  for (float& m : minimum) m = std::ldexp(1.0f, 30);
  const bool lowered = info_.bitrateKbps / info_.channels >= 96;
  const float* pow2 = PowTable().t;
  // From 96 kbit/s per channel on, the threshold in quiet is lowered by 12 dB, a factor of
  // 10^-1.2.
  const float lowering = lowered ? 0.06309573f : 1.0f;
  const int limit = std::min(subbandLimit_, info_.subbands);
  // The minimum of a subband does not depend on the order its entries are visited in, and an
  // entry whose sum has passed the minimum so far cannot become it: it stops adding.
  for (int sb = 0; sb < limit; ++sb) {
    const int begin = subbandStart_[sb], end = subbandStart_[sb + 1];
    if (begin == end) continue;
    // Maskers that can reach any entry of the subband: -3 <= z(i) - z(j) < 8.
    const float zLow = static_cast<float>(tables_.entries[entryOrder_[begin]].bark);
    // The entries are ordered by threshold, not by rate, so both ends of the rate range have to be
    // searched for.
    float zMin = zLow, zMax = zLow;
    for (int n = begin; n < end; ++n) {
      const float z = static_cast<float>(tables_.entries[entryOrder_[n]].bark);
      zMin = std::min(zMin, z);
      zMax = std::max(zMax, z);
    }
    // For entries between 10 and 11 Bark this skips maskers up to 2 Bark, and the next loop stops
    // at the first one above 14. Both rely on the maskers being in ascending rate order.
    int first = 0;
    while (first < count && zMin - maskers[first].z >= 8.0f) ++first;
    int last = first;
    while (last < count && zMax - maskers[last].z >= -3.0f) ++last;
    for (int n = begin; n < end; ++n) {
      const int i = entryOrder_[n];
      const float zi = static_cast<float>(tables_.entries[i].bark);
      float sum = thresholdPower_[i] * lowering;
      // Contributions are positive, so the sum can only grow and stopping early cannot change the
      // minimum.
      for (int j = first; j < last && sum <= minimum[sb]; ++j) {
        const Masker& m = maskers[j];
        const float dz = zi - m.z;
        if (dz < -3.0f || dz >= 8.0f) continue;
        float vf;
        // The pieces meet at -1, 0 and 1 Bark. For an 80 dB masker, dz = -2 gives -17 - 38 = -55
        // dB and dz = 2 gives -5 - 17 = -22 dB.
        if (dz < -1.0f) vf = 17.0f * (dz + 1.0f) - m.lowerSlope;
        else if (dz < 0.0f) vf = m.lowerSlope * dz;
        else if (dz < 1.0f) vf = -17.0f * dz;
        else vf = -(dz - 1.0f) * m.upperSlope - 17.0f;
        const float lt = m.x + m.av + vf;
        // Contributions under -10 dB, a power of 0.1, are left out of the sum.
        if (lt < -10.0f) continue;
        sum += DbToPower(lt, pow2);
      }
      if (sum < minimum[sb]) minimum[sb] = sum;
    }
  }
  // The minimum is still a power, so it is converted to dB before being subtracted from the level.
  for (int sb = 0; sb < info_.subbands; ++sb)
    smr[sb] = sb < limit ? subbandLevelDb[sb] - 10.0f * std::log10(minimum[sb]) : -95.0f;
}
