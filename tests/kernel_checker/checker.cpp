// The kernel checker's driver: options, the registry of check families, guarded buffers.
//   kernel_checker [--bench] [--cases N] [--seed S] [--slot NAME] [--expect-word W]
// Exit status 0 when every checked slot passed (and, with --expect-word, the feature word of the
// process is W).
#include "tests/kernel_checker/checker.h"

#include <cstdarg>
#include <cstdlib>

#include "module/portable/cpu_features.h"

namespace checker {

namespace {
// Holds the list in a function-local static, so it is constructed on first use. Registrations run
// from static objects in other source files, whose initialisation order the language leaves open;
// a plain global vector here could still be unconstructed when the first one appends.
std::vector<std::pair<const char*, CheckFunction>>& Registry() {
  static std::vector<std::pair<const char*, CheckFunction>> registry;
  return registry;
}
constexpr uint8_t kGuardByte = 0xA5;
}  // namespace

// Runs before main through the static object that VYX_KERNEL_CHECK defines. Only the pointer to
// the name is kept, so the name must outlive the registry; the macro passes a string literal.
CheckRegistration::CheckRegistration(const char* family, CheckFunction function) {
  Registry().emplace_back(family, function);
}
const std::vector<std::pair<const char*, CheckFunction>>& RegisteredChecks() { return Registry(); }

GuardedBuffer::GuardedBuffer(size_t size, size_t alignment, size_t offset)
    : storage_(size + 2 * kGuard + 2 * alignment + 64), size_(size), alignment_(alignment),
      offset_(offset) {
  // Skips room for the front guard first, then rounds up to 64. With storage at 0x1010 this gives
  // 0x1050, then 0x1080, leaving 112 bytes in front, never fewer than kGuard. The extra bytes in
  // storage_ cover the rounding, the offset and the rear guard.
  uintptr_t p = reinterpret_cast<uintptr_t>(storage_.data()) + kGuard;
  p = (p + 63) & ~uintptr_t{63};
  base_ = reinterpret_cast<uint8_t*>(p);
  SetOffset(offset);
}

void GuardedBuffer::SetOffset(size_t offset) {
  // Wraps the offset, so alignment_ must not be zero: with alignment 16, an offset of 17 becomes
  // 1.
  offset_ = offset % alignment_;
  data_ = base_ + offset_;
}

// The guards sit directly against data_ and move with it, so arm them again after each SetOffset.
void GuardedBuffer::ArmGuards() {
  std::memset(data_ - kGuard, kGuardByte, kGuard);
  std::memset(data_ + size_, kGuardByte, kGuard);
}

bool GuardedBuffer::GuardsIntact() const {
  for (size_t i = 0; i < kGuard; ++i) {
    // Walks outward from both ends at once: i = 0 tests data_[-1] and data_[size_].
    if (data_[-1 - static_cast<ptrdiff_t>(i)] != kGuardByte || data_[size_ + i] != kGuardByte) {
      return false;
    }
  }
  return true;
}

std::vector<KernelLevel> Context::Levels(bool hasSse3) const {
  std::vector<KernelLevel> levels;
  for (KernelLevel level : kVideoKernelLevels) {
    // Objects without an SSE3 member skip that level even if the processor has it.
    if (level == KernelLevel::Sse3 && !hasSse3) continue;
    if (VideoKernelLevelAllowed(level, featureWord_)) levels.push_back(level);
  }
  return levels;
}

bool Context::Wanted(const char* family, const char* slot) const {
  if (filter_.empty()) return true;
  // Family and group must match exactly, while a slot matches on any substring. group_ is the
  // registered name that main sets.
  return filter_ == family || filter_ == group_ || std::string(slot).find(filter_) != std::string::npos;
}

void Context::BeginSlot(const char* family, const char* slot, KernelLevel level,
                        const char* note) {
  currentName_ = std::string(family) + "::" + slot + " [" + KernelLevelName(level) + "]";
  // Clears the counts, since EndSlot adds them to the run's total and old failures would count
  // twice.
  current_ = SlotStats{};
  if (note != nullptr) std::printf("  %-52s %s\n", currentName_.c_str(), note);
}

void Context::Fail(const char* format, ...) {
  // Failures 0, 1 and 2 print; later ones are only counted, so the totals stay exact.
  if (current_.failures < 3) {
    std::va_list args;
    va_start(args, format);
    std::printf("  FAIL %s: ", currentName_.c_str());
    std::vprintf(format, args);
    std::printf("\n");
    va_end(args);
  }
  ++current_.failures;
}

void Context::EndSlot() {
  // Counts finished BeginSlot/EndSlot pairs, so one slot run at three levels adds three.
  ++slotsChecked_;
  totalFailures_ += current_.failures;
  std::printf("  %-52s %s (%llu cases%s)\n", currentName_.c_str(),
              current_.failures ? "FAILED" : "ok",
              static_cast<unsigned long long>(current_.cases),
              current_.failures ? ", see above" : "");
}

bool SameBytes(Context& ctx, const void* expected, const void* actual, size_t n,
               const char* what) {
  const uint8_t* e = static_cast<const uint8_t*>(expected);
  const uint8_t* a = static_cast<const uint8_t*>(actual);
  for (size_t i = 0; i < n; ++i) {
    if (e[i] != a[i]) {
      ctx.Fail("%s byte %zu: expected %u, got %u", what, i, e[i], a[i]);
      // Stops at the first mismatch, so one call records at most one failure.
      return false;
    }
  }
  return true;
}

bool SameValues(Context& ctx, const int16_t* expected, const int16_t* actual, size_t n,
                const char* what) {
  for (size_t i = 0; i < n; ++i) {
    if (expected[i] != actual[i]) {
      // The index counts int16 values, not bytes: value 3 is bytes 6 and 7.
      ctx.Fail("%s value %zu: expected %d, got %d", what, i, expected[i], actual[i]);
      return false;
    }
  }
  return true;
}

}  // namespace checker

