// BlockKernels slots 74, 76, 78 and 81 (H.264 edge filters) at every level against a model of
// ISO/IEC 14496-10 8.7.2.2-8.7.2.4 that takes alpha, beta and tC0 from the standard's tables by
// indexA and indexB, not from the record the members read. Planes carry guard bytes; samples
// sit close together so that the threshold tests pass and fail in every combination; bS words
// hold bytes 0 to 3, 4 in every byte, or bytes above 4 (which count as 4).
#include <cstdint>
#include <cstring>

#include "encoder/kernels/h264_deblock_tables.h"
#include "tests/kernel_checker/h264_check_support.h"
#include "tests/kernel_checker/h264_edge_check_support.h"

using namespace h264_check;
using namespace h264_edge_check;

namespace {

void CheckEdge(checker::Context& ctx, const char* slot, Edge edge) {
  checker::GuardedBuffer plane(kStride * kRows);
  uint8_t expected[kStride * kRows];
  auto run = [&](const BlockKernelsTable& t, H264Object& o, uint8_t* p0, uint8_t* q0, uint32_t bS,
                 const uint8_t* record, int32_t rows) -> int32_t {
    switch (edge) {
      case Edge::LumaHorizontal: return t.FilterLumaHorizontalEdge(&o.object, p0, q0, kStride, bS, record);
      case Edge::ChromaHorizontal: t.FilterChromaHorizontalEdge(&o.object, p0, q0, kStride, bS, record); break;
      case Edge::LumaVertical: t.FilterLumaVerticalEdge(&o.object, p0, q0, kStride, bS, record, rows); break;
      case Edge::ChromaVertical: t.FilterChromaVerticalEdge(&o.object, p0, q0, kStride, bS, record, rows); break;
    }
    return 0;
  };
  auto body = [&](const BlockKernelsTable& t, H264Object& o) {
    EdgeCase c;
    DrawEdgeCase(ctx.rng(), edge, plane, expected, c);
    const Thresholds& th = c.th;
    const uint8_t* record = c.record;
    const uint32_t bS = c.bS;
    const int32_t rows = c.rows, p0Start = c.p0Start, q0Start = c.q0Start, passed = c.passed;
    const bool apart = c.apart;
    const int32_t result = run(t, o, plane.data() + p0Start, plane.data() + q0Start, bS, record, rows);
    // Slot 74: 65535 below SSE2, from SSE2 up the columns that passed the tests.
    if (edge == Edge::LumaHorizontal) {
      const bool maskLevel = t.FilterLumaHorizontalEdge != kBlockKernelsPlain.FilterLumaHorizontalEdge &&
                             t.FilterLumaHorizontalEdge != kBlockKernelsIsse.FilterLumaHorizontalEdge;
      const int32_t expectedResult = maskLevel ? passed : 65535;
      if (result != expectedResult) ctx.Fail("result 0x%X, expected 0x%X", result, expectedResult);
    }
    if (std::memcmp(expected, plane.data(), sizeof expected) != 0 &&
        !checker::SameBytes(ctx, expected, plane.data(), sizeof expected, slot)) {
      ctx.Fail("  indexA %d indexB %d bS 0x%08X rows %d %s", th.indexA, th.indexB, bS, rows, apart ? "apart" : "adjacent");
    }
    if (!plane.GuardsIntact()) ctx.Fail("writes outside the plane");
  };
  auto bench = [&](const BlockKernelsTable& t, H264Object& o) {
    const uint8_t* record = H264CoderDeblockParamsFor(32).bytes;
    const bool horizontal = edge == Edge::LumaHorizontal || edge == Edge::ChromaHorizontal;
    const bool chroma = edge == Edge::ChromaHorizontal || edge == Edge::ChromaVertical;
    uint8_t* q0 = plane.data() + 16 * kStride + 16;
    uint8_t* p0 = horizontal ? q0 - kStride : q0 - (chroma ? 2 : 1);
    run(t, o, p0, q0, 0x02020202u, record, chroma ? 8 : 16);
  };
  switch (edge) {
    case Edge::LumaHorizontal: CheckH264Slot(ctx, slot, &BlockKernelsTable::FilterLumaHorizontalEdge, body, bench); break;
    case Edge::ChromaHorizontal: CheckH264Slot(ctx, slot, &BlockKernelsTable::FilterChromaHorizontalEdge, body, bench); break;
    case Edge::LumaVertical: CheckH264Slot(ctx, slot, &BlockKernelsTable::FilterLumaVerticalEdge, body, bench); break;
    case Edge::ChromaVertical: CheckH264Slot(ctx, slot, &BlockKernelsTable::FilterChromaVerticalEdge, body, bench); break;
  }
}

}  // namespace

VYX_KERNEL_CHECK(BlockKernelsH264Edges) {
  ctx.SetGroup("BlockKernelsH264Edges");
  CheckEdge(ctx, "FilterLumaHorizontalEdge", Edge::LumaHorizontal);
  CheckEdge(ctx, "FilterChromaHorizontalEdge", Edge::ChromaHorizontal);
  CheckEdge(ctx, "FilterLumaVerticalEdge", Edge::LumaVertical);
  CheckEdge(ctx, "FilterChromaVerticalEdge", Edge::ChromaVertical);
}
