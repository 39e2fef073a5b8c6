/*
 * Turns the command line into a RecordOptions record, or into a message saying which argument was
 * refused. One pass over the arguments sorts them into file names and options with a value, and
 * each value is parsed and range-checked where it is met. Conditions that depend on several
 * arguments are checked after the pass. Everything is collected in a local record, so the caller's
 * options stay untouched on failure.
 */
#include "tools/record_host/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

const char kRecordUsage[] =
    "usage: record OUTPUT.mpg [INPUT.avi] [--preset dvd|svcd|vcd|mpeg2|mpeg1|mpeg4-divx|mpeg4|mpeg4-psp|h264-avi|h264|h264-psp|wmv9]\n"
    "              [--bitrate BITS] [--duration SECONDS] [--segment-size BYTES]\n"
    "              [--container mp4|psp|avi|asf] [--time-shift BYTES] [--denoise auto|KIND:STRENGTH]\n";

namespace {

// The File Writer cuts segments on sector boundaries.
constexpr uint64_t kSegmentGranule = 2048;
// Long enough for any recording and still far from the 64-bit time range.
constexpr double kMaxDurationSeconds = 24.0 * 3600.0;

// The whole text must be a number: "12k" is refused because parsing stops at the "k". The empty
// text needs its own test, since strtoll would return 0 for it with nothing left over.
bool ParseWhole(const char* text, int64_t* value) {
  if (*text == '\0' || *text == '-' || *text == '+') return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise refuse a good number.
  errno = 0;
  long long parsed = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *value = parsed;
  return true;
}

bool ParseSeconds(const char* text, double* value) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  double parsed = std::strtod(text, &end);
  // strtod also reads "inf" and "nan" without an error, hence the test for a finite value.
  // Fractions and exponents such as "2.5" or "1e3" pass; the range is left to the caller.
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

// The containers --container names, as page indexes of the Multiplexer's settings record.
struct ContainerName {
  const char* name;
  int32_t page;
};
constexpr ContainerName kContainers[] = {{"mp4", 7}, {"psp", 8}, {"avi", 5}, {"asf", 6}};

}  // namespace

