// Input description, conversion with blanked borders, halving and overlay blending.
#include "encoder/core/input_stage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

namespace {

// Prepares source pictures for coding in two steps: DescribeInput turns a frame and the parameters
// into source pointers, pitches and a visible rectangle, and ConvertPicture uses that description
// to convert one area, blanking what lies outside the rectangle. When the picture is decimated,
// PostProcess takes its input from the row buffers, so these must hold the converted rows before
// it runs. BlendOverlay works directly on planes the caller passes. The pixel work goes through
// the kernels_ table, so Init must have succeeded before any area is converted, post-processed or
// blended.
constexpr uint32_t kBlankLuma = 0x00000000u;
constexpr uint32_t kBlankChroma = 0x80808080u;

// a must be a power of two. The outer mask turns a full step of a into 0, so an aligned pointer
// stays put: with a = 64, an address ending in 5 moves by 59, and a multiple of 64 by 0.
uint8_t* AlignUp(uint8_t* p, uintptr_t a) {
  return p + ((a - (reinterpret_cast<uintptr_t>(p) & (a - 1))) & (a - 1));
}

}  // namespace

// The estimator is kept as a plain pointer and Release does not delete it, so its owner must keep
// it alive. False means that the buffers or the kernels could not be created.
bool InputStage::Init(EncoderParams* params, MotionEstimator* estimator) {
  estimator_ = estimator;
  return AllocArrays(params);
}

bool InputStage::AllocArrays(EncoderParams* params) {
  // Frees what an earlier Init left, so that Init can be repeated without a leak.
  Release();
  params_ = params;
  // Horizontal halving reads two source columns per coded one, so a coded width of 720 needs rows
  // of 1440.
  rowWidth_ = params->derived.codedWidth * (params->decimateH == 1 ? 2 : 1);
  const size_t w = static_cast<size_t>(std::max(rowWidth_, 16));
  // Room for 40 rows, rounded up to 64 bytes: w = 100 gives 4032, and 128 for a saved line.
  // Because both sizes are multiples of 64, aligning the first area aligns the other three.
  const size_t rowBytes = (40 * w + 63) & ~size_t{63};
  const size_t lineBytes = (w + 63) & ~size_t{63};
  // The 64 spare bytes cover the distance AlignUp may move the start. The nothrow form makes a
  // failure return null, which is reported as false instead of thrown.
  allocation_ = new (std::nothrow) uint8_t[2 * rowBytes + 2 * lineBytes + 64];
  if (!allocation_) return false;
  lumaRows_ = AlignUp(allocation_, 64);
  chromaRows_ = lumaRows_ + rowBytes;
  savedLuma_ = chromaRows_ + rowBytes;
  savedChroma_ = savedLuma_ + lineBytes;
  noiseScale = 100.0;
  gainA = gainB = 4.0;
  lastNoiseEstimateFrame = 0;
  previousSourceBuffer = -1;
  if (!CreatePictureKernels(&kernels_)) {
    // Keeps the later delete in Release harmless. The row buffers stay allocated until that call.
    kernels_ = nullptr;
    return false;
  }
  return true;
}

void InputStage::Release() {
  delete[] allocation_;
  // The four working pointers lie inside allocation_, so they are cleared with it and are never
  // freed themselves.
  allocation_ = lumaRows_ = chromaRows_ = savedLuma_ = savedChroma_ = nullptr;
  delete kernels_;
  kernels_ = nullptr;
}

