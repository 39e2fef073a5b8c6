// The first picture's spatial rule of the temporal stages (slot 0, both levels). It runs on the
// first picture of a stream only, so it stays in per-pixel code.
#include "filters/noise_reduction/engine/noise_reduction_kernels.h"
#include "filters/noise_reduction/engine/noise_temporal_pixel.h"

using namespace noise_pixel;

void MedianBlendPlane(const TemporalRows& r, int32_t t) {
  for (int32_t row = 0; row < r.rows; ++row) {
    const uint8_t* c = r.source + row * r.sourcePitch;
    const RowNeighbours n = Neighbours(r, c, row);
    uint8_t* out = r.destination + row * r.destinationPitch;
    uint8_t* ref = r.reference + row * r.referencePitch;
    for (int32_t x = 0; x < r.width; ++x) {
      const int l = x > 0 ? c[x - 1] : c[x], rr = x + 1 < r.width ? c[x + 1] : c[x];
      const int h = Avg(l, rr), v = Avg(n.u[x], n.d[x]);
      int m;
      if (x < r.width - 8) {
        const int g = Avg(n.uu[x], n.dd[x]);
        m = std::clamp<int>(c[x], std::min({h, v, g}), std::max({h, v, g}));
      } else {
        m = Med3(c[x], h, v);
      }
      out[x] = ref[x] = static_cast<uint8_t>(c[x] + Fold(m - c[x], t));
    }
  }
}
