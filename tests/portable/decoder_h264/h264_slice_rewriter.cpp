/*
 * Edits H.264 byte streams at the bit level to make test input. A stream is split into units with
 * the emulation prevention bytes removed; their fields are read with a bit reader, written to an
 * RbspWriter with some exchanged or added, and the units are joined again. The slice rewriting
 * remembers field widths and flags from the parameter sets, so these must come before the slices
 * that depend on them. An empty result tells the caller that the stream did not fit.
 */
#include "tests/portable/decoder_h264/h264_slice_rewriter.h"

#include "tests/portable/decoder_h264/h264_test_streams.h"

namespace {

// The payload is held by reference, so the vector must outlive the reader. Reads past the end give
// 0 bits and still advance the position.
class RbspReader {
 public:
  explicit RbspReader(const std::vector<uint8_t>& rbsp) : data_(rbsp) {}
  uint32_t Bits(int32_t n) {
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i) v = 2 * v + Bit();
    return v;
  }
  uint32_t Bit() {
    const size_t byte = position_ >> 3;
    // Bits come most significant first: position 10 is byte 1 shifted right by 5.
    const uint32_t b = byte < data_.size() ? (data_[byte] >> (7 - (position_ & 7))) & 1 : 0;
    ++position_;
    return b;
  }
  uint32_t Ue() {
    int32_t zeros = 0;
    while (!Bit() && zeros < 32) ++zeros;
    // The bits 00101 have two leading zeros, so the value is 3 plus the next two bits, 01, which
    // makes 4.
    return (1u << zeros) - 1 + Bits(zeros);
  }
  int32_t Se() {
    const uint32_t k = Ue();
    // Codes 1, 2, 3, 4 map to 1, -1, 2, -2.
    return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }
  size_t position() const { return position_; }
  // Position of the rbsp_stop_one_bit.
  size_t StopBit() const {
    size_t k = data_.size();
    while (k > 0 && data_[k - 1] == 0) --k;
    if (k == 0) return 0;
    const uint8_t last = data_[k - 1];
    // The loop above stopped at a non-zero byte, as __builtin_ctz requires. A last byte of 0x58
    // has three trailing zeros, so the stop bit is bit 4, counted from 0 at the top.
    return 8 * (k - 1) + 7 - __builtin_ctz(last);
  }

 private:
  const std::vector<uint8_t>& data_;
  size_t position_ = 0;
};

struct Unit {
  uint8_t header;
  std::vector<uint8_t> rbsp;
};

// Bytes before the first start code are dropped. Surplus zeros in front of a later start code can
// stay at the end of a payload, where StopBit skips them.
std::vector<Unit> SplitUnits(const std::vector<uint8_t>& s) {
  std::vector<Unit> units;
  size_t i = 0;
  auto startAt = [&](size_t k) { return k + 2 < s.size() && s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1; };
  while (i < s.size() && !startAt(i)) ++i;
  while (i < s.size()) {
    i += 3;
    if (i >= s.size()) break;
    Unit u{s[i++], {}};
    int32_t zeros = 0;
    while (i < s.size() && !startAt(i) && !(i + 3 < s.size() && s[i] == 0 && startAt(i + 1))) {
      // A 3 after two zeros is an emulation prevention byte: 00 00 03 01 in the stream is 00 00 01
      // in the payload.
      if (zeros >= 2 && s[i] == 3) {
        zeros = 0;
        ++i;
        continue;
      }
      zeros = s[i] == 0 ? zeros + 1 : 0;
      u.rbsp.push_back(s[i++]);
    }
    if (i < s.size() && !startAt(i)) ++i;  // the zero of a four-byte start code
    units.push_back(std::move(u));
  }
  return units;
}

}  // namespace

