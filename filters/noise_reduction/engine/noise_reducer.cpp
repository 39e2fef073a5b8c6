/*
 * Runs a picture through a chain of up to four filter stages in strips of 16 rows, converting NV12
 * or packed input to planes on the way. ReduceNoiseFrame links the stages so that each reads what
 * the one before wrote and the last writes the destination. RunNoiseStages then advances each
 * stage as far as its available rows allow and passes its finished row count on. Reference images,
 * the noise estimate and the picture counter carry over between pictures. AllocateBuffers must
 * therefore succeed first, for dimensions that cover the frames, and calling it again restarts
 * that history.
 */
#include "filters/noise_reduction/engine/noise_reducer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filters/video_transform/kernels/split_nv12_chroma.h"

namespace {

// A zero-filled block of bytes used from its first `alignment`-byte boundary: pictures a stage
// reads before it has written them (the first references) hold defined bytes.
uint8_t* AllocateAligned(std::unique_ptr<uint8_t[]>& memory, size_t bytes, size_t alignment) {
  memory.reset(new (std::nothrow) uint8_t[bytes + alignment]());
  if (!memory) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(memory.get());
  // The extra alignment bytes leave room for the skip: an address 8 past a 32-byte boundary skips
  // 24. The outer remainder turns a skip of 32 into 0 for a block that is already aligned.
  return memory.get() + ((alignment - at % alignment) % alignment);
}

// A multiple of 4 keeps chroma row pairs whole and lets the interlaced conversion, which needs
// four rows at a time, run on every full strip.
constexpr int32_t kStripRows = 16;

}  // namespace

NoiseReducer::NoiseReducer() = default;
NoiseReducer::~NoiseReducer() = default;

bool NoiseReducer::AllocateBuffers(int32_t width, int32_t height) {
  FreeBuffers();
  if (width <= 0 || height <= 0) return false;
  width_ = width;
  height_ = height;
  frameCounter_ = 0;
  // -1 means that nothing has been measured yet; EstimateNoise replaces it with the first measured
  // average.
  noiseEstimate_ = -1;
  const size_t lumaBytes = size_t(height + 3) * width;
  const size_t chromaBytes = size_t(height / 2 + 3) * (width / 2);
  for (int position = 0; position < 4; ++position)
    for (int plane = 0; plane < 3; ++plane)
      for (int image = 0; image < 3; ++image) {
        stageImages_[position][plane][image] = AllocateAligned(
            stageMemory_[position][plane][image], plane == 0 ? lumaBytes : chromaBytes, 32);
        // A failure here leaves workFrame_ null, because FreeBuffers cleared it above. Blocks
        // already obtained stay owned by their pointers until the next FreeBuffers.
        if (!stageImages_[position][plane][image]) return false;
      }
  searchPictures_ = AllocateAligned(searchMemory_, size_t(width) * height + 64, 64);
  if (!searchPictures_) return false;
  // Last, so that HasBuffers() means every buffer is there.
  workFrame_ = AllocateAligned(workMemory_, size_t(height + height / 2) * width + 64, 64);
  return workFrame_ != nullptr;
}

void NoiseReducer::FreeBuffers() {
  for (auto& position : stageMemory_)
    for (auto& plane : position)
      for (auto& image : plane) image.reset();
  // These raw pointers lead into the blocks just released, so they are cleared together with them.
  std::memset(stageImages_, 0, sizeof(stageImages_));
  workMemory_.reset();
  searchMemory_.reset();
  workFrame_ = nullptr;
  searchPictures_ = nullptr;
  width_ = height_ = 0;
}

void NoiseReducer::InvertPlane(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n) {
  ::InvertPlane(d, dp, s, sp, w, n);
}

void NoiseReducer::SplitNv12Chroma(uint8_t* u, uint8_t* v, const uint8_t* interleaved, int32_t sourceBytes,
                                   int32_t destinationPitch, int32_t sourcePitch, int32_t rows) {
  SplitNv12ChromaExact(u, v, interleaved, sourceBytes, destinationPitch, sourcePitch, rows);
}

void NoiseReducer::CopyPlane(int32_t width, int32_t rows, int32_t sourcePitch, int32_t destinationPitch,
                             const uint8_t* source, uint8_t* destination) {
  CopyPlaneIsse(width, rows, sourcePitch, destinationPitch, source, destination);
}

