// The row-interleaved path: each macroblock row arrives in a row buffer and is coded at once;
// pictures are held macroblock by macroblock and predicted from the co-located macroblocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "encoder/core/encoder_engine.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

// Macroblock order: row r holds mbWidth luma blocks of 256 bytes, then mbWidth chroma blocks of
// 128 bytes (8 rows of interleaved Cb/Cr).
void FillRowBuffer(const YuvPicture& p, int32_t width, int32_t row, int32_t mbWidth, uint8_t* out) {
  // The luma of the whole row comes first, so chroma starts at 256 * mbWidth: for a width of 352
  // that is 22 macroblocks, 5632 bytes of luma and 8448 bytes in all.
  for (int32_t x = 0; x < mbWidth; ++x) {
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t i = 0; i < 16; ++i) out[256 * x + 16 * y + i] = p.y[(16 * row + y) * width + 16 * x + i];
    uint8_t* c = out + 256 * mbWidth + 128 * x;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t i = 0; i < 8; ++i) {
        // Cb takes the even bytes and Cr the odd ones, while the source keeps them in separate
        // planes that are width / 2 wide.
        c[16 * y + 2 * i] = p.u[(8 * row + y) * (width / 2) + 8 * x + i];
        c[16 * y + 2 * i + 1] = p.v[(8 * row + y) * (width / 2) + 8 * x + i];
      }
  }
}

// Undoes the layout of FillRowBuffer for a whole picture, so that the reconstruction can be
// compared plane by plane. Width and height must be multiples of 16: a remainder is not copied and
// stays zero.
YuvPicture FromMacroblockOrder(const uint8_t* mb, int32_t width, int32_t height) {
  const int32_t mbWidth = width / 16;
  YuvPicture p;
  p.y.resize(static_cast<size_t>(width) * height);
  p.u.resize(p.y.size() / 4);
  p.v.resize(p.y.size() / 4);
  for (int32_t row = 0; row < height / 16; ++row) {
    // A macroblock takes 256 luma and 128 chroma bytes, so rows lie mbWidth * 384 bytes apart with
    // no padding.
    const uint8_t* r = mb + static_cast<size_t>(row) * mbWidth * 384;
    for (int32_t x = 0; x < mbWidth; ++x) {
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t i = 0; i < 16; ++i) p.y[(16 * row + y) * width + 16 * x + i] = r[256 * x + 16 * y + i];
      const uint8_t* c = r + 256 * mbWidth + 128 * x;
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t i = 0; i < 8; ++i) {
          p.u[(8 * row + y) * (width / 2) + 8 * x + i] = c[16 * y + 2 * i];
          p.v[(8 * row + y) * (width / 2) + 8 * x + i] = c[16 * y + 2 * i + 1];
        }
    }
  }
  return p;
}

