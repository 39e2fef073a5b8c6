/*
 * Drives the encoder engine picture by picture without its motion search and supplies the pictures
 * and helpers the encoder tests need. Encode starts the engine, plans the picture types and calls
 * CodePicture for each anchor before the B pictures that precede it in display order. CodePicture
 * fills a frame, decides the macroblocks with zero vectors and hands it to the coder, while
 * OnStatistics copies reconstructions into recon_. The remaining functions run ffmpeg, handle
 * temporary files, generate test pictures and measure PSNR.
 */
#include "tests/portable/encoder_core/picture_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "encoder/core/frame_rate_table.h"
#include "encoder/core/param_validation.h"

// The statistics callback has no argument that names a driver, so it finds its object here. One
// driver at a time can therefore be inside Encode with statistics on.
EncoderTestDriver* EncoderTestDriver::current_ = nullptr;

EncoderTestDriver::EncoderTestDriver(const DriverConfig& config) : config_(config) {
  CreateEncoderEngine(&engine_);
}

// Clears current_ if it still points here, so a later callback finds null and not a destroyed
// driver.
EncoderTestDriver::~EncoderTestDriver() {
  if (engine_) engine_->Destroy();
  if (current_ == this) current_ = nullptr;
}

// Copies the display area out of the larger coded picture, row by row because of the pitch. Cb and
// Cr lie interleaved in rows of the luma pitch and are split into two planes. CodePicture numbers
// frames by display index, so recon_ is in display order whatever the coding order.
void EncoderTestDriver::OnStatistics(int32_t, int32_t frameNumber, const CodingStatistics* s) {
  EncoderTestDriver* d = current_;
  if (!d || frameNumber < 0 || frameNumber >= static_cast<int32_t>(d->recon_.size())) return;
  const int32_t w = d->config_.width, h = d->config_.height;
  YuvPicture& out = d->recon_[frameNumber];
  out.y.resize(static_cast<size_t>(w) * h);
  out.u.resize(static_cast<size_t>(w / 2) * (h / 2));
  out.v.resize(out.u.size());
  for (int32_t y = 0; y < h; ++y) {
    std::copy_n(s->reconLuma + static_cast<size_t>(y) * s->lumaPitch, w, out.y.begin() + static_cast<size_t>(y) * w);
  }
  for (int32_t y = 0; y < h / 2; ++y) {
    const uint8_t* row = s->reconChroma + static_cast<size_t>(y) * s->lumaPitch;
    for (int32_t x = 0; x < w / 2; ++x) {
      out.u[static_cast<size_t>(y) * (w / 2) + x] = row[2 * x];
      out.v[static_cast<size_t>(y) * (w / 2) + x] = row[2 * x + 1];
    }
  }
}

// The list must not be empty. CodePicture takes two buffers while up to two anchors hold one each,
// so at least four are needed once both anchors exist.
int32_t EncoderTestDriver::TakeBuffer() {
  const int32_t b = freeBuffers_.back();
  freeBuffers_.pop_back();
  return b;
}

void EncoderTestDriver::GiveBuffer(int32_t index) {
  if (index >= 0) freeBuffers_.push_back(index);
}

namespace {

// The 25-bit GOP time code of a picture number at the nominal rate.
int32_t TimeCode(int32_t picture, int32_t nominal1000) {
  // Rounds up, so a rate of 29970 counts 30 pictures to the second.
  const int32_t fps = (nominal1000 + 999) / 1000;
  const int32_t pictures = picture % fps;
  int32_t seconds = picture / fps;
  // Minutes and hours are taken from the full count of seconds, so they must come before the
  // reduction to 0 to 59 below.
  const int32_t minutes = (seconds / 60) % 60;
  const int32_t hours = (seconds / 3600) % 24;
  seconds %= 60;
  // Bit 12 is the marker bit, set in each code. Picture 1510 at 25 per second is 1 minute and 10
  // pictures: (1 << 13) | (1 << 12) | 10 = 12298.
  return (hours << 19) | (minutes << 13) | (1 << 12) | (seconds << 6) | pictures;
}

// Sum of absolute differences over 16x16 samples. With c given, the prediction is the rounded mean
// of b and c, so 10 and 13 predict (10 + 13 + 1) >> 1 = 12; with c null it is b alone.
int32_t BlockSad(const uint8_t* a, int32_t strideA, const uint8_t* b, int32_t strideB, const uint8_t* c) {
  int32_t sad = 0;
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      int32_t p = b[y * strideB + x];
      if (c) p = (p + c[y * strideB + x] + 1) >> 1;
      sad += std::abs(a[y * strideA + x] - p);
    }
  }
  return sad;
}

}  // namespace

