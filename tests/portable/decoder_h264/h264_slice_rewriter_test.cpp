// Multi-slice pictures that x264 does not write, made by rewriting the slice headers of an x264
// --slices stream: each slice gets its own deblocking idc (2 included) and offsets, and the
// later pictures select a second picture parameter set, with another chroma QP offset, by id.
// ffmpeg's decode of the rewritten stream is the oracle, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "h264_test_streams.h"

namespace {
// Reads RBSP bits.
class RbspReader {
 public:
  // The vector is held by reference and must outlive the reader; bits past its end read as 0.
  explicit RbspReader(const std::vector<uint8_t>& b) : b_(b) {}
  uint32_t Bits(int32_t n) {
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
      const size_t byte = pos_ >> 3;
      const uint32_t bit = byte < b_.size() ? (b_[byte] >> (7 - (pos_ & 7))) & 1 : 0;
      v = (v << 1) | bit;
      ++pos_;
    }
    return v;
  }
  uint32_t Ue() {
    int32_t zeros = 0;
    while (Bits(1) == 0 && zeros < 32) ++zeros;
    // The bits 00110 have two leading zeros, so the value is 3 + 2 = 5.
    return ((1u << zeros) - 1) + Bits(zeros);
  }
  int32_t Se() {
    const uint32_t k = Ue();
    return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }
  size_t position() const { return pos_; }

 private:
  const std::vector<uint8_t>& b_;
  size_t pos_ = 0;
};

struct Nal {
  uint8_t header;
  std::vector<uint8_t> rbsp;
};

// An RBSP ends in a byte that holds the stop bit and so is not 0, which is why zeros in front of
// the next start code can be cut off without losing payload.
std::vector<Nal> SplitUnits(const std::vector<uint8_t>& s) {
  std::vector<Nal> units;
  size_t i = 0;
  // Gives s.size() when no start code is left, which bounds the last unit and then ends the loop.
  auto next = [&](size_t from) {
    for (size_t k = from; k + 2 < s.size(); ++k)
      if (s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1) return k;
    return s.size();
  };
  i = next(0);
  while (i < s.size()) {
    const size_t start = i + 3;
    size_t end = next(start);
    // The next round must begin at the start code itself, so its position is kept before end moves
    // back over the zeros.
    const size_t following = end;
    while (end > start && s[end - 1] == 0) --end;  // the next start code's leading zeros
    Nal n{s[start], {}};
    int32_t zeros = 0;
    for (size_t k = start + 1; k < end; ++k) {
      // A 3 after two zeros was put in by the escaping. Left in, it would shift the fields behind
      // it by 8 bits.
      if (zeros >= 2 && s[k] == 3) {
        zeros = 0;
        continue;
      }
      n.rbsp.push_back(s[k]);
      zeros = s[k] == 0 ? zeros + 1 : 0;
    }
    units.push_back(std::move(n));
    i = following;
  }
  return units;
}

// The position of the rbsp_stop_one_bit: the last 1 bit of the unit.
size_t StopBit(const std::vector<uint8_t>& rbsp) {
  // Finds the last non-zero byte, then searches it from the lowest bit upwards: 0x58 gives bit 4,
  // counted from the top. A unit without a 1 bit gives 0.
  size_t byte = rbsp.size();
  while (byte > 0 && rbsp[byte - 1] == 0) --byte;
  if (byte == 0) return 0;
  int32_t bit = 7;
  while (!((rbsp[byte - 1] >> (7 - bit)) & 1)) --bit;
  return (byte - 1) * 8 + size_t(bit);
}

// What RewriteSlice needs to step through a slice header. log2PocLsb keeps its default when
// pocType is not 0 and is then not used.
struct SpsFields {
  int32_t log2FrameNum = 4, pocType = 0, log2PocLsb = 4;
};

SpsFields ReadSps(const std::vector<uint8_t>& rbsp) {
  RbspReader r(rbsp);
  SpsFields f;
  const uint32_t profile = r.Bits(8);
  r.Bits(16);
  r.Ue();
  // The High profiles put chroma format and scaling fields before the frame number width, which
  // would misplace the reads below. A failed EXPECT marks the test, but parsing goes on.
  EXPECT_LT(profile, 100u);
  f.log2FrameNum = int32_t(r.Ue()) + 4;
  f.pocType = int32_t(r.Ue());
  if (f.pocType == 0) f.log2PocLsb = int32_t(r.Ue()) + 4;
  EXPECT_NE(f.pocType, 1);
  return f;
}

