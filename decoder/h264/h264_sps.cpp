// Sequence parameter sets and their VUI (ISO/IEC 14496-10 7.3.2.1, E.1.1).
#include <cstring>

#include "decoder/h264/h264_header_decoder.h"
#include "decoder/h264/h264_tables.h"

namespace {
bool OutOfBits(const BitReader& r) { return r.BitsLeft() < 0; }

// E.1.2 hrd_parameters: only skipped, to reach the bitstream restriction behind it.
bool SkipHrd(BitReader& r) {
  // The count is coded minus one, so a code of 0 means one entry.
  const uint32_t cpbCount = r.ReadUE() + 1;
  if (cpbCount > 32) return false;
  r.SkipBits(8);  // bit_rate_scale, cpb_size_scale
  for (uint32_t i = 0; i < cpbCount; ++i) {
    // Each entry holds a bit rate, a buffer size and a one-bit constant rate flag.
    r.ReadUE();
    r.ReadUE();
    r.SkipBits(1);
  }
  r.SkipBits(20);  // four delay and length fields of 5 bits
  return !OutOfBits(r);
}
}  // namespace

// Reads a list of 16 or 64 entries, each coded as a difference from the one before, and stores
// them at the positions the zigzag table gives. True asks for the default list; the entries
// written are then all 8 and carry no meaning. A null destination only reads past the list.
bool H264HeaderDecoder::ParseScalingList(uint8_t* destination, int32_t size) {
  const uint8_t* zigzag = size == 16 ? h264_tables::kZigzag4x4 : h264_tables::kZigzag8x8;
  int32_t lastScale = 8, nextScale = 8;
  bool useDefault = false;
  for (int32_t j = 0; j < size; ++j) {
    // A next scale of 0 ends the differences, and the last scale fills the rest: differences 8 and
    // -16 give 16, then 0, so all entries become 16.
    if (nextScale != 0) {
      const int32_t delta = reader.ReadSE();
      // The sum wraps modulo 256: 250 plus 10 gives 4.
      nextScale = (lastScale + delta) & 255;
      if (j == 0 && nextScale == 0) useDefault = true;
    }
    if (nextScale != 0) lastScale = nextScale;
    if (destination) destination[zigzag[j]] = static_cast<uint8_t>(lastScale);
  }
  return useDefault;
}

