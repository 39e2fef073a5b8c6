#include "tests/portable/encoder_core/analysed_encode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "encoder/core/encoder_engine.h"
#include "encoder/core/picture_encoding_driver.h"

// Local half-widths 20 x 12 (12 x 8 for B pictures unless bit 6), the vector predictors on, the
// search ranges by the picture size.
void SetMotionEffort(EncoderParams* p, uint32_t e) {
  const int32_t noSearch = static_cast<int32_t>(e & 1);
  const int32_t reduced = (e & 2) ? 4 : 0;
  p->motionIP[0] = 20;
  p->motionIP[1] = 12;
  p->motionIP[2] = noSearch;
  p->motionIP[3] = 1;
  p->motionIP[4] = reduced | static_cast<int32_t>((e >> 2) & 1);
  p->motionIP[5] = static_cast<int32_t>((e >> 4) & 1);
  p->motionB[0] = (e & 0x40) ? 20 : 12;
  p->motionB[1] = (e & 0x40) ? 12 : 8;
  p->motionB[2] = noSearch;
  p->motionB[3] = 1;
  p->motionB[4] = reduced | static_cast<int32_t>((e >> 3) & 1);
  p->motionB[5] = static_cast<int32_t>((e >> 5) & 1);
  if (p->anchorDistance <= 1) {
    p->motionIP[0] = p->motionB[0];
    p->motionIP[1] = p->motionB[1];
  }
  p->searchWidthH = p->width <= 400 ? 63 : 127;
  p->searchWidthV = p->height <= 300 ? 31 : 63;
}

double AnalysedRun::LumaPsnr(int32_t width, int32_t height) const {
  int64_t ssd = 0;
  for (const AnalysedPicture& p : pictures) ssd += p.lumaSsd;
  if (ssd == 0 || pictures.empty()) return 100;
  const double samples = static_cast<double>(width) * height * static_cast<double>(pictures.size());
  return 10 * std::log10(255.0 * 255.0 * samples / static_cast<double>(ssd));
}

namespace {

// The real stages with a note of every picture they are given, so that the statistics callback,
// which names a picture only by its number, can read that picture's records while it is coded.
class RecordingStages : public EncoderPictureStages {
 public:
  bool Init(EncoderParams* params, PictureCoder* coder) override {
    frames_.clear();
    return inner_.Init(params, coder);
  }
  void PlaceInGop(EncodeFrame* frame, int32_t last) override {
    frames_[frame->frameNumber] = frame;
    inner_.PlaceInGop(frame, last);
  }
  void EncodeWholePicture(EncodeFrame* frame) override { inner_.EncodeWholePicture(frame); }
  void EncodeRowInterleaved(EncodeFrame* frame) override { inner_.EncodeRowInterleaved(frame); }
  void Release() override { inner_.Release(); }

  const EncodeFrame* Find(int32_t frameNumber) const {
    const auto at = frames_.find(frameNumber);
    return at == frames_.end() ? nullptr : at->second;
  }

 private:
  PictureEncodingDriver inner_;
  std::map<int32_t, EncodeFrame*> frames_;
};

struct Collector {
  AnalysedRun* run = nullptr;
  const RecordingStages* stages = nullptr;
  const EncoderParams* params = nullptr;
};
Collector* g_collector = nullptr;

void OnStatistics(int32_t type, int32_t frameNumber, const CodingStatistics* s) {
  Collector* c = g_collector;
  if (!c) return;
  AnalysedPicture picture;
  picture.frameNumber = frameNumber;
  picture.type = type;
  picture.lumaSsd = s->lumaSsd;
  const EncodeFrame* frame = c->stages->Find(frameNumber);
  const int32_t count = c->params->derived.mbWidth * c->params->derived.mbHeight;
  if (frame && frame->macroblocks) picture.records.assign(frame->macroblocks, frame->macroblocks + count);
  const int32_t w = c->params->width, h = c->params->height;
  YuvPicture& out = picture.reconstruction;
  out.y.resize(static_cast<size_t>(w) * h);
  out.u.resize(static_cast<size_t>(w / 2) * (h / 2));
  out.v.resize(out.u.size());
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = s->reconLuma + static_cast<size_t>(y) * s->lumaPitch;
    std::copy(row, row + w, out.y.begin() + static_cast<size_t>(y) * w);
  }
  for (int32_t y = 0; y < h / 2; ++y) {
    const uint8_t* row = s->reconChroma + static_cast<size_t>(y) * s->lumaPitch;
    for (int32_t x = 0; x < w / 2; ++x) {
      out.u[static_cast<size_t>(y) * (w / 2) + x] = row[2 * x];
      out.v[static_cast<size_t>(y) * (w / 2) + x] = row[2 * x + 1];
    }
  }
  c->run->pictures.push_back(std::move(picture));
}