int main(int argc, char** argv) {
  bool bench = false;
  uint64_t cases = 100000, seed = 0x5EEDu;
  std::string filter;
  // A negative value means no expectation, which is why this is wider than the word and signed.
  long long expectedWord = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bench") {
      bench = true;
    } else if (arg == "--cases" && i + 1 < argc) {
      // Base 0 accepts decimal, 0x hex and leading-zero octal, so "010" means 8. An option given
      // last without its value falls through to the usage message.
      cases = std::strtoull(argv[++i], nullptr, 0);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 0);
    } else if (arg == "--slot" && i + 1 < argc) {
      filter = argv[++i];
    } else if (arg == "--expect-word" && i + 1 < argc) {
      expectedWord = std::strtoll(argv[++i], nullptr, 0);
    } else {
      std::fprintf(stderr, "usage: %s [--bench] [--cases N] [--seed S] [--slot NAME] [--expect-word W]\n", argv[0]);
      return 2;
    }
  }
  const uint32_t word = GetCpuFeatureFlags();
  std::printf("kernel checker: feature word 0x%02X, seed 0x%llX, %llu cases per slot%s\n", word,
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(cases),
              bench ? ", benchmarks" : "");
  // Compared before any check runs, so a mismatch exits without testing kernels.
  if (expectedWord >= 0 && word != static_cast<uint32_t>(expectedWord)) {
    std::printf("FAIL the feature word is 0x%02X, expected 0x%02X\n", word,
                static_cast<unsigned>(expectedWord));
    return 1;
  }
  checker::Context ctx(word, seed, cases, bench, filter);
  for (const auto& [family, function] : checker::RegisteredChecks()) {
    std::printf("%s\n", family);
    // Must precede the call, because Wanted compares the filter with this group.
    ctx.SetGroup(family);
    function(ctx);
  }
  std::printf("%llu slot checks, %llu failures\n",
              static_cast<unsigned long long>(ctx.slotsChecked()),
              static_cast<unsigned long long>(ctx.totalFailures()));
  return ctx.totalFailures() == 0 ? 0 : 1;
}
