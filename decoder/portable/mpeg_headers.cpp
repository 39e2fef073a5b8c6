// The MPEG-1/2 header parsers: they fill the picture decoder's fields and refuse what the
// decoder cannot decode.
#include <cstdint>
#include <cstring>

#include "decoder/portable/mpeg_code_tables.h"
#include "decoder/portable/mpeg_picture_decoder.h"

namespace {
// Indexed by the 4-bit frame rate code, in 100 ns units: code 3 (25 Hz) gives 400000, which is 40
// ms. Codes 0 and 9 to 15 take the value of code 4 (29.97 Hz), so every 4-bit value has an entry.
constexpr int32_t kFrameDurations[16] = {333667, 417083, 416667, 400000, 333667, 333333,
                                         200000, 166833, 166667, 333667, 333667, 333667,
                                         333667, 333667, 333667, 333667};

// The 64 weights of 8 bits are checked for as a whole, so a false return leaves the matrix
// unwritten. They arrive in zigzag order whatever scan the pictures use, and are stored in raster
// order.
bool ReadMatrix(BitReader& r, uint16_t* matrix) {
  if (r.BitsLeft() < 512) return false;
  const MpegDecodeTables& t = GetMpegDecodeTables();
  for (int32_t k = 0; k < 64; ++k) matrix[t.scan[0][k]] = static_cast<uint16_t>(r.ReadBits(8));
  return true;
}
}  // namespace

void MpegPictureDecoder::BuildDequantTables() {
  // Products are formed per coefficient; only a zero weight (refused by the standard) needs
  // mending, since it would make every coefficient vanish.
  for (int32_t i = 0; i < 64; ++i) {
    if (!intraMatrix[i]) intraMatrix[i] = 1;
    if (!nonIntraMatrix[i]) nonIntraMatrix[i] = 1;
  }
}

// Everything is read into locals and the members are written only at the end, so a truncated
// header leaves the previous sequence's values in place. The 64 bits asked for are 62 of fixed
// fields and the two matrix flags.
bool MpegPictureDecoder::ParseSequenceHeader() {
  BitReader& r = reader;
  if (r.BitsLeft() < 64) return false;
  const int32_t width = static_cast<int32_t>(r.ReadBits(12));
  const int32_t height = static_cast<int32_t>(r.ReadBits(12));
  const int32_t aspect = static_cast<int32_t>(r.ReadBits(4));
  const int32_t rate = static_cast<int32_t>(r.ReadBits(4));
  const int32_t bitRate = static_cast<int32_t>(r.ReadBits(18));
  r.SkipBits(1 + 10 + 1);
  if (!width || !height) return false;
  uint16_t intra[64], nonIntra[64];
  const MpegDecodeTables& t = GetMpegDecodeTables();
  if (r.ReadBit()) {
    if (!ReadMatrix(r, intra)) return false;
  } else {
    for (int32_t i = 0; i < 64; ++i) intra[i] = t.defaultIntraMatrix[i];
  }
  // The first check covers this flag only when no intra matrix came before it, hence the new test.
  // A missing flag counts as 0 and gives the flat matrix of 16.
  if (r.BitsLeft() >= 1 && r.ReadBit()) {
    if (!ReadMatrix(r, nonIntra)) return false;
  } else {
    for (uint16_t& w : nonIntra) w = 16;
  }
  // A new header lifts an earlier refusal; the sequence extension that follows may set it again.
  refusedSequence = 0;
  displayWidth = width;
  displayHeight = height;
  aspectRatioInformation = aspect;
  frameDuration = kFrameDurations[rate];
  bitRateValue = bitRate;
  this->bitRate = bitRate * 400;
  // ParseUserData accepts data only while this is 2, so user data between here and the next
  // picture header is turned down.
  lastHeaderKind = 0;
  std::memcpy(intraMatrix, intra, sizeof(intra));
  std::memcpy(nonIntraMatrix, nonIntra, sizeof(nonIntra));
  BuildDequantTables();
  return true;
}

