// The filter tables of the 4-tap stages. Both filters take their shape from the step: linear
// interpolation up to 1.0, a widening tent up to 3.0, a blend towards a four-sample box up to
// 4.0 and the box beyond; weights of samples outside the source fold onto the first or last.
#include <cstdlib>

#include "filters/video_transform/engine/scaler_engine.h"

namespace {

// Coefficients from which Taps forms its weights: a scales the outer samples, b the ramp towards
// the third, and c is an equal share for every sample, in 1/256 of a tap unit.
struct Shape {
  int32_t a, b, c;
  int32_t shift;  // the position is lowered by this much (the box shapes centre their four rows)
};

Shape ShapeFor(int32_t step) {
  if (step <= 0x10000) return {0, 128, 0, 0};
  if (step < 0x30000) {
    // t is 64 divided by the step, rounded; doubling it keeps b even, so 2a + b is exactly 128. A
    // step of 2.0 gives t = 32, b = 64, a = 32, and at fraction 0 the taps 32, 64, 32, 0.
    const int32_t t = (step + 0x800000) / (2 * step), b = 2 * t;
    return {(128 - b) / 2, b, 0, 0};
  }
  if (step <= 0x40000) {
    // c rises from 0 at 3.0 to 8192 at 4.0 while a and b fall from 43 and 42 to 0, so the blend
    // joins the tent at one end and four taps of 32 at the other.
    const int32_t c = (step - 0x30000) >> 3, u = 8192 - c;
    return {(43 * u) >> 13, (42 * u) >> 13, c, (step - 0x30000) / 2};
  }
  return {0, 0, 8192, 32768};
}

// Taps of samples r..r+3 for the fraction w (0-255), folded into 0..count-1.
void Taps(const Shape& s, int32_t w, int32_t count, int32_t* first, int32_t tap[4]) {
  const int32_t v = 256 - w;
  tap[0] = (v * s.a + s.c + 128) >> 8;
  tap[3] = (w * s.a + s.c + 128) >> 8;
  tap[2] = (v * s.a + w * s.b + s.c + 128) >> 8;
  // The second tap takes the remainder, so rounding of the other three cannot move the sum off
  // 128.
  tap[1] = 128 - tap[0] - tap[2] - tap[3];
  int32_t r = *first;
  // Each pass moves the window one sample inwards and merges the two leading taps: 32, 64, 32, 0
  // at -1 becomes 96, 32, 0, 0 at 0.
  while (r < 0) {
    tap[0] += tap[1], tap[1] = tap[2], tap[2] = tap[3], tap[3] = 0;
    ++r;
  }
  // The mirror case: with count 100, a window at 97 would reach sample 100, so it moves to 96.
  // Stopping at 0 keeps the offset from going negative.
  while (r + 4 > count && r > 0) {
    tap[3] += tap[2], tap[2] = tap[1], tap[1] = tap[0], tap[0] = 0;
    --r;
  }
  *first = r;
}

uint8_t* Align128(void* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 127) & ~uintptr_t{127});
}

}  // namespace

int32_t BuildPolyphaseTable(ScalerEngine* engine, PolyphaseTable* table, int32_t, int32_t inputRows,
                            int32_t outputRows, int32_t rowStep, int32_t modeIn, int32_t modeOut,
                            int32_t phase, int32_t step) {
  const int32_t key = (modeOut & 15) << 4 | (modeIn & 15);
  if (table->entries != nullptr && table->outputRows == outputRows && table->rowStep == rowStep &&
      table->phase == phase && table->step == step && table->modeKey == key) {
    return 1;
  }
  // Storage only grows, so a smaller table reuses it; engine->allocate must return memory that
  // std::free accepts.
  if (table->entries == nullptr || outputRows > table->capacity) {
    std::free(table->entries);
    table->entries = static_cast<PolyphaseEntry*>(
        engine->allocate(static_cast<size_t>(outputRows) * sizeof(PolyphaseEntry)));
    table->capacity = table->entries != nullptr ? outputRows : 0;
  }
  if (table->entries == nullptr) {
    table->outputRows = 0;
    // Keys lie in 0-255, so -1 matches no later request.
    table->modeKey = -1;
    return 0;
  }
  const Shape shape = ShapeFor(step);
  const bool fields = modeOut == 1;
  // Adds half of the last fraction bit kept, for rounding; field mode drops one bit more, hence
  // 256.
  int32_t p = phase - shape.shift + (fields ? 256 : 128);
  for (int32_t i = 0; i < outputRows; ++i, p += step) {
    int32_t r, w, fieldOffset = 0;
    if (fields) {
      // With fields, r counts rows of one field, rowStep apart; odd output rows read the field
      // starting rowStep / 2 further on.
      const int32_t q = (i & 1) ? p - 32768 : p;
      r = (q >> 17) - 1;
      w = (q >> 9) & 255;
      if (i & 1) fieldOffset = rowStep / 2;
    } else {
      r = (p >> 16) - 1;
      w = (p >> 8) & 255;
    }
    int32_t tap[4];
    Taps(shape, w, inputRows, &r, tap);
    table->entries[i] = {r * rowStep + fieldOffset, static_cast<int16_t>(tap[1]),
                         static_cast<int16_t>(tap[2]), static_cast<int16_t>(tap[0]),
                         static_cast<int16_t>(tap[3])};
  }
  table->outputRows = outputRows;
  table->rowStep = rowStep;
  table->phase = phase;
  table->step = step;
  table->modeKey = key;
  return 1;
}

