// The motion detector: levels of its worked example, agreement with a model written from the
// rule on random pictures and zones, zone clipping, a change of picture size, and the overlay
// conversion (exact cases, and ffmpeg's BT.601 conversion as a peer).
#include "filters/video_encoder/portable/motion_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kYuy2 = 0x32595559;  // "YUY2"
constexpr uint32_t kUyvy = 0x59565955;  // "UYVY"
constexpr uint32_t kYv12 = 0x32315659;  // "YV12": planar, luma first

// A luma picture in one of the three layouts the detector reads.
std::vector<uint8_t> Lay(const std::vector<uint8_t>& luma, int32_t w, int32_t h, uint32_t fourcc) {
  if (fourcc != kYuy2 && fourcc != kUyvy) return luma;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2, 128);
  const int32_t at = fourcc == kYuy2 ? 0 : 1;
  for (int32_t i = 0; i < w * h; ++i) out[2 * i + at] = luma[i];
  return out;
}

// The detector's rule, on plain arrays: reference of 2x2 means, zones compared from an even
// column over an even width, the reference moving a quarter toward each compared picture.
struct Model {
  int32_t rw, rh, offset = 0;
  std::vector<int32_t> ref;
  bool store = true;
  struct Zone {
    int32_t x, y, w, h;
  };
  std::vector<Zone> zones;
  Model(int32_t w, int32_t h) : rw(w / 2), rh(h / 2), ref(static_cast<size_t>(rw) * rh) {}
  void Add(int32_t x, int32_t y, int32_t w, int32_t h) {  // non-negative origins only
    const int32_t zx = std::min(x / 2, rw), zy = std::min(y / 2, rh);
    const int32_t zw = std::min((w + 1) / 2, rw - zx);
    int32_t zh = (h + 1) / 2;
    if (zy + zh >= rh) zh = rh - zy - 1;
    // Newest first: overlapping zones move the shared reference in this order.
    if (zw >= 1 && zh >= 1) zones.insert(zones.begin(), {zx, zy, zw, zh});
  }
  int32_t Detect(const std::vector<uint8_t>& p, int32_t pitch, int32_t sens) {
    std::vector<Zone> list = zones.empty() ? std::vector<Zone>{{0, 0, rw, rh}} : zones;
    int32_t best = 0;
    for (const Zone& z : list) {
      auto mean = [&](int32_t i, int32_t j) {
        return (p[2 * j * pitch + 2 * i] + p[2 * j * pitch + 2 * i + 1] + p[(2 * j + 1) * pitch + 2 * i] +
                p[(2 * j + 1) * pitch + 2 * i + 1] + 2) / 4;
      };
      if (store) {
        for (int32_t j = z.y; j < z.y + z.h; ++j)
          for (int32_t i = z.x - z.x % 2; i < z.x + z.w; ++i) ref[j * rw + i] = mean(i, j);
        continue;
      }
      const int32_t x0 = z.x - z.x % 2, w = (z.x % 2 + z.w) / 2 * 2;
      if (w == 0) continue;
      int64_t sum = 0, acc = 0;
      for (int32_t j = z.y; j < z.y + z.h; ++j)
        for (int32_t i = x0; i < x0 + w; ++i) {
          const int32_t cur = mean(i, j);
          int32_t& r = ref[j * rw + i];
          sum += cur;
          acc += std::max(std::abs(cur - r) - 1, 0);
          r = (3 * r + cur + 2) / 4;
        }
      const int64_t n = static_cast<int64_t>(w) * z.h;
      const int64_t weight = (255 - (sum / 4) / n) / 16 + 4;
      const int64_t a = weight * acc, b = (sens / 4 + 1) * n + 1;
      int64_t level = (a < b ? a * 10 / b : a / b + 9) - offset;
      best = std::max<int64_t>(best, std::clamp<int64_t>(level, 0, 100));
    }
    store = false;
    return best;
  }
};

std::vector<uint8_t> Flat(int32_t w, int32_t h, uint8_t v) { return std::vector<uint8_t>(static_cast<size_t>(w) * h, v); }

