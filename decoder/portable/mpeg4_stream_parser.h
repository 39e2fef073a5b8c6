// The stream parser of MPEG-4 part 2 visual elementary streams: visual object sequence, visual
// object, VOL, GOV and VOP units; one VOP unit is one picture.
#pragma once
#include "decoder/portable/mpeg4_picture_decoder.h"
#include "decoder/portable/stream_parser.h"

class Mpeg4StreamParser : public StreamParser {
 public:
  // AVI files, the usual carriers, time their chunks in coding order.
  Mpeg4StreamParser() { earliestTimeFirst_ = true; }
  ~Mpeg4StreamParser() override { Shutdown(); }
  StepResult Step(int64_t* startTime) override;
  void DropPictureUnits() override;
  bool IsPictureComplete() override;
  bool IsPictureStart(uint32_t code) const override { return code == 0x1B6; }
  bool CreateDecoder() override;
  uint32_t GetEndCode() const override { return 0x1B1; }
  // MPEG-4 part 2 has no accelerated decoder: its pictures are decoded in software whatever
  // accelerator mode the configuration names, so the store always needs its planes.
  bool StoreHasPlanes() const override { return true; }

  // The feature word of the kernel level; tests choose the level.
  uint32_t featureWord = 0xFFFFFFFFu;

 private:
  static bool IsVol(uint32_t code) { return code >= 0x120 && code <= 0x12F; }
  void ParseExtradata();
  Mpeg4PictureDecoder* mpeg4_ = nullptr;
};