// Feeds the frames to a started engine the way the filter does and ends the stream.
bool FeedFrames(EncoderEngine* engine, const EncoderParams& p, const std::vector<RawFrame>& frames,
                uint32_t fourcc) {
  bool ok = true;
  for (size_t i = 0; i < frames.size() && ok; ++i) {
    EncoderInputPicture in;
    in.data = frames[i].data.data();
    in.fourcc = fourcc;
    in.startTime = frames[i].startTime;
    in.duplicates = frames[i].duplicates;
    in.flags = frames[i].flags | (i + 1 == frames.size() ? static_cast<uint32_t>(kInputEndOfStream) : 0u);
    in.pitch = p.width;
    in.height = p.height;
    ok = engine->EncodeFrame(&in) != kEncodeFailed;
  }
  return engine->Flush() && ok;
}

}  // namespace

AnalysedRun EncodeAnalysed(const EncoderParams& params, const std::vector<RawFrame>& frames,
                           uint32_t fourcc) {
  AnalysedRun run;
  EncoderEngine* engine = nullptr;
  if (!CreateEncoderEngine(&engine)) return run;
  RecordingSink sink;
  EncoderParams p = params;
  p.sink = &sink;
  p.statisticsCallback = &OnStatistics;
  RecordingStages* stages = new RecordingStages();
  engine->AttachStages(stages);
  Collector collector{&run, stages, engine->params()};
  g_collector = &collector;
  if (engine->Init(&p) && engine->Start()) {
    run.mbWidth = engine->params()->derived.mbWidth;
    run.mbHeight = engine->params()->derived.mbHeight;
    run.ok = FeedFrames(engine, p, frames, fourcc);
  }
  engine->Stop();
  engine->Destroy();
  g_collector = nullptr;
  run.stream = std::move(sink.stream);
  run.samples = sink.pictures;
  return run;
}

std::vector<uint8_t> EncodePlain(const EncoderParams& params, const std::vector<RawFrame>& frames,
                                 uint32_t fourcc) {
  EncoderEngine* engine = nullptr;
  if (!CreateEncoderEngine(&engine)) return {};
  RecordingSink sink;
  EncoderParams p = params;
  p.sink = &sink;
  p.statisticsCallback = nullptr;
  AttachPictureEncodingDriver(engine);
  const bool ok = engine->Init(&p) && engine->Start() && FeedFrames(engine, p, frames, fourcc);
  engine->Stop();
  engine->Destroy();
  return ok ? std::move(sink.stream) : std::vector<uint8_t>{};
}

namespace {

uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return h;
}

// Smoothly interpolated lattice noise in 0..1 with lattice spacing 1.
double ValueNoise(double x, double y, uint32_t seed) {
  const double fx = std::floor(x), fy = std::floor(y);
  const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
  double tx = x - fx, ty = y - fy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  auto at = [&](int32_t dx, int32_t dy) { return (Hash(ix + dx, iy + dy, seed) >> 8) / 16777216.0; };
  const double top = at(0, 0) + (at(1, 0) - at(0, 0)) * tx;
  const double bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * tx;
  return top + (bottom - top) * ty;
}

// Octaves from 64 down to 2 samples, each nearly as strong as the one before: soft shapes
// with detail at every scale, so that the reduced planes of the search see structure too.
double Texture(double x, double y, uint32_t seed) {
  double sum = 0, weight = 0, amplitude = 1, scale = 1.0 / 64;
  for (int32_t octave = 0; octave < 6; ++octave) {
    sum += amplitude * ValueNoise(x * scale, y * scale, seed + static_cast<uint32_t>(octave));
    weight += amplitude;
    amplitude *= 0.9;
    scale *= 2;
  }
  return sum / weight;
}

// One plane of a 4:4:4 panorama: soft shapes with blurred per-sample grain on top, the
// grain giving every macroblock one clear best match as film grain does in a photograph.
std::vector<uint8_t> Panorama(int32_t w, int32_t h, uint32_t seed, double mean, double shapes, double grain) {
  std::vector<double> noise(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) noise[static_cast<size_t>(y) * w + x] = (Hash(x, y, seed + 50) >> 8) / 16777216.0 - 0.5;
  }
  std::vector<uint8_t> plane(noise.size());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // 1 2 1 by 1 2 1 blur of the grain (edges clamped).
      double g = 0;
      for (int32_t j = -1; j <= 1; ++j) {
        for (int32_t i = -1; i <= 1; ++i) {
          const int32_t cx = std::min(std::max(x + i, 0), w - 1), cy = std::min(std::max(y + j, 0), h - 1);
          g += (2 - std::abs(i)) * (2 - std::abs(j)) * noise[static_cast<size_t>(cy) * w + cx];
        }
      }
      const double v = mean + shapes * (Texture(x, y, seed) - 0.5) * 2 + grain * g / 16;
      plane[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(std::min(std::max(v, 16.0), 235.0)));
    }
  }
  return plane;
}

}  // namespace

