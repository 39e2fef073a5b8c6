/*
 * Plays the accelerator's side of the callbacks. A picture runs from BeginPicture through pairs of
 * GetBuffer and Submit to EndPicture, and the rebuilder turns the submitted bytes into surface
 * samples. The two buffers are reused between locks, so Submit keeps its own copy of what was
 * written. guardsIntact gathers the verdict: a double lock, an overrun or a submission the
 * rebuilder rejects clears it, and nothing here sets it again.
 */
#include "dxva_accelerator_model.h"

#include <algorithm>

namespace {
constexpr uint8_t kGuard = 0xA5;
constexpr uint32_t kGuardBytes = 256;
}  // namespace

DxvaAcceleratorModel::DxvaAcceleratorModel(int32_t, int32_t, bool fourGroups, uint32_t featureWord,
                                           uint32_t controlBytes, uint32_t residualBytes)
    : fourGroups_(fourGroups),
      rebuilder_(fourGroups, featureWord),
      controlBytes_(controlBytes),
      residualBytes_(residualBytes),
      control_(controlBytes + kGuardBytes),
      residual_(residualBytes + kGuardBytes) {}

DxvaAcceleratorModel::~DxvaAcceleratorModel() = default;

AcceleratorConfig DxvaAcceleratorModel::Config() {
  AcceleratorConfig c{};
  c.config.dwFunction = 0xFFFFF501;
  c.config.bConfigMBcontrolRasterOrder = 1;
  c.config.bConfigResidDiffAccelerator = 1;
  c.config.bConfig4GroupedCoefs = fourGroups_ ? 1 : 0;
  c.callbacks = this;
  c.surfaceCount = 4;
  return c;
}

bool DxvaAcceleratorModel::BeginPicture(const uint8_t* p) {
  if (refuseBeginPicture) return false;
  pictures.emplace_back();
  pictures.back().parameters.assign(p, p + dxva_picture_parameters::kSize);
  return rebuilder_.BeginPicture(p);
}

bool DxvaAcceleratorModel::GetBuffer(uint8_t** control, uint32_t* controlSize, uint8_t** residual,
                                     uint32_t* residualSize) {
  if (locked_) guardsIntact = false;  // locked twice without a submission
  // The refused call is counted too, so with refuseLocksFrom at 2 the calls numbered 0 and 1
  // succeed and later ones fail.
  if (refuseLocksFrom >= 0 && locks >= refuseLocksFrom) {
    ++locks;
    return false;
  }
  std::fill(control_.begin(), control_.end(), kGuard);
  std::fill(residual_.begin(), residual_.end(), kGuard);
  *control = control_.data();
  *controlSize = controlBytes_;
  *residual = residual_.data();
  *residualSize = residualBytes_;
  locked_ = true;
  ++locks;
  return true;
}

bool DxvaAcceleratorModel::Submit(uint32_t firstMb, uint32_t mbCount, uint32_t controlBytes,
                                  uint32_t residualBytes) {
  if (!locked_) return false;
  locked_ = false;
  ++submits;
  for (uint32_t i = 0; i < kGuardBytes; ++i) {
    if (control_[controlBytes_ + i] != kGuard || residual_[residualBytes_ + i] != kGuard) guardsIntact = false;
  }
  if (controlBytes > controlBytes_ || residualBytes > residualBytes_) guardsIntact = false;
  // This must come before the copies below: an oversized byte count has cleared guardsIntact by
  // now, and its iterators would run past the buffers.
  if (pictures.empty() || !guardsIntact) return false;
  ModelSubmission s{firstMb, mbCount, {control_.begin(), control_.begin() + controlBytes},
                    {residual_.begin(), residual_.begin() + residualBytes}};
  if (!rebuilder_.Rebuild(s.control.data(), controlBytes, mbCount, s.residual.data(), residualBytes)) {
    guardsIntact = false;
  }
  pictures.back().submissions.push_back(std::move(s));
  return true;
}

bool DxvaAcceleratorModel::EndPicture(const AcceleratorPictureEnd& end) {
  // An end without a decoded surface gets its own entry; writing to back() would overwrite the
  // previous picture's end.
  if (end.decodedIndex == kNoSurface) pictures.emplace_back();
  pictures.back().end = end;
  // Copied at once, since a later picture may be decoded into the same surface.
  if (end.shownIndex != kNoSurface && end.shownIndex < 16) shown.push_back(rebuilder_.SurfaceI420(end.shownIndex));
  return true;
}
