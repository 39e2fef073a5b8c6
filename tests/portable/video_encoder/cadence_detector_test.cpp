#include "filters/video_encoder/portable/cadence_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "filters/video_encoder/portable/input_format.h"
#include "tests/portable/video_encoder/cadence_field_pairing.h"

namespace {

constexpr int32_t kW = 320;
constexpr int32_t kH = 480;

// A film frame: horizontal detail moving slowly across a fine vertical pattern; its strength
// changes every 30 frames like a cut between scenes.
std::vector<uint8_t> FilmFrame(int k) {
  std::vector<uint8_t> f(static_cast<size_t>(kW) * kH);
  const double amplitude = (k / 30) % 2 == 0 ? 90.0 : 40.0;
  std::vector<double> column(kW), row(kH);
  for (int x = 0; x < kW; ++x) column[x] = std::sin(0.21 * x + 0.2 * k);
  for (int y = 0; y < kH; ++y) row[y] = std::cos(0.8 * y);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      f[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(128.0 + amplitude * column[x] * row[y]);
  return f;
}

// Weaves the top field of one frame with the bottom field of another.
std::vector<uint8_t> Weave(const std::vector<uint8_t>& top, const std::vector<uint8_t>& bottom) {
  std::vector<uint8_t> out(top.size());
  for (int y = 0; y < kH; ++y)
    std::memcpy(&out[static_cast<size_t>(y) * kW], &(y % 2 == 0 ? top : bottom)[static_cast<size_t>(y) * kW], kW);
  return out;
}

// Film frames pulled down 3:2: AA BB BC CD DD.
CadenceRun RunPulldown(int filmFrames, CadenceDetector* detector) {
  CadenceFieldPairing pairing(detector, kFourccI420, kW, kH);
  for (int k = 0; k + 3 < filmFrames; k += 4) {
    const std::vector<uint8_t> a = FilmFrame(k), b = FilmFrame(k + 1), c = FilmFrame(k + 2), d = FilmFrame(k + 3);
    for (const std::vector<uint8_t>& frame : {Weave(a, a), Weave(b, b), Weave(b, c), Weave(c, d), Weave(d, d)})
      pairing.PushFrame(frame.data());
  }
  return pairing.run();
}

// Pulldown frames until the detector has just switched to FILM (its first FILM call is next);
// false when it never does.
bool PulldownUntilFilm(CadenceDetector* detector) {
  CadenceFieldPairing pairing(detector, kFourccI420, kW, kH);
  for (int k = 0; k + 3 < 240; k += 4) {
    const std::vector<uint8_t> a = FilmFrame(k), b = FilmFrame(k + 1), c = FilmFrame(k + 2), d = FilmFrame(k + 3);
    for (const std::vector<uint8_t>& frame : {Weave(a, a), Weave(b, b), Weave(b, c), Weave(c, d), Weave(d, d)}) {
      pairing.PushFrame(frame.data());
      if (detector->state() != kCadenceVideo) return true;
    }
  }
  return false;
}

// Fields made to order: flat grey, and a newest-but-one field F1 that differs from the oldest
// F3 by a chosen level (with fine vertical detail of its own), so that the same-parity
// difference of each call is set by the test.
class CraftedFields {
 public:
  CraftedFields() : flat_(static_cast<size_t>(kW) * kH, 128), f1_(flat_.size()) {}
  int32_t Analyse(CadenceDetector* detector, int level, int32_t nextParityIsFirst) {
    for (int y = 0; y < kH; ++y)
      std::memset(&f1_[static_cast<size_t>(y) * kW], 128 + level + ((y / 2) % 2 ? 20 : -20), kW);
    CadenceInput in;
    in.field0 = in.field2 = in.field3 = flat_.data();
    in.field1 = f1_.data();
    in.fourcc = kFourccI420;
    in.pitch = 2 * kW;
    in.nextParityIsFirst = nextParityIsFirst;
    return detector->Analyse(in);
  }

 private:
  std::vector<uint8_t> flat_, f1_;
};

bool IsDrop(int32_t result) { return result == kCadenceFilmDrop || result == kCadenceFilmUncertainDrop; }

std::string Results(const CadenceRun& run) {
  std::string s;
  for (const CadenceCall& c : run.calls) s += static_cast<char>('0' + c.result);
  return s;
}

}  // namespace

TEST(CadenceDetector, FieldDifferenceIgnoresSmallDifferences) {
  uint8_t a[64 * 4] = {}, b[64 * 4] = {};
  // Planar: 16 samples per row; differences of 1, 2, 3 and 10 count 0, 0, 1 and 8.
  b[0] = 1;
  b[1] = 2;
  b[2] = 3;
  b[15] = 10;
  b[16] = 200;  // outside the 16 samples
  b[64] = 5;    // the second row, one stride down
  EXPECT_EQ(CadenceDetector::FieldDifference(a, b, kFourccI420, 1, 64), 9u);
  EXPECT_EQ(CadenceDetector::FieldDifference(a, b, kFourccI420, 2, 64), 12u);
  EXPECT_EQ(CadenceDetector::FieldDifference(b, a, kFourccNv12, 2, 64), 12u);
  // YUY2 reads even bytes, UYVY odd bytes, over 32 bytes per row.
  std::memset(b, 0, sizeof b);
  for (int i = 0; i < 32; i += 2) b[i] = 13;  // luma of YUY2
  for (int i = 1; i < 32; i += 2) b[i] = 7;   // chroma of YUY2, luma of UYVY
  b[33] = 100;
  EXPECT_EQ(CadenceDetector::FieldDifference(a, b, kFourccYuy2, 1, 64), 16u * 11u);
  EXPECT_EQ(CadenceDetector::FieldDifference(a, b, kFourccUyvy, 1, 64), 16u * 5u);
}

TEST(CadenceDetector, FiftyHertzAlwaysVideo) {
  CadenceDetector* detector = nullptr;
  ASSERT_TRUE(CreateCadenceDetector(&detector));
  detector->Init(kW, kH / 2, true, false);
  const CadenceRun run = RunPulldown(120, detector);
  ASSERT_GT(run.calls.size(), 100u);
  for (const CadenceCall& c : run.calls) EXPECT_EQ(c.result, kCadenceVideo);
  detector->Release();
}

TEST(CadenceDetector, MissingFieldsInVideoGiveVideo) {
  CadenceDetector* detector = nullptr;
  ASSERT_TRUE(CreateCadenceDetector(&detector));
  detector->Init(kW, kH / 2, false, false);
  const std::vector<uint8_t> f = FilmFrame(0);
  CadenceInput in;
  in.field0 = f.data();
  in.fourcc = kFourccI420;
  in.pitch = 2 * kW;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(detector->Analyse(in), kCadenceVideo);
  detector->Release();
}

TEST(CadenceDetector, SyntheticPulldownSwitchesToFilmAndHoldsTheRhythm) {
  CadenceDetector* detector = nullptr;
  ASSERT_TRUE(CreateCadenceDetector(&detector));
  detector->Init(kW, kH / 2, false, false);
  const CadenceRun run = RunPulldown(240, detector);
  const std::string results = Results(run);
  const size_t film = results.find_first_not_of('0');
  ASSERT_NE(film, std::string::npos) << results;
  // The first FILM results are uncertain (3 and 4) while the safe counter runs down, then the
  // certain drop-keep rhythm of one dropped field in five.
  const size_t certain = results.find_first_of("12", film);
  ASSERT_NE(certain, std::string::npos) << results;
  EXPECT_GE(certain - film, 15u) << results;
  EXPECT_EQ(results.find('0', film), std::string::npos) << results;
  for (size_t i = 1; i < run.dropFields.size(); ++i) EXPECT_EQ(run.dropFields[i] - run.dropFields[i - 1], 5);
  for (size_t i = film + 1; i < results.size(); ++i) {
    const bool drop = results[i] == '2' || results[i] == '4';
    const bool previousDrop = results[i - 1] == '2' || results[i - 1] == '4';
    EXPECT_FALSE(drop && previousDrop) << "two drops in a row at call " << i;
  }

  // In FILM a missing field buffer gives an uncertain keep, and the state stays FILM; a
  // missing F1 after a kept field gives an uncertain drop.
  CadenceInput in;
  in.fourcc = kFourccI420;
  in.pitch = 2 * kW;
  EXPECT_NE(detector->state(), kCadenceVideo);
  const std::vector<uint8_t> f = FilmFrame(0);
  in.field0 = in.field1 = in.field2 = f.data();
  EXPECT_EQ(detector->Analyse(in), kCadenceFilmUncertainKeep);
  in.field1 = nullptr;
  EXPECT_EQ(detector->Analyse(in), kCadenceFilmUncertainDrop);
  EXPECT_EQ(detector->state(), kCadenceFilmUncertainDrop);
  detector->Release();
}

TEST(CadenceDetector, VideoWithMotionStaysVideo) {
  CadenceDetector* detector = nullptr;
  ASSERT_TRUE(CreateCadenceDetector(&detector));
  detector->Init(kW, kH / 2, false, false);
  // Every field its own instant: frame k weaves instants 2k and 2k + 1.
  CadenceFieldPairing pairing(detector, kFourccI420, kW, kH);
  for (int k = 0; k < 150; ++k) {
    const std::vector<uint8_t> frame = Weave(FilmFrame(2 * k), FilmFrame(2 * k + 1));
    pairing.PushFrame(frame.data());
  }
  EXPECT_EQ(Results(pairing.run()).find_first_not_of('0'), std::string::npos) << Results(pairing.run());
  detector->Release();
}

TEST(CadenceDetector, NeverDropsTwoFieldsInARow) {
  CadenceDetector* detector = nullptr;
  ASSERT_TRUE(CreateCadenceDetector(&detector));
  detector->Init(kW, kH / 2, false, false);
  ASSERT_TRUE(PulldownUntilFilm(detector));
  // While FILM learns, a same-parity difference that falls at every call reads as a repeat
  // every time: every second of those drops is turned into a keep.
  CraftedFields fields;
  std::string results;
  for (int i = 0; i < 12; ++i) results += static_cast<char>('0' + fields.Analyse(detector, 60 - 2 * i, 1));
  EXPECT_EQ(results.find('0'), std::string::npos) << results;
  int drops = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    drops += IsDrop(results[i] - '0');
    if (i > 0) EXPECT_FALSE(IsDrop(results[i] - '0') && IsDrop(results[i - 1] - '0')) << results;
  }
  EXPECT_GE(drops, 5) << results;
  detector->Release();
}

