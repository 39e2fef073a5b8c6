// The H.264 headers as ffmpeg's trace_headers filter reads them: profile and level, cropping,
// frame and field coding, VUI timing and range, and the numbering fields of each slice.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/portable/encoder_core/picture_driver.h"

namespace {

// Every "name ... = value" line of the trace, values in stream order per name.
std::map<std::string, std::vector<int64_t>> TraceHeaders(const std::string& path) {
  std::string text;
  // With -c copy nothing is decoded or re-encoded, so the trace describes the stream's own
  // headers; -f null discards the copied output.
  RunCommand("ffmpeg -nostdin -v info -i " + path + " -c copy -bsf:v trace_headers -f null -", &text);
  std::map<std::string, std::vector<int64_t>> fields;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("[trace_headers") == std::string::npos) continue;
    // The line is cut after the first ']' to drop the log tag; what follows reads as bit position,
    // name, bits, "=" and value.
    std::istringstream words(line.substr(line.find(']') + 1));
    std::string position, name, bits, equals;
    int64_t value = 0;
    if (!(words >> position >> name >> bits)) continue;
    if (bits == "=") {
      words >> value;  // a field of no bits is not written like this, but be safe
    } else if (!(words >> equals >> value) || equals != "=") {
      // A heading such as "Sequence Parameter Set" fills the first three words but has no "=" and
      // number after them, so it ends here; a shorter one like "Slice Header" already failed
      // above.
      continue;
    }
    fields[name].push_back(value);
  }
  return fields;
}

struct HeaderCase {
  const char* name;
  int32_t width, height, progressive, anchorDistance, gopLength, frames, bitRate;
  // Expected values: profile 66 goes with progressive cases without B pictures, 77 with B pictures
  // or interlaced coding.
  int32_t profile, level, cropBottom;  // cropBottom -1: no cropping
};