NoiseReducer::Region NoiseReducer::RegionFor(uint32_t filterRegion, int32_t w, int32_t h) {
  // The middle is rounded down to a multiple of 16: a width of 720 splits at 352. Regions 2 and 3
  // use the same value, so they meet without a gap or an overlap.
  const int32_t half = (w >> 1) & ~15;
  switch (filterRegion) {
    case 1: return {0, 0, w, h};
    case 2: return {0, 0, half, h};
    case 3: return {half, 0, w, h};
    case 4: return {0, 0, w, h >> 1};
    case 5: return {0, h >> 1, w, h};
    // An empty region at the bottom right corner puts every row above the region, so the stages
    // only copy.
    default: return {w, h, w, h};
  }
}

void NoiseReducer::CopyRows(const uint8_t* const in[3], int32_t inStride, uint8_t* const out[3],
                            int32_t outStride, int32_t from, int32_t to, int32_t c0, int32_t c1) {
  if (to <= from || c1 <= c0) return;
  CopyPlane(c1 - c0, to - from, inStride, outStride, in[0] + from * inStride + c0,
            out[0] + from * outStride + c0);
  // Chroma rows follow from halving both bounds, so a single even row carries none: rows 4..5 give
  // 2..2, while 5..6 gives 2..3 and copies chroma row 2. Callers that need the chroma of an even
  // row must pass both luma rows.
  const int32_t cr0 = from / 2, cr1 = to / 2, cc0 = c0 / 2, cc1 = c1 / 2;
  if (cr1 <= cr0 || cc1 <= cc0) return;
  for (int plane = 1; plane < 3; ++plane)
    CopyPlane(cc1 - cc0, cr1 - cr0, inStride / 2, outStride / 2, in[plane] + cr0 * (inStride / 2) + cc0,
              out[plane] + cr0 * (outStride / 2) + cc0);
}

void NoiseReducer::ConvertRows(const NoiseReductionFrame& frame, const Planes& destination, int32_t from,
                               int32_t to) {
  if (to <= from) return;
  const int32_t w = frame.width, pitch = destination.pitch, chromaPitch = pitch / 2;
  uint8_t* luma = destination.p[0] + from * pitch;
  // Plane 1 receives V and plane 2 receives U; the work planes and the output both rely on this
  // order.
  uint8_t* v = destination.p[1] + (from / 2) * chromaPitch;
  uint8_t* u = destination.p[2] + (from / 2) * chromaPitch;
  if (frame.inputLayout == NoiseInputLayout::Nv12) {
    const int32_t stride = frame.inputStride;
    CopyPlane(w, to - from, stride, pitch, frame.source + from * stride, luma);
    // Interleaved chroma starts after all luma rows and uses the full stride, because each of its
    // rows holds U and V side by side.
    const uint8_t* chroma = frame.source + frame.height * stride + (from / 2) * stride;
    SplitNv12Chroma(u, v, chroma, w & ~1, chromaPitch, stride, to / 2 - from / 2);
    return;
  }
  const bool yuy2 = frame.inputLayout == NoiseInputLayout::Yuy2;
  // The stride of packed input counts pixels, and each pixel takes two bytes.
  const int32_t sourcePitch = 2 * frame.inputStride;
  const uint8_t* source = frame.source + from * sourcePitch;
  const int32_t rows = to - from, pairs = rows & ~1;
  const int32_t sourceSkip = sourcePitch - 2 * w, lumaSkip = pitch - w, chromaSkip = chromaPitch - w / 2;
  // Each field gets half of the rows, and the converter works on row pairs, so the count must
  // divide by 4. Sixteen rows give each field 8 rows and 4 chroma rows. Adding one pitch to each
  // skip makes the converter step over the other field.
  if (frame.fieldMode == NoiseFieldMode::Interlaced && rows % 4 == 0) {
    // Each field's chroma from that field's rows alone: even rows with the first-field rule,
    // odd rows with the second-field rule, each at doubled pitches.
    PackedConverter(yuy2, PackedChromaRule::Field1)(rows / 2, w, sourceSkip + sourcePitch, lumaSkip + pitch,
                                                    chromaSkip + chromaPitch, source, luma, u, v);
    PackedConverter(yuy2, PackedChromaRule::Field2)(rows / 2, w, sourceSkip + sourcePitch, lumaSkip + pitch,
                                                    chromaSkip + chromaPitch, source + sourcePitch,
                                                    luma + pitch, u + chromaPitch, v + chromaPitch);
  } else if (pairs > 0) {
    // Interlaced input whose row count does not divide by 4 also arrives here and takes the
    // progressive rule.
    const PackedChromaRule rule = frame.fieldMode == NoiseFieldMode::Field1   ? PackedChromaRule::Field1
                                  : frame.fieldMode == NoiseFieldMode::Field2 ? PackedChromaRule::Field2
                                                                              : PackedChromaRule::Progressive;
    PackedConverter(yuy2, rule)(pairs, w, sourceSkip, lumaSkip, chromaSkip, source, luma, u, v);
  }
  if (rows & 1) {
    // A last row without a partner has luma only (its chroma row does not exist in 4:2:0).
    const uint8_t* row = source + pairs * sourcePitch + (yuy2 ? 0 : 1);
    uint8_t* out = luma + pairs * pitch;
    for (int32_t x = 0; x < w; ++x) out[x] = row[2 * x];
  }
}

