// The staged scaling engine: the chain it chooses for the geometries the filter meets, the
// vertical table's shapes and edge folding, strip-wise scaling against the whole picture, and
// the destination and source formats against the NV12 path. Sources are exactly sized, so a read
// past the picture shows under ASan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filters/video_transform/engine/scaler_engine.h"
#include "module/portable/cpu_features.h"

namespace {

struct Geometry {
  int32_t sw, sh, dw, dh;
  int32_t fieldMode = 0;
  int32_t dx = 0, dy = 0;  // destination pads
};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 random(seed);
  // Smooth content (a gradient with noise) like a picture; random bytes would hide nothing.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 / 5 + random() % 24) & 255);
  return v;
}

// One scaling of an NV12 (or planar / packed) source into a destination buffer.
struct Scaling {
  Geometry g;
  int32_t sourceFormat = kFormatNv12, destinationFormat = kFormatNv12;
  std::vector<uint8_t> source, destination;
  PictureDesc desc{};
  uint8_t fill = 0xEE;

  int32_t OutputStride() const { return g.dw + 2 * g.dx; }
  int32_t OutputHeight() const { return g.dh + 2 * g.dy; }
  size_t DestinationBytes() const {
    const size_t s = OutputStride(), h = OutputHeight();
    return destinationFormat == kFormatYuy2 ? 2 * s * h : s * h + s * h / 2;
  }
  void Prepare(const std::vector<uint8_t>& bytes) {
    source = bytes;
    destination.assign(DestinationBytes(), fill);
    desc = PictureDesc{};
    desc.sourceWidth = g.sw;
    desc.sourceHeight = g.sh;
    desc.sourceStride = g.sw;
    desc.sourceBufferHeight = g.sh;
    desc.destinationWidth = g.dw;
    desc.destinationHeight = g.dh;
    desc.destinationStride = OutputStride();
    desc.destinationX = g.dx;
    desc.destinationY = g.dy;
    desc.sourceFormat = sourceFormat;
    desc.destinationFormat = destinationFormat;
    desc.fieldMode = g.fieldMode;
    SetPicturePlanes(source.data(), &desc);
    desc.destination = destination.data();
  }
};

size_t SourceBytes(const Geometry& g, int32_t format) {
  const size_t s = g.sw, h = g.sh;
  return format == kFormatYuy2 ? 2 * s * h : s * h + s * h / 2;
}

// The first byte where two pictures differ, -1 when they are equal.
int64_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return -2;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<int64_t>(i);
  return -1;
}

std::vector<KernelLevel> Levels() {
  std::vector<KernelLevel> levels{KernelLevel::Plain};
  const uint32_t word = GetCpuFeatureFlags();
  if (word & kCpuIntegerSse) levels.push_back(KernelLevel::IntegerSse);
  if (word & kCpuSse2) levels.push_back(KernelLevel::Sse2);
  return levels;
}

const char* LevelName(KernelLevel level) {
  return level == KernelLevel::Plain ? "plain" : level == KernelLevel::IntegerSse ? "isse" : "sse2";
}

std::vector<int32_t> Kinds(const ScalerEngine& e) {
  std::vector<int32_t> kinds;
  for (int32_t i = 0; i < e.stageCount + e.border; ++i) kinds.push_back(e.stages[i].kind);
  return kinds;
}

struct ChainCase {
  Geometry g;
  int32_t destinationFormat;
  std::vector<int32_t> kinds;
  bool fieldWise;
};

