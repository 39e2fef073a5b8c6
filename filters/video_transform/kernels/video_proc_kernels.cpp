// The three tables of VideoProcKernels, the object, and the helpers the filters drive it with:
// the plane set-up of a picture descriptor, the rotation work planes, RotateFrame and the
// conversion of the first scaling stage.
#include "filters/video_transform/kernels/video_proc_kernels.h"

#include <cstdlib>
#include <new>

#include "encoder/kernels/picture_kernels_levels.h"
#include "filters/video_transform/kernels/split_nv12_chroma.h"
#include "filters/video_transform/kernels/video_proc_kernels_levels.h"
#include "module/portable/cpu_features.h"

namespace {

// The PictureKernels objects the converter slots are called with: the integer SSE members serve
// the SSE2 level too (the encoder's SSE2 members need 16-byte aligned rows, which an input
// sample need not have).
constexpr PictureKernels kPlainPictureKernels{&kPictureKernelsPlain};
constexpr PictureKernels kIssePictureKernels{&kPictureKernelsIsse};

// The initialiser is positional, so its entries must follow the declaration order of
// VideoProcKernelsTable. Many neighbouring slots share one function type, the eighteen ScaleRowsFn
// ones for instance, so two swapped lines would still compile and silently run the wrong kernel.
constexpr VideoProcKernelsTable PlainTable() {
  using L = VideoProcKernelsPlain;
  using P = PictureKernelsPlain;
  return VideoProcKernelsTable{
      &kPlainPictureKernels,
      L::ConvertPackedA,
      L::ConvertPackedB,
      P::ConvertUyvyMode0,
      P::ConvertUyvyMode2,
      P::ConvertUyvyMode3,
      P::ConvertUyvyMode4,
      P::ConvertYuy2Mode0,
      P::ConvertYuy2Mode2,
      P::ConvertYuy2Mode3,
      P::ConvertYuy2Mode4,
      P::InterleaveChroma,
      L::UpsampleChromaPacked,
      L::InterleaveRows,
      SplitNv12Chroma,
      L::CopyPlane,
      L::RgbToYuv420,
      L::FillRect,
      L::FilterRowsVertical4Tap,
      L::PrepareHorizontalTaps,
      L::PrepareHorizontalTapsChroma,
      L::FilterRowsHorizontal4Tap,
      L::FilterRowsHorizontal4TapChroma,
      L::ScaleBilinear,
      L::ScaleBox2x2,
      L::ScaleBox2x1,
      L::ScaleBox1x2,
      L::ScaleBox3x3,
      L::ScaleBox3x2,
      L::ScaleBox3x1,
      L::ScaleBox1x3,
      L::ScaleBox2x3,
      L::ScaleBilinearChroma,
      L::ScaleBox2x2Chroma,
      L::ScaleBox2x1Chroma,
      L::ScaleBox1x2Chroma,
      L::ScaleBox3x3Chroma,
      L::ScaleBox3x2Chroma,
      L::ScaleBox3x1Chroma,
      L::ScaleBox1x3Chroma,
      L::ScaleBox2x3Chroma,
      L::ScaleSmoothed,
      L::ScaleSmoothedChroma,
      L::Rotate90,
      L::Rotate90Counter,
      L::Rotate180,
      L::FlipHorizontal,
      L::FlipVertical,
      L::FillPlane,
      L::FillBorders,
      L::DeinterlaceFields,
  };
}

// The integer SSE converters are the encoder's integer SSE table entries: its averaged chroma
// members, and the plain members where that table repeats them (luma only).
constexpr VideoProcKernelsTable IsseTable() {
  using L = VideoProcKernelsIsse;
  using P = PictureKernelsIsse;
  // Starting from a full copy means a slot left unassigned below still holds a working plain
  // member. ConvertPackedA and B, UpsampleChromaPacked, InterleaveRows, SplitNv12Chroma,
  // RgbToYuv420, FillRect, FlipVertical, FillPlane and FillBorders stay plain this way.
  VideoProcKernelsTable t = PlainTable();
  // This object is the self argument for the encoder slots assigned next, so it changes together
  // with them. The two luma-only slots hold plain functions but are called with this object as
  // well.
  t.pictureKernels = &kIssePictureKernels;
  t.UyvyLuma = PictureKernelsPlain::ConvertUyvyMode0;
  t.UyvyCode2 = P::ConvertUyvyMode2;
  t.UyvyCode3 = P::ConvertUyvyMode3;
  t.UyvyCode4 = P::ConvertUyvyMode4;
  t.Yuy2Luma = PictureKernelsPlain::ConvertYuy2Mode0;
  t.Yuy2Code2 = P::ConvertYuy2Mode2;
  t.Yuy2Code3 = P::ConvertYuy2Mode3;
  t.Yuy2Code4 = P::ConvertYuy2Mode4;
  t.InterleaveChroma = P::InterleaveChroma;
  t.CopyPlane = L::CopyPlane;
  t.Rotate90 = L::Rotate90;
  t.Rotate90Counter = L::Rotate90Counter;
  t.Rotate180 = L::Rotate180;
  t.FlipHorizontal = L::FlipHorizontal;
  t.DeinterlaceFields = L::DeinterlaceFields;
  t.FilterRowsVertical4Tap = L::FilterRowsVertical4Tap;
  // The two prepare members rearrange the tap tables in place for the horizontal filters of the
  // same level. These four slots must therefore be replaced together, or a filter would read taps
  // in a layout made for another level.
  t.PrepareHorizontalTaps = L::PrepareHorizontalTaps;
  t.PrepareHorizontalTapsChroma = L::PrepareHorizontalTapsChroma;
  t.FilterRowsHorizontal4Tap = L::FilterRowsHorizontal4Tap;
  t.FilterRowsHorizontal4TapChroma = L::FilterRowsHorizontal4TapChroma;
  t.ScaleBilinear = L::ScaleBilinear;
  t.ScaleBox2x2 = L::ScaleBox2x2;
  t.ScaleBox2x1 = L::ScaleBox2x1;
  t.ScaleBox1x2 = L::ScaleBox1x2;
  t.ScaleBox3x3 = L::ScaleBox3x3;
  t.ScaleBox3x2 = L::ScaleBox3x2;
  t.ScaleBox3x1 = L::ScaleBox3x1;
  t.ScaleBox1x3 = L::ScaleBox1x3;
  t.ScaleBox2x3 = L::ScaleBox2x3;
  t.ScaleBilinearChroma = L::ScaleBilinearChroma;
  t.ScaleBox2x2Chroma = L::ScaleBox2x2Chroma;
  t.ScaleBox2x1Chroma = L::ScaleBox2x1Chroma;
  t.ScaleBox1x2Chroma = L::ScaleBox1x2Chroma;
  t.ScaleBox3x3Chroma = L::ScaleBox3x3Chroma;
  t.ScaleBox3x2Chroma = L::ScaleBox3x2Chroma;
  t.ScaleBox3x1Chroma = L::ScaleBox3x1Chroma;
  t.ScaleBox1x3Chroma = L::ScaleBox1x3Chroma;
  t.ScaleBox2x3Chroma = L::ScaleBox2x3Chroma;
  t.ScaleSmoothed = L::ScaleSmoothed;
  t.ScaleSmoothedChroma = L::ScaleSmoothedChroma;
  return t;
}

constexpr VideoProcKernelsTable Sse2Table() {
  using L = VideoProcKernelsSse2;
  // What is not replaced here stays at the integer SSE level: the encoder converters with their
  // object, and the 3x3, 3x2 and 3x1 box means for both luma and chroma.
  VideoProcKernelsTable t = IsseTable();
  t.CopyPlane = L::CopyPlane;
  t.Rotate90 = L::Rotate90;
  t.Rotate90Counter = L::Rotate90Counter;
  t.Rotate180 = L::Rotate180;
  t.FlipHorizontal = L::FlipHorizontal;
  t.DeinterlaceFields = L::DeinterlaceFields;
  t.FilterRowsVertical4Tap = L::FilterRowsVertical4Tap;
  t.PrepareHorizontalTaps = L::PrepareHorizontalTaps;
  t.PrepareHorizontalTapsChroma = L::PrepareHorizontalTapsChroma;
  t.FilterRowsHorizontal4Tap = L::FilterRowsHorizontal4Tap;
  t.FilterRowsHorizontal4TapChroma = L::FilterRowsHorizontal4TapChroma;
  t.ScaleBilinear = L::ScaleBilinear;
  t.ScaleBilinearChroma = L::ScaleBilinearChroma;
  t.ScaleBox2x2 = L::ScaleBox2x2;
  t.ScaleBox2x2Chroma = L::ScaleBox2x2Chroma;
  t.ScaleBox2x1 = L::ScaleBox2x1;
  t.ScaleBox2x1Chroma = L::ScaleBox2x1Chroma;
  t.ScaleBox1x2 = L::ScaleBox1x2;
  t.ScaleBox1x2Chroma = L::ScaleBox1x2Chroma;
  t.ScaleBox1x3 = L::ScaleBox1x3;
  t.ScaleBox1x3Chroma = L::ScaleBox1x3Chroma;
  t.ScaleBox2x3 = L::ScaleBox2x3;
  t.ScaleBox2x3Chroma = L::ScaleBox2x3Chroma;
  t.ScaleSmoothed = L::ScaleSmoothed;
  t.ScaleSmoothedChroma = L::ScaleSmoothedChroma;
  return t;
}

}  // namespace

