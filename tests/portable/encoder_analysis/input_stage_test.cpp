// The input stage: every input layout into padded 4:2:0 at every picture-kernel level, YV12 and
// I420 giving identical planes, the blanked borders, and ffmpeg's conversions of one picture as
// a peer where ffmpeg is installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "analysis_fixtures.h"
#include "encoder/core/input_stage.h"
#include "encoder/kernels/kernel_object.h"

namespace {

using analysis_test::MakeParams;
using analysis_test::Plane;

// Planar 4:2:0 reference picture with no row padding: luma rows are width bytes long, chroma rows
// width / 2. The helpers and the expected values index it this way, so both dimensions must be
// even.
struct Yuv420 {
  int32_t width, height;
  std::vector<uint8_t> y, u, v;
};

// Luma comes from the shared texture. The two chroma planes get different ramps, U rising from 60
// to at most 187 and V falling from 200 to no less than 73, so swapped or misplaced chroma shows
// and no value wraps in the cast.
Yuv420 MakePicture(int32_t w, int32_t h) {
  Yuv420 p{w, h, std::vector<uint8_t>(w * h), std::vector<uint8_t>(w * h / 4), std::vector<uint8_t>(w * h / 4)};
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) p.y[r * w + c] = analysis_test::Sample(c, r);
  for (int32_t r = 0; r < h / 2; ++r) {
    for (int32_t c = 0; c < w / 2; ++c) {
      // The index is evaluated as (r * w) / 2 + c, which equals r * (w / 2) + c because w is even.
      p.u[r * w / 2 + c] = static_cast<uint8_t>(60 + ((c * 5 + r * 3) & 127));
      p.v[r * w / 2 + c] = static_cast<uint8_t>(200 - ((c * 3 + r * 7) & 127));
    }
  }
  return p;
}

// The picture as one input buffer of the given layout.
std::vector<uint8_t> Layout(const Yuv420& p, uint32_t fourcc) {
  const int32_t w = p.width, h = p.height;
  std::vector<uint8_t> out;
  if (fourcc == kFourCcUyvy || fourcc == kFourCcYuy2) {
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t c = 0; c < w; c += 2) {
        const uint8_t y0 = p.y[r * w + c], y1 = p.y[r * w + c + 1];
        // Both luma rows of a pair carry the same chroma row, as r / 2 is equal for them.
        // Averaging the pair therefore gives back the original sample, which lets the packed
        // layouts be compared for exact equality with the planar picture.
        const uint8_t u = p.u[(r / 2) * w / 2 + c / 2], v = p.v[(r / 2) * w / 2 + c / 2];
        if (fourcc == kFourCcUyvy) {
          out.insert(out.end(), {u, y0, v, y1});
        } else {
          out.insert(out.end(), {y0, u, y1, v});
        }
      }
    }
    return out;
  }
  // The planar and semi-planar layouts all begin with the tightly packed luma plane and differ in
  // the chroma after it. The last branch takes I420, IYUV and any other code not named here, U
  // before V.
  out = p.y;
  if (fourcc == kFourCcNv12) {
    for (size_t i = 0; i < p.u.size(); ++i) out.insert(out.end(), {p.u[i], p.v[i]});
  } else if (fourcc == kFourCcYv12) {
    out.insert(out.end(), p.v.begin(), p.v.end());
    out.insert(out.end(), p.u.begin(), p.u.end());
  } else {
    out.insert(out.end(), p.u.begin(), p.u.end());
    out.insert(out.end(), p.v.begin(), p.v.end());
  }
  return out;
}

struct Converted {
  std::vector<uint8_t> luma, chroma;  // coded area only, rows of the coded width
  // Indices of the 16-row strips for which ConvertPicture returned true.
  std::vector<int32_t> blankStrips;
};

