// ffmpeg as the peer of the video-processing kernels: the five rotation modes against hflip,
// vflip, transpose and their combination on testsrc2 pictures (compared as yuv420p), the
// rounded quarter-turn sizes against ffmpeg's output cropped the same way, the planar repacking
// between YV12, IYUV and NV12, packed luma and RGB24 luma.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "filters/video_transform/kernels/split_nv12_chroma.h"
#include "video_proc_models.h"

using namespace vp_models;

namespace {

#if defined(_WIN32)
// Returning false here makes each test of this suite skip itself on Windows, because the probe
// below relies on a POSIX shell and /dev/null.
bool FfmpegAvailable() { return false; }
#else
bool FfmpegAvailable() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }
#endif

// The tag is drawn once per process, so two runs of the test binary at the same time keep their
// files apart. Within one process a given name always yields the same path, so calls that use the
// same name must follow one another.
std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  static const std::string tag = std::to_string(std::random_device{}());
  return std::string(dir ? dir : "/tmp") + "/vyx_vp_" + tag + "_" + name;
}

// A file that cannot be opened yields an empty vector, not an error, so the callers' comparisons
// have to catch it.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before ffmpeg is started on it.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Runs one ffmpeg command and returns the raw bytes it wrote. A failed command is recorded as a
// test failure but execution goes on, since ASSERT_EQ cannot be used in a function that returns a
// value; the result may then be empty.
std::vector<uint8_t> Ffmpeg(const std::string& arguments) {
  const std::string out = TempPath("out.raw");
  const std::string command = "ffmpeg -v error -y " + arguments + " -f rawvideo " + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint8_t> result = ReadFile(out);
  std::remove(out.c_str());
  return result;
}

