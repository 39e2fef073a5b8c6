/*
 * Holds the rate, scalefactor and quantiser tables as constants and expands the compact subband
 * groups into full allocation tables. GetAllocationTable builds all five tables on its first call,
 * with FillTable copying the class parameters into each subband's entries, so that a lookup needs
 * only the subband and the allocation value. MpegCrcUpdate is independent of the tables and keeps
 * its state in the value passed in and returned.
 */
#include "filters/audio_encoder/codec/mpeg_audio_tables.h"

#include <cmath>

const int32_t kLayer2BitrateKbps[2][16] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
};
const int32_t kLayer3BitrateKbps[2][16] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};
const int32_t kMpegSampleRate[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

// Table B.1: scalefactor[i] = 2^(1 - i/3); the standard prints these values to 14 decimals,
// which the double computation reproduces. Computed at compile time (a power of two times
// 2^0, 2^(-1/3) or 2^(-2/3), each scaling exact) so that the table needs no code at load.
constexpr double ScalefactorOf(int i) {
  // Index 63 lies outside the formula, which would give 2^-20 there.
  if (i == 63) return 1e-20;
  const double thirds[3] = {1.0, 0.79370052598409973737585281963615, 0.62996052494743658238360530363911};
  // Every three steps halve the value: i = 4 starts from 2 * 0.7937 and is halved once, giving
  // 0.7937.
  double value = 2.0 * thirds[i % 3];
  for (int k = 0; k < i / 3; ++k) value *= 0.5;
  return value;
}
#define SCF4(i) ScalefactorOf(i), ScalefactorOf(i + 1), ScalefactorOf(i + 2), ScalefactorOf(i + 3)
const double kLayer2Scalefactor[64] = {SCF4(0),  SCF4(4),  SCF4(8),  SCF4(12), SCF4(16), SCF4(20),
                                       SCF4(24), SCF4(28), SCF4(32), SCF4(36), SCF4(40), SCF4(44),
                                       SCF4(48), SCF4(52), SCF4(56), SCF4(60)};
#undef SCF4

// Table B.4 with the code layout of each class (grouping from Table B.2).
const QuantClass kQuantClass[kQuantClassCount] = {
    {3, 2, 5, 1, 0.750000000, -0.250000000},
    {5, 4, 7, 1, 0.625000000, -0.375000000},
    {7, 4, 3, 3, 0.875000000, -0.125000000},
    {9, 8, 10, 1, 0.562500000, -0.437500000},
    {15, 8, 4, 3, 0.937500000, -0.062500000},
    {31, 16, 5, 3, 0.968750000, -0.031250000},
    {63, 32, 6, 3, 0.984375000, -0.015625000},
    {127, 64, 7, 3, 0.992187500, -0.007812500},
    {255, 128, 8, 3, 0.996093750, -0.003906250},
    {511, 256, 9, 3, 0.998046875, -0.001953125},
    {1023, 512, 10, 3, 0.999023438, -0.000976563},
    {2047, 1024, 11, 3, 0.999511719, -0.000488281},
    {4095, 2048, 12, 3, 0.999755859, -0.000244141},
    {8191, 4096, 13, 3, 0.999877930, -0.000122070},
    {16383, 8192, 14, 3, 0.999938965, -0.000061035},
    {32767, 16384, 15, 3, 0.999969482, -0.000030518},
    {65535, 32768, 16, 3, 0.999984741, -0.000015259},
};

// Indexed by class plus one, since index 0 stands for no allocation: class 0 with 3 steps has 7 dB
// and class 16 has 98.01 dB.
const double kLayer2ClassSnrDb[kQuantClassCount + 1] = {
    0.00,  7.00,  11.00, 16.00, 20.84, 25.28, 31.59, 37.75, 43.84,
    49.89, 55.93, 61.96, 67.98, 74.01, 80.03, 86.05, 92.01, 98.01};

const uint16_t kScfsiPattern[5][5] = {
    {0x123, 0x122, 0x122, 0x133, 0x123},
    {0x113, 0x111, 0x111, 0x444, 0x113},
    {0x111, 0x111, 0x111, 0x333, 0x113},
    {0x222, 0x222, 0x222, 0x333, 0x123},
    {0x123, 0x122, 0x122, 0x133, 0x123},
};

namespace {

// A run of subbands sharing nbal and a list of quantisation classes (allocation 1, 2, ...).
struct SubbandGroup {
  int count;
  int nbal;
  // Equals 2^nbal - 1, because allocation value 0 is taken by "no allocation": 4 bits leave 15
  // classes, 3 bits leave 7 and 2 bits leave 3.
  int classCount;
  int classes[15];
};

// Classes: 0:3 1:5 2:7 3:9 4:15 5:31 6:63 7:127 8:255 9:511 10:1023 11:2047 12:4095
// 13:8191 14:16383 15:32767 16:65535 steps.
const SubbandGroup kGroupsB2ab[] = {
    {3, 4, 15, {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    {8, 4, 15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}},
    {12, 3, 7, {0, 1, 2, 3, 4, 5, 16}},
    {7, 2, 3, {0, 1, 16}},  // 4 subbands in table a, 7 in table b
};
const SubbandGroup kGroupsB2cd[] = {
    {2, 4, 15, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {10, 3, 7, {0, 1, 3, 4, 5, 6, 7}},  // 6 subbands in table c, 10 in table d
};
const SubbandGroup kGroupsLowRate[] = {
    {4, 4, 15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    {7, 3, 7, {0, 1, 3, 4, 5, 6, 7}},
    {19, 2, 3, {0, 1, 3}},
};

// Expands the groups subband by subband until sblimit, which may cut the last group short: the
// groups of tables a and b cover 30 subbands, so a limit of 27 takes only 4 of the last 7.
void FillTable(AllocationTable& table, const SubbandGroup* groups, int groupCount, int sblimit) {
  // Clearing first leaves steps at 0 in entry 0, past the last class and in subbands from sblimit
  // on, which is how an entry without quantisation is recognised.
  table = AllocationTable{};
  table.subbands = sblimit;
  int sb = 0;
  for (int g = 0; g < groupCount && sb < sblimit; ++g) {
    for (int k = 0; k < groups[g].count && sb < sblimit; ++k, ++sb) {
      table.entry[sb][0].bits = static_cast<uint16_t>(groups[g].nbal);
      for (int a = 0; a < groups[g].classCount; ++a) {
        const QuantClass& q = kQuantClass[groups[g].classes[a]];
        // List position a belongs to allocation value a + 1. In the first group of table a, value
        // 2 reads classes[1] = 2, the class with 7 steps.
        AllocationEntry& e = table.entry[sb][a + 1];
        e.steps = q.steps;
        e.halfRange = q.halfRange;
        e.bits = q.bits;
        e.codewords = q.codewords;
        // Class 0 is a real class with 3 steps, so a zero here does not mean that nothing is
        // allocated; steps tells the two apart.
        e.quantClass = static_cast<uint8_t>(groups[g].classes[a]);
      }
    }
  }
}

struct AllTables {
  AllocationTable t[5];
  AllTables() {
    FillTable(t[kTableB2a], kGroupsB2ab, 4, 27);
    FillTable(t[kTableB2b], kGroupsB2ab, 4, 30);
    FillTable(t[kTableB2c], kGroupsB2cd, 2, 8);
    FillTable(t[kTableB2d], kGroupsB2cd, 2, 12);
    FillTable(t[kTableLowRate], kGroupsLowRate, 3, 30);
  }
};

}  // namespace

const AllocationTable& GetAllocationTable(AllocationTableId id) {
  static const AllTables tables;  // C++11 guarantees one thread-safe construction
  return tables.t[id];
}

// Feeds the low n bits into the register, highest first. Passing the result into the next call
// continues the same checksum across fields; n may be at most 32, and 0 leaves crc unchanged.
uint16_t MpegCrcUpdate(uint16_t crc, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    // The outgoing top bit has to be combined with the data bit before the shift drops it. From
    // crc 0 a single 1 bit gives 0x8005; from 0xFFFF it gives 0xFFFE, as the two ones cancel.
    const bool feedback = ((crc >> 15) ^ (value >> i)) & 1;
    crc = static_cast<uint16_t>(crc << 1);
    if (feedback) crc ^= 0x8005;
  }
  return crc;
}
