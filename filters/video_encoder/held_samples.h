// The input samples MPGVENC keeps alive while the engine still reads them for the B pictures
// it holds back: eight references at most. A picture is kept only while fewer than seven are
// held, so that both fields of the next one always fit.
#pragma once
#include <windows.h>
#include <strmif.h>

#include <cstdint>

class HeldSamples {
 public:
  static constexpr int32_t kCapacity = 8;
  static constexpr int32_t kKeepLimit = 7;

  HeldSamples() = default;
  ~HeldSamples() { ReleaseAll(); }
  HeldSamples(const HeldSamples&) = delete;
  HeldSamples& operator=(const HeldSamples&) = delete;

  // Takes a reference on each sample given (either may be null); false, and nothing taken,
  // once kKeepLimit samples are held.
  bool Keep(IMediaSample* first, IMediaSample* second);
  void ReleaseAll();
  int32_t count() const { return m_count; }

 private:
  IMediaSample* m_samples[kCapacity] = {};
  int32_t m_count = 0;
};
