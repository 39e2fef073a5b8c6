/*
 * Takes and drops the references on held samples. The limit is tested once per call, so with six
 * held a pair still fits and makes eight.
 */
#include "filters/video_encoder/held_samples.h"

#include <initializer_list>

bool HeldSamples::Keep(IMediaSample* first, IMediaSample* second) {
  if (m_count >= kKeepLimit) return false;
  for (IMediaSample* sample : {first, second}) {
    if (sample == nullptr) continue;
    sample->AddRef();
    m_samples[m_count++] = sample;
  }
  return true;
}

void HeldSamples::ReleaseAll() {
  for (int32_t i = 0; i < m_count; ++i) {
    m_samples[i]->Release();
    m_samples[i] = nullptr;
  }
  m_count = 0;
}
