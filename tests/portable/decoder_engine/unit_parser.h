// A stream parser without a picture decoder, for tests of the ring and its units.
#pragma once
#include <cstdint>
#include <vector>

#include "decoder/portable/stream_parser.h"

class UnitParser : public StreamParser {
 public:
  // On for the parsers of formats with emulation prevention.
  void SetEmulationRemoval(bool on) { removeEmulation_ = on ? 1 : 0; }
  StepResult Step(int64_t*) override { return kStepNeedData; }
  void DropPictureUnits() override {}
  bool IsPictureComplete() override { return false; }
  bool IsPictureStart(uint32_t code) const override { return code == 0x100; }
  bool CreateDecoder() override { return false; }
  uint32_t GetEndCode() const override { return 0x1B7; }

  std::vector<const StartCodeUnit*> Units() const {
    std::vector<const StartCodeUnit*> out;
    for (const StartCodeUnit* u = head(); u; u = u->next) out.push_back(u);
    return out;
  }
  std::vector<uint8_t> Bytes(const StartCodeUnit* u) const {
    std::vector<uint8_t> out;
    for (int32_t i = 0; i < u->length; ++i) {
      out.push_back(static_cast<uint8_t>(ring()[u->wordOffset + i / 4] >> (24 - 8 * (i & 3))));
    }
    return out;
  }
  uint32_t WordAfter(const StartCodeUnit* u) const {
    return ring()[u->wordOffset + (u->length + 3) / 4];
  }
};
