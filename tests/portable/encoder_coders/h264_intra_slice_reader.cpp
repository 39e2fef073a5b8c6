/*
 * Parses a byte stream back to the QP of every macroblock, independently of the coder's own
 * records. The stream is split into NAL units, each repacked into words for a CavlcReader; a
 * picture parameter set leaves one flag behind for the slices after it, and each IDR slice is
 * walked macroblock by macroblock. CAVLC has no resynchronisation points, so even residual blocks
 * whose values are not wanted must be decoded exactly, with coefficient counts kept per block to
 * choose the next code table. A slip anywhere shifts all later bits, which the check at the
 * slice's end is there to catch.
 */
#include "tests/portable/encoder_coders/h264_intra_slice_reader.h"

#include "encoder/coders/h264/h264_cavlc_tables.h"
#include "tests/portable/encoder_coders/h264_cavlc_model.h"

namespace {

// NAL unit payloads (header byte first) with emulation prevention removed.
std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& b) {
  std::vector<std::vector<uint8_t>> units;
  size_t i = 0;
  auto startAt = [&](size_t k) { return k + 2 < b.size() && b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1; };
  while (i < b.size() && !startAt(i)) ++i;
  while (i < b.size()) {
    // At the top of this loop i stands on a three-byte start code. The extra leading zero of a
    // four-byte one falls to the unit before, where the trimming below removes it.
    i += 3;
    std::vector<uint8_t> unit;
    int32_t zeros = 0;
    while (i < b.size() && !startAt(i)) {
      // After two zero bytes a 3 is only an escape: 00 00 03 01 becomes 00 00 01. The zero count
      // restarts so that the following bytes are judged afresh.
      if (zeros >= 2 && b[i] == 3) {
        zeros = 0;
        ++i;
        continue;
      }
      zeros = b[i] == 0 ? zeros + 1 : 0;
      unit.push_back(b[i++]);
    }
    while (!unit.empty() && unit.back() == 0) unit.pop_back();  // zero bytes of the next start code
    units.push_back(std::move(unit));
  }
  return units;
}

std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes) {
  // Bytes are packed most significant first, with a zero word after the data: 5 bytes give 3
  // words. The caller passes the true bit length, so this padding is not counted as payload.
  std::vector<uint32_t> words((bytes.size() + 3) / 4 + 1, 0);
  for (size_t i = 0; i < bytes.size(); ++i) words[i / 4] |= static_cast<uint32_t>(bytes[i]) << (24 - 8 * (i % 4));
  return words;
}

// Unsigned Exp-Golomb: the loop also consumes the 1 that ends the zeros. For 00101, zeros is 2 and
// the last two bits are 1, giving 3 + 1 = 4.
uint32_t Ue(CavlcReader& r) {
  int32_t zeros = 0;
  while (r.Bit() == 0 && zeros < 32) ++zeros;
  return (1u << zeros) - 1 + r.Bits(zeros);
}