// A namespace-scope constexpr object normally has internal linkage; the extern declarations in the
// header give these three external linkage. They are constant-initialised, so code running during
// static initialisation can already use them.
constexpr VideoProcKernelsTable kVideoProcKernelsPlain = PlainTable();
constexpr VideoProcKernelsTable kVideoProcKernelsIsse = IsseTable();
constexpr VideoProcKernelsTable kVideoProcKernelsSse2 = Sse2Table();

const VideoProcKernelsTable& VideoProcKernelsTableFor(KernelLevel level) {
  switch (level) {
    case KernelLevel::Sse2:
      return kVideoProcKernelsSse2;
    case KernelLevel::IntegerSse:
      return kVideoProcKernelsIsse;
    // A level without a table of its own falls back to plain, so the function always returns a
    // usable table.
    default:
      return kVideoProcKernelsPlain;
  }
}

// The object only points at the table, which must outlive it. Whatever replaces std::malloc in
// allocateWork has to return memory that std::free accepts, because the block is released with
// std::free.
VideoProcKernels::VideoProcKernels(const VideoProcKernelsTable* levelTable)
    : table(levelTable), allocateWork(std::malloc) {}

VideoProcKernels::~VideoProcKernels() { std::free(workBlock); }

// The caller owns the result and releases it with delete, which also frees the work block.
VideoProcKernels* CreateVideoProcKernels() {
  return new (std::nothrow)
      VideoProcKernels(&VideoProcKernelsTableFor(VideoProcKernelsLevel(GetCpuFeatureFlags())));
}

