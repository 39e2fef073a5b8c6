// The motion-compensated temporal stage (kind 5): bands of 32 rows, each 32 x 32 block searched
// at quarter and half resolution in the decimated pictures, each 8 x 8 block refined at full
// resolution against the previous output and blended with its match.
#include <algorithm>

#include "filters/noise_reduction/engine/noise_reducer.h"

namespace {

// Filters the region band by band as input rows arrive, and carries state from picture to picture.
// RunMotionStage decides how many rows can be done, picks the reference, target and search
// pictures at the region's first strip, decimates the previous output, then runs TemporalFilterMc
// for the luma and TemporalChromaFilter for the chroma. The luma must go first, since it leaves in
// lastTemporalGate_ the value that the chroma gate is made from. Positions in the searches count
// from the region's corner, not the picture's.
constexpr int32_t kBandRows = 32;

// The window [lo, hi] of positions limited to 0 .. limit; a window that the limits leave empty
// shrinks to its lowest valid position.
void LimitWindow(int32_t* lo, int32_t* hi, int32_t limit) {
  *lo = std::max(*lo, 0);
  *hi = std::min(*hi, limit);
  // A window wholly past the limit lands on the limit: 12 to 16 with limit 10 becomes 10 to 10.
  // One wholly below zero becomes 0 to 0, and so does any window under a negative limit.
  if (*hi < *lo) *lo = *hi = std::max(0, std::min(*lo, limit));
}

}  // namespace

// Strength 100 with estimate 20 gives the product 2000, so t1 = 15 + 1 = 16, t2 = 7 + 1 = 8 and t3
// = 10 + 4 = 14.
TemporalThresholds MotionFilterThresholds(int32_t strength, int32_t noiseEstimate) {
  const uint32_t product = uint32_t(strength) * uint32_t(noiseEstimate);
  TemporalThresholds t;
  t.t1 = int32_t(std::min<uint32_t>((product >> 7) + 1, 64));
  t.t2 = int32_t(std::min<uint32_t>((product >> 8) + 1, 96));
  t.t3 = (noiseEstimate >> 1) + 4;
  // Keeps t2 + t3, which becomes the blend gate, at 127 or less by lowering t3. Strength 200 with
  // estimate 120 gives t2 = 94 and t3 = 64, so t3 drops to 33.
  if (t.t2 + t.t3 > 127) t.t3 = 127 - t.t2;
  return t;
}

void NoiseReducer::Decimate32x32To16x16(uint8_t* destination, const uint8_t* source, int32_t sourcePitch) {
  DecimateRows(destination, 16, source, sourcePitch, 16, 16);
}

// Makes 8 columns by 16 rows, the half-resolution form of a 16 x 32 area, for the narrow block at
// the region's right edge.
void NoiseReducer::DecimateHalfBlock(uint8_t* destination, const uint8_t* source, int32_t sourcePitch,
                                     int32_t destinationPitch) {
  DecimateRows(destination, destinationPitch, source, sourcePitch, 8, 16);
}

// The destination is packed, its pitch equal to its width, so whoever reads the decimated picture
// must use the same width as pitch.
void NoiseReducer::DecimatePlane(uint8_t* destination, const uint8_t* source, int32_t destinationWidth,
                                 int32_t destinationRows, int32_t sourcePitch) {
  DecimateRows(destination, destinationWidth, source, sourcePitch, destinationWidth, destinationRows);
}

