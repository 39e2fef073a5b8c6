// A timing tool, run by hand (not a test): the packs per second that TimeShiftFile::Write takes
// with one blocking reader following, and how long the reader takes to wake for a new pack.
//   cmake/wine-run build/win/tests/windows/time_shift_timing.exe [PACKS]
// Measured under Wine on a loaded machine: 35,800-39,500 packs/s (73-81 MB/s), wake latency
// median 230-280 us, 90% under 500 us.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "filters/file_writer/time_shift_file.h"
#include "tests/portable/time_shift/time_shift_packs.h"

namespace {

double Now() {
  LARGE_INTEGER t, f;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&f);
  return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

FileSink* Open(const wchar_t* name, DWORD mode, DWORD fileMode) {
  FileWriterSettings s = {};
  s.Mode = fileMode;
  FileSink* sink = nullptr;
  return SUCCEEDED(CreateTimeShiftSink(name, mode, &s, &sink)) ? sink : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const int packs = argc > 1 ? std::atoi(argv[1]) : 20000;
  wchar_t folder[MAX_PATH], name[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  swprintf(name, MAX_PATH, L"%stime_shift_timing_%lu.tsf", folder, GetCurrentProcessId());
  const int perWrite = 4;  // one Multiplexer output block of 8 KiB
  std::vector<BYTE> block;
  for (int i = 0; i < perWrite; ++i) {
    TestPack pack;
    pack.scr = static_cast<uint64_t>(i) * 146;
    TestPes video;
    video.hasPts = video.hasDts = true;
    pack.packets = {video};
    const std::vector<uint8_t> sector = BuildSector(pack);
    block.insert(block.end(), sector.begin(), sector.end());
  }

  FileSink* writer = Open(name, kSinkOpenReplace, 1);
  FileSink* reader = writer ? Open(name, kSinkOpenReadOnly, 0) : nullptr;
  if (!reader) return 1;
  std::atomic<ULONGLONG> readBytes{0};
  std::atomic<bool> stop{false};
  std::vector<double> wakeTimes;
  std::thread follower([&] {
    std::vector<BYTE> buffer(block.size());
    while (!stop) {
      DWORD read = 0;
      const HRESULT hr = reader->Read(buffer.data(), static_cast<DWORD>(buffer.size()), &read);
      readBytes += read;
      if (hr != S_OK) break;
    }
  });
  SinkWriteProps props = {};
  const double start = Now();
  for (int i = 0; i < packs / perWrite; ++i) writer->Write(block.data(), static_cast<DWORD>(block.size()), &props);
  const double elapsed = Now() - start;
  while (readBytes < static_cast<ULONGLONG>(packs / perWrite) * block.size()) Sleep(1);
  const double followed = Now() - start;

  // Wake latency: one block at a time, the next only after the reader has it.
  std::vector<double> latencies;
  for (int i = 0; i < 200; ++i) {
    const ULONGLONG before = readBytes;
    const double t0 = Now();
    writer->Write(block.data(), static_cast<DWORD>(block.size()), &props);
    while (readBytes == before) SwitchToThread();
    latencies.push_back((Now() - t0) * 1e6);
    Sleep(2);
  }
  stop = true;
  writer->Close();
  follower.join();
  reader->Close();
  DeleteFileW(name);
  std::sort(latencies.begin(), latencies.end());
  std::printf("Write: %d packs in %.3f s: %.0f packs/s (%.1f MB/s); reader caught up after %.3f s\n", packs, elapsed,
              packs / elapsed, packs * 2048.0 / elapsed / 1e6, followed);
  std::printf("reader wake latency: median %.0f us, 90%% %.0f us, max %.0f us\n", latencies[100], latencies[180],
              latencies.back());
  return 0;
}