// Needs params_ from Init. The offsets give the input position at which the coded area starts, and
// the source pointers already include them.
void InputStage::DescribeInput(InputDescription* d, const EncodeFrame* frame, int32_t offsetX,
                               int32_t offsetY) const {
  const EncoderParams* p = params_;
  const uint8_t* b1 = frame->inputData;
  const uint8_t* b2 = frame->inputSecondBuffer;
  int32_t f = frame->fieldSelection;
  // In a progressive sequence with this flag set, one buffer supplies the whole picture: the
  // second for field selection 2, else the first. Setting f to -1 makes fieldMode 0 below.
  if (b2 && frame->secondBufferFlag && p->progressiveSequence) {
    if (f == 2) b1 = b2;
    f = -1;
    b2 = nullptr;
  }
  *d = InputDescription{};
  d->layout = frame->inputLayout;
  d->packed = d->layout == kFourCcUyvy || d->layout == kFourCcYuy2;
  d->twoBuffers = b2 != nullptr;
  d->inputPitch = frame->inputPitch;
  d->inputHeight = frame->inputHeight;
  d->fieldMode = std::max(f, 0);
  if (d->fieldMode != 0 && (p->rowInterleaved || (p->decimateV && d->fieldMode == 1))) {
    d->fieldMode = 2;
  }
  d->decimateH = p->decimateH;
  d->decimateV = p->decimateV;
  // Dropping the second buffer is itself the vertical halving, so decimateV is cleared to keep the
  // later pitch and height changes from halving again.
  if (d->twoBuffers && p->decimateV == 1) {
    d->twoBuffers = false;
    d->decimateV = 0;
  }

  // The two modes steer ConvertPicture: equal ones give a single pass over all rows, different
  // ones a pass per field. A progressive frame in one buffer with fieldMode 0 keeps the default
  // pair 2 and 2.
  if (d->packed) {
    if (frame->progressiveFrame) {
      if (d->fieldMode != 0) {
        d->chromaModeA = 3;
        d->chromaModeB = 4;
        if (d->twoBuffers) {
          d->chromaModeA = d->fieldMode == 1 ? 1 : 0;
          d->chromaModeB = d->fieldMode == 1 ? 0 : 1;
        }
      } else if (d->twoBuffers) {
        d->chromaModeA = 1;
        d->chromaModeB = 0;
      }
    } else {
      d->chromaModeA = 3;
      d->chromaModeB = 4;
    }
  }

  const int32_t pitch = d->inputPitch;
  int32_t height = d->inputHeight;
  // Each buffer of a two-buffer picture holds half of its rows.
  const int32_t y = d->twoBuffers ? offsetY / 2 : offsetY;
  const int32_t x = offsetX;
  const bool frames = d->twoBuffers && frame->secondBufferFlag;
  // With a whole frame in each buffer, the next row of the same field is two lines further on.
  const int32_t rowPitch = frames ? 2 * pitch : pitch;
  auto sources = [&](const uint8_t* b, const uint8_t** luma, const uint8_t** cb, const uint8_t** cr) {
    if (!b) return;
    // inputPitch counts pixels, and a packed pixel takes two bytes, hence the doubled row and
    // column offsets.
    if (d->packed) {
      *luma = b + static_cast<std::ptrdiff_t>(y) * 2 * rowPitch + 2 * x;
      return;
    }
    *luma = b + static_cast<std::ptrdiff_t>(y) * rowPitch + x;
    // The interleaved plane follows height rows of luma. Masking the low bit of x keeps the
    // pointer on the first byte of a chroma pair.
    if (d->layout == kFourCcNv12) {
      *cb = b + static_cast<std::ptrdiff_t>(height) * pitch + static_cast<std::ptrdiff_t>(y / 2) * rowPitch + (x & ~1);
      return;
    }
    // Planar chroma is two planes of half pitch and half height after the luma. For pitch 720 and
    // height 480 they start at bytes 345600 and 432000. YV12 stores Cr first, the remaining
    // layouts Cb.
    const int32_t cp = rowPitch / 2;
    const uint8_t* first = b + static_cast<std::ptrdiff_t>(height) * pitch;
    const uint8_t* second = first + static_cast<std::ptrdiff_t>(height / 2) * (pitch / 2);
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y / 2) * cp + x / 2;
    if (d->layout == kFourCcYv12) {
      *cr = first + at;
      *cb = second + at;
    } else {
      *cb = first + at;
      *cr = second + at;
    }
  };
  sources(b1, &d->luma, &d->cb, &d->cr);
  // A null buffer makes the helper return at once, leaving the second pointers null.
  sources(d->twoBuffers ? b2 : nullptr, &d->secondLuma, &d->secondCb, &d->secondCr);
  d->lumaSourcePitch = d->packed ? 2 * pitch : pitch;
  d->chromaSourcePitch = d->layout == kFourCcNv12 ? pitch : pitch / 2;
  if (frames) {
    // One field from each whole frame: the second buffer's field is the lower one.
    if (d->secondLuma) d->secondLuma += d->lumaSourcePitch;
    if (d->secondCb) d->secondCb += d->chromaSourcePitch;
    if (d->secondCr) d->secondCr += d->chromaSourcePitch;
    d->lumaSourcePitch *= 2;
    d->chromaSourcePitch *= 2;
    // Height now counts the rows of one field, because yEnd doubles it again for two buffers: 480
    // becomes 240, and the limit is 480.
    height /= 2;
  }

  d->lumaStep = d->packed ? 32 : 16;
  d->chromaStep = (d->packed || d->layout == kFourCcNv12) ? 16 : 8;
  // Input columns or rows per 16 coded ones, so 32 stands for halving.
  d->horizontalSampling = d->verticalSampling = 16;
  if (d->decimateH) {
    d->lumaStep *= 2;
    d->chromaStep *= 2;
    d->horizontalSampling = 32;
  }
  if (d->decimateV) {
    // Field handling moves to PostProcess, which tests savedFieldMode after the rows have been
    // converted.
    d->savedFieldMode = d->fieldMode;
    d->fieldMode = 0;
    // Without averaging, every second row is skipped by doubling the pitches. Mode 2 reads all
    // rows and has PostProcess average them in pairs, hence the sampling of 32.
    if (d->decimateV != 2) {
      d->lumaSourcePitch *= 2;
      d->chromaSourcePitch *= 2;
      height /= 2;
    } else {
      d->verticalSampling = 32;
    }
  }

  // The visible rectangle in input coordinates. With borderX 8, width 720, sampling 32 and no
  // offset, it runs from column 16 to 1424. The limits to 0, pitch and height make areas beyond
  // the input blank instead of read.
  d->xStart = std::max((p->borderX * d->horizontalSampling >> 4) + x, 0);
  d->yStart = std::max((p->borderY * d->verticalSampling >> 4) + offsetY, 0);
  d->xEnd = std::min(((p->width - p->borderX) * d->horizontalSampling >> 4) + x, pitch);
  d->yEnd = std::min(((p->height - p->borderY) * d->verticalSampling >> 4) + offsetY,
                     d->twoBuffers ? 2 * height : height);
  d->originX = offsetX;
  d->originY = offsetY;
}