// Converts a whole picture strip by strip into padded planes, as the picture driver does.
Converted Convert(EncoderParams& params, const std::vector<uint8_t>& input, uint32_t fourcc,
                  const KernelLevel* level = nullptr) {
  const int32_t w = params.derived.codedWidth, h = params.derived.codedHeight;
  Plane luma(w, h, params.derived.padH, params.derived.padV);
  // U and V bytes alternate in one plane, so it keeps the full coded width and halves just the
  // height and the vertical padding. Both planes thus have the same pitch, and the single pitch
  // handed to ConvertPicture fits both.
  Plane chroma(w, h / 2, params.derived.padH, params.derived.padV / 2);
  InputStage stage;
  EXPECT_TRUE(stage.Init(&params, nullptr));
  // The table is replaced after Init, so the requested level is what the conversion runs with.
  // Without a level, the table Init left in place is used.
  if (level) stage.kernels()->table = &PictureKernelsTableFor(*level);
  EncodeFrame frame;
  frame.inputData = input.data();
  // The pitch is counted in samples, not bytes: for the packed layouts DescribeInput turns 64 into
  // 128 bytes, as the chroma mode test checks.
  frame.inputPitch = params.width;
  frame.inputHeight = params.height;
  frame.inputLayout = fourcc;
  frame.progressiveFrame = 1;
  InputDescription d;
  stage.DescribeInput(&d, &frame, params.offsetX, params.offsetY);
  Converted out;
  // Whole strips of 16 luma rows, so the coded height has to be a multiple of 16. Rows beyond the
  // last full strip would keep the zero fill of the plane and still be copied out below.
  for (int32_t r = 0; r < h / 16; ++r) {
    // Source and destination advance together: strip 2 is written from luma row 32 and chroma row
    // 16, and is read from input row offsetY + 32.
    PlaneSet planes{luma.origin + 16 * r * luma.pitch, chroma.origin + 8 * r * chroma.pitch};
    if (stage.ConvertPicture(d, &planes, params.offsetX, params.offsetY + 16 * r, w, 16, luma.pitch)) {
      out.blankStrips.push_back(r);
    }
  }
  // Copies w bytes per row from the unpadded origin, leaving out the side padding, so the result
  // can be compared directly with tightly packed reference planes.
  for (int32_t r = 0; r < h; ++r) out.luma.insert(out.luma.end(), &luma.at(0, r), &luma.at(0, r) + w);
  for (int32_t r = 0; r < h / 2; ++r) {
    out.chroma.insert(out.chroma.end(), &chroma.at(0, r), &chroma.at(0, r) + w);
  }
  return out;
}

// The expected chroma in the form Convert returns it: U first, then V, w bytes for each of the h /
// 2 rows.
std::vector<uint8_t> InterleavedChroma(const Yuv420& p) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < p.u.size(); ++i) out.insert(out.end(), {p.u[i], p.v[i]});
  return out;
}

std::vector<KernelLevel> PictureLevels() {
  std::vector<KernelLevel> levels;
  // Levels this CPU does not allow are left out rather than failed, so how many levels the tests
  // cover depends on the machine.
  for (KernelLevel l : {KernelLevel::Plain, KernelLevel::IntegerSse, KernelLevel::Sse2}) {
    if (VideoKernelLevelAllowed(l, GetCpuFeatureFlags())) levels.push_back(l);
  }
  return levels;
}

const uint32_t kLayouts[] = {kFourCcUyvy, kFourCcYuy2, kFourCcYv12, kFourCcI420, kFourCcIyuv, kFourCcNv12};

// Reads the four bytes of the code in memory order. The explicit length is needed because no
// terminating zero follows them.
std::string Name(uint32_t fourcc) { return std::string(reinterpret_cast<const char*>(&fourcc), 4); }

TEST(InputStage, EveryLayoutGivesThePictureAtEveryLevel) {
  const Yuv420 picture = MakePicture(96, 64);
  for (KernelLevel level : PictureLevels()) {
    for (uint32_t fourcc : kLayouts) {
      // With 32 samples of side padding the destination pitch is 160 while the picture is 96 wide,
      // so a kernel that confused the two pitches would misplace rows.
      EncoderParams p = MakeParams(96, 64, kFormatMpeg2, 32, 16);
      const Converted c = Convert(p, Layout(picture, fourcc), fourcc, &level);
      EXPECT_EQ(c.luma, picture.y) << Name(fourcc) << " " << KernelLevelName(level);
      EXPECT_EQ(c.chroma, InterleavedChroma(picture)) << Name(fourcc) << " " << KernelLevelName(level);
      EXPECT_TRUE(c.blankStrips.empty());
    }
  }
}

TEST(InputStage, Yv12AndI420GiveIdenticalPlanesAtEveryLevel) {
  const Yuv420 picture = MakePicture(64, 48);
  for (KernelLevel level : PictureLevels()) {
    EncoderParams a = MakeParams(64, 48, kFormatMpeg2, 0, 0), b = a;
    const Converted yv12 = Convert(a, Layout(picture, kFourCcYv12), kFourCcYv12, &level);
    const Converted i420 = Convert(b, Layout(picture, kFourCcI420), kFourCcI420, &level);
    EXPECT_EQ(yv12.luma, i420.luma) << KernelLevelName(level);
    EXPECT_EQ(yv12.chroma, i420.chroma) << KernelLevelName(level);
  }
}

