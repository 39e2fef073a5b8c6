// The big-endian bit reader of every header parser and macroblock layer. Data are 32-bit native
// words whose most significant byte is the first stream byte; the reader never checks the end
// (callers test BitsLeft first) and may read the word after the last one, the ring's start-code
// word, and the one after that.
#pragma once
#include <cstdint>

struct BitReader {
  const uint32_t* start = nullptr;
  const uint32_t* current = nullptr;
  uint32_t bitOffset = 0;  // 0..31, 0 = most significant bit of *current
  uint32_t cache = 0;      // ReadBitCached only
  uint32_t totalBits = 0;

  void Init(const uint32_t* words, int32_t byteLength) {
    start = current = words;
    bitOffset = 0;
    cache = 0;
    totalBits = 8 * static_cast<uint32_t>(byteLength < 0 ? 0 : byteLength);
  }
  int64_t BitsConsumed() const { return 32 * int64_t(current - start) + bitOffset; }
  int64_t BitsLeft() const { return int64_t(totalBits) - BitsConsumed(); }

  // The next 32 bits.
  uint32_t Window() const {
    const uint64_t pair = (uint64_t{current[0]} << 32) | current[1];
    return static_cast<uint32_t>(pair >> (32 - bitOffset));
  }
  uint32_t PeekBits(int32_t n) const { return Window() >> (32 - n); }
  uint32_t PeekBitsAligned(int32_t n) const {
    const uint32_t skip = (8 - (bitOffset & 7)) & 7;
    const uint32_t off = bitOffset + skip;
    const uint32_t* w = current + (off >> 5);
    const uint64_t pair = (uint64_t{w[0]} << 32) | w[1];
    return static_cast<uint32_t>(pair >> (32 - (off & 31))) >> (32 - n);
  }
  void SkipBits(int32_t n) {
    bitOffset += static_cast<uint32_t>(n);
    current += bitOffset >> 5;
    bitOffset &= 31;
  }
  uint32_t ReadBits(int32_t n) {
    const uint32_t v = PeekBits(n);
    SkipBits(n);
    return v;
  }
  uint32_t ReadBit() { return ReadBits(1); }
  void AlignToByte() { SkipBits(static_cast<int32_t>((8 - (bitOffset & 7)) & 7)); }

  // ue(v) of ISO/IEC 14496-10 9.1. More than 31 leading zeros are no valid code in a stream of
  // 32-bit values: the zeros are consumed and 0xFFFFFFFF is returned, which every caller's range
  // check refuses.
  uint32_t ReadUE() {
    const uint32_t w = Window();
    if (w >= 0x10000u) {
      // Up to 15 leading zeros: the whole code lies in the window, and its first
      // 2 x zeros + 1 bits read as a number are the value plus 1.
      const int32_t length = 2 * __builtin_clz(w) + 1;
      SkipBits(length);
      return (w >> (32 - length)) - 1;
    }
    if (w == 0) {
      SkipBits(32);
      return 0xFFFFFFFFu;
    }
    const int32_t zeros = __builtin_clz(w);
    SkipBits(zeros + 1);
    if (zeros == 0) return 0;
    return ((1u << zeros) - 1) + ReadBits(zeros);
  }
  // se(v): k odd gives (k + 1) / 2, k even -(k / 2); the invalid code gives INT32_MIN.
  int32_t ReadSE() {
    const uint32_t k = ReadUE();
    if (k == 0xFFFFFFFFu) return INT32_MIN;
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  uint32_t ReadBitCached() {
    const uint32_t bit = cache >> 31;
    cache <<= 1;
    if (++bitOffset == 32) {
      bitOffset = 0;
      ++current;
      cache = *current;
    }
    return bit;
  }
};
