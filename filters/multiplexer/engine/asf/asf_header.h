#pragma once
#include <cstdint>
#include <vector>

#include "filters/multiplexer/engine/asf/asf_bytes.h"

// What the ASF header block describes: the file, a video stream (number 1) and an audio stream
// (number 2 with video, else 1).
struct AsfHeaderInfo {
  AsfGuid FileId;
  uint64_t CreationTime;  // FILETIME
  uint32_t PacketSize;
  uint32_t MuxRate;  // bytes per second of all streams with their overhead
  bool HasVideo;
  bool HasAudio;
  // Video.
  uint32_t Width, Height;
  uint32_t AspectX, AspectY;  // display aspect ratio, 0 when unknown
  char Compression[5];        // BITMAPINFOHEADER fourcc
  std::vector<uint8_t> Setup;  // decoder set-up bytes after the BITMAPINFOHEADER
  uint32_t VideoByteRate;
  uint32_t FrameRateNum, FrameRateDen;
  // Audio.
  std::vector<uint8_t> WaveFormat;  // WAVEFORMATEX with its cbSize bytes
  bool AudioSpread;
  uint32_t BlockAlign;  // the audio spread's virtual packet and chunk length
  uint32_t AudioByteRate;
};

// The header block and where its patched objects lie in it.
struct AsfHeaderLayout {
  std::vector<uint8_t> Bytes;  // header object, then the Data Object header
  uint64_t FileProperties = 0;
  uint64_t DataObject = 0;
  uint64_t ExtendedStreamProperties[2] = {};  // video, audio (0 when absent)
};

AsfHeaderLayout BuildAsfHeader(const AsfHeaderInfo& info);

// 10,000,000 / fps rounded; the NTSC-film-like periods around 666,666 are written as 666,666.
uint64_t AsfAverageTimePerFrame(uint32_t rateNum, uint32_t rateDen);

// The pixel aspect ratio of the metadata: reduced, each term below 100, 1:1 when unknown.
void AsfPixelAspect(uint32_t aspectX, uint32_t aspectY, uint32_t width, uint32_t height,
                    uint32_t* x, uint32_t* y);
