// The MPEG-1 Layer III encoder of the core: long blocks only, no scalefactors, one global step
// per granule and channel found by bisection against a budget the bit reservoir widens, Huffman
// tables chosen by exact counts, frames delivered once their main data is complete.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "filters/audio_encoder/codec/audio_encoder_core.h"
#include "filters/audio_encoder/codec/layer3_bit_count.h"

namespace {

constexpr int kReservoirBytes = 511;  // the reach of the 9-bit main_data_begin

int SideInfoBits(int channels) { return channels == 1 ? 168 : 288; }

}  // namespace

bool AudioEncoderCore::ConstructLayer3() {
  layer3Work_.reset(new (std::nothrow) Layer3Work);
  if (!layer3Work_) return false;
  const int smallestSlot = (bytesPerFrame_ * 8 - SideInfoBits(channels_)) / 8;
  // Waiting frames hold at most the reservoir's bytes plus the oldest slot, and one more frame
  // joins before any leaves.
  poolSize_ = kReservoirBytes / smallestSlot + 3;
  pool_.reset(new (std::nothrow) Layer3PendingFrame[poolSize_]);
  return pool_ != nullptr;
}

void AudioEncoderCore::InitLayer3() {
  std::memset(layer3Work_.get(), 0, sizeof(Layer3Work));
  layer3_ = Layer3State{};
  layer3_.bands = GetLayer3LongBands(static_cast<int>(header_.samplingIndex));
  for (int i = 0; i < poolSize_; ++i) pool_[i].next = i + 1 < poolSize_ ? &pool_[i + 1] : nullptr;
  layer3_.freeFrames = &pool_[0];
  byteBuffer_.Reset();
  GetLayer3MdctTable();  // built once per process, never rewritten
}

void AudioEncoderCore::FreeBuffers() {
  // The records live in the pool; frames still waiting are not delivered.
  layer3_.waiting = nullptr;
  layer3_.freeFrames = nullptr;
}

void AudioEncoderCore::EncodeLayer3Frame(int frameBits) {
  Layer3Work& w = *layer3Work_;
  for (int gr = 0; gr < 2; ++gr)
    for (int ch = 0; ch < channels_; ++ch)
      for (int t = 0; t < 18; ++t) {
        float* slot = w.subband[ch][gr + 1][t];
        PolyphaseAnalysis(work_->planes[ch] + gr * 576 + t * 32, slot, ch);
        for (int sb = usedSubbands_; sb < 32; ++sb) slot[sb] = 0.0f;
      }
  for (int gr = 0; gr < 2; ++gr)
    for (int ch = 0; ch < channels_; ++ch) Layer3HybridMdct(gr, ch);
  for (int ch = 0; ch < channels_; ++ch) std::memcpy(w.subband[ch][0], w.subband[ch][2], sizeof(w.subband[ch][0]));
  QuantizeLayer3Frame(frameBits);
  EmitLayer3Frames(frameBits);
}

void AudioEncoderCore::Layer3HybridMdct(int granule, int channel) {
  Layer3Work& w = *layer3Work_;
  float (*current)[32] = w.subband[channel][granule + 1];
  float (*previous)[32] = w.subband[channel][granule];
  for (int t = 1; t < 18; t += 2)
    for (int sb = 1; sb < 32; sb += 2) current[t][sb] = -current[t][sb];
  float* x = w.mdct[granule * channels_ + channel];
  const float* table = GetLayer3MdctTable();
  alignas(16) float in[36];
  for (int sb = 0; sb < 32; ++sb) {
    for (int t = 0; t < 18; ++t) {
      in[t] = previous[t][sb];
      in[18 + t] = current[t][sb];
    }
    kernels_.mdct36(in, table, x + 18 * sb);
  }
  const Layer3AliasCoefficients& alias = GetLayer3AliasCoefficients();
  for (int sb = 0; sb < 31; ++sb)
    for (int i = 0; i < 8; ++i) {
      float& a = x[18 * sb + 17 - i];
      float& b = x[18 * sb + 18 + i];
      const double oldA = a, oldB = b;
      a = static_cast<float>(oldA * alias.cs[i] + oldB * alias.ca[i]);
      b = static_cast<float>(oldB * alias.cs[i] - oldA * alias.ca[i]);
    }
}

uint32_t AudioEncoderCore::QuantiseLayer3Step(int step, int row) {
  float multiplier = 1.0f;
  if (step != 0) {
    const double m = 1.0 / std::pow(2.0, step / 4.0);
    multiplier = static_cast<float>(std::sqrt(std::sqrt(m * m * m)));
  }
  return kernels_.quantiseRounded(layer3Work_->power, layer3Work_->magnitudes[row], multiplier, kLayer3Granule);
}

