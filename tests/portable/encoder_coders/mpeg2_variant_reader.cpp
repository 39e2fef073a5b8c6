/*
 * Walks a byte stream by its start codes and checks that the macroblock data parses, recording
 * modes, vectors, DC levels and event counts per macroblock. The framing is MPEG-2 style, while
 * mcbpc, cbpy, DC sizes and coefficients use MPEG-4 code tables. ReadMpeg2VariantStream opens a
 * picture, takes parameters from its extension, then runs a SliceReader for each row, which
 * advances the caller's bit reader and fills in the picture. Rows must arrive top to bottom,
 * because vector prediction looks at the row above.
 */
#include "tests/portable/encoder_coders/mpeg2_variant_reader.h"

#include <algorithm>

#include "encoder/coders/mpeg4/mpeg4_vlc_tables.h"
#include "tests/portable/encoder_coders/test_bit_reader.h"

namespace {

struct Tables {
  TestVlc intraMcbpc, interMcbpc, cbpy, dcLuminance, dcChrominance, bType, cbp, motion;
  TestVlc coefficients[2];  // 0 inter, 1 intra: (last << 16) | (run << 8) | level, or -2 escape

  Tables() {
    for (const Mpeg4McbpcEntry& e : kMpeg4IntraMcbpc) intraMcbpc.Add(e.text, 4 * e.mbType + e.cbpc);
    for (const Mpeg4McbpcEntry& e : kMpeg4InterMcbpc) interMcbpc.Add(e.text, 4 * e.mbType + e.cbpc);
    for (int32_t i = 0; i < 16; ++i) cbpy.Add(kMpeg4Cbpy[i], i);
    for (const VlcTextEntry& e : kMpeg4DcSizeLuminance) dcLuminance.Add(e.text, e.run);
    for (const VlcTextEntry& e : kMpeg4DcSizeChrominance) dcChrominance.Add(e.text, e.run);
    for (int32_t flags = 0; flags < 32; ++flags) {
      const VlcCode c = kMacroblockTypeCodes[2 * 32 + flags];
      bType.Add(c.code, c.length, flags);
    }
    for (int32_t p = 0; p < 64; ++p) cbp.Add(kCodedBlockPatternCodes[p].code, kCodedBlockPatternCodes[p].length, p);
    for (int32_t m = 0; m <= 16; ++m) motion.Add(kMotionCodeCodes[m].code, kMotionCodeCodes[m].length, m);
    // Both tables hold the same code texts; only the meaning differs between inter and intra. Last
    // 1, run 2, level 3 is stored as 0x10203.
    for (const Mpeg4TcoefRecord& r : kMpeg4Tcoef) {
      coefficients[0].Add(r.text, (r.interLast << 16) | (r.interRun << 8) | r.interLevel);
      coefficients[1].Add(r.text, (r.intraLast << 16) | (r.intraRun << 8) | r.intraLevel);
    }
    coefficients[0].Add(kMpeg4TcoefEscape, -2);
    coefficients[1].Add(kMpeg4TcoefEscape, -2);
  }
};

const Tables& GetTables() {
  static const Tables t;
  return t;
}

// Parses one macroblock row. The quantiser and DC predictors carry over from one macroblock to the
// next, so macroblocks must be read left to right.
class SliceReader {
 public:
  SliceReader(TestBits& b, VariantPicture& p, int32_t mbWidth, bool framePredFrameDct, int32_t row, int32_t q,
              std::string* error)
      : b_(b), p_(p), t_(GetTables()), w_(mbWidth), frameDct_(framePredFrameDct), row_(row), q_(q), error_(error) {}

  bool Read() {
    int32_t x = 0;
    dcPred_[0] = dcPred_[1] = dcPred_[2] = 128;
    while (x < w_) {
      int32_t increment = 1;
      // Type 1 pictures have no skip runs. Elsewhere each 1 bit adds a skipped macroblock and a 0
      // ends the run: 110 skips two and codes the third.
      if (p_.type != 1) {
        while (b_.Get(1)) ++increment;
      }
      for (int32_t k = 1; k < increment; ++k) {
        // A run has to leave room for the coded macroblock after it. In a row of four, starting at
        // 0, an increment of 4 is accepted and 5 fails.
        if (x >= w_ - 1) return Fail("skip run past the row");
        Skip(x++);
      }
      if (!ReadMacroblock(x++)) return false;
      if (b_.PastEnd()) return Fail("past the data");
    }
    return true;
  }