std::vector<YuvPicture> MakeSyntheticPan(int32_t w, int32_t h, int32_t frames, int32_t dx, int32_t dy) {
  // The panorama holds the window at every position; a negative pan starts at its far side.
  const int32_t pw = w + std::abs(dx) * frames, ph = h + std::abs(dy) * frames;
  const std::vector<uint8_t> planes[3] = {Panorama(pw, ph, 1, 125, 80, 60), Panorama(pw, ph, 101, 128, 40, 12),
                                          Panorama(pw, ph, 202, 128, 40, 12)};
  std::vector<YuvPicture> pictures(static_cast<size_t>(frames));
  for (int32_t n = 0; n < frames; ++n) {
    const int32_t ox = dx < 0 ? pw - w + dx * n : dx * n;
    const int32_t oy = dy < 0 ? ph - h + dy * n : dy * n;
    auto at = [&](int32_t plane, int32_t x, int32_t y) -> int32_t {
      return planes[plane][static_cast<size_t>(oy + y) * pw + ox + x];
    };
    YuvPicture& p = pictures[n];
    p.y.resize(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) p.y[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(at(0, x, y));
    }
    // Chroma: the mean of the 2x2 samples each one covers, taken after the window moved, so
    // that odd pans stay exact.
    const int32_t cw = w / 2, ch = h / 2;
    p.u.resize(static_cast<size_t>(cw) * ch);
    p.v.resize(p.u.size());
    for (int32_t y = 0; y < ch; ++y) {
      for (int32_t x = 0; x < cw; ++x) {
        for (int32_t c = 1; c <= 2; ++c) {
          const int32_t sum = at(c, 2 * x, 2 * y) + at(c, 2 * x + 1, 2 * y) + at(c, 2 * x, 2 * y + 1) +
                              at(c, 2 * x + 1, 2 * y + 1);
          (c == 1 ? p.u : p.v)[static_cast<size_t>(y) * cw + x] = static_cast<uint8_t>((sum + 2) >> 2);
        }
      }
    }
  }
  return pictures;
}

std::string FfmpegPanGraph(int32_t w, int32_t h, int32_t frames, int32_t dx, int32_t dy, int32_t grain) {
  // The still must hold the window at its last position.
  const int32_t sw = (w + std::abs(dx) * frames + 15) & ~15;
  const int32_t sh = (h + std::abs(dy) * frames + 15) & ~15;
  const std::string x0 = dx < 0 ? std::to_string(sw - w) + "-" : "";
  const std::string y0 = dy < 0 ? std::to_string(sh - h) + "-" : "";
  // One frame of a Mandelbrot rendering (large soft coloured shapes) with blurred grain over
  // it, as in a photograph. The frame is repeated and cropped at a moving offset in 4:4:4, so
  // that odd offsets stay exact; the caller subsamples.
  return "mandelbrot=size=" + std::to_string(sw) + "x" + std::to_string(sh) +
         ":rate=25:start_x=-0.7435669:start_y=0.1314023:start_scale=0.003,format=yuv444p,noise=alls=" +
         std::to_string(grain) + ":all_seed=5,gblur=sigma=1.0,trim=end_frame=1,loop=loop=-1:size=1:start=0,crop=" +
         std::to_string(w) + ":" + std::to_string(h) + ":x='" + x0 + std::to_string(std::abs(dx)) + "*n':y='" + y0 +
         std::to_string(std::abs(dy)) + "*n'";
}

std::vector<YuvPicture> MakeFfmpegPan(int32_t w, int32_t h, int32_t frames, int32_t dx, int32_t dy) {
  std::vector<YuvPicture> pictures;
  if (!HaveFfmpeg()) return pictures;
  const std::string path = TempPath("pan_" + std::to_string(w) + "x" + std::to_string(h) + ".yuv");
  // Strong grain: every macroblock has one clear best match.
  const std::string graph = FfmpegPanGraph(w, h, frames, dx, dy, 50);
  const std::string command = "ffmpeg -nostdin -v error -y -filter_complex \"" + graph + "\" -frames:v " +
                              std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + path;
  if (RunCommand(command, nullptr) != 0) {
    std::remove(path.c_str());
    return pictures;
  }
  const std::vector<uint8_t> raw = ReadFile(path);
  std::remove(path.c_str());
  return SplitYuv420Pictures(raw, w, h);
}