void NoiseReducer::ReduceNoiseFrame(const NoiseReductionFrame& frame, const NoiseReductionSettings& settings) {
  const int32_t w = frame.width, h = frame.height;
  region_ = RegionFor(settings.filterRegion, w, h);

  NoiseReducerStage stages[4];
  int32_t stageCount = 0;
  // Region 0 leaves the chain empty, so the picture is only copied or converted.
  if (settings.filterRegion != 0) {
    // At most the four pairs of the record, whatever the count says.
    const uint32_t pairs = std::min<uint32_t>(settings.stageCount, 4);
    for (uint32_t i = 0; i < pairs; ++i) {
      // Unused pairs drop out of the chain, but position keeps the index of the pair, so a stage
      // finds its own reference images again in the next picture.
      if (settings.pairs[i].kind == 0) continue;
      NoiseReducerStage& s = stages[stageCount++];
      s = NoiseReducerStage{};
      // Kinds above 6 fall back to kind 1. The strength is capped at 255, the range the mappings
      // in the stage methods are built on.
      s.kind = settings.pairs[i].kind <= 6 ? int32_t(settings.pairs[i].kind) : 1;
      s.position = int32_t(i);
      s.strength = int32_t(std::min<uint32_t>(settings.pairs[i].strength, 255));
    }
  }

  // Input planes of the first stage and the output planes of the picture.
  const Planes work = {{workFrame_, workFrame_ + size_t(w) * h + size_t(w / 2) * (h / 2), workFrame_ + size_t(w) * h},
                       w};
  const uint8_t* input[3];
  int32_t inputStride;
  // Planar input is read in place by the first stage; other layouts are converted into the work
  // frame at pitch w first.
  if (frame.inputLayout == NoiseInputLayout::Planar) {
    inputStride = frame.inputStride;
    input[0] = frame.source;
    input[1] = frame.source + size_t(inputStride) * h;
    input[2] = input[1] + size_t(inputStride / 2) * (h / 2);
  } else {
    inputStride = w;
    input[0] = work.p[0];
    input[1] = work.p[1];
    input[2] = work.p[2];
  }
  const int32_t outputStride = frame.outputStride;
  uint8_t* firstChroma = frame.destination + size_t(outputStride) * h;
  uint8_t* secondChroma = firstChroma + size_t(outputStride / 2) * (h / 2);
  // Swapping chroma only exchanges the two destination pointers, so no stage has to know about it.
  const Planes output = {{frame.destination, frame.chromaSwap ? secondChroma : firstChroma,
                          frame.chromaSwap ? firstChroma : secondChroma},
                         outputStride};

  for (int32_t i = 0; i < stageCount; ++i) {
    NoiseReducerStage& s = stages[i];
    s.next = i + 1 < stageCount ? &stages[i + 1] : nullptr;
    const NoiseReducerStage* before = i > 0 ? &stages[i - 1] : nullptr;
    s.inputStride = before ? before->outputStride : inputStride;
    for (int plane = 0; plane < 3; ++plane) s.input[plane] = before ? before->output[plane] : input[plane];
    // Only the last stage writes to the destination. The others write image 2 of their own
    // position at pitch w, apart from image 0, which the temporal stage keeps as its reference.
    if (s.next) {
      s.outputStride = w;
      for (int plane = 0; plane < 3; ++plane) s.output[plane] = stageImages_[s.position][plane][2];
    } else {
      s.outputStride = outputStride;
      for (int plane = 0; plane < 3; ++plane) s.output[plane] = output.p[plane];
    }
  }

  noiseSum_ = noiseCount_ = 0;
  const int32_t regionWidth = region_.x1 - region_.x0;
  // A region width of 720 gives 704 and a width of 704 gives 672. The vertical limit rounds the
  // height down to a multiple of 32 first, so a region under 32 rows gives -32.
  searchLimitX_ = regionWidth % 32 == 0 ? regionWidth - 32 : regionWidth - 16;
  searchLimitY_ = ((region_.y1 - region_.y0) & ~31) - 32;

  const int32_t wholeRows = h & ~3;
  for (int32_t done = 0; done < wholeRows;) {
    const int32_t rows = std::min(kStripRows, wholeRows - done);
    const int32_t end = done + rows;
    if (stageCount == 0) {
      if (frame.inputLayout == NoiseInputLayout::Planar)
        CopyRows(input, inputStride, output.p, outputStride, done, end, 0, w);
      else
        ConvertRows(frame, output, done, end);
    } else {
      // The new rows must be in the work frame before rowsAvailable admits them to the first
      // stage.
      if (frame.inputLayout != NoiseInputLayout::Planar) ConvertRows(frame, work, done, end);
      stages[0].rowsAvailable = end;
      RunNoiseStages(&stages[0], w);
    }
    done = end;
  }

  // The rows past the last multiple of 4 and the rows a stage still holds back (it waits for
  // rows that do not come) go out unfiltered rather than leaving the sample's old bytes.
  if (stageCount == 0) {
    if (frame.inputLayout == NoiseInputLayout::Planar)
      CopyRows(input, inputStride, output.p, outputStride, wholeRows, h, 0, w);
    else
      ConvertRows(frame, output, wholeRows, h);
  } else {
    if (frame.inputLayout != NoiseInputLayout::Planar) ConvertRows(frame, work, wholeRows, h);
    // The order matters: the rows copied for one stage are the input of the next. With h = 482 and
    // one temporal stage over the full region, the strips end at 480, the stage stops at 478, and
    // rows 478..481 are copied here.
    for (int32_t i = 0; i < stageCount; ++i) {
      NoiseReducerStage& s = stages[i];
      CopyRows(s.input, s.inputStride, s.output, s.outputStride, s.rowsDone, h, 0, w);
      s.rowsDone = h;
    }
  }

  // The new estimate is the rounded mean of the old one and this picture's average, capped at 127:
  // 20 and 31 give (20 + 31 + 1) >> 1 = 26. Pictures without a measurement keep the old value.
  if (noiseCount_ != 0)
    noiseEstimate_ = std::min(127, (noiseEstimate_ + noiseSum_ / noiseCount_ + 1) >> 1);
  ++frameCounter_;
}

