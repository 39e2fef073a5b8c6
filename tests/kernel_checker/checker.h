// The kernel checker: every slot of every kernel object at every level that this processor (and
// the feature word of the process) runs, the plain level included, against a model written from
// the slot's rule for that level (search_models.h, picture_models.h, block_models.h), on random
// and extreme inputs with guard bytes around every output.
//
// A check file registers one function per kernel family with VYX_KERNEL_CHECK(Family) { ... };
// inside it, each slot runs through Context::Slot, which decides whether the slot is tested
// (--slot filter), counts the cases and failures and, with --bench, times the members.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/kernels/kernel_object.h"

namespace checker {

// xorshift64*: fast and reproducible from the seed that the checker prints.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  uint32_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
  }
  // Uniform in lo..hi (inclusive).
  int32_t Range(int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(Next() % static_cast<uint32_t>(hi - lo + 1));
  }
  bool Chance(uint32_t oneIn) { return Next() % oneIn == 0; }
  // A value of lo..hi that is an end of the range a quarter of the time, else uniform.
  int32_t Extreme(int32_t lo, int32_t hi) {
    switch (Next() % 8) {
      case 0: return lo;
      case 1: return hi;
      default: return Range(lo, hi);
    }
  }
  void FillBytes(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(Next());
  }

 private:
  uint64_t state_;
};

// A buffer with guard bytes on both sides. data() is aligned to `alignment` plus `offset`.
class GuardedBuffer {
 public:
  static constexpr size_t kGuard = 64;
  GuardedBuffer(size_t size, size_t alignment = 16, size_t offset = 0);
  uint8_t* data() { return data_; }
  template <typename T>
  T* as() { return reinterpret_cast<T*>(data_); }
  size_t size() const { return size_; }
  // Writes the guard pattern; call before the member runs.
  void ArmGuards();
  bool GuardsIntact() const;
  void SetOffset(size_t offset);  // moves data() within the aligned block (0..alignment-1)

 private:
  std::vector<uint8_t> storage_;
  uint8_t* base_ = nullptr;  // aligned start of the guarded area
  uint8_t* data_ = nullptr;
  size_t size_, alignment_, offset_;
};

struct SlotStats {
  uint64_t cases = 0;
  uint64_t failures = 0;
};

class Context {
 public:
  Context(uint32_t featureWord, uint64_t seed, uint64_t cases, bool bench, std::string filter)
      : featureWord_(featureWord), rng_(seed), cases_(cases), bench_(bench),
        filter_(std::move(filter)) {}

  uint32_t featureWord() const { return featureWord_; }
  Rng& rng() { return rng_; }
  uint64_t cases() const { return cases_; }
  bool bench() const { return bench_; }
  // The levels of an object that this process runs, lowest first (plain always).
  std::vector<KernelLevel> Levels(bool hasSse3) const;
  bool Wanted(const char* family, const char* slot) const;
  void SetGroup(const char* group) { group_ = group; }

  // Starts a slot of a family at a level; failures are counted against it until EndSlot.
  void BeginSlot(const char* family, const char* slot, KernelLevel level, const char* note);
  // Records a failed case; the first few of a slot print with the message.
  void Fail(const char* format, ...);
  void CountCase() { ++current_.cases; }
  void EndSlot();
  // Times calls of f (each call one member invocation) and prints ns per call.
  template <typename F>
  void Bench(const char* family, const char* slot, KernelLevel level, F&& f);

  uint64_t totalFailures() const { return totalFailures_; }
  uint64_t slotsChecked() const { return slotsChecked_; }

 private:
  uint32_t featureWord_;
  Rng rng_;
  uint64_t cases_;
  bool bench_;
  std::string filter_;
  std::string currentName_, group_;
  SlotStats current_;
  uint64_t totalFailures_ = 0, slotsChecked_ = 0;
};

template <typename F>
void Context::Bench(const char* family, const char* slot, KernelLevel level, F&& f) {
  if (!bench_) return;
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < 1000; ++i) f();  // warm up
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const int calls = 20000;
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) f();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
    if (ns < best) best = ns;
  }
  std::printf("  bench %-14s %-30s %-6s %9.1f ns/call\n", family, slot, KernelLevelName(level), best);
}

using CheckFunction = void (*)(Context&);
struct CheckRegistration {
  CheckRegistration(const char* family, CheckFunction function);
};
const std::vector<std::pair<const char*, CheckFunction>>& RegisteredChecks();

// Compares two byte ranges; on a difference reports the first differing byte.
bool SameBytes(Context& ctx, const void* expected, const void* actual, size_t n,
               const char* what);
// Compares two int16 ranges; on a difference reports the first differing index.
bool SameValues(Context& ctx, const int16_t* expected, const int16_t* actual, size_t n,
                const char* what);

}  // namespace checker

#define VYX_KERNEL_CHECK(family)                                                      \
  static void family##Check(checker::Context& ctx);                                   \
  static const checker::CheckRegistration family##Registration(#family, family##Check); \
  static void family##Check(checker::Context& ctx)