void InputStage::Fill(uint8_t* luma, uint8_t* chroma, int32_t width, int32_t rows, int32_t pitch) {
  const PictureKernelsTable& t = *kernels_->table;
  if (width <= 0 || rows <= 0) return;
  t.FillRows32(kernels_, luma, width, rows, pitch, kBlankLuma);
  // Chroma has half the rows but the same width in bytes, since Cb and Cr share a row. A single
  // luma row gets no chroma.
  if (rows / 2 > 0) t.FillRows32(kernels_, chroma, width, rows / 2, pitch, kBlankChroma);
}

// Blank bands and columns are cut off first so that their source is not read, then the rest is
// converted, then narrow borders are painted over the result. planes is changed through
// references, so the caller sees the top and left advance.
int32_t InputStage::ConvertPicture(const InputDescription& d, PlaneSet* planes, int32_t x,
                                   int32_t y, int32_t width, int32_t rows, int32_t pitch) {
  const PictureKernelsTable& t = *kernels_->table;
  uint8_t*& luma = planes->luma;
  uint8_t*& chroma = planes->chroma;

  // Works in bands of four luma and two chroma rows. A band that crosses yStart is blanked whole:
  // from y = 0 with yStart 6, rows 0 to 7 go black.
  while (y < d.yStart) {
    Fill(luma, chroma, width, std::min(rows, 4), pitch);
    luma += 4 * pitch;
    chroma += 2 * pitch;
    y += 4;
    rows -= 4;
    if (rows <= 0) return 1;
  }
  // Trims from the bottom in the same bands, without moving the plane pointers: 16 rows from y = 0
  // with yEnd 10 leave 8 to convert.
  while (y + rows > d.yEnd) {
    Fill(luma + static_cast<std::ptrdiff_t>(rows - 4) * pitch, chroma + static_cast<std::ptrdiff_t>(rows / 2 - 2) * pitch,
         width, 4, pitch);
    rows -= 4;
    if (rows <= 0) return 1;
  }

  const int32_t pixelBytes = d.packed ? 2 : 1;
  auto advanceColumns = [&](int32_t n) {
    luma += n;
    chroma += n;
    x += n;
    width -= n;
  };
  // Whole 16-column units left of the picture. With x = 0 and xStart 40 this is 32, and the other
  // 8 columns are filled after the conversion.
  int32_t left = ((d.xStart & ~15) - x + 15) & ~15;
  if (left > 0) {
    left = std::min(left, width);
    Fill(luma, chroma, left, rows, pitch);
    advanceColumns(left);
    if (width <= 0) return 1;
  }
  // The same at the right: x = 0, width 1024 and xEnd 1000 give 16, leaving columns 1000 to 1007
  // for the later fill.
  int32_t right = (x - ((d.xEnd + 15) & ~15) + width + 15) & ~15;
  if (right > 0) {
    right = std::min(right, width);
    Fill(luma + width - right, chroma + width - right, right, rows, pitch);
    width -= right;
    if (width <= 0) return 1;
  }

  // Sources of the area: rows below the description's origin, split between the two buffers.
  const int32_t dy = y - d.originY;
  const int32_t dx = x - d.originX;
  // Picture rows alternate between two buffers, so an area dy rows down starts dy / 2 rows down in
  // each.
  const int32_t bufferRow = d.twoBuffers ? dy / 2 : dy;
  auto lumaAt = [&](const uint8_t* base) {
    return base + static_cast<std::ptrdiff_t>(bufferRow) * d.lumaSourcePitch + dx * pixelBytes;
  };
  auto chromaAt = [&](const uint8_t* base) {
    const int32_t column = d.layout == kFourCcNv12 ? dx : dx / 2;
    return base + static_cast<std::ptrdiff_t>(bufferRow / 2) * d.chromaSourcePitch + column;
  };

  if (d.packed) {
    auto convert = d.layout == kFourCcUyvy ? t.ConvertUyvy : t.ConvertYuy2;
    const int32_t pad = d.lumaSourcePitch - 2 * width;
    if (d.twoBuffers) {
      PlaneSet first{luma, chroma};
      convert(kernels_, rows / 2, width, pad, 2 * pitch, lumaAt(d.luma), &first, d.chromaModeA);
      // The second field starts one row down in luma. Its chroma does so too unless mode A is 0,
      // where both passes get the same chroma start.
      PlaneSet second{luma + pitch, chroma + (d.chromaModeA != 0 ? pitch : 0)};
      convert(kernels_, rows / 2, width, pad, 2 * pitch, lumaAt(d.secondLuma), &second, d.chromaModeB);
    } else if (d.chromaModeA == d.chromaModeB) {
      PlaneSet all{luma, chroma};
      convert(kernels_, rows, width, pad, pitch, lumaAt(d.luma), &all, d.chromaModeA);
    } else {
      // Skips the rest of the row plus the other field's row: a 1440-byte pitch and width 720 read
      // 1440 bytes and skip 1440.
      const int32_t fieldPad = 2 * (d.lumaSourcePitch - width);
      PlaneSet first{luma, chroma};
      convert(kernels_, rows / 2, width, fieldPad, 2 * pitch, lumaAt(d.luma), &first, d.chromaModeA);
      PlaneSet second{luma + pitch, chroma + (d.chromaModeA != 0 ? pitch : 0)};
      convert(kernels_, rows / 2, width, fieldPad, 2 * pitch, lumaAt(d.luma) + d.lumaSourcePitch,
              &second, d.chromaModeB);
    }
  } else {
    const bool nv12 = d.layout == kFourCcNv12;
    if (d.twoBuffers) {
      // Each buffer fills alternate destination rows, so 16 rows take 8 luma and 4 chroma rows
      // from each.
      t.CopyRows(kernels_, rows / 2, width, d.lumaSourcePitch - width, 2 * pitch - width,
                 lumaAt(d.luma), luma);
      t.CopyRows(kernels_, rows / 2, width, d.lumaSourcePitch - width, 2 * pitch - width,
                 lumaAt(d.secondLuma), luma + pitch);
      if (nv12) {
        t.CopyRows(kernels_, rows / 4, width, d.chromaSourcePitch - width, 2 * pitch - width,
                   chromaAt(d.cb), chroma);
        t.CopyRows(kernels_, rows / 4, width, d.chromaSourcePitch - width, 2 * pitch - width,
                   chromaAt(d.secondCb), chroma + pitch);
      } else {
        t.InterleaveChroma(kernels_, rows / 4, width / 2, d.chromaSourcePitch - width / 2,
                           2 * pitch - width, chromaAt(d.cb), chromaAt(d.cr), chroma);
        t.InterleaveChroma(kernels_, rows / 4, width / 2, d.chromaSourcePitch - width / 2,
                           2 * pitch - width, chromaAt(d.secondCb), chromaAt(d.secondCr),
                           chroma + pitch);
      }
    } else {
      t.CopyRows(kernels_, rows, width, d.lumaSourcePitch - width, pitch - width, lumaAt(d.luma), luma);
      if (nv12) {
        t.CopyRows(kernels_, rows / 2, width, d.chromaSourcePitch - width, pitch - width,
                   chromaAt(d.cb), chroma);
      } else {
        t.InterleaveChroma(kernels_, rows / 2, width / 2, d.chromaSourcePitch - width / 2,
                           pitch - width, chromaAt(d.cb), chromaAt(d.cr), chroma);
      }
    }
  }

  // Borders that do not fall on 16-column units, to 4-column precision.
  const int32_t before = width;
  int32_t filled = 0;
  // Rounded down to four, so up to three border columns keep picture content: a gap of 10 blanks
  // 8.
  int32_t left2 = (d.xStart - x) & ~3;
  if (left2 > 0) {
    left2 = std::min(left2, width);
    Fill(luma, chroma, left2, rows, pitch);
    advanceColumns(left2);
    filled += left2;
  }
  int32_t right2 = (x - d.xEnd + width) & ~3;
  if (right2 > 0 && width > 0) {
    right2 = std::min(right2, width);
    Fill(luma + width - right2, chroma + width - right2, right2, rows, pitch);
    filled += right2;
  }
  return filled >= before ? 1 : 0;
}

