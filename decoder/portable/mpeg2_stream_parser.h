// The stream parser of MPEG-1 and MPEG-2 video elementary streams.
#pragma once
#include "decoder/portable/mpeg_picture_decoder.h"
#include "decoder/portable/stream_parser.h"

class Mpeg2StreamParser : public StreamParser {
 public:
  ~Mpeg2StreamParser() override { Shutdown(); }
  StepResult Step(int64_t* startTime) override;
  void DropPictureUnits() override;
  bool IsPictureComplete() override;
  bool IsPictureStart(uint32_t code) const override { return code == 0x100; }
  bool CreateDecoder() override;
  uint32_t GetEndCode() const override { return 0x1B7; }

  // The feature word of the kernel level; tests choose the level.
  uint32_t featureWord = 0xFFFFFFFFu;

 private:
  static bool IsSlice(uint32_t code) { return code >= 0x101 && code <= 0x1AF; }
  void ParseFollowingExtensions(const StartCodeUnit* from);
  bool ExtensionsComplete(const StartCodeUnit* unit) const;
  void ParseExtradata();
  MpegPictureDecoder* mpeg_ = nullptr;
};
