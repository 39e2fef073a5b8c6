/*
 * Writes the header syntax above the macroblocks for MPEG-1 and MPEG-2. The sequence and picture
 * writers emit the common part first and then call the MPEG-2 extension writers themselves, so a
 * caller needs one call for the whole group. Values come straight from the parameters and the
 * frame, which must hold their final f_codes, quantiser flags and captions by then.
 */
#include "encoder/core/mpeg_headers.h"

#include "encoder/core/mpeg_vlc_tables.h"

namespace {

void StartCode(BitWriter* bw, uint32_t code) {
  bw->AlignZero();
  bw->PutBits(code, 32);
}

// The matrix is held in raster order, while the stream carries it in zigzag order.
void WriteMatrixZigzag(BitWriter* bw, const uint8_t* raster) {
  for (int32_t i = 0; i < 64; ++i) bw->PutBits(raster[kZigzagScanRaster[i]], 8);
}

}  // namespace

// Widened to 64 bits so that adding 399 cannot overflow. A rate of 1000001 gives 2501.
int32_t MpegBitRateValue(int32_t bitRate) {
  return static_cast<int32_t>((static_cast<int64_t>(bitRate) + 399) / 400);
}

// Indices 0 to 3 map to codes 2 to 5, and index 4 starts at code 1. Indices 0 and 5 therefore
// share code 2, and in MPEG-2 the sequence extension tells them apart.
int32_t MpegFrameRateCode(int32_t index) { return index < 4 ? index + 2 : index - 3; }

void WriteMpegSequenceHeader(BitWriter* bw, const EncoderParams& p) {
  const int32_t rate = MpegBitRateValue(p.bitRate);
  StartCode(bw, 0x000001B3);
  // Sizes, rate and buffer size are split: the low bits go here and the high bits in the sequence
  // extension.
  bw->PutBits(static_cast<uint32_t>(p.width), 12);
  bw->PutBits(static_cast<uint32_t>(p.height), 12);
  bw->PutBits(static_cast<uint32_t>(p.derived.aspectCode), 4);
  bw->PutBits(static_cast<uint32_t>(MpegFrameRateCode(p.frameRateIndex)), 4);
  bw->PutBits(static_cast<uint32_t>(rate), 18);
  bw->PutBits(1, 1);
  bw->PutBits(static_cast<uint32_t>(p.vbvBufferSize), 10);
  bw->PutBits(static_cast<uint32_t>(p.derived.constraintFlags), 1);
  // A matrix is sent only if it is requested and present; a null pointer clears the flag as well.
  const bool loadIntra = p.loadIntraMatrix && p.intraMatrix;
  const bool loadNonIntra = p.loadNonIntraMatrix && p.nonIntraMatrix;
  bw->PutBits(loadIntra ? 1 : 0, 1);
  if (loadIntra) WriteMatrixZigzag(bw, p.intraMatrix);
  bw->PutBits(loadNonIntra ? 1 : 0, 1);
  if (loadNonIntra) WriteMatrixZigzag(bw, p.nonIntraMatrix);
  // A decoder recognises MPEG-2 by the extension right after the sequence header, so nothing may
  // come between them.
  if (p.format == kFormatMpeg2 || p.format == kFormatMpeg2Variant) {
    WriteSequenceExtension(bw, p);
    WriteSequenceDisplayExtension(bw, p);
  }
}

void WriteSequenceExtension(BitWriter* bw, const EncoderParams& p) {
  const uint32_t rate = static_cast<uint32_t>(MpegBitRateValue(p.bitRate));
  StartCode(bw, 0x000001B5);
  bw->PutBits(1, 4);
  bw->PutBits(static_cast<uint32_t>(p.derived.profileLevel), 8);
  bw->PutBits(static_cast<uint32_t>(p.progressiveSequence), 1);
  // The variant format writes 0 whatever chroma format is set.
  bw->PutBits(p.format == kFormatMpeg2Variant ? 0 : static_cast<uint32_t>(p.chromaFormat), 2);
  bw->PutBits(static_cast<uint32_t>(p.width >> 12), 2);
  bw->PutBits(static_cast<uint32_t>(p.height >> 12), 2);
  bw->PutBits(rate >> 18, 12);
  bw->PutBits(1, 1);
  bw->PutBits(static_cast<uint32_t>(p.vbvBufferSize >> 10), 8);
  bw->PutBits(0, 1);                               // low_delay
  bw->PutBits(0, 2);                               // frame_rate_extension_n
  bw->PutBits(p.frameRateIndex < 4 ? 1 : 0, 5);    // frame_rate_extension_d halves the code
}

void WriteSequenceDisplayExtension(BitWriter* bw, const EncoderParams& p) {
  StartCode(bw, 0x000001B5);
  bw->PutBits(2, 4);
  bw->PutBits(static_cast<uint32_t>(p.videoFormat), 3);
  bw->PutBits(1, 1);
  bw->PutBits(static_cast<uint32_t>(p.colourPrimaries), 8);
  bw->PutBits(static_cast<uint32_t>(p.transferCharacteristics), 8);
  bw->PutBits(static_cast<uint32_t>(p.matrixCoefficients), 8);
  bw->PutBits(static_cast<uint32_t>(p.width), 14);
  bw->PutBits(1, 1);
  bw->PutBits(static_cast<uint32_t>(p.height), 14);
}

