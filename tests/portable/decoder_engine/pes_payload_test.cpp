/*
 * Checks how video payloads are picked out of a multiplexed sample, using packets built byte by
 * byte. The helpers assemble packets and join them into samples, and Payloads walks a sample the
 * way a caller would, collecting each payload found. The tests then compare that list with what
 * was put in, or expect it to be empty for malformed packets.
 */
#include "decoder/portable/pes_payload.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A video PES packet of the MPEG-2 form with a PTS and the payload.
Bytes Mpeg2Packet(const Bytes& payload, uint8_t id = 0xE0) {
  Bytes p = {0, 0, 1, id, 0, 0, 0x81, 0x80, 5, 0x21, 0, 1, 0, 1};
  p.insert(p.end(), payload.begin(), payload.end());
  // The length field counts only what follows it, hence the 6 bytes taken off: a 3-byte payload
  // makes a 17-byte packet with length 11.
  const size_t length = p.size() - 6;
  p[4] = static_cast<uint8_t>(length >> 8);
  p[5] = static_cast<uint8_t>(length);
  return p;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Each search resumes at the end reported by the last one, while offset counts from the start of
// the sample, not from the search position.
std::vector<Bytes> Payloads(const Bytes& sample) {
  std::vector<Bytes> out;
  int32_t from = 0, offset = 0, length = 0, end = 0;
  while (FindVideoPesPayload(sample.data(), static_cast<int32_t>(sample.size()), from, &offset, &length, &end)) {
    out.emplace_back(sample.begin() + offset, sample.begin() + offset + length);
    from = end;
  }
  return out;
}

const Bytes kPackHeader = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0x89, 0xC3, 0xF8};
const Bytes kSystemHeader = {0, 0, 1, 0xBB, 0, 6, 0x80, 0, 1, 0x04, 0xE1, 0xFF};

TEST(PesPayload, PackWithSystemHeaderFeedsTheVideoPayload) {
  const Bytes payload = {0, 0, 1, 0xB3, 1, 2, 3};
  EXPECT_EQ(Payloads(Concat({kPackHeader, kSystemHeader, Mpeg2Packet(payload)})),
            std::vector<Bytes>{payload});
}

TEST(PesPayload, EveryVideoPacketOfASampleIsFound) {
  // The audio packet has to be skipped by its length. A scan into its payload would meet a video
  // start code with length 0x0909, or 2313, far more than the sample holds.
  const Bytes a = {1, 2, 3}, b = {4, 5}, audio = {0, 0, 1, 0xE0, 9, 9};  // audio bytes mimic a code
  const Bytes sample = Concat({kPackHeader, Mpeg2Packet(a), kPackHeader, Mpeg2Packet(audio, 0xC0),
                               kPackHeader, Mpeg2Packet(b)});
  EXPECT_EQ(Payloads(sample), (std::vector<Bytes>{a, b}));
}

TEST(PesPayload, Mpeg1FormsOfTheHeader) {
  struct Case {
    Bytes header;
    bool usable;
  };
  const Case cases[] = {
      {{0xFF, 0xFF, 0x0F}, true},                                  // stuffing, no times
      {{0x40, 0x20, 0x21, 0, 1, 0, 1}, true},                      // STD buffer, PTS
      {{0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1}, true},                // PTS and DTS
      {{0xFF, 0xFF}, false},                                       // only stuffing
      {{0x55}, false},                                             // neither form
  };
  for (const Case& c : cases) {
    Bytes p = {0, 0, 1, 0xE0, 0, 0};
    p.insert(p.end(), c.header.begin(), c.header.end());
    const Bytes payload = c.usable ? Bytes{7, 8} : Bytes{};
    p.insert(p.end(), payload.begin(), payload.end());
    // The high length byte can stay 0 because these packets are short: the STD buffer case has 6 +
    // 7 + 2 = 15 bytes, so the length is 9.
    p[5] = static_cast<uint8_t>(p.size() - 6);
    const auto found = Payloads(p);
    if (c.usable) {
      EXPECT_EQ(found, std::vector<Bytes>{payload});
    } else {
      EXPECT_TRUE(found.empty());
    }
  }
}

TEST(PesPayload, RefusedPackets) {
  Bytes zeroLength = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 0};
  EXPECT_TRUE(Payloads(zeroLength).empty());
  Bytes tooLong = Mpeg2Packet({1, 2, 3});
  tooLong[5] += 1;  // one byte more than the sample holds
  EXPECT_TRUE(Payloads(tooLong).empty());
  // The packet declares 3 bytes after its length field, and those are used up before the 9 further
  // header bytes it announces.
  Bytes headerBeyondPacket = {0, 0, 1, 0xE0, 0, 3, 0x80, 0x80, 9};
  EXPECT_TRUE(Payloads(headerBeyondPacket).empty());
  EXPECT_TRUE(Payloads({0, 0, 1}).empty());
  EXPECT_TRUE(Payloads({0, 0, 1, 0xB3, 0, 0, 0, 0}).empty());  // no video packet at all
}

}  // namespace
