/*
 * Decodes CAVLC residual blocks bit by bit from 32-bit words, most significant bit first, matching
 * codes against the text tables. Bit() moves the position, and the other readers are built on it.
 * Residual() reads the coefficient token, levels, total zeros and runs in that order, because each
 * part decides how the next is read. Code() restores the position when nothing matches, but a
 * failed Residual() leaves it part way through the block.
 */
#include "tests/portable/encoder_coders/h264_cavlc_model.h"

#include <algorithm>

#include "encoder/coders/h264/h264_cavlc_tables.h"

std::string CodeText(const char* text) {
  std::string s;
  for (const char* p = text; *p; ++p)
    if (*p == '0' || *p == '1') s += *p;
  return s;
}

int32_t CavlcReader::Bit() {
  if (pos_ >= bits_) return -1;
  const int32_t b = static_cast<int32_t>((words_[pos_ / 32] >> (31 - pos_ % 32)) & 1u);
  ++pos_;
  return b;
}

// Past the end, Bit() gives -1 and its low bit goes in as a 1, so a short read shows only in
// remaining().
uint32_t CavlcReader::Bits(int32_t n) {
  uint32_t v = 0;
  for (int32_t i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(Bit() & 1);
  return v;
}

// Adds one bit at a time and stops at the first match, which is unambiguous only if the table is
// prefix-free. No code is longer than 16 bits.
int32_t CavlcReader::Code(const char* const* texts, int32_t count) {
  const int64_t start = pos_;
  std::string read;
  for (int32_t length = 1; length <= 16; ++length) {
    const int32_t b = Bit();
    if (b < 0) break;
    read += static_cast<char>('0' + b);
    for (int32_t i = 0; i < count; ++i) {
      if (texts[i] && CodeText(texts[i]) == read) return i;
    }
  }
  pos_ = start;
  return -1;
}

bool CavlcReader::Residual(int32_t nC, int32_t maxNumCoeff, std::vector<int32_t>* out) {
  out->assign(static_cast<size_t>(maxNumCoeff), 0);
  const int32_t cls = nC == -1 ? 4 : (nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3);
  const char* tokens[17 * 4];
  for (int32_t n = 0; n < 17; ++n)
    for (int32_t t = 0; t < 4; ++t) tokens[4 * n + t] = kH264CoeffTokenText[cls][n][t];
  const int32_t token = Code(tokens, 68);
  if (token < 0) return false;
  const int32_t totalCoeff = token / 4, trailingOnes = token % 4;
  if (totalCoeff == 0) return true;
  std::vector<int32_t> level(static_cast<size_t>(totalCoeff));
  int32_t suffixLength = (totalCoeff > 10 && trailingOnes < 3) ? 1 : 0;
  for (int32_t i = 0; i < totalCoeff; ++i) {
    if (i < trailingOnes) {
      level[i] = Bit() ? -1 : 1;
      continue;
    }
    int32_t prefix = 0;
    while (Bit() == 0) {
      if (++prefix > 32) return false;
    }
    int32_t levelCode = (std::min(15, prefix) << suffixLength);
    int32_t suffixSize = suffixLength;
    if (prefix == 14 && suffixLength == 0) suffixSize = 4;
    if (prefix >= 15) suffixSize = prefix - 3;
    if (suffixSize > 0) levelCode += static_cast<int32_t>(Bits(suffixSize));
    if (prefix >= 15 && suffixLength == 0) levelCode += 15;
    if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
    // With fewer than three trailing ones, the first remaining level cannot be 1 or -1, so its
    // code is sent 2 lower: a code of 0 becomes 2, which is level 2.
    if (i == trailingOnes && trailingOnes < 3) levelCode += 2;
    level[i] = (levelCode % 2 == 0) ? (levelCode + 2) >> 1 : (-levelCode - 1) >> 1;
    if (suffixLength == 0) suffixLength = 1;
    if (std::abs(level[i]) > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }
  int32_t zerosLeft = 0;
  if (totalCoeff < maxNumCoeff) {
    // A full block has no zeros to read. Chroma DC rows start at 16.
    const int32_t row = nC == -1 ? 16 + totalCoeff - 1 : totalCoeff - 1;
    zerosLeft = Code(kH264TotalZerosText[row], 16);
    if (zerosLeft < 0) return false;
  }
  std::vector<int32_t> run(static_cast<size_t>(totalCoeff), 0);
  for (int32_t i = 0; i < totalCoeff - 1; ++i) {
    if (zerosLeft > 0) {
      run[i] = Code(kH264RunBeforeText[std::min(zerosLeft, 7) - 1], 15);
      if (run[i] < 0) return false;
    }
    zerosLeft -= run[i];
  }
  if (zerosLeft < 0) return false;
  run[totalCoeff - 1] = zerosLeft;
  // Levels were read from the highest frequency down, so placing them walks backwards from the
  // lowest.
  int32_t coeffNum = -1;
  for (int32_t i = totalCoeff - 1; i >= 0; --i) {
    coeffNum += run[i] + 1;
    if (coeffNum >= maxNumCoeff) return false;
    (*out)[coeffNum] = level[i];
  }
  return true;
}