void NoiseReducer::EstimateNoise(const uint8_t* rows, int32_t pitch, int32_t width, int32_t n) {
  // Measurement runs on the first picture, on every eighth one and after a scene change, and needs
  // at least 11 rows.
  if (!(frameCounter_ == 0 || frameCounter_ % 8 == 0 || sceneChange_) || n <= 10) return;
  // One band fits from 11 rows and another with each 8 more: 18 rows give one band, 19 give two.
  const int32_t bands = ((n - 11) >> 3) + 1;
  for (int32_t band = 0; band < bands; ++band) {
    const uint8_t* top = rows + (2 + 8 * band) * pitch;
    uint32_t smallest = 0xFFFFFFFFu, second = 0xFFFFFFFFu;
    int32_t blocks = 0;
    for (int32_t x = 8; x < width - 8; x += 16, ++blocks) {
      const uint32_t m = NoiseBlockMeasure(top + x, pitch);
      if (m < smallest) {
        second = smallest;
        smallest = m;
      } else if (m < second) {
        second = m;
      }
    }
    // The second smallest measure is taken, so a single unusually flat block does not set the
    // level. With fewer than two blocks there is no second value and a high constant stands in.
    // The cap keeps the conversion to a signed integer from going negative.
    noiseSum_ += blocks < 2 ? 65535 : int32_t(std::min<uint32_t>(second, 0x7FFFFFFF));
    ++noiseCount_;
    // The flag was tested on entry, so the remaining bands of this call are still measured, while
    // later calls are not on its account.
    sceneChange_ = false;
    // Seeding at once lets the thresholds computed right after the first measurement use a real
    // level instead of -1.
    if (noiseEstimate_ == -1) noiseEstimate_ = noiseSum_ / noiseCount_;
  }
}