int32_t SetPicturePlanes(const uint8_t* base, PictureDesc* desc) {
  const int32_t x = desc->sourceX, y = desc->sourceY, h = desc->sourceBufferHeight;
  const ptrdiff_t s = desc->sourceStride;
  // The stride was widened to ptrdiff_t, so the row offset is computed at pointer width. With a
  // stride of 640 and a crop origin of x 16, y 8 the luma starts at 8 * 640 + 16 = 5136.
  const uint8_t* luma = base + y * s + x;
  switch (desc->sourceFormat) {
    case kFormatNv12:
      desc->sourcePlanes[0] = luma;
      // Chroma rows follow the h luma rows at the same stride. Only y is halved: a Cb/Cr pair
      // spans two pixels in two bytes, so x is already the byte offset, and an even x lands on a
      // Cb byte.
      desc->sourcePlanes[1] = base + (y / 2 + h) * s + x;
      desc->sourcePlanes[2] = nullptr;
      return 0;
    case kFormatIyuv: {
      // Both chroma planes have half the luma stride. For a 640 x 480 buffer cropped at 16, 8 this
      // is 307200 + 4 * 320 + 8 = 308488.
      const uint8_t* cb = base + h * s + (y / 2) * (s / 2) + x / 2;
      desc->sourcePlanes[0] = luma;
      desc->sourcePlanes[1] = cb;
      // Adding the size of one whole chroma plane, 240 * 320 = 76800 in that example, keeps the
      // crop offset already contained in cb.
      desc->sourcePlanes[2] = cb + (h / 2) * (s / 2);
      return 0;
    }
    case kFormatYv12: {
      const uint8_t* cr = base + h * s + (y / 2) * (s / 2) + x / 2;
      desc->sourcePlanes[0] = luma;
      // Cr comes first in memory here, but the descriptor order stays luma, Cb, Cr, so later code
      // can treat this format and IYUV alike.
      desc->sourcePlanes[1] = cr + (h / 2) * (s / 2);
      desc->sourcePlanes[2] = cr;
      return 0;
    }
    case kFormatYvu9: {
      // Chroma is a quarter of the luma size in both directions, again with Cr first. In a 640 x
      // 480 buffer each plane takes 160 * 120 = 19200 bytes.
      const uint8_t* cr = base + h * s + (y / 4) * (s / 4) + x / 4;
      desc->sourcePlanes[0] = luma;
      desc->sourcePlanes[1] = cr + (h / 4) * (s / 4);
      desc->sourcePlanes[2] = cr;
      return 0;
    }
    case kFormatUyvy:
    case kFormatYuy2:
      // The stride counts pixels and a packed pixel takes two bytes, hence the doubling of the
      // whole offset. An even x keeps the pointer at the start of a four-byte group, which two
      // pixels share.
      desc->sourcePlanes[0] = base + 2 * (y * s + x);
      desc->sourcePlanes[1] = nullptr;
      desc->sourcePlanes[2] = nullptr;
      return 0;
    case kFormatRgb24: {
      // Rows of 3 bytes a pixel rounded down to whole 32-bit words; bottom-up rows are addressed
      // from the last row in memory with a negative stride.
      const int32_t stride = ((desc->sourceStride + 1) * 3) & ~3;
      // From here on the descriptor's stride is in bytes: 5 pixels become (6 * 3) & ~3 = 16. The
      // field must hold pixels again before another call with this descriptor.
      desc->sourceStride = stride;
      const uint8_t* plane = base;
      ptrdiff_t step = stride;
      if (h >= 0) {
        plane = base + static_cast<ptrdiff_t>(h - 1) * stride;
        step = -step;
      }
      // For 480 bottom-up rows of 1920 bytes, row 8 starts at 479 * 1920 - 8 * 1920 = 904320. The
      // descriptor keeps the positive stride, so a reader of the plane must take the row direction
      // from the sign of sourceBufferHeight.
      desc->sourcePlanes[0] = plane + y * step + 3 * x;
      desc->sourcePlanes[1] = nullptr;
      desc->sourcePlanes[2] = nullptr;
      return 0;
    }
    default:
      return 1;
  }
}

