// What the Video Encoder's real-picture graph tests share: the input files ffmpeg made before
// the run, and the elementary stream the sink collected, written out with the figures a later
// native step checks with ffmpeg (decoding, frame count, PSNR).
#pragma once
#include <windows.h>
#include <dshow.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filters/video_encoder/video_encoder_filter.h"
#include "tests/doubles/recording_sink.h"

// The folder of the fixtures (VYX_VIDEO_ENCODER_FIXTURE, a Unix path) as a Windows path with a
// trailing separator; empty when the variable is not set.
std::string FixtureFolder();
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

// Settings the engine codes with in this build: the run starts only without the pre-filter and
// with frame coding, so tests take the preset with those two changes. With
// VYX_VIDEO_ENCODER_DEFAULT_SETTINGS=1 the preset is used as it stands.
VideoEncoderSettings SettingsForRealPictures();

struct CodedPicture {
  int32_t type;  // 1 I, 2 P, 3 B
  int32_t temporalReference;
};
// Picture headers in stream order.
std::vector<CodedPicture> ParsePictures(const std::vector<uint8_t>& stream);
// MPEG-4 VOP headers (00 00 01 B6) in stream order: vop_coding_type + 1 as the type (1 I, 2 P,
// 3 B, 4 S); the temporal reference is not kept (-1).
std::vector<CodedPicture> ParseVops(const std::vector<uint8_t>& stream);
std::vector<uint8_t> Concatenate(const std::vector<ReceivedSample>& samples);

// Sample times of a coded stream: each picture's time is its presentation time, so in stream
// order they rise except that a B picture comes after the anchor that follows it. Returns an
// empty string when that holds, else what is wrong.
std::string CheckSampleTimes(const std::vector<ReceivedSample>& samples, int64_t framePeriod);

struct CodedRunFigures {
  std::string name;
  int32_t framesIn = 0;      // samples the source delivered
  long duplicates = 0;       // IAMDroppedFrames::GetNumDropped: pictures coded again for gaps
  long notDropped = 0;       // IAMDroppedFrames::GetNumNotDropped
  std::string reference;     // raw file the decoded pictures are compared with, or empty
  std::string referenceFormat;  // its ffmpeg pixel format
  int32_t width = 0, height = 0;  // of the input, and so of the coded pictures
  std::string frameRate;     // the coded rate as ffprobe gives it ("25/1"), or empty: not checked
  int32_t decimation = 1;    // every n-th picture is coded
  double psnrFloor = 0;      // 0: no comparison
  std::string extension = "m2v";  // of the elementary stream's file
  std::vector<int64_t> sampleTimes;  // start times of the timed samples, in stream order
  int64_t framePeriod = 0;  // of the source, in 100 ns units
};
// Writes <name>.<extension> and <name>.facts into the fixture folder's "coded" subfolder.
bool WriteCodedRun(const CodedRunFigures& figures, const std::vector<uint8_t>& stream);
