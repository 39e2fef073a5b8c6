/*
 * Runs a clip of raw frames through one encoder engine and gathers the coded stream in the
 * driver's sink. The free functions supply the two ends: frames come from planar pictures or
 * straight from ffmpeg, and the finished stream is decoded back to pictures for comparison. Frame
 * times are in 100-ns units throughout, and frame data is tightly packed, without padding between
 * rows.
 */
#include "tests/portable/encoder_core/raw_input_driver.h"

#include <cmath>
#include <algorithm>
#include <cstdio>

#include "encoder/core/input_stage.h"
#include "encoder/core/picture_encoding_driver.h"
#include "tests/portable/encoder_core/paired_psnr.h"

RawInputDriver::RawInputDriver(const DriverConfig& config) : config_(config) {
  CreateEncoderEngine(&engine_);
}

RawInputDriver::~RawInputDriver() {
  if (engine_) engine_->Destroy();
}

bool RawInputDriver::Encode(const std::vector<RawFrame>& frames, uint32_t fourcc) {
  if (!engine_) return false;
  EncoderParams p = MakeDriverParams(config_, &sink_);
  // Cleared before adjust runs, so a test can still install a callback of its own; adjust has the
  // last word on every parameter before Init.
  p.statisticsCallback = nullptr;
  if (adjust) adjust(&p);
  AttachPictureEncodingDriver(engine_);
  if (!engine_->Init(&p) || !engine_->Start()) return false;
  bool ok = true;
  for (size_t i = 0; i < frames.size() && ok; ++i) {
    EncoderInputPicture in;
    in.data = frames[i].data.data();
    in.fourcc = fourcc;
    in.startTime = frames[i].startTime;
    in.duplicates = frames[i].duplicates;
    // Only the last frame carries the end mark; an empty clip sends none and goes straight to
    // Flush.
    in.flags = frames[i].flags | (i + 1 == frames.size() ? static_cast<uint32_t>(kInputEndOfStream) : 0u);
    // The value counts pixels whatever the layout: 352 also for UYVY, whose rows take 704 bytes.
    in.pitch = inputWidth > 0 ? inputWidth : config_.width;
    in.height = inputHeight > 0 ? inputHeight : config_.height;
    ok = engine_->EncodeFrame(&in) != kEncodeFailed;
  }
  // Flush stands first in the condition so that it runs even after a refused frame, and the
  // earlier failure still decides the result.
  ok = engine_->Flush() && ok;
  engine_->Stop();
  return ok;
}

// Width and height must be even and the planes unpadded. A fourcc that is not matched is written
// as I420.
std::vector<uint8_t> PackPicture(const YuvPicture& p, int32_t w, int32_t h, uint32_t fourcc) {
  std::vector<uint8_t> out;
  const size_t cw = static_cast<size_t>(w / 2);
  if (fourcc == kFourCcUyvy || fourcc == kFourCcYuy2) {
    out.reserve(static_cast<size_t>(w) * h * 2);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* luma = p.y.data() + static_cast<size_t>(y) * w;
      // y / 2 gives luma rows 0 and 1 the same chroma row 0, which turns 4:2:0 into the 4:2:2 of
      // the packed layouts.
      const uint8_t* u = p.u.data() + (y / 2) * cw;
      const uint8_t* v = p.v.data() + (y / 2) * cw;
      for (size_t x = 0; x < cw; ++x) {
        if (fourcc == kFourCcUyvy) {
          out.insert(out.end(), {u[x], luma[2 * x], v[x], luma[2 * x + 1]});
        } else {
          out.insert(out.end(), {luma[2 * x], u[x], luma[2 * x + 1], v[x]});
        }
      }
    }
    return out;
  }
  out = p.y;
  if (fourcc == kFourCcNv12) {
    for (size_t i = 0; i < p.u.size(); ++i) out.insert(out.end(), {p.u[i], p.v[i]});
  } else if (fourcc == kFourCcYv12) {
    out.insert(out.end(), p.v.begin(), p.v.end());
    out.insert(out.end(), p.u.begin(), p.u.end());
  } else {
    out.insert(out.end(), p.u.begin(), p.u.end());
    out.insert(out.end(), p.v.begin(), p.v.end());
  }
  return out;
}

std::vector<RawFrame> MakeRawFrames(const std::vector<YuvPicture>& pictures, int32_t w, int32_t h,
                                    uint32_t fourcc, double framesPerSecond) {
  std::vector<RawFrame> frames;
  for (size_t i = 0; i < pictures.size(); ++i) {
    RawFrame f;
    f.data = PackPicture(pictures[i], w, h, fourcc);
    // Computed from the index so that rounding does not add up: at 30000/1001 Hz frame 3 is at
    // 1001000, whereas three rounded periods of 333667 would give 1001001.
    f.startTime = std::llround(static_cast<double>(i) * 1e7 / framesPerSecond);
    frames.push_back(std::move(f));
  }
  return frames;
}

// The source must be a bare lavfi name, because its first option is appended with "=size=". A
// failed ffmpeg run gives an empty clip.
std::vector<RawFrame> MakeRawClip(const std::string& source, int32_t w, int32_t h,
                                  int32_t frames, uint32_t fourcc) {
  std::vector<RawFrame> out;
  if (!HaveFfmpeg()) return out;
  const bool packed = fourcc == kFourCcUyvy || fourcc == kFourCcYuy2;
  const char* format = fourcc == kFourCcUyvy   ? "uyvy422"
                       : fourcc == kFourCcYuy2 ? "yuyv422"
                       : fourcc == kFourCcNv12 ? "nv12"
                                               : "yuv420p";
  const std::string path = TempPath(source + "_" + format + ".raw");
  const std::string command = "ffmpeg -v error -y -f lavfi -i " + source + "=size=" +
                              std::to_string(w) + "x" + std::to_string(h) +
                              ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt " +
                              format + " -f rawvideo " + path;
  if (RunCommand(command, nullptr) != 0) return out;
  const std::vector<uint8_t> raw = ReadFile(path);
  std::remove(path.c_str());
  const size_t luma = static_cast<size_t>(w) * h;
  // For 352x288 this is 202752 bytes packed and 152064 in 4:2:0.
  const size_t size = packed ? 2 * luma : luma + luma / 2;
  // An incomplete frame at the end is dropped, so the clip can be shorter than requested and
  // callers should check its size.
  for (size_t at = 0; at + size <= raw.size(); at += size) {
    RawFrame f;
    f.data.assign(raw.begin() + at, raw.begin() + at + size);
    if (fourcc == kFourCcYv12) {
      // ffmpeg writes U before V; exchanging the two quarter-size planes gives the V-first order
      // of YV12.
      std::swap_ranges(f.data.begin() + luma, f.data.begin() + luma + luma / 4,
                       f.data.begin() + luma + luma / 4);
    }
    // out.size() is this frame's index, as the push follows; 25 must match the rate in the
    // command.
    f.startTime = std::llround(static_cast<double>(out.size()) * 1e7 / 25.0);
    out.push_back(std::move(f));
  }
  return out;
}

// DecodePictures takes a path, so the stream passes through a temporary file that is removed once
// decoding is over.
std::vector<YuvPicture> DecodeStream(const std::vector<uint8_t>& stream, int32_t w, int32_t h,
                                     std::string* errors) {
  const std::string in = TempPath("raw_driver.m2v");
  WriteFile(in, stream);
  std::vector<YuvPicture> pictures = DecodePictures(in, w, h, errors);
  std::remove(in.c_str());
  return pictures;
}
