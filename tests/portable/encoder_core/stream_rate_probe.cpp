/*
 * Takes a clip from an ffmpeg pipe to coded bytes and on to a verdict on the decoder's buffer. The
 * caller passes each frame from FfmpegFrameStream to StreamingEncoder::Encode, and the engine
 * writes into that encoder's own sink. The final call must carry the last flag, because flushing
 * and stopping happen there. ParseMpegVideo then reads start codes and header fields from the
 * finished bytes, and SimulateDecoderBuffer works on its result alone, independent of the engine's
 * own underflow count.
 */
#include "tests/portable/encoder_core/stream_rate_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "encoder/core/picture_encoding_driver.h"

// The graph is placed in double quotes on a shell command line, so it can't contain any itself. A
// 4:2:0 frame takes 3/2 bytes per pixel: 622080 bytes for 720x576.
FfmpegFrameStream::FfmpegFrameStream(const std::string& graph, int32_t width, int32_t height,
                                     int32_t frames)
    : frameBytes_(static_cast<size_t>(width) * height * 3 / 2) {
  const std::string command = "ffmpeg -nostdin -v error -filter_complex \"" + graph + "\" -frames:v " +
                              std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo -";
  pipe_ = popen(command.c_str(), "r");
}

FfmpegFrameStream::~FfmpegFrameStream() {
  if (pipe_) pclose(pipe_);
}

bool FfmpegFrameStream::Next(std::vector<uint8_t>* frame) {
  if (!pipe_) return false;
  // After a false return the buffer may hold part of a frame and must not be used.
  frame->resize(frameBytes_);
  return std::fread(frame->data(), 1, frameBytes_, pipe_) == frameBytes_;
}

StreamingEncoder::StreamingEncoder(const EncoderParams& params) : params_(params) {
  // The engine is given pointers to this object's own parameters and sink, so both must stay in
  // place until it is destroyed.
  params_.sink = &sink_;
  params_.statisticsCallback = nullptr;
  if (!CreateEncoderEngine(&engine_)) return;
  AttachPictureEncodingDriver(engine_);
  ok_ = engine_->Init(&params_) && engine_->Start();
}

StreamingEncoder::~StreamingEncoder() {
  if (engine_) engine_->Destroy();
}

void StreamingEncoder::Encode(const std::vector<uint8_t>& frame, bool last, int32_t duplicates) {
  if (!ok_) return;
  EncoderInputPicture in;
  in.data = frame.data();
  in.fourcc = 0;  // planar, U first
  // One 25 Hz period is 400000 units. frames_ counts shown frames, not calls: a frame at position
  // 5 with two duplicates starts at 2000000 and the next at 3200000, so the counter moves only
  // after the start time is set.
  in.startTime = frames_ * 400000;
  frames_ += 1 + duplicates;
  in.duplicates = duplicates;
  in.flags = kInputProgressiveFrame | (last ? static_cast<uint32_t>(kInputEndOfStream) : 0u);
  in.pitch = params_.width;
  in.height = params_.height;
  if (engine_->EncodeFrame(&in) == kEncodeFailed) ok_ = false;
  if (last) {
    underflows_ = engine_->params()->derived.vbvUnderflows;
    // Flush stands first so that it runs even after a failed frame, while the earlier failure
    // still keeps ok_ false.
    ok_ = engine_->Flush() && ok_;
    engine_->Stop();
  }
}

namespace {

// Bits of a byte stream, most significant first, from a byte offset; zeros past the end.
class Bits {
 public:
  Bits(const std::vector<uint8_t>& b, size_t byte) : b_(b), pos_(byte * 8) {}
  uint32_t Read(int32_t n) {
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i, ++pos_) {
      const size_t at = pos_ >> 3;
      const uint32_t bit = at < b_.size() ? (b_[at] >> (7 - (pos_ & 7))) & 1u : 0u;
      v = (v << 1) | bit;
    }
    return v;
  }

 private:
  // Held by reference, so the byte vector must outlive the reader.
  const std::vector<uint8_t>& b_;
  size_t pos_;
};

}  // namespace