 private:
  bool Fail(const std::string& what) {
    *error_ = "picture " + std::to_string(p_.temporalReference) + " row " + std::to_string(row_) + ": " + what;
    return false;
  }
  VariantMacroblock& At(int32_t x) { return p_.macroblocks[static_cast<size_t>(row_) * w_ + x]; }

  // A skipped P macroblock is a zero-vector forward copy; a skipped B macroblock repeats the
  // modes and vectors of the one before it.
  void Skip(int32_t x) {
    VariantMacroblock& m = At(x);
    m.skipped = true;
    m.quantiser = q_;
    if (p_.type == 3 && x > 0) {
      const VariantMacroblock& before = At(x - 1);
      // Only the direction bits carry over, so the copy claims no intra, pattern or quantiser bit.
      // Later vector prediction tests these bits before using the vectors.
      m.flags = before.flags & (0x04 | 0x08);
      std::copy(before.forward, before.forward + 2, m.forward);
      std::copy(before.backward, before.backward + 2, m.backward);
    } else {
      dcPred_[0] = dcPred_[1] = dcPred_[2] = 128;
    }
  }

  // Decodes one vector component and wraps it into -16f..16f-1. With fCode 2, f is 2: magnitude 3
  // and residual 1 give a difference of 6, and a prediction of 30 becomes 36, which wraps to -28.
  int32_t Component(int32_t prediction, int32_t fCode) {
    const int32_t magnitude = t_.motion.Read(b_);
    // The 0 returned here is also a valid component, so ReadVectors detects failure by looking at
    // the error string, which must start out empty.
    if (magnitude < 0) return Fail("motion code"), 0;
    const int32_t rSize = fCode - 1, f = 1 << rSize;
    int32_t diff = 0;
    if (magnitude != 0) {
      const bool negative = b_.Get(1) != 0;
      const int32_t residual = rSize > 0 ? static_cast<int32_t>(b_.Get(rSize)) : 0;
      diff = (magnitude - 1) * f + residual + 1;
      if (negative) diff = -diff;
    }
    int32_t v = prediction + diff;
    if (v < -16 * f) v += 32 * f;
    if (v > 16 * f - 1) v -= 32 * f;
    return v;
  }

  bool ReadVectors(int32_t x, VariantMacroblock& m) {
    for (int32_t d = 0; d < 2; ++d) {
      const int32_t flag = d == 0 ? 0x08 : 0x04;
      if (!(m.flags & flag)) continue;
      auto vector = [&](const VariantMacroblock& n, int32_t c) {
        // A neighbour that doesn't use this direction predicts as zero, whatever its vector fields
        // hold.
        if (!(n.flags & flag)) return 0;
        return d == 0 ? n.forward[c] : n.backward[c];
      };
      for (int32_t c = 0; c < 2; ++c) {
        const int32_t left = x > 0 ? vector(At(x - 1), c) : 0;
        // The top row has no neighbours above, so all three candidates equal the left one and the
        // median is simply that.
        int32_t above = left, aboveRight = left;
        if (row_ > 0) {
          above = vector(p_.macroblocks[static_cast<size_t>(row_ - 1) * w_ + x], c);
          aboveRight = x < w_ - 1 ? vector(p_.macroblocks[static_cast<size_t>(row_ - 1) * w_ + x + 1], c) : 0;
        }
        // Median of three without sorting: 4, 10 and 6 give max(4, min(10, 6)) = 6.
        const int32_t median = std::max(std::min(left, above), std::min(std::max(left, above), aboveRight));
        (d == 0 ? m.forward : m.backward)[c] = Component(median, p_.fCode[d][c]);
        if (!error_->empty()) return false;
      }
    }
    return true;
  }

