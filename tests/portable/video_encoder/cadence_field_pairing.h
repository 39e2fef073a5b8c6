// A test driver that feeds a stream of interlaced frames to the cadence detector the way the
// filter's field pairing does for field input with known field identities: fields are paired,
// the detector is asked when a pair completes and a picture is waiting, and a pair that holds
// the repeated field loses its older field.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "filters/video_encoder/portable/cadence_detector.h"

struct CadenceCall {
  int64_t field = 0;  // index of the field that completed the pair
  int32_t result = 0;
};

struct CadenceRun {
  std::vector<CadenceCall> calls;  // every call of the detector
  int64_t fields = 0;
  int64_t pictures = 0;            // pictures the pairing completed
  int64_t droppedFields = 0;
  std::vector<int64_t> dropFields;  // fields whose pairing dropped the older field
  // The fields (input field indices; frame = index / 2, parity = index % 2) of each picture.
  std::vector<std::pair<int64_t, int64_t>> pictureFields;
};

class CadenceFieldPairing {
 public:
  // Frames of width x height in the layout of fourcc (2 bytes per pixel for the packed ones),
  // field 1 (top) first.
  CadenceFieldPairing(CadenceDetector* detector, uint32_t fourcc, int32_t width, int32_t height);
  void PushFrame(const uint8_t* frame);
  const CadenceRun& run() const { return run_; }

 private:
  void PushField(const uint8_t* field, int32_t parity);
  void CompletePicture();

  CadenceDetector* detector_;
  uint32_t fourcc_;
  int32_t width_, height_, bytesPerPixel_;
  std::vector<std::vector<uint8_t>> frames_;  // the last frames, so older fields stay readable
  size_t nextFrame_ = 0;
  const uint8_t* a1_ = nullptr;
  const uint8_t* a2_ = nullptr;
  const uint8_t* b1_ = nullptr;
  const uint8_t* b2_ = nullptr;
  int64_t a1Id_ = -1, a2Id_ = -1, b1Id_ = -1, b2Id_ = -1;
  int32_t pairState_ = 0;
  CadenceRun run_;
};

// Reads raw frames of frameBytes each; calls back per frame. False when the file is missing.
bool ForEachRawFrame(const std::string& path, size_t frameBytes, void (*onFrame)(const uint8_t*, void*), void* context);