// Codes one picture from start to end: source copy, header fields, references, macroblock
// decisions, the coder, then the return of buffers. The references come from anchors_, so the
// anchors a picture predicts from must have been coded before it.
void EncoderTestDriver::CodePicture(const std::vector<YuvPicture>& pictures, int32_t display, int32_t type,
                                    int32_t gopFirstDisplay, bool gopStart, int32_t codingIndex) {
  EncoderParams* p = engine_->params();
  const EncoderDerivedParams& d = p->derived;
  EncodeFramePool* pool = engine_->pool();
  EncodeFrame* f = nullptr;
  // Comes before the buffers are taken, so a return here leaves the free list as it was.
  if (!pool->Get(&f)) return;
  const int32_t sourceBuffer = TakeBuffer();
  const int32_t reconBuffer = TakeBuffer();
  f->AttachField0(sourceBuffer);
  f->AttachField1(reconBuffer);

  // Source: luma, then Cb/Cr interleaved, into the coded size (edges repeated).
  const YuvPicture& src = pictures[display];
  const int32_t w = config_.width, h = config_.height, pitch = d.pitch;
  for (int32_t y = 0; y < d.codedHeight; ++y) {
    const int32_t sy = std::min(y, h - 1);
    for (int32_t x = 0; x < d.codedWidth; ++x) f->sourceLuma[y * pitch + x] = src.y[sy * w + std::min(x, w - 1)];
  }
  for (int32_t y = 0; y < d.codedHeight / 2; ++y) {
    const int32_t sy = std::min(y, h / 2 - 1);
    for (int32_t x = 0; x < d.codedWidth / 2; ++x) {
      const int32_t sx = std::min(x, w / 2 - 1);
      f->sourceChroma[y * pitch + 2 * x] = src.u[sy * (w / 2) + sx];
      f->sourceChroma[y * pitch + 2 * x + 1] = src.v[sy * (w / 2) + sx];
    }
  }

  f->pictureType = type;
  f->fCode[0][0] = f->fCode[0][1] = type >= 2 ? 1 : 15;
  f->fCode[1][0] = f->fCode[1][1] = type == 3 ? 1 : 15;
  f->framePredFrameDct = config_.fieldDct ? 0 : 1;
  f->progressiveFrame = config_.fieldDct ? 0 : 1;
  f->topFieldFirst = config_.fieldDct ? 1 : 0;
  f->repeatFirstField = 0;
  f->fieldSelection = 0;
  f->gopStart = gopStart ? 1 : 0;
  f->closedGop = gopFirstDisplay == display ? 1 : 0;
  f->gopPCount = gopP_;
  f->gopBCount = gopB_;
  f->temporalReference = display - gopFirstDisplay;
  f->timeCode = TimeCode(gopFirstDisplay, kFrameRates[config_.frameRateIndex].nominal1000);
  f->frameNumber = display;
  const double period = 1e7 / d.frameRate;
  // Times count 1e7 units to the second. Presentation is one period late so that a B picture is
  // not due before its decoding: with M = 3, display 1 is coded third, at index 2, and both times
  // are 2 periods.
  f->presentationTime = static_cast<int64_t>(std::llround((display + 1) * period));
  f->decodeTime = static_cast<int64_t>(std::llround(codingIndex * period));
  f->duplicate = 0;
  f->copyMode = 0;
  f->captionCount = 0;
  if (!config_.captionPairs.empty()) {
    const std::vector<uint8_t>& pairs = config_.captionPairs[display % config_.captionPairs.size()];
    // Stops after two pairs, and a last byte without a partner is dropped.
    for (size_t i = 0; i + 1 < pairs.size() && f->captionCount < 2; i += 2) {
      f->captions[f->captionCount][0] = pairs[i];
      f->captions[f->captionCount][1] = pairs[i + 1];
      ++f->captionCount;
    }
  }
  // anchors_[1] is the newer anchor and anchors_[0] the older. P predicts from the newer; B lies
  // between the two in display order, so the newer one is its backward reference.
  f->forwardRef = f->backwardRef = nullptr;
  if (type == 2) f->forwardRef = anchors_[1];
  if (type == 3) {
    f->forwardRef = anchors_[0];
    f->backwardRef = anchors_[1];
  }

  // Decisions: zero vectors, intra where the prediction is worse than the intra measure.
  MotionStatistics stats;
  for (int32_t my = 0; my < d.mbHeight; ++my) {
    for (int32_t mx = 0; mx < d.mbWidth; ++mx) {
      MacroblockRecord& r = f->macroblocks[my * d.mbWidth + mx];
      // Clears what an earlier picture may have left in the record.
      r = MacroblockRecord{};
      const uint8_t* cur = f->sourceLuma + (16 * my) * pitch + 16 * mx;
      int32_t sum = 0;
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) sum += cur[y * pitch + x];
      // Rounded mean of the 256 samples. The intra measure is the sum of distances from it, so a
      // flat block costs 0.
      const int32_t mean = (sum + 128) >> 8;
      int32_t intra = 0;
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) intra += std::abs(cur[y * pitch + x] - mean);
      r.intraCost = intra;
      r.activity = intra / 8;
      int32_t chosen = intra;
      if (type == 1) {
        r.flags = kMbIntra;
      } else {
        // Prediction error against the references' reconstructions at the zero vector.
        const uint8_t* a = f->forwardRef->reconLuma + (16 * my) * pitch + 16 * mx;
        const uint8_t* b = type == 3 ? f->backwardRef->reconLuma + (16 * my) * pitch + 16 * mx : nullptr;
        chosen = BlockSad(cur, pitch, a, pitch, b);
        // Inter is favoured by 512, or 2 for each of the 256 samples. With an intra measure of
        // 1000, a prediction error of 1512 stays inter and 1513 turns intra.
        if (chosen > intra + 512) {
          r.flags = kMbIntra;
          chosen = intra;
        } else {
          r.flags = type == 3 ? (kMbForward | kMbBackward) : 0;
        }
      }
      // Sets field DCT on alternate macroblocks in a checkerboard, so both kinds of transform
      // occur in one picture.
      if (config_.fieldDct && ((mx + my) & 1)) r.flags |= kMbFieldDct;
      r.chosenCost = chosen;
      stats.intraCostSum += intra;
      stats.chosenCostSum += chosen;
      stats.activitySum += r.activity;
      if (r.flags & kMbIntra) {
        stats.intraChosenCostSum += intra;
        ++stats.intraCount;
      }
    }
  }
  // Interlaced material: a strong difference between the fields, which selects the alternate scan.
  if (config_.fieldDct) stats.fieldMeasure2 = stats.intraCostSum;
  f->motion = stats;

  // Runs after the sums have been stored, so changes to the records do not alter f->motion unless
  // the hook changes that as well.
  if (config_.adjustRecords) config_.adjustRecords(f, display, d.mbWidth * d.mbHeight);
  engine_->coder()->EncodePicture(f, nullptr);
  // Recorded after EncodePicture, so the entry shows the frame's fields and macroblock flags as
  // they stand once the picture has been coded.
  order_.push_back({display, type, f->intraDcPrecision, f->qScaleType, f->alternateScan, f->intraVlcFormat});
  for (int32_t i = 0; i < d.mbWidth * d.mbHeight; ++i) {
    order_.back().intraMacroblocks += (f->macroblocks[i].flags & kMbIntra) != 0;
    order_.back().acPredicted += (f->macroblocks[i].flags & kMbAcPrediction) != 0;
  }
  if (config_.keepRecords) order_.back().records.assign(f->macroblocks, f->macroblocks + d.mbWidth * d.mbHeight);

  f->AttachField0(-1);
  GiveBuffer(sourceBuffer);
  // No later picture predicts from a B picture, so its reconstruction buffer and frame go back at
  // once.
  if (type == 3) {
    f->AttachField1(-1);
    GiveBuffer(reconBuffer);
    f->Release();
  } else {
    // An anchor keeps its frame and buffer for the pictures to come. The oldest anchor gives both
    // up before the newer one moves into its place.
    if (anchors_[0]) {
      GiveBuffer(anchorBuffers_[0]);
      anchors_[0]->Release();
    }
    anchors_[0] = anchors_[1];
    anchorBuffers_[0] = anchorBuffers_[1];
    anchors_[1] = f;
    anchorBuffers_[1] = reconBuffer;
  }
}