ParsedStream ParseMpegVideo(const std::vector<uint8_t>& s) {
  ParsedStream out;
  int64_t rateValue = 0, vbvValue = 0;
  int32_t gop = -1;
  bool closed = false;
  // Start of the headers that belong to the next picture (sequence or GOP header before it).
  int64_t pendingHeaders = -1;
  std::vector<int64_t> firstByteOfPicture;  // its own headers included
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const uint8_t code = s[i + 3];
    Bits r(s, i + 4);
    if (code == 0xB3) {
      // Keeps the earliest header: when a GOP header follows a sequence header, both count towards
      // the next picture from the sequence header on.
      if (pendingHeaders < 0) pendingHeaders = static_cast<int64_t>(i);
      r.Read(12 + 12 + 4 + 4);
      // Assigned, not merged, so that a repeated sequence header clears the old upper bits before
      // its extension adds them again.
      rateValue = r.Read(18);
      r.Read(1);
      vbvValue = r.Read(10);
    } else if (code == 0xB5) {
      const uint32_t id = r.Read(4);
      // Only the sequence extension carries upper bits of rate and buffer size; they go above the
      // 18 and 10 bits already read.
      if (id == 1) {
        r.Read(8 + 1 + 2 + 2 + 2);
        rateValue |= static_cast<int64_t>(r.Read(12)) << 18;
        r.Read(1);
        vbvValue |= static_cast<int64_t>(r.Read(8)) << 10;
      }
    } else if (code == 0xB8) {
      if (pendingHeaders < 0) pendingHeaders = static_cast<int64_t>(i);
      r.Read(25);
      closed = r.Read(1) != 0;
      ++gop;
    } else if (code == 0x00) {
      ParsedPicture p;
      p.headerByte = static_cast<int64_t>(i);
      p.temporalReference = static_cast<int32_t>(r.Read(10));
      p.type = static_cast<int32_t>(r.Read(3));
      p.vbvDelay = static_cast<int32_t>(r.Read(16));
      p.gop = gop;
      p.closedGop = closed;
      out.pictures.push_back(p);
      firstByteOfPicture.push_back(pendingHeaders >= 0 ? pendingHeaders : static_cast<int64_t>(i));
      pendingHeaders = -1;
    }
    i += 3;
  }
  // A picture's bits run to the first header of the next picture; the first picture also takes
  // the headers before it.
  for (size_t k = 0; k < out.pictures.size(); ++k) {
    // Starting at byte 0 makes the pictures' bits add up to the whole stream.
    const int64_t begin = k == 0 ? 0 : firstByteOfPicture[k];
    const int64_t end = k + 1 < out.pictures.size() ? firstByteOfPicture[k + 1] : static_cast<int64_t>(s.size());
    out.pictures[k].bits = 8 * (end - begin);
  }
  out.bitRate = rateValue * 400;
  out.vbvBits = vbvValue * 16384;
  out.gops = gop + 1;
  return out;
}

BufferCheck SimulateDecoderBuffer(const ParsedStream& s, double frameRate, bool constantRate,
                                  double startFill) {
  BufferCheck c;
  // Without pictures, rate or buffer size nothing is simulated, and the zero counts say nothing
  // about the stream.
  if (s.pictures.empty() || s.bitRate <= 0 || s.vbvBits <= 0) return c;
  const double rate = static_cast<double>(s.bitRate);
  const double size = static_cast<double>(s.vbvBits);
  const double period = 1.0 / frameRate;
  if (constantRate) {
    // Everything arrives at the rate from time 0; picture k leaves at t0 + k periods.
    const double t0 = (s.pictures[0].headerByte + 4) * 8 / rate + s.pictures[0].vbvDelay / 90000.0;
    double removed = 0;
    for (size_t k = 0; k < s.pictures.size(); ++k) {
      const ParsedPicture& p = s.pictures[k];
      const double t = t0 + static_cast<double>(k) * period;
      const double arrived = rate * t;
      // The delay this picture should carry: the time from the arrival of its start code to its
      // removal, in 90 kHz ticks. Arrival at 0.1 s and removal at 0.3 s give 18000.
      const double schedule = (t - (p.headerByte + 4) * 8 / rate) * 90000.0;
      const int64_t error = std::llabs(std::llround(schedule) - p.vbvDelay);
      c.worstDelayError = std::max(c.worstDelayError, error);
      if (error > 1) ++c.delayMismatches;
      const double waiting = arrived - removed;
      c.peakFill = std::max(c.peakFill, waiting / size);
      if (waiting > size + 8) ++c.overflows;
      removed += static_cast<double>(p.bits);
      if (arrived + 1e-6 < removed) ++c.underflows;
    }
    return c;
  }
  // Variable rate: the buffer fills at the peak rate while it has room.
  double total = 0;
  for (const ParsedPicture& p : s.pictures) total += static_cast<double>(p.bits);
  double fill = std::min(startFill * size, total);
  double delivered = fill;
  for (size_t k = 0; k < s.pictures.size(); ++k) {
    const double bits = static_cast<double>(s.pictures[k].bits);
    c.peakFill = std::max(c.peakFill, fill / size);
    if (fill + 1e-6 < bits) ++c.underflows;
    // After an underflow the model carries on from an empty buffer, so one late picture is not
    // charged to the next as a debt.
    fill = std::max(fill - bits, 0.0);
    // Each period adds the least of what the rate delivers, what fits and what is left of the
    // stream. At 6 Mbit/s and 25 Hz that is at most 240000 bits.
    const double more = std::min({rate * period, size - fill, total - delivered});
    fill += more;
    delivered += more;
  }
  return c;
}
