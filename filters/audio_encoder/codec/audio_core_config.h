// The records through which the Audio Encoder filter configures the codec core and receives
// its coded frames.
#pragma once
#include <cstdint>

// Eleven 32-bit words; samplesPerFrame and maxFrameBytes are written by the core.
struct AudioCoreConfig {
  uint32_t mode;            // 0 stereo, 3 mono (MPEG mode codes; 1 is taken as 0)
  uint32_t sampleRate;      // of the coded stream, Hz
  uint32_t codecFamily;     // 1 MPEG audio, 2 MPEG audio (format tag 0), 3 AAC, 4 WMA 2
  uint32_t layer;           // 2 or 3
  uint32_t psyMode;         // 0 fixed table, 1 full model, 3 fixed table with the scalefactors
  uint32_t bitRate;         // bit/s
  uint8_t copyright;
  uint8_t original;
  uint8_t errorProtection;  // 1: a CRC follows every header
  uint8_t reserved;
  uint32_t samplesPerFrame;  // out: over all channels
  uint32_t maxFrameBytes;    // out: the largest coded frame, a multiple of 4
  uint32_t inputRate;        // twice the highest frequency worth coding; 0 = the coded rate
  uint32_t streamOutput;     // 1 when the filter's output is a byte stream
};
static_assert(sizeof(AudioCoreConfig) == 44, "AudioCoreConfig is eleven words");

// Where the codecs put their frames: the filter's output pin. The core calls GetBuffer once
// per coded frame and then Deliver exactly once for that frame, in coding order: with the
// frame's length in bytes, or with 0 when GetBuffer gave no buffer (the frame is dropped).
// Because every frame reaches Deliver, the receiver can count frames and derive each frame's
// time from that count and the sample count alone.
class AudioEncoderOutputSink {
 public:
  // A buffer of at least AudioCoreConfig::maxFrameBytes bytes, or null when none can be had.
  virtual uint8_t* GetBuffer() = 0;
  virtual void Deliver(int32_t length) = 0;

 protected:
  ~AudioEncoderOutputSink() = default;
};