TEST(ScalerEngine, ChainForEachGeometry) {
  const ChainCase cases[] = {
      {{720, 480, 720, 480}, kFormatNv12, {0, 1}, false},
      {{720, 480, 360, 240}, kFormatNv12, {0, 3}, false},
      {{720, 480, 352, 240, 1}, kFormatNv12, {0, 7}, true},
      {{720, 576, 1280, 720}, kFormatNv12, {0, 7, 8}, false},  // enlarging, centred 4-tap
      {{720, 480, 1280, 480}, kFormatNv12, {0, 7}, false},
      {{720, 480, 720, 576}, kFormatNv12, {0, 8}, false},
      {{640, 480, 320, 360}, kFormatNv12, {0, 7, 8}, false},
      {{720, 576, 360, 288}, kFormatNv12, {0, 3}, false},
      {{720, 576, 352, 288}, kFormatNv12, {0, 7, 8}, false},
      {{1920, 1080, 720, 576}, kFormatNv12, {0, 7, 8}, false},
      {{720, 480, 240, 160}, kFormatNv12, {0, 6}, false},
      {{720, 480, 360, 160}, kFormatNv12, {0, 5}, false},
      {{720, 480, 240, 240}, kFormatNv12, {0, 4}, false},
      {{720, 480, 720, 240}, kFormatNv12, {0, 8}, false},
      {{720, 576, 1280, 720}, kFormatYuy2, {0, 7, 8, 10}, false},
      {{720, 576, 720, 576}, kFormatYv12, {0, 10}, false},
      {{704, 576, 704, 576, 0, 8, 0}, kFormatNv12, {0, 1, 9}, false},
  };
  VideoProcKernels k(&kVideoProcKernelsPlain);
  for (const ChainCase& c : cases) {
    ScalerEngine e(&k);
    Scaling s;
    s.g = c.g;
    s.destinationFormat = c.destinationFormat;
    s.Prepare(std::vector<uint8_t>(SourceBytes(c.g, kFormatNv12)));
    ASSERT_EQ(BuildScalerChain(&e, &s.desc), 1);
    EXPECT_EQ(Kinds(e), c.kinds) << c.g.sw << "x" << c.g.sh << " to " << c.g.dw << "x" << c.g.dh;
    EXPECT_EQ((e.stages[0].flags & kStageFieldWise) != 0, c.fieldWise);
    if (c.fieldWise) EXPECT_EQ(s.desc.fieldMode, 0);
  }
}

void* FailingAllocate(size_t) { return nullptr; }

TEST(ScalerEngine, AllocationFailureIsReportedAndNothingRuns) {
  VideoProcKernels k(&kVideoProcKernelsPlain);
  for (const Geometry g : {Geometry{720, 480, 360, 240}, Geometry{640, 480, 320, 360}}) {
    ScalerEngine e(&k);
    e.allocate = FailingAllocate;
    Scaling s;
    s.g = g;
    s.Prepare(RandomBytes(SourceBytes(g, kFormatNv12), 1));
    EXPECT_EQ(BuildScalerChain(&e, &s.desc), 0);
    EXPECT_EQ(ScaleRows(&e, g.sh, g.sh, 0), 0);
    EXPECT_EQ(s.destination, std::vector<uint8_t>(s.DestinationBytes(), 0xEE));
  }
}

PolyphaseTable Built(ScalerEngine* e, int32_t rows, int32_t outRows, int32_t step, int32_t phase = 0) {
  PolyphaseTable t;
  EXPECT_EQ(BuildPolyphaseTable(e, &t, 16, rows, outRows, 100, 0, 0, phase, step), 1);
  return t;
}

TEST(ScalerEngine, PolyphaseTableShapes) {
  VideoProcKernels k(&kVideoProcKernelsPlain);
  ScalerEngine e(&k);
  {
    // A 4:1 reduction: four taps of 32 centred on each position, away from the edges.
    PolyphaseTable t = Built(&e, 64, 16, 0x40000);
    for (int32_t i = 1; i < 15; ++i) {
      const PolyphaseEntry& x = t.entries[i];
      EXPECT_EQ(x.tapFirst, 32);
      EXPECT_EQ(x.tapSecond, 32);
      EXPECT_EQ(x.tapThird, 32);
      EXPECT_EQ(x.tapFourth, 32);
      // Lowered by half a row: rows 4i-2 .. 4i+1 around 4i - 0.5.
      EXPECT_EQ(x.offset, (4 * i - 2) * 100) << i;
    }
    std::free(t.entries);
  }
  {
    // Step 1.0: each output row is its source row (fraction 0).
    PolyphaseTable t = Built(&e, 32, 32, 0x10000);
    for (int32_t i = 1; i < 28; ++i) {
      const PolyphaseEntry& x = t.entries[i];
      EXPECT_EQ(x.offset, (i - 1) * 100);
      EXPECT_EQ(x.tapFirst, 0);
      EXPECT_EQ(x.tapSecond, 128);
      EXPECT_EQ(x.tapThird, 0);
      EXPECT_EQ(x.tapFourth, 0);
    }
    // Row 0 would start above the top: the weight folds into row 0.
    EXPECT_EQ(t.entries[0].offset, 0);
    EXPECT_EQ(t.entries[0].tapFirst, 128);
    // The last rows fold into the last source row and never start below row R - 4.
    for (int32_t i = 28; i < 32; ++i) {
      EXPECT_EQ(t.entries[i].offset, std::min(i - 1, 28) * 100);
      const int sum = t.entries[i].tapFirst + t.entries[i].tapSecond + t.entries[i].tapThird +
                      t.entries[i].tapFourth;
      EXPECT_EQ(sum, 128);
    }
    std::free(t.entries);
  }
  for (int32_t step : {0x8000, 0x18000, 0x28000, 0x38000, 0x50000}) {
    PolyphaseTable t = Built(&e, 120, 30, step);
    for (int32_t i = 0; i < 30; ++i) {
      const PolyphaseEntry& x = t.entries[i];
      EXPECT_GE(x.tapFirst, 0);
      EXPECT_GE(x.tapSecond, 0);
      EXPECT_GE(x.tapThird, 0);
      EXPECT_GE(x.tapFourth, 0);
      EXPECT_EQ(x.tapFirst + x.tapSecond + x.tapThird + x.tapFourth, 128);
      EXPECT_GE(x.offset, 0);
      EXPECT_LE(x.offset, (120 - 4) * 100);
    }
    std::free(t.entries);
  }
}

