// An overlay bitmap through the Video Encoder with the real engine: set before Run, it is
// blended into every coded picture; with the move flag it advances by its step each picture.
// The streams, the source picture and the bitmaps are written for the native step that decodes
// them with ffmpeg and compares the pictures with the expected blend (check_overlay.py).
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "include/com/motion_overlay_interfaces.h"
#include "tests/windows/video_encoder/coded_stream_check.h"
#include "tests/windows/video_encoder/video_encoder_test_support.h"

namespace {

constexpr int32_t kWidth = 352, kHeight = 288;
constexpr int64_t kFrame = 400000;  // 25 fps
constexpr int32_t kFrames = 25;

class OverlayTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    folder_ = FixtureFolder();
    if (folder_.empty()) GTEST_SKIP() << "VYX_VIDEO_ENCODER_FIXTURE is not set";
    // Every level of the folder: this test may run before the ones that make the fixtures.
    const std::string coded = folder_ + "coded\\";
    for (size_t at = coded.find('\\', 3); at != std::string::npos; at = coded.find('\\', at + 1))
      CreateDirectoryA(coded.substr(0, at).c_str(), nullptr);
  }
  void TearDown() override { CoUninitialize(); }
  std::string folder_;
};

// A dark gradient, so that the white overlay stands out everywhere.
std::vector<BYTE> Source() {
  std::vector<BYTE> p(FrameBytes("I420", kWidth, kHeight), 128);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) p[y * kWidth + x] = static_cast<BYTE>(40 + x / 8 + y / 8);
  return p;
}

bool WriteBytes(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(f);
}

// Rows bottom-up as the interface takes them: the left half opaque white, the right half red
// at half opacity; the top row (the buffer's last) transparent.
std::vector<uint8_t> Logo(int32_t w, int32_t h) {
  std::vector<uint8_t> b(static_cast<size_t>(w) * h * 4);
  for (int32_t row = 0; row < h; ++row) {
    const int32_t y = h - 1 - row;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &b[(static_cast<size_t>(row) * w + x) * 4];
      const bool left = x < w / 2;
      p[0] = left ? 255 : 0;
      p[1] = left ? 255 : 0;
      p[2] = 255;
      p[3] = y == 0 ? 0 : left ? 255 : 128;
    }
  }
  return b;
}

std::vector<uint8_t> Encode(const OverlaySettings& overlay, int32_t bPictures) {
  std::vector<ScriptedSample> script;
  const std::vector<BYTE> picture = Source();
  for (int32_t i = 0; i < kFrames; ++i) {
    ScriptedSample s;
    s.data = picture;
    s.hasStart = s.hasStop = true;
    s.start = kFrame * i;
    s.stop = s.start + kFrame;
    script.push_back(std::move(s));
  }
  EncoderGraph g({MakeInputType({"I420", kWidth, kHeight, kFrame})}, script);
  VideoEncoderSettings settings = SettingsForRealPictures();
  settings.bPictures = bPictures;
  EXPECT_EQ(g.encoder->SetSettings(&settings), S_OK);
  EXPECT_EQ(g.Connect(), S_OK);
  IVideoMotionOverlay* motion = nullptr;
  EXPECT_EQ(g.encoder->QueryInterface(IID_IVideoMotionOverlay, reinterpret_cast<void**>(&motion)), S_OK);
  EXPECT_EQ(motion->SetOverlay(&overlay), S_OK);
  motion->Release();
  EXPECT_EQ(g.platform.control->Run(), S_OK);
  EXPECT_EQ(WaitForGraphEnd(g.platform.events, 120000), EC_COMPLETE);
  g.platform.control->Stop();
  return Concatenate(g.sink->Samples());
}

TEST_F(OverlayTest, LimitsOfTheBitmap) {
  HRESULT hr = S_OK;
  MPGVENC* filter = new MPGVENC(nullptr, &hr);
  filter->AddRef();
  std::vector<uint8_t> big(705 * 465 * 4, 255);
  OverlaySettings o;
  o.bitmap = big.data();
  o.width = 704;
  o.height = 464;
  EXPECT_EQ(filter->SetOverlay(&o), S_OK);
  o.width = 705;
  EXPECT_EQ(filter->SetOverlay(&o), E_FAIL);
  o.width = 704;
  o.height = 465;
  EXPECT_EQ(filter->SetOverlay(&o), E_FAIL);
  o.height = 0;
  EXPECT_EQ(filter->SetOverlay(&o), E_FAIL);
  o.height = 16;
  o.bitmap = nullptr;
  EXPECT_EQ(filter->SetOverlay(&o), E_POINTER);
  EXPECT_EQ(filter->SetOverlay(nullptr), S_OK);
  filter->Release();
}