// The same picture parameter set under another id with another chroma QP offset.
std::vector<uint8_t> RewritePps(const std::vector<uint8_t>& rbsp, int32_t id, int32_t chromaDelta) {
  RbspReader r(rbsp);
  RbspWriter w;
  // The old id is read to get past it and then replaced. The fields after it are copied in stream
  // order, so reads and writes must stay in step.
  r.Ue();
  w.Ue(id);
  w.Ue(r.Ue());
  w.Bits(r.Bits(2), 2);
  EXPECT_EQ(r.Ue(), 0u);
  w.Ue(0);
  w.Ue(r.Ue());
  w.Ue(r.Ue());
  w.Bits(r.Bits(3), 3);
  w.Se(r.Se());
  w.Se(r.Se());
  // The syntax allows -12 to 12, so an offset of 10 raised by 3 is held at 12.
  w.Se(std::max(-12, std::min(12, r.Se() + chromaDelta)));
  // This flag has to be 1, or the slices would have no filter fields for RewriteSlice to exchange.
  const uint32_t deblockControl = r.Bits(1);
  EXPECT_EQ(deblockControl, 1u);
  w.Bits(deblockControl, 1);
  w.Bits(r.Bits(2), 2);
  // 0x68 is nal_ref_idc 3 with unit type 8.
  return w.Unit(0x68);
}

struct SliceEdit {
  int32_t ppsId, idc, alpha, beta;
};