TEST(RowInterleaved, IntraAndZeroVectorPicturesRowByRow) {
  const int32_t width = 352, height = 288, frames = 12;
  std::vector<YuvPicture> source = MakeTestPictures("testsrc2", width, height, frames, 25);
  // Without generated clips the synthetic pictures keep the encoding and the comparison with the
  // source running.
  if (source.empty()) source = MakeSyntheticPictures(width, height, frames);
  for (int32_t format : {kFormatMpeg1, kFormatMpeg2}) {
    RecordingSink sink;
    EncoderEngine* engine = nullptr;
    ASSERT_TRUE(CreateEncoderEngine(&engine));
    EncoderParams p;
    p.sink = &sink;
    p.gopLength = 6;
    p.anchorDistance = 1;
    p.format = format;
    p.quiet = 1;
    p.rowInterleaved = 1;
    p.motionIP[2] = 1;
    p.width = width;
    p.height = height;
    p.aspectX = 4;
    p.aspectY = 3;
    p.frameRateIndex = 6;
    p.bitRate = 3000000;
    p.chromaFormat = 1;
    p.progressiveSequence = 1;
    ASSERT_TRUE(engine->Init(&p));
    ASSERT_TRUE(engine->Start());
    // Checked again after Init and Start, because the loop below feeds the coder by hand in a way
    // that only fits this mode.
    ASSERT_EQ(engine->params()->rowInterleaved, 1);
    const EncoderDerivedParams& d = engine->params()->derived;
    PictureCoder* coder = engine->coder();
    std::vector<uint8_t> rowBuffer(static_cast<size_t>(d.mbWidth) * 384);
    std::vector<YuvPicture> recon;
    EncodeFrame* previous = nullptr;
    // Two buffers alternate, so a P picture never writes its reconstruction over the picture it is
    // predicted from.
    int32_t buffers[2] = {0, 1};
    for (int32_t n = 0; n < frames; ++n) {
      EncodeFrame* f = nullptr;
      ASSERT_TRUE(engine->pool()->Get(&f));
      f->AttachField1(buffers[n & 1]);
      f->pictureType = n % 6 == 0 ? 1 : 2;
      // An f_code of 1 suits the zero vectors of P pictures; 15 is the value MPEG-2 gives an
      // f_code that is not used.
      f->fCode[0][0] = f->fCode[0][1] = f->pictureType == 2 ? 1 : 15;
      f->gopStart = n % 6 == 0;
      f->closedGop = 1;
      f->gopPCount = 5;
      f->temporalReference = n % 6;
      // Shift binds before or, so this is (1 << 12) | n: the marker bit of the GOP time code with
      // the picture count in the low bits. Picture 6 gives 0x1006.
      f->timeCode = 1 << 12 | n;
      f->frameNumber = n;
      f->forwardRef = f->pictureType == 2 ? previous : nullptr;
      for (int32_t m = 0; m < d.mbWidth * d.mbHeight; ++m) {
        f->macroblocks[m] = MacroblockRecord{f->pictureType == 1 ? kMbIntra : 0, 3000, 0, 0, 300, 1500};
      }
      coder->BeginPicture(f);
      for (int32_t row = 0; row < d.mbHeight; ++row) {
        FillRowBuffer(source[n], width, row, d.mbWidth, rowBuffer.data());
        // One buffer serves all rows, so each row must be coded before the next fill overwrites
        // it.
        coder->context().srcLuma = rowBuffer.data();
        coder->NextMacroblockRow();
      }
      coder->EndPicture(f);
      // The copy has to be taken now, since the picture after next is reconstructed into the same
      // buffer.
      recon.push_back(FromMacroblockOrder(f->reconLuma, width, height));
      // The reference is given back only after the picture predicted from it has been coded.
      if (previous) previous->Release();
      previous = f;
    }
    if (previous) previous->Release();
    EXPECT_TRUE(engine->Flush());
    engine->Stop();
    engine->Destroy();

    for (int32_t n = 0; n < frames; ++n) EXPECT_GT(Psnr(source[n].y, recon[n].y), 28.0) << n;
    // Only the comparison with ffmpeg is left out; the other format still gets encoded and checked
    // against its source.
    if (!HaveFfmpeg()) continue;
    const std::string in = TempPath("row.mpg"), out = TempPath("row.yuv");
    WriteFile(in, sink.stream);
    std::string errors;
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -xerror -i " + in + " -fps_mode passthrough -f rawvideo -y " + out,
                         &errors),
              0);
    EXPECT_EQ(errors, "");
    const std::vector<uint8_t> raw = ReadFile(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    const size_t frameBytes = static_cast<size_t>(width) * height * 3 / 2;
    // Must stop the test on a mismatch, because the loop below cuts pictures out of raw by offset.
    // With 352x288 a picture is 152064 bytes.
    ASSERT_EQ(raw.size(), frameBytes * frames);
    double worst = 100;
    for (int32_t n = 0; n < frames; ++n) {
      // There are no B pictures, so coding order equals display order and recon[n] belongs to
      // decoded picture n.
      const std::vector<uint8_t> y(raw.begin() + n * frameBytes, raw.begin() + n * frameBytes + width * height);
      worst = std::min(worst, Psnr(y, recon[n].y));
    }
    EXPECT_GE(worst, 50.0);
    std::printf("[ row ] %s row-interleaved: worst luma against ffmpeg %.2f dB\n", format ? "MPEG-2" : "MPEG-1", worst);
  }
}

}  // namespace
