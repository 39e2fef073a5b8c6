/*
 * Loads a whole AVI file into memory and extracts the first video stream's format and chunks.
 * ReadAviVideo checks the RIFF header, then a single Walker recurses through the nested lists,
 * keeping its stream counters across levels. Stream headers must come before the picture data,
 * because chunk ids are matched against the stream number found there.
 */
#include "tests/windows/video_decoder/avi_video_chunks.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
bool Is(const uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

struct Walker {
  const std::vector<uint8_t>& file;
  AviVideo* video;
  int32_t videoStream = -1, streamIndex = -1;
  bool inVideoStrl = false;

  // The chunks between begin and end (a list's contents).
  void Walk(size_t begin, size_t end) {
    size_t at = begin;
    while (at + 8 <= end) {
      const uint8_t* id = file.data() + at;
      const size_t size = Le32(id + 4);
      const size_t body = at + 8;
      // A chunk overrunning its list ends only that list's walk; chunks already gathered stay.
      if (body + size > end) return;
      if (Is(id, "LIST") && size >= 4) {
        const uint8_t* kind = file.data() + body;
        if (Is(kind, "strl")) {
          ++streamIndex;
          inVideoStrl = false;
        }
        // Every list is entered, whatever its kind, past its four-byte kind code.
        Walk(body + 4, body + size);
      } else if (Is(id, "avih") && size >= 4) {
        video->microsecondsPerFrame = Le32(file.data() + body);
      } else if (Is(id, "strh") && size >= 4) {
        // A later video stream leaves this false, so its strf cannot replace the first one's.
        inVideoStrl = Is(file.data() + body, "vids") && videoStream < 0;
        if (inVideoStrl) videoStream = streamIndex;
      } else if (Is(id, "strf") && inVideoStrl) {
        video->format.assign(file.begin() + body, file.begin() + body + size);
      } else if (videoStream >= 0 && id[0] == '0' + videoStream / 10 && id[1] == '0' + videoStream % 10 &&
                 id[2] == 'd' && (id[3] == 'c' || id[3] == 'b')) {
        video->chunks.emplace_back(file.begin() + body, file.begin() + body + size);
      }
      // Chunks are padded to even length: a 5-byte body at 20 puts the next chunk at 26.
      at = body + size + (size & 1);
    }
  }
};

}  // namespace

bool ReadAviVideo(const std::string& path, AviVideo* video) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  *video = AviVideo{};
  if (file.size() < 12 || !Is(file.data(), "RIFF") || !Is(file.data() + 8, "AVI ")) return false;
  Walker walker{file, video};
  walker.Walk(12, file.size());
  return !video->format.empty() && !video->chunks.empty();
}
