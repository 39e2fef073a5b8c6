// DecoderKernels members at every level this processor runs: the inverse DCT (full, first row,
// first column, DC), block put and add pairs, one- and two-reference prediction at phases F and
// X, a 16-row NV12 band copy and YUY2 pack with and without the comb rule. After the runs the
// ratio of each level to plain is printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decoder/kernels/decoder_kernels.h"
#include "module/portable/cpu_features.h"

namespace {

// Inputs and outputs shared by the cases. Every array's size is a multiple of 16 bytes, so the
// alignment of the struct carries over to each member: pred starts at byte 256, luma at 640,
// chroma at 8832 and out at 13952. A new or resized array must keep this.
struct alignas(16) Buffers {
  // Room for two 8x8 blocks of coefficients, for the kernels that work on a pair.
  int16_t block[128];
  uint8_t pred[16 * 24];
  // Reference samples at a pitch of 128 bytes, 64 rows here and 40 in chroma.
  uint8_t luma[128 * 64];
  uint8_t chroma[128 * 40];
  uint8_t out[1536 * 18];
};
// Built once, on the first call, from fixed formulas, so runs start from the same data on every
// machine. Some cases write into luma and chroma, so those planes do not keep the pattern
// afterwards.
Buffers& Data() {
  static Buffers b = [] {
    Buffers d{};
    // Gives small signed coefficients from -30 to 30: i = 0 gives -30, i = 1 gives 7 and i = 2
    // gives 74 % 61 - 30 = -17.
    for (int i = 0; i < 128; ++i) d.block[i] = static_cast<int16_t>((i * 37) % 61 - 30);
    // The i / 128 term adds one per row. Without it a row step would add 896, which is 128 modulo
    // 256, and the rows would repeat in twos; with it row 2 starts at 2 instead of 0.
    for (size_t i = 0; i < sizeof d.luma; ++i) d.luma[i] = static_cast<uint8_t>(i * 7 + i / 128);
    for (size_t i = 0; i < sizeof d.chroma; ++i) d.chroma[i] = static_cast<uint8_t>(i * 3);
    for (size_t i = 0; i < sizeof d.pred; ++i) d.pred[i] = static_cast<uint8_t>(i);
    return d;
  }();
  return b;
}

// Time per iteration by member name, then level. RatioReporter fills it during the runs and main
// reads it afterwards; the map's order makes the final table alphabetical.
std::map<std::string, std::map<KernelLevel, double>>& Times() {
  static std::map<std::string, std::map<KernelLevel, double>> times;
  return times;
}

// Times one kernel call per iteration on a fresh DecoderKernels, so pointers and quantiser values
// that a case stores in k do not reach the next run. Setup and FinishSimd stay outside the timed
// loop.
template <typename F>
void Run(benchmark::State& state, KernelLevel level, const char* name, F f) {
  DecoderKernels k{};
  // This choice of table is what makes the same case run at a different level.
  k.table = &DecoderKernelsTableFor(level);
  // Static because k is given its address, and aligned for SIMD access; runs share it, which works
  // as they follow one another.
  alignas(16) static uint8_t work[1024];
  k.SetMvBounds(96, 48, 1, work);
  for (auto _ : state) {
    f(k);
    // Makes the compiler treat the kernel's stores as observed, so that it cannot drop or merge
    // them between iterations.
    benchmark::ClobberMemory();
  }
  k.table->FinishSimd(&k);
  (void)name;
}

// The call is a plain function pointer, so a case's lambda cannot capture: what it needs must come
// from k, a global or a static.
struct Case {
  const char* name;
  void (*call)(DecoderKernels&);
};

// Scratch coefficients for the transforms. Cases refill it before the call, so a transform that
// overwrites its input still gets the same values next time; that refill is part of the measured
// time at every level.
int16_t g_work[64];

// Output bands go to a picture far larger than the caches, as a decoded picture does: 1920-wide
// rows, the band moving down a 16 MB area each call.
uint8_t* NextBand(int32_t bandBytes) {
  // Rounds the start up to a multiple of 64: an address ending in 0x10 becomes one ending in 0x40.
  // The vector is static too, so the pointer stays valid until the program ends.
  static uint8_t* area = [] {
    static std::vector<uint8_t> storage(16 << 20);
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 63) & ~uintptr_t{63});
  }();
  static size_t offset = 0;
  offset += bandBytes;
  // The 64 bytes held back cover the up to 63 lost to rounding. With bands of 30720 bytes, offset
  // 16742400 is kept because its band ends at 16773120, below the limit of 16777152; the next call
  // goes back to 0. Testing after the add with the current size also keeps this true when callers
  // with different band sizes share the offset.
  if (offset + bandBytes >= (16u << 20) - 64) offset = 0;
  return area + offset;
}
// Forty rows of 1920 bytes, left at zero. The band cases start luma at row 1 and YUY2 chroma at
// row 18, so a kernel that looks one row above or below the luma band stays inside the array.
alignas(16) uint8_t g_source[1920 * 2 * 20];
// Loads the whole block, then with positions 1 clears the 63 coefficients after the first, leaving
// DC alone. The mask goes to the kernel unchanged and is paired with the pattern by the caller:
// 0x3F for the full block, 0 for DC.
void Idct(DecoderKernels& k, uint32_t mask, int positions) {
  std::memcpy(g_work, Data().block, sizeof g_work);
  if (positions == 1) { std::memset(g_work + 1, 0, 63 * 2); }
  k.table->InverseDct8x8(&k, g_work, mask);
}

