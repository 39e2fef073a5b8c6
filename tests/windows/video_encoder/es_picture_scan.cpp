/*
 * Walks an elementary stream from one start code to the next and files each header under the
 * picture it belongs to. ScanElementaryStream keeps a pointer to the picture whose headers are
 * being read, and extensions and user data go there. CaptionPairsOf then decodes the user data of
 * one such picture.
 */
#include "tests/windows/video_encoder/es_picture_scan.h"

namespace {

// Position of the next start code prefix at or after `from`, or the stream size.
size_t NextStartCode(const std::vector<uint8_t>& es, size_t from) {
  // Stopping three bytes early ensures that the code byte after a returned prefix exists.
  for (size_t i = from; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) return i;
  return es.size();
}

}  // namespace

ScannedStream ScanElementaryStream(const std::vector<uint8_t>& es) {
  ScannedStream out;
  ScannedPicture* current = nullptr;
  for (size_t at = NextStartCode(es, 0); at < es.size();) {
    const size_t next = NextStartCode(es, at + 3);
    const uint8_t code = es[at + 3];
    const uint8_t* p = es.data() + at + 4;
    const size_t n = next - (at + 4);
    if (code == 0xB3) {
      ++out.sequenceHeaders;
      current = nullptr;
    } else if (code == 0xB8) {
      // User data after a group header belongs to the group, so it must not reach the previous
      // picture.
      current = nullptr;
    } else if (code == 0x00 && n >= 2) {
      ScannedPicture picture;
      picture.temporalReference = (p[0] << 2) | (p[1] >> 6);
      picture.type = (p[1] >> 3) & 7;
      out.pictures.push_back(picture);
      // Taken afresh after each push_back, because growth of the vector can move the pictures.
      current = &out.pictures.back();
    } else if (code == 0xB5 && n >= 1) {
      const int id = p[0] >> 4;
      if (id == 1 && n >= 2) {
        out.progressiveSequence = (p[1] >> 3) & 1;
      } else if (id == 8 && current != nullptr && n >= 4) {
        current->hasCodingExtension = true;
        current->topFieldFirst = (p[3] >> 7) & 1;
        current->repeatFirstField = (p[3] >> 1) & 1;
        current->progressiveFrame = n >= 5 && ((p[4] >> 7) & 1);
      }
    } else if (code == 0xB2 && current != nullptr) {
      // A later block before the first slice replaces an earlier one.
      current->userData.assign(p, p + n);
    } else if (code >= 0x01 && code <= 0xAF) {
      current = nullptr;  // slices: the picture's headers are over
    }
    at = next;
  }
  return out;
}

std::vector<uint16_t> CaptionPairsOf(const std::vector<uint8_t>& u) {
  std::vector<uint16_t> pairs;
  if (u.size() >= 7 && u[0] == 'G' && u[1] == 'A' && u[2] == '9' && u[3] == '4' && u[4] == 0x03) {
    const int count = u[5] & 0x1F;
    for (int i = 0; i < count && 7 + 3 * i + 2 < static_cast<int>(u.size()); ++i) {
      const uint8_t marker = u[7 + 3 * i];
      // Marker 0xFC has the valid bit 0x04 and type 0, so its pair is kept; 0xFD is type 1 and is
      // skipped.
      if ((marker & 0x04) && (marker & 0x03) == 0) pairs.push_back(static_cast<uint16_t>(u[8 + 3 * i] << 8 | u[9 + 3 * i]));
    }
  } else if (u.size() >= 2 && u[0] == 0x11 && u[1] >= 2 && u[1] <= u.size()) {
    // The length byte counts itself and the 0x11: a length of 6 yields two pairs, at offsets 2 and
    // 4.
    for (size_t i = 2; i + 1 < u[1]; i += 2) pairs.push_back(static_cast<uint16_t>(u[i] << 8 | u[i + 1]));
  }
  return pairs;
}
