// ffmpeg as a peer of the picture converters: the luma of packed 4:2:2 frames converted to NV12,
// and planar 4:2:0 frames (I420, and YV12 with its Cr plane first) to NV12, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_support.h"

namespace {

constexpr int32_t kWidth = 96, kHeight = 32;

#if defined(_WIN32)
bool FfmpegAvailable() { return false; }
#else
bool FfmpegAvailable() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }
#endif

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  // One name per process: two runs of this program at once must not share their files.
  static const std::string tag = std::to_string(std::random_device{}());
  return std::string(dir ? dir : "/tmp") + "/vyx_spk_" + tag + "_" + name;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ffmpeg's NV12 of a raw frame in the given input pixel format.
std::vector<uint8_t> FfmpegNv12(const std::vector<uint8_t>& frame, const char* pixelFormat) {
  const std::string in = TempPath("in.raw"), out = TempPath("out.raw");
  WriteFile(in, frame);
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt " +
                              std::string(pixelFormat) + " -s " + std::to_string(kWidth) + "x" +
                              std::to_string(kHeight) + " -i " + in +
                              " -f rawvideo -pix_fmt nv12 " + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint8_t> result = ReadFile(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return result;
}

TEST(FfmpegPeer, PackedLumaIsByteIdenticalAtEveryModeAndLevel) {
  if (!FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not available here";
  std::mt19937 random(21);
  std::vector<uint8_t> frame(2 * kWidth * kHeight);
  for (uint8_t& b : frame) b = static_cast<uint8_t>(random());
  for (bool uyvy : {true, false}) {
    const std::vector<uint8_t> peer = FfmpegNv12(frame, uyvy ? "uyvy422" : "yuyv422");
    ASSERT_EQ(peer.size(), static_cast<size_t>(kWidth * kHeight * 3 / 2));
    for (KernelLevel level : RunnableLevels(false)) {
      const PictureKernels k = PictureObject(level);
      for (int mode = 0; mode <= 4; ++mode) {
        GuardedBuffer luma(kWidth * kHeight), chroma(kWidth * kHeight);
        const PlaneSet planes{luma.data(), chroma.data()};
        // Mode 1 steps its chroma rows by half the pitch; the luma rows stay contiguous.
        (uyvy ? k.table->ConvertUyvy : k.table->ConvertYuy2)(&k, kHeight, kWidth, 0, kWidth,
                                                             frame.data(), &planes, mode);
        EXPECT_EQ(std::vector<uint8_t>(luma.data(), luma.data() + kWidth * kHeight),
                  std::vector<uint8_t>(peer.begin(), peer.begin() + kWidth * kHeight))
            << (uyvy ? "UYVY" : "YUY2") << " mode " << mode << " " << KernelLevelName(level);
      }
    }
  }
}

TEST(FfmpegPeer, PlanarFramesConvertToTheSameNv12) {
  if (!FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not available here";
  std::mt19937 random(22);
  const int32_t lumaBytes = kWidth * kHeight, chromaBytes = lumaBytes / 4;
  std::vector<uint8_t> i420(lumaBytes + 2 * chromaBytes);
  for (uint8_t& b : i420) b = static_cast<uint8_t>(random());
  const std::vector<uint8_t> peer = FfmpegNv12(i420, "yuv420p");
  ASSERT_EQ(peer.size(), i420.size());
  // YV12 holds the same frame with the Cr plane before the Cb plane.
  std::vector<uint8_t> yv12(i420.begin(), i420.begin() + lumaBytes);
  yv12.insert(yv12.end(), i420.begin() + lumaBytes + chromaBytes, i420.end());
  yv12.insert(yv12.end(), i420.begin() + lumaBytes, i420.begin() + lumaBytes + chromaBytes);
  for (KernelLevel level : RunnableLevels(false)) {
    const PictureKernels k = PictureObject(level);
    for (bool isYv12 : {false, true}) {
      const std::vector<uint8_t>& frame = isYv12 ? yv12 : i420;
      const uint8_t* cb = frame.data() + lumaBytes + (isYv12 ? chromaBytes : 0);
      const uint8_t* cr = frame.data() + lumaBytes + (isYv12 ? 0 : chromaBytes);
      GuardedBuffer nv12(lumaBytes + 2 * chromaBytes);
      k.table->CopyRows(&k, kHeight, kWidth, 0, 0, frame.data(), nv12.data());
      k.table->InterleaveChroma(&k, kHeight / 2, kWidth / 2, 0, 0, cb, cr, nv12.data() + lumaBytes);
      EXPECT_EQ(nv12.Copy(), peer) << (isYv12 ? "YV12 " : "I420 ") << KernelLevelName(level);
      EXPECT_TRUE(nv12.GuardsIntact());
    }
  }
}

}  // namespace