TEST_F(OverlayTest, StepsPerPictureForFramesAndFields) {
  // A 64 x 32 logo at column 600 of a 720-column picture, 50 hundredths a second: 120 columns
  // to go, (120 x 50 x 256) / 2500 = 614 per frame at 25 frames a second, and per pair of
  // fields at 50 fields a second ((120 x 50 x 256) / 5000 doubled).
  struct Case {
    InputTypeSpec spec;
    int32_t horizontal, vertical, fade;
  } cases[] = {
      {{"UYVY", 720, 576, 400000}, 614, (576 - 100) * 10 * 256 / 2500, (255 - 55) * 20 * 256 / 2500},
      {{"UYVY", 720, 288, 200000}, 614, 2 * ((288 - 100) * 10 * 256 / 5000), 2 * ((255 - 55) * 20 * 256 / 5000)},
  };
  std::vector<uint8_t> logo(64 * 32 * 4, 255);
  for (const Case& c : cases) {
    HRESULT hr = S_OK;
    MPGVENC* filter = new MPGVENC(nullptr, &hr);
    filter->AddRef();
    CMediaType type = MakeInputType(c.spec);
    ASSERT_EQ(filter->SetInputFormat(&type), S_OK);
    OverlaySettings o;
    o.flags = kOverlayMoves | kOverlayFades;
    o.width = 64;
    o.height = 32;
    o.x = 600;
    o.y = 100;
    o.level = 55;
    o.horizontalSpeed = 50;
    o.verticalSpeed = 10;
    o.fadeSpeed = 20;
    o.bitmap = logo.data();
    ASSERT_EQ(filter->SetOverlay(&o), S_OK);
    const MPGVENC::OverlaySteps steps = filter->PendingOverlaySteps();
    EXPECT_EQ(steps.horizontal, c.horizontal) << c.spec.height;
    EXPECT_EQ(steps.vertical, c.vertical) << c.spec.height;
    EXPECT_EQ(steps.fade, c.fade) << c.spec.height;
    // Without the flags there are no steps.
    o.flags = 0;
    ASSERT_EQ(filter->SetOverlay(&o), S_OK);
    EXPECT_EQ(filter->PendingOverlaySteps().horizontal, 0);
    EXPECT_EQ(filter->PendingOverlaySteps().fade, 0);
    filter->Release();
  }
}

TEST_F(OverlayTest, StillAndMovingOverlaysAreCoded) {
  const std::string coded = folder_ + "coded\\";
  const std::vector<BYTE> source = Source();
  ASSERT_TRUE(WriteBytes(coded + "overlay_source.yuv", source.data(), source.size()));

  // A logo at (100, 80), partly outside nothing; pictures with B pictures.
  const std::vector<uint8_t> logo = Logo(64, 32);
  ASSERT_TRUE(WriteBytes(coded + "overlay_logo.bgra", logo.data(), logo.size()));
  OverlaySettings still;
  still.width = 64;
  still.height = 32;
  still.x = 100;
  still.y = 80;
  still.level = 255;
  still.bitmap = logo.data();
  const std::vector<uint8_t> a = Encode(still, 2);
  ASSERT_FALSE(a.empty());
  ASSERT_TRUE(WriteBytes(coded + "overlay_still.m2v", a.data(), a.size()));

  // A white block moving right: ((352 - 40) x 20 x 256) / 2500 = 638 / 256 pixel a picture,
  // which moves the block 2 columns each picture.
  std::vector<uint8_t> block(16 * 16 * 4, 255);
  OverlaySettings moving;
  moving.flags = kOverlayMoves;
  moving.width = 16;
  moving.height = 16;
  moving.x = 40;
  moving.y = 120;
  moving.level = 255;
  moving.horizontalSpeed = 20;
  moving.bitmap = block.data();
  const std::vector<uint8_t> b = Encode(moving, 0);
  ASSERT_FALSE(b.empty());
  ASSERT_TRUE(WriteBytes(coded + "overlay_moving.m2v", b.data(), b.size()));
}

}  // namespace