TEST(InputStage, BlankedBordersAreBlackAndTheContentStartsAfterThem) {
  const Yuv420 picture = MakePicture(96, 64);
  for (uint32_t fourcc : {kFourCcI420, kFourCcUyvy}) {
    EncoderParams p = MakeParams(96, 64, kFormatMpeg2, 0, 0);
    // The borders leave columns 24 to 71 and luma rows 16 to 47. Strips 0 (rows 0 to 15) and 3
    // (rows 48 to 63) hold no content, while strips 1 and 2 are blanked at the sides alone and
    // must not report blank.
    p.borderX = 24;
    p.borderY = 16;
    const Converted c = Convert(p, Layout(picture, fourcc), fourcc);
    // The strips wholly inside the top and bottom borders report blank.
    EXPECT_EQ(c.blankStrips, (std::vector<int32_t>{0, 3})) << Name(fourcc);
    for (int32_t r = 0; r < 64; ++r) {
      for (int32_t x = 0; x < 96; ++x) {
        const bool content = r >= 16 && r < 48 && x >= 24 && x < 72;
        const uint8_t expected = content ? picture.y[r * 96 + x] : 0;
        ASSERT_EQ(c.luma[r * 96 + x], expected) << Name(fourcc) << " at " << x << "," << r;
      }
    }
    const std::vector<uint8_t> chroma = InterleavedChroma(picture);
    for (int32_t r = 0; r < 32; ++r) {
      for (int32_t x = 0; x < 96; ++x) {
        // The rows are halved but the columns are not: chroma samples 12 to 35 take two bytes
        // each, which again gives bytes 24 to 71. Blank chroma is the neutral 0x80, while blank
        // luma is 0.
        const bool content = r >= 8 && r < 24 && x >= 24 && x < 72;
        ASSERT_EQ(c.chroma[r * 96 + x], content ? chroma[r * 96 + x] : 0x80)
            << Name(fourcc) << " at " << x << "," << r;
      }
    }
  }
}

TEST(InputStage, CodedAreaIsCutOutAtTheOffsets) {
  const Yuv420 picture = MakePicture(128, 64);
  EncoderParams p = MakeParams(96, 32, kFormatMpeg2, 0, 0);
  // MakeParams sets the coded and input sizes alike. Enlarging the input afterwards leaves a 96x32
  // coded area inside a 128x64 picture.
  p.width = 128;
  p.height = 64;
  p.offsetX = 16;
  p.offsetY = 16;
  const Converted c = Convert(p, Layout(picture, kFourCcNv12), kFourCcNv12);
  for (int32_t r = 0; r < 32; ++r) {
    for (int32_t x = 0; x < 96; ++x) ASSERT_EQ(c.luma[r * 96 + x], picture.y[(r + 16) * 128 + x + 16]);
  }
  for (int32_t r = 0; r < 16; ++r) {
    for (int32_t x = 0; x < 48; ++x) {
      // The luma offsets of 16 become 8 in both chroma directions, and the planar chroma rows are
      // 128 / 2 = 64 bytes long.
      ASSERT_EQ(c.chroma[r * 96 + 2 * x], picture.u[(r + 8) * 64 + x + 8]);
      ASSERT_EQ(c.chroma[r * 96 + 2 * x + 1], picture.v[(r + 8) * 64 + x + 8]);
    }
  }
}

TEST(InputStage, PackedChromaModesFollowTheFrameAndFieldFlags) {
  struct Case {
    int32_t progressive, fieldSelection, modeA, modeB;
  };
  const Case cases[] = {
      {1, 0, 2, 2},  // progressive frame: one pass, chroma of row pairs averaged
      {0, 0, 3, 4},  // interlaced frame: field by field, weighted
      {1, 1, 3, 4},  // progressive frame with one field selected
  };
  EncoderParams p = MakeParams(64, 32, kFormatMpeg2, 0, 0);
  InputStage stage;
  ASSERT_TRUE(stage.Init(&p, nullptr));
  // Sized for the packed layouts at two bytes per pixel, which also covers I420. The content does
  // not matter, since just the description is checked.
  std::vector<uint8_t> input(64 * 32 * 2);
  for (const Case& c : cases) {
    for (uint32_t fourcc : {kFourCcUyvy, kFourCcYuy2, kFourCcI420}) {
      EncodeFrame frame;
      frame.inputData = input.data();
      frame.inputPitch = 64;
      frame.inputHeight = 32;
      frame.inputLayout = fourcc;
      frame.progressiveFrame = c.progressive;
      frame.fieldSelection = c.fieldSelection;
      InputDescription d;
      stage.DescribeInput(&d, &frame, 0, 0);
      const bool packed = fourcc != kFourCcI420;
      // The flags select the mode for packed input alone; I420 already has 4:2:0 chroma and stays
      // at mode 2 in all three cases.
      EXPECT_EQ(d.chromaModeA, packed ? c.modeA : 2) << Name(fourcc);
      EXPECT_EQ(d.chromaModeB, packed ? c.modeB : 2) << Name(fourcc);
      EXPECT_EQ(d.lumaSourcePitch, packed ? 128 : 64);
    }
  }
}

