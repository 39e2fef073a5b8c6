#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The program-stream system target decoder of ISO/IEC 13818-1 (2.5.2; MPEG-1 systems alike) run
// over a written stream: every byte arrives at the time its pack's SCR and mux rate give it
// (2.5.2.2: t(i) = SCR(i') / 27 MHz + (i - i') / (mux_rate x 50), i' the byte holding the last
// bit of the SCR base), the payload bytes of each stream enter that stream's buffer, and each
// access unit (a picture with the headers before it, an audio frame, an LPCM frame) leaves it at
// its decoding time: the DTS or PTS of the packet in which it commences, else the previous
// unit's time plus one frame period. The checker reports how full each buffer became, against
// the size the PES headers declare and the bound of the system header, and every unit that was
// not wholly there at its decoding time.

struct PstdStream {
  uint32_t StreamId = 0;      // 0xE0, 0xC0 or 0xBD
  uint64_t BufferBytes = 0;   // P-STD_buffer_size of the stream's packets (the largest seen)
  uint64_t BoundBytes = 0;    // P-STD_buffer_size_bound of the system header (0 when none)
  uint64_t PeakBytes = 0;     // the fullest the buffer became
  double PeakTime = 0;        // seconds of the system clock
  uint32_t AccessUnits = 0;
  uint32_t LateUnits = 0;     // not wholly arrived at their decoding time (underflow)
  double WorstLateness = 0;   // seconds
  double FirstLateTime = 0;
};

struct PstdReport {
  std::string Error;  // empty when the stream was understood
  std::vector<PstdStream> Streams;
  // Packs whose SCR is earlier than the arrival of the last byte of the pack before.
  uint32_t EarlyPacks = 0;
  const PstdStream* Find(uint32_t streamId) const;
};

// LPCM carries no frame headers: its frames are 1/600 s of the given byte rate.
PstdReport CheckProgramStreamBuffers(const std::vector<uint8_t>& stream,
                                     uint32_t lpcmBytesPerSecond = 192000);

// No pack too early, and in every stream: no unit late, the buffer never fuller than the size its
// packets declare, that size within the system header's bound. The description when not.
bool BuffersHold(const PstdReport& report, std::string* description);

// A line for a failure message: each stream's peak against its size, and the late units.
std::string Describe(const PstdReport& report);