// Completes the values of the preceding sequence header: the bit rate and the aspect ratio below
// are computed from what ParseSequenceHeader stored.
bool MpegPictureDecoder::ParseSequenceExtension() {
  BitReader& r = reader;
  if (r.BitsLeft() < 40) return false;
  const int32_t profile = static_cast<int32_t>(r.ReadBits(8));
  const int32_t progressive = static_cast<int32_t>(r.ReadBit());
  const int32_t chroma = static_cast<int32_t>(r.ReadBits(2));
  const int32_t hExt = static_cast<int32_t>(r.ReadBits(2));
  const int32_t vExt = static_cast<int32_t>(r.ReadBits(2));
  const int32_t rateExt = static_cast<int32_t>(r.ReadBits(12));
  // Set ahead of the refusal test, so even a refused sequence no longer counts as MPEG-1.
  streamKind = 1;
  // 4:2:2 and 4:4:4 pictures cannot be decoded into the 4:2:0 store: the sequence is refused.
  refusedSequence = hExt || vExt || chroma == 2 || chroma == 3;
  if (refusedSequence) return false;
  progressiveSequence = progressive;
  chromaFormat = chroma;
  profileLevel = profile;
  // Chroma format 0 selects the variant whose slices go through DecodePictureSlicesPrivate; for
  // the rest of the decoder it is recorded as 4:2:0.
  if (chroma == 0) {
    streamKind = 2;
    chromaFormat = 1;
  }
  // 30 bits of 400 bit/s units exceed the signed 32-bit word: saturate.
  const int64_t rate = ((int64_t{rateExt} << 18) + bitRateValue) * 400;
  // The extension supplies the bits above the header's 18. With rateExt 1 and bitRateValue 0 the
  // result is 262144 * 400 = 104857600; from rateExt 21 upwards it always saturates.
  bitRate = rate > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rate);
  switch (aspectRatioInformation) {
    // Code 1 means square samples, so the picture's shape is its size in samples. Codes outside 1
    // to 4 keep the previous ratio.
    case 1: aspectX = displayWidth; aspectY = displayHeight; break;
    case 2: aspectX = 4; aspectY = 3; break;
    case 3: aspectX = 16; aspectY = 9; break;
    case 4: aspectX = 221; aspectY = 100; break;
    default: break;
  }
  return true;
}

bool MpegPictureDecoder::ParseSequenceDisplayExtension() {
  BitReader& r = reader;
  if (r.BitsLeft() < 32) return false;
  r.SkipBits(3);
  if (r.ReadBit()) {
    if (r.BitsLeft() < 24) return false;
    r.SkipBits(16);
    // Of the three colour description bytes only the last, the matrix, is kept. Without a
    // description it becomes 1.
    colourMatrix = static_cast<int32_t>(r.ReadBits(8));
  } else {
    colourMatrix = 1;
  }
  return true;
}

// Both matrices stay in locals until the whole extension has been read, so a failure at any flag
// leaves the current pair untouched.
bool MpegPictureDecoder::ParseQuantMatrixExtension() {
  BitReader& r = reader;
  if (r.BitsLeft() < 4) return false;
  uint16_t intra[64], nonIntra[64], skipped[64];
  const bool loadIntra = r.ReadBit();
  if (loadIntra && !ReadMatrix(r, intra)) return false;
  if (r.BitsLeft() < 1) return false;
  const bool loadNonIntra = r.ReadBit();
  if (loadNonIntra && !ReadMatrix(r, nonIntra)) return false;
  // Two further matrices, for chroma, may follow. They are consumed and dropped, as 4:2:0 uses the
  // luma pair for chroma too.
  for (int32_t k = 0; k < 2; ++k) {
    if (r.BitsLeft() < 1) return false;
    if (r.ReadBit() && !ReadMatrix(r, skipped)) return false;
  }
  if (loadIntra) std::memcpy(intraMatrix, intra, sizeof(intra));
  if (loadNonIntra) std::memcpy(nonIntraMatrix, nonIntra, sizeof(nonIntra));
  BuildDequantTables();
  return true;
}