void InputStage::PostProcess(const InputDescription& d, uint8_t* luma, uint8_t* chroma,
                             int32_t width, int32_t rows, int32_t extra, int32_t x,
                             int32_t rowIndex) {
  const PictureKernelsTable& t = *kernels_->table;
  const int32_t h = d.decimateH;
  // savedFieldMode is set just for vertical decimation. Lines are mended in the row buffers before
  // the halving below reads them.
  if (d.savedFieldMode == 2) {
    const int32_t bytes = width << h;
    // The top row has no line above it, so the buffer's own first line serves. Indexing by x << h
    // gives each area across the picture its own part of the saved line.
    if (rowIndex == 0) {
      std::copy(lumaRows_, lumaRows_ + bytes, savedLuma_ + (x << h));
      std::copy(chromaRows_, chromaRows_ + bytes, savedChroma_ + (x << h));
    }
    // The buffers hold rows source rows per 16 coded ones by the vertical sampling: a picture
    // that keeps one field (decimate V 1) has half as many lines to pair as one averaged in pairs.
    const int32_t pairs = rows * d.verticalSampling / 32;
    // For 16 rows this is 8 pairs at sampling 16 and 16 pairs at sampling 32.
    t.DeinterlaceLinesLast(kernels_, savedLuma_ + (x << h), lumaRows_, bytes, pairs);
    if (d.chromaModeA != 0 && pairs / 2 > 0) {
      t.DeinterlaceLinesLast(kernels_, savedChroma_ + (x << h), chromaRows_, bytes, pairs / 2);
    }
  }
  // With neither horizontal halving nor averaging, nothing is written to the destination here.
  if (!h) {
    if (d.decimateV == 2) {
      t.AverageLines(kernels_, luma, lumaRows_, width, rows, extra);
      t.AverageLines(kernels_, chroma, chromaRows_, width, rows / 2, extra);
    }
  } else if (d.decimateV != 2) {
    t.HalveWidthLuma(kernels_, luma, lumaRows_, width, rows, extra);
    t.HalveWidthChroma(kernels_, chroma, chromaRows_, width, rows / 2, extra);
  } else {
    t.HalveSizeLuma(kernels_, luma, lumaRows_, width, rows, extra);
    t.HalveSizeChroma(kernels_, chroma, chromaRows_, width, rows / 2, extra);
  }
}

