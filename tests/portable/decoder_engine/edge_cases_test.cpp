// The stream parser's edge cases in one table: end of stream, field pairing, closed and broken
// GOPs, size changes, the error tolerance, waiting for extensions, stream kinds, caption user
// data, sequence headers from the media type, and the ring's emulation prevention and end code
// (the ring's split start codes, pending times, leading bytes and large samples: ring_test).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "decode_driver.h"
#include "decoder/portable/mpeg2_stream_parser.h"
#include "exact_stream_writer.h"
#include "unit_parser.h"

namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// Gives the offset of the first zero byte of each 00 00 01 code sequence, in ascending order. A
// code whose last byte is cut off is not found.
std::vector<size_t> StartCodes(const std::vector<uint8_t>& s, uint8_t code) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == code) at.push_back(i);
  return at;
}

std::vector<std::vector<uint8_t>> Pictures(const std::vector<uint8_t>& stream, const DecodeOptions& o = {}) {
  std::vector<std::vector<uint8_t>> out;
  for (const DecodedPicture& p : DecodeStream(stream, o).pictures) out.push_back(p.i420);
  return out;
}

// The pictures of ffmpeg's decode, split like the engine's.
std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string& name, const std::vector<uint8_t>& stream,
                                                 size_t frameBytes) {
  // The engine's pictures are compared byte for byte, and inverse transforms differ in rounding,
  // so ffmpeg's is fixed here.
  const std::vector<uint8_t> all = FfmpegDecode(name, stream, "-idct int");
  std::vector<std::vector<uint8_t>> out;
  // A partial picture at the end is dropped, so a short or empty decode shows up as a wrong
  // picture count in the caller's comparison.
  for (size_t i = 0; i + frameBytes <= all.size(); i += frameBytes)
    out.emplace_back(all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(i + frameBytes));
  return out;
}

// The triples give coding type, structure and display place, in decoding order: I0, P3, B1, B2. P3
// is shown last, so it is still held back when the data runs out, and only the end of the stream
// can release it.
AssertionResult EndOfStreamOutputsTheLastReference() {
  const std::vector<uint8_t> s = WriteExactStream(ExactStreamOptions{}, {{1, 3, 0}, {2, 3, 3}, {3, 3, 1}, {3, 3, 2}});
  Mpeg2StreamParser parser;
  StreamParserConfig config{};
  config.errorTolerance = -1;
  if (!parser.Init(&config)) return AssertionFailure() << "Init";
  parser.Feed(s.data(), static_cast<int32_t>(s.size()) - 4, 1, 0);  // without the end code
  std::vector<uint8_t> picture(352 * 288 * 3 / 2);
  std::vector<int32_t> results;
  auto step = [&] {
    int64_t time = 0;
    const StepResult r = parser.Step(&time);
    results.push_back(r);
    // A step that found something is followed by DecodePicture, with a null destination when the
    // step announced no output. The parser is thus driven in strict pairs of calls.
    if (r == kStepReady || r == kStepOutputOnly) parser.DecodePicture(picture.data(), kOutputI420, 352, 0, nullptr);
    else if (r != kStepNeedData) parser.DecodePicture(nullptr, kOutputI420, 0, 0, nullptr);
    return r;
  };
  // Takes everything that can come out before the end is signalled, so the steps recorded after
  // `before` are due to EndOfStream alone.
  while (step() != kStepNeedData) {}
  parser.EndOfStream();
  const size_t before = results.size();
  // The cap of ten steps keeps a parser that does not run dry from hanging the test. The closing
  // kStepNeedData is recorded as well, which is why the output-only step is looked for one place
  // before the last.
  while (step() != kStepNeedData && results.size() < before + 10) {}
  // The end code ends the last B picture; then the P picture comes out alone, then nothing.
  if (results.size() < before + 2 || results[results.size() - 2] != kStepOutputOnly)
    return AssertionFailure() << "steps after the end: " << ::testing::PrintToString(std::vector<int32_t>(results.begin() + static_cast<long>(before), results.end()));
  int64_t time = 0;
  if (parser.Step(&time) != kStepNeedData) return AssertionFailure() << "a further step";
  return AssertionSuccess();
}