// Scales the picture in the given reports of available rows (the last one the whole height).
std::vector<uint8_t> Scale(KernelLevel level, Scaling& s, const std::vector<uint8_t>& bytes,
                           const std::vector<int32_t>& reports) {
  VideoProcKernels k(&VideoProcKernelsTableFor(level));
  ScalerEngine e(&k);
  s.Prepare(bytes);
  EXPECT_EQ(BuildScalerChain(&e, &s.desc), 1);
  for (int32_t rows : reports) EXPECT_EQ(ScaleRows(&e, rows, s.g.sh, 0), 1);
  return s.destination;
}

const Geometry kGeometries[] = {
    {720, 480, 720, 480}, {720, 480, 360, 240}, {720, 576, 1280, 720}, {640, 480, 320, 360},
    {720, 576, 352, 288}, {720, 480, 240, 160}, {720, 480, 360, 160},  {720, 480, 240, 240},
    {720, 480, 720, 240}, {720, 480, 352, 240, 1}, {704, 576, 704, 576, 0, 8, 0}, {352, 288, 720, 576},
    {1920, 1080, 720, 576}, {720, 480, 688, 464, 0, 16, 8},
};

TEST(ScalerEngine, StripWiseEqualsWholePicture) {
  for (KernelLevel level : Levels())
    for (const Geometry& g : kGeometries) {
      const auto bytes = RandomBytes(SourceBytes(g, kFormatNv12), 5);
      Scaling whole, sixteen, reported;
      whole.g = sixteen.g = reported.g = g;
      const auto expected = Scale(level, whole, bytes, {g.sh});
      std::vector<int32_t> strips, reports;
      for (int32_t r = 16; r < g.sh; r += 16) strips.push_back(r);
      strips.push_back(g.sh);
      // Uneven reports, as a decoder gives them (some twice, some odd).
      for (int32_t r : {10, 10, 37, 96, 97, 240, 241, 300}) if (r < g.sh) reports.push_back(r);
      reports.push_back(g.sh);
      const char* levelName = level == KernelLevel::Plain ? "plain" : level == KernelLevel::IntegerSse ? "isse" : "sse2";
      EXPECT_EQ(FirstDifference(Scale(level, sixteen, bytes, strips), expected), -1)
          << levelName << " " << g.sw << "x" << g.sh << " to " << g.dw << "x" << g.dh << " in strips of 16";
      EXPECT_EQ(FirstDifference(Scale(level, reported, bytes, reports), expected), -1)
          << levelName << " " << g.sw << "x" << g.sh << " to " << g.dw << "x" << g.dh << " as reported";
      // Every destination byte is written: another fill gives the same picture.
      Scaling other;
      other.g = g;
      other.fill = 0x11;
      EXPECT_EQ(FirstDifference(Scale(level, other, bytes, {g.sh}), expected), -1)
          << levelName << " " << g.dw << "x" << g.dh << " leaves bytes unwritten";
    }
}

