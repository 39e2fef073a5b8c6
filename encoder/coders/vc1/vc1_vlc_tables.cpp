#include "encoder/coders/vc1/vc1_vlc_tables.h"

#include <cstdlib>
#include <cstring>

namespace {

// [8][2]; static storage, so that building cannot fail.
Vc1AcTable g_tables[16];

// Code and length of a set's own code for (run, |level|) followed by the sign bit; length 0 when
// the set has no such code.
struct Composed {
  uint32_t code;
  int32_t length;
};

Composed OwnCode(const Vc1AcTable& t, int32_t set, int32_t run, int32_t level) {
  const int32_t magnitude = std::abs(level);
  if (run < 0 || run >= 64 || magnitude < 1 || magnitude >= 64) return {0, 0};
  const int32_t index = t.codeIndex[run][magnitude];
  if (index < 0) return {0, 0};
  const Vc1Code& c = kVc1AcCodes[set][index];
  return {(c.code << 1) | (level < 0 ? 1u : 0u), c.length + 1};
}

void BuildSet(Vc1AcTable* t, int32_t set, int32_t last) {
  std::memset(t, 0, sizeof(*t));
  std::memset(t->codeIndex, 0xFF, sizeof(t->codeIndex));
  std::memset(t->deltaRun, 0xFF, sizeof(t->deltaRun));
  t->last = last;
  t->escape = kVc1AcCodes[set][kVc1AcSizes[set] - 1];
  const int32_t first = last ? kVc1AcFirstLast[set] : 0;
  const int32_t end = last ? kVc1AcSizes[set] - 1 : kVc1AcFirstLast[set];
  for (int32_t i = first; i < end; ++i) {
    const int32_t run = kVc1AcRunLevel[set][i][0], level = kVc1AcRunLevel[set][i][1];
    t->codeIndex[run][level] = static_cast<int16_t>(i);
    if (run > t->maxRun) t->maxRun = run;
    if (level > t->maxLevel) t->maxLevel = level;
    if (level > t->deltaLevel[run]) t->deltaLevel[run] = static_cast<int8_t>(level);
    if (run > t->deltaRun[level]) t->deltaRun[level] = static_cast<int8_t>(run);
  }
  const uint32_t escape = t->escape.code;
  const int32_t escapeLength = t->escape.length;
  for (int32_t run = 0; run < kVc1AcTableRuns; ++run) {
    for (int32_t l = 0; l < kVc1AcTableLevels; ++l) {
      const int32_t level = l - 64;
      if (level == 0) continue;
      const int32_t magnitude = std::abs(level);
      Composed own = OwnCode(*t, set, run, level);
      if (own.length) {
        t->entry[run][l] = Vc1PackEntry(own.code, own.length);
        continue;
      }
      // Escape mode 1: the level reduced by DeltaLevel(run).
      const int32_t dl = run <= t->maxRun ? t->deltaLevel[run] : 0;
      if (dl > 0 && magnitude <= 2 * dl) {
        const Composed inner = OwnCode(*t, set, run, level < 0 ? -(magnitude - dl) : magnitude - dl);
        const int32_t length = escapeLength + 1 + inner.length;
        if (inner.length && length < 28) {
          t->entry[run][l] = Vc1PackEntry((((escape << 1) | 1u) << inner.length) | inner.code, length);
          continue;
        }
      }
      // Escape mode 2: the run reduced by DeltaRun(|level|) + 1.
      const int32_t dr = magnitude <= t->maxLevel ? t->deltaRun[magnitude] : -1;
      if (dr >= 0 && run <= 2 * dr + 1) {
        const Composed inner = OwnCode(*t, set, run - dr - 1, level);
        const int32_t length = escapeLength + 2 + inner.length;
        if (inner.length && length < 27) {
          t->entry[run][l] = Vc1PackEntry((((escape << 2) | 1u) << inner.length) | inner.code, length);
        }
      }
    }
  }
}

void BuildAll() {
  for (int32_t set = 0; set < 8; ++set) {
    for (int32_t last = 0; last < 2; ++last) BuildSet(&g_tables[2 * set + last], set, last);
  }
}

}  // namespace

void BuildVc1VlcTables() {
  // A function-local static is initialised once, and other threads wait for it (the module has
  // no static initialisers).
  static const bool built = (BuildAll(), true);
  (void)built;
}

const Vc1AcTable& Vc1AcTableFor(int32_t codingSet, int32_t last) { return g_tables[2 * codingSet + last]; }