TEST(MotionDetector, WorkedExampleInEveryLayout) {
  // A 64x64 zone (1024 reference pixels) on a dark picture (weight 19), each mean rising by 5:
  // acc 4096, A 77824, B 1025: 75 + 9 = 84. Higher sensitivity divides by 2n + 1 and 3n + 1.
  struct Case {
    int32_t sensitivity, offset, level;
  };
  constexpr Case kCases[] = {{0, 0, 84}, {0, 10, 74}, {3, 0, 84}, {4, 0, 46}, {8, 0, 34}, {12, 0, 34}, {0, 90, 0}};
  for (uint32_t fourcc : {kYv12, kYuy2, kUyvy}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << std::hex << fourcc << std::dec << " sensitivity " << c.sensitivity
                                      << " offset " << c.offset);
      std::vector<uint8_t> still = Flat(128, 128, 40), moved = still;
      for (int32_t y = 32; y < 96; ++y)
        for (int32_t x = 32; x < 96; ++x) moved[y * 128 + x] = 45;
      MotionDetector* d = nullptr;
      ASSERT_TRUE(CreateMotionDetector(&d));
      ASSERT_TRUE(d->Init(128, 128));
      d->SetValue(c.offset);
      d->AddZone(32, 32, 64, 64);
      const std::vector<uint8_t> a = Lay(still, 128, 128, fourcc), b = Lay(moved, 128, 128, fourcc);
      EXPECT_EQ(d->Detect(a.data(), fourcc, 128, c.sensitivity), 0);  // stores the reference
      EXPECT_EQ(d->Detect(b.data(), fourcc, 128, c.sensitivity), c.level);
      EXPECT_EQ(d->LastLevel(), c.level);
      d->Release();
    }
  }
}

TEST(MotionDetector, StillPicturesGiveZeroAndTheReferenceConverges) {
  std::vector<uint8_t> p = Flat(64, 64, 100);
  // Differences of one count nothing: alternate 100 and 101.
  std::vector<uint8_t> q = Flat(64, 64, 101);
  MotionDetector d;
  ASSERT_TRUE(d.Init(64, 64));
  EXPECT_EQ(d.Detect(p.data(), kYv12, 64, 0), 0);
  EXPECT_EQ(d.Detect(p.data(), kYv12, 64, 0), 0);
  EXPECT_EQ(d.Detect(q.data(), kYv12, 64, 0), 0);
  // A changed picture moves the reference: the same picture again gives ever lower levels.
  std::vector<uint8_t> bright = Flat(64, 64, 112);
  int32_t first = d.Detect(bright.data(), kYv12, 64, 0), last = first;
  EXPECT_GT(first, 0);
  for (int i = 0; i < 7; ++i) {
    const int32_t level = d.Detect(bright.data(), kYv12, 64, 0);
    EXPECT_LE(level, last);
    last = level;
  }
  EXPECT_LT(last, first / 4);
  int32_t w = 0, h = 0;
  const uint8_t* ref = nullptr;
  ASSERT_TRUE(d.GetValue(&w, &h, &ref));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  EXPECT_GE(ref[0], 109);
  EXPECT_EQ(d.Detect(nullptr, kYv12, 64, 0), 0);
}

TEST(MotionDetector, OddZoneWidthAtEvenColumnLosesItsLastColumn) {
  // Zone of 6x8 input pixels: 3x4 reference pixels, compared as 2 columns.
  std::vector<uint8_t> p = Flat(32, 32, 30), q = p;
  for (int32_t y = 0; y < 8; ++y) q[y * 32 + 4] = q[y * 32 + 5] = 250;  // reference column 2
  MotionDetector d;
  ASSERT_TRUE(d.Init(32, 32));
  d.AddZone(0, 0, 6, 8);
  d.Detect(p.data(), kYv12, 32, 0);
  EXPECT_EQ(d.Detect(q.data(), kYv12, 32, 0), 0);
  // Column 1 is compared.
  for (int32_t y = 0; y < 8; ++y) q[y * 32 + 2] = 250;
  EXPECT_GT(d.Detect(q.data(), kYv12, 32, 0), 0);
}