void WriteMpegGopHeader(BitWriter* bw, const EncodeFrame& f) {
  StartCode(bw, 0x000001B8);
  // The 25 bits are taken as they are, so timeCode must already contain the marker bit.
  bw->PutBits(static_cast<uint32_t>(f.timeCode), 25);
  bw->PutBits(static_cast<uint32_t>(f.closedGop ? 1 : 0), 1);
  bw->PutBits(0, 1);
}

void WriteMpegPictureHeader(BitWriter* bw, const EncoderParams& p, const EncodeFrame& f,
                            int32_t vbvDelay) {
  const bool mpeg1 = p.format == kFormatMpeg1;
  StartCode(bw, 0x00000100);
  bw->PutBits(static_cast<uint32_t>(f.temporalReference), 10);
  bw->PutBits(static_cast<uint32_t>(f.pictureType), 3);
  bw->PutBits(static_cast<uint32_t>(vbvDelay), 16);
  if (f.pictureType == 2 || f.pictureType == 3) {
    bw->PutBits(0, 1);
    // MPEG-2 puts 7 here and sends the real f_codes in the picture coding extension.
    bw->PutBits(mpeg1 ? static_cast<uint32_t>(f.fCode[0][0]) : 7, 3);
  }
  if (f.pictureType == 3) {
    bw->PutBits(0, 1);
    bw->PutBits(mpeg1 ? static_cast<uint32_t>(f.fCode[1][0]) : 7, 3);
  }
  bw->PutBits(0, 1);
  // The coding extension has to follow the picture header directly, ahead of user data.
  if (!mpeg1) WritePictureCodingExtension(bw, f);
  WritePictureUserData(bw, p, f);
}

void WritePictureCodingExtension(BitWriter* bw, const EncodeFrame& f) {
  StartCode(bw, 0x000001B5);
  bw->PutBits(8, 4);
  for (int32_t d = 0; d < 2; ++d) {
    for (int32_t c = 0; c < 2; ++c) bw->PutBits(static_cast<uint32_t>(f.fCode[d][c]), 4);
  }
  bw->PutBits(static_cast<uint32_t>(f.intraDcPrecision), 2);
  bw->PutBits(3, 2);  // frame picture
  bw->PutBits(static_cast<uint32_t>(f.topFieldFirst), 1);
  bw->PutBits(static_cast<uint32_t>(f.framePredFrameDct), 1);
  bw->PutBits(0, 1);  // concealment_motion_vectors
  bw->PutBits(static_cast<uint32_t>(f.qScaleType), 1);
  bw->PutBits(static_cast<uint32_t>(f.intraVlcFormat), 1);
  bw->PutBits(static_cast<uint32_t>(f.alternateScan), 1);
  bw->PutBits(static_cast<uint32_t>(f.repeatFirstField), 1);
  bw->PutBits(static_cast<uint32_t>(f.progressiveFrame), 1);  // chroma_420_type
  bw->PutBits(static_cast<uint32_t>(f.progressiveFrame), 1);
  bw->PutBits(0, 1);  // composite_display_flag
}

void WritePictureUserData(BitWriter* bw, const EncoderParams& p, const EncodeFrame& f) {
  // At most four byte pairs are sent; a count of zero or less writes no start code.
  const int32_t count = f.captionCount < 4 ? f.captionCount : 4;
  if (count < 1) return;
  StartCode(bw, 0x000001B2);
  const bool atsc = p.format == kFormatMpeg2 && p.subMode != kSubModeVideoCd && p.subMode != kSubModeSvcd;
  if (atsc) {
    bw->PutBits(0x47413934, 32);  // "GA94"
    bw->PutBits(3, 8);            // user_data_type_code: cc_data
    // The low five bits carry the count, so two pairs give 0xC2.
    bw->PutBits(0xC0u | static_cast<uint32_t>(count), 8);
    bw->PutBits(0xFF, 8);         // em_data
    for (int32_t i = 0; i < count; ++i) {
      bw->PutBits(0xFC, 8);       // marker bits, cc_valid, cc_type 0 (field 1)
      bw->PutBits(f.captions[i][0], 8);
      bw->PutBits(f.captions[i][1], 8);
    }
    bw->PutBits(0xFF, 8);
  } else {
    bw->PutBits(0x11, 8);
    bw->PutBits(static_cast<uint32_t>(2 * count + 2), 8);
    for (int32_t i = 0; i < count; ++i) {
      bw->PutBits(f.captions[i][0], 8);
      bw->PutBits(f.captions[i][1], 8);
    }
  }
}

void WriteSliceHeader(BitWriter* bw, const EncoderParams& p, int32_t row, int32_t q) {
  bw->AlignZero();
  // Slice start codes end at 0xAF, which 2800 lines just reach with 175 rows. In taller MPEG-2
  // pictures the low seven bits of the row go in the code and the rest in three extra bits: row
  // 180 gives 0x135 and 1.
  if (p.format == kFormatMpeg1 || p.height <= 2800) {
    bw->PutBits(0x00000101u + static_cast<uint32_t>(row), 32);
  } else {
    bw->PutBits(0x00000101u + static_cast<uint32_t>(row & 127), 32);
    bw->PutBits(static_cast<uint32_t>(row >> 7), 3);
  }
  bw->PutBits(static_cast<uint32_t>(q), 5);
  bw->PutBits(0, 1);
}

void WriteMpegSequenceEnd(BitWriter* bw) { StartCode(bw, 0x000001B7); }