// Each offset takes 34 bits, two 16-bit values with a marker bit after each, so three offsets skip
// 102 bits. The count depends on pictureStructure and repeatFirstField, so the picture coding
// extension has to be parsed first.
bool MpegPictureDecoder::ParsePictureDisplayExtension() {
  int32_t offsets = 1;
  if (!progressiveSequence && pictureStructure == 3) offsets = repeatFirstField ? 3 : 2;
  if (reader.BitsLeft() < 34 * offsets) return false;
  reader.SkipBits(34 * offsets);
  return true;
}

// Must follow the picture header, whose fCode values it replaces. The 30 bits cover everything up
// to and including the composite display flag.
bool MpegPictureDecoder::ParsePictureCodingExtension() {
  BitReader& r = reader;
  if (r.BitsLeft() < 30) return false;
  int32_t f[2][2];
  for (auto& direction : f) {
    // Stored less one, as the number of residual bits that DecodeMotionCode reads: code 1 becomes
    // 0, code 15 becomes 14, and the forbidden 0 becomes -1, which is what the refusal below tests
    // for.
    for (int32_t& c : direction) c = static_cast<int32_t>(r.ReadBits(4)) - 1;
  }
  const int32_t dc = static_cast<int32_t>(r.ReadBits(2));
  const int32_t structure = static_cast<int32_t>(r.ReadBits(2));
  // picture_structure 0 is reserved and f_code 0 forbidden: the picture is not decoded.
  refusedCodingExtension = structure == 0 || f[0][0] < 0 || f[0][1] < 0 || f[1][0] < 0 || f[1][1] < 0;
  if (refusedCodingExtension) return false;
  std::memcpy(fCode, f, sizeof(f));
  intraDcPrecision = dc;
  pictureStructure = structure;
  topFieldFirst = static_cast<int32_t>(r.ReadBit());
  framePredFrameDct = static_cast<int32_t>(r.ReadBit());
  concealmentMotionVectors = static_cast<int32_t>(r.ReadBit());
  qScaleType = static_cast<int32_t>(r.ReadBit());
  intraVlcFormat = static_cast<int32_t>(r.ReadBit());
  alternateScan = static_cast<int32_t>(r.ReadBit());
  repeatFirstField = static_cast<int32_t>(r.ReadBit());
  r.SkipBits(1);
  progressiveFrame = static_cast<int32_t>(r.ReadBit());
  // The 20 bits of composite display data are not used, and their absence is not an error.
  if (r.BitsLeft() >= 1 && r.ReadBit() && r.BitsLeft() >= 20) r.SkipBits(20);
  return true;
}

bool MpegPictureDecoder::ParseGopHeader() {
  BitReader& r = reader;
  if (r.BitsLeft() < 27) return false;
  // The time code stays packed as its 25 bits.
  timeCode = static_cast<int32_t>(r.ReadBits(25));
  closedGop = static_cast<int32_t>(r.ReadBit());
  brokenLink = static_cast<int32_t>(r.ReadBit());
  lastHeaderKind = 1;
  return true;
}

// Members change only after the last check, so a refused header leaves the previous picture's
// fields alone. P pictures carry a forward code, B pictures a forward and a backward one; a code
// of 0 is refused.
bool MpegPictureDecoder::ParsePictureHeader() {
  BitReader& r = reader;
  if (r.BitsLeft() < 29) return false;
  const int32_t temporal = static_cast<int32_t>(r.ReadBits(10));
  const int32_t type = static_cast<int32_t>(r.ReadBits(3));
  r.SkipBits(16);
  int32_t fullForward = 0, forward = 0, fullBackward = 0, backward = 0;
  if (type == 2 || type == 3) {
    if (r.BitsLeft() < 4) return false;
    fullForward = static_cast<int32_t>(r.ReadBit());
    forward = static_cast<int32_t>(r.ReadBits(3));
    if (!forward) return false;
  }
  if (type == 3) {
    if (r.BitsLeft() < 4) return false;
    fullBackward = static_cast<int32_t>(r.ReadBit());
    backward = static_cast<int32_t>(r.ReadBits(3));
    if (!backward) return false;
  }
  // DecodeMacroblockModes indexes its tables with codingType - 1, so only 1 to 3 may get through.
  if (type < 1 || type > 3) return false;
  codingType = type;
  fullPelForward = fullForward;
  fullPelBackward = fullBackward;
  // One code serves both components here. A direction the picture type lacks gets -1, which
  // DecodeMotionCode reports as an error if a vector is read with it.
  fCode[0][0] = fCode[0][1] = forward - 1;
  fCode[1][0] = fCode[1][1] = backward - 1;
  temporalReference = temporal;
  lastHeaderKind = 2;
  // An MPEG-1 picture is a progressive frame; MPEG-2 sets these from its coding extension.
  if (streamKind == 0) {
    pictureStructure = 3;
    progressiveFrame = 1;
    repeatFirstField = 0;
    topFieldFirst = 0;
  }
  refusedCodingExtension = 0;
  return true;
}

