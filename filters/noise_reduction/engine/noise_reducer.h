// NoiseReducer: filters one picture at a time through a chain of up to four stages, in strips
// of 16 rows, inside a region of the picture, and writes the whole output picture. The pixel
// work goes through the virtual operations, which each instruction-set level implements.
#pragma once
#include <cstdint>
#include <memory>

#include "filters/noise_reduction/engine/noise_reduction_kernels.h"
#include "filters/noise_reduction/engine/noise_reduction_settings.h"

enum class NoiseInputLayout : int32_t { Planar = 0, Nv12 = 1, Uyvy = 2, Yuy2 = 3 };
enum class NoiseFieldMode : int32_t { Progressive = 0, Field1 = 1, Field2 = 2, Interlaced = 3 };

struct NoiseReductionFrame {
  int32_t width;
  int32_t height;
  int32_t inputStride;   // pixels (packed rows hold twice as many bytes)
  int32_t outputStride;  // luma row pitch in bytes; chroma rows use half of it
  NoiseInputLayout inputLayout;
  NoiseFieldMode fieldMode;
  int32_t chromaSwap;  // 1: the two chroma planes change places between input and output
  const uint8_t* source;
  uint8_t* destination;
};

struct NoiseReducerStage {
  int32_t kind;
  int32_t position;
  int32_t inputStride;
  int32_t outputStride;
  int32_t rowsAvailable;
  int32_t rowsDone;
  const uint8_t* input[3];
  uint8_t* output[3];
  int32_t strength;
  NoiseReducerStage* next;
};

class NoiseReducer {
 public:
  NoiseReducer();
  virtual ~NoiseReducer();
  NoiseReducer(const NoiseReducer&) = delete;
  NoiseReducer& operator=(const NoiseReducer&) = delete;

  // All buffers for pictures of width x height; false when any allocation fails. Resets the
  // frame counter and the noise estimate.
  bool AllocateBuffers(int32_t width, int32_t height);
  void FreeBuffers();
  bool HasBuffers() const { return workFrame_ != nullptr; }
  int32_t BufferWidth() const { return width_; }
  int32_t BufferHeight() const { return height_; }

  void ReduceNoiseFrame(const NoiseReductionFrame& frame, const NoiseReductionSettings& settings);

  uint32_t FrameCounter() const { return frameCounter_; }
  int32_t NoiseEstimate() const { return noiseEstimate_; }

  // Measures the noise of n rows from `rows` (W columns) when this picture is one to measure
  // (the first, every eighth, or after a scene change): ((n - 11) >> 3) + 1 bands of 8 rows from
  // 2 rows down, each giving the second smallest measure of its 8 x 8 blocks at columns 8, 24,
  // .. below W - 8 (65535 with fewer than two) to the picture's noise sum.
  void EstimateNoise(const uint8_t* rows, int32_t pitch, int32_t width, int32_t n);
  int32_t NoiseSum() const { return noiseSum_; }
  int32_t NoiseCount() const { return noiseCount_; }

  // The pixel operations (the kernels' contracts are in noise_reduction_kernels.h).
  virtual void Median3x3(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n, int32_t t) = 0;
  virtual void Smooth3x3(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n, int32_t k) = 0;
  virtual void SharpenPlane(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n, int32_t k) = 0;
  virtual void InvertPlane(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n);
  virtual void SmoothRows(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n) = 0;
  virtual PackedToPlanarFn PackedConverter(bool yuy2, PackedChromaRule rule) const = 0;
  virtual void SplitNv12Chroma(uint8_t* u, uint8_t* v, const uint8_t* interleaved, int32_t sourceBytes,
                               int32_t destinationPitch, int32_t sourcePitch, int32_t rows);
  virtual void TemporalFilter(const TemporalRows& rows, const TemporalThresholds& t) = 0;
  virtual void TemporalChromaFilter(const TemporalRows& rows, int32_t threshold, int32_t gate);
  virtual uint32_t NoiseBlockMeasure(const uint8_t* block, int32_t pitch);
  virtual void CopyPlane(int32_t width, int32_t rows, int32_t sourcePitch, int32_t destinationPitch,
                         const uint8_t* source, uint8_t* destination);
  // The motion-compensated stage's operations.
  virtual void DecimatePlane(uint8_t* destination, const uint8_t* source, int32_t destinationWidth,
                             int32_t destinationRows, int32_t sourcePitch);
  virtual void Decimate16x16To8x8(uint8_t* destination, const uint8_t* source, int32_t sourcePitch) = 0;
  virtual void Decimate32x32To16x16(uint8_t* destination, const uint8_t* source, int32_t sourcePitch);
  virtual void DecimateHalfBlock(uint8_t* destination, const uint8_t* source, int32_t sourcePitch,
                                 int32_t destinationPitch);
  virtual BlockPosition SearchBlockCoarse(const uint8_t* block, const uint8_t* picture, int32_t pitch, int32_t xa,
                                          int32_t xb, int32_t ya, int32_t yb);
  virtual BlockPosition SearchBlock(const uint8_t* block, const uint8_t* picture, int32_t pitch, int32_t xa,
                                    int32_t xb, int32_t ya, int32_t yb);
  virtual BlockPosition RefineBlock(const uint8_t* block, int32_t blockPitch, const uint8_t* reference,
                                    int32_t referencePitch, BlockPosition start, int32_t limitX, int32_t limitY,
                                    int32_t threshold);
  virtual void BlendBlock(uint8_t* destination, int32_t destinationPitch, uint8_t* target, int32_t targetPitch,
                          const uint8_t* current, int32_t currentPitch, int32_t uDistance, const uint8_t* below,
                          const uint8_t* match, int32_t matchPitch, int32_t gate, int32_t t1, bool firstColumn,
                          int32_t lastColumn);
  // The luma of kind 5 over `rows` rows of the stage (at the region's columns); regionRows: the
  // region's height; below: input rows readable below the last one (0-2).
  void TemporalFilterMc(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                        int32_t sourcePitch, int32_t columns, int32_t rows, int32_t regionRows, int32_t strength,
                        int32_t below);

