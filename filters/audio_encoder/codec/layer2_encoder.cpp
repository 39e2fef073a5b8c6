// The Layer II encoder of the core: analysis, scalefactors and their transmission patterns, the
// greedy bit allocation, quantisation and the frame layout of ISO/IEC 11172-3 layer II.
#include <cstring>

#include "filters/audio_encoder/codec/audio_encoder_core.h"
#include "filters/audio_encoder/codec/psychoacoustic_model.h"

namespace {

// Scalefactors sent for each SCFSI value 0-3.
constexpr int kScalefactorsSent[4] = {3, 2, 1, 2};

// Sorts the difference of two neighbouring scalefactor indices into classes 1 to 5, which
// ChooseScfsi lowers by one to index its pattern table. A negative difference means the later part
// has the larger index, hence the smaller scalefactor.
int DifferenceClass(int d) {
  if (d <= -3) return 1;
  if (d < 0) return 2;
  if (d == 0) return 3;
  if (d <= 2) return 4;
  return 5;
}

struct AllocationRecord {
  uint8_t channel;
  uint8_t subband;
  float key;  // mask-to-noise ratio of the current allocation, dB
};

// A binary min-heap on the key over record indices.
class AllocationHeap {
 public:
  // Builds the heap from the last parent upwards. The count may not exceed 64, the size of order_,
  // which two channels of 32 subbands just fill.
  AllocationHeap(AllocationRecord* records, int count) : records_(records), size_(count) {
    for (int i = 0; i < count; ++i) order_[i] = static_cast<uint8_t>(i);
    for (int i = size_ / 2 - 1; i >= 0; --i) SiftDown(i);
  }
  bool Empty() const { return size_ == 0; }
  // The record is handed out by reference, so a caller that changes its key must call RootChanged
  // before the next Root. Sifting moves indices and leaves the records in place.
  AllocationRecord& Root() { return records_[order_[0]]; }
  void RootChanged() { SiftDown(0); }
  void RemoveRoot() {
    // Needs a heap that is not empty. Removing the last entry copies it onto itself and leaves
    // size 0, where SiftDown finds no child.
    order_[0] = order_[--size_];
    SiftDown(0);
  }

 private:
  float Key(int i) const { return records_[order_[i]].key; }
  void SiftDown(int i) {
    for (;;) {
      const int left = 2 * i + 1, right = left + 1;
      int smallest = i;
      if (left < size_ && Key(left) < Key(smallest)) smallest = left;
      if (right < size_ && Key(right) < Key(smallest)) smallest = right;
      if (smallest == i) return;
      const uint8_t t = order_[i];
      order_[i] = order_[smallest];
      order_[smallest] = t;
      i = smallest;
    }
  }
  AllocationRecord* records_;
  uint8_t order_[64];
  int size_;
};

}  // namespace

// The order of the steps matters. ChooseScfsi needs the scalefactors and may change them, so it
// comes before quantisation, and its patterns set the scalefactor cost that AllocateBits charges.
// The model reads the scalefactors as measured, before that change.
void AudioEncoderCore::EncodeLayer2Frame(int frameBits) {
  Layer2Work& w = *work_;
  for (int t = 0; t < kSlotsPerFrame; ++t)
    for (int ch = 0; ch < channels_; ++ch) {
      float* slot = w.subbandSamples[ch][t];
      PolyphaseAnalysis(w.planes[ch] + 32 * t, slot, ch);
      for (int sb = usedSubbands_; sb < kSubbands; ++sb) slot[sb] = 0.0f;
    }
  for (int ch = 0; ch < channels_; ++ch)
    kernels_.layer2Scalefactors(&w.subbandSamples[ch][0][0], subbands_, w.scalefactor[ch]);
  model_->ComputeSmr(w.planes, w.scalefactor, w.smr);
  ChooseScfsi();
  AllocateBits(frameBits);
  for (int ch = 0; ch < channels_; ++ch) {
    Layer2QuantPlan plan;
    for (int sb = 0; sb < kSubbands; ++sb) {
      // Subbands from subbands_ up get no allocation, and the allocation table is not consulted
      // for them.
      const int a = sb < subbands_ ? w.allocation[sb][ch] : 0;
      plan.quantClass[sb] = a == 0 ? kNoAllocation : allocationTable_->entry[sb][a].quantClass;
    }
    kernels_.layer2Quantise(w.scalefactor[ch], &w.subbandSamples[ch][0][0], plan, subbands_, &w.codes[ch][0][0]);
  }
  WriteLayer2Frame(frameBits);
}