// Names must be unique and hold no slash, because the reporter splits at the first one and uses
// the front part as the key. Tables that a case hands to k are static, since k keeps the pointer
// after the lambda returns. Offsets into the planes leave room for neighbours: the quarter-sample
// cases start 3 rows down and 8 samples in, as H.264's six-tap filter reads two samples before and
// three after, and the intra cases start at row 8 or 16 so that samples above and to the left
// exist.
const Case kCases[] = {
    {"idct_full", [](DecoderKernels& k) { Idct(k, 0x3F, 64); }},
    {"idct_row", [](DecoderKernels& k) { std::memcpy(g_work, Data().block, 16); std::memset(g_work + 8, 0, 112); k.table->InverseDct8x8(&k, g_work, 7); }},
    {"idct_column", [](DecoderKernels& k) { for (int i = 0; i < 64; ++i) g_work[i] = i % 8 ? 0 : Data().block[i]; k.table->InverseDct8x8(&k, g_work, 0x38); }},
    {"idct_dc", [](DecoderKernels& k) { Idct(k, 0, 1); }},
    {"put_intra_pair", [](DecoderKernels& k) { k.table->PutIntraBlockPair(&k, Data().block, Data().out, 32); }},
    {"add_pair", [](DecoderKernels& k) { k.table->AddBlockPair(&k, Data().pred, Data().block, Data().out, 16, 32); }},
    {"add_chroma_pair", [](DecoderKernels& k) { k.table->AddChromaPair(&k, Data().pred, Data().block, Data().out, 16, 32); }},
    {"mc_one_ref_F", [](DecoderKernels& k) { k.McOneRef({Data().out, Data().out + 256}, {Data().luma, Data().chroma}, 0, 0, 128, 16, 16, 16, 16, 4, 2); }},
    {"mc_one_ref_X", [](DecoderKernels& k) { k.McOneRef({Data().out, Data().out + 256}, {Data().luma, Data().chroma}, 0, 0, 128, 16, 16, 16, 16, 5, 7); }},
    {"mc_two_ref_F", [](DecoderKernels& k) { k.McTwoRef({Data().out, Data().out + 256}, {Data().luma, Data().chroma}, {Data().luma, Data().chroma}, 0, 0, 0, 128, 16, 16, 16, 16, 4, 4, -4, 8); }},
    {"mc_two_ref_X", [](DecoderKernels& k) { k.McTwoRef({Data().out, Data().out + 256}, {Data().luma, Data().chroma}, {Data().luma, Data().chroma}, 0, 0, 0, 128, 16, 16, 16, 16, 5, 5, -3, 7); }},
    {"nv12_band_copy", [](DecoderKernels& k) { k.table->CopyPlane(&k, NextBand(1920 * 16), g_source + 1920, 1920, 1920, 1920, 16); }},
    {"nv12_band_copy_comb", [](DecoderKernels& k) { k.table->CopyPlaneCombFiltered(&k, NextBand(1920 * 16), g_source + 1920, 1920, 1920, 1920, 16); }},
    {"yuy2_band_pack", [](DecoderKernels& k) { k.table->PackYuy2Rows(&k, NextBand(3840 * 16), g_source + 1920, g_source + 1920 * 18, 1920, 3840, 1920, 16); }},
    {"yuy2_band_pack_comb", [](DecoderKernels& k) { k.table->PackYuy2RowsCombFiltered(&k, NextBand(3840 * 16), g_source + 1920, g_source + 1920 * 18, 1920, 3840, 1920); }},
    {"h264_qpel8x8_phase0", [](DecoderKernels& k) { k.table->McLumaQpel8x8(&k, Data().out, Data().luma + 3 * 128 + 8, 128, 16, 0); }},
    {"h264_qpel8x8_phase2", [](DecoderKernels& k) { k.table->McLumaQpel8x8(&k, Data().out, Data().luma + 3 * 128 + 8, 128, 16, 2); }},
    {"h264_qpel8x8_phase5", [](DecoderKernels& k) { k.table->McLumaQpel8x8(&k, Data().out, Data().luma + 3 * 128 + 8, 128, 16, 5); }},
    {"h264_qpel8x8_phase10", [](DecoderKernels& k) { k.table->McLumaQpel8x8(&k, Data().out, Data().luma + 3 * 128 + 8, 128, 16, 10); }},
    {"h264_chroma8x8", [](DecoderKernels& k) { k.table->McChroma8x8(&k, Data().out, Data().chroma + 128, 128, 16, 0x30005); }},
    {"h264_chroma4x4", [](DecoderKernels& k) { k.table->McChroma4x4(&k, Data().out, Data().chroma + 128, 128, 16, 0x30005); }},
    {"h264_chroma2x2", [](DecoderKernels& k) { k.table->McChroma2x2(&k, Data().out, Data().chroma + 128, 128, 0x30005); }},
    {"h264_add_residual8x8", [](DecoderKernels& k) { k.table->AddResidual8x8(&k, Data().out, Data().block, Data().pred, 16); }},
    {"h264_add_chroma_residual", [](DecoderKernels& k) { k.table->AddChromaResidual(&k, Data().out, Data().block, Data().pred, 32); }},
    {"h264_put_block8x8", [](DecoderKernels& k) { k.table->PutBlock8x8(&k, Data().out, Data().pred, 16); }},
    {"h264_put_quads16x8", [](DecoderKernels& k) { k.table->PutQuads16x8(&k, Data().out, Data().pred, 16); }},
    {"h264_average8x8", [](DecoderKernels& k) { k.table->AverageToPicture8x8(&k, Data().out, Data().pred, Data().pred + 64, 16); }},
    {"h264_average8x4", [](DecoderKernels& k) { k.table->AverageToPicture8x4(&k, Data().out, Data().pred, Data().pred + 64, 16); }},
    {"h264_average_in_place128", [](DecoderKernels& k) { k.table->AverageInPlace128(&k, Data().out, Data().pred); }},
    {"h264_intra16x16_plane", [](DecoderKernels& k) { k.table->PredictIntra16x16(&k, Data().luma + 16 * 128 + 16, Data().out, 128, 0x33); }},
    {"h264_intra16x16_dc", [](DecoderKernels& k) { k.table->PredictIntra16x16(&k, Data().luma + 16 * 128 + 16, Data().out, 128, 0x32); }},
    {"h264_intra_chroma_plane", [](DecoderKernels& k) { k.table->PredictIntraChroma(&k, Data().chroma + 8 * 128 + 16, Data().out, 128, 0x33); }},
    {"h264_intra_chroma_dc", [](DecoderKernels& k) { k.table->PredictIntraChroma(&k, Data().chroma + 8 * 128 + 16, Data().out, 128, 0x30); }},
    {"h264_add_luma_residual8x8", [](DecoderKernels& k) { static uint16_t row[64]; for (uint16_t& v : row) v = 160; k.dequantRow = row; k.dequantQp = 20; for (int i = 0; i < 64; ++i) g_work[i] = static_cast<int16_t>(Data().block[i] / 8); k.table->AddLumaResidual8x8(&k, g_work, Data().out, Data().pred, 16, 0x0101, 0); }},
    {"h264_bi_weight", [](DecoderKernels& k) { static const LumaWeight w{40, 2, 0, 5}; k.table->WeightBiPredLuma8x8(&k, Data().pred, Data().pred + 64, Data().out, 16, &w, &w, nullptr); }},
    {"h264_transform4x4_pair", [](DecoderKernels& k) { static uint16_t row[64]; for (uint16_t& v : row) v = 160; k.dequantRow = row; k.dequantQp = 20; std::memcpy(g_work, Data().block, 64); for (int i = 0; i < 32; ++i) g_work[i] = static_cast<int16_t>(g_work[i] / 8); k.table->InverseTransform4x4Pair(&k, g_work, 0, 1); }},
    {"h264_transform8x8", [](DecoderKernels& k) { static uint16_t row[64]; for (uint16_t& v : row) v = 320; k.dequantRow = row; k.dequantQp = 20; for (int i = 0; i < 64; ++i) g_work[i] = static_cast<int16_t>(Data().block[i] / 8); k.table->InverseTransform8x8(&k, g_work, 0); }},
    {"h264_intra8x8", [](DecoderKernels& k) { static const int16_t residual[64] = {}; k.table->InstallIntraPredTables(&k); k.intra8x8->entry[4](Data().luma + 16 * 128 + 16, residual, 128, 0xF4); }},
    {"h264_intra4x4_diagonal_down_right", [](DecoderKernels& k) { static const int16_t residual[32] = {}; k.table->InstallIntraPredTables(&k); k.intra4x4->entry[4](Data().luma + 16 * 128 + 16, residual, 128, 0xF4); }},
    {"h264_intra4x4_vertical", [](DecoderKernels& k) { static const int16_t residual[32] = {}; k.table->InstallIntraPredTables(&k); k.intra4x4->entry[0](Data().luma + 16 * 128 + 16, residual, 128, 0xF0); }},
    {"h264_intra8x8_vertical_right", [](DecoderKernels& k) { static const int16_t residual[64] = {}; k.table->InstallIntraPredTables(&k); k.intra8x8->entry[5](Data().luma + 16 * 128 + 16, residual, 128, 0xF5); }},
    {"h264_intra8x8_horizontal_up", [](DecoderKernels& k) { static const int16_t residual[64] = {}; k.table->InstallIntraPredTables(&k); k.intra8x8->entry[8](Data().luma + 16 * 128 + 16, residual, 128, 0xF8); }},
    {"h264_chroma_dc_transform", [](DecoderKernels& k) { static uint16_t row[64]; static const int16_t dc[8] = {120, -40, 33, 7, -90, 12, 5, -3}; row[0] = 416; k.dequantRow = row; k.dequantQp = 26; alignas(16) static int16_t area[128]; k.table->ChromaDcTransform(&k, dc, area); }},
    {"h264_luma_dc_transform", [](DecoderKernels& k) { static const int16_t dc[16] = {300, -12, 45, 7, -80, 19, 3, -6, 22, 0, -41, 9, 5, -2, 11, 60}; k.dcScale = 208; k.dequantQp = 28; alignas(16) static int16_t area[512]; k.table->LumaDcTransform(&k, dc, area); }},
    {"h264_luma_vertical_edge", [](DecoderKernels& k) { static const uint8_t entry[8] = {40, 10, 0, 2, 3, 4, 4, 0}; CallShared(k.table->FilterLumaVerticalEdge, Data().luma + 20 * 128 + 31, Data().luma + 20 * 128 + 32, 128, 0x02020202u, entry, 16); }},
    {"h264_chroma_vertical_edge", [](DecoderKernels& k) { static const uint8_t entry[8] = {40, 10, 0, 2, 3, 4, 4, 0}; CallShared(k.table->FilterChromaVerticalEdge, Data().chroma + 8 * 128 + 30, Data().chroma + 8 * 128 + 32, 128, 0x02020202u, entry, 8); }},
    {"h264_luma_edge", [](DecoderKernels& k) { static const uint8_t entry[8] = {40, 10, 1, 2, 3, 4, 4, 0}; CallShared(k.table->FilterLumaHorizontalEdge, Data().luma + 20 * 128, Data().luma + 21 * 128, 128, 0x02020202u, entry); }},
};