 protected:
  struct Region {
    int32_t x0, y0, x1, y1;
  };
  struct Planes {
    uint8_t* p[3];
    int32_t pitch;  // luma; chroma half
  };

  static Region RegionFor(uint32_t filterRegion, int32_t w, int32_t h);
  void RunNoiseStages(NoiseReducerStage* first, int32_t width);
  int32_t RunSpatialStage(NoiseReducerStage& stage, int32_t width);
  int32_t RunInversionStage(NoiseReducerStage& stage);
  int32_t RunTemporalStage(NoiseReducerStage& stage, int32_t width);
  int32_t RunMotionStage(NoiseReducerStage& stage, int32_t width);
  uint8_t* AlignedScratch();

  // Rows [from, to) of all three planes (chroma [from/2, to/2)), columns [c0, c1) of the luma.
  void CopyRows(const uint8_t* const in[3], int32_t inStride, uint8_t* const out[3], int32_t outStride,
                int32_t from, int32_t to, int32_t c0, int32_t c1);
  // Input rows [from, to) converted to planar 4:2:0 at the same rows of the destination planes
  // (plane 1 V, plane 2 U for the NV12 and packed layouts).
  void ConvertRows(const NoiseReductionFrame& frame, const Planes& destination, int32_t from, int32_t to);

  int32_t width_ = 0, height_ = 0;
  // For each stage position and plane: reference, second reference, relay.
  std::unique_ptr<uint8_t[]> stageMemory_[4][3][3];
  uint8_t* stageImages_[4][3][3] = {};
  std::unique_ptr<uint8_t[]> workMemory_, searchMemory_;
  uint8_t* workFrame_ = nullptr;
  uint8_t* searchPictures_ = nullptr;
  Region region_ = {0, 0, 0, 0};
  int32_t searchLimitX_ = 0, searchLimitY_ = 0;
  uint32_t frameCounter_ = 0;
  int32_t noiseEstimate_ = -1;
  int32_t noiseSum_ = 0, noiseCount_ = 0;
  int32_t stripRowOffset_ = 0;
  // Makes the next noise measurement run at once. Nothing counts changed picture elements yet,
  // so nothing sets it.
  bool sceneChange_ = false;
  int32_t lastTemporalGate_ = 0;
  // The motion-compensated stage's pictures, set at the region's first strip: the previous
  // output (none on the first picture), the target that receives this output, and the
  // decimated pictures searched now [0] and filled for the next picture [1].
  const uint8_t* motionReference_ = nullptr;
  uint8_t* motionTarget_ = nullptr;
  uint8_t* halfSearch_[2] = {};
  uint8_t* quarterSearch_[2] = {};
  // The half- (16 x 16) and quarter-resolution (8 x 8) blocks, from a 64-byte boundary.
  uint8_t scratch_[256 + 64 + 64] = {};
};

// Integer SSE on the 8-byte multimedia registers.
class NoiseReducerIsse : public NoiseReducer {
 public:
  void Median3x3(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n, int32_t t) override;
  void Smooth3x3(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n, int32_t k) override;
  void SharpenPlane(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n, int32_t k) override;
  void SmoothRows(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n) override;
  PackedToPlanarFn PackedConverter(bool yuy2, PackedChromaRule rule) const override;
  void TemporalFilter(const TemporalRows& rows, const TemporalThresholds& t) override;
  void Decimate16x16To8x8(uint8_t* destination, const uint8_t* source, int32_t sourcePitch) override;
};

// SSE2: the integer SSE members but for its own converters and temporal filter.
class NoiseReducerSse2 : public NoiseReducerIsse {
 public:
  PackedToPlanarFn PackedConverter(bool yuy2, PackedChromaRule rule) const override;
  void TemporalFilter(const TemporalRows& rows, const TemporalThresholds& t) override;
  // Aligned accesses: only for the engine's own 64-byte aligned blocks of pitch 16.
  void Decimate16x16To8x8(uint8_t* destination, const uint8_t* source, int32_t sourcePitch) override;
};

// t1, t2, t3 of the temporal filter (kind 4) from the strength and the noise estimate.
TemporalThresholds TemporalFilterThresholds(int32_t strength, int32_t noiseEstimate);
// t1, t2, t3 of the motion-compensated filter (kind 5).
TemporalThresholds MotionFilterThresholds(int32_t strength, int32_t noiseEstimate);

// The level for the processor: SSE2 when the feature word has 0x10, else integer SSE.
std::unique_ptr<NoiseReducer> CreateNoiseReducer(uint32_t cpuFeatures);