void InputStage::BlendOverlay(uint8_t* luma, uint8_t* chroma, int32_t x, int32_t y, int32_t width,
                              int32_t rows, int32_t pitch, const OverlayDescription& o) {
  // The overlay position is rounded down to even so that its Cb/Cr pairs line up. ox and oy are
  // the area's position inside the overlay, negative where the area starts before it.
  int32_t ox = x - (o.x & ~1);
  int32_t oy = y - (o.y & ~1);
  if (ox >= o.width || oy >= o.height || ox + width < 1 || oy + rows < 1) return;
  if (ox < 0) {
    // Subtracting a negative ox moves right: x = 0 with the overlay at 100 skips 100 columns in
    // both planes.
    luma -= ox;
    chroma -= ox;
    width += ox;
    ox = 0;
  }
  if (oy < 0) {
    luma += static_cast<std::ptrdiff_t>(-oy) * pitch;
    chroma += (static_cast<std::ptrdiff_t>(-oy) * pitch) / 2;
    rows += oy;
    oy = 0;
  }
  width = std::min(width, o.width - ox);
  rows = std::min(rows, o.height - oy);
  // The blend takes any alignment: the clipped rectangle is blended as it is, so that no
  // overlay byte outside it is read and nothing past the picture's edge is written.
  width &= ~1;  // whole Cb/Cr pairs
  // Fewer than two rows would leave no chroma row to blend.
  if (width < 2 || rows < 2) return;
  const PictureKernelsTable& t = *kernels_->table;
  const std::ptrdiff_t lumaAt = static_cast<std::ptrdiff_t>(o.pitch) * oy + ox;
  t.AlphaBlendOverlay(kernels_, luma, o.luma + lumaAt, o.lumaAlpha + lumaAt, o.level, width, rows,
                      o.pitch, pitch);
  // Chroma rows are half as many, but the column offset in bytes stays that of luma.
  const std::ptrdiff_t chromaAt = static_cast<std::ptrdiff_t>(o.pitch) * (oy / 2) + ox;
  t.AlphaBlendOverlay(kernels_, chroma, o.chroma + chromaAt, o.chromaAlpha + chromaAt, o.level,
                      width, rows / 2, o.pitch, pitch);
}