// Parses a set into s without touching the decoder's active members, which is left to ActivateSps.
// valid is set last, so a false return leaves it 0.
bool H264HeaderDecoder::ParseSps(SeqParamSet* s) {
  BitReader& r = reader;
  // Fields that the stream does not send, such as the scaling flags below profile 100, rely on
  // these zeros.
  std::memset(s, 0, sizeof(*s));
  s->profileIdc = int32_t(r.ReadBits(8));
  s->constraintByte = int32_t(r.ReadBits(8));
  s->levelIdc = int32_t(r.ReadBits(8));
  const uint32_t id = r.ReadUE();
  if (id >= uint32_t(kH264SpsCount)) return false;
  s->seqParameterSetId = int32_t(id);
  const int32_t p = s->profileIdc;
  if (p >= 100) {
    if (r.ReadUE() != 1) return false;  // 4:2:0 only
    // A depth of 8 is coded as 0, which is the single bit 1 in Exp-Golomb, so two bits equal to 3
    // test both depths at once.
    if (r.ReadBits(2) != 3) return false;  // 8-bit luma and chroma
    // Lossless macroblocks (qpprime_y_zero_transform_bypass_flag) bypass the transform, which
    // this decoder does not do: such a sequence is refused rather than decoded to garbage.
    if (r.ReadBit()) return false;
    s->seqScalingMatrixPresentFlag = int32_t(r.ReadBit());
    if (s->seqScalingMatrixPresentFlag) {
      for (int32_t i = 0; i < 8; ++i) {
        if (!r.ReadBit()) continue;
        s->scalingListPresent[i] = 1;
        uint8_t* list = i < 6 ? s->scaling4x4[i] : s->scaling8x8[i - 6];
        s->useDefaultScaling[i] = ParseScalingList(list, i < 6 ? 16 : 64) ? 1 : 0;
      }
    }
    if (r.BitsLeft() <= 0) return false;
  }
  const uint32_t log2FrameNum = r.ReadUE() + 4;
  // The lower test catches wrap-around: a code of 0xFFFFFFFF plus 4 gives 3.
  if (log2FrameNum < 4 || log2FrameNum > 32) return false;
  s->log2MaxFrameNum = int32_t(log2FrameNum);
  const uint32_t pocType = r.ReadUE();
  if (pocType > 2) return false;
  s->picOrderCntType = int32_t(pocType);
  if (pocType == 0) {
    const uint32_t log2Lsb = r.ReadUE() + 4;
    if (log2Lsb < 4 || log2Lsb > 32) return false;
    s->log2MaxPicOrderCntLsb = int32_t(log2Lsb);
  } else {
    s->log2MaxPicOrderCntLsb = s->log2MaxFrameNum;
    if (pocType == 1) {
      s->deltaPicOrderAlwaysZeroFlag = int32_t(r.ReadBit());
      s->offsetForNonRefPic = r.ReadSE();
      s->offsetForTopToBottomField = r.ReadSE();
      const uint32_t cycle = r.ReadUE();
      // Tested before the loop, as this count bounds the index into offsetForRefFrame.
      if (cycle > 255) return false;
      s->numRefFramesInPicOrderCntCycle = int32_t(cycle);
      for (uint32_t i = 0; i < cycle; ++i) s->offsetForRefFrame[i] = r.ReadSE();
    }
  }
  const uint32_t refFrames = r.ReadUE();
  if (refFrames > 16) return false;
  s->numRefFrames = int32_t(refFrames);
  s->gapsInFrameNumValueAllowedFlag = int32_t(r.ReadBit());
  const uint32_t width = r.ReadUE() + 1;
  const uint32_t mapHeight = r.ReadUE() + 1;
  // Sizes are in macroblocks and map units. A code of 0xFFFFFFFF wraps to 0 and fails the lower
  // limit.
  if (width < 3 || width > 256 || mapHeight < 3 || mapHeight > 128) return false;
  s->frameMbsOnlyFlag = int32_t(r.ReadBit());
  s->mbAdaptiveFrameFieldFlag = s->frameMbsOnlyFlag ? 0 : int32_t(r.ReadBit());
  s->direct8x8InferenceFlag = int32_t(r.ReadBit());
  s->widthMbs = int32_t(width);
  // A map unit covers two macroblock rows when fields are allowed: 34 units give 68 rows, or 1088
  // lines.
  s->heightMbs = int32_t(mapHeight) * (s->frameMbsOnlyFlag ? 1 : 2);
  int32_t cropL = 0, cropR = 0, cropT = 0, cropB = 0;
  if (r.ReadBit()) {
    const uint32_t l = r.ReadUE(), rr = r.ReadUE(), t = r.ReadUE(), b = r.ReadUE();
    // Offsets beyond the picture crop nothing meaningful; the fall-back below catches them.
    if (l > 4096 || rr > 4096 || t > 4096 || b > 4096) return false;
    cropL = int32_t(l), cropR = int32_t(rr), cropT = int32_t(t), cropB = int32_t(b);
  }
  // Vertical crop counts in two luma lines, or four when fields are allowed, so that each field
  // keeps whole 4:2:0 chroma lines. With 1088 lines, a cropB of 2 and a unit of 4 leave 1080.
  const int32_t unitY = s->frameMbsOnlyFlag ? 2 : 4;
  s->displayWidth = 16 * s->widthMbs - 2 * cropR;
  s->displayHeight = 16 * s->heightMbs - unitY * cropB;
  s->cropLeft = 2 * cropL;
  s->cropTop = unitY * cropT;
  // A crop that would leave less than half of the coded size is dropped, and the full size is
  // shown.
  if (s->displayWidth < 8 * s->widthMbs) s->displayWidth = 16 * s->widthMbs;
  if (s->displayHeight < 8 * s->heightMbs) s->displayHeight = 16 * s->heightMbs;
  // A crop origin that leaves no picture behind it is refused rather than read past.
  if (s->cropLeft + s->displayWidth > 16 * s->widthMbs) s->cropLeft = 0;
  if (s->cropTop + s->displayHeight > 16 * s->heightMbs) s->cropTop = 0;
  if (r.BitsLeft() <= 0) return false;
  s->sarWidth = s->sarHeight = 0;
  s->matrixCoefficients = 2;
  // Without timing information: 29.97 frames per second, two ticks a frame.
  s->numUnitsInTick = 1001;
  s->timeScale = 60000;
  s->fixedFrameRateFlag = 1;
  // -1 means that the stream gave no limit, which differs from a limit of 0 that was sent.
  s->maxDecFrameBuffering = -1;
  s->maxNumReorderFrames = -1;
  // The result is not used: a broken VUI leaves the set valid, with the defaults above for
  // whatever was not reached.
  if (r.ReadBit()) ParseVui(s);
  s->valid = 1;
  return true;
}

