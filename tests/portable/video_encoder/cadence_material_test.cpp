// The cadence detector on material made by ffmpeg at test time (see make_cadence_material.sh):
// 24000/1001 film pulled down 3:2 to 29.97 interlaced frames, truly interlaced 29.97 frames
// (every field its own instant) and 25 fps progressive frames, each split into fields the way
// a field-per-sample capture delivers them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filters/video_encoder/portable/cadence_detector.h"
#include "filters/video_encoder/portable/input_format.h"
#include "tests/portable/video_encoder/cadence_field_pairing.h"

namespace {

std::string g_materialDir;

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 480;

struct Material {
  const char* file;
  uint32_t fourcc;
  int32_t bytesPerPixel;
};

void Feed(const uint8_t* frame, void* context) { static_cast<CadenceFieldPairing*>(context)->PushFrame(frame); }

bool RunMaterial(const Material& m, bool fiftyHertz, CadenceRun* out) {
  CadenceDetector* detector = nullptr;
  if (!CreateCadenceDetector(&detector)) return false;
  // The filter passes the buffer height of a field sample.
  detector->Init(kWidth, kHeight / 2, fiftyHertz, false);
  CadenceFieldPairing pairing(detector, m.fourcc, kWidth, kHeight);
  const bool found = ForEachRawFrame(g_materialDir + "/" + m.file,
                                     static_cast<size_t>(kWidth) * kHeight * m.bytesPerPixel, Feed, &pairing);
  *out = pairing.run();
  detector->Release();
  return found && out->fields > 0;
}

#define REQUIRE_MATERIAL(m, fifty, run)                                                  \
  if (g_materialDir.empty() || !RunMaterial(m, fifty, &run))                             \
    GTEST_SKIP() << "no material (ffmpeg missing?) in '" << g_materialDir << "'";

const Material kTelecined = {"telecine_yuy2.raw", kFourccYuy2, 2};
const Material kTelecinedNoisy = {"telecine_noisy_gray.raw", kFourccI420, 1};
const Material kInterlaced = {"interlaced_uyvy.raw", kFourccUyvy, 2};
const Material kProgressive25 = {"progressive25_gray.raw", kFourccI420, 1};

void PrintRun(const char* name, const CadenceRun& run) {
  std::printf("%s: %lld fields, %lld pictures, %lld dropped\n", name, static_cast<long long>(run.fields),
              static_cast<long long>(run.pictures), static_cast<long long>(run.droppedFields));
  std::string line;
  for (const CadenceCall& c : run.calls) line += std::to_string(c.result);
  std::printf("  results: %s\n", line.c_str());
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// Whether the field (index into the telecined stream) is, line for line, the luma of the
// film frame's lines of the same parity.
bool FieldIsFilmFrame(const std::vector<uint8_t>& telecined, const std::vector<uint8_t>& film, int64_t field,
                      size_t filmFrame) {
  const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 2;
  const size_t filmBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;  // luma plane first
  const int parity = static_cast<int>(field % 2);
  const uint8_t* t = telecined.data() + static_cast<size_t>(field / 2) * frameBytes;
  const uint8_t* f = film.data() + filmFrame * filmBytes;
  for (int y = parity; y < kHeight; y += 2)
    for (int x = 0; x < kWidth; ++x)
      if (t[(static_cast<size_t>(y) * kWidth + x) * 2] != f[static_cast<size_t>(y) * kWidth + x]) return false;
  return true;
}

TEST(CadenceMaterial, TelecinedFilmSwitchesToFilmAndDropsTheRepeatedFields) {
  CadenceRun run;
  REQUIRE_MATERIAL(kTelecined, false, run);
  PrintRun("telecined", run);

  // The switch to FILM, then no way back on clean film.
  size_t firstFilm = 0;
  while (firstFilm < run.calls.size() && run.calls[firstFilm].result == kCadenceVideo) ++firstFilm;
  ASSERT_LT(firstFilm, run.calls.size()) << "never switched to FILM";
  for (size_t i = firstFilm; i < run.calls.size(); ++i) EXPECT_NE(run.calls[i].result, kCadenceVideo) << i;
  // The first FILM results are uncertain while the safe counter runs down.
  size_t firstCertain = firstFilm;
  while (firstCertain < run.calls.size() && run.calls[firstCertain].result != kCadenceFilmKeep &&
         run.calls[firstCertain].result != kCadenceFilmDrop)
    ++firstCertain;
  ASSERT_LT(firstCertain, run.calls.size()) << "no certain FILM result";
  EXPECT_GE(firstCertain - firstFilm, 15u);
  std::printf("  switch to FILM at field %lld (%.2f s), first certain result at field %lld (%.2f s)\n",
              static_cast<long long>(run.calls[firstFilm].field), run.calls[firstFilm].field / 59.94,
              static_cast<long long>(run.calls[firstCertain].field), run.calls[firstCertain].field / 59.94);

  // From the switch on one field in five is dropped, never two pairs in a row.
  for (size_t i = 1; i < run.dropFields.size(); ++i) EXPECT_EQ(run.dropFields[i] - run.dropFields[i - 1], 5) << i;

  // Every picture paired after the switch holds the two fields of one film frame, and
  // consecutive pictures are consecutive film frames: about 4 pictures per 5 input frames.
  const std::vector<uint8_t> telecined = ReadAll(g_materialDir + "/" + kTelecined.file);
  const std::vector<uint8_t> film = ReadAll(g_materialDir + "/film_yuv420p.raw");
  ASSERT_FALSE(film.empty());
  const size_t filmFrames = film.size() / (static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  const int64_t switchField = run.calls[firstFilm].field;
  size_t checked = 0, next = 0;
  int64_t firstPictureField = -1, lastPictureField = -1;
  for (const auto& picture : run.pictureFields) {
    if (picture.first <= switchField) continue;
    size_t k = next;
    while (k < filmFrames && !FieldIsFilmFrame(telecined, film, picture.first, k)) ++k;
    ASSERT_LT(k, filmFrames) << "picture at field " << picture.first << " is no film frame";
    EXPECT_TRUE(FieldIsFilmFrame(telecined, film, picture.second, k)) << "picture at field " << picture.first;
    if (checked > 0) {
      EXPECT_EQ(k, next) << "film frame skipped or repeated at field " << picture.first;
    }
    next = k + 1;
    if (firstPictureField < 0) firstPictureField = picture.first;
    lastPictureField = picture.second;
    ++checked;
  }
  ASSERT_GT(checked, 40u);
  const double inputFrames = (lastPictureField - firstPictureField + 1) / 2.0;
  std::printf("  %zu film pictures from %.1f input frames (%.3f per frame)\n", checked, inputFrames,
              checked / inputFrames);
  EXPECT_NEAR(checked / inputFrames, 0.8, 0.02);
}

// Light temporal noise: the repeated fields are no longer identical, yet the cadence is found
// and held.
TEST(CadenceMaterial, NoisyTelecinedFilmSwitchesToFilm) {
  CadenceRun run;
  REQUIRE_MATERIAL(kTelecinedNoisy, false, run);
  PrintRun("telecined, noisy", run);
  size_t firstFilm = 0;
  while (firstFilm < run.calls.size() && run.calls[firstFilm].result == kCadenceVideo) ++firstFilm;
  ASSERT_LT(firstFilm, run.calls.size()) << "never switched to FILM";
  std::printf("  switch to FILM at field %lld (%.2f s)\n", static_cast<long long>(run.calls[firstFilm].field),
              run.calls[firstFilm].field / 59.94);
  for (size_t i = firstFilm; i < run.calls.size(); ++i) EXPECT_NE(run.calls[i].result, kCadenceVideo) << i;
  ASSERT_GT(run.dropFields.size(), 10u);
  for (size_t i = 1; i < run.dropFields.size(); ++i) EXPECT_EQ(run.dropFields[i] - run.dropFields[i - 1], 5) << i;
}

TEST(CadenceMaterial, InterlacedVideoStaysVideo) {
  CadenceRun run;
  REQUIRE_MATERIAL(kInterlaced, false, run);
  PrintRun("interlaced", run);
  ASSERT_GT(run.calls.size(), 100u);
  for (const CadenceCall& c : run.calls) EXPECT_EQ(c.result, kCadenceVideo) << "field " << c.field;
  EXPECT_EQ(run.droppedFields, 0);
}

TEST(CadenceMaterial, Progressive25StaysVideo) {
  CadenceRun run;
  REQUIRE_MATERIAL(kProgressive25, false, run);
  // Fed as if it were 60 Hz material, the 2:2 fields never show a 3:2 rhythm...
  PrintRun("25p as 60 Hz fields", run);
  ASSERT_GT(run.calls.size(), 100u);
  for (const CadenceCall& c : run.calls) EXPECT_EQ(c.result, kCadenceVideo) << "field " << c.field;
  // ...and at its own 50 Hz rate the detector does not even look.
  REQUIRE_MATERIAL(kProgressive25, true, run);
  for (const CadenceCall& c : run.calls) EXPECT_EQ(c.result, kCadenceVideo) << "field " << c.field;
  EXPECT_EQ(run.droppedFields, 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_materialDir = argv[1];
  return RUN_ALL_TESTS();
}