// Accepts two layouts: a "GA94" block of type 3, copied with its flags byte in front, or a list of
// tagged entries from which the first 0x11 entry longer than 3 bytes is taken. The block's
// contents count only when the result is true.
bool MpegPictureDecoder::ParseUserData(CaptionBlock* block) {
  BitReader& r = reader;
  // 32 bits: the short form of a single byte pair (tag, length, the pair) is all a picture of
  // one frame at 29.97 Hz carries.
  if (!block || lastHeaderKind != 2 || r.BitsLeft() < 32) return false;
  const uint32_t tag = r.PeekBits(32);
  if (tag == 0x47413934u) {  // "GA94"
    if (r.BitsLeft() < 40) return false;
    r.SkipBits(32);
    if (r.ReadBits(8) != 3) return false;
    if (r.BitsLeft() < 8) return false;
    const uint32_t flags = r.ReadBits(8);
    // The count has 5 bits, so length is at most 3 * 31 + 4 = 97 bytes.
    const int32_t count = static_cast<int32_t>(flags & 31);
    const int32_t length = 3 * count + 4;
    // cc_data ends at its marker byte, one byte short of the block: a stream that ends its
    // user data there still carries every cc construct, and the missing byte reads as 0.
    if (r.BitsLeft() < 24 * int64_t{count}) return false;
    block->type = 2;
    block->length = static_cast<uint32_t>(length);
    block->data[0] = static_cast<uint8_t>(flags);
    for (int32_t i = 1; i < length; ++i)
      block->data[i] = r.BitsLeft() >= 8 ? static_cast<uint8_t>(r.ReadBits(8)) : 0;
    return true;
  }
  if (tag == 0) return false;
  while (r.BitsLeft() >= 17) {
    const uint32_t pairTag = r.ReadBits(8);
    const int32_t length = static_cast<int32_t>(r.ReadBits(8));
    if ((pairTag != 0x10 && pairTag != 0x11) || length < 2) return false;
    if (pairTag == 0x11 && length > 3) {
      // Whole byte pairs that fit the block and are there.
      int32_t bytes = length - 2;
      if (bytes > 128) bytes = 128;
      const int64_t available = r.BitsLeft() / 8;
      if (bytes > available) bytes = static_cast<int32_t>(available);
      bytes &= ~1;
      block->type = 0;
      block->length = static_cast<uint32_t>(bytes);
      for (int32_t i = 0; i < bytes; ++i) block->data[i] = static_cast<uint8_t>(r.ReadBits(8));
      return bytes > 0;
    }
  }
  return false;
}

// An extension with an unhandled id counts as success, so it is ignored and does not fail the
// stream.
bool MpegPictureDecoder::ParseExtension() {
  if (reader.BitsLeft() < 4) return false;
  switch (reader.ReadBits(4)) {
    case 1: return ParseSequenceExtension();
    case 2: return ParseSequenceDisplayExtension();
    case 3: return ParseQuantMatrixExtension();
    case 7: return ParsePictureDisplayExtension();
    case 8: return ParsePictureCodingExtension();
    default: return true;
  }
}