uint32_t NoiseReducer::NoiseBlockMeasure(const uint8_t* block, int32_t pitch) {
  return NoiseBlockMeasureIsse(block, pitch);
}

void NoiseReducer::TemporalChromaFilter(const TemporalRows& rows, int32_t threshold, int32_t gate) {
  ::TemporalChromaFilter(rows, threshold, gate);
}

TemporalThresholds TemporalFilterThresholds(int32_t strength, int32_t noiseEstimate) {
  // The product shifts as an unsigned value, so a negative estimate gives the caps.
  const uint32_t product = uint32_t(strength) * uint32_t(noiseEstimate);
  TemporalThresholds t;
  // Strength 128 and estimate 20 give a product of 2560, so t1 = 21, t2 = 12, t3 = 15 and the gate
  // is 27. Capping t1 at 127 keeps its double within an unsigned byte.
  t.t1 = int32_t(std::min<uint32_t>((product >> 7) + 1, 127));
  t.t2 = int32_t(std::min<uint32_t>((product >> 8) + 2, 64));
  t.t3 = (noiseEstimate >> 1) + 5;
  // The gate t2 + t3 must not exceed 127: with strength 255 and estimate 127, t2 is 64 and t3
  // drops from 68 to 63.
  if (t.t2 + t.t3 > 127) t.t3 = 127 - t.t2;
  return t;
}

