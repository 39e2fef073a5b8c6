// Picture order counts and absolute frame numbers (ISO/IEC 14496-10 8.2.1).
#include "decoder/h264/h264_stream_parser.h"

// Works out a picture's top and bottom order counts and its absolute frame number, which is
// frame_num carried on across its wraps. picOrderCntType picks one of three ways, and each extends
// absFrameNum_ as the previous call left it, so calls must follow decoding order. An IDR picture
// clears that state first.
void H264StreamParser::ComputePoc(int32_t nalUnitType, int32_t nalRefIdc) {
  H264HeaderDecoder& d = *h264_;
  const int64_t maxFrameNum = int64_t{1} << d.log2MaxFrameNum;
  const bool idr = nalUnitType == 5;
  int32_t delta0 = d.deltaPicOrderCnt0;
  if (idr) {
    ResetReferences(1, 0);
    prevPicOrderCntMsb_ = prevPicOrderCntLsb_ = 0;
    absFrameNum_ = 0;
    delta0 = 0;
  }
  const bool field = d.pictureStructure != 3;
  if (d.picOrderCntType == 0) {
    const int64_t maxLsb = int64_t{1} << d.log2MaxPicOrderCntLsb;
    const int64_t lsb = d.pocValue, prevLsb = prevPicOrderCntLsb_;
    int64_t msb = prevPicOrderCntMsb_;
    // A backward jump of at least half the range counts as a wrap: with maxLsb 16, lsb 2 after 14
    // raises msb by 16.
    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
      msb += maxLsb;
    } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
      msb -= maxLsb;
    }
    // Only reference pictures move the base of the next wrap test.
    if (nalRefIdc) {
      prevPicOrderCntMsb_ = int32_t(msb);
      prevPicOrderCntLsb_ = int32_t(lsb);
    }
    const int32_t poc = int32_t(msb + lsb);
    if (!field) {
      topFieldOrderCnt_ = poc;
      bottomFieldOrderCnt_ = int32_t(int64_t{poc} + d.deltaPicOrderCntBottom);
    } else if (d.pictureStructure == 1) {
      topFieldOrderCnt_ = poc;
    } else {
      bottomFieldOrderCnt_ = poc;
    }
    // frame_num replaces the low bits, and a result below the last number means a wrap: with
    // period 16, 1 after 30 gives 17, then 33.
    int64_t absolute = (int64_t{absFrameNum_} & ~(maxFrameNum - 1)) + d.frameNum;
    if (absolute < absFrameNum_) absolute += maxFrameNum;
    absFrameNum_ = int32_t(absolute);
  } else if (d.picOrderCntType == 2) {
    prevPicOrderCntMsb_ = 0;
    // The added 1 carries past a period's last number: with period 16, frame_num 0 after 15 gives
    // 16.
    const int64_t n = ((int64_t{absFrameNum_} + 1) & ~(maxFrameNum - 1)) + d.frameNum;
    const int64_t top = nalRefIdc ? 2 * n : 2 * n - 1;
    topFieldOrderCnt_ = int32_t(top);
    bottomFieldOrderCnt_ = int32_t(top + 1);
    absFrameNum_ = int32_t(n);
  } else {
    prevPicOrderCntMsb_ = 0;
    const int64_t cycle = d.numRefFramesInPicOrderCntCycle;
    int64_t absolute = 0;
    if (cycle) absolute = ((int64_t{absFrameNum_} + 1) & ~(maxFrameNum - 1)) + d.frameNum;
    if (!nalRefIdc && absolute > 0) --absolute;
    int64_t expected = 0;
    if (absolute > 0 && cycle) {
      int64_t perCycle = 0;
      for (int64_t i = 0; i < cycle; ++i) perCycle += d.offsetForRefFrame[i];
      // Counting from absolute - 1 keeps a cycle's last frame inside it: offsets 2 and 4 with
      // absolute 5 give 2 * 6 + 2 = 14.
      const int64_t count = (absolute - 1) / cycle, inCycle = (absolute - 1) % cycle;
      expected = count * perCycle;
      for (int64_t i = 0; i <= inCycle; ++i) expected += d.offsetForRefFrame[i];
    }
    if (!nalRefIdc) expected += d.offsetForNonRefPic;
    const int64_t top = expected + delta0;
    topFieldOrderCnt_ = int32_t(top);
    if (!field) {
      bottomFieldOrderCnt_ = int32_t(top + d.offsetForTopToBottomField + d.deltaPicOrderCntBottom);
    } else {
      bottomFieldOrderCnt_ = int32_t(expected + d.offsetForTopToBottomField + delta0);
    }
    absFrameNum_ = int32_t(absolute);
  }
}
