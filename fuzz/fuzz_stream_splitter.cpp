// The Multiplexer's elementary-stream splitter on arbitrary chunks. Input: one byte choosing
// the stream (audio or video), the kind it is reset with and its options; then chunks, each a
// flags byte (bit 0: time valid), a time step in milliseconds, a length and its bytes.
// Every unit given out must carry offsets inside itself, and the units together must be the
// stream's bytes, none lost, none repeated.
#include <cstdint>
#include <vector>

#include "filters/multiplexer/engine/stream_splitter.h"
#include "fuzz/fuzz_input.h"

namespace {

void CheckUnit(const MuxAccessUnit& out, const SplitInfo& info, std::vector<uint8_t>* given) {
  if (out.Length > StreamSplitter::kBufferSize) __builtin_trap();
  if (out.Length > 0 && out.Data == nullptr) __builtin_trap();
  if (info.GroupOffset >= 0 && static_cast<uint32_t>(info.GroupOffset) >= out.Length) __builtin_trap();
  if (info.PictureOffset > 0 && static_cast<uint32_t>(info.PictureOffset) >= out.Length) __builtin_trap();
  given->insert(given->end(), out.Data, out.Data + out.Length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t setup = in.U8();
  const uint32_t stream = setup & 1;
  const int32_t kind = static_cast<int32_t>((setup >> 1) % 5) - 1;  // -1 to 3
  StreamSplitter* splitter = nullptr;
  if (!CreateStreamSplitter(stream, &splitter)) return 0;
  splitter->Reset(stream == 1 ? kSplitKindUnknown : kind, (setup >> 4) & 1);
  double time = 0.0;
  std::vector<uint8_t> taken, given;
  // Chunks as the Multiplexer's worker hands them over: each is cut until all of it is taken,
  // then the next follows; the end of the stream comes as a unit of its own without data.
  // Every call takes input or gives bytes out, so the calls per chunk are bounded.
  while (!in.Empty()) {
    const uint8_t flags = in.U8();
    time += static_cast<int16_t>(in.U16()) * 1e-3;
    size_t length = 0;
    const uint8_t* bytes = in.Bytes(in.U16(), &length);
    // In a buffer of its own size, kept until the splitter has taken all of it.
    const std::vector<uint8_t> chunk(bytes, bytes + length);
    taken.insert(taken.end(), chunk.begin(), chunk.end());
    MuxAccessUnit unit{chunk.empty() ? nullptr : chunk.data(), (flags & 1) ? kUnitTimeValid : 0u,
                       time, static_cast<uint32_t>(chunk.size())};
    const size_t limit = 2 * chunk.size() + StreamSplitter::kBufferSize + 64;
    for (size_t calls = 0;; ++calls) {
      if (calls > limit) __builtin_trap();
      MuxAccessUnit out{};
      SplitInfo info{};
      const uint32_t before = unit.Length;
      splitter->Parse(&unit, &out, &info);
      CheckUnit(out, info, &given);
      if (unit.Length == 0) break;
      // A call that neither takes nor gives would make the worker re-offer the same unit forever.
      if (unit.Length == before && out.Length == 0) __builtin_trap();
    }
  }
  MuxAccessUnit end{nullptr, kUnitEndOfStream, 0.0, 0};
  for (size_t calls = 0;; ++calls) {
    if (calls > StreamSplitter::kBufferSize + 64) __builtin_trap();
    MuxAccessUnit out{};
    SplitInfo info{};
    splitter->Parse(&end, &out, &info);
    CheckUnit(out, info, &given);
    if (out.Flags & kUnitEndOfStream) break;
  }
  if (given != taken) __builtin_trap();
  splitter->DeleteThis();
  return 0;
}