// Table C.4: the transmission pattern from the classes of the two index differences.
void AudioEncoderCore::ChooseScfsi() {
  Layer2Work& w = *work_;
  for (int sb = 0; sb < subbands_; ++sb)
    for (int ch = 0; ch < channels_; ++ch) {
      uint8_t* s = w.scalefactor[ch][sb];
      const int c1 = DifferenceClass(s[0] - s[1]), c2 = DifferenceClass(s[1] - s[2]);
      uint8_t& scfsi = w.scfsi[sb][ch];
      // Each hex digit names the part whose scalefactor is used there: 0x122 keeps the first and
      // gives the third part the second's. The indices are overwritten to match, so that samples
      // are quantised with the values a decoder will read.
      switch (kScfsiPattern[c1 - 1][c2 - 1]) {
        case 0x123: scfsi = 0; break;
        case 0x122: scfsi = 3; s[2] = s[1]; break;
        case 0x133: scfsi = 3; s[1] = s[2]; break;
        case 0x113: scfsi = 1; s[1] = s[0]; break;
        case 0x111: scfsi = 2; s[1] = s[2] = s[0]; break;
        case 0x222: scfsi = 2; s[0] = s[2] = s[1]; break;
        case 0x333: scfsi = 2; s[0] = s[1] = s[2]; break;
        default: {  // 0x444: the largest scalefactor for all three parts
          // A smaller index is a larger scalefactor, hence the minimum: in this case indices 20,
          // 22, 21 all become 20.
          const uint8_t m = s[0] < s[2] ? s[0] : s[2];
          scfsi = 2;
          s[0] = s[1] = s[2] = m;
        }
      }
    }
}

void AudioEncoderCore::AllocateBits(int frameBits) {
  Layer2Work& w = *work_;
  std::memset(w.allocation, 0, sizeof(w.allocation));
  int nbalSum = 0;
  for (int sb = 0; sb < subbands_; ++sb) nbalSum += allocationTable_->entry[sb][0].bits;
  // The header, CRC and allocation fields are paid for whatever is allocated. With a 5376-bit
  // frame, 16 CRC bits, nbalSum 88 and two channels, 5376 - 32 - 16 - 176 = 5152 bits remain.
  const int avail = frameBits - 32 - crcBits_ - nbalSum * channels_;
  int used = 0;

  AllocationRecord records[64];
  int count = 0;
  for (int ch = 0; ch < channels_; ++ch)
    for (int sb = 0; sb < subbands_; ++sb)
      records[count++] = {static_cast<uint8_t>(ch), static_cast<uint8_t>(sb), -w.smr[ch][sb]};
  AllocationHeap heap(records, count);
  // Each round offers the next finer quantiser to the subband with the lowest mask-to-noise ratio.
  // A round raises an allocation, removes a record or stops, so the loop ends.
  while (!heap.Empty()) {
    AllocationRecord& r = heap.Root();
    uint8_t& allocation = w.allocation[r.subband][r.channel];
    const int a = allocation + 1;
    const AllocationEntry* row = allocationTable_->entry[r.subband];
    // The cost is the increase over the present allocation for 12 granules. A first step also pays
    // for the scfsi field and the scalefactors: one 5-bit codeword with scfsi 0 costs 60 + 2 + 18
    // = 80 bits.
    int cost = 12 * row[a].codewords * row[a].bits;
    if (allocation != 0)
      cost -= 12 * row[a - 1].codewords * row[a - 1].bits;
    else
      cost += 2 + 6 * kScalefactorsSent[w.scfsi[r.subband][r.channel]];
    if (used + cost <= avail) {
      allocation = static_cast<uint8_t>(a);
      used += cost;
      r.key = static_cast<float>(kLayer2ClassSnrDb[row[a].quantClass + 1] - w.smr[r.channel][r.subband]);
      // The highest index the allocation field can hold, 15 for a 4-bit field, cannot be raised
      // further.
      if (a == (1 << row[0].bits) - 1)
        heap.RemoveRoot();
      else
        heap.RootChanged();
    } else if (used >= avail) {
      break;
    } else {
      heap.RemoveRoot();  // it can no longer grow
    }
  }
}