// Returns the number of rows finished, or 0 when the stage must wait for more input. With a region
// of rows 0 to 100, 32 available rows give 0 and 48 give 32; once all 100 are available,
// everything left is done in one call.
int32_t NoiseReducer::RunMotionStage(NoiseReducerStage& s, int32_t width) {
  const int32_t y = s.rowsDone, available = s.rowsAvailable;
  int32_t n = std::min(region_.y1 - y, available - y);
  const bool reachesBottom = y + n >= region_.y1;
  if (!reachesBottom) {
    // A band needs the two rows below it.
    if (available - y < kBandRows + 2) return 0;
    n = kBandRows;
  }
  if (n <= 0) return 0;
  const int32_t x0 = region_.x0, columns = region_.x1 - region_.x0;
  // An empty region has nothing to filter, but its rows still count as done so that the stage
  // advances.
  if (columns <= 0) return n;
  const int32_t w = width, regionRows = region_.y1 - region_.y0;
  uint8_t* const* images = stageImages_[s.position][0];

  if (y == region_.y0) {
    // The previous output is the reference, the picture before it becomes the target.
    const bool odd = frameCounter_ & 1;
    // The two luma images swap roles with each picture: picture 0 writes image 0, picture 1 reads
    // image 0 and writes image 1, picture 2 reads image 1 and writes image 0.
    motionTarget_ = frameCounter_ == 0 || !odd ? images[0] : images[1];
    motionReference_ = frameCounter_ == 0 ? nullptr : odd ? images[0] : images[1];
    const size_t halfBytes = size_t(w / 2) * (height_ / 2), quarterBytes = size_t(w / 4) * (height_ / 4);
    for (int i = 0; i < 2; ++i) {
      // The search memory holds two half-resolution pictures followed by two quarter-resolution
      // ones. What picture 1 fills as index 1 is slot 0, which picture 2 then searches as index 0.
      // The searched picture is thus made from the output before the one used for refinement.
      const int picture = (int(frameCounter_) + i) & 1;  // i 0: searched now, 1: for the next picture
      halfSearch_[i] = searchPictures_ + picture * halfBytes;
      quarterSearch_[i] = searchPictures_ + 2 * halfBytes + picture * quarterBytes;
    }
  }
  stripRowOffset_ = y - region_.y0;
  const int32_t halfPitch = columns / 2, quarterPitch = columns / 4;
  if (motionReference_) {
    // The previous output decimated for the next picture's searches; the first picture that
    // searches has no earlier decimation, so it gets this one as well.
    const uint8_t* rows = motionReference_ + size_t(y) * w + x0;
    for (int i = frameCounter_ == 1 ? 0 : 1; i < 2; ++i) {
      // The decimated pictures hold only the region's columns, so rows are placed by the offset
      // from the region's top and by the region's own pitch, not by the picture width.
      uint8_t* half = halfSearch_[i] + size_t(stripRowOffset_ / 2) * halfPitch;
      DecimatePlane(half, rows, halfPitch, n / 2, w);
      // The quarter picture is made from the half-resolution rows written just before, so these
      // two calls cannot change places.
      DecimatePlane(quarterSearch_[i] + size_t(stripRowOffset_ / 4) * quarterPitch, half, quarterPitch, n / 4,
                    halfPitch);
    }
  }

  const int32_t in = s.inputStride, out = s.outputStride;
  // Tells the filter how many input rows past this strip it may read, so that it stays within the
  // rows already delivered.
  const int32_t below = std::max(0, std::min(2, available - (y + n)));
  TemporalFilterMc(s.output[0] + size_t(y) * out + x0, out, s.input[0] + size_t(y) * in + x0, in, columns, n,
                   regionRows, s.strength, below);

  const int32_t chromaFrom = y / 2, chromaTo = (y + n) / 2;
  if (chromaTo > chromaFrom) {
    // With t2 + t3 = 22 from the luma, the chroma gate is 11 + 2 = 13.
    const int32_t gate = (lastTemporalGate_ >> 1) + 2;
    // Chroma is filtered in place without motion search. Each plane uses only its first image as
    // reference, on every picture, unlike the luma's alternating pair.
    for (int plane = 1; plane < 3; ++plane) {
      TemporalRows chroma = {s.output[plane] + chromaFrom * (out / 2) + x0 / 2, out / 2,
                             stageImages_[s.position][plane][0] + chromaFrom * (w / 2) + x0 / 2, w / 2,
                             s.input[plane] + chromaFrom * (in / 2) + x0 / 2, in / 2, columns / 2,
                             chromaTo - chromaFrom, frameCounter_ == 0, 1, 1};
      TemporalChromaFilter(chroma, s.strength >> 2, gate);
    }
  }
  return n;
}