// Builds the picture order I, top, top, bottom out of I, top, bottom. Pairing the two top fields,
// or showing the lone one, would change the picture count or the samples.
AssertionResult RepeatedParityStartsANewFirstField() {
  const std::vector<uint8_t> s = WriteExactStream(ExactStreamOptions{}, {{1, 3, 0}, {2, 1, 1}, {2, 2, 1}});
  const std::vector<size_t> at = StartCodes(s, 0x00);
  if (at.size() != 3) return AssertionFailure() << "pictures " << at.size();
  // The top field twice: the first copy waits for a partner that never comes.
  std::vector<uint8_t> twice(s.begin(), s.begin() + static_cast<long>(at[2]));
  // The first part ends just before the bottom field, and the second restarts at the top field, so
  // its bytes appear twice.
  twice.insert(twice.end(), s.begin() + static_cast<long>(at[1]), s.end());
  const auto want = Pictures(s), got = Pictures(twice);
  if (want.size() != 2 || got != want) return AssertionFailure() << got.size() << " pictures, want " << want.size();
  return AssertionSuccess();
}

AssertionResult ClosedGopBPicturesDecodeFromTheIPictureAlone() {
  const std::vector<uint8_t> s = WriteExactStream(
      ExactStreamOptions{}, {{1, 3, 2}, {3, 3, 0}, {3, 3, 1}, {2, 3, 5}, {3, 3, 3}, {3, 3, 4}});
  const auto got = Pictures(s);
  const auto want = FfmpegPictures("edge_closed_gop", s, 352 * 288 * 3 / 2);
  if (got.size() != 6 || got != want) return AssertionFailure() << got.size() << " pictures, ffmpeg " << want.size();
  return AssertionSuccess();
}

// Each stream is decoded alone first, and the joined stream must give the same 5 + 4 pictures.
// Both the last pictures held from the old size and the first ones of the new size are therefore
// checked.
AssertionResult SizeChangeLaysOutTheStoreAgain() {
  const std::vector<uint8_t> a = MakeFfmpegStream("edge_size_a", "-c:v mpeg2video -g 3 -bf 2 -b:v 2M", "352x288", 5);
  const std::vector<uint8_t> b = MakeFfmpegStream("edge_size_b", "-c:v mpeg2video -g 3 -bf 2 -b:v 1M", "176x144", 4);
  std::vector<uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  auto want = Pictures(a);
  const auto second = Pictures(b);
  want.insert(want.end(), second.begin(), second.end());
  const auto got = Pictures(both);
  if (want.size() != 9 || got.size() != want.size()) return AssertionFailure() << got.size() << " pictures, want " << want.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) return AssertionFailure() << "picture " << i << " of " << got[i].size() << " bytes differs";
  return AssertionSuccess();
}

// The table fits a limit on the missing share in percent. Three rows of 18 leave 83.3 % missing,
// over 80, so the picture is hidden; four leave 77.8 % and it is shown. At 100 nothing can exceed
// the limit, and no rows at all exceed 99. With -1 the damaged picture is shown too.
AssertionResult ErrorToleranceHidesBarelyDecodedBPictures() {
  // B picture 1 (display 1) with slices for 3 of its 18 rows (16.7 %) or 4 (22.2 %).
  for (const auto& [rows, tolerance, shown] : std::vector<std::tuple<int32_t, int32_t, size_t>>{
           {3, 80, 3}, {4, 80, 4}, {3, 100, 4}, {3, -1, 4}, {0, 99, 3}}) {
    ExactStreamOptions o;
    o.truncatedPicture = 2;
    o.truncatedRows = rows;
    const std::vector<uint8_t> s = WriteExactStream(o, {{1, 3, 0}, {2, 3, 3}, {3, 3, 1}, {3, 3, 2}});
    DecodeOptions d;
    d.errorTolerance = tolerance;
    const size_t got = DecodeStream(s, d).pictures.size();
    if (got != shown) return AssertionFailure() << rows << " rows at tolerance " << tolerance << ": " << got << " shown";
  }
  return AssertionSuccess();
}

