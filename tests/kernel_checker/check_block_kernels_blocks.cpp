// BlockKernels block input, output, padding, copies and measures (slots 20-34, 40-44, 54, 80,
// 82): every level, the plain one included, against the models of their rules (block_models.h
// and the one-line rules below). The coded hints of slots 21 and 23 follow the model of their
// level: always coded at the plain level (slot 23 also at integer SSE), else coded when the
// block's SAD exceeds the threshold.
#include <cstdlib>
#include <cstring>

#include "tests/kernel_checker/block_check_support.h"

using namespace block_check;

namespace {

// A picture area: rows of `stride` bytes with margins, guarded as a whole.
struct Plane {
  static constexpr int32_t kRows = 12;
  // Sized for the largest stride: with stride 128 and offset 16, the last byte of an 8-row,
  // 16-byte-wide area lies at 32 + 16 + 7 * 128 + 15 = 959, inside the 1600 bytes.
  explicit Plane(int32_t maxStride) : buffer(kRows * maxStride + 64) {}
  checker::GuardedBuffer buffer;
  uint8_t* at(int32_t offset) { return buffer.data() + 32 + offset; }
};

int64_t BlockSad(const uint8_t* a, const uint8_t* b, int32_t strideA, int32_t strideB, int step) {
  return block_model::BlockSad(a, strideA, b, strideB, step);
}

// Identifies a level by the address of its table, and any table not listed counts as plain. A new
// level has to be added here, or its coded hints are held to the plain rule.
KernelLevel LevelOf(const BlockKernelsTable& table) {
  if (&table == &kBlockKernelsIsse) return KernelLevel::IntegerSse;
  if (&table == &kBlockKernelsSse2) return KernelLevel::Sse2;
  if (&table == &kBlockKernelsSse3) return KernelLevel::Sse3;
  return KernelLevel::Plain;
}

// Output buffers: `expected` written by the model, `actual` (guarded) by the tested member;
// both start from the same random bytes, so bytes a member must leave alone are checked too.
template <typename Field, typename Prepare, typename Call, typename Model>
void CheckWrites(checker::Context& ctx, const char* slot, Field field, size_t bytes,
                 Prepare prepare, Call call, Model model) {
  // One object serves every level, because the callers below pick the tested member through
  // `table` and not through the object.
  LevelObject object(KernelLevel::Plain);
  checker::GuardedBuffer actual(bytes);
  std::vector<uint8_t> expected(bytes), initial(bytes);
  CheckSlot(
      ctx, slot, field,
      [&](const BlockKernelsTable& table, KernelLevel, uint64_t) {
        // Must come first: the model and the call both read the sources and parameters that it
        // draws.
        prepare();
        // Redraws every fourth byte only; the bytes between keep the zeros from the vector's
        // construction.
        for (size_t i = 0; i < bytes; i += 4) initial[i] = static_cast<uint8_t>(ctx.rng().Next());
        expected = initial;
        // The model runs before the member, so its expectation comes from sources the member has
        // not yet touched.
        const int64_t want = model(expected.data());
        actual.ArmGuards();
        std::memcpy(actual.data(), initial.data(), bytes);
        const int64_t got = call(table, object.object, actual.data());
        if (!actual.GuardsIntact()) ctx.Fail("writes outside its output");
        // The results are compared only when the bytes agree, so a wrong output is not reported a
        // second time through its result.
        if (SameBytes(ctx, expected.data(), actual.data(), bytes, slot) && want != got) {
          ctx.Fail("result: expected %lld, got %lld", static_cast<long long>(want),
                   static_cast<long long>(got));
        }
      },
      [&](const BlockKernelsTable& table) { call(table, object.object, actual.data()); });
}

int16_t* Values(uint8_t* out) { return reinterpret_cast<int16_t*>(out); }

}  // namespace

