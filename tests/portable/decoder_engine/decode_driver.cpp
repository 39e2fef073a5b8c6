/*
 * Feeds a whole elementary stream to a parser in pieces and gathers the decoded pictures, with
 * ffmpeg at hand to make streams and reference output. DecodeStream sets up the parser, then
 * alternates Feed with a drain that steps until more data is needed. The end of the stream is
 * signalled last and drained once more. Setup problems are reported as test expectations, while
 * the ffmpeg helpers return an empty vector on failure.
 */
#include "decode_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "decoder/h264/h264_stream_parser.h"
#include "decoder/portable/mpeg2_stream_parser.h"
#include "decoder/portable/mpeg4_stream_parser.h"

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

std::vector<uint8_t> MakeFfmpegStream(const std::string& name, const std::string& encodeArgs,
                                      const std::string& size, int32_t frames) {
  // The paths are built from the name alone, so two calls with the same name overwrite each
  // other's files.
  const std::string path = ::testing::TempDir() + "/" + name + ".m2v";
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                           ":rate=25 -frames:v " + std::to_string(frames) + " " + encodeArgs +
                           " -f mpeg2video " + path;
  if (std::system(make.c_str()) != 0) return {};
  return ReadFileBytes(path);
}

std::vector<uint8_t> FfmpegDecode(const std::string& name, const std::vector<uint8_t>& stream,
                                  const std::string& extraArgs) {
  const std::string in = ::testing::TempDir() + "/" + name + ".in.m2v";
  const std::string raw = ::testing::TempDir() + "/" + name + ".yuv";
  if (FILE* f = std::fopen(in.c_str(), "wb")) {
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
  }
  // The extra arguments stand before -i and so apply to the input. Passthrough keeps ffmpeg from
  // repeating or dropping frames to even out the rate, which would break a comparison picture by
  // picture.
  const std::string cmd = "ffmpeg -loglevel error -y -threads 1 " + extraArgs + " -i " + in +
                          " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + raw;
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadFileBytes(raw);
}

DecodeRun DecodeStream(const std::vector<uint8_t>& stream, const DecodeOptions& options) {
  DecodeRun run;
  StreamParser* parser = nullptr;
  EXPECT_TRUE(CreateStreamParser(&parser, options.codecKind));
  if (!parser) return run;
  // The feature word is a member of the concrete parsers and not of the interface, hence the
  // casts. It is set before Init.
  if (auto* mpeg2 = dynamic_cast<Mpeg2StreamParser*>(parser)) mpeg2->featureWord = options.featureWord;
  if (auto* mpeg4 = dynamic_cast<Mpeg4StreamParser*>(parser)) mpeg4->featureWord = options.featureWord;
  if (auto* h264 = dynamic_cast<H264StreamParser*>(parser)) h264->featureWord = options.featureWord;
  StreamParserConfig config{};
  config.errorTolerance = options.errorTolerance;
  config.keepFieldFlags = options.keepFieldFlags;
  config.postFilterMask = options.postFilterMask;
  if (options.accelerator) {
    config.acceleratorMode = options.acceleratorMode;
    config.acceleratorConfig = const_cast<AcceleratorConfig*>(options.accelerator);
  }
  EXPECT_TRUE(parser->Init(&config));
  // The hook, callbacks and extradata come after Init and before the first Feed.
  if (options.afterInit) options.afterInit(parser);
  if (options.callbacks) parser->SetPictureCallbacks(options.callbacks);
  if (!options.extradata.empty())
    parser->SetFormatExtradata(options.extradata.data(), static_cast<int32_t>(options.extradata.size()));
  // The seed fixes how the stream is cut into pieces, so a failing run can be repeated.
  std::mt19937 random(options.seed);
  auto drain = [&] {
    for (;;) {
      int64_t time = 0;
      const StepResult r = parser->Step(&time);
      // Keeps the first format that was available, while lastFormat follows later changes.
      if (!run.haveFormat) run.haveFormat = parser->GetStreamFormat(&run.format);
      parser->GetStreamFormat(&run.lastFormat);
      if (r == kStepNeedData) return;
      int32_t w = 0, h = 0;
      parser->GetAlignedSize(&w, &h);
      run.width = w;
      run.height = h;
      // Other step results still go through DecodePicture, but with a null destination and stride
      // 0, and add nothing to the run.
      const bool shows = (r == kStepReady || r == kStepOutputOnly) && w > 0 && h > 0;
      DecodedPicture picture{};
      const int32_t stride = options.stride ? options.stride : w;
      // The stride counts pixels. At 720 x 576 YUY2 takes 829440 bytes and 4:2:0 takes 622080.
      const size_t bytes = options.outputFormat == kOutputYuy2 ? size_t(2) * stride * h
                                                              : size_t(stride) * h * 3 / 2;
      // Bytes the decoder does not write keep the fill value, so a test can tell them apart.
      if (shows) picture.i420.assign(bytes, options.fill);
      // With an accelerator the pixels do not come back through memory, so run.pictures stays
      // empty.
      if (options.accelerator) {
        parser->DecodePicture(kNoOutputDestination, options.outputFormat, shows ? w : 0, 0,
                              &picture.info);
        continue;
      }
      const int32_t result = parser->DecodePicture(shows ? picture.i420.data() : nullptr,
                                                   options.outputFormat, shows ? stride : 0, 0,
                                                   &picture.info);
      if (shows && result == 0) {
        picture.startTime = time;
        // Copies the captions themselves, so the picture does not depend on what the pointer
        // refers to later.
        if (picture.info.captions) picture.captions = *picture.info.captions;
        run.pictures.push_back(std::move(picture));
      }
    }
  };
  size_t fed = 0;
  for (const DecodeOptions::TimedPiece& piece : options.timedPieces) {
    EXPECT_EQ(parser->Feed(stream.data() + fed, static_cast<int32_t>(piece.length), 1, piece.time), 0);
    fed += piece.length;
    drain();
  }
  // If the timed pieces fall short the expectation fails, and the loop below feeds the remainder.
  if (fed) EXPECT_EQ(fed, stream.size()) << "the timed pieces cover the stream";
  int64_t sample = 0;
  for (size_t done = fed; done < stream.size(); ++sample) {
    // Pieces are 1 to maxPiece bytes, so start codes can be split between two calls. maxPiece must
    // not be 0, as it is the divisor.
    const size_t piece =
        std::min<size_t>(stream.size() - done, 1 + random() % static_cast<uint32_t>(options.maxPiece));
    // Piece 3 gets time 1200000. Without timeEverySample only the first piece is marked as having
    // a valid time.
    EXPECT_EQ(parser->Feed(stream.data() + done, static_cast<int32_t>(piece),
                           options.timeEverySample ? 1 : (sample == 0), 400000 * sample),
              0);
    done += piece;
    drain();
  }
  // The last picture has no following data to complete it, so the parser is told of the end and
  // drained again.
  parser->EndOfStream();
  drain();
  delete parser;
  return run;
}