// Replaces the defaults of ParseSps, so it must run after they are set. Timing and buffering
// values are stored only once their reads are known to lie within the unit.
bool H264HeaderDecoder::ParseVui(SeqParamSet* s) {
  BitReader& r = reader;
  if (r.ReadBit()) {
    const uint32_t idc = r.ReadBits(8);
    // Code 0 means unspecified and keeps the 0:0 ratio, as do codes 17 to 254; 255 is followed by
    // an explicit ratio.
    if (idc >= 1 && idc <= 16) {
      s->sarWidth = h264_tables::kSampleAspect[idc][0];
      s->sarHeight = h264_tables::kSampleAspect[idc][1];
    } else if (idc == 255) {
      s->sarWidth = int32_t(r.ReadBits(16));
      s->sarHeight = int32_t(r.ReadBits(16));
    }
  }
  if (r.ReadBit()) r.SkipBits(1);  // overscan_appropriate_flag
  if (r.ReadBit()) {
    r.SkipBits(4);  // video_format, video_full_range_flag
    if (r.ReadBit()) {
      r.SkipBits(16);  // colour_primaries, transfer_characteristics
      s->matrixCoefficients = int32_t(r.ReadBits(8));
    }
  }
  if (r.ReadBit()) {
    r.ReadUE();
    r.ReadUE();
  }
  if (r.ReadBit()) {
    const uint32_t units = r.ReadBits(32);
    const uint32_t scale = r.ReadBits(32);
    const uint32_t fixed = r.ReadBit();
    if (OutOfBits(r)) return false;
    // Clearing the top bit keeps the signed value from going negative.
    s->numUnitsInTick = int32_t(units & 0x7FFFFFFF);
    s->timeScale = int32_t(scale & 0x7FFFFFFF);
    s->fixedFrameRateFlag = int32_t(fixed);
  }
  // The bitstream restriction gives the decoded picture buffer the stream needs.
  const uint32_t nalHrd = r.ReadBit();
  // The restriction can be found only by reading through this block, so a failure here leaves both
  // limits at -1.
  if (nalHrd && !SkipHrd(r)) return false;
  const uint32_t vclHrd = r.ReadBit();
  if (vclHrd && !SkipHrd(r)) return false;
  if (nalHrd || vclHrd) r.SkipBits(1);  // low_delay_hrd_flag
  r.SkipBits(1);                        // pic_struct_present_flag
  if (r.ReadBit()) {
    r.SkipBits(1);  // motion_vectors_over_pic_boundaries_flag
    r.ReadUE();     // max_bytes_per_pic_denom
    r.ReadUE();     // max_bits_per_mb_denom
    r.ReadUE();     // log2_max_mv_length_horizontal
    r.ReadUE();     // log2_max_mv_length_vertical
    const uint32_t reorder = r.ReadUE();
    const uint32_t buffering = r.ReadUE();
    // Pictures held back for reordering occupy the buffer, so their number cannot exceed its size.
    // Both limits are stored or neither.
    if (OutOfBits(r) || buffering > 16 || reorder > buffering) return false;
    s->maxDecFrameBuffering = int32_t(buffering);
    s->maxNumReorderFrames = int32_t(reorder);
  }
  return !OutOfBits(r);
}