VYX_KERNEL_CHECK(BlockKernelsBlocks) {
  using T = BlockKernelsTable;
  using K = BlockKernels;
  checker::Rng& rng = ctx.rng();
  // 128 is the largest stride that prepare draws, 16 * 8.
  Plane a(128), b(128);
  int32_t strideA = 32, strideB = 32, offsetA = 0, offsetB = 0, constant = 0, rows = 8, flags = 3,
          threshold = 0, width = 16, padRows = 1, skip = 0;
  bool dcOnly = false;
  // Six blocks of 64 coefficients; the members below take their inputs from different blocks of
  // this one array.
  alignas(16) int16_t values[384];
  alignas(16) uint8_t scan[64];
  // Sources of any alignment where the members allow it (offsetA), aligned rows elsewhere.
  uint32_t preparedCases = 0;
  // The lambdas below capture these variables by reference, so one call here sets the same case
  // for both the member and its model. The case counter runs on across slots, so a slot may start
  // with pictures drawn for the one before.
  auto prepare = [&] {
    // New pictures every 16 cases: the positions, strides and values change every case.
    if (preparedCases++ % 16 == 0) {
      RandomSamples(rng, a.buffer.data(), a.buffer.size());
      RandomSamples(rng, b.buffer.data(), b.buffer.size());
    }
    strideA = 16 * rng.Range(1, 8);
    strideB = 16 * rng.Range(1, 8);
    // XORing this offset with 5 later gives the second picture a different alignment: 0 pairs with
    // 5, 15 with 10.
    offsetA = rng.Range(0, 15);
    offsetB = 16 * rng.Range(0, 1);
    // The lower bound keeps sample minus constant within 16 bits: 255 + 32512 = 32767.
    constant = rng.Chance(4) ? rng.Range(-32512, 32767) : rng.Range(0, 255);
    rows = 2 * rng.Range(1, 4);
    flags = rng.Range(0, 3);
    // Small thresholds test the edge of the strict comparison: with -1 even identical blocks count
    // as coded, since 0 > -1, while with 0 they do not.
    threshold = rng.Chance(8) ? rng.Range(-2, 2) : rng.Range(0, 3000);
    // The counter has already been incremented, so the first case takes this branch and fills
    // `values` before anything reads it. After that the values last for four cases.
    if (preparedCases % 4 == 1) {
      RandomValues(rng, values, 384, rng.Chance(4) ? -32768 : -300, rng.Chance(4) ? 32767 : 300);
    }
    // Position 0 keeps scan value 0; the others take any byte, duplicates included, so the table
    // need not be a permutation.
    for (int i = 0; i < 64; ++i) scan[i] = static_cast<uint8_t>(i == 0 ? 0 : rng.Next());
    width = 16 * rng.Range(1, 4);
    padRows = rng.Range(1, 4);
    skip = 16 * rng.Range(0, 1);
    dcOnly = rng.Chance(2);
  };

  namespace bm = block_model;
  // Every output is a 16-bit sum (as the members' lanes form it), then clipped to a byte.
  auto sum16 = [](int64_t v) { return bm::Wrap16(v); };
  // ReadBlock models all the input members: it takes a source, an optional picture to subtract,
  // the distance between samples (2 for one component of interleaved chroma) and a constant to
  // subtract.
  CheckWrites(ctx, "GetBlock", &T::GetBlock, 128, prepare, [&](const T& t, K& k, uint8_t* out) {
    t.GetBlock(&k, Values(out), a.at(offsetA), strideA);
    return 0;
  }, [&](uint8_t* out) { bm::ReadBlock(Values(out), a.at(offsetA), strideA, nullptr, 0, 1, 0); return 0; });
  CheckWrites(ctx, "GetResidual", &T::GetResidual, 128, prepare, [&](const T& t, K& k, uint8_t* out) {
    const int32_t hint = t.GetResidual(&k, Values(out), a.at(offsetA), b.at(offsetA ^ 5), strideA, strideB, threshold);
    const bool coded = LevelOf(t) == KernelLevel::Plain ||
                       BlockSad(a.at(offsetA), b.at(offsetA ^ 5), strideA, strideB, 1) > threshold;
    // The hint is folded into the compared result: 0 when it is right, else 1000 plus the hint, so
    // a wrong hint of 1 is reported as 1001 against the model's 0.
    return hint == (coded ? 1 : 0) ? 0 : 1000 + hint;
  }, [&](uint8_t* out) { bm::ReadBlock(Values(out), a.at(offsetA), strideA, b.at(offsetA ^ 5), strideB, 1, 0); return 0; });
  CheckWrites(ctx, "GetChromaPair", &T::GetChromaPair, 256, prepare, [&](const T& t, K& k, uint8_t* out) {
    t.GetChromaPair(&k, Values(out), a.at(offsetB), strideA);
    return 0;
  }, [&](uint8_t* out) {
    bm::ReadBlock(Values(out), a.at(offsetB), strideA, nullptr, 0, 2, 0);
    bm::ReadBlock(Values(out) + 64, a.at(offsetB) + 1, strideA, nullptr, 0, 2, 0);
    return 0;
  });
  CheckWrites(ctx, "GetChromaResidualPair", &T::GetChromaResidualPair, 256, prepare,
              [&](const T& t, K& k, uint8_t* out) {
                const int32_t hint = t.GetChromaResidualPair(&k, Values(out), a.at(offsetB),
                                                             b.at(16 - offsetB), strideA, strideB, threshold);
                const KernelLevel level = LevelOf(t);
                // Plain and integer SSE report both blocks as coded. From SSE2 up, bit 1 (value 2)
                // stands for the first component and bit 0 for the second, each with its own SAD
                // against the shared threshold.
                int32_t model = 3;
                if (level == KernelLevel::Sse2 || level == KernelLevel::Sse3) {
                  model = 2 * (BlockSad(a.at(offsetB), b.at(16 - offsetB), strideA, strideB, 2) > threshold) +
                          (BlockSad(a.at(offsetB) + 1, b.at(16 - offsetB) + 1, strideA, strideB, 2) > threshold);
                }
                return hint == model ? 0 : 1000 + hint;
              }, [&](uint8_t* out) {
                bm::ReadBlock(Values(out), a.at(offsetB), strideA, b.at(16 - offsetB), strideB, 2, 0);
                bm::ReadBlock(Values(out) + 64, a.at(offsetB) + 1, strideA, b.at(16 - offsetB) + 1, strideB, 2, 0);
                return 0;
              });
  CheckWrites(ctx, "PutBlockPair", &T::PutBlockPair, 8 * 32, prepare, [&](const T& t, K& k, uint8_t* out) {
    t.PutBlockPair(&k, out, values, 32);
    return 0;
  }, [&](uint8_t* out) {
    // The two blocks lie side by side: x = 11, y = 2 reads values[64 + 16 + 3], which is column 3
    // of row 2 in the second block.
    bm::WriteRows(out, 32, 8, [&](int x, int y) { return values[64 * (x / 8) + 8 * y + x % 8]; });
    return 0;
  });
  CheckWrites(ctx, "AddResidual", &T::AddResidual, 8 * 32, prepare, [&](const T& t, K& k, uint8_t* out) {
    t.AddResidual(&k, out, b.at(offsetB), values, 32, strideB, flags);
    return 0;
  }, [&](uint8_t* out) {
    bm::WriteRows(out, 32, 8, [&](int x, int y) {
      // Value 2 in flags enables the left block and value 1 the right; a block whose flag is clear
      // becomes a plain copy of the prediction. The sum wraps before it is clipped: 255 + 32767 =
      // 33022 becomes -32514 and is stored as 0, not 255.
      const bool coded = (flags & (x < 8 ? 2 : 1)) != 0;
      return sum16(b.at(offsetB)[y * strideB + x] + (coded ? values[64 * (x / 8) + 8 * y + x % 8] : 0));
    });
    return 0;
  });
  CheckWrites(ctx, "PutChromaPair", &T::PutChromaPair, 8 * 32, prepare, [&](const T& t, K& k, uint8_t* out) {
    t.PutChromaPair(&k, out, values, 32);
    return 0;
  }, [&](uint8_t* out) {
    // The blocks alternate byte by byte: x = 5, y = 1 reads values[64 + 8 + 2], column 2 of the
    // second block.
    bm::WriteRows(out, 32, 8, [&](int x, int y) { return values[64 * (x % 2) + 8 * y + x / 2]; });
    return 0;
  });
  CheckWrites(ctx, "AddChromaResidualPair", &T::AddChromaResidualPair, 8 * 32, prepare,
              [&](const T& t, K& k, uint8_t* out) {
                t.AddChromaResidualPair(&k, out, b.at(offsetB), values, 32, strideB, flags);
                return 0;
              }, [&](uint8_t* out) {
                bm::WriteRows(out, 32, 8, [&](int x, int y) {
                  // The same flag values as in AddResidual, but here 2 governs the even bytes and
                  // 1 the odd ones.
                  const bool coded = (flags & (x % 2 == 0 ? 2 : 1)) != 0;
                  return sum16(b.at(offsetB)[y * strideB + x] + (coded ? values[64 * (x % 2) + 8 * y + x / 2] : 0));
                });
                return 0;
              });
  // Padding: 4 rows of a 64-byte-wide picture with 32-byte margins, stride 128.
  CheckWrites(ctx, "PadEdgesLuma", &T::PadEdgesLuma, 4 * 128, prepare, [&](const T& t, K& k, uint8_t* out) {
    // At the largest width the row is filled exactly, 32 + 64 + 32 = 128. Rows past padRows must
    // keep their initial bytes.
    t.PadEdgesLuma(&k, out + 32, width, 128, padRows);
    return 0;
  }, [&](uint8_t* out) { bm::PadEdges(out + 32, width, 128, padRows, 1); return 0; });
  CheckWrites(ctx, "PadEdgesChroma", &T::PadEdgesChroma, 4 * 128, prepare, [&](const T& t, K& k, uint8_t* out) {
    t.PadEdgesChroma(&k, out + 32, width, 128, padRows);
    return 0;
  }, [&](uint8_t* out) { bm::PadEdges(out + 32, width, 128, padRows, 2); return 0; });
  CheckWrites(ctx, "ReplicateRows", &T::ReplicateRows, 6 * 80, prepare, [&](const T& t, K& k, uint8_t* out) {
    // The output size covers the largest draw: padRows + 2 = 6 rows of width 64 plus skip 16.
    t.ReplicateRows(&k, out, a.at(offsetB), width, padRows + 2, skip);
    return 0;
  }, [&](uint8_t* out) { bm::ReplicateRows(out, a.at(offsetB), width, padRows + 2, skip); return 0; });
  CheckWrites(ctx, "CopySmall", &T::CopySmall, 8 * 32, prepare, [&](const T& t, K& k, uint8_t* out) {
    t.CopySmall(&k, out, a.at(offsetB), 32, strideA);
    return 0;
  }, [&](uint8_t* out) {
    bm::WriteRows(out, 32, 8, [&](int x, int y) { return a.at(offsetB)[y * strideA + x]; });
    return 0;
  });
  CheckWrites(ctx, "CopyMacroblockBuffer", &T::CopyMacroblockBuffer, 384, prepare,
              [&](const T& t, K& k, uint8_t* out) {
                // Luma and chroma come from separate pictures, so a member that reads 384 bytes on
                // from the first pointer fails.
                t.CopyMacroblockBuffer(&k, out, a.at(0), b.at(16));
                return 0;
              }, [&](uint8_t* out) {
                for (int i = 0; i < 384; ++i) out[i] = i < 256 ? a.at(0)[i] : b.at(16)[i - 256];
                return 0;
              });
  CheckWrites(ctx, "AverageMacroblockPredictions", &T::AverageMacroblockPredictions, 384, prepare,
              [&](const T& t, K& k, uint8_t* out) {
                // The first prediction has its chroma directly behind its 256 luma bytes, the
                // second does not, so all four pointers have to be honoured.
                t.AverageMacroblockPredictions(&k, out, a.at(0), a.at(256), b.at(16), b.at(512));
                return 0;
              }, [&](uint8_t* out) {
                for (int i = 0; i < 384; ++i) {
                  out[i] = i < 256 ? bm::Average(a.at(0)[i], b.at(16)[i])
                                   : bm::Average(a.at(256)[i - 256], b.at(512)[i - 256]);
                }
                return 0;
              });
  CheckWrites(ctx, "LastScanPosition", &T::LastScanPosition, 1, prepare, [&](const T& t, K& k, uint8_t*) {
    // The cleared values remain until prepare redraws them, so up to three later cases may also
    // see only the DC, whatever their own dcOnly says.
    if (dcOnly) std::memset(values + 1, 0, 63 * sizeof(int16_t));
    return t.LastScanPosition(&k, values, scan);
  }, [&](uint8_t*) {
    if (dcOnly) std::memset(values + 1, 0, 63 * sizeof(int16_t));
    return bm::LastScanPosition(values, scan);
  });
  CheckWrites(ctx, "BlockDifferenceStats", &T::BlockDifferenceStats, 8, prepare, [&](const T& t, K& k, uint8_t* out) {
    uint32_t sums[2];
    // The sums start from the initial bytes instead of zero, which checks that the member adds to
    // them and does not overwrite them.
    std::memcpy(sums, out, 8);
    t.BlockDifferenceStats(&k, a.at(offsetA), b.at(offsetB), strideA, strideB, &sums[0], &sums[1]);
    std::memcpy(out, sums, 8);
    return 0;
  }, [&](uint8_t* out) {
    uint32_t sums[2];
    std::memcpy(sums, out, 8);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 16; ++x) {
        const int32_t d = a.at(offsetA)[y * strideA + x] - b.at(offsetB)[y * strideB + x];
        sums[0] += static_cast<uint32_t>(std::abs(d));
        // The squares cannot overflow the sum: 128 samples of at most 65025 add up to 8323200.
        sums[1] += static_cast<uint32_t>(d * d);
      }
    }
    std::memcpy(out, sums, 8);
    return 0;
  });
  CheckWrites(ctx, "GetBlockMinusConst", &T::GetBlockMinusConst, 128, prepare, [&](const T& t, K& k, uint8_t* out) {
    t.GetBlockMinusConst(&k, Values(out), a.at(offsetA), strideA, constant);
    return 0;
  }, [&](uint8_t* out) { bm::ReadBlock(Values(out), a.at(offsetA), strideA, nullptr, 0, 1, constant); return 0; });
  CheckWrites(ctx, "PutBlockPlusConst", &T::PutBlockPlusConst, 8 * 32, prepare, [&](const T& t, K& k, uint8_t* out) {
    // The second block is values + 128, not the adjacent one, so both pointers must be used.
    // Output rows from `rows` on must keep their initial bytes.
    t.PutBlockPlusConst(&k, out, values, values + 128, 32, constant, rows);
    return 0;
  }, [&](uint8_t* out) {
    bm::WriteRows(out, 32, rows, [&](int x, int y) {
      // The constant is cut to 16 bits first and the sum wraps again, so a large constant plus a
      // large value can turn negative and clip to 0.
      return sum16(values[128 * (x / 8) + 8 * y + x % 8] + bm::Low16(constant));
    });
    return 0;
  });
  CheckWrites(ctx, "GetChromaPairMinusConst", &T::GetChromaPairMinusConst, 256, prepare,
              [&](const T& t, K& k, uint8_t* out) {
                t.GetChromaPairMinusConst(&k, Values(out), a.at(offsetB), strideA, constant);
                return 0;
              }, [&](uint8_t* out) {
                bm::ReadBlock(Values(out), a.at(offsetB), strideA, nullptr, 0, 2, constant);
                bm::ReadBlock(Values(out) + 64, a.at(offsetB) + 1, strideA, nullptr, 0, 2, constant);
                return 0;
              });
  CheckWrites(ctx, "PutChromaPairPlusConst", &T::PutChromaPairPlusConst, 8 * 32, prepare,
              [&](const T& t, K& k, uint8_t* out) {
                t.PutChromaPairPlusConst(&k, out, values + 64, values + 256, 32, constant, rows);
                return 0;
              }, [&](uint8_t* out) {
                bm::WriteRows(out, 32, rows, [&](int x, int y) {
                  // Even bytes come from the block at 64 and odd bytes from the block at 256,
                  // matching the two pointers in the call.
                  return sum16(values[(x % 2 ? 256 : 64) + 8 * y + x / 2] + bm::Low16(constant));
                });
                return 0;
              });
  CheckWrites(ctx, "GatherBlockRows", &T::GatherBlockRows, 128, prepare, [&](const T& t, K& k, uint8_t* out) {
    t.GatherBlockRows(&k, Values(out), values);
    return 0;
  }, [&](uint8_t* out) {
    // Takes the first two rows of each of blocks 2 to 5: i = 20 reads values[64 * 3 + 4], so
    // output row 2 is row 0 of block 3.
    for (int i = 0; i < 64; ++i) Values(out)[i] = values[64 * (2 + i / 16) + i % 16];
    return 0;
  });
  CheckWrites(ctx, "AverageInPlace32", &T::AverageInPlace32, 32, prepare, [&](const T& t, K& k, uint8_t* out) {
    t.AverageInPlace32(&k, out, a.at(offsetA));
    return 0;
  }, [&](uint8_t* out) {
    // The destination is an operand too; it works because `expected` and `actual` start from the
    // same initial bytes.
    for (int i = 0; i < 32; ++i) out[i] = bm::Average(out[i], a.at(offsetA)[i]);
    return 0;
  });
  CheckWrites(ctx, "AverageInPlace64", &T::AverageInPlace64, 64, prepare, [&](const T& t, K& k, uint8_t* out) {
    t.AverageInPlace64(&k, out, a.at(offsetA));
    return 0;
  }, [&](uint8_t* out) {
    for (int i = 0; i < 64; ++i) out[i] = bm::Average(out[i], a.at(offsetA)[i]);
    return 0;
  });
}