void NoiseReducer::TemporalFilterMc(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                                    int32_t sourcePitch, int32_t columns, int32_t rows, int32_t regionRows,
                                    int32_t strength, int32_t below) {
  const int32_t w = width_, o = stripRowOffset_;
  // The estimate has to be updated before the thresholds are derived from it, so a new measurement
  // already acts on these rows.
  EstimateNoise(source, sourcePitch, columns, rows);
  const TemporalThresholds t = MotionFilterThresholds(strength, noiseEstimate_);
  lastTemporalGate_ = t.t2 + t.t3;
  // Target and reference rows of this call, at the region's columns.
  uint8_t* target = motionTarget_ + size_t(region_.y0 + o) * w + region_.x0;
  const int32_t firstDistance = o == 0 ? 0 : 1;
  // The first picture has no earlier output to match against, so its rows go through
  // MedianBlendPlane with t1 alone and no search is run.
  if (frameCounter_ == 0) {
    const TemporalRows all = {destination, destinationPitch, target, w, source, sourcePitch, columns, rows,
                              true, o == 0 ? 0 : o == 1 ? 1 : 2, below, firstDistance};
    MedianBlendPlane(all, t.t1);
    return;
  }

  // Unlike the target, which starts at this call's rows, the reference starts at the region's top,
  // because match positions are counted from there and may lie above or below the current band.
  const uint8_t* reference = motionReference_ + size_t(region_.y0) * w + region_.x0;  // region origin
  // Blocks stay inside the region and the decimated pictures.
  const int32_t limitX = std::min(searchLimitX_, columns - 8), limitY = std::min(searchLimitY_, regionRows - 8);
  const int32_t halfColumns = columns / 2, halfRows = regionRows / 2;
  const int32_t quarterColumns = columns / 4, quarterRows = regionRows / 4;
  // An estimate of 10 gives 48; below 4 the threshold is negative.
  const int32_t refineThreshold = 8 * noiseEstimate_ - 32;
  uint8_t* halfBlock = AlignedScratch();
  // The 16 x 16 half-resolution block takes 256 bytes, a multiple of 64, so the quarter-resolution
  // block behind it is aligned as well.
  uint8_t* quarterBlock = halfBlock + 256;

  // A region less than 8 columns wide or 8 rows high cannot hold a block. It gets no bands, and
  // all its rows fall to the temporal filter at the end.
  const int32_t bands = limitX >= 0 && limitY >= 0 ? rows / kBandRows : 0;
  for (int32_t band = 0; band < bands; ++band) {
    const int32_t top = band * kBandRows, bandOffset = o + top;
    const bool firstBand = bandOffset == 0;
    const bool lastRows = top + kBandRows == rows;  // the row below the band is readable when below > 0
    for (int32_t x = 0; x < columns; x += 32) {
      const uint8_t* block = source + size_t(top) * sourcePitch + x;
      const int32_t left = columns - x;
      // Columns past the last 16 go out unfiltered.
      const int32_t used = left >= 32 ? 32 : left >= 16 ? 16 : 0;
      for (int32_t r = 0; r < kBandRows && used < std::min(left, 32); ++r) {
        uint8_t* d = destination + size_t(top + r) * destinationPitch + x;
        uint8_t* g = target + size_t(top + r) * w + x;
        // The copied pixels go to the target too, since the next picture reads it as its
        // reference.
        for (int32_t i = used; i < std::min(left, 32); ++i) d[i] = g[i] = block[r * sourcePitch + i];
      }
      if (used == 0) continue;
      int32_t startX, startY;  // half resolution
      int quadrants;
      // A 16-column remainder skips the coarse search and starts from its own position, x / 2 in
      // half-resolution units.
      if (used == 16) {
        DecimateHalfBlock(halfBlock, block, sourcePitch, 16);
        quadrants = 0x5;  // the left two
        startX = 2 * (x / 4);
        startY = 2 * (bandOffset / 4);
      } else {
        Decimate32x32To16x16(halfBlock, block, sourcePitch);
        Decimate16x16To8x8(quarterBlock, halfBlock, 16);
        // Four columns and three rows at quarter resolution reach 16 columns and 12 rows at full
        // resolution.
        int32_t xa = x / 4 - 4, xb = x / 4 + 4, ya = bandOffset / 4 - 3, yb = bandOffset / 4 + 3;
        LimitWindow(&xa, &xb, std::min(limitX / 4, quarterColumns - 8));
        LimitWindow(&ya, &yb, std::min(limitY / 4, quarterRows - 8));
        const BlockPosition coarse = SearchBlockCoarse(quarterBlock, quarterSearch_[0], quarterColumns, xa, xb, ya, yb);
        quadrants = 0xF;
        startX = 2 * coarse.x;
        startY = 2 * coarse.y;
      }
      for (int q = 0; q < 4; ++q) {
        if (!(quadrants & (1 << q))) continue;
        const int32_t qx = 8 * (q & 1), qy = 8 * (q >> 1);
        int32_t xa = startX - 2, xb = startX + 2, ya = startY - 2, yb = startY + 2;
        // The window is limited before the quadrant's offset is added, so that the whole block's
        // corner stays inside. With startX = 0 the window -2 to 2 becomes 0 to 2, and the right
        // quadrants search 8 to 10 rather than 6 to 10. The second limit then keeps the quadrant's
        // own 8 x 8 block inside the decimated picture.
        LimitWindow(&xa, &xb, limitX / 2);
        LimitWindow(&ya, &yb, limitY / 2);
        xa += qx, xb += qx, ya += qy, yb += qy;
        LimitWindow(&xa, &xb, halfColumns - 8);
        LimitWindow(&ya, &yb, halfRows - 8);
        const BlockPosition half = SearchBlock(halfBlock + qy * 16 + qx, halfSearch_[0], halfColumns, xa, xb, ya, yb);
        for (int k = 0; k < 4; ++k) {
          // Each quadrant covers 16 x 16 full-resolution pixels, split into four blocks. Quadrant
          // 3 with k = 2 gives ox = 16 and oy = 24.
          const int32_t ox = 2 * qx + 8 * (k & 1), oy = 2 * qy + 8 * (k >> 1);
          const int32_t blockLimitX = std::min(limitX + ox, columns - 8), blockLimitY = std::min(limitY + oy, regionRows - 8);
          // The half-resolution match is doubled and moved to this block: half.x = 45 with k = 1
          // starts the refinement at column 98.
          BlockPosition candidate = {std::clamp(2 * half.x + 8 * (k & 1), 0, blockLimitX),
                                     std::clamp(2 * half.y + 8 * (k >> 1), 0, blockLimitY)};
          const uint8_t* current = block + size_t(oy) * sourcePitch + ox;
          const BlockPosition match =
              RefineBlock(current, sourcePitch, reference, w, candidate, blockLimitX, blockLimitY, refineThreshold);
          const bool lastBlockRow = lastRows && oy == 24;
          // When no input row exists below the strip, the block's own last row stands in for the
          // one beneath it.
          const uint8_t* belowRow = current + (lastBlockRow && below == 0 ? 7 : 8) * sourcePitch;
          BlendBlock(destination + size_t(top + oy) * destinationPitch + x + ox, destinationPitch,
                     target + size_t(top + oy) * w + x + ox, w, current, sourcePitch, firstBand ? 0 : 1, belowRow,
                     reference + size_t(match.y) * w + match.x, w, lastTemporalGate_, t.t1, x + ox == 0,
                     columns - 1 - (x + ox));
        }
      }
    }
  }

  // The rows below the last whole band (only at the region's bottom) take the temporal filter
  // with the target as the reference.
  const int32_t done = bands * kBandRows;
  // A strip of 36 rows has one band and leaves 4 rows for this step.
  if (rows > done) {
    const TemporalRows rest = {destination + size_t(done) * destinationPitch, destinationPitch,
                               target + size_t(done) * w, w, source + size_t(done) * sourcePitch, sourcePitch,
                               columns, rows - done, false, 2, std::min(below, 1), o + done == 0 ? 0 : 1};
    TemporalFilter(rest, t);
  }
}