void AudioEncoderCore::WriteLayer2Frame(int frameBits) {
  Layer2Work& w = *work_;
  uint8_t* buffer = sink_ != nullptr ? sink_->GetBuffer() : nullptr;
  if (buffer == nullptr) {
    // Still one Deliver per frame, so that the receiver's frame count stays true.
    if (sink_ != nullptr) sink_->Deliver(0);
    return;
  }
  out_.Start(buffer);
  WriteMpegAudioHeader();
  const AllocationEntry (*table)[16] = allocationTable_->entry;
  // The CRC word stands before the fields it covers, so it is computed from the values ahead of
  // their writing. It takes in 16 header bits, the allocations and the scfsi fields, in the order
  // of the writing loops below.
  if (header_.errorProtection) {
    uint16_t crc = 0xFFFF;
    crc = MpegCrcUpdate(crc, header_.bitrateIndex, 4);
    crc = MpegCrcUpdate(crc, header_.samplingIndex, 2);
    crc = MpegCrcUpdate(crc, header_.padding, 1);
    crc = MpegCrcUpdate(crc, header_.privateBit, 1);
    crc = MpegCrcUpdate(crc, header_.mode, 2);
    crc = MpegCrcUpdate(crc, header_.modeExtension, 2);
    crc = MpegCrcUpdate(crc, header_.copyrightBit, 1);
    crc = MpegCrcUpdate(crc, header_.originalBit, 1);
    crc = MpegCrcUpdate(crc, header_.emphasis, 2);
    for (int sb = 0; sb < subbands_; ++sb)
      for (int ch = 0; ch < channels_; ++ch) crc = MpegCrcUpdate(crc, w.allocation[sb][ch], table[sb][0].bits);
    for (int sb = 0; sb < subbands_; ++sb)
      for (int ch = 0; ch < channels_; ++ch)
        if (w.allocation[sb][ch] != 0) crc = MpegCrcUpdate(crc, w.scfsi[sb][ch], 2);
    out_.PutBits(crc, 16);
  }
  for (int sb = 0; sb < subbands_; ++sb)
    for (int ch = 0; ch < channels_; ++ch) out_.PutBits(w.allocation[sb][ch], table[sb][0].bits);
  for (int sb = 0; sb < subbands_; ++sb)
    for (int ch = 0; ch < channels_; ++ch)
      if (w.allocation[sb][ch] != 0) out_.PutBits(w.scfsi[sb][ch], 2);
  for (int sb = 0; sb < subbands_; ++sb)
    for (int ch = 0; ch < channels_; ++ch) {
      if (w.allocation[sb][ch] == 0) continue;
      const uint8_t* s = w.scalefactor[ch][sb];
      switch (w.scfsi[sb][ch]) {
        case 0: out_.PutBits(s[0], 6); out_.PutBits(s[1], 6); out_.PutBits(s[2], 6); break;
        // Patterns 1 and 3 send the same two indices, because ChooseScfsi made s[1] equal to s[0]
        // or to s[2].
        case 1:
        case 3: out_.PutBits(s[0], 6); out_.PutBits(s[2], 6); break;
        default: out_.PutBits(s[0], 6);
      }
    }
  for (int granule = 0; granule < 12; ++granule)
    for (int sb = 0; sb < subbands_; ++sb)
      for (int ch = 0; ch < channels_; ++ch) {
        const int a = w.allocation[sb][ch];
        if (a == 0) continue;
        const AllocationEntry& e = table[sb][a];
        // A granule takes three successive time slots, kSubbands codes apart; granule 1 reads
        // slots 3 to 5.
        const uint16_t* c = &w.codes[ch][3 * granule][sb];
        const uint32_t c0 = c[0], c1 = c[kSubbands], c2 = c[2 * kSubbands];
        if (e.codewords == 1) {
          // Three codes are packed as digits in base steps: with 3 steps, codes 2, 1, 0 give 2 + 3
          // x (1 + 3 x 0) = 5.
          out_.PutBits(c0 + e.steps * (c1 + e.steps * c2), e.bits);
        } else {
          out_.PutBits(c0, e.bits);
          out_.PutBits(c1, e.bits);
          out_.PutBits(c2, e.bits);
        }
      }
  // Bits the allocation left over become zeros up to the fixed frame size; 70 spare bits go out as
  // 32, 32 and 6.
  for (int64_t spare = frameBits - out_.BitsWritten(); spare > 0; spare -= 32)
    out_.PutBits(0, spare < 32 ? static_cast<int>(spare) : 32);
  const int32_t length = out_.BytesWritten();
  out_.Stop();
  sink_->Deliver(length);
}