// Maps the test configuration to encoder parameters. Chroma is fixed to 4:2:0 because the driver
// handles chroma planes of half width and height only. The matrix flags follow from the pointers,
// and bitRate sets both the average and the peak rate.
EncoderParams MakeDriverParams(const DriverConfig& config, RecordingSink* sink) {
  EncoderParams p;
  p.sink = sink;
  p.gopLength = config.gopLength;
  p.anchorDistance = config.intraOnly ? 1 : config.anchorDistance;
  p.format = config.format;
  p.quiet = 1;
  p.rateMode = config.rateMode;
  p.averageBitRate = config.bitRate;
  p.width = config.width;
  p.height = config.height;
  p.aspectX = config.aspectX;
  p.aspectY = config.aspectY;
  p.frameRateIndex = config.frameRateIndex;
  p.bitRate = config.bitRate;
  p.vbvBufferSize = config.vbvBufferSize;
  p.progressiveSequence = config.progressiveSequence;
  p.chromaFormat = 1;
  p.closedGop = config.closedGop ? 1 : 0;
  p.subMode = config.subMode;
  p.videoFormat = 5;
  p.colourPrimaries = 1;
  p.transferCharacteristics = 1;
  p.matrixCoefficients = 1;
  p.searchWidthH = 32;
  p.searchWidthV = 16;
  p.rowInterleaved = config.rowInterleaved;
  p.rateFactor = config.rateFactor;
  p.loadIntraMatrix = config.intraMatrix ? 1 : 0;
  p.intraMatrix = config.intraMatrix;
  p.loadNonIntraMatrix = config.nonIntraMatrix ? 1 : 0;
  p.nonIntraMatrix = config.nonIntraMatrix;
  return p;
}