// Filters the rows that are ready inside the region, blends them with this position's reference
// and returns how many are finished. The luma step measures noise and sets the gate that the
// chroma step derives its own from, so luma goes first.
int32_t NoiseReducer::RunTemporalStage(NoiseReducerStage& s, int32_t width) {
  const int32_t y = s.rowsDone;
  int32_t n = std::min(region_.y1 - y, s.rowsAvailable - y);
  const bool reachesBottom = y + n >= region_.y1;
  // Two rows stay back because the filter looks at rows below. From row 0 with 16 rows available
  // it finishes 14; with 32 available the next call covers 14..29.
  if (!reachesBottom) n -= 2;
  if (n <= 0) return 0;
  const int32_t x0 = region_.x0, columns = region_.x1 - region_.x0;
  // With no columns in the region the rows still count as done; returning 0 would stall the chain.
  if (columns <= 0) return n;
  const int32_t in = s.inputStride, out = s.outputStride;
  uint8_t* reference[3] = {stageImages_[s.position][0][0], stageImages_[s.position][1][0],
                           stageImages_[s.position][2][0]};
  const int32_t w = width;  // reference pitch (chroma half)

  int32_t from = y, to = y + n;
  int32_t chromaFrom = y / 2, chromaTo = (y + n) / 2;
  // The region's first and last rows go out unfiltered and become the reference as they are.
  auto copyRow = [&](int32_t luma, int32_t chroma) {
    CopyRows(s.input, in, s.output, out, luma, luma + 1, x0, region_.x1);
    CopyPlane(columns, 1, in, w, s.input[0] + luma * in + x0, reference[0] + luma * w + x0);
    for (int plane = 1; plane < 3; ++plane) {
      CopyPlane(columns / 2, 1, in / 2, out / 2, s.input[plane] + chroma * (in / 2) + x0 / 2,
                s.output[plane] + chroma * (out / 2) + x0 / 2);
      CopyPlane(columns / 2, 1, in / 2, w / 2, s.input[plane] + chroma * (in / 2) + x0 / 2,
                reference[plane] + chroma * (w / 2) + x0 / 2);
    }
  };
  if (y == region_.y0) {
    copyRow(y, chromaFrom);
    ++from;
    ++chromaFrom;
  }
  // The test keeps a region of one row from being copied twice, since the step above has already
  // taken it.
  if (reachesBottom && to - 1 >= from) {
    copyRow(to - 1, std::max(chromaTo - 1, chromaFrom));
    --to;
    if (chromaTo > chromaFrom) --chromaTo;
  }
  stripRowOffset_ = y - region_.y0;
  const bool first = frameCounter_ == 0;
  if (to > from) {
    // The estimate must be updated before the thresholds are computed from it. Only the region's
    // columns and the rows ready in this strip are measured.
    EstimateNoise(s.input[0] + (from - 1) * in + x0, in, columns, to - from);
    const TemporalThresholds t = TemporalFilterThresholds(s.strength, noiseEstimate_);
    // The gate is kept in a member so that chroma rows have one even when a call has no luma rows
    // to filter.
    lastTemporalGate_ = t.t2 + t.t3;
    // The last two values tell how many rows exist above and below. Just under the region's first
    // row there is only one above, and next to its last row only one below; elsewhere there are
    // two.
    TemporalRows luma = {s.output[0] + from * out + x0, out, reference[0] + from * w + x0, w,
                         s.input[0] + from * in + x0, in, columns, to - from, first,
                         stripRowOffset_ == 0 ? 1 : 2, reachesBottom ? 1 : 2};
    TemporalFilter(luma, t);
  }
  if (chromaTo > chromaFrom) {
    const int32_t gate = (lastTemporalGate_ >> 1) + 2;
    for (int plane = 1; plane < 3; ++plane) {
      TemporalRows chroma = {s.output[plane] + chromaFrom * (out / 2) + x0 / 2, out / 2,
                             reference[plane] + chromaFrom * (w / 2) + x0 / 2, w / 2,
                             s.input[plane] + chromaFrom * (in / 2) + x0 / 2, in / 2, columns / 2,
                             chromaTo - chromaFrom, first, 1, 1};
      // A quarter of the strength is at most 63, so its double still fits a byte. A luma gate of
      // 27 gives a chroma gate of 15.
      TemporalChromaFilter(chroma, s.strength >> 2, gate);
    }
  }
  return n;
}

// Brings every stage up to date with the rows now available, in chain order, so one call can carry
// a strip through the whole chain. Rows above and below the region are copied at full width; rows
// inside it go to the stage for its kind.
void NoiseReducer::RunNoiseStages(NoiseReducerStage* first, int32_t width) {
  for (NoiseReducerStage* s = first; s; s = s->next) {
    // A stage goes on as long as it makes progress, so it never ends a strip behind the rows
    // it could already have written.
    for (;;) {
      const int32_t y = s->rowsDone;
      if (y >= s->rowsAvailable) break;
      int32_t n;
      if (y < region_.y0) {
        n = std::min(region_.y0, s->rowsAvailable) - y;
        CopyRows(s->input, s->inputStride, s->output, s->outputStride, y, y + n, 0, width);
      } else if (y < region_.y1) {
        n = s->kind == 6   ? RunInversionStage(*s)
            : s->kind == 5 ? RunMotionStage(*s, width)
            : s->kind == 4 ? RunTemporalStage(*s, width)
                           : RunSpatialStage(*s, width);
        if (n > 0) {
          // The stage writes only the region's columns, so the rest of the same rows is copied
          // here. For a region of full width both ranges are empty and CopyRows returns at once.
          CopyRows(s->input, s->inputStride, s->output, s->outputStride, y, y + n, 0, std::min(region_.x0, width));
          CopyRows(s->input, s->inputStride, s->output, s->outputStride, y, y + n, region_.x1, width);
        }
      } else {
        n = s->rowsAvailable - y;
        CopyRows(s->input, s->inputStride, s->output, s->outputStride, y, y + n, 0, width);
      }
      // Zero means that the stage is waiting for more rows; it resumes at the same row with the
      // next strip.
      if (n <= 0) break;
      s->rowsDone += n;
    }
    // The next stage may read only finished rows, so rows held back here delay it as well.
    if (s->next) s->next->rowsAvailable = s->rowsDone;
  }
}