int32_t BuildHorizontalFilterTable(ScalerEngine* engine, HorizontalFilterTable* table,
                                   int32_t sourceWidth, int32_t outputWidth, int32_t sourceStride) {
  // Beyond a 3:1 reduction neighbours are averaged first, halving the samples: 1920 to 400 filters
  // 960 samples at step 2.4. Exactly 4:1 stays unpaired, since the box shape covers it.
  const bool pairs = 3 * outputWidth < sourceWidth && 4 * outputWidth != sourceWidth;
  const int32_t samples = pairs ? sourceWidth / 2 : sourceWidth;
  const int32_t step = static_cast<int32_t>((static_cast<int64_t>(samples) << 16) / outputWidth);
  const int32_t mode = (pairs ? kHorizontalPreAverage : 0) | step;
  if (table->block != nullptr && table->outputWidth == outputWidth && table->step == step &&
      table->mode == mode && table->reserved == 0) {
    return 1;
  }
  const int32_t n = outputWidth;
  if (table->block == nullptr || n > table->capacity) {
    std::free(table->block);
    // 8n + 2n + 8n + n bytes for the four arrays, plus room to align each one to 128.
    table->block = engine->allocate(static_cast<size_t>(19) * n + 4 * 128);
    table->capacity = table->block != nullptr ? n : 0;
  }
  if (table->block == nullptr) {
    table->outputWidth = 0;
    table->mode = -1;
    return 0;
  }
  uint8_t* at = Align128(table->block);
  table->lumaTaps = reinterpret_cast<int16_t*>(at);
  at = Align128(at + 8 * n);
  table->lumaOffsets = reinterpret_cast<uint16_t*>(at);
  at = Align128(at + 2 * n);
  table->chromaTaps = reinterpret_cast<int16_t*>(at);
  at = Align128(at + 8 * n);
  table->chromaOffsets = reinterpret_cast<uint16_t*>(at);
  const Shape shape = ShapeFor(step);
  // Output pixel i is centred on source position (i + 0.5) x step - 0.5, so the picture does
  // not move by half a source pixel per halving of its width.
  int32_t p = 128 + step / 2 - 32768;
  for (int32_t i = 0; i < n; ++i, p += step) {
    int32_t o = (p >> 16) - 1, tap[4];
    Taps(shape, (p >> 8) & 255, samples, &o, tap);
    for (int j = 0; j < 4; ++j) table->lumaTaps[4 * i + j] = static_cast<int16_t>(tap[j]);
    // With pairs, o counts averaged pairs, so the column offset doubles.
    table->lumaOffsets[i] = static_cast<uint16_t>(pairs ? 2 * o : o);
  }
  p = 256 + step - 32768;
  // p counts half chroma samples, hence the shifts by 17 and 9 and the doubled step.
  for (int32_t i = 0; i < n / 2; ++i, p += 2 * step) {
    int32_t o = (p >> 17) - 1, tap[4];
    Taps(shape, (p >> 9) & 255, samples / 2, &o, tap);
    // The four taps are stored twice, filling eight values per chroma sample.
    for (int j = 0; j < 8; ++j) table->chromaTaps[8 * i + j] = static_cast<int16_t>(tap[j & 3]);
    table->chromaOffsets[i] = static_cast<uint16_t>(pairs ? o << 2 : o << 1);
  }
  const VideoProcKernelsTable& t = *engine->kernels->table;
  // Runs only after a rebuild, once all taps are written in plain order; a cached table returned
  // earlier and is not prepared twice.
  t.PrepareHorizontalTaps(engine->kernels, table->lumaTaps, n);
  t.PrepareHorizontalTapsChroma(engine->kernels, table->chromaTaps, n);
  table->outputWidth = n;
  table->sourceStride = sourceStride;
  table->step = step;
  table->mode = mode;
  return 1;
}
