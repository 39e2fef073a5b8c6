/*
 * PushFrame copies a frame and passes its two fields on to PushField, which gathers them in the b
 * pair. When that pair is full and a picture waits in the a pair, the detector is asked: a drop
 * keeps only the newer field, otherwise CompletePicture moves b to a. Calls, drops and pictures
 * are logged in run_.
 */
#include "tests/portable/video_encoder/cadence_field_pairing.h"

#include <cstring>

#include "filters/video_encoder/portable/input_format.h"

CadenceFieldPairing::CadenceFieldPairing(CadenceDetector* detector, uint32_t fourcc, int32_t width, int32_t height)
    : detector_(detector), fourcc_(fourcc), width_(width), height_(height) {
  bytesPerPixel_ = (fourcc == kFourccYuy2 || fourcc == kFourccUyvy) ? 2 : 1;
  // A picture may hold fields of the frame before the one before: four frames suffice.
  frames_.assign(4, std::vector<uint8_t>(static_cast<size_t>(width) * height * bytesPerPixel_));
}

void CadenceFieldPairing::PushFrame(const uint8_t* frame) {
  std::vector<uint8_t>& slot = frames_[nextFrame_];
  nextFrame_ = (nextFrame_ + 1) % frames_.size();
  std::memcpy(slot.data(), frame, slot.size());
  const size_t line = static_cast<size_t>(width_) * bytesPerPixel_;
  PushField(slot.data(), 0);
  PushField(slot.data() + line, 1);
}

void CadenceFieldPairing::PushField(const uint8_t* field, int32_t parity) {
  const int64_t index = run_.fields++;
  if (pairState_ == 0) {
    b1_ = field;
    b1Id_ = index;
    pairState_ = 1;
    return;
  }
  b2_ = field;
  b2Id_ = index;
  if (pairState_ == 1 && a1_ != nullptr && a2_ != nullptr) {
    CadenceInput in;
    in.field0 = b2_;
    in.field1 = b1_;
    in.field2 = a2_;
    in.field3 = a1_;
    in.fourcc = fourcc_;
    in.pitch = 2 * width_;  // a field's lines are every second line of the frame
    in.gap = 0;
    // A pair completed by a field of parity 1 is followed by one of parity 0, the first.
    in.nextParityIsFirst = parity == 1 ? 1 : 0;
    const int32_t r = detector_->Analyse(in);
    run_.calls.push_back({index, r});
    if (r == kCadenceFilmDrop || r == kCadenceFilmUncertainDrop) {
      ++run_.droppedFields;
      run_.dropFields.push_back(index);
      b1_ = b2_;
      b1Id_ = b2Id_;
      b2_ = nullptr;
      // State 2 means one field is left from a drop; the next field completes the picture without
      // a detector call, so two drops never follow each other directly.
      pairState_ = 2;
      return;
    }
  }
  CompletePicture();
}

void CadenceFieldPairing::CompletePicture() {
  ++run_.pictures;
  run_.pictureFields.push_back({b1Id_, b2Id_});
  a1_ = b1_;
  a2_ = b2_;
  a1Id_ = b1Id_;
  a2Id_ = b2Id_;
  b1_ = b2_ = nullptr;
  pairState_ = 0;
}

bool ForEachRawFrame(const std::string& path, size_t frameBytes, void (*onFrame)(const uint8_t*, void*),
                     void* context) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  // One buffer serves every frame, so onFrame must copy what it keeps; a short read at the end is
  // left out.
  std::vector<uint8_t> frame(frameBytes);
  while (std::fread(frame.data(), 1, frameBytes, f) == frameBytes) onFrame(frame.data(), context);
  std::fclose(f);
  return true;
}