// Bits before and after the old filter fields are copied. The new fields may differ in length: idc
// 0 with offsets 0 and 0 takes 3 bits, idc 2 with -3 and 3 takes 13, which moves the slice data by
// 10 bits. CAVLC data can start at any bit; CABAC data is byte-aligned, so such streams are turned
// away.
std::vector<uint8_t> RewriteSliceFilters(const std::vector<uint8_t>& stream,
                                         const std::function<SliceFilterFields(int32_t)>& fields) {
  // Parameter set ids are read and dropped: a slice is parsed with the values of the latest sets,
  // whichever id it names.
  int32_t log2MaxFrameNum = 4, pocType = 0, log2MaxPocLsb = 4, picOrderPresent = 0;
  int32_t refIdxDefault = 1, deblockPresent = 0, redundantPresent = 0;
  std::vector<uint8_t> out;
  int32_t sliceNumber = 0;
  for (const Unit& u : SplitUnits(stream)) {
    const int32_t type = u.header & 31;
    RbspReader r(u.rbsp);
    if (type == 7) {
      const uint32_t profile = r.Bits(8);
      r.Bits(16);
      r.Ue();
      // In these two profiles no chroma format or scaling fields come before the frame number
      // width read next.
      if (profile != 66 && profile != 77) return {};
      log2MaxFrameNum = int32_t(r.Ue()) + 4;
      pocType = int32_t(r.Ue());
      // POC type 1 can put further fields into the slice header, which the parsing below does not
      // read.
      if (pocType == 1) return {};
      if (pocType == 0) log2MaxPocLsb = int32_t(r.Ue()) + 4;
    } else if (type == 8) {
      r.Ue();
      r.Ue();
      if (r.Bit()) return {};  // CABAC
      picOrderPresent = int32_t(r.Bit());
      if (r.Ue() != 0) return {};
      refIdxDefault = int32_t(r.Ue()) + 1;
      r.Ue();
      if (r.Bit()) return {};  // weighted prediction
      r.Bits(2);
      r.Se();
      r.Se();
      r.Se();
      deblockPresent = int32_t(r.Bit());
      r.Bit();
      redundantPresent = int32_t(r.Bit());
    }
    // Without the control flag a slice carries no filter fields, so it is copied like the other
    // units and not counted in sliceNumber.
    if ((type != 1 && type != 5) || !deblockPresent) {
      out.insert(out.end(), {0, 0, 0, 1, u.header});
      // Re-escaping the unchanged payload through the writer keeps one code path.
      RbspWriter copy;
      for (uint8_t b : u.rbsp) copy.Bits(b, 8);
      std::vector<uint8_t> escaped = copy.Unit(u.header);
      // Unit() appended a stop bit of its own: drop that byte (the payload has its own).
      escaped.pop_back();
      // The first five bytes, start code and header, are already in out.
      out.insert(out.end(), escaped.begin() + 5, escaped.end());
      continue;
    }
    r.Ue();                                  // first_mb_in_slice
    const uint32_t sliceType = r.Ue() % 5;   // 0 P, 2 I
    r.Ue();                                  // pic_parameter_set_id
    r.Bits(log2MaxFrameNum);
    if (type == 5) r.Ue();
    if (pocType == 0) {
      r.Bits(log2MaxPocLsb);
      if (picOrderPresent) r.Se();
    }
    if (redundantPresent) r.Ue();
    if (sliceType == 0) {
      if (r.Bit()) r.Ue();
      if (r.Bit()) {
        // A reordering command other than 3 has one operand; 3 ends the list.
        for (uint32_t idc = r.Ue(); idc != 3; idc = r.Ue()) r.Ue();
      }
    }
    if (u.header & 0x60) {
      if (type == 5) {
        r.Bits(2);
      } else if (r.Bit()) {
        for (uint32_t op = r.Ue(); op != 0; op = r.Ue()) {
          // Operation 3 meets both conditions and reads two operands; 1, 2, 4 and 6 read one, and
          // 5 reads none.
          if (op == 1 || op == 3) r.Ue();
          if (op == 2 || op == 3 || op == 6) r.Ue();
          if (op == 4) r.Ue();
        }
      }
    }
    r.Se();  // slice_qp_delta
    const size_t before = r.position();
    if (r.Ue() != 1) {
      r.Se();
      r.Se();
    }
    const size_t after = r.position();
    const size_t stop = r.StopBit();
    // A second reader starts again at bit 0, because r has already moved past the fields.
    RbspReader copy(u.rbsp);
    RbspWriter w;
    for (size_t i = 0; i < before; ++i) w.Bits(copy.Bit(), 1);
    const SliceFilterFields f = fields(sliceNumber++);
    w.Ue(uint32_t(f.idc));
    if (f.idc != 1) {
      w.Se(f.alphaDiv2);
      w.Se(f.betaDiv2);
    }
    for (size_t i = before; i < after; ++i) copy.Bit();
    // The old stop bit is left out, since Unit() adds one.
    for (size_t i = after; i < stop; ++i) w.Bits(copy.Bit(), 1);
    (void)refIdxDefault;
    const std::vector<uint8_t> unit = w.Unit(u.header);
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

std::vector<uint8_t> RewriteSecondChromaOffset(const std::vector<uint8_t>& stream, int32_t crOffset) {
  std::vector<uint8_t> out;
  bool changed = false;
  for (Unit u : SplitUnits(stream)) {
    const int32_t type = u.header & 31;
    size_t stop = RbspReader(u.rbsp).StopBit();
    if (type == 7 && u.rbsp.size() > 2) u.rbsp[1] = 0;  // constraint_set flags
    RbspWriter w;
    RbspReader r(u.rbsp);
    for (size_t i = 0; i < stop; ++i) w.Bits(r.Bit(), 1);
    // The tail goes where the old stop bit was, right after the last field copied.
    if (type == 8) {
      w.Bits(0, 1);  // transform_8x8_mode_flag
      w.Bits(0, 1);  // pic_scaling_matrix_present_flag
      w.Se(crOffset);
      changed = true;
    }
    const std::vector<uint8_t> unit = w.Unit(u.header);
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return changed ? out : std::vector<uint8_t>{};
}

std::vector<uint8_t> RewritePpsScalingLists(const std::vector<uint8_t>& stream, int32_t crOffset,
                                            const std::vector<std::vector<uint8_t>>& lists) {
  static const uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
  std::vector<uint8_t> out;
  bool changed = false;
  for (Unit u : SplitUnits(stream)) {
    const int32_t type = u.header & 31;
    size_t stop = RbspReader(u.rbsp).StopBit();
    if (type == 7 && u.rbsp.size() > 2) u.rbsp[1] = 0;  // constraint_set flags
    RbspWriter w;
    RbspReader r(u.rbsp);
    for (size_t i = 0; i < stop; ++i) w.Bits(r.Bit(), 1);
    if (type == 8) {
      w.Bits(0, 1);  // transform_8x8_mode_flag
      w.Bits(1, 1);  // pic_scaling_matrix_present_flag
      for (int32_t i = 0; i < 6; ++i) {
        // An index beyond the end of lists counts as an empty list, so fewer than six may be
        // passed.
        const std::vector<uint8_t>& list = i < static_cast<int32_t>(lists.size()) ? lists[i] : std::vector<uint8_t>{};
        w.Bits(list.empty() ? 0 : 1, 1);
        if (list.empty()) continue;
        if (list.size() == 1) {  // useDefaultScalingMatrixFlag: the first scale is 0
          // Prediction starts at 8, so a delta of -8 gives the scale 0 that selects the default.
          // For the same reason the entries of a real list must be 1 to 255.
          w.Se(-8);
          continue;
        }
        int32_t last = 8;
        for (int32_t j = 0; j < 16; ++j) {
          // Entries go out in zigzag order as differences modulo 256: the step from 8 to 255 is
          // 247, sent as -9, and a reader gets 8 - 9 + 256 = 255 back.
          int32_t delta = list[kZigzag4x4[j]] - last;
          if (delta > 127) delta -= 256;
          if (delta < -128) delta += 256;
          w.Se(delta);
          last = list[kZigzag4x4[j]];
        }
      }
      w.Se(crOffset);
      changed = true;
    }
    const std::vector<uint8_t> unit = w.Unit(u.header);
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return changed ? out : std::vector<uint8_t>{};
}