TEST(CadenceDetector, LeavingFilmOnTheWrongParityDropsOneMoreField) {
  // The same material twice; only the parity expected next differs when the cadence is lost.
  for (int32_t nextParityIsFirst : {0, 1}) {
    SCOPED_TRACE(nextParityIsFirst);
    CadenceDetector* detector = nullptr;
    ASSERT_TRUE(CreateCadenceDetector(&detector));
    detector->Init(kW, kH / 2, false, false);
    ASSERT_TRUE(PulldownUntilFilm(detector));
    CraftedFields fields;
    std::string results;
    for (int i = 0; i < 12; ++i)
      results += static_cast<char>('0' + fields.Analyse(detector, 60 - 2 * i, nextParityIsFirst));
    // Then a difference that rises at every call: no repeat anywhere, the cadence is lost.
    int32_t last = -1;
    for (int i = 0; i < 8 && detector->state() != kCadenceVideo; ++i) {
      last = fields.Analyse(detector, 50 + 8 * i, nextParityIsFirst);
      results += static_cast<char>('0' + last);
    }
    ASSERT_EQ(detector->state(), kCadenceVideo) << results;
    // On the wrong parity one more field goes, so that pairs start on field 1 again.
    EXPECT_EQ(last, nextParityIsFirst == 0 ? kCadenceFilmUncertainDrop : kCadenceVideo) << results;
    detector->Release();
  }
}