// Each pixel is inverted on its own, so unlike the neighbourhood filters this stage holds nothing
// back and treats the region's edge rows like the others.
int32_t NoiseReducer::RunInversionStage(NoiseReducerStage& s) {
  const int32_t y = s.rowsDone;
  const int32_t n = std::min(region_.y1 - y, s.rowsAvailable - y);
  const int32_t x0 = region_.x0, columns = region_.x1 - region_.x0;
  if (n <= 0 || columns <= 0) return std::max(n, 0);
  const int32_t in = s.inputStride, out = s.outputStride;
  InvertPlane(s.output[0] + y * out + x0, out, s.input[0] + y * in + x0, in, columns, n);
  const int32_t cr0 = y / 2, cr1 = (y + n) / 2;
  for (int plane = 1; plane < 3; ++plane)
    InvertPlane(s.output[plane] + cr0 * (out / 2) + x0 / 2, out / 2, s.input[plane] + cr0 * (in / 2) + x0 / 2,
                in / 2, columns / 2, cr1 - cr0);
  return n;
}

int32_t NoiseReducer::RunSpatialStage(NoiseReducerStage& s, int32_t width) {
  const int32_t y = s.rowsDone;
  int32_t n = std::min(region_.y1 - y, s.rowsAvailable - y);
  const bool reachesBottom = y + n >= region_.y1;
  if (!reachesBottom) n -= 2;  // a row needs the row below it
  if (n <= 0) return 0;
  const int32_t x0 = region_.x0, columns = region_.x1 - region_.x0;
  if (columns <= 0) return n;
  const int32_t in = s.inputStride, out = s.outputStride;

  // The region's first and last rows (and their chroma rows) go out unfiltered.
  int32_t from = y, to = y + n;
  int32_t chromaFrom = y / 2, chromaTo = (y + n) / 2;
  if (y == region_.y0) {
    CopyRows(s.input, in, s.output, out, y, y + 1, x0, region_.x1);
    // The call above brings no chroma when y is even, so this one copies the whole row pair. With
    // y = 0 it also writes luma row 1, which the filter then overwrites; the copies must therefore
    // come before the filter.
    CopyRows(s.input, in, s.output, out, 2 * chromaFrom, 2 * chromaFrom + 2, x0, region_.x1);
    ++from;
    ++chromaFrom;
  }
  if (reachesBottom) {
    CopyRows(s.input, in, s.output, out, to - 1, to, x0, region_.x1);
    // This works like the top edge: the pair brings the last chroma row, and the luma row above
    // the last one is filtered again afterwards.
    if (chromaTo > chromaFrom) CopyRows(s.input, in, s.output, out, 2 * chromaTo - 2, 2 * chromaTo, x0, region_.x1);
    --to;
    --chromaTo;
  }
  if (to > from) {
    uint8_t* d = s.output[0] + from * out + x0;
    const uint8_t* src = s.input[0] + from * in + x0;
    const int32_t k = s.strength;
    switch (s.kind) {
      // Strength 0..255 maps to 7..0 here, so a stronger setting passes a smaller number.
      // Smoothing likewise runs from 11 down to 4, while the median gets a value that rises from 0
      // to 63.
      case 2: SharpenPlane(d, out, src, in, columns, to - from, 7 - (k >> 5)); break;
      case 3: Smooth3x3(d, out, src, in, columns, to - from, ((255 - k) >> 5) + 4); break;
      default: Median3x3(d, out, src, in, columns, to - from, k >> 2); break;  // kind 1
    }
  }
  // Chroma gets the same row smoothing whichever luma filter was chosen, and the strength has no
  // influence on it.
  if (chromaTo > chromaFrom)
    for (int plane = 1; plane < 3; ++plane)
      SmoothRows(s.output[plane] + chromaFrom * (out / 2) + x0 / 2, out / 2,
                 s.input[plane] + chromaFrom * (in / 2) + x0 / 2, in / 2, columns / 2, chromaTo - chromaFrom);
  return n;
}
