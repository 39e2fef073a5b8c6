/*
 * Wraps coded VC-1 pictures in an RCV file and turns such a file back into pictures through
 * ffmpeg. The writer emits a sequence header, then each picture with its size and time, in stream
 * order. The reader decodes to a temporary raw file, splits it and deletes it, leaving in the
 * error text only what counts as a decoding problem.
 */
#include "tests/portable/encoder_coders/vc1_stream_files.h"

#include <cstdio>

#include "tests/portable/encoder_core/picture_driver.h"

namespace {

// Little-endian: 12 becomes 0C 00 00 00.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> MakeRcvFile(const uint8_t* structC, int32_t width, int32_t height, int32_t frameRate,
                                 const std::vector<uint8_t>& stream, const std::vector<RecordingSink::Picture>& pictures) {
  std::vector<uint8_t> out;
  Put32(&out, (static_cast<uint32_t>(pictures.size()) & 0xFFFFFF) | 0xC5000000u);
  Put32(&out, 4);
  out.insert(out.end(), structC, structC + 4);
  Put32(&out, static_cast<uint32_t>(height));
  Put32(&out, static_cast<uint32_t>(width));
  Put32(&out, 12);
  Put32(&out, 0);  // STRUCT_B: level, CBR, HRD buffer
  Put32(&out, 0);  // HRD rate
  Put32(&out, static_cast<uint32_t>(frameRate));
  for (size_t i = 0; i < pictures.size(); ++i) {
    const RecordingSink::Picture& p = pictures[i];
    Put32(&out, static_cast<uint32_t>(p.bytes) | (p.type == 1 ? 0x80000000u : 0));
    // Milliseconds, rounded down: at 15 per second picture 1 gets 66. A rate of zero or less
    // counts as 25.
    Put32(&out, static_cast<uint32_t>(i * 1000 / (frameRate > 0 ? frameRate : 25)));
    out.insert(out.end(), stream.begin() + p.firstByte, stream.begin() + p.firstByte + p.bytes);
  }
  return out;
}

std::vector<YuvPicture> DecodeRcvFile(const std::string& path, int32_t width, int32_t height, std::string* errors) {
  const std::string out = TempPath("vc1_rcv_decoded.yuv");
  RunCommand("ffmpeg -nostdin -v warning -threads 1 -y -f vc1test -i " + path +
                 " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + out,
             errors);
  // The demuxer's end of file is no decoding error; with B pictures the decoder's flush reads
  // it once more ("Last message repeated 1 times").
  const std::string endOfFile = path + ": Input/output error\n";
  const size_t at = errors->find(endOfFile);
  if (at != std::string::npos) {
    const std::string tail = errors->substr(at + endOfFile.size());
    const size_t first = tail.find_first_not_of(' ');
    const bool onlyRepeated = first != std::string::npos && tail.compare(first, 21, "Last message repeated") == 0 &&
                              tail.find('\n') == tail.size() - 1;
    // Erases only when nothing but the repeat line follows, so messages before or after the end of
    // file still reach the caller.
    if (tail.empty() || onlyRepeated) errors->erase(at);
  }
  std::vector<YuvPicture> pictures = SplitYuv420Pictures(ReadFile(out), width, height);
  std::remove(out.c_str());
  return pictures;
}