std::string SizeArg(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// testsrc2's first picture in the given pixel format.
std::vector<uint8_t> TestPicture(int32_t w, int32_t h, const char* pixelFormat) {
  // The lavfi device generates the picture, so no input file is needed, and one frame is requested
  // because the callers expect exactly one picture's bytes.
  return Ffmpeg("-f lavfi -i testsrc2=size=" + SizeArg(w, h) + ":rate=25 -frames:v 1 -pix_fmt " +
                pixelFormat);
}

// A raw picture through an ffmpeg filter chain, out as the given pixel format.
std::vector<uint8_t> Filtered(const std::vector<uint8_t>& picture, const char* inFormat, int32_t w,
                              int32_t h, const std::string& chain, const char* outFormat,
                              const std::string& extra = "") {
  // The input name must differ from the out.raw used inside Ffmpeg, as ffmpeg reads one file while
  // writing the other.
  const std::string in = TempPath("in.raw");
  WriteFile(in, picture);
  // The extra options stand after -i and so apply to the output. An empty chain leaves out -vf
  // altogether, and the command is then a plain pixel format conversion.
  std::vector<uint8_t> result =
      Ffmpeg("-f rawvideo -pix_fmt " + std::string(inFormat) + " -s " + SizeArg(w, h) + " -i " + in +
             " " + extra + (chain.empty() ? "" : " -vf " + chain) + " -pix_fmt " + outFormat);
  std::remove(in.c_str());
  return result;
}

// NV12 to yuv420p, by hand (the peer comparison must not run through the code it checks).
std::vector<uint8_t> Nv12ToI420(const std::vector<uint8_t>& nv12, int32_t w, int32_t h) {
  std::vector<uint8_t> out(nv12.begin(), nv12.begin() + w * h);
  const uint8_t* c = nv12.data() + w * h;
  // The first pass takes the even chroma bytes (Cb) and the second the odd ones (Cr), giving
  // planar order Y, U, V. For 720x480 that is 345600 luma bytes followed by two planes of 86400.
  for (int plane = 0; plane < 2; ++plane)
    for (int32_t i = 0; i < w * h / 4; ++i) out.push_back(c[2 * i + plane]);
  return out;
}

// Indexed by rotation mode; the order has to match the function array in OurRotation, or a kernel
// would be compared with the wrong filter.
const char* const kChains[] = {"", "hflip", "vflip", "transpose=clock", "hflip,vflip",
                               "transpose=cclock"};

std::vector<uint8_t> OurRotation(const VideoProcKernels& k, const std::vector<uint8_t>& nv12,
                                 int32_t w, int32_t h, int mode, int32_t outW, int32_t outH) {
  std::vector<uint8_t> out(static_cast<size_t>(outW) * outH * 3 / 2);
  const uint8_t* planes[2] = {nv12.data(), nv12.data() + w * h};
  const VideoProcKernelsTable& t = *k.table;
  // Slot 0 is null because mode 0 has no kernel here; callers must pass 1 to 5.
  const RotateFn fn[] = {nullptr, t.FlipHorizontal, t.FlipVertical, t.Rotate90, t.Rotate180,
                         t.Rotate90Counter};
  // Heights come before widths for both source and output. They are all integers, so exchanging
  // them would compile without complaint.
  fn[mode](&k, planes, out.data(), out.data() + outW * outH, h, w, w, outH, outW, outW);
  return out;
}

TEST(FfmpegPeer, RotationModesEqualFfmpegsFilters) {
  if (!FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not available here";
  const int32_t w = 720, h = 480;
  const std::vector<uint8_t> nv12 = TestPicture(w, h, "nv12");
  // The kernels and Nv12ToI420 index by w and h without looking at the vector's size, so a short
  // picture has to stop the test here: 720 * 480 * 3 / 2 = 518400 bytes.
  ASSERT_EQ(nv12.size(), static_cast<size_t>(w * h * 3 / 2));
  for (int mode = 1; mode <= 5; ++mode) {
    const bool turned = mode == 3 || mode == 5;
    const int32_t outW = turned ? h : w, outH = turned ? w : h;
    // The peer is made once per mode and shared by the levels, so the levels must also agree with
    // one another byte for byte.
    const std::vector<uint8_t> peer = Filtered(nv12, "nv12", w, h, kChains[mode], "yuv420p");
    for (KernelLevel level : Levels()) {
      VideoProcKernels k(&VideoProcKernelsTableFor(level));
      EXPECT_EQ(Nv12ToI420(OurRotation(k, nv12, w, h, mode, outW, outH), outW, outH), peer)
          << kChains[mode] << " " << LevelName(level);
    }
  }
}

TEST(FfmpegPeer, RoundedQuarterTurnsEqualFfmpegCropped) {
  if (!FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not available here";
  // Turned, 722x482 becomes 482x722; rounding the width down to a multiple of 16 and the height to
  // a multiple of 4 gives 480x720. The crop at 0:0 means the surplus must be lost at the right and
  // bottom of the turned picture.
  const int32_t w = 722, h = 482, outW = 480, outH = 720;
  const std::vector<uint8_t> nv12 = TestPicture(w, h, "nv12");
  for (int mode : {3, 5}) {
    const std::vector<uint8_t> peer =
        Filtered(nv12, "nv12", w, h, std::string(kChains[mode]) + ",crop=480:720:0:0", "yuv420p");
    for (KernelLevel level : Levels()) {
      VideoProcKernels k(&VideoProcKernelsTableFor(level));
      EXPECT_EQ(Nv12ToI420(OurRotation(k, nv12, w, h, mode, outW, outH), outW, outH), peer)
          << kChains[mode] << " " << LevelName(level);
    }
  }
}

TEST(FfmpegPeer, PlanarRepackingEqualsFfmpegs) {
  if (!FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not available here";
  const int32_t w = 720, h = 480, lumaBytes = w * h, quarter = w * h / 4;
  const std::vector<uint8_t> i420 = TestPicture(w, h, "yuv420p");
  const std::vector<uint8_t> peerNv12 = Filtered(i420, "yuv420p", w, h, "", "nv12");
  std::vector<uint8_t> yv12(i420.begin(), i420.begin() + lumaBytes);
  // YV12 stores Cr before Cb, so the last quarter of the I420 picture (from byte 432000) goes in
  // ahead of the one that starts at byte 345600.
  yv12.insert(yv12.end(), i420.begin() + lumaBytes + quarter, i420.end());
  yv12.insert(yv12.end(), i420.begin() + lumaBytes, i420.begin() + lumaBytes + quarter);
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    // Both layouts carry the same samples, so a single NV12 peer serves for both.
    for (int32_t code : {kFormatIyuv, kFormatYv12}) {
      PictureDesc d{};
      d.sourceStride = w, d.sourceBufferHeight = h, d.sourceFormat = code;
      // Success is 0 here but 1 for ConvertIntoStage below. The planes read afterwards are those
      // this call stored in the descriptor.
      ASSERT_EQ(SetPicturePlanes(code == kFormatIyuv ? i420.data() : yv12.data(), &d), 0);
      std::vector<uint8_t> nv12(lumaBytes * 3 / 2);
      k.table->CopyPlane(&k, nv12.data(), d.sourcePlanes[0], w, w, w, h);
      ASSERT_EQ(ConvertIntoStage(&k, code, d.sourcePlanes, nv12.data(), nv12.data() + lumaBytes, w,
                                 w, 0, w, h), 1);
      EXPECT_EQ(nv12, peerNv12) << (code == kFormatIyuv ? "IYUV" : "YV12") << " " << LevelName(level);
    }
    // NV12 to YV12: the luma copied, the chroma split into Cr then Cb planes.
    std::vector<uint8_t> out(lumaBytes * 3 / 2);
    k.table->CopyPlane(&k, out.data(), peerNv12.data(), w, w, w, h);
    // The first destination receives Cb, which in YV12 is the second chroma plane, hence the extra
    // quarter on the first pointer.
    k.table->SplitNv12Chroma(out.data() + lumaBytes + quarter, out.data() + lumaBytes,
                             peerNv12.data() + lumaBytes, w, w / 2, w, h / 2);
    EXPECT_EQ(out, yv12) << LevelName(level);
  }
}

TEST(FfmpegPeer, PackedLumaEqualsFfmpegs) {
  if (!FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not available here";
  const int32_t w = 720, h = 480;
  for (bool uyvy : {false, true}) {
    const char* format = uyvy ? "uyvy422" : "yuyv422";
    const std::vector<uint8_t> packed = TestPicture(w, h, format);
    std::vector<uint8_t> peer = Filtered(packed, format, w, h, "", "nv12");
    // Only the luma plane is kept, the first 345600 bytes; the chroma the kernels write is not
    // compared.
    peer.resize(w * h);
    for (KernelLevel level : Levels()) {
      VideoProcKernels k(&VideoProcKernelsTableFor(level));
      // The luma must come out the same whichever of these codes is passed.
      for (int code : {0, 2, 3, 4}) {
        std::vector<uint8_t> luma(w * h), chroma(w * h / 2);
        uint8_t* const planes[2] = {luma.data(), chroma.data()};
        (uyvy ? k.table->ConvertPackedB : k.table->ConvertPackedA)(&k, h, w, 0, w, packed.data(),
                                                                   planes, code);
        EXPECT_EQ(luma, peer) << format << " code " << code << " " << LevelName(level);
      }
    }
  }
}

TEST(FfmpegPeer, RgbLumaWithinOneOfFfmpegAndChromaByTheRule) {
  if (!FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not available here";
  const int32_t w = 720, h = 480;
  const std::vector<uint8_t> bgr = TestPicture(w, h, "bgr24");
  const std::vector<uint8_t> peer =
      Filtered(bgr, "bgr24", w, h, "scale=out_color_matrix=bt601:out_range=tv", "gray",
               "-sws_flags accurate_rnd+bitexact");
  ASSERT_EQ(peer.size(), static_cast<size_t>(w * h));
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    std::vector<uint8_t> luma(w * h), chroma(w * h / 2);
    k.table->RgbToYuv420(&k, bgr.data(), luma.data(), chroma.data(), w, h, 3 * w, w, 24, 6 * w, 3 * w);
    int worst = 0;
    // Collecting the largest difference gives one result per level rather than a failure for each
    // pixel.
    for (int32_t i = 0; i < w * h; ++i) worst = std::max(worst, std::abs(luma[i] - peer[i]));
    EXPECT_LE(worst, 1) << LevelName(level);
    for (int32_t r = 0; r < h / 2; ++r)
      for (int32_t x = 0; x < w; x += 2) {
        // p is the left pixel of a 2x2 block and q the one below it. The right-hand column takes
        // no part in the chroma rule. For r = 1, x = 2 the byte offset is (1440 + 2) * 3 = 4326.
        const uint8_t* p = bgr.data() + (2 * r * w + x) * 3;
        const uint8_t* q = p + 3 * w;
        // The two rows are averaged per component with halves rounded up, so 10 and 13 give 12.
        // Bytes lie in the order B, G, R.
        const int b = (p[0] + q[0] + 1) >> 1, g = (p[1] + q[1] + 1) >> 1, rr = (p[2] + q[2] + 1) >> 1;
        ASSERT_EQ(chroma[r * w + x], ModelRgbCb(rr, g, b));
        ASSERT_EQ(chroma[r * w + x + 1], ModelRgbCr(rr, g, b));
      }
  }
}

}  // namespace