// Returns false when the engine is absent or refuses Init or Start. The list of pictures must not
// be empty, since the type of the last one is looked up. N and M are read back from the engine
// because Init may have corrected them.
bool EncoderTestDriver::Encode(const std::vector<YuvPicture>& pictures) {
  if (!engine_) return false;
  EncoderParams p = MakeDriverParams(config_, &sink_);
  p.statisticsCallback = config_.statistics ? &EncoderTestDriver::OnStatistics : nullptr;
  if (!engine_->Init(&p)) return false;
  if (config_.mpegQuantisation) {
    // Init clears the word for MPEG-4; set, it also takes an Advanced Simple level.
    engine_->params()->derived.advancedClass = 1;
    SelectMpeg4Level(engine_->params(), true);
  }
  if (!engine_->Start()) return false;
  current_ = this;
  recon_.assign(pictures.size(), YuvPicture{});
  freeBuffers_.clear();
  // Filled from the highest index down, so TakeBuffer hands out buffer 0 first.
  for (int32_t i = engine_->pool()->bufferCount() - 1; i >= 0; --i) freeBuffers_.push_back(i);

  const int32_t count = static_cast<int32_t>(pictures.size());
  const int32_t n = engine_->params()->gopLength;
  // M is a divisor below, so it is raised to at least 1.
  const int32_t m = engine_->params()->anchorDistance < 1 ? 1 : engine_->params()->anchorDistance;
  std::vector<int32_t> types(pictures.size());
  for (int32_t i = 0; i < count; ++i) {
    const int32_t inGop = i % n;
    // With N = 15 and M = 3, pictures 0 and 15 are I, 3, 6, 9 and 12 are P, and the others up to
    // 14 are B.
    types[i] = config_.intraOnly || inGop == 0 ? 1 : (inGop % m == 0 ? 2 : 3);
  }
  if (types[count - 1] == 3) types[count - 1] = 2;  // the stream ends with an anchor
  if (config_.format == kFormatH264) {
    // H.264 GOPs are closed: no B picture predicts across an IDR picture.
    int32_t nextAnchor = 2;
    for (int32_t i = count - 1; i >= 0; --i) {
      if (types[i] == 3 && nextAnchor == 1) types[i] = 2;
      if (types[i] != 3) nextAnchor = types[i];
    }
  }

  int32_t previousAnchor = -1;
  int32_t codingIndex = 0;
  int32_t gopFirst = 0;
  for (int32_t a = 0; a < count; ++a) {
    if (types[a] == 3) continue;
    const bool gopStart = types[a] == 1;
    if (gopStart) {
      gopFirst = previousAnchor + 1;
      // The GOP's P and B counts, for the rate control.
      int32_t nextI = a + 1;
      while (nextI < count && types[nextI] != 1) ++nextI;
      int32_t lastAnchor = a;
      for (int32_t i = a; i < nextI; ++i) {
        if (types[i] != 3) lastAnchor = i;
      }
      gopP_ = gopB_ = 0;
      for (int32_t i = gopFirst; i < nextI; ++i) {
        if (types[i] == 2) ++gopP_;
        if (types[i] == 3 && i < lastAnchor) ++gopB_;
      }
    }
    CodePicture(pictures, a, types[a], gopFirst, gopStart, codingIndex++);
    // The B pictures follow the anchor they need as backward reference, so with M = 3 the coding
    // order is 0, 3, 1, 2, 6, 4, 5.
    for (int32_t b = previousAnchor + 1; b < a; ++b) CodePicture(pictures, b, 3, gopFirst, false, codingIndex++);
    previousAnchor = a;
  }
  for (int32_t i = 0; i < 2; ++i) {
    // The anchors' buffers need no return here, because the next Encode builds the free list anew.
    if (anchors_[i]) anchors_[i]->Release();
    anchors_[i] = nullptr;
  }
  engine_->Flush();
  engine_->Stop();
  current_ = nullptr;
  return true;
}