TEST(MotionDetector, ZoneAtAnOddColumnSeesNoMotionInAStillPicture) {
  // The comparison starts at the even column before the zone; the reference must hold the
  // picture there as well, or a still picture reads as motion.
  std::vector<uint8_t> p = Flat(64, 64, 200);
  MotionDetector d;
  ASSERT_TRUE(d.Init(64, 64));
  d.AddZone(2, 8, 30, 30);  // reference column 1: odd
  d.Detect(p.data(), kYv12, 64, 0);
  EXPECT_EQ(d.Detect(p.data(), kYv12, 64, 0), 0);
}

TEST(MotionDetector, ZonesOutsideThePictureAddNothingOrAreClipped) {
  std::vector<uint8_t> p = Flat(32, 32, 30), q = p;
  q[0] = q[1] = q[32] = q[33] = 255;  // motion in the top-left corner only
  {
    // Below the picture: not added, so the whole picture counts and the corner is seen.
    MotionDetector d;
    ASSERT_TRUE(d.Init(32, 32));
    d.AddZone(0, 40, 8, 8);
    d.AddZone(40, 0, 8, 8);
    d.AddZone(0, 30, 8, 8);  // starts on the last reference row: nothing left
    d.Detect(p.data(), kYv12, 32, 0);
    EXPECT_GT(d.Detect(q.data(), kYv12, 32, 0), 0);
  }
  {
    // Negative origin and too large: clipped to the picture, which is exactly as large as its
    // samples (a read past it is caught by the address sanitizer).
    std::vector<uint8_t> exact(p), moved(q);
    MotionDetector d;
    ASSERT_TRUE(d.Init(32, 32));
    d.AddZone(-100, -100, 1000, 1000);
    d.AddZone(20, 20, 5000, 5000);
    d.Detect(exact.data(), kYv12, 32, 0);
    EXPECT_GT(d.Detect(moved.data(), kYv12, 32, 0), 0);
  }
  {
    // A zone starting left of the picture keeps only the part inside it (columns 0..3, rows
    // 8..15), where nothing moves.
    MotionDetector d;
    ASSERT_TRUE(d.Init(32, 32));
    d.AddZone(-8, 8, 12, 8);
    d.Detect(p.data(), kYv12, 32, 0);
    EXPECT_EQ(d.Detect(q.data(), kYv12, 32, 0), 0);
  }
}

TEST(MotionDetector, NewPictureSizeReplacesReferenceAndZones) {
  MotionDetector d;
  ASSERT_TRUE(d.Init(128, 96));
  d.AddZone(64, 48, 64, 48);  // the bottom-right quarter of the large picture
  std::vector<uint8_t> large = Flat(128, 96, 50);
  d.Detect(large.data(), kYv12, 128, 0);
  // The same size keeps the reference (and the zones): still nothing moves.
  ASSERT_TRUE(d.Init(128, 96));
  d.Detect(large.data(), kYv12, 128, 0);
  EXPECT_EQ(d.Detect(large.data(), kYv12, 128, 0), 0);
  // A smaller picture: the detector reads only its samples.
  ASSERT_TRUE(d.Init(32, 24));
  int32_t w = 0, h = 0;
  const uint8_t* ref = nullptr;
  d.GetValue(&w, &h, &ref);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 12);
  std::vector<uint8_t> small = Flat(32, 24, 50), moved = Flat(32, 24, 200);
  EXPECT_EQ(d.Detect(small.data(), kYv12, 32, 0), 0);
  EXPECT_GT(d.Detect(moved.data(), kYv12, 32, 0), 50);
  EXPECT_FALSE(d.Init(1, 1));
  EXPECT_EQ(d.Detect(small.data(), kYv12, 32, 0), 0);
}