// An NV12 picture repacked from a destination of another format.
std::vector<uint8_t> ToNv12(const Scaling& s) {
  const int32_t w = s.OutputStride(), h = s.OutputHeight();
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3 / 2);
  const uint8_t* d = s.destination.data();
  for (int32_t r = 0; r < h; ++r)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t y, cb, cr;
      if (s.destinationFormat == kFormatYuy2) {
        const uint8_t* row = d + static_cast<size_t>(r) * 2 * w;
        y = row[2 * x];
        cb = row[4 * (x / 2) + 1];
        cr = row[4 * (x / 2) + 3];
      } else {
        y = d[static_cast<size_t>(r) * w + x];
        const uint8_t* first = d + static_cast<size_t>(w) * h;
        const uint8_t* second = first + static_cast<size_t>(w / 2) * (h / 2);
        const size_t at = static_cast<size_t>(r / 2) * (w / 2) + x / 2;
        cb = s.destinationFormat == kFormatYv12 ? second[at] : first[at];
        cr = s.destinationFormat == kFormatYv12 ? first[at] : second[at];
      }
      out[static_cast<size_t>(r) * w + x] = y;
      if (s.destinationFormat != kFormatYuy2 || (r & 1) == 0) {
        uint8_t* c = out.data() + static_cast<size_t>(w) * h + static_cast<size_t>(r / 2) * w + 2 * (x / 2);
        c[0] = cb;
        c[1] = cr;
      }
    }
  return out;
}

TEST(ScalerEngine, DestinationFormatsAgreeAfterRepacking) {
  for (KernelLevel level : Levels())
    for (const Geometry& g : kGeometries) {
      if (g.fieldMode != 0) continue;
      const auto bytes = RandomBytes(SourceBytes(g, kFormatNv12), 9);
      Scaling nv12;
      nv12.g = g;
      const auto expected = Scale(level, nv12, bytes, {g.sh});
      for (int32_t format : {kFormatYv12, kFormatIyuv, kFormatYuy2}) {
        Scaling other;
        other.g = g;
        other.destinationFormat = format;
        Scale(level, other, bytes, {16, 48, g.sh});
        EXPECT_EQ(FirstDifference(ToNv12(other), expected), -1) << "format " << format << " " << g.dw << "x" << g.dh;
      }
    }
}

TEST(ScalerEngine, PlanarSourcesGiveTheNv12PathsOutput) {
  for (KernelLevel level : Levels())
    for (const Geometry& g : kGeometries) {
      if (g.fieldMode != 0) continue;
      const auto nv12 = RandomBytes(SourceBytes(g, kFormatNv12), 13);
      // The same picture as YV12 and IYUV.
      const size_t lumaBytes = static_cast<size_t>(g.sw) * g.sh, quarter = lumaBytes / 4;
      std::vector<uint8_t> yv12(nv12.begin(), nv12.begin() + lumaBytes), iyuv;
      yv12.resize(lumaBytes + 2 * quarter);
      iyuv = yv12;
      for (size_t i = 0; i < quarter; ++i) {
        const uint8_t cb = nv12[lumaBytes + 2 * i], cr = nv12[lumaBytes + 2 * i + 1];
        yv12[lumaBytes + i] = cr;
        yv12[lumaBytes + quarter + i] = cb;
        iyuv[lumaBytes + i] = cb;
        iyuv[lumaBytes + quarter + i] = cr;
      }
      Scaling base;
      base.g = g;
      const auto expected = Scale(level, base, nv12, {g.sh});
      for (int32_t format : {kFormatYv12, kFormatIyuv}) {
        Scaling other;
        other.g = g;
        other.sourceFormat = format;
        EXPECT_EQ(FirstDifference(Scale(level, other, format == kFormatYv12 ? yv12 : iyuv, {32, 64, g.sh}), expected), -1)
            << "format " << format << " " << g.dw << "x" << g.dh;
      }
    }
}

// Packed 4:2:2 sources (YUY2, UYVY), fed in strips, give the NV12 path's output for the same
// picture converted whole by the conversion the engine uses; interlaced ones field by field.
TEST(ScalerEngine, PackedSourcesGiveTheNv12PathsOutputAfterConversion) {
  for (KernelLevel level : Levels())
    for (const Geometry& g : kGeometries) {
      VideoProcKernels k(&VideoProcKernelsTableFor(level));
      for (int32_t format : {kFormatYuy2, kFormatUyvy}) {
        const auto packed = RandomBytes(static_cast<size_t>(g.sw) * g.sh * 2, 21);
        std::vector<uint8_t> nv12(SourceBytes(g, kFormatNv12));
        const uint8_t* planes[3] = {packed.data(), nullptr, nullptr};
        ASSERT_EQ(ConvertIntoStage(&k, format, planes, nv12.data(), nv12.data() + static_cast<size_t>(g.sw) * g.sh,
                                   g.sw, g.sw, g.fieldMode, g.sw, g.sh),
                  1);
        Scaling base;
        base.g = g;
        const auto expected = Scale(level, base, nv12, {g.sh});
        Scaling other;
        other.g = g;
        other.sourceFormat = format;
        EXPECT_EQ(FirstDifference(Scale(level, other, packed, {16, 48, 100, g.sh}), expected), -1)
            << LevelName(level) << " format " << format << " " << g.sw << "x" << g.sh << " to " << g.dw << "x" << g.dh
            << (g.fieldMode ? " interlaced" : "");
      }
    }
}