// Copies the header field by field, exchanging the parameter set id and the filter fields. It
// expects frame pictures whose parameter set announces neither a bottom-field POC difference nor
// redundant_pic_cnt: it reads no such fields, and an extra one would misplace whatever follows.
std::vector<uint8_t> RewriteSlice(const Nal& n, const SpsFields& sps, const SliceEdit& e) {
  RbspReader r(n.rbsp);
  RbspWriter w;
  const uint32_t type = n.header & 31, refIdc = (n.header >> 5) & 3;
  w.Ue(r.Ue());  // first_mb_in_slice
  const uint32_t sliceType = r.Ue();
  w.Ue(sliceType);
  r.Ue();
  w.Ue(e.ppsId);
  w.Bits(r.Bits(sps.log2FrameNum), sps.log2FrameNum);
  if (type == 5) w.Ue(r.Ue());
  if (sps.pocType == 0) w.Bits(r.Bits(sps.log2PocLsb), sps.log2PocLsb);
  if (sliceType % 5 == 0) {
    const uint32_t override = r.Bits(1);
    w.Bits(override, 1);
    if (override) w.Ue(r.Ue());
    const uint32_t reorder = r.Bits(1);
    w.Bits(reorder, 1);
    // Without reordering the loop body does not run. Otherwise a command is copied with its
    // operand, and the closing 3 is written before the loop is left.
    for (uint32_t idc = reorder ? r.Ue() : 3; reorder; idc = r.Ue()) {
      w.Ue(idc);
      if (idc == 3) break;
      w.Ue(r.Ue());
    }
  }
  if (refIdc) {
    if (type == 5) {
      w.Bits(r.Bits(2), 2);
    } else {
      const uint32_t adaptive = r.Bits(1);
      // Marking commands are not copied, so the flag must be 0 for the fields after it to be
      // found.
      EXPECT_EQ(adaptive, 0u);
      w.Bits(adaptive, 1);
    }
  }
  w.Se(r.Se());  // slice_qp_delta
  const uint32_t idc = r.Ue();
  // The old idc decides whether old offsets have to be skipped, the new one whether new offsets
  // are written; the two are independent.
  if (idc != 1) {
    r.Se();
    r.Se();
  }
  w.Ue(e.idc);
  if (e.idc != 1) {
    w.Se(e.alpha);
    w.Se(e.beta);
  }
  // The slice data, bit for bit, up to the stop bit.
  const size_t stop = StopBit(n.rbsp);
  for (size_t p = r.position(); p < stop; ++p) w.Bits(r.Bits(1), 1);
  return w.Unit(n.header);
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The name goes into the temporary file names, so calls with the same name overwrite each other's
// files. A failed command gives an empty vector, which the test's size check catches.
std::vector<uint8_t> FfmpegI420(const std::string& name, const std::vector<uint8_t>& stream) {
  const std::string in = ::testing::TempDir() + "/" + name + ".rewritten.264";
  const std::string out = ::testing::TempDir() + "/" + name + ".rewritten.yuv";
  if (FILE* f = std::fopen(in.c_str(), "wb")) {
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
  }
  // Passthrough keeps ffmpeg from duplicating or dropping pictures to hold a frame rate, which
  // would upset the comparison by index.
  const std::string cmd = "ffmpeg -loglevel error -y -threads 1 -i " + in +
                          " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + out;
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadAll(out);
}

// Our decode into I420 at the coded size, every picture the parser shows.
std::vector<std::vector<uint8_t>> DecodeI420(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> pictures;
  StreamParser* parser = nullptr;
  if (!CreateStreamParser(&parser, 4)) return pictures;
  StreamParserConfig config{};
  config.errorTolerance = -1;
  EXPECT_TRUE(parser->Init(&config));
  auto drain = [&] {
    // Steps until the parser asks for data; the guard ends the loop if it does not.
    for (int32_t guard = 0; guard < 10000; ++guard) {
      int64_t time = 0;
      const StepResult r = parser->Step(&time);
      if (r == kStepNeedData) return;
      int32_t w = 0, h = 0;
      parser->GetAlignedSize(&w, &h);
      const bool shows = r == kStepReady || r == kStepOutputOnly;
      // The 64 spare bytes are there during the decode and are cut off before the picture is
      // stored; 352x288 leaves 152064 bytes.
      std::vector<uint8_t> picture(size_t(w) * h * 3 / 2 + 64);
      // The call is made for steps that show nothing as well, with a null target. A picture is
      // kept if the call returns 0 and the step shows one.
      if (parser->DecodePicture(shows ? picture.data() : nullptr, kOutputI420, shows ? w : 0, 0,
                                nullptr) == 0 && shows) {
        picture.resize(size_t(w) * h * 3 / 2);
        pictures.push_back(std::move(picture));
      }
    }
  };
  // Pieces of 3000 bytes cut units at arbitrary places, so the parser has to join them across Feed
  // calls.
  for (size_t i = 0; i < stream.size(); i += 3000) {
    parser->Feed(stream.data() + i, int32_t(std::min<size_t>(3000, stream.size() - i)), i == 0, 0);
    drain();
  }
  // The second drain collects pictures that the parser gives out once it knows the stream has
  // ended.
  parser->EndOfStream();
  drain();
  delete parser;
  return pictures;
}

// The x264 units are rewritten into one stream, which ffmpeg and our decoder then both read. The
// sequence set keeps its content, the picture set is written twice, and the slices get their
// edits.
TEST(SliceRewriter, PerSliceDeblockingAndASecondPictureParameterSetEqualFfmpeg) {
  const int32_t frames = 8;
  const std::vector<uint8_t> x264 =
      MakeX264Stream("rewrite_src", "--profile baseline --ref 2 --slices 4 --keyint 4", "352x288", frames);
  ASSERT_FALSE(x264.empty());
  SpsFields sps;
  std::vector<uint8_t> out;
  int32_t slice = 0, picture = -1;
  for (const Nal& n : SplitUnits(x264)) {
    const uint32_t type = n.header & 31;
    if (type == 7) {
      sps = ReadSps(n.rbsp);
      // The payload already has its stop bit, so it is escaped here by hand; RbspWriter's Unit()
      // would append another.
      out.insert(out.end(), {0, 0, 0, 1, n.header});
      int32_t zeros = 0;
      for (uint8_t b : n.rbsp) {
        // A byte of 0 to 3 after two zeros needs a 3 in front of it: 00 00 01 becomes 00 00 03 01.
        if (zeros >= 2 && b <= 3) {
          out.push_back(3);
          zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
      }
      continue;
    }
    if (type == 8) {
      // Id 0 keeps the chroma offset and id 1 raises it by 3. Both go out before the slices that
      // follow, which may then name either.
      const std::vector<uint8_t> same = RewritePps(n.rbsp, 0, 0);
      out.insert(out.end(), same.begin(), same.end());
      const std::vector<uint8_t> second = RewritePps(n.rbsp, 1, 3);
      out.insert(out.end(), second.begin(), second.end());
      continue;
    }
    if (type == 1 || type == 5) {
      RbspReader peek(n.rbsp);
      // A slice that starts at macroblock 0 opens a picture, so the count goes from -1 to 0 at the
      // first one.
      if (peek.Ue() == 0) ++picture;
      // Slices alternate between the filter everywhere, nowhere and inside the slice only,
      // each with its own offsets; from the second picture on they name the second set.
      const SliceEdit edit{picture >= 1 ? 1 : 0, slice % 3 == 1 ? 2 : (slice % 5 == 3 ? 1 : 0),
                           (slice % 7) - 3, 3 - (slice % 5)};
      // By the rules above, slice 7 gets idc 2 with offsets -3 and 1, slice 8 gets idc 1, for
      // which no offsets are sent, and slice 9 gets idc 0 with -1 and -1. Slice 13 meets both
      // conditions and takes idc 2, because % 3 is tested first.
      ++slice;
      const std::vector<uint8_t> unit = RewriteSlice(n, sps, edit);
      out.insert(out.end(), unit.begin(), unit.end());
      continue;
    }
    if (type == 6 || type == 9 || type == 12) continue;  // SEI, delimiters and filler
    ADD_FAILURE() << "unit type " << type;
  }
  ASSERT_EQ(picture + 1, frames);
  const std::vector<uint8_t> oracle = FfmpegI420("rewrite", out);
  const size_t bytes = 352 * 288 * 3 / 2;
  // The sizes must hold before the loop below, which indexes both decodes by picture.
  ASSERT_EQ(oracle.size(), bytes * frames);
  const std::vector<std::vector<uint8_t>> ours = DecodeI420(out);
  ASSERT_EQ(ours.size(), size_t(frames));
  for (int32_t i = 0; i < frames; ++i) {
    size_t differing = 0;
    // 352 and 288 are multiples of 16, so the coded size equals the picture size and the bytes of
    // the two decodes line up. Counting shows how much of a picture differs.
    for (size_t k = 0; k < bytes; ++k) differing += ours[i][k] != oracle[i * bytes + k];
    EXPECT_EQ(differing, 0u) << "picture " << i;
  }
}
}  // namespace
