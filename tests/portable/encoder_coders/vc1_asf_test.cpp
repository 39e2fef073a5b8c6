// VC-1 streams of the engine in ASF files of the Multiplexer's writer: the Main profile with B
// pictures ("WMV3") and the Advanced profile ("WMVA": codec private data of sequence header and
// entry point, pictures escaped without start codes). ffmpeg decodes every picture of the file
// with -xerror to the engine's reconstruction byte for byte; ffprobe finds the compression, the
// profile, the size and every picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "encoder/core/codec_private_data.h"
#include "filters/multiplexer/engine/asf/asf_writer.h"
#include "filters/multiplexer/engine/mux_engine.h"
#include "filters/multiplexer/engine/mux_worker_loop.h"
#include "tests/portable/encoder_core/paired_psnr.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

// The engine's output in memory: one file, positioned writes patching it in place.
class FileSink final : public MuxBlockSink {
 public:
  uint8_t* GetBuffer(uint32_t) override { return buffer_.data(); }
  uint8_t* DeliverBlock(const MuxBlock& block, uint32_t length) override {
    if (block.Kind == kBlockPositionedWrite) {
      if (file.size() < block.Scr + length) file.resize(block.Scr + length);
      std::memcpy(file.data() + block.Scr, block.Data, length);
    } else {
      file.insert(file.end(), block.Data, block.Data + length);
    }
    return buffer_.data();
  }
  void Flush() override {}
  std::vector<uint8_t> file;

 private:
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);
};

// The coded pictures as the Video Encoder's samples, then the end of the stream.
class PictureQueue final : public MuxSampleSource {
 public:
  struct Unit {
    std::vector<uint8_t> bytes;
    int64_t start;
  };
  MuxQueueEntry Peek(MuxQueuedSample* sample) override {
    if (units.empty()) return ended ? MuxQueueEntry::kEndOfStream : MuxQueueEntry::kNone;
    *sample = {units.front().bytes.data(), static_cast<uint32_t>(units.front().bytes.size()), true,
               units.front().start, 0};
    return MuxQueueEntry::kSample;
  }
  MuxQueueEntry WaitPeek(uint32_t, MuxQueuedSample* sample) override { return Peek(sample); }
  // The end of the stream is an entry of its own, taken like a sample.
  void Pop() override {
    if (units.empty()) {
      ended = false;
    } else {
      units.pop_front();
    }
  }
  std::deque<Unit> units;
  bool ended = false;
};

class VideoOnlyHost final : public MuxWorkerHost {
 public:
  MuxSampleSource& Queue(uint32_t stream) override { return stream == 1 ? video : none; }
  bool IsFramed(uint32_t) override { return true; }
  bool IsStopped() override { return true; }
  void EndStream(uint32_t stream) override { (stream == 1 ? video : none).ended = true; }
  void NotePosition(int64_t) override {}
  void AddTimePair(int64_t, int64_t) override {}
  PictureQueue video, none;
};

struct Vc1AsfCase {
  const char* name;
  int32_t bitRate, rateMode, anchorDistance, frames;
  const char* probe;  // profile and compression as ffprobe gives them
};

class Vc1Asf : public ::testing::TestWithParam<Vc1AsfCase> {};