int32_t EnsureWorkPlanes(VideoProcKernels* self, int32_t width, int32_t height, int32_t stride) {
  if (self->workBlock != nullptr && self->workWidth == width && self->workHeight == height) {
    return 1;
  }
  std::free(self->workBlock);
  // The old pointers and sizes are cleared before any failing return, so a later call cannot match
  // a freed block and the destructor cannot free it twice.
  self->workBlock = self->workLuma = self->workChroma = nullptr;
  self->workWidth = self->workHeight = 0;
  if (width <= 0 || height <= 0 || stride <= 0) return 0;
  // The sum is formed in size_t to avoid a 32-bit signed overflow. 480 rows at a stride of 640
  // need 720 * 640 = 460800 bytes, plus 128 to cover the at most 127 bytes lost to alignment.
  const size_t bytes = (static_cast<size_t>(height) + height / 2) * static_cast<size_t>(stride) + 128;
  uint8_t* block = static_cast<uint8_t*>(self->allocateWork(bytes));
  if (block == nullptr) return 0;
  self->workBlock = block;
  // Rounds up to the next multiple of 128, for example 0x1010 to 0x1080. workBlock keeps the
  // unrounded address because std::free needs exactly that one.
  self->workLuma = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 127) &
                                              ~uintptr_t{127});
  // This plane is 128-byte aligned only if height times stride is a multiple of 128.
  self->workChroma = self->workLuma + static_cast<size_t>(height) * stride;
  self->workWidth = width;
  self->workHeight = height;
  return 1;
}