  // Reads run/level events until one is marked last. Intra blocks start at position 1 because
  // their DC is coded separately; inter blocks start at 0.
  bool ReadEvents(int32_t table, int32_t first, VariantMacroblock& m) {
    int32_t position = first;
    for (;;) {
      const int32_t e = t_.coefficients[table].Read(b_);
      if (e == -1) return Fail("TCOEF code");
      int32_t last = 0, run = 0;
      // The short circuit matters: a first bit of 0 selects the first form and must not consume a
      // second bit. 10 selects the second form, 11 the fixed-length one.
      if (e == -2) {
        // The escape forms: only their lengths matter here.
        if (b_.Get(1) == 0 || b_.Get(1) == 0) {
          const int32_t inner = t_.coefficients[table].Read(b_);
          // Rejects an unknown code and also a second escape, which reads as -2.
          if (inner < 0) return Fail("escaped TCOEF code");
          last = inner >> 16;
          run = (inner >> 8) & 0xFF;  // type 2 lengthens the run; a short count only loosens the check
          b_.Get(1);
        } else {
          last = static_cast<int32_t>(b_.Get(1));
          run = static_cast<int32_t>(b_.Get(6));
          if (b_.Get(1) != 1) return Fail("escape marker");
          if (b_.Get(12) == 0) return Fail("escape level 0");
          if (b_.Get(1) != 1) return Fail("escape marker");
        }
      } else {
        last = e >> 16;
        run = (e >> 8) & 0xFF;
        b_.Get(1);
      }
      ++m.levels;
      position += run;
      // Position now names the coefficient itself, so 63 is the last legal value. From position 1,
      // a run of 62 fits and 63 fails.
      if (position > 63) return Fail("more than 64 coefficients");
      ++position;
      if (last) return true;
    }
  }

  // Flag bits: 0x01 intra, 0x02 coded pattern, 0x04 backward, 0x08 forward, 0x10 new quantiser. B
  // pictures read them directly; other pictures derive them from the mcbpc type, so the rest of
  // the method is shared.
  bool ReadMacroblock(int32_t x) {
    VariantMacroblock& m = At(x);
    if (p_.type == 3) {
      const int32_t flags = t_.bType.Read(b_);
      if (flags < 0) return Fail("B macroblock_type");
      m.flags = flags;
      if ((flags & 0x01) || (flags & 0x02)) {
        m.pattern = t_.cbp.Read(b_);
        if (m.pattern < 0) return Fail("coded_block_pattern");
      }
    } else {
      const int32_t v = (p_.type == 1 ? t_.intraMcbpc : t_.interMcbpc).Read(b_);
      if (v < 0) return Fail("mcbpc");
      // Undoes the packing in Tables: 14 is type 3 with chroma bits 2.
      const int32_t type = v / 4;
      if (type == 2 || type > 4) return Fail("mb_type");
      const bool intra = type >= 3;
      m.flags = intra ? 0x01 : 0x08;
      if (type == 1 || type == 4) m.flags |= 0x10;
      const int32_t cbpy = t_.cbpy.Read(b_);
      if (cbpy < 0) return Fail("cbpy");
      // Inter macroblocks use the cbpy codes complemented. Inter cbpy 5 becomes 10, and with
      // chroma bits 1 the pattern is 41, so blocks 0, 2 and 5 are coded.
      m.pattern = ((intra ? cbpy : cbpy ^ 15) << 2) | (v & 3);
      if (!intra && m.pattern) m.flags |= 0x02;
    }
    if (m.flags & 0x10) {
      // The new quantiser is an absolute value, not a delta, and stays in force for the rest of
      // the row.
      q_ = static_cast<int32_t>(b_.Get(5));
      if (q_ == 0) return Fail("quantiser 0");
    }
    m.quantiser = q_;
    const bool intra = (m.flags & 0x01) != 0;
    if (!frameDct_) {
      b_.Get(1);
      if (!intra && b_.Get(1) != 0) return Fail("field prediction");
    }
    if (!ReadVectors(x, m)) return false;
    if (intra) {
      for (int32_t k = 0; k < 6; ++k) {
        // The four luminance blocks share predictor 0; blocks 4 and 5 use predictors 1 and 2.
        const int32_t cc = k < 4 ? 0 : k - 3;
        const int32_t size = (k < 4 ? t_.dcLuminance : t_.dcChrominance).Read(b_);
        if (size < 0) return Fail("dct_dc_size");
        int32_t diff = 0;
        if (size > 0) {
          const int32_t bits = static_cast<int32_t>(b_.Get(size));
          // A leading 0 bit means a negative difference. With size 3, bits 101 give 5 and 010 give
          // 2 - 8 + 1 = -5.
          diff = bits >= (1 << (size - 1)) ? bits : bits - (1 << size) + 1;
          if (size > 8 && b_.Get(1) != 1) return Fail("DC marker");
        }
        dcPred_[cc] += diff;
        m.dc[k] = dcPred_[cc];
        if (m.dc[k] < 0 || m.dc[k] > 255) return Fail("DC level " + std::to_string(m.dc[k]));
        // The pattern bit governs only the coefficients after the DC, which is read for all six
        // blocks.
        if ((m.pattern & (32 >> k)) && !ReadEvents(1, 1, m)) return false;
      }
    } else {
      // A non-intra macroblock breaks the DC chain, so the next intra one predicts from 128 again.
      dcPred_[0] = dcPred_[1] = dcPred_[2] = 128;
      if (m.flags & 0x02) {
        for (int32_t k = 0; k < 6; ++k) {
          if ((m.pattern & (32 >> k)) && !ReadEvents(0, 0, m)) return false;
        }
      }
    }
    return true;
  }