// Gives the library the signature it calls, with the case and level bound at registration.
void Bench(benchmark::State& state, const Case* c, KernelLevel level) {
  Run(state, level, c->name, c->call);
}

// Prints the usual console output and also records times for the ratio table. The benchmark's name
// is the link: main builds it as member/level and this class takes it apart again.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Run here is the library's result record inherited from the reporter base, not the template
  // above.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      // "idct_dc/sse2" splits at 7 into the key "idct_dc" and the level "sse2".
      const size_t slash = name.find('/');
      const std::string level = name.substr(slash + 1);
      // A suffix that matches no level, such as "sse2_mean" from an aggregate, stores nothing.
      // Repetitions of one benchmark overwrite each other, so the last time remains.
      for (KernelLevel l : kLevels)
        if (level == LevelName(l)) Times()[name.substr(0, slash)][l] = run.GetAdjustedRealTime();
    }
  }
  // Drives both the registration in main and the name matching above, so a level missing here is
  // neither run nor recorded.
  static constexpr KernelLevel kLevels[] = {KernelLevel::Plain, KernelLevel::IntegerSse,
                                            KernelLevel::Sse2, KernelLevel::Sse3};
  // The texts must differ between levels, or times would be stored under the wrong one. Anything
  // not listed comes out as "sse3", so a further level needs its own case.
  static const char* LevelName(KernelLevel l) {
    switch (l) {
      case KernelLevel::Plain: return "plain";
      case KernelLevel::IntegerSse: return "isse";
      case KernelLevel::Sse2: return "sse2";
      default: return "sse3";
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const uint32_t word = GetCpuFeatureFlags();
  for (const Case& c : kCases) {
    for (KernelLevel level : RatioReporter::kLevels) {
      // Plain is registered regardless, as the base of the ratios. On a processor whose highest
      // level is Sse2, this leaves plain, isse and sse2 and skips sse3.
      if (level != KernelLevel::Plain && DecoderKernelsLevel(word | 0) < level) continue;
      const std::string name = std::string(c.name) + "/" + RatioReporter::LevelName(level);
      // The address of c outlives this loop because c refers to an element of kCases; iterating by
      // value would leave a dangling pointer when the benchmark runs.
      benchmark::RegisterBenchmark(name.c_str(), Bench, &c, level);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // Passing the reporter is what fills Times, so the table has to come after this call. A filter
  // on the command line leaves out unmatched members.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-22s %8s %8s %8s   (speed relative to plain)\n", "member", "isse", "sse2", "sse3");
  for (auto& [name, levels] : Times()) {
    // Indexing inserts 0 when plain was filtered out, and the ratios of that row then print as
    // 0.00.
    const double plain = levels[KernelLevel::Plain];
    std::printf("%-22s", name.c_str());
    // Times are divided as plain over level, so 40 ns against 10 ns prints 4.00. A level that was
    // not run prints 0.00; testing count first avoids inserting an entry for it and dividing by
    // zero.
    for (KernelLevel l : {KernelLevel::IntegerSse, KernelLevel::Sse2, KernelLevel::Sse3})
      std::printf(" %8.2f", levels.count(l) && levels[l] > 0 ? plain / levels[l] : 0.0);
    std::printf("\n");
  }
  return 0;
}