// Test programs of several builds may run at once: every process has files of its own.
std::string TempPath(const std::string& name) {
  // Static, so the random number is drawn once. The same name then gives the same path throughout
  // the process, and a file written by one call can be found by another.
  static const std::string prefix = [] {
    const char* dir = std::getenv("TMPDIR");
    std::random_device random;
    return std::string(dir && *dir ? dir : "/tmp") + "/vyx_encoder_core_" + std::to_string(random()) + "_";
  }();
  return prefix + name;
}

// Returns the status of std::system, where 0 means success. The command's error output goes
// through a file, since system returns no text; errors may be null.
int RunCommand(const std::string& command, std::string* errors) {
  const std::string errorFile = TempPath("stderr.txt");
  const int status = std::system((command + " 2>" + errorFile).c_str());
  if (errors) {
    std::ifstream in(errorFile);
    errors->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(errorFile.c_str());
  return status;
}

// Needs both ffmpeg and ffprobe. The answer is found once and kept for the life of the process.
bool HaveFfmpeg() {
  static const bool have = std::system("ffmpeg -version >/dev/null 2>&1") == 0 &&
                           std::system("ffprobe -version >/dev/null 2>&1") == 0;
  return have;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<YuvPicture> SplitYuv420Pictures(const std::vector<uint8_t>& raw, int32_t width, int32_t height) {
  std::vector<YuvPicture> pictures;
  const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
  // An incomplete picture at the end is dropped. For 352x288 a step is 101376 + 2 * 25344 = 152064
  // bytes.
  for (size_t at = 0; at + luma + 2 * chroma <= raw.size(); at += luma + 2 * chroma) {
    YuvPicture pic;
    pic.y.assign(raw.begin() + at, raw.begin() + at + luma);
    pic.u.assign(raw.begin() + at + luma, raw.begin() + at + luma + chroma);
    pic.v.assign(raw.begin() + at + luma + chroma, raw.begin() + at + luma + 2 * chroma);
    pictures.push_back(std::move(pic));
  }
  return pictures;
}

std::vector<YuvPicture> MakeTestPictures(const std::string& source, int32_t width, int32_t height, int32_t frames,
                                         int32_t rate) {
  std::vector<YuvPicture> pictures;
  // An empty result means that ffmpeg is missing or failed, so callers can tell it from a clip.
  if (!HaveFfmpeg()) return pictures;
  const std::string path = TempPath(source + "_" + std::to_string(width) + "x" + std::to_string(height) + ".yuv");
  const std::string command = "ffmpeg -v error -y -f lavfi -i " + source + "=size=" + std::to_string(width) + "x" +
                              std::to_string(height) + ":rate=" + std::to_string(rate) + " -frames:v " +
                              std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + path;
  if (RunCommand(command, nullptr) != 0) return pictures;
  const std::vector<uint8_t> raw = ReadFile(path);
  std::remove(path.c_str());
  return SplitYuv420Pictures(raw, width, height);
}

std::vector<YuvPicture> MakeInterlacedPictures(const std::string& source, int32_t width, int32_t height,
                                               int32_t frames, int32_t rate) {
  std::vector<YuvPicture> pictures;
  if (!HaveFfmpeg()) return pictures;
  const std::string path =
      TempPath(source + "_interlaced_" + std::to_string(width) + "x" + std::to_string(height) + ".yuv");
  const std::string command = "ffmpeg -v error -y -f lavfi -i " + source + "=size=" + std::to_string(width) + "x" +
                              std::to_string(height) + ":rate=" + std::to_string(2 * rate) +
                              " -vf tinterlace=mode=merge -frames:v " + std::to_string(frames) +
                              " -pix_fmt yuv420p -f rawvideo " + path;
  if (RunCommand(command, nullptr) != 0) return pictures;
  const std::vector<uint8_t> raw = ReadFile(path);
  std::remove(path.c_str());
  pictures = SplitYuv420Pictures(raw, width, height);
  // The filter may hand on more pictures than asked for.
  if (static_cast<int32_t>(pictures.size()) > frames) pictures.resize(frames);
  return pictures;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Planes of different size, or empty ones, give 0, the worst figure, so a missing picture cannot
  // pass as a good one.
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 100;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// Needs no ffmpeg and depends on the arguments alone. The luma ramp moves left by 2 samples per
// picture over a fixed checkerboard of 8x8 blocks, which gives the coder both motion and detail.
std::vector<YuvPicture> MakeSyntheticPictures(int32_t width, int32_t height, int32_t frames) {
  std::vector<YuvPicture> pictures(static_cast<size_t>(frames));
  for (int32_t n = 0; n < frames; ++n) {
    YuvPicture& p = pictures[n];
    p.y.resize(static_cast<size_t>(width) * height);
    p.u.resize(static_cast<size_t>(width / 2) * (height / 2));
    p.v.resize(p.u.size());
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        int32_t v = (x + 2 * n) * 3 + y + ((x / 8 + y / 8) & 1) * 24;
        // A bar 24 samples wide moves right by 4 per picture and starts again at the left edge.
        // The modulo below makes it dark: 16 + 235 % 220 = 31.
        if (x >= 4 * n % width && x < 4 * n % width + 24) v = 235;
        p.y[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(16 + v % 220);
      }
    }
    for (int32_t y = 0; y < height / 2; ++y) {
      for (int32_t x = 0; x < width / 2; ++x) {
        // Cb stays within 96 to 159 and Cr within 104 to 151.
        p.u[static_cast<size_t>(y) * (width / 2) + x] = static_cast<uint8_t>(128 + ((x + n) % 64) - 32);
        p.v[static_cast<size_t>(y) * (width / 2) + x] = static_cast<uint8_t>(128 + ((y + 2 * n) % 48) - 24);
      }
    }
  }
  return pictures;
}

// Gentle luma ramps in both directions over constant chroma, so the pictures hold little detail.
std::vector<YuvPicture> MakeSmoothPictures(int32_t width, int32_t height, int32_t frames) {
  std::vector<YuvPicture> pictures(static_cast<size_t>(frames));
  for (int32_t n = 0; n < frames; ++n) {
    YuvPicture& p = pictures[n];
    p.y.resize(static_cast<size_t>(width) * height);
    p.u.assign(static_cast<size_t>(width / 2) * (height / 2), 120);
    p.v.assign(p.u.size(), 136);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        // The value fits in eight bits while the number of frames stays below about a tenth of the
        // width. At width 320, picture 31 reaches at most 40 + 175 + 39 = 254; much later pictures
        // would wrap round to dark.
        p.y[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(40 + (x + n) * 160 / width + y * 40 / height);
      }
    }
  }
  return pictures;
}