class H264Headers : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(H264Headers, TraceShowsTheChosenFields) {
  const HeaderCase& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<YuvPicture> source = MakeSyntheticPictures(c.width, c.height, c.frames);
  DriverConfig config;
  config.format = kFormatH264;
  config.width = c.width;
  config.height = c.height;
  config.frameRateIndex = 6;  // 25 Hz
  config.gopLength = c.gopLength;
  config.anchorDistance = c.anchorDistance;
  config.bitRate = c.bitRate;
  config.progressiveSequence = c.progressive;
  config.statistics = false;
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  const std::string path = TempPath(std::string(c.name) + ".264");
  WriteFile(path, driver.stream());
  auto f = TraceHeaders(path);
  std::string errors;
  // -count_frames makes ffprobe decode the stream to count its pictures. The redirection puts the
  // csv line in a file of its own, apart from the text collected in errors.
  RunCommand("ffprobe -v error -count_frames -show_entries stream=r_frame_rate,nb_read_frames -of csv=p=0 " + path +
                 " > " + path + ".probe",
             &errors);
  const std::vector<uint8_t> probe = ReadFile(path + ".probe");
  std::remove((path + ".probe").c_str());
  std::remove(path.c_str());
  // operator[] creates an empty vector for a name the trace lacks, so an empty trace has to stop
  // here, before element 0 of anything is read.
  ASSERT_FALSE(f["profile_idc"].empty()) << errors;
  EXPECT_EQ(f["profile_idc"][0], c.profile);
  EXPECT_EQ(f["constraint_set0_flag"][0], c.profile == 66 ? 1 : 0);
  EXPECT_EQ(f["constraint_set1_flag"][0], 1);
  EXPECT_EQ(f["level_idc"][0], c.level);
  EXPECT_EQ(f["frame_mbs_only_flag"][0], c.progressive);
  if (!c.progressive) {
    // The syntax carries this flag only when frame_mbs_only_flag is 0, so progressive streams have
    // no value to compare.
    EXPECT_EQ(f["mb_adaptive_frame_field_flag"][0], 1);
  }
  EXPECT_EQ(f["frame_cropping_flag"][0], c.cropBottom >= 0 ? 1 : 0);
  if (c.cropBottom >= 0) {
    EXPECT_EQ(f["frame_crop_bottom_offset"][0], c.cropBottom);
  }
  EXPECT_EQ(f["video_full_range_flag"][0], 0);
  EXPECT_EQ(f["num_units_in_tick"][0], 1000);
  // 50000 / 1000 gives 50 ticks a second, hence the 25 frames a second that ffprobe must report
  // below.
  EXPECT_EQ(f["time_scale"][0], 50000);  // two ticks a frame
  EXPECT_EQ(f["pic_struct_present_flag"][0], 0);
  // One slice per picture.
  ASSERT_EQ(f["slice_type"].size(), static_cast<size_t>(c.frames));
  EXPECT_EQ(std::string(probe.begin(), probe.end()), "25/1," + std::to_string(c.frames) + "\n");
  if (c.anchorDistance == 3 && c.gopLength > 6 && c.frames >= 7) {
    // I P B B P: frame_num 0 1 2 2 2, pic_order_cnt_lsb 0 6 2 4 12.
    const std::vector<int64_t> frameNum(f["frame_num"].begin(), f["frame_num"].begin() + 5);
    const std::vector<int64_t> poc(f["pic_order_cnt_lsb"].begin(), f["pic_order_cnt_lsb"].begin() + 5);
    EXPECT_EQ(frameNum, (std::vector<int64_t>{0, 1, 2, 2, 2}));
    EXPECT_EQ(poc, (std::vector<int64_t>{0, 6, 2, 4, 12}));
  }
  if (c.gopLength == 1) {
    // Every picture an IDR picture, idr_pic_id alternating.
    const std::vector<int64_t> ids(f["idr_pic_id"].begin(), f["idr_pic_id"].begin() + 3);
    // Consecutive IDR pictures must differ in idr_pic_id, or a decoder could take their slices for
    // one picture.
    EXPECT_EQ(ids, (std::vector<int64_t>{0, 1, 0}));
    std::vector<int64_t> idr;
    // The trace lists this field for parameter sets too, so only type 5, the IDR slices, is
    // counted.
    for (int64_t type : f["nal_unit_type"])
      if (type == 5) idr.push_back(type);
    EXPECT_EQ(idr.size(), static_cast<size_t>(c.frames));
  }
}

// 1080 lines are coded as 68 macroblock rows, 1088 lines, leaving 8 to crop: 4 units of two lines
// in progressive 4:2:0, but 2 units of four lines once field coding is allowed. The CIF case at
// 1.5 Mbit/s rises from level 20 to 21 when interlaced, because levels below 2.1 do not allow
// macroblock-adaptive field coding.
INSTANTIATE_TEST_SUITE_P(
    Cases, H264Headers,
    ::testing::Values(HeaderCase{"cif_intra", 352, 288, 1, 1, 1, 3, 1500000, 66, 20, -1},
                      HeaderCase{"cif_ibbp", 352, 288, 1, 3, 12, 8, 1500000, 77, 20, -1},
                      HeaderCase{"cif_low_rate", 352, 288, 1, 1, 12, 3, 700000, 66, 13, -1},
                      HeaderCase{"hd_1080_cropped", 1440, 1080, 1, 1, 12, 2, 8000000, 66, 40, 4},
                      HeaderCase{"sd_576_mbaff", 720, 576, 0, 1, 12, 3, 6000000, 77, 30, -1},
                      HeaderCase{"cif_mbaff_lifted_to_21", 352, 288, 0, 3, 12, 7, 1500000, 77, 21, -1},
                      HeaderCase{"hd_1080_mbaff_cropped", 1440, 1080, 0, 1, 12, 2, 8000000, 77, 40, 2}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

}  // namespace