// Copies a set into the members the decoder works with. The stream parser calls it for the first
// set, before any slice; after that ApplySliceHeader calls it with the set its slice names.
void H264HeaderDecoder::ActivateSps(const SeqParamSet& s) {
  widthMbs = s.widthMbs;
  heightMbs = s.heightMbs;
  displayWidth = s.displayWidth;
  displayHeight = s.displayHeight;
  cropLeft = s.cropLeft;
  cropTop = s.cropTop;
  colourMatrix = s.matrixCoefficients;
  frameMbsOnlyFlag = s.frameMbsOnlyFlag;
  progressiveSequence = s.frameMbsOnlyFlag;
  // The level sits above the low eight bits: level 40 with profile 100 gives 0x2864.
  profileLevel = (s.levelIdc << 8) | s.profileIdc;
  levelIdc = s.levelIdc;
  log2MaxFrameNum = s.log2MaxFrameNum;
  picOrderCntType = s.picOrderCntType;
  log2MaxPicOrderCntLsb = s.log2MaxPicOrderCntLsb;
  mbAdaptiveFrameFieldFlag = s.mbAdaptiveFrameFieldFlag;
  seqScalingMatrixPresentFlag = s.seqScalingMatrixPresentFlag;
  direct8x8InferenceFlag = s.direct8x8InferenceFlag;
  numRefFrames = s.numRefFrames > 0 ? s.numRefFrames : 1;
  maxDecFrameBuffering = s.maxDecFrameBuffering;
  maxNumReorderFrames = s.maxNumReorderFrames;
  deltaPicOrderAlwaysZeroFlag = s.deltaPicOrderAlwaysZeroFlag;
  offsetForNonRefPic = s.offsetForNonRefPic;
  offsetForTopToBottomField = s.offsetForTopToBottomField;
  numRefFramesInPicOrderCntCycle = s.numRefFramesInPicOrderCntCycle;
  std::memcpy(offsetForRefFrame, s.offsetForRefFrame, sizeof(offsetForRefFrame));
  // HandleParameterSet activates a set by itself only while this is negative.
  activeSpsId = s.seqParameterSetId;
  if (s.sarWidth && s.sarHeight) {
    // Sample ratio times size gives the shape of the picture, scaled down by 16 with rounding: 1:1
    // at 1920x1080 gives 120 and 68.
    aspectX = int32_t((int64_t{s.sarWidth} * s.displayWidth + 8) >> 4);
    aspectY = int32_t((int64_t{s.sarHeight} * s.displayHeight + 8) >> 4);
  } else {
    aspectX = aspectY = 0;
  }
  // A tick is one field period (E.2.1): a frame lasts two ticks. Any positive time scale.
  if (s.fixedFrameRateFlag && s.timeScale > 0 && s.numUnitsInTick > 0) {
    // The unit is 100 ns: 2 * 1001 * 10000000 / 60000 gives 333666. The product exceeds 32 bits,
    // hence int64_t.
    const int64_t duration = 2 * int64_t{s.numUnitsInTick} * 10000000 / s.timeScale;
    // Without a usable duration, frameDuration keeps its earlier value.
    if (duration > 0 && duration <= INT32_MAX) frameDuration = int32_t(duration);
  }
  kernels->SetMvBounds(codedWidth, codedHeight, 1, scratch);
}