TEST(InputStage, OverlayLandsOnEvenPositionsAndIsClippedToItsArea) {
  EncoderParams p = MakeParams(64, 32, kFormatMpeg2, 0, 0);
  InputStage stage;
  ASSERT_TRUE(stage.Init(&p, nullptr));
  Plane luma(64, 32, 32, 2), chroma(64, 16, 32, 1);
  // Laid out as the filter lays out its overlay: pitch width + 16, 16 bytes before each plane,
  // alpha 0 in the 16 bytes after each alpha row, so the widened spans blend nothing there.
  const int32_t ow = 20, oh = 10, opitch = ow + 16;
  // The row pitch is 36: 20 overlay bytes and 16 bytes of alpha 0. The sample value 200 fills the
  // gaps too, so a blend that ignored alpha there would show as non-zero luma.
  std::vector<uint8_t> overlay(16 + opitch * (oh + 1), 200), alpha(16 + opitch * (oh + 1), 0);
  for (int32_t y = 0; y < oh; ++y) {
    for (int32_t x = 0; x < ow; ++x) alpha[16 + y * opitch + x] = 255;
  }
  OverlayDescription o;
  o.width = ow;
  o.height = oh;
  o.pitch = opitch;
  o.x = 21;  // lands at 20, 10
  o.y = 11;
  o.level = 255;
  o.luma = overlay.data() + 16;
  o.chroma = overlay.data() + 16;
  o.lumaAlpha = alpha.data() + 16;
  o.chromaAlpha = alpha.data() + 16;
  stage.BlendOverlay(luma.origin, chroma.origin, 0, 0, 64, 32, luma.pitch, o);
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const bool inside = x >= 20 && x < 40 && y >= 10 && y < 20;
      if (inside) {
        // A lower bound rather than an exact value: 200 blended over 0 at full alpha and level
        // must stay close to 200, but the rounding of the blend is left open.
        ASSERT_GT(luma.at(x, y), 150) << x << "," << y;
      } else {
        ASSERT_EQ(luma.at(x, y), 0) << x << "," << y;
      }
    }
  }
  // Nothing outside the picture rows is touched either.
  for (int32_t x = -32; x < 96; ++x) EXPECT_EQ(luma.origin[-luma.pitch + x], 0);
}

// An overlay whose rows are exactly its width, near the picture's right edge: only its own
// rectangle is read and blended, however the destination is aligned.
TEST(InputStage, OverlayIsBlendedOnlyInsideItsClippedRectangle) {
  EncoderParams p = MakeParams(64, 32, kFormatMpeg2, 0, 0);
  InputStage stage;
  ASSERT_TRUE(stage.Init(&p, nullptr));
  Plane luma(64, 32, 32, 2), chroma(64, 16, 32, 1);
  // Placed at column 58, the 10-column overlay would reach column 67, so the last 4 columns are
  // clipped and 6 remain.
  const int32_t ow = 10, oh = 6;
  // Exact-size buffers: a read outside them is a sanitizer error.
  std::vector<uint8_t> overlay(ow * oh, 200), alpha(ow * oh, 255);
  OverlayDescription o;
  o.width = ow;
  o.height = oh;
  o.pitch = ow;
  o.x = 58;  // lands at 58: columns 58..63, clipped by the picture's right edge at 64
  o.y = 4;
  o.level = 255;
  o.luma = o.chroma = overlay.data();
  o.lumaAlpha = o.chromaAlpha = alpha.data();
  stage.BlendOverlay(luma.origin, chroma.origin, 0, 0, 64, 32, luma.pitch, o);
  // Goes one row above and below the picture and across the whole pitch, from -32 to 95, so a
  // write into the padding is caught. The plane has 2 padding rows, which keeps these reads inside
  // its storage.
  for (int32_t y = -1; y < 33; ++y) {
    for (int32_t x = -32; x < 96; ++x) {
      const bool inside = x >= 58 && x < 64 && y >= 4 && y < 10;
      if (inside) {
        ASSERT_GT(luma.at(x, y), 150) << x << "," << y;
      } else {
        ASSERT_EQ(luma.at(x, y), 0) << x << "," << y;
      }
    }
  }
}