AssertionResult WaitsForThePicturesExtensions() {
  const std::vector<uint8_t> s = MakeFfmpegStream("edge_wait", "-c:v mpeg2video -g 6 -bf 2 -b:v 3M", "352x288", 7);
  const size_t picture = StartCodes(s, 0x00).at(0);
  // Sequence extensions share this start code and come before the first picture, so the search
  // takes the first one after the picture header.
  size_t extension = 0;
  for (size_t e : StartCodes(s, 0xB5))
    if (e > picture) { extension = e; break; }
  Mpeg2StreamParser parser;
  StreamParserConfig config{};
  config.errorTolerance = -1;
  if (!parser.Init(&config)) return AssertionFailure() << "Init";
  // Six bytes are the extension's start code and two bytes of its body, so the data stops inside
  // the extension.
  parser.Feed(s.data(), static_cast<int32_t>(extension + 6), 1, 0);
  int64_t time = 0;
  // Repeated steps without new data must give the same answer; a parser that moved on after the
  // first would fail on a later one.
  for (int i = 0; i < 3; ++i) {
    if (parser.Step(&time) != kStepNeedData) return AssertionFailure() << "did not wait";
  }
  bool pictureKept = false;
  // Unit codes carry the 1 of the start code prefix, so a picture header is 0x100. It has to stay
  // in the list, or the picture would be lost once the rest arrives.
  for (const StartCodeUnit* u = parser.head(); u; u = u->next) pictureKept |= u->code == 0x100;
  if (!pictureKept) return AssertionFailure() << "the picture header was consumed";
  return AssertionSuccess();
}

AssertionResult BrokenLinkDropsTheBPicturesOfTheCut() {
  std::vector<uint8_t> s = MakeFfmpegStream("edge_broken", "-c:v mpeg2video -g 6 -bf 2 -b:v 3M", "352x288", 13);
  const std::vector<size_t> gops = StartCodes(s, 0xB8);
  if (gops.size() < 2) return AssertionFailure() << "GOPs " << gops.size();
  const size_t all = Pictures(s).size();
  // The four start code bytes are followed by a 25-bit time code and the closed_gop bit, which
  // puts this flag at the third highest bit of byte 7.
  s[gops[1] + 7] |= 0x20;  // broken_link
  const size_t broken = Pictures(s).size();
  if (all != 13 || broken != all - 2) return AssertionFailure() << all << " pictures, " << broken << " with broken_link";
  return AssertionSuccess();
}

AssertionResult Mpeg1ReportsKindZero() {
  const std::vector<uint8_t> s = MakeFfmpegStream("edge_m1", "-c:v mpeg1video -g 6 -b:v 1M", "352x288", 2);
  const DecodeRun run = DecodeStream(s, DecodeOptions{});
  const StreamFormat& f = run.format;
  // The format starts out zeroed, where kind and aspect can already look right; haveFormat shows
  // that one was really reported.
  if (!run.haveFormat || f.streamKind != 0 || f.colourMatrix != 5 || f.aspectX != 0 || f.aspectY != 0)
    return AssertionFailure() << "kind " << f.streamKind << " matrix " << f.colourMatrix << " aspect " << f.aspectX << ":" << f.aspectY;
  return AssertionSuccess();
}

AssertionResult ChromaFormatZeroReportsKindTwo() {
  std::vector<uint8_t> s = MakeFfmpegStream("edge_cf0", "-c:v mpeg2video -g 6 -b:v 1M", "352x288", 2);
  // The high four bits after the start code tell the extensions apart, and 1 is the sequence
  // extension. Its chroma_format is bits 2 and 1 of the following byte, which 0xF9 clears while
  // leaving the others.
  for (size_t e : StartCodes(s, 0xB5))
    if ((s[e + 4] >> 4) == 1) s[e + 5] &= 0xF9;  // chroma_format 00
  // The MPEG-2 macroblocks are then read with the variant's syntax: damage, never a fault.
  const DecodeRun run = DecodeStream(s, DecodeOptions{});
  if (!run.haveFormat || run.format.streamKind != 2)
    return AssertionFailure() << "kind " << run.format.streamKind << ", " << run.pictures.size() << " pictures";
  return AssertionSuccess();
}