// Band mode as the Video Decoder feeds it: each row of macroblocks is written over the top 16
// rows (8 of chroma) of the planes, everything else holds other bytes, and each report scales
// just that band (the first one offset so that a crop not on a band boundary starts at the
// right row). The picture equals the whole-picture scaling; chains whose first stage reads
// rows across bands refuse the mode.
TEST(ScalerEngine, BandModeEqualsWholePicture) {
  struct BandCase {
    int32_t width, frameHeight, crop, dw, dh, destinationFormat;
    bool accepted;
  };
  const BandCase cases[] = {
      {720, 576, 0, 720, 576, kFormatNv12, true},    // copy
      {720, 576, 0, 352, 576, kFormatNv12, true},    // horizontal 4-tap
      {720, 576, 0, 720, 576, kFormatYv12, true},    // the output conversion
      {720, 576, 60, 720, 456, kFormatNv12, true},   // a crop of 60 rows: not on a band boundary
      {720, 576, 60, 352, 456, kFormatYuy2, true},   // horizontal, then the output conversion
      {720, 576, 0, 360, 288, kFormatNv12, false},   // 2x2 means read two rows
      {720, 576, 0, 1280, 720, kFormatNv12, true},   // enlarging: horizontal first, then vertical
      {720, 576, 0, 640, 360, kFormatNv12, true},    // horizontal first, then vertical
  };
  for (KernelLevel level : Levels())
    for (const BandCase& c : cases) {
      const int32_t w = c.width, H = c.frameHeight, sh = H - 2 * c.crop;
      const auto frame = RandomBytes(static_cast<size_t>(w) * H * 3 / 2, 41);
      auto describe = [&](Scaling& s, const std::vector<uint8_t>& bytes) {
        s.g = Geometry{w, sh, c.dw, c.dh};
        s.destinationFormat = c.destinationFormat;
        s.Prepare(bytes);
        s.desc.sourceY = c.crop;
        s.desc.sourceBufferHeight = H;
        SetPicturePlanes(s.source.data(), &s.desc);
      };
      VideoProcKernels k(&VideoProcKernelsTableFor(level));
      Scaling whole;
      describe(whole, frame);
      ScalerEngine we(&k);
      ASSERT_EQ(BuildScalerChain(&we, &whole.desc), 1);
      ScaleRows(&we, sh, sh, 0);

      Scaling band;
      describe(band, std::vector<uint8_t>(frame.size(), 0x55));
      band.desc.flags |= 2;
      ScalerEngine be(&k);
      ASSERT_EQ(BuildScalerChain(&be, &band.desc), 1);
      const std::string what = std::string(LevelName(level)) + " " + std::to_string(c.dw) + "x" + std::to_string(c.dh) +
                               " crop " + std::to_string(c.crop) + " format " + std::to_string(c.destinationFormat);
      EXPECT_EQ((band.desc.flags & 2) != 0, c.accepted) << what;
      if (!c.accepted) continue;
      uint8_t* luma = band.source.data();
      uint8_t* chroma = band.source.data() + static_cast<size_t>(w) * H;
      bool first = true;
      for (int32_t mb = 0; mb < H / 16; ++mb) {
        std::memcpy(luma, frame.data() + static_cast<size_t>(16 * mb) * w, static_cast<size_t>(16) * w);
        std::memcpy(chroma, frame.data() + static_cast<size_t>(w) * H + static_cast<size_t>(8 * mb) * w,
                    static_cast<size_t>(8) * w);
        const int32_t available = 16 * (mb + 1);
        if (available >= H) {
          ScaleRows(&be, sh, sh, 0);
        } else if (available > c.crop) {
          const int32_t rows = std::min(available - c.crop, sh);
          ScaleRows(&be, rows, sh, first ? c.crop - available + 16 : 0);
          first = false;
        }
      }
      EXPECT_EQ(FirstDifference(band.destination, whole.destination), -1) << what;
    }
}