#if defined(_WIN32)
// Makes the ffmpeg comparison skip itself on Windows; the other variant relies on a POSIX shell
// and /dev/null.
bool FfmpegAvailable() { return false; }
#else
bool FfmpegAvailable() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }
#endif

std::vector<uint8_t> FfmpegFrame(const std::string& source, const char* pixelFormat, int32_t w, int32_t h) {
  const char* dir = std::getenv("TMPDIR");
  // The same test runs at several forced levels at once: each call needs a file of its own.
  const std::string path = std::string(dir ? dir : "/tmp") + "/vyx_input_stage_" + pixelFormat + "_" +
                           std::to_string(std::random_device{}()) + ".raw";
  const std::string command = "ffmpeg -v error -y " + source + " -frames:v 1 -pix_fmt " + pixelFormat +
                              " -s " + std::to_string(w) + "x" + std::to_string(h) + " -f rawvideo " + path;
  // A failed command is recorded but does not stop the function. If no file was written, the
  // result is empty, and the caller's size assertion ends the test before the bytes are used.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return bytes;
}

TEST(InputStage, FfmpegFramesInEveryLayoutGiveItsPlanarPicture) {
  if (!FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not available here";
  const int32_t w = 160, h = 96;
  const std::string source = "-f lavfi -i testsrc2=size=160x96:rate=25";
  const std::vector<uint8_t> i420 = FfmpegFrame(source, "yuv420p", w, h);
  // Must hold before the slicing below, which would otherwise step past the end. For 160x96 the
  // size is 23040: luma up to 15360, U up to 19200, then V.
  ASSERT_EQ(i420.size(), static_cast<size_t>(w * h * 3 / 2));
  Yuv420 picture{w, h, {i420.begin(), i420.begin() + w * h},
                 {i420.begin() + w * h, i420.begin() + w * h * 5 / 4},
                 {i420.begin() + w * h * 5 / 4, i420.end()}};
  const std::vector<uint8_t> chroma = InterleavedChroma(picture);
  struct Case {
    uint32_t fourcc;
    std::vector<uint8_t> input;
    bool exactChroma;
  };
  // ffmpeg makes the packed frames from the same source; their chroma went through its own
  // 4:2:2 resampling, so only the luma is exact there.
  const Case cases[] = {
      {kFourCcI420, i420, true},
      {kFourCcYv12, Layout(picture, kFourCcYv12), true},
      {kFourCcNv12, FfmpegFrame(source, "nv12", w, h), true},
      {kFourCcUyvy, FfmpegFrame(source, "uyvy422", w, h), false},
      {kFourCcYuy2, FfmpegFrame(source, "yuyv422", w, h), false},
  };
  for (const Case& c : cases) {
    const bool packed = c.fourcc == kFourCcUyvy || c.fourcc == kFourCcYuy2;
    // Checked before Convert, which reads the input through a bare pointer with no size: 30720
    // bytes for packed frames, 23040 for the others.
    ASSERT_EQ(c.input.size(), static_cast<size_t>(packed ? w * h * 2 : w * h * 3 / 2)) << Name(c.fourcc);
    EncoderParams p = MakeParams(w, h, kFormatMpeg2, 32, 16);
    const Converted out = Convert(p, c.input, c.fourcc);
    EXPECT_EQ(out.luma, picture.y) << Name(c.fourcc);
    if (c.exactChroma) {
      EXPECT_EQ(out.chroma, chroma) << Name(c.fourcc);
    } else {
      int64_t sum = 0;
      for (size_t i = 0; i < chroma.size(); ++i) sum += std::abs(out.chroma[i] - chroma[i]);
      // Mean absolute difference per chroma byte. With 7680 bytes the sum may reach 15360, which
      // tolerates different resampling filters but not swapped or shifted chroma planes in a
      // picture this colourful.
      EXPECT_LE(static_cast<double>(sum) / chroma.size(), 2.0) << Name(c.fourcc);
    }
  }
}

}  // namespace