AssertionResult CaptionUserDataOnlyOfTypeThreeAfterThePictureHeader() {
  MpegPictureDecoder decoder(0);
  decoder.Init();
  auto parse = [&](const std::vector<uint8_t>& bytes, int32_t headerKind) {
    std::vector<uint32_t> words(bytes.size() / 4 + 4, 0);
    // The reader takes 32-bit words with the first byte on top: G, A, 9, 4 become 0x47413934. The
    // spare zero words after the data leave room for reading ahead.
    for (size_t i = 0; i < bytes.size(); ++i) words[i / 4] |= uint32_t{bytes[i]} << (24 - 8 * (i & 3));
    decoder.lastHeaderKind = headerKind;
    decoder.reader.Init(words.data(), static_cast<int32_t>(bytes.size()));
    CaptionBlock block{};
    decoder.ParseUserData(&block);
    return block.length;
  };
  // The low five bits of the byte after the type code give the number of caption triples, here
  // one: FC 41 42.
  std::vector<uint8_t> ga94 = {'G', 'A', '9', '4', 3, 0x40 | 1, 0xFF, 0xFC, 0x41, 0x42, 0xFF, 0};
  if (parse(ga94, 2) == 0) return AssertionFailure() << "type 3 after the picture header";
  if (parse(ga94, 1) != 0) return AssertionFailure() << "user data before the picture header";
  // Only the type code changes from the accepted case, so a refusal can come from nothing else.
  ga94[4] = 4;
  if (parse(ga94, 2) != 0) return AssertionFailure() << "user_data_type_code 4";
  return AssertionSuccess();
}

// Decodes the stream with no sequence header left in it, so the size and the rest of the
// sequence's parameters can come only from the extradata. The pictures must equal those of the
// full stream.
AssertionResult SequenceHeaderFromTheMediaType() {
  const std::vector<uint8_t> s = MakeFfmpegStream("edge_extradata", "-c:v mpeg2video -g 6 -bf 2 -b:v 3M", "352x288", 13);
  // Every sequence header with its extensions goes; the first becomes the extradata.
  std::vector<uint8_t> stripped, extradata;
  const std::vector<size_t> headers = StartCodes(s, 0xB3), gops = StartCodes(s, 0xB8);
  size_t from = 0;
  for (size_t h : headers) {
    // What is cut runs from the sequence header to the next GOP header, which takes the extensions
    // along, or to the end of the stream if no GOP follows.
    size_t gop = s.size();
    for (size_t g : gops)
      if (g > h) { gop = g; break; }
    stripped.insert(stripped.end(), s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(h));
    if (extradata.empty()) extradata.assign(s.begin() + static_cast<long>(h), s.begin() + static_cast<long>(gop));
    from = gop;
  }
  stripped.insert(stripped.end(), s.begin() + static_cast<long>(from), s.end());
  // Guards the test itself: a header left in the stream would let the decode succeed without the
  // extradata.
  if (!StartCodes(stripped, 0xB3).empty() || extradata.empty()) return AssertionFailure() << "stripping";
  DecodeOptions o;
  o.extradata = extradata;
  const auto want = Pictures(s), got = Pictures(stripped, o);
  if (want.size() != 13 || got != want) return AssertionFailure() << got.size() << " pictures, want " << want.size();
  return AssertionSuccess();
}