// A size within the no-scaling margin is copied: a wider output is padded evenly (luma 0,
// chroma 128), a narrower one cropped evenly.
TEST(ScalerEngine, CopyPadsAndCropsEvenly) {
  for (const Geometry g : {Geometry{704, 64, 720, 64}, Geometry{736, 64, 720, 64},
                           Geometry{720, 64, 720, 66}}) {
    const auto bytes = RandomBytes(SourceBytes(g, kFormatNv12), 4);
    Scaling s;
    s.g = g;
    const auto out = Scale(KernelLevel::Plain, s, bytes, {16, 32, g.sh});
    const int32_t left = (g.dw - g.sw) / 2, top = (g.dh - g.sh) / 2;
    for (int32_t r = 0; r < g.dh; ++r)
      for (int32_t x = 0; x < g.dw; ++x) {
        const int32_t sx = x - left, sr = r - top;
        const bool inside = sx >= 0 && sx < g.sw && sr >= 0 && sr < g.sh;
        const uint8_t luma = inside ? bytes[static_cast<size_t>(sr) * g.sw + sx] : 0;
        ASSERT_EQ(out[static_cast<size_t>(r) * g.dw + x], luma) << g.sw << " row " << r << " x " << x;
        if (r & 1) continue;
        const uint8_t chroma =
            inside ? bytes[static_cast<size_t>(g.sw) * g.sh + static_cast<size_t>(sr / 2) * g.sw + sx] : 128;
        ASSERT_EQ(out[static_cast<size_t>(g.dw) * g.dh + static_cast<size_t>(r / 2) * g.dw + x], chroma)
            << g.sw << " chroma row " << r / 2 << " x " << x;
      }
  }
}

TEST(ScalerEngine, ReusedChainGivesTheSamePicture) {
  VideoProcKernels k(&kVideoProcKernelsPlain);
  ScalerEngine e(&k);
  const Geometry g{640, 480, 320, 360};
  const auto bytes = RandomBytes(SourceBytes(g, kFormatNv12), 3);
  Scaling a, b;
  a.g = b.g = g;
  a.Prepare(bytes);
  ASSERT_EQ(BuildScalerChain(&e, &a.desc), 1);
  ScaleRows(&e, g.sh, g.sh, 0);
  uint8_t* block = e.workBlock;
  b.Prepare(bytes);
  ASSERT_EQ(BuildScalerChain(&e, &b.desc), 1);
  EXPECT_EQ(e.workBlock, block);
  ScaleRows(&e, g.sh, g.sh, 0);
  EXPECT_EQ(b.destination, a.destination);
}

// A reused chain reads the new picture's buffer and writes the new destination: each picture
// equals a fresh chain's, though the first picture's buffers are gone.
TEST(ScalerEngine, ReusedChainFollowsTheNewBuffers) {
  const Geometry geometries[] = {{720, 576, 720, 576}, {720, 576, 368, 288}, {720, 576, 1280, 720},
                                 {720, 480, 352, 240, 1}, {704, 576, 720, 576, 0, 8, 0}};
  for (const Geometry& g : geometries)
    for (int32_t format : {kFormatNv12, kFormatYv12}) {
      VideoProcKernels k(&kVideoProcKernelsPlain);
      ScalerEngine reused(&k);
      std::vector<uint8_t> last;
      std::vector<std::unique_ptr<Scaling>> kept;
      for (uint32_t seed : {31u, 32u, 33u}) {
        const auto bytes = RandomBytes(SourceBytes(g, kFormatNv12), seed);
        kept.push_back(std::make_unique<Scaling>());
        Scaling* s = kept.back().get();
        s->g = g;
        s->destinationFormat = format;
        s->Prepare(bytes);
        ASSERT_EQ(BuildScalerChain(&reused, &s->desc), 1);
        ScaleRows(&reused, g.sh, g.sh, 0);
        Scaling fresh;
        fresh.g = g;
        fresh.destinationFormat = format;
        const auto expected = Scale(KernelLevel::Plain, fresh, bytes, {g.sh});
        EXPECT_EQ(FirstDifference(s->destination, expected), -1)
            << g.sw << "x" << g.sh << " to " << g.dw << "x" << g.dh << " format " << format << " seed " << seed;
        EXPECT_NE(s->destination, last) << "pictures of different seeds differ";
        last = s->destination;
        // The next picture comes in other buffers; these ones now hold something else.
        std::fill(s->source.begin(), s->source.end(), uint8_t{0x55});
      }
    }
}

}  // namespace
