// CadenceDetector: recognises film carried in 59.94 or 60 field per second video by 3:2
// pulldown and tells the field pairing, for each completed field pair, whether the pair holds
// the repeated field. It measures sums of absolute luma differences on a sparse grid of strips
// of the four newest field buffers, keeps a history of the same-parity difference two fields
// apart, and switches between a VIDEO state and a FILM state.
#pragma once
#include <cstdint>

// The four newest field buffers, newest first, as the field pairing holds them.
struct CadenceInput {
  const uint8_t* field0 = nullptr;  // newest
  const uint8_t* field1 = nullptr;
  const uint8_t* field2 = nullptr;
  const uint8_t* field3 = nullptr;  // oldest
  uint32_t fourcc = 0;   // "YUY2": luma at even bytes, "UYVY": at odd bytes, else planar
  int32_t pitch = 0;     // line pitch in pixels
  int32_t gap = 0;       // the caller's count of missing fields; not read here
  int32_t nextParityIsFirst = 0;  // 1 when the next field expected is field 1 (top)
};

enum CadenceResult : int32_t {
  kCadenceVideo = 0,         // pair the fields as they come
  kCadenceFilmKeep = 1,
  kCadenceFilmDrop = 2,      // the pair holds the repeated field: drop its older field
  kCadenceFilmUncertainKeep = 3,
  kCadenceFilmUncertainDrop = 4,
};

class CadenceDetector {
 public:
  // Allocates a detector; false when it cannot.
  friend bool CreateCadenceDetector(CadenceDetector** out);
  void Release() { delete this; }

  // height is the buffer height the filter has; the detector works on its upper half.
  bool Init(int32_t width, int32_t height, bool fiftyHertz, bool verbose);
  int32_t Analyse(const CadenceInput& in);

  // Sum over `rows` lines (a and b advancing by stride bytes) of 16 luma samples each, every
  // absolute difference d counting d - 2 when above 2 (small noise is ignored).
  static uint32_t FieldDifference(const uint8_t* a, const uint8_t* b, uint32_t fourcc, int32_t rows,
                                  int32_t stride);

  // Observation for tests and the filter's statistics.
  int32_t state() const { return state_; }

 private:
  CadenceDetector() = default;
  ~CadenceDetector() = default;

  double SumStripDifferences(const uint8_t* a, const uint8_t* b, uint32_t fourcc, int32_t height,
                             int32_t stride) const;
  void PrintSwitchToFilm(double xmin, double xmax, double x0) const;
  int32_t Finish(int32_t result, int32_t frameType, const CadenceInput& in);

  int32_t width_ = 0;
  int32_t fieldHeight_ = 0;
  double history_[12] = {};
  int32_t historyCount_ = 0;
  int32_t historyWrite_ = 0;
  double frameActivity_ = 0, fieldActivity_ = 0;
  double averageFrameActivity_ = 100.0, averageFieldActivity_ = 100.0;
  double matchAverage_ = 10.0, mismatchAverage_ = 1000.0;
  uint8_t lastRepeat_ = 0;
  uint8_t videoToggle_ = 0;
  int32_t result_ = 0;
  int32_t state_ = 0;
  int32_t fieldsWithoutRepeat_ = 0;
  uint8_t activityChanged_ = 0;
  uint8_t lastDrop_ = 0;
  int32_t safeCounter_ = 0;
  int32_t filmCalls_ = 0;
  int32_t frameType_ = 0, previousFrameType_ = 0;
  int32_t safeResults_ = 0, filmResults_ = 0;
  uint8_t decisions_[12] = {};
  uint8_t fiftyHertz_ = 0;
  uint8_t verbose_ = 0;
};

bool CreateCadenceDetector(CadenceDetector** out);