// The first unit's payload contains 00 00 03 01. Taking out the 03 makes 00 00 01 BB, which looks
// like a start code, so removal must not feed back into the search: there are two units either
// way.
AssertionResult EmulationPreventionRemovedOnlyWhenOn() {
  const uint8_t data[] = {0, 0, 1, 0x09, 0xAA, 0, 0, 3, 1, 0xBB, 0, 0, 1, 0x0A};
  for (const bool on : {true, false}) {
    UnitParser p;
    p.SetEmulationRemoval(on);
    p.Feed(data, sizeof(data), 0, 0);
    const auto units = p.Units();
    if (units.size() != 2) return AssertionFailure() << units.size() << " units, removal " << on;
    const std::vector<uint8_t> want = on ? std::vector<uint8_t>{0xAA, 0, 0, 1, 0xBB}
                                         : std::vector<uint8_t>{0xAA, 0, 0, 3, 1, 0xBB};
    if (p.Bytes(units[0]) != want) return AssertionFailure() << "unit bytes, removal " << on;
  }
  return AssertionSuccess();
}

AssertionResult EndOfStreamAppendsTheEndCodesUnit() {
  // ffmpeg's elementary stream has no sequence end code.
  const std::vector<uint8_t> s = MakeFfmpegStream("edge_end", "-c:v mpeg2video -g 6 -b:v 1M", "352x288", 1);
  if (!StartCodes(s, 0xB7).empty()) return AssertionFailure() << "an end code in the stream";
  Mpeg2StreamParser parser;
  StreamParserConfig config{};
  config.errorTolerance = -1;
  if (!parser.Init(&config)) return AssertionFailure() << "Init";
  parser.Feed(s.data(), static_cast<int32_t>(s.size()), 1, 0);
  const StartCodeUnit* last = nullptr;
  for (const StartCodeUnit* u = parser.head(); u; u = u->next) last = u;
  // Remembers the last code before the end is signalled, so that an end code already present could
  // not pass for the appended one. No step is run, so the fed units stay in the list.
  const uint32_t before = last ? last->code : 0;
  parser.EndOfStream();
  for (const StartCodeUnit* u = parser.head(); u; u = u->next) last = u;
  if (before == 0x1B7 || !last || last->code != 0x1B7) return AssertionFailure() << "last unit " << (last ? last->code : 0);
  return AssertionSuccess();
}

// One row of the table: a check that returns its own failure text, and the name its test is listed
// under.
struct EdgeCase {
  const char* name;
  AssertionResult (*check)();
};

class EdgeCases : public ::testing::TestWithParam<EdgeCase> {};

// EXPECT_TRUE prints the message of a failed AssertionResult, so the checks report their details
// without macros of their own.
TEST_P(EdgeCases, Hold) { EXPECT_TRUE(GetParam().check()); }

// The function at the end makes each row's name part of the test name. GoogleTest accepts only
// letters, digits and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(
    Parser, EdgeCases,
    ::testing::Values(EdgeCase{"end_of_stream_outputs_the_last_reference", EndOfStreamOutputsTheLastReference},
                      EdgeCase{"repeated_parity_starts_a_new_first_field", RepeatedParityStartsANewFirstField},
                      EdgeCase{"closed_gop_b_pictures_decode", ClosedGopBPicturesDecodeFromTheIPictureAlone},
                      EdgeCase{"size_change_lays_out_the_store_again", SizeChangeLaysOutTheStoreAgain},
                      EdgeCase{"error_tolerance_hides_barely_decoded_b_pictures", ErrorToleranceHidesBarelyDecodedBPictures},
                      EdgeCase{"waits_for_the_pictures_extensions", WaitsForThePicturesExtensions},
                      EdgeCase{"broken_link_drops_the_b_pictures_of_the_cut", BrokenLinkDropsTheBPicturesOfTheCut},
                      EdgeCase{"mpeg1_reports_kind_zero", Mpeg1ReportsKindZero},
                      EdgeCase{"chroma_format_zero_reports_kind_two", ChromaFormatZeroReportsKindTwo},
                      EdgeCase{"captions_only_type_three_after_the_picture_header", CaptionUserDataOnlyOfTypeThreeAfterThePictureHeader},
                      EdgeCase{"sequence_header_from_the_media_type", SequenceHeaderFromTheMediaType},
                      EdgeCase{"emulation_prevention_removed_only_when_on", EmulationPreventionRemovedOnlyWhenOn},
                      EdgeCase{"end_of_stream_appends_the_end_codes_unit", EndOfStreamAppendsTheEndCodesUnit}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

}  // namespace