TEST(MotionDetector, AgreesWithTheRuleOnRandomPicturesAndZones) {
  std::mt19937 rng(24);
  for (int trial = 0; trial < 40; ++trial) {
    const int32_t w = 16 + 2 * static_cast<int32_t>(rng() % 60), h = 16 + 2 * static_cast<int32_t>(rng() % 40);
    const int32_t pitch = w + 2 * static_cast<int32_t>(rng() % 8);
    const int32_t sensitivity = static_cast<int32_t>(rng() % 10);
    const int32_t offset = static_cast<int32_t>(rng() % 20);
    MotionDetector d;
    Model m(w, h);
    ASSERT_TRUE(d.Init(w, h));
    d.SetValue(offset);
    m.offset = offset;
    const int32_t zones = static_cast<int32_t>(rng() % 4);
    for (int32_t z = 0; z < zones; ++z) {
      const int32_t x = static_cast<int32_t>(rng() % w), y = static_cast<int32_t>(rng() % h);
      const int32_t zw = 1 + static_cast<int32_t>(rng() % w), zh = 1 + static_cast<int32_t>(rng() % h);
      d.AddZone(x, y, zw, zh);
      m.Add(x, y, zw, zh);
    }
    std::vector<uint8_t> p(static_cast<size_t>(pitch) * h);
    for (auto& v : p) v = static_cast<uint8_t>(rng() % 256);
    for (int pic = 0; pic < 5; ++pic) {
      // Each picture changes a random part of the last one by a random amount.
      const int32_t amount = static_cast<int32_t>(rng() % 40);
      for (auto& v : p)
        if (rng() % 3 == 0) v = static_cast<uint8_t>(std::clamp<int32_t>(v + amount - 20, 0, 255));
      const uint32_t fourcc = trial % 3 == 0 ? kYv12 : trial % 3 == 1 ? kYuy2 : kUyvy;
      const std::vector<uint8_t> laid = Lay(p, pitch, h, fourcc);
      SCOPED_TRACE(testing::Message() << "trial " << trial << " picture " << pic);
      ASSERT_EQ(d.Detect(laid.data(), fourcc, pitch, sensitivity), m.Detect(p, pitch, sensitivity));
    }
  }
}

// A bitmap rows bottom-up, as the overlay interface hands it over.
std::vector<uint8_t> BottomUp(const std::vector<uint8_t>& topDown, int32_t w, int32_t h) {
  std::vector<uint8_t> out(topDown.size());
  for (int32_t y = 0; y < h; ++y)
    std::copy_n(topDown.begin() + static_cast<ptrdiff_t>(y) * w * 4, w * 4,
                out.begin() + static_cast<ptrdiff_t>(h - 1 - y) * w * 4);
  return out;
}

struct Planes {
  explicit Planes(int32_t w, int32_t h) : pitch(w + 16), luma(pitch * (h + 1), 0xAA), chroma(pitch * (h / 2 + 1), 0xAA),
                                          lumaAlpha(16 + pitch * (h + 1), 0xAA), chromaAlpha(16 + pitch * (h / 2 + 1), 0xAA) {}
  int32_t pitch;
  std::vector<uint8_t> luma, chroma, lumaAlpha, chromaAlpha;
  void Convert(const std::vector<uint8_t>& bitmap, int32_t w, int32_t h, bool topDown) {
    MotionDetector::ConvertOverlay(bitmap.data(), luma.data(), chroma.data(), lumaAlpha.data() + 16,
                                   chromaAlpha.data() + 16, w, h, w * 4, pitch, topDown);
  }
};

TEST(MotionDetector, OverlayConversionOfSimpleBlocks) {
  // White opaque: 235, neutral chroma, full alpha.
  const std::vector<uint8_t> white(2 * 2 * 4, 255);
  Planes p(2, 2);
  p.Convert(white, 2, 2, false);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 2; ++x) {
      EXPECT_EQ(p.luma[y * p.pitch + x], 235);
      EXPECT_EQ(p.lumaAlpha[16 + y * p.pitch + x], 255);
    }
  EXPECT_EQ(p.chroma[0], 128);
  EXPECT_EQ(p.chroma[1], 128);
  EXPECT_EQ(p.chromaAlpha[16], 255);
  EXPECT_EQ(p.chromaAlpha[17], 255);
  for (int32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(p.lumaAlpha[i], 0);
    EXPECT_EQ(p.chromaAlpha[i], 0);
    EXPECT_EQ(p.lumaAlpha[16 + 2 + i], 0);  // after the width
    EXPECT_EQ(p.lumaAlpha[16 + p.pitch + 2 + i], 0);
    EXPECT_EQ(p.chromaAlpha[16 + 2 + i], 0);
  }

  // Bottom-up: the bitmap's first row is the picture's last. Red pixel there, black elsewhere;
  // the chroma pair averages the left column's two pixels (rounding up), alpha likewise.
  std::vector<uint8_t> bmp(2 * 2 * 4, 0);
  bmp[2] = 255;  // row 0 of the buffer, pixel 0: red, alpha 0
  bmp[8 + 3] = 255;  // row 1 of the buffer (the picture's top), pixel 0: black, opaque
  Planes q(2, 2);
  q.Convert(bmp, 2, 2, false);
  EXPECT_EQ(q.luma[0], 16);
  EXPECT_EQ(q.luma[q.pitch], (8415 * 255 + 524288) >> 15);  // 81
  EXPECT_EQ(q.lumaAlpha[16], 255);
  EXPECT_EQ(q.lumaAlpha[16 + q.pitch], 0);
  EXPECT_EQ(q.chroma[0], (-4865 * 128 + 4194304) >> 15);
  EXPECT_EQ(q.chroma[1], (14392 * 128 + 4194304) >> 15);
  EXPECT_EQ(q.chromaAlpha[16], 128);
}