int32_t RotateFrame(VideoProcKernels* self, const PictureDesc* desc) {
  const VideoProcKernelsTable& t = *self->table;
  const int32_t mode = desc->rotationMode, w = desc->sourceWidth, h = desc->sourceHeight;
  const int32_t s = desc->sourceStride, d = desc->destinationStride;
  // The descriptor is const, so the pointers are copied here and can be redirected to the work
  // planes.
  const uint8_t* planes[2] = {desc->sourcePlanes[0], desc->sourcePlanes[1]};
  if (desc->fieldMode == 1 && (mode == 2 || mode == 3 || mode == 5)) {
    if (!EnsureWorkPlanes(self, w, h, s)) return 0;
    // Field A starts at row 0 and field B one row below, each stepping two rows. For 480 rows that
    // is 240 luma and 120 chroma rows per field. The output keeps stride s, so the kernels below
    // need no special case.
    t.DeinterlaceFields(self, planes[0], planes[0] + s, self->workLuma, w, h / 2, 2 * s, s);
    t.DeinterlaceFields(self, planes[1], planes[1] + s, self->workChroma, w, h / 4, 2 * s, s);
    planes[0] = self->workLuma;
    planes[1] = self->workChroma;
  }
  // The return value reports only on the work planes: an unknown mode also yields 1.
  if (mode < 0 || mode > 5) return 1;
  uint8_t* luma = desc->destination;
  // Chroma follows directly after destinationHeight luma rows. destinationX and destinationY are
  // not applied, so destination must already point at the first output pixel.
  uint8_t* chroma = luma + static_cast<ptrdiff_t>(desc->destinationHeight) * d;
  const int32_t outHeight = desc->destinationHeight, outWidth = desc->destinationWidth;
  switch (mode) {
    case 0:
      // The copy takes its size from the source, so the output dimensions are ignored except for
      // placing the chroma plane.
      t.CopyPlane(self, luma, planes[0], w, d, s, h);
      t.CopyPlane(self, chroma, planes[1], w, d, s, h / 2);
      break;
    case 1:
      // Sizes are passed height first, for source and output alike. All are int32_t, so a swap
      // would not be caught by the compiler.
      t.FlipHorizontal(self, planes, luma, chroma, h, w, s, outHeight, outWidth, d);
      break;
    case 2:
      t.FlipVertical(self, planes, luma, chroma, h, w, s, outHeight, outWidth, d);
      break;
    case 3:
      t.Rotate90(self, planes, luma, chroma, h, w, s, outHeight, outWidth, d);
      break;
    case 4:
      t.Rotate180(self, planes, luma, chroma, h, w, s, outHeight, outWidth, d);
      break;
    case 5:
      t.Rotate90Counter(self, planes, luma, chroma, h, w, s, outHeight, outWidth, d);
      break;
  }
  return 1;
}

int32_t ConvertIntoStage(const VideoProcKernels* self, int32_t sourceCode,
                         const uint8_t* const planes[3], uint8_t* lumaDestination,
                         uint8_t* chromaDestination, int32_t sourceStride, int32_t width,
                         int32_t fieldMode, int32_t destinationStride, int32_t rows) {
  const VideoProcKernelsTable& t = *self->table;
  switch (sourceCode) {
    case kFormatYuy2:
    case kFormatUyvy: {
      const PackedToNv12Fn convert = sourceCode == kFormatYuy2 ? t.ConvertPackedA : t.ConvertPackedB;
      if (fieldMode == 1) {
        // Each field on its own: every other row, the first field's chroma from its upper rows
        // and the second's from its lower rows.
        const int32_t pad = (2 * sourceStride - width) * 2;
        uint8_t* const first[2] = {lumaDestination, chromaDestination};
        uint8_t* const second[2] = {lumaDestination + destinationStride,
                                    chromaDestination + destinationStride};
        // The pad skips the other field's row as well: with stride and width both 720 it is (1440
        // - 720) * 2 = 1440 bytes. The doubled destination stride leaves room for the other
        // field's rows.
        convert(self, rows / 2, width, pad, 2 * destinationStride, planes[0], first, 3);
        // One packed row is 2 * sourceStride bytes, so this starts at the second source row and
        // writes to the second row of each output plane.
        convert(self, rows / 2, width, pad, 2 * destinationStride, planes[0] + 2 * sourceStride,
                second, 4);
      } else {
        uint8_t* const both[2] = {lumaDestination, chromaDestination};
        const int32_t code = fieldMode == 2 || fieldMode == 3 ? 3 : 2;
        convert(self, rows, width, (sourceStride - width) * 2, destinationStride, planes[0], both,
                code);
      }
      return 1;
    }
    case kFormatIyuv:
    case kFormatYv12:
      // The function takes the encoder's object, not self. A chroma row uses width / 2 bytes of a
      // half stride, so stride 720 and width 704 leave 8 to skip, while the interleaved output row
      // uses the full width in bytes.
      t.InterleaveChroma(t.pictureKernels, rows / 2, width / 2, (sourceStride - width) / 2,
                         destinationStride - width, planes[1], planes[2], chromaDestination);
      return 1;
    case kFormatYvu9:
      // Rows and pairs are output counts, whereas the source pad is at quarter scale: stride 720
      // and width 704 leave 4 bytes.
      t.UpsampleChromaPacked(self, rows / 2, width / 2, (sourceStride - width) / 4,
                             destinationStride - width, planes[1], planes[2], chromaDestination);
      return 1;
    default:
      return 0;
  }
}
