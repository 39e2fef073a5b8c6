// The host's command line: OUTPUT [INPUT] and the recording options.
#pragma once
#include <cstdint>
#include <string>

#include "tools/record_host/presets.h"

struct RecordOptions {
  std::string output;
  std::string input;               // empty: the built-in colour bars and tone
  const RecordPreset* preset = &kRecordPresets[0];
  int64_t bitRate = 0;             // video bit/s; 0 keeps the preset's
  double durationSeconds = 10.0;   // of the built-in source
  uint64_t segmentSize = 0;        // bytes per file (a multiple of 2048); 0: one file
  int32_t containerPage = -1;      // the Multiplexer's page index; -1: the Video Encoder's choice
  bool timeShift = false;          // a time-shift file (segmentSize is then its part size)
  uint64_t ringSize = 0;           // of a time-shift ring, control block included; 0: growing
  bool denoise = false;            // the Noise Reduction filter before the Video Encoder
  bool denoiseAuto = false;        // its recommendation for the machine and the source
  uint32_t denoiseKind = 0;        // else one stage: kind 1-6 at strength 0-255
  uint32_t denoiseStrength = 0;
};

// False with a message for the user when the command line is not usable.
bool ParseRecordOptions(int argc, const char* const* argv, RecordOptions* options, std::string* error);

extern const char kRecordUsage[];