// Code numbers 1, 2, 3, 4 map to 1, -1, 2, -2.
int32_t Se(CavlcReader& r) {
  const uint32_t k = Ue(r);
  return k & 1 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

// Coding index to raster index of the 4x4 blocks, one 8x8 quadrant after another: the third block
// coded is raster 4, at the left of the second row.
constexpr uint8_t kCodingOrder[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// total_coeff of every 4x4 block of the picture, for the nC of its right and lower neighbours.
struct CountGrid {
  int32_t width, height;
  std::vector<int32_t> n;
  CountGrid(int32_t w, int32_t h) : width(w), height(h), n(static_cast<size_t>(w) * h, 0) {}
  int32_t& at(int32_t x, int32_t y) { return n[static_cast<size_t>(y) * width + x]; }
  // Two neighbours are averaged rounding up (3 and 4 give 4), a single one is taken as it is, and
  // none gives 0.
  int32_t Nc(int32_t x, int32_t y) {
    const bool a = x > 0, b = y > 0;
    const int32_t na = a ? at(x - 1, y) : 0, nb = b ? at(x, y - 1) : 0;
    return a && b ? (na + nb + 1) >> 1 : na + nb;
  }
};

}  // namespace

std::vector<IntraSliceQps> ReadIntraSliceQps(const std::vector<uint8_t>& stream, int32_t mbWidth, int32_t mbHeight,
                                             std::string* error) {
  std::vector<IntraSliceQps> slices;
  uint8_t cbpOfCode[48];
  for (int32_t code = 0; code < 48; ++code) cbpOfCode[code] = kH264CbpByCodeNum[code][0];
  bool deblockingControl = false;
  auto fail = [&](const std::string& why) {
    *error = why;
    return std::vector<IntraSliceQps>{};
  };
  for (const std::vector<uint8_t>& unit : NalUnits(stream)) {
    if (unit.empty()) continue;
    const std::vector<uint32_t> words = Words(unit);
    CavlcReader r(words.data(), static_cast<int64_t>(8 * unit.size()));
    const int32_t type = static_cast<int32_t>(r.Bits(8)) & 31;
    if (type == 8) {
      // The fields are stepped over to reach deblocking_filter_control_present_flag. The initial
      // QP among them is dropped, so the slice QP below relies on it being 26.
      Ue(r);
      Ue(r);
      r.Bits(2);
      Ue(r);
      Ue(r);
      Ue(r);
      r.Bits(3);
      Se(r);
      Se(r);
      Se(r);
      deblockingControl = r.Bit() == 1;
      continue;
    }
    if (type == 1) return fail("a non-IDR slice: the reader takes intra-only streams");
    if (type != 5) continue;
    IntraSliceQps s;
    Ue(r);  // first_mb_in_slice
    if (Ue(r) != 7) return fail("not an I slice");
    Ue(r);
    // The sequence parameter set is not parsed: the 4-bit widths here and below are fixed
    // assumptions about the coder's headers.
    r.Bits(4);  // frame_num
    Ue(r);      // idr_pic_id
    r.Bits(4);  // pic_order_cnt_lsb
    r.Bits(2);  // no_output_of_prior_pics_flag, long_term_reference_flag
    s.sliceQp = 26 + Se(r);
    // Value 1 switches the filter off and ends the field; any other would be followed by two
    // offsets.
    if (deblockingControl && Ue(r) != 1) return fail("deblocking offsets are not read");
    CountGrid luma(4 * mbWidth, 4 * mbHeight), cb(2 * mbWidth, 2 * mbHeight), cr(2 * mbWidth, 2 * mbHeight);
    int32_t qp = s.sliceQp;
    std::vector<int32_t> coefficients;
    for (int32_t my = 0; my < mbHeight; ++my) {
      for (int32_t mx = 0; mx < mbWidth; ++mx) {
        const uint32_t mbType = Ue(r);
        if (mbType > 24) return fail("mb_type " + std::to_string(mbType));
        int32_t cbp;
        const bool intra16 = mbType > 0;
        if (intra16) {
          // Intra 16x16 carries its pattern in mb_type: 18 gives luma 15 and chroma (17 / 4) % 3 =
          // 1, so cbp is 31.
          cbp = (mbType >= 13 ? 15 : 0) | static_cast<int32_t>(((mbType - 1) / 4) % 3) << 4;
          Ue(r);  // intra_chroma_pred_mode
        } else {
          for (int32_t i = 0; i < 16; ++i) {
            if (r.Bit() == 0) r.Bits(3);
          }
          Ue(r);
          const uint32_t code = Ue(r);
          if (code >= 48) return fail("coded_block_pattern codeNum " + std::to_string(code));
          cbp = cbpOfCode[code];
        }
        int32_t delta = IntraSliceQps::kNone;
        // An Intra 4x4 macroblock without residual has no mb_qp_delta; it inherits the QP and
        // records kNone.
        if (cbp != 0 || intra16) {
          delta = Se(r);
          // The second modulo handles negative sums, whose remainder is negative in C++: QP 2 with
          // delta -26 gives 28.
          qp = ((qp + delta) % 52 + 52) % 52;
        }
        s.qpDelta.push_back(delta);
        s.qp.push_back(qp);
        if (intra16 && !r.Residual(luma.Nc(4 * mx, 4 * my), 16, &coefficients)) return fail("Intra 16x16 DC");
        for (int32_t i = 0; i < 16; ++i) {
          const int32_t b = kCodingOrder[i];
          const int32_t bx = 4 * mx + (b & 3), by = 4 * my + (b >> 2);
          int32_t count = 0;
          // Picks the cbp bit of the block's 8x8 quadrant: raster block 13 tests bit 2, the lower
          // left.
          if ((cbp >> ((b >> 3) * 2 + ((b & 3) >> 1))) & 1) {
            if (!r.Residual(luma.Nc(bx, by), intra16 ? 15 : 16, &coefficients)) return fail("a luma block");
            for (int32_t c : coefficients) count += c != 0;
          }
          // Uncoded blocks store 0 as well, since later neighbours read this entry. The Intra
          // 16x16 DC coefficients are not included.
          luma.at(bx, by) = count;
        }
        const int32_t chroma = cbp >> 4;
        // Both DC blocks come before any AC block; chroma is 1 for DC alone and 2 for DC with AC.
        for (int32_t c = 0; c < 2 && chroma > 0; ++c) {
          if (!r.Residual(-1, 4, &coefficients)) return fail("a chroma DC block");
        }
        for (CountGrid* g : {&cb, &cr}) {
          for (int32_t b = 0; b < 4; ++b) {
            const int32_t cx = 2 * mx + (b & 1), cy = 2 * my + (b >> 1);
            int32_t count = 0;
            if (chroma == 2) {
              if (!r.Residual(g->Nc(cx, cy), 15, &coefficients)) return fail("a chroma AC block");
              for (int32_t v : coefficients) count += v != 0;
            }
            g->at(cx, cy) = count;
          }
        }
      }
    }
    // rbsp_stop_one_bit, then zero bits to the end of the unit.
    if (r.Bit() != 1 || r.remaining() >= 8 || r.Bits(static_cast<int32_t>(r.remaining())) != 0) {
      // NalUnits trimmed trailing zero bytes, so the stop bit lies in the last byte with at most
      // seven zero bits after it.
      return fail("the slice does not end after its last macroblock");
    }
    slices.push_back(std::move(s));
  }
  return slices;
}
