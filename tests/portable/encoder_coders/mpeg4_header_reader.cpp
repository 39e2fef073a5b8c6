#include "tests/portable/encoder_coders/mpeg4_header_reader.h"

#include <cstddef>

#include "encoder/core/mpeg_vlc_tables.h"

namespace {

class Bits {
 public:
  Bits(const std::vector<uint8_t>& data, size_t start) : data_(data), position_(8 * start) {}
  uint32_t Get(int32_t n) {
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
      const size_t byte = position_ / 8;
      const uint32_t bit = byte < data_.size() ? (data_[byte] >> (7 - position_ % 8)) & 1 : 0;
      v = (v << 1) | bit;
      ++position_;
    }
    return v;
  }
  bool Marker() { return Get(1) == 1; }

 private:
  const std::vector<uint8_t>& data_;
  size_t position_;
};

int32_t SignificantBits(int32_t v) {
  int32_t n = 0;
  while ((1 << n) <= v) ++n;
  return n;
}

}  // namespace

Mpeg4Headers ReadMpeg4Headers(const std::vector<uint8_t>& s) {
  Mpeg4Headers h;
  int64_t timeBase = 0, lastTimeBase = 0;
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const uint8_t code = s[i + 3];
    Bits b(s, i + 4);
    if (code == 0xB0) {
      h.profileLevel = static_cast<int32_t>(b.Get(8));
    } else if (code == 0xB5) {
      ++h.visualObjects;
      if (b.Get(1)) h.ok = false;  // is_visual_object_identifier
      if (b.Get(4) != 1) h.ok = false;
      h.videoSignalType = static_cast<int32_t>(b.Get(1));
      if (h.videoSignalType) {
        h.videoFormat = static_cast<int32_t>(b.Get(3));
        h.videoRange = static_cast<int32_t>(b.Get(1));
        h.colourDescription = static_cast<int32_t>(b.Get(1));
      }
    } else if (code >= 0x20 && code <= 0x2F) {
      Mpeg4VolFields v;
      b.Get(1);
      v.objectTypeIndication = static_cast<int32_t>(b.Get(8));
      if (b.Get(1)) h.ok = false;
      v.aspectRatioInfo = static_cast<int32_t>(b.Get(4));
      if (v.aspectRatioInfo == 15) b.Get(16);
      v.volControlParameters = static_cast<int32_t>(b.Get(1));
      if (v.volControlParameters) {
        if (b.Get(2) != 1) h.ok = false;
        v.lowDelay = static_cast<int32_t>(b.Get(1));
        if (b.Get(1)) {
          uint32_t rate = b.Get(15) << 15;
          h.ok &= b.Marker();
          rate |= b.Get(15);
          h.ok &= b.Marker();
          v.bitRate = static_cast<int32_t>(rate);
          uint32_t vbv = b.Get(15) << 3;
          h.ok &= b.Marker();
          vbv |= b.Get(3);
          v.vbvBufferSize = static_cast<int32_t>(vbv);
          b.Get(11);
          h.ok &= b.Marker();
          b.Get(15);
          h.ok &= b.Marker();
        }
      }
      if (b.Get(2) != 0) h.ok = false;
      h.ok &= b.Marker();
      v.timeResolution = static_cast<int32_t>(b.Get(16));
      h.ok &= b.Marker();
      if (b.Get(1)) v.fixedIncrement = static_cast<int32_t>(b.Get(SignificantBits(v.timeResolution)));
      h.ok &= b.Marker();
      v.width = static_cast<int32_t>(b.Get(13));
      h.ok &= b.Marker();
      v.height = static_cast<int32_t>(b.Get(13));
      h.ok &= b.Marker();
      v.interlaced = static_cast<int32_t>(b.Get(1));
      if (b.Get(1) != 1) h.ok = false;  // obmc_disable
      if (b.Get(1) != 0) h.ok = false;  // sprite_enable
      if (b.Get(1) != 0) h.ok = false;  // not_8_bit
      v.quantType = static_cast<int32_t>(b.Get(1));
      if (v.quantType == 1) {
        // Up to 64 values in zigzag order; a 0 ends the list and the last value repeats.
        auto matrix = [&](std::vector<uint8_t>* raster) {
          raster->assign(64, 0);
          uint8_t last = 0;
          bool ended = false;
          for (int32_t i = 0; i < 64; ++i) {
            if (!ended) {
              const uint8_t value = static_cast<uint8_t>(b.Get(8));
              ended = value == 0;
              if (!ended) last = value;
            }
            (*raster)[kZigzagScanRaster[i]] = last;
          }
        };
        v.loadIntraMatrix = static_cast<int32_t>(b.Get(1));
        if (v.loadIntraMatrix) matrix(&v.intraMatrix);
        v.loadNonIntraMatrix = static_cast<int32_t>(b.Get(1));
        if (v.loadNonIntraMatrix) matrix(&v.nonIntraMatrix);
      }
      // complexity_estimation_disable 1, resync_marker_disable 1, data_partitioned 0,
      // scalability 0.
      if (b.Get(4) != 0xC) h.ok = false;
      h.layers.push_back(v);
    } else if (code == 0xB3) {
      const uint32_t hours = b.Get(5), minutes = b.Get(6);
      h.ok &= b.Marker();
      const uint32_t seconds = b.Get(6);
      h.govSeconds.push_back(static_cast<int32_t>(hours * 3600 + minutes * 60 + seconds));
      h.govClosed.push_back(static_cast<int32_t>(b.Get(1)));
      timeBase = h.govSeconds.back();
    } else if (code == 0xB6 && !h.layers.empty()) {
      const Mpeg4VolFields& l = h.layers.back();
      Mpeg4VopFields v;
      v.type = static_cast<int32_t>(b.Get(2));
      while (b.Get(1)) ++v.moduloTimeBase;
      h.ok &= b.Marker();
      v.timeIncrement = static_cast<int32_t>(b.Get(SignificantBits(l.timeResolution)));
      h.ok &= b.Marker();
      if (b.Get(1) != 1) h.ok = false;  // vop_coded
      if (v.type == 1) v.rounding = static_cast<int32_t>(b.Get(1));
      if (b.Get(3) != 0) h.ok = false;  // intra_dc_vlc_thr
      if (l.interlaced) b.Get(2);
      v.quant = static_cast<int32_t>(b.Get(5));
      if (v.type != 0) v.fcodeForward = static_cast<int32_t>(b.Get(3));
      if (v.type == 2) v.fcodeBackward = static_cast<int32_t>(b.Get(3));
      // I/P count from the last I/P VOP (or the GOV), B-VOPs from the one before it.
      if (v.type == 2) {
        v.time = (lastTimeBase + v.moduloTimeBase) * l.timeResolution + v.timeIncrement;
      } else {
        lastTimeBase = timeBase;
        timeBase += v.moduloTimeBase;
        v.time = timeBase * l.timeResolution + v.timeIncrement;
      }
      h.vops.push_back(v);
    }
  }
  return h;
}