void AudioEncoderCore::SearchLayer3Step(int lower, int mean, int upper, int previous, int row,
                                        Layer3GranuleInfo& info) {
  const int32_t* magnitudes = layer3Work_->magnitudes[row];
  const int low = (std::max(lower, mean / 2) + 7) & ~7;
  // part2_3_length has 12 bits: a high limit above 4095 (one channel at the top rates) could
  // not be written.
  const int high = std::min({(upper + 3 * mean) / 4, 3 * mean / 2, 4095});
  int fine = -160, coarse = 32, step = -64, best = 45, top = -170;
  for (;;) {
    const uint32_t result = QuantiseLayer3Step(step, row);
    const int bits = result < 8192 ? CountLayer3Bits(magnitudes, layer3_.bands, info) : 0;
    if (result < 8192 && bits <= high) {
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
    if (next == step) break;
    step = next;
  }
  int chosen = best;
  if (frameCount_ > 0) {
    auto score = [previous](int t) { return t > previous ? (t - previous) * 2 - 1 : t < previous ? previous - t - 1 : 0; };
    int bestScore = score(best);
    for (int t = best; t <= top; ++t)
      if (score(t) < bestScore) {
        bestScore = score(t);
        chosen = t;
      }
  }
  for (int s = chosen;; ++s) {
    if (QuantiseLayer3Step(s, row) >= 8192) continue;
    const int bits = CountLayer3Bits(magnitudes, layer3_.bands, info);
    if (bits <= high) {
      info.part23Length = bits;
      info.globalGain = std::min(s + 210, 255);
      return;
    }
  }
}

void AudioEncoderCore::QuantizeLayer3Frame(int frameBits) {
  Layer3State& st = layer3_;
  const int granuleBudget = (frameBits - SideInfoBits(channels_)) / 2;
  const int mean = granuleBudget / channels_;
  st.drainBits = 0;
  st.reservoirMax = std::min(frameBits <= 7680 ? 7680 - frameBits : 0, 4088);
  for (int gr = 0; gr < 2; ++gr)
    for (int ch = 0; ch < channels_; ++ch) {
      const int row = gr * channels_ + ch;
      int upper = mean;
      const int saved = st.reservoirSize & ~7;
      if (st.reservoirMax != 0 && saved >= 8) upper = saved + mean;
      upper = std::min(upper, 4095);
      const int sum = st.reservoirSize - st.reservoirMax + mean + 7;
      const int lower = std::min(sum < 0 ? 0 : sum & ~7, upper);
      Layer3GranuleInfo& info = st.granules[row];
      const int32_t gain = info.globalGain;
      info = Layer3GranuleInfo{};
      info.globalGain = gain;
      kernels_.powerThreeQuarters(layer3Work_->power, layer3Work_->mdct[row], kLayer3Granule);
      SearchLayer3Step(lower, mean, upper, static_cast<int>(std::nearbyint(st.stepMean)), row, info);
      st.reservoirSize += mean - info.part23Length;
      const float s = static_cast<float>(info.globalGain - 210);
      if (frameCount_ >= 2)
        st.stepMean += (s - st.stepMean) * 0.1f;
      else if (row == 0)
        st.stepMean = s;
      else
        st.stepMean += (s - st.stepMean) * 0.5f;
      levelSum_ += std::pow(2.0, (info.globalGain - 210) / 4.0);
    }
  if (channels_ == 2 && (granuleBudget & 1)) st.reservoirSize += 1;
  int over = std::max(st.reservoirSize - st.reservoirMax, 0);
  st.reservoirSize -= over;
  over += st.reservoirSize % 8;
  st.reservoirSize -= st.reservoirSize % 8;
  if (over != 0) DistributeLayer3Stuffing(over);
}

// Stuffing inside a granule must decode as zero quadruples within its 576 values: one bit each
// with count1 table A ("1"), four with table B ("1111"). Whatever does not fit that way, or
// would take part2_3_length past 4095, goes out as drain bits after the frame's main data.
void AudioEncoderCore::DistributeLayer3Stuffing(int over) {
  for (int g = 0; g < 2 * channels_ && over > 0; ++g) {
    Layer3GranuleInfo& info = layer3_.granules[g];
    const int width = info.count1TableSelect ? 4 : 1;
    int take = std::min({over, 4095 - info.part23Length, Layer3FreeQuadruples(info) * width});
    take -= take % width;
    info.part23Length += take;
    over -= take;
  }
  layer3_.drainBits += over;
}

void AudioEncoderCore::WriteLayer3SideInfo(int mainDataBegin) {
  WriteMpegAudioHeader();
  out_.PutBits(static_cast<uint32_t>(mainDataBegin), 9);
  out_.PutBits(0, channels_ == 1 ? 9 : 11);  // private bits and scfsi
  for (int gr = 0; gr < 2; ++gr)
    for (int ch = 0; ch < channels_; ++ch) {
      const Layer3GranuleInfo& g = layer3_.granules[gr * channels_ + ch];
      out_.PutBits(static_cast<uint32_t>(g.part23Length), 12);
      out_.PutBits(static_cast<uint32_t>(g.bigValues), 9);
      out_.PutBits(static_cast<uint32_t>(g.globalGain), 8);
      out_.PutBits(0, 4);  // scalefac_compress
      out_.PutBits(0, 1);  // window_switching_flag
      for (int r = 0; r < 3; ++r) out_.PutBits(static_cast<uint32_t>(g.tableSelect[r]), 5);
      out_.PutBits(static_cast<uint32_t>(g.region0Count), 4);
      out_.PutBits(static_cast<uint32_t>(g.region1Count), 3);
      out_.PutBits(0, 2);  // preflag, scalefac_scale
      out_.PutBits(static_cast<uint32_t>(g.count1TableSelect), 1);
    }
}

void AudioEncoderCore::EmitLayer3Frames(int frameBits) {
  Layer3State& st = layer3_;
  int waitingBytes = 0;
  Layer3PendingFrame** tail = &st.waiting;
  for (Layer3PendingFrame* f = st.waiting; f != nullptr; f = f->next) {
    waitingBytes += (f->frameBits - f->sideBits) / 8;
    tail = &f->next;
  }
  const int mainDataBegin = waitingBytes - byteBuffer_.ByteCount();
  Layer3PendingFrame* frame = st.freeFrames;
  st.freeFrames = frame->next;
  frame->next = nullptr;
  out_.Start(frame->bytes);
  WriteLayer3SideInfo(mainDataBegin);
  frame->frameBits = frameBits;
  frame->sideBits = static_cast<int32_t>(out_.BitsWritten());
  out_.Stop();
  *tail = frame;

  for (int g = 0; g < 2 * channels_; ++g) {
    const Layer3GranuleInfo& info = st.granules[g];
    int written = WriteLayer3Huffman(layer3Work_->magnitudes[g], layer3Work_->mdct[g], st.bands, info, byteBuffer_);
    for (; written + 32 <= info.part23Length; written += 32) byteBuffer_.PutBits(0xFFFFFFFFu, 32);
    if (written < info.part23Length) byteBuffer_.PutBits(0xFFFFFFFFu, info.part23Length - written);
  }
  for (int n = st.drainBits; n > 0; n -= 32) byteBuffer_.PutBits(0, n < 32 ? n : 32);
  DeliverWaitingLayer3Frames();
}

void AudioEncoderCore::DeliverWaitingLayer3Frames() {
  Layer3State& st = layer3_;
  while (st.waiting != nullptr) {
    Layer3PendingFrame* f = st.waiting;
    const int slot = (f->frameBits - f->sideBits) / 8;
    if (slot > byteBuffer_.ByteCount()) break;
    st.waiting = f->next;
    uint8_t* buffer = sink_ != nullptr ? sink_->GetBuffer() : nullptr;
    if (buffer != nullptr) {
      std::memcpy(buffer, f->bytes, static_cast<size_t>(f->sideBits / 8));
      out_.Start(buffer + f->sideBits / 8);
      byteBuffer_.MoveBytes(out_, slot);
      out_.Stop();
    } else {
      byteBuffer_.DropBytes(slot);
    }
    if (sink_ != nullptr) sink_->Deliver(buffer != nullptr ? f->frameBits / 8 : 0);
    f->next = st.freeFrames;
    st.freeFrames = f;
  }
}

void AudioEncoderCore::FinishStream() {
  if (wma_) {
    // Each frame codes the N samples before its own with them: the last N come out only with
    // a following frame, of silence.
    static const int16_t kWmaSilence[2 * 2048] = {};
    EncodeAudioFrame(kWmaSilence);
    return;
  }
  // The overlap of the last frame is coded by one frame of silence after it.
  static const int16_t kSilence[2 * 1152] = {};
  if (IsAac()) {
    EncodeAudioFrame(kSilence);
    return;
  }
  if (header_.layer != 3) return;
  EncodeAudioFrame(kSilence);
  // Then the frames still waiting for main data get their slots filled with zero bytes.
  while (layer3_.waiting != nullptr) {
    byteBuffer_.PutBits(0, 8);
    DeliverWaitingLayer3Frames();
  }
}
