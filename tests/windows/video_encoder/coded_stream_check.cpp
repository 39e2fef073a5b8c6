/*
 * Carries an encoder run from collected samples to files on disk, with checks that need no
 * decoder. Concatenate joins the samples into one elementary stream, which the two parsers search
 * for picture headers by start code and WriteCodedRun saves beside a text file of figures.
 * CheckSampleTimes works on the samples themselves, since the joined stream no longer has their
 * times.
 */
#include "tests/windows/video_encoder/coded_stream_check.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

std::string FixtureFolder() {
  const char* folder = std::getenv("VYX_VIDEO_ENCODER_FIXTURE");
  if (folder == nullptr || *folder == 0) return std::string();
  std::string path = "Z:";
  for (const char* p = folder; *p; ++p) path += *p == '/' ? '\\' : *p;
  if (path.back() != '\\') path += '\\';
  return path;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // An empty file still counts as read and leaves an empty vector; a file that cannot be opened
  // returns above with the old contents kept.
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

VideoEncoderSettings SettingsForRealPictures() {
  VideoEncoderSettings s = DefaultVideoEncoderSettings();
  const char* defaults = std::getenv("VYX_VIDEO_ENCODER_DEFAULT_SETTINGS");
  // Text that atoi reads as 0, such as "0" or "yes", has the same effect as an unset variable.
  if (defaults != nullptr && std::atoi(defaults) != 0) return s;
  s.options |= kOptionNoPreprocessing;
  s.deinterlace = kDeinterlaceWeave;
  return s;
}

std::vector<CodedPicture> ParsePictures(const std::vector<uint8_t>& b) {
  std::vector<CodedPicture> pictures;
  // The bound keeps both bytes after the start code readable, so a header cut off at the end is
  // ignored.
  for (size_t i = 0; i + 5 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || b[i + 3] != 0) continue;
    // temporal_reference (10 bits), picture_coding_type (3 bits)
    const uint32_t bits = static_cast<uint32_t>(b[i + 4]) << 8 | b[i + 5];
    // Header bytes 00 50 give 0x0050: shifted right by 6 it is temporal reference 1, and bits 3 to
    // 5 hold 2, a P picture.
    pictures.push_back({static_cast<int32_t>((bits >> 3) & 7), static_cast<int32_t>(bits >> 6)});
    i += 3;
  }
  return pictures;
}

std::vector<CodedPicture> ParseVops(const std::vector<uint8_t>& b) {
  std::vector<CodedPicture> vops;
  for (size_t i = 0; i + 4 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || b[i + 3] != 0xB6) continue;
    // A byte of 0x40 has 01 in its top two bits, so the type is 2.
    vops.push_back({(b[i + 4] >> 6) + 1, -1});
    i += 3;
  }
  return vops;
}

std::vector<uint8_t> Concatenate(const std::vector<ReceivedSample>& samples) {
  std::vector<uint8_t> out;
  for (const ReceivedSample& s : samples) out.insert(out.end(), s.data.begin(), s.data.end());
  return out;
}

std::string CheckSampleTimes(const std::vector<ReceivedSample>& samples, int64_t framePeriod) {
  char text[160];
  int64_t newest = -1;      // the latest time so far: the anchor coded ahead
  int64_t lastBefore = -1;  // the latest time below it
  for (size_t i = 0; i < samples.size(); ++i) {
    const ReceivedSample& s = samples[i];
    if (!(s.flags & AM_SAMPLE_TIMEVALID)) continue;
    if (s.stop != s.start + 1) {
      std::snprintf(text, sizeof text, "sample %u: stop %lld is not start + 1", static_cast<unsigned>(i),
                    static_cast<long long>(s.stop));
      return text;
    }
    // Rounds to the nearest multiple of the period, which must not be 0. With 333667, a start of
    // 333666 gives 333667 and passes, being one unit off.
    const int64_t nearest = (s.start + framePeriod / 2) / framePeriod * framePeriod;
    if (s.start < 0 || s.start - nearest > 1 || nearest - s.start > 1) {
      std::snprintf(text, sizeof text, "sample %u: time %lld is not on the frame grid", static_cast<unsigned>(i),
                    static_cast<long long>(s.start));
      return text;
    }
    // Times 0, 1200000, 400000, 800000 pass: 1200000 becomes newest, then lastBefore climbs from 0
    // to 800000. A second 400000 would fail, no longer being above lastBefore.
    if (s.start > newest) {
      if (newest >= 0) lastBefore = newest;
      newest = s.start;
    } else if (s.start > lastBefore && s.start < newest) {
      lastBefore = s.start;  // a B picture between the last two anchors
    } else {
      std::snprintf(text, sizeof text, "sample %u: time %lld goes back (latest %lld, before it %lld)",
                    static_cast<unsigned>(i), static_cast<long long>(s.start), static_cast<long long>(newest),
                    static_cast<long long>(lastBefore));
      return text;
    }
  }
  return std::string();
}

bool WriteCodedRun(const CodedRunFigures& f, const std::vector<uint8_t>& stream) {
  // Without a fixture folder this is the relative path coded\, under the current directory.
  const std::string folder = FixtureFolder() + "coded\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  std::ofstream es(folder + f.name + "." + f.extension, std::ios::binary);
  es.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  if (!es) return false;
  std::ofstream facts(folder + f.name + ".facts", std::ios::binary);
  facts << "frames_in " << f.framesIn << "\n"
        << "duplicates " << f.duplicates << "\n"
        << "not_dropped " << f.notDropped << "\n"
        << "reference " << (f.reference.empty() ? "-" : f.reference) << "\n"
        << "reference_format " << (f.referenceFormat.empty() ? "-" : f.referenceFormat) << "\n"
        << "size " << f.width << "x" << f.height << "\n"
        << "frame_rate " << (f.frameRate.empty() ? "-" : f.frameRate) << "\n"
        << "decimation " << f.decimation << "\n"
        << "psnr_floor " << f.psnrFloor << "\n"
        << "frame_period " << f.framePeriod << "\n"
        << "samples_timed " << f.sampleTimes.size() << "\n"
        << "sample_times";
  for (int64_t t : f.sampleTimes) facts << " " << t;
  facts << "\n";
  return static_cast<bool>(facts);
}