  // Borrowed from the caller, which goes on reading from where the slice stopped.
  TestBits& b_;
  VariantPicture& p_;
  const Tables& t_;
  int32_t w_;
  bool frameDct_;
  int32_t row_;
  int32_t q_;
  std::string* error_;
  int32_t dcPred_[3] = {};
};

}  // namespace

VariantStream ReadMpeg2VariantStream(const std::vector<uint8_t>& s, int32_t width, int32_t height) {
  VariantStream v;
  const int32_t mbWidth = (width + 15) / 16, mbHeight = (height + 15) / 16;
  VariantPicture* picture = nullptr;
  bool framePredFrameDct = true;
  int32_t rowsSeen = 0;
  // Keeps the first message only. Clearing ok ends the scan, but the current pass runs on unless
  // it breaks out.
  auto fail = [&](const std::string& what) {
    v.ok = false;
    if (v.error.empty()) v.error = what;
  };
  for (size_t i = 0; i + 4 <= s.size() && v.ok; ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const uint8_t code = s[i + 3];
    TestBits b(s, i + 4);
    if (code == 0x00) {
      if (picture && rowsSeen != mbHeight) fail("a picture with " + std::to_string(rowsSeen) + " slices");
      v.pictures.emplace_back();
      // Taken afresh after each insertion, since growing the container may move earlier pictures.
      picture = &v.pictures.back();
      picture->macroblocks.assign(static_cast<size_t>(mbWidth) * mbHeight, VariantMacroblock{});
      picture->temporalReference = static_cast<int32_t>(b.Get(10));
      picture->type = static_cast<int32_t>(b.Get(3));
      rowsSeen = 0;
    } else if (code == 0xB5) {
      const uint32_t id = b.Get(4);
      if (id == 1) {
        b.Get(8);
        b.Get(1);
        v.chromaFormat = static_cast<int32_t>(b.Get(2));
      } else if (id == 8 && picture) {
        for (auto& d : picture->fCode) {
          d[0] = static_cast<int32_t>(b.Get(4));
          d[1] = static_cast<int32_t>(b.Get(4));
        }
        b.Get(2 + 2 + 1);
        framePredFrameDct = b.Get(1) != 0;
      }
    } else if (code >= 0x01 && code <= 0xAF && picture) {
      // Slice codes count from 1 and each slice covers one whole row, so the code alone gives the
      // row.
      const int32_t row = code - 1;
      if (row != rowsSeen || row >= mbHeight) {
        fail("slice " + std::to_string(row) + " out of order");
        break;
      }
      ++rowsSeen;
      const int32_t q = static_cast<int32_t>(b.Get(5));
      if (b.Get(1) != 0) fail("extra_bit_slice");
      std::string error;
      SliceReader reader(b, *picture, mbWidth, framePredFrameDct, row, q, &error);
      if (!reader.Read()) {
        fail(error);
        break;
      }
      // The slice ends with zero bits up to the next start code.
      while (!b.Aligned()) {
        if (b.Get(1) != 0) fail("picture " + std::to_string(picture->temporalReference) + " row " +
                                std::to_string(row) + " ends before its data");
      }
      // A start code has to follow at once, so even the last slice needs one after it and extra
      // zero bytes are rejected.
      const size_t end = b.Byte();
      if (!(end + 3 <= s.size() && s[end] == 0 && s[end + 1] == 0 && s[end + 2] == 1)) {
        fail("picture " + std::to_string(picture->temporalReference) + " row " + std::to_string(row) +
             " is longer than its macroblocks");
      }
      // The loop's increment then lands exactly on the next start code, without rescanning slice
      // data.
      i = end - 1;
    }
  }
  // Earlier pictures are counted when the next one opens; the last has no successor, so it is
  // checked here.
  if (v.ok && picture && rowsSeen != mbHeight) fail("the last picture lacks slices");
  return v;
}
