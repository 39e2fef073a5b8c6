// A CAVLC reader written from the decoding process of ISO/IEC 14496-10 (subclauses 7.3.5.3.2,
// 9.2.1 to 9.2.4), to read back what the coder's writers put into a BitWriter buffer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class BitWriter;

class CavlcReader {
 public:
  // The bits written so far into the writer's buffer (no flush may have happened).
  CavlcReader(const uint32_t* words, int64_t bits) : words_(words), bits_(bits) {}
  int32_t Bit();
  uint32_t Bits(int32_t n);
  int64_t position() const { return pos_; }
  int64_t remaining() const { return bits_ - pos_; }
  // Reads a code of a text table (null entries skipped); returns its index or -1.
  int32_t Code(const char* const* texts, int32_t count);
  // residual_block_cavlc(): coefficients in scan order (count maxNumCoeff), nC -1 for chroma DC.
  bool Residual(int32_t nC, int32_t maxNumCoeff, std::vector<int32_t>* coefficients);

 private:
  const uint32_t* words_;
  int64_t bits_;
  int64_t pos_ = 0;
};

// The text of a code as '0'/'1' characters (spaces and other characters dropped).
std::string CodeText(const char* text);
