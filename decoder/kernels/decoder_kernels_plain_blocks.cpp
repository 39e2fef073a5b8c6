// Plain members of the MPEG block operations: the inverse DCT by position mask, block output,
// the MPEG-4 dequantisers and AC prediction.
#include <algorithm>
#include <cstring>

#include "decoder/kernels/chen_wang_idct.h"
#include "decoder/kernels/decoder_kernels_members.h"

namespace {

uint8_t ClipByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
// The clamp comes before the bias, so the sum stays within 0..255: -128 becomes 0, 0 becomes 128
// and 127 becomes 255.
uint8_t IntraByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, -128, 127) + 128); }
int16_t SaturateCoefficient(int32_t v) { return static_cast<int16_t>(std::clamp(v, -2048, 2047)); }

// p // q of ISO/IEC 14496-2: division rounded to the nearest integer, halves away from zero.
int32_t RoundedDivide(int32_t p, int32_t q) {
  // The negative branch divides the magnitude and negates it, because adding q / 2 directly would
  // round negative values the wrong way. With q = 2, 7 gives 4 and -7 gives -4. q must be
  // positive.
  return p >= 0 ? (p + q / 2) / q : -((-p + q / 2) / q);
}

// Adds the neighbour's rescaled values to positions step, 2 step, ..., 7 step, then stores the
// block's own values times the quantiser.
void AddAcPrediction(int16_t* block, int32_t* store, int32_t quantiser, int32_t step) {
  // Position 0 is skipped, so the DC value and store[0] stay as they were.
  for (int i = 1; i < 8; ++i) {
    int16_t& c = block[i * step];
    c = SaturateCoefficient(c + RoundedDivide(store[i], quantiser));
    // c is a reference into the block, so the stored value is the saturated sum, which later
    // blocks then predict from. With store[i] = 60, quantiser 8 and a level of 3, the prediction
    // is 8, the level becomes 11 and store[i] becomes 88.
    store[i] = c * quantiser;
  }
}

}  // namespace

void DecoderKernelsPlain::InverseDct8x8(DecoderKernels*, int16_t* block, uint32_t mask) {
  // The block itself is not scanned, so the mask must cover each nonzero position. Bits 0 to 2
  // stand for the column and bits 3 to 5 for the row: coefficients at 8 and 24 combine to 24 and
  // take the first-column path, while 1 and 8 give 9 and need the full transform. Zero passes the
  // later tests too, so it goes first.
  if (mask == 0) {
    chen_wang::InverseDcOnly(block);
  } else if ((mask & 7) == 0) {
    chen_wang::InverseFirstColumn(block);
  } else if ((mask & 0x38) == 0) {
    chen_wang::InverseFirstRow(block);
  } else {
    chen_wang::Inverse(block);
  }
}

void DecoderKernelsPlain::ClearBlock(DecoderKernels*, int16_t* block) {
  std::memset(block, 0, 64 * sizeof(int16_t));
}

void DecoderKernelsPlain::PutBlock16x8(DecoderKernels*, const uint8_t* src, uint8_t* dst,
                                       int32_t dstStride) {
  for (int y = 0; y < 8; ++y) std::memcpy(dst + y * dstStride, src + 16 * y, 16);
}

void DecoderKernelsPlain::PutIntraBlockPair(DecoderKernels*, const int16_t* blocks,
                                            uint8_t* dst, int32_t dstStride) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      dst[y * dstStride + x] = IntraByte(blocks[8 * y + x]);
      dst[y * dstStride + 8 + x] = IntraByte(blocks[64 + 8 * y + x]);
    }
  }
}

void DecoderKernelsPlain::AddBlockPair(DecoderKernels*, const uint8_t* pred,
                                       const int16_t* blocks, uint8_t* dst, int32_t predStride,
                                       int32_t dstStride) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The two 8x8 blocks lie one after the other, not as rows of 16: x = 10, y = 1 reads index
      // 64 + 8 + 2 = 74.
      const int16_t r = x < 8 ? blocks[8 * y + x] : blocks[64 + 8 * y + x - 8];
      dst[y * dstStride + x] = ClipByte(pred[y * predStride + x] + r);
    }
  }
}

void DecoderKernelsPlain::PutIntraChromaPair(DecoderKernels*, const int16_t* blocks,
                                             uint8_t* dst, int32_t dstStride) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      dst[y * dstStride + 2 * x] = IntraByte(blocks[8 * y + x]);
      dst[y * dstStride + 2 * x + 1] = IntraByte(blocks[64 + 8 * y + x]);
    }
  }
}

void DecoderKernelsPlain::AddChromaPair(DecoderKernels*, const uint8_t* pred,
                                        const int16_t* blocks, uint8_t* dst, int32_t predStride,
                                        int32_t dstStride) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Even bytes take the first block and odd bytes the second, so x = 5, y = 2 reads index 64 +
      // 16 + 2 = 82.
      const int16_t r = blocks[64 * (x & 1) + 8 * y + (x >> 1)];
      dst[y * dstStride + x] = ClipByte(pred[y * predStride + x] + r);
    }
  }
}

void DecoderKernelsPlain::DequantMpeg(DecoderKernels*, int16_t* block, const int16_t* factors) {
  for (int k = 0; k < 64; ++k) {
    const int32_t product = block[k] * factors[k];
    // A right shift would not do here: -17 / 16 is -1, but -17 >> 4 is -2.
    block[k] = SaturateCoefficient(product / 16);  // C++ division rounds toward zero
  }
}

// Reconstruction of ISO/IEC 14496-2 7.4.4.2 with the saturation of 7.4.4.3: in 16 bits a level
// of 2047 at quantiser 31 would wrap.
void DecoderKernelsPlain::DequantH263(DecoderKernels*, int16_t* block, int32_t quantiser) {
  // The added term is always odd for positive quantisers: 5 for both 5 and 6. At quantiser 6,
  // level 3 becomes 36 + 5 = 41 and level -3 becomes -41. Zero levels stay zero, and the loop
  // leaves DC alone.
  const int32_t add = (quantiser & 1) ? quantiser : quantiser - 1;
  for (int k = 1; k < 64; ++k) {
    const int32_t c = block[k];
    if (c > 0) {
      block[k] = SaturateCoefficient(c * 2 * quantiser + add);
    } else if (c < 0) {
      block[k] = SaturateCoefficient(c * 2 * quantiser - add);
    }
  }
}

// Saves levels multiplied by their quantiser, so that a neighbour with another quantiser can
// divide by its own. The block must still hold levels, not dequantised coefficients.
void DecoderKernelsPlain::ScaleAcPredRow(DecoderKernels*, const int16_t* block, int32_t* store,
                                         int32_t quantiser) {
  for (int i = 1; i < 8; ++i) store[i] = block[i] * quantiser;
}

void DecoderKernelsPlain::ScaleAcPredColumn(DecoderKernels*, const int16_t* block,
                                            int32_t* store, int32_t quantiser) {
  for (int i = 1; i < 8; ++i) store[i] = block[8 * i] * quantiser;
}

// The store is both input and output: it arrives with the neighbour's scaled row and leaves with
// this block's, so no separate scaling call is needed afterwards.
void DecoderKernelsPlain::AddAcPredRow(DecoderKernels*, int16_t* block, int32_t* store,
                                       int32_t quantiser) {
  AddAcPrediction(block, store, quantiser, 1);
}

void DecoderKernelsPlain::AddAcPredColumn(DecoderKernels*, int16_t* block, int32_t* store,
                                          int32_t quantiser) {
  AddAcPrediction(block, store, quantiser, 8);
}