uint8_t* NoiseReducer::AlignedScratch() {
  const uintptr_t at = reinterpret_cast<uintptr_t>(scratch_);
  // Moves forward by at most 63 bytes, which the extra 64 bytes of scratch_ cover.
  return scratch_ + ((64 - at % 64) % 64);
}

BlockPosition NoiseReducer::SearchBlockCoarse(const uint8_t* block, const uint8_t* picture, int32_t pitch,
                                              int32_t xa, int32_t xb, int32_t ya, int32_t yb) {
  return SearchBlockWindow(block, 8, picture, pitch, xa, xb, ya, yb);
}

BlockPosition NoiseReducer::SearchBlock(const uint8_t* block, const uint8_t* picture, int32_t pitch, int32_t xa,
                                        int32_t xb, int32_t ya, int32_t yb) {
  return SearchBlockWindow(block, 16, picture, pitch, xa, xb, ya, yb);
}

BlockPosition NoiseReducer::RefineBlock(const uint8_t* block, int32_t blockPitch, const uint8_t* reference,
                                        int32_t referencePitch, BlockPosition start, int32_t limitX,
                                        int32_t limitY, int32_t threshold) {
  // The leading :: selects the free kernel. Without it the name would resolve to this member,
  // which would call itself without end; BlendBlock needs it for the same reason.
  return ::RefineBlock(block, blockPitch, reference, referencePitch, start, limitX, limitY, threshold);
}

void NoiseReducer::BlendBlock(uint8_t* destination, int32_t destinationPitch, uint8_t* target, int32_t targetPitch,
                              const uint8_t* current, int32_t currentPitch, int32_t uDistance, const uint8_t* below,
                              const uint8_t* match, int32_t matchPitch, int32_t gate, int32_t t1, bool firstColumn,
                              int32_t lastColumn) {
  ::BlendBlock(destination, destinationPitch, target, targetPitch, current, currentPitch, uDistance, below, match,
               matchPitch, gate, t1, firstColumn, lastColumn);
}