// Options and file names may be mixed in any order. When an option is repeated, the last one
// counts.
bool ParseRecordOptions(int argc, const char* const* argv, RecordOptions* options, std::string* error) {
  RecordOptions parsed;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Only two dashes mark an option, so "-x" is taken as a file name. The first name is the
    // output, the second the input, and a third is an error.
    if (std::strncmp(arg, "--", 2) != 0) {
      if (positional == 0) parsed.output = arg;
      else if (positional == 1) parsed.input = arg;
      else {
        *error = std::string("unexpected argument '") + arg + "'";
        return false;
      }
      ++positional;
      continue;
    }
    // Tested before the value is looked for, so a misspelt last option is called unknown rather
    // than short of a value. A new option needs an entry here and a branch below, or it would be
    // read as --segment-size.
    const bool known = std::strcmp(arg, "--preset") == 0 || std::strcmp(arg, "--bitrate") == 0 ||
                       std::strcmp(arg, "--duration") == 0 || std::strcmp(arg, "--segment-size") == 0 ||
                       std::strcmp(arg, "--container") == 0 ||
                       std::strcmp(arg, "--time-shift") == 0 || std::strcmp(arg, "--denoise") == 0;
    if (!known) {
      *error = std::string("unknown option '") + arg + "'";
      return false;
    }
    if (i + 1 >= argc) {
      *error = std::string(arg) + " needs a value";
      return false;
    }
    // The next argument is taken as the value whatever it looks like: "--preset --duration" is
    // refused as an unknown preset.
    const char* value = argv[++i];
    if (std::strcmp(arg, "--preset") == 0) {
      parsed.preset = FindRecordPreset(value);
      if (!parsed.preset) {
        *error = std::string("unknown preset '") + value + "' (dvd, svcd, vcd, mpeg2, mpeg1, mpeg4-divx, mpeg4, mpeg4-psp, h264-avi, h264, h264-psp or wmv9)";
        return false;
      }
    } else if (std::strcmp(arg, "--bitrate") == 0) {
      int64_t bits = 0;
      // The rate is held in 64 bits but limited to what a signed 32-bit number can take.
      if (!ParseWhole(value, &bits) || bits <= 0 || bits > INT32_MAX) {
        *error = std::string("--bitrate wants a positive number of bits per second, not '") + value + "'";
        return false;
      }
      parsed.bitRate = bits;
    } else if (std::strcmp(arg, "--duration") == 0) {
      double seconds = 0;
      if (!ParseSeconds(value, &seconds) || seconds <= 0 || seconds > kMaxDurationSeconds) {
        *error = std::string("--duration wants a positive number of seconds (at most 86400), not '") +
                 value + "'";
        return false;
      }
      parsed.durationSeconds = seconds;
    } else if (std::strcmp(arg, "--container") == 0) {
      // Cleared first, so that an unknown name is noticed even after an earlier valid --container.
      parsed.containerPage = -1;
      for (const ContainerName& c : kContainers)
        if (std::strcmp(c.name, value) == 0) parsed.containerPage = c.page;
      if (parsed.containerPage < 0) {
        *error = std::string("unknown container '") + value + "' (mp4, psp, avi or asf)";
        return false;
      }
    } else if (std::strcmp(arg, "--denoise") == 0) {
      parsed.denoise = true;
      parsed.denoiseAuto = std::strcmp(value, "auto") == 0;
      if (!parsed.denoiseAuto) {
        const char* colon = std::strchr(value, ':');
        int64_t kind = 0, strength = 0;
        // "3:40" splits into kind "3" and strength "40". Without a colon the kind text stays
        // empty, and the test below stops at `!colon` before it touches `colon + 1`.
        const std::string kindText = colon ? std::string(value, colon) : std::string();
        if (!colon || !ParseWhole(kindText.c_str(), &kind) || !ParseWhole(colon + 1, &strength) || kind < 1 ||
            kind > 6 || strength > 255) {
          *error = std::string("--denoise wants auto or KIND:STRENGTH (kind 1-6, strength 0-255), not '") + value +
                   "'";
          return false;
        }
        parsed.denoiseKind = static_cast<uint32_t>(kind);
        parsed.denoiseStrength = static_cast<uint32_t>(strength);
      }
    } else if (std::strcmp(arg, "--time-shift") == 0) {
      int64_t bytes = 0;
      // 0 passes as the growing file and 4096 as a ring; 2048 alone and 3000, which is no
      // multiple, are refused. The sign is tested before the cast, which would turn a negative
      // number into a huge one.
      if (!ParseWhole(value, &bytes) || bytes < 0 || bytes == static_cast<int64_t>(kSegmentGranule) ||
          static_cast<uint64_t>(bytes) % kSegmentGranule != 0) {
        *error = std::string("--time-shift wants 0 (a growing file) or a ring size above 2048 that is a multiple "
                             "of 2048 bytes, not '") + value + "'";
        return false;
      }
      parsed.timeShift = true;
      parsed.ringSize = static_cast<uint64_t>(bytes);
    } else {
      // The names tested above leave only --segment-size for this branch. Unlike for the ring,
      // 2048 itself is accepted and 0 is not; 1048576 (512 * 2048) passes, 1000000 does not.
      int64_t bytes = 0;
      if (!ParseWhole(value, &bytes) || bytes <= 0 ||
          static_cast<uint64_t>(bytes) % kSegmentGranule != 0) {
        *error = std::string("--segment-size wants a positive multiple of 2048 bytes, not '") + value + "'";
        return false;
      }
      parsed.segmentSize = static_cast<uint64_t>(bytes);
    }
  }
  // Checked after the loop because the output name may follow the options. An empty argument given
  // as the name ends up here as well.
  if (parsed.output.empty()) {
    *error = "no output file named";
    return false;
  }
  // A time-shift file holds the program stream its readers follow; the other containers are
  // patched in place at their end.
  if (parsed.timeShift && parsed.containerPage >= 0) {
    *error = "--time-shift records a program stream and does not combine with --container";
    return false;
  }
  *options = parsed;
  return true;
}
