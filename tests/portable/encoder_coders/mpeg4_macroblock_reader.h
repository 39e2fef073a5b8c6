// A reader of the MPEG-4 part 2 macroblock layer (ISO/IEC 14496-2 6.2.6 to 6.2.8 and the
// Annex B tables) for the streams of the engine's Simple and Advanced Simple coders: it walks
// every macroblock of every VOP without reconstructing anything and counts the coding forms it
// meets, so that tests can show which edge cases a stream exercises. A wrong length anywhere
// shows at the end of the VOP, whose data must then close with next_start_code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Mpeg4MacroblockInfo {
  int32_t type = -1;  // VOP coding type 0 I, 1 P, 2 B
  bool coded = true;  // false: not_coded (P) or skipped co-located (B)
  bool intra = false;
  bool acPrediction = false;
  bool direct = false;
  int32_t pattern = 0;  // cbp, block 0 highest
  int32_t quantiser = 0;
  int32_t forward[2] = {}, backward[2] = {};  // decoded vectors (half samples)
  int32_t directDelta[2] = {};
};

struct Mpeg4MacroblockCensus {
  bool ok = true;
  std::string error;  // the first inconsistency, with the VOP and macroblock
  int32_t vops = 0;
  int64_t luminanceDcSizes[13] = {};
  int64_t chrominanceDcSizes[13] = {};
  int64_t escapes[4] = {};  // index 1, 2, 3: escape types
  int64_t escapeTies = 0;   // type 2 written where type 1 had the same length
  int64_t directWithoutDelta = 0, directWithDelta = 0;
  int64_t dquant = 0;    // I/P macroblocks with a quantiser change
  int64_t dbquant = 0;   // B macroblocks with a non-zero dbquant
  int64_t notCoded = 0;  // P
  int64_t colocatedSkipped = 0;
  int64_t acPredicted = 0;
  int64_t intra = 0;
  int64_t longVectors = 0;  // differences beyond the f_code 2 range (|d| > 32 half samples)
  std::vector<std::vector<Mpeg4MacroblockInfo>> macroblocks;  // per VOP, decoding order
};

Mpeg4MacroblockCensus ReadMpeg4Macroblocks(const std::vector<uint8_t>& stream);
