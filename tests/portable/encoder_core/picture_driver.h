// The test driver of the encoder core: feeds the engine prepared planar 4:2:0 pictures with
// fixed macroblock decisions (intra, zero-vector P and B) in coding order, the way the picture
// analysis of the next stages will, and collects the stream through a RecordingSink and the
// engine's own reconstruction through the statistics callback.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "encoder/core/encoder_engine.h"
#include "tests/portable/encoder_core/recording_sink.h"

struct YuvPicture {
  std::vector<uint8_t> y, u, v;  // planar 4:2:0, tightly packed
};

struct DriverConfig {
  int32_t format = kFormatMpeg2;
  int32_t width = 720;
  int32_t height = 576;
  int32_t frameRateIndex = 6;
  int32_t gopLength = 15;
  int32_t anchorDistance = 1;  // 1: I and P only
  bool intraOnly = false;
  int32_t rateMode = 0;        // 0 CBR, 1 VBR, -s fixed quantiser_scale
  int32_t bitRate = 8000000;
  int32_t vbvBufferSize = 0;   // 0: computed
  int32_t subMode = 0;
  int32_t progressiveSequence = 1;
  int32_t aspectX = 4;
  int32_t aspectY = 3;
  bool closedGop = false;
  bool statistics = true;
  // Interlaced frame pictures: frame_pred_frame_dct 0, and field DCT in every other macroblock.
  bool fieldDct = false;
  // The row-interleaved path of the picture stages (EncoderParams word 5).
  int32_t rowInterleaved = 0;
  // Caption pairs given to picture i (display order) = captionPairs[i % size], 0 to 2 pairs.
  std::vector<std::vector<uint8_t>> captionPairs;
  // MPEG-4: the engine's MPEG-quantisation word set after Init (the Advanced Simple class),
  // with these matrices loaded when given (64 bytes, raster order).
  bool mpegQuantisation = false;
  const uint8_t* intraMatrix = nullptr;
  const uint8_t* nonIntraMatrix = nullptr;
  // The rate control's activity weight (EncoderParams word 10; the Video Encoder sets 1).
  float rateFactor = 0;
  // Called with each picture after the driver's decisions, before coding: fixtures set f_codes
  // and the records' vectors, modes and activity figures of their own.
  std::function<void(EncodeFrame* frame, int32_t display, int32_t recordCount)> adjustRecords;
  // Keep a copy of each picture's records as the coder left them (DriverPictureRecord).
  bool keepRecords = false;
};

// What the coder chose for each picture, coding order.
struct DriverPictureRecord {
  int32_t displayIndex;
  int32_t type;
  int32_t intraDcPrecision;
  int32_t qScaleType;
  int32_t alternateScan;
  int32_t intraVlcFormat;
  int32_t intraMacroblocks = 0;
  int32_t acPredicted = 0;  // intra macroblocks coded with AC prediction (MPEG-4)
  std::vector<MacroblockRecord> records;  // with keepRecords
};

// The engine parameters of a configuration, statistics callback unset.
EncoderParams MakeDriverParams(const DriverConfig& config, RecordingSink* sink);

class EncoderTestDriver {
 public:
  explicit EncoderTestDriver(const DriverConfig& config);
  ~EncoderTestDriver();

  // Encodes the pictures (display order); false when the engine refuses the parameters.
  bool Encode(const std::vector<YuvPicture>& pictures);

  const std::vector<uint8_t>& stream() const { return sink_.stream; }
  const RecordingSink& sink() const { return sink_; }
  // The engine's reconstruction of each picture, display order (empty without statistics).
  const std::vector<YuvPicture>& reconstruction() const { return recon_; }
  const std::vector<DriverPictureRecord>& codingOrder() const { return order_; }
  const EncoderParams& params() const { return *engine_->params(); }
  EncoderEngine* engine() { return engine_; }

 private:
  static void OnStatistics(int32_t type, int32_t frameNumber, const CodingStatistics* stats);
  void CodePicture(const std::vector<YuvPicture>& pictures, int32_t display, int32_t type,
                   int32_t gopFirstDisplay, bool gopStart, int32_t codingIndex);
  int32_t TakeBuffer();
  void GiveBuffer(int32_t index);

  DriverConfig config_;
  RecordingSink sink_;
  EncoderEngine* engine_ = nullptr;
  std::vector<YuvPicture> recon_;
  std::vector<DriverPictureRecord> order_;
  std::vector<int32_t> freeBuffers_;
  EncodeFrame* anchors_[2] = {};  // the older and the newer reference
  int32_t anchorBuffers_[2] = {-1, -1};
  int32_t gopP_ = 0;
  int32_t gopB_ = 0;
  static EncoderTestDriver* current_;
};

// Raw planar 4:2:0 pictures from ffmpeg's test source; empty when ffmpeg is missing.
std::vector<YuvPicture> MakeTestPictures(const std::string& source, int32_t width, int32_t height,
                                         int32_t frames, int32_t rate);
// Interlaced pictures: each frame woven from two successive pictures of ffmpeg's source at twice
// the rate (top field first), so that moving areas comb and still ones do not.
std::vector<YuvPicture> MakeInterlacedPictures(const std::string& source, int32_t width, int32_t height,
                                               int32_t frames, int32_t rate);
// Moving gradients and a sliding bar: pictures without ffmpeg, for the tests that need no peer.
std::vector<YuvPicture> MakeSyntheticPictures(int32_t width, int32_t height, int32_t frames);
// Slow gradients with little texture (intra DC precision above 8 bits pays off there).
std::vector<YuvPicture> MakeSmoothPictures(int32_t width, int32_t height, int32_t frames);
bool HaveFfmpeg();
// Runs a shell command; returns its exit status and its standard error in *errors.
int RunCommand(const std::string& command, std::string* errors);
std::string TempPath(const std::string& name);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
// Raw yuv420p frames one after another as pictures; a trailing partial frame is dropped.
std::vector<YuvPicture> SplitYuv420Pictures(const std::vector<uint8_t>& raw, int32_t width, int32_t height);
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