TEST_P(Vc1Asf, FfmpegDecodesTheAsfFileToTheReconstruction) {
  const Vc1AsfCase& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  constexpr int32_t kWidth = 720, kHeight = 576;
  const std::vector<YuvPicture> source = MakeTestPictures("testsrc2", kWidth, kHeight, c.frames, 25);
  ASSERT_EQ(static_cast<int32_t>(source.size()), c.frames);
  DriverConfig config;
  config.format = kFormatVc1;
  config.width = kWidth;
  config.height = kHeight;
  config.frameRateIndex = 6;
  config.gopLength = 12;
  config.anchorDistance = c.anchorDistance;
  config.bitRate = c.bitRate;
  config.rateMode = c.rateMode;
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));

  VideoOnlyHost host;
  host.none.ended = true;
  int32_t bPictures = 0;
  for (const RecordingSink::Picture& p : driver.sink().pictures) {
    const std::vector<uint8_t>& s = driver.stream();
    host.video.units.push_back({std::vector<uint8_t>(s.begin() + p.firstByte, s.begin() + p.firstByte + p.bytes),
                                10000000 + p.presentationTime});
    bPictures += p.type == 3;
  }
  host.video.ended = true;
  MuxVideoInfo info{};
  info.Width = kWidth;
  info.Height = kHeight;
  info.AspectX = 4;
  info.AspectY = 3;
  info.BitRate = static_cast<uint32_t>(c.bitRate);
  info.FrameRateNum = 25;
  info.FrameRateDen = 1;
  const int32_t n = GetCodecPrivateData(&driver.params(), info.Extra);
  ASSERT_GT(n, 0);
  info.ExtraSize = static_cast<uint32_t>(n);
  FileSink sink;
  MuxEngineParams p{};
  p.HasVideo = 1;
  p.Mode = kMuxModeAsf;
  p.Sink = &sink;
  p.VideoKind = kMuxVideoVc1;
  p.VideoFormat = &info;
  AsfWriter writer([] { return uint64_t{134117568000000000ull}; }, [] { return AsfGuid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}; });
  MuxEngine engine;
  engine.AttachWriter(kMuxModeAsf, &writer);
  ASSERT_EQ(RunMuxWorkerLoop(engine, p, host), MuxWorkerResult::kCompleted);
  ASSERT_FALSE(engine.Failed());
  ASSERT_FALSE(sink.file.empty());
  const std::string path = TempPath(std::string(c.name) + ".asf");
  WriteFile(path, sink.file);

  std::string errors, probeErrors;
  const std::vector<YuvPicture> decoded = DecodePictures(path, kWidth, kHeight, &errors, "-threads 1");
  RunCommand("ffprobe -v error -count_frames -select_streams v -show_entries "
             "stream=codec_tag_string,profile,width,height,nb_read_frames -of csv=p=0 " + path + " > " + path + ".txt",
             &probeErrors);
  const std::vector<uint8_t> probed = ReadFile(path + ".txt");
  if (!std::getenv("VYX_KEEP")) {
    std::remove(path.c_str());
    std::remove((path + ".txt").c_str());
  }
  // ffmpeg's ASF reader takes the payloads' presentation times for decode times, so the raw
  // output's times of a B-picture stream in WMV3 run backwards (its muxer says so); the decoding
  // itself stops at any error (-xerror) and is compared below.
  std::string decodeErrors;
  int32_t backwardTimes = 0;
  for (size_t at = 0; at < errors.size();) {
    const size_t end = errors.find('\n', at);
    const std::string line = errors.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    if (line.find("non monotonically increasing dts to muxer") != std::string::npos) {
      ++backwardTimes;
    } else {
      decodeErrors += line;
    }
    at = end == std::string::npos ? errors.size() : end + 1;
  }
  EXPECT_EQ(decodeErrors, "");
  EXPECT_EQ(std::string(probed.begin(), probed.end()),
            std::string(c.probe) + ",720,576," + std::to_string(c.frames) + "\n");
  const std::vector<YuvPicture>& recon = driver.reconstruction();
  ASSERT_EQ(decoded.size(), recon.size());
  int32_t identical = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    const bool same = decoded[i].y == recon[i].y && decoded[i].u == recon[i].u && decoded[i].v == recon[i].v;
    identical += same;
    EXPECT_TRUE(same) << "picture " << i << ": " << Psnr(decoded[i].y, recon[i].y) << " dB";
  }
  EXPECT_EQ(bPictures > 0, c.anchorDistance > 1);
  std::printf("%s: %zu bytes of ASF, %d B pictures, %d of %zu pictures identical, %.2f dB luma against the source, "
              "%d output times running backwards\n",
              c.name, sink.file.size(), bPictures, identical, decoded.size(), MeasurePairedPsnr(decoded, source).luma,
              backwardTimes);
}

INSTANTIATE_TEST_SUITE_P(Files, Vc1Asf,
                         ::testing::Values(Vc1AsfCase{"vc1_asf_main_m3", 3000000, 0, 3, 13, "Main,WMV3"},
                                           // Above Main's 20 Mbit/s: the Advanced profile.
                                           Vc1AsfCase{"vc1_asf_advanced", 24000000, -12, 1, 8, "Advanced,WMVA"},
                                           Vc1AsfCase{"vc1_asf_advanced_m3", 24000000, -12, 3, 10, "Advanced,WMVA"}),
                         [](const ::testing::TestParamInfo<Vc1AsfCase>& info) { return std::string(info.param.name); });

}  // namespace
