// The CABAC arithmetic decoding engine of H.264 slices (ISO/IEC 14496-10 9.3.1.2, 9.3.3.2):
// decisions against one context byte (pStateIdx << 1 | valMPS), bypass and terminate bins.
//
// The engine keeps codIOffset at a fixed scale: `value` holds the offset above 16 fraction
// bits, the first `bits` of which are the next stream bits (the rest zeros). A decision then
// compares the offset with the MPS range and renormalises by one shift (taken with the LPS
// range from a table, or one doubling of the MPS range) instead of a loop of single bits; when
// the fraction runs out, the next 16 stream bits are added just below the valid ones. Everything fits in 32 bits (9 offset
// bits + 16), which keeps the i686 build cheap. The engine reads the slice's words itself;
// SyncReader() puts the bit reader where the arithmetic code stands (after Start, at the end of
// a slice, before I_PCM samples, and wherever the caller checks BitsLeft).
#pragma once
#include <cstdint>

#include "decoder/portable/bit_reader.h"

// Context bytes kept per slice (the decoder's own index map, h264_cabac_contexts.h).
constexpr int32_t kCabacContextCount = 596;

// rangeTabLPS as four 64-byte columns, one per qCodIRangeIdx, each indexed by pStateIdx.
extern const uint8_t kCabacRangeLps[256];
// The same entries shifted up into 256..511, and the shift counts.
struct CabacRenormalisedLps {
  uint16_t range[256];
  uint8_t shift[256];
};
extern const CabacRenormalisedLps kCabacLpsRenormalised;
// The next context byte, indexed by (context byte << 1) | (1 on the MPS path).
extern const uint8_t kCabacTransition[256];
// The tables above as one object, which the decisions read: one base address for all their
// lookups keeps a register free in the bin loops (position-independent code needs a register
// per table base).
struct CabacEngineTables {
  uint8_t rangeLps[256];         // kCabacRangeLps
  uint8_t transition[256];       // kCabacTransition
  // 32-bit entries: the decision's conditional moves take them straight from memory, which
  // keeps two registers free in the bin loops.
  uint32_t lpsRenormRange[256];  // kCabacLpsRenormalised.range
  uint32_t lpsShift[256];        // kCabacLpsRenormalised.shift
};
extern const CabacEngineTables kCabacEngineTables;

struct H264CabacEngine {
  uint32_t range = 510;  // codIRange, 256..510 between bins
  uint32_t value = 0;    // codIOffset << 16 | the next `bits` stream bits, left-aligned
  int32_t bits = 0;      // 1..16 between bins
  uint32_t half = 0;     // index of the next 16-bit unit of the slice's words to add
  uint32_t halfLimit = 0;  // units from here on read as zeros (the data may not exist there)
  const uint32_t* words = nullptr;
  BitReader* reader = nullptr;

  // Aligns the reader to a byte and reads the first 9 bits.
  void Start(BitReader* r);
  // codIOffset.
  uint32_t Offset() const { return value >> 16; }
  // The stream position just after the last bit the arithmetic code has taken in.
  int64_t BitPosition() const { return 16 * int64_t(half) - bits; }
  // Moves the reader to BitPosition().
  void SyncReader() const;

  // Inline: the residual and mvd loops call these for nearly every bin. Hot loops decode with
  // a local copy of the engine (the context stores would otherwise force its fields through
  // memory on every bin).
  uint32_t DecodeDecision(uint8_t* context) {
    const uint32_t s = *context;
    const uint32_t column = (range & 0xC0) + (s >> 1);
    const CabacEngineTables& t = kCabacEngineTables;
    const uint32_t mps = range - t.rangeLps[column];
    // value < mps << 16 (whose low 16 bits are zero), one shift shorter on the path from the
    // range to the next bin.
    const uint32_t mpsPath = (value >> 16) < mps;
    *context = t.transition[(s << 1) | mpsPath];
    // Renormalisation: the MPS range (128..509) needs at most one doubling; the LPS range and
    // its shift come from tables, so no count of leading zeros waits on the comparison. Both
    // paths are computed and one is picked by conditional moves: the path is as unpredictable
    // as the bins, and a move right after the comparison is the shortest step to the next bin.
    const uint32_t mpsShift = (mps >> 8) ^ 1;
    const uint32_t lpsValue = value - (mps << 16);
    uint32_t shift = mpsShift, nextRange = 2 * mps, nextValue = value;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(VYX_CABAC_PORTABLE_SELECT)
    // Compilers turn the selections into branches, which mispredict as often as the bins; and
    // the MPS range by a move on bit 8 is two steps shorter than by a variable shift.
    __asm__("testl $0x100, %[mps]\n\t"
            "cmovnzl %[mps], %[range]\n\t"
            "cmpl %[mps], %[offset]\n\t"
            "cmovael %[lpsRange], %[range]\n\t"
            "cmovael %[lpsShift], %[shift]\n\t"
            "cmovael %[lpsValue], %[value]"
            : [range] "+&r"(nextRange), [shift] "+r"(shift), [value] "+r"(nextValue)
            : [offset] "r"(value >> 16), [mps] "r"(mps), [lpsRange] "m"(t.lpsRenormRange[column]), [lpsShift] "m"(t.lpsShift[column]),
              [lpsValue] "rm"(lpsValue)
            : "cc");
#else
    if (mps & 0x100) nextRange = mps;
    if (!mpsPath) {
      shift = t.lpsShift[column];
      nextRange = t.lpsRenormRange[column];
      nextValue = lpsValue;
    }
#endif
    range = nextRange;
    value = nextValue << shift;
    bits -= static_cast<int32_t>(shift);
    if (bits <= 0) Refill();
    return (s & 1) ^ mpsPath ^ 1;
  }
  uint32_t DecodeBypass() {
    value <<= 1;
    const uint32_t scaledRange = range << 16;
    const uint32_t bin = value >= scaledRange;
    value -= bin ? scaledRange : 0;
    if (--bits <= 0) Refill();
    return bin;
  }
  uint32_t DecodeTerminate();

 private:
  // Adds the next 16 stream bits just below the `bits` (-15..0) valid ones.
  void Refill() {
    const uint32_t word = half < halfLimit ? words[half >> 1] : 0;
    value += ((half & 1) ? word & 0xFFFF : word >> 16) << -bits;
    ++half;
    bits += 16;
  }
};