TEST(MotionDetector, OverlayConversionOfOddSizesStaysInsideTheBitmap) {
  // Exactly sized bitmaps of odd size: the address sanitizer sees any read past them.
  for (int32_t w : {1, 3, 5}) {
    for (int32_t h : {1, 3}) {
      std::vector<uint8_t> bmp(static_cast<size_t>(w) * h * 4);
      for (size_t i = 0; i < bmp.size(); ++i) bmp[i] = static_cast<uint8_t>(i * 37);
      Planes p(w, h);
      p.Convert(bmp, w, h, true);
      // The last pixel's luma is its own.
      const uint8_t* last = &bmp[(static_cast<size_t>(h - 1) * w + (w - 1)) * 4];
      EXPECT_EQ(p.luma[(h - 1) * p.pitch + w - 1], (8415 * last[2] + 16520 * last[1] + 3209 * last[0] + 524288) >> 15);
      EXPECT_EQ(p.lumaAlpha[16 + (h - 1) * p.pitch + w], 0);
      // Nothing is written below the last row.
      EXPECT_EQ(p.luma[h * p.pitch], 0xAA);
    }
  }
}

bool HaveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

TEST(MotionDetector, OverlayConversionMatchesFfmpegBt601) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // Colour constant over each 2x2 block, so that chroma from the left column equals ffmpeg's
  // 2x2 mean; alpha varies per pixel and must not change the colour planes.
  constexpr int32_t w = 64, h = 48;
  std::mt19937 rng(7);
  std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
  for (int32_t by = 0; by < h; by += 2)
    for (int32_t bx = 0; bx < w; bx += 2) {
      const uint8_t b = rng() % 256, g = rng() % 256, r = rng() % 256;
      for (int32_t y = by; y < by + 2; ++y)
        for (int32_t x = bx; x < bx + 2; ++x) {
          uint8_t* px = &bgra[(static_cast<size_t>(y) * w + x) * 4];
          px[0] = b;
          px[1] = g;
          px[2] = r;
          px[3] = static_cast<uint8_t>(rng() % 256);
        }
    }
  // ffmpeg's area filter takes the plain 2x2 mean of the chroma.
  const std::string dir = testing::TempDir();
  const std::string in = dir + "/overlay_bgra.raw", out = dir + "/overlay_yuv420p.raw";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bgra.data()), bgra.size());
  const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 64x48 -i " + in +
                          " -sws_flags area+accurate_rnd -f rawvideo -pix_fmt yuv420p " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(out, std::ios::binary);
  std::vector<uint8_t> yuv((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(yuv.size(), static_cast<size_t>(w * h * 3 / 2));

  Planes p(w, h);
  p.Convert(BottomUp(bgra, w, h), w, h, false);
  int32_t worst = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) worst = std::max(worst, std::abs(p.luma[y * p.pitch + x] - yuv[y * w + x]));
  const uint8_t* cb = yuv.data() + w * h;
  const uint8_t* cr = cb + w * h / 4;
  for (int32_t y = 0; y < h / 2; ++y)
    for (int32_t x = 0; x < w / 2; ++x) {
      worst = std::max(worst, std::abs(p.chroma[y * p.pitch + 2 * x] - cb[y * w / 2 + x]));
      worst = std::max(worst, std::abs(p.chroma[y * p.pitch + 2 * x + 1] - cr[y * w / 2 + x]));
    }
  EXPECT_LE(worst, 1);
}

}  // namespace
