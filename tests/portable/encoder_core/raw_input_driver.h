// Drives the engine with its picture stages attached, the way the Video Encoder filter does:
// raw capture frames (UYVY, YUY2, YV12, I420/IYUV, NV12) with their times and field flags go
// in through EncodeFrame, and the coded stream comes out through a RecordingSink.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "encoder/core/encoder_engine.h"
#include "tests/portable/encoder_core/picture_driver.h"
#include "tests/portable/encoder_core/recording_sink.h"

struct RawFrame {
  std::vector<uint8_t> data;
  int64_t startTime = 0;  // 100-ns units
  uint32_t flags = kInputProgressiveFrame;
  int32_t duplicates = 0;
};

class RawInputDriver {
 public:
  explicit RawInputDriver(const DriverConfig& config);
  ~RawInputDriver();

  // Encodes the frames in display order; the last one is marked as the end of the stream.
  // False when the engine refuses the parameters or a frame.
  bool Encode(const std::vector<RawFrame>& frames, uint32_t fourcc);

  const std::vector<uint8_t>& stream() const { return sink_.stream; }
  EncoderEngine* engine() { return engine_; }

  // Input frames of another size than the coded one (cropping, decimation); 0 keeps the
  // configured size. adjust changes the parameters after they are built from the configuration.
  int32_t inputWidth = 0;
  int32_t inputHeight = 0;
  std::function<void(EncoderParams*)> adjust;

 private:
  DriverConfig config_;
  RecordingSink sink_;
  EncoderEngine* engine_ = nullptr;
};

// A planar 4:2:0 picture in one capture layout (packed layouts repeat each chroma row).
std::vector<uint8_t> PackPicture(const YuvPicture& picture, int32_t width, int32_t height,
                                 uint32_t fourcc);
// The clip of an ffmpeg test source in one capture layout, made by ffmpeg (YV12: its I420
// frames with the chroma planes swapped); empty when ffmpeg is missing.
std::vector<RawFrame> MakeRawClip(const std::string& source, int32_t width, int32_t height,
                                  int32_t frames, uint32_t fourcc);
// Frames at the nominal period of the rate (100-ns units), progressive.
std::vector<RawFrame> MakeRawFrames(const std::vector<YuvPicture>& pictures, int32_t width,
                                    int32_t height, uint32_t fourcc, double framesPerSecond);
// The stream decoded by ffmpeg to planar 4:2:0 pictures, every picture it outputs in order
// (DecodePictures); empty when it fails.
std::vector<YuvPicture> DecodeStream(const std::vector<uint8_t>& stream, int32_t width,
                                     int32_t height, std::string* errors);
