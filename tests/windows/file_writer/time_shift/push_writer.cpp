// A writer of time-shift packs in its own process: two runs of packs whose SCR starts at 0,
// the second marked as a discontinuity, written a few sectors at a time so a reader follows.
//   push_writer OUT
#include <windows.h>

#include <cstdio>
#include <vector>

#include "filters/file_writer/time_shift_file.h"
#include "tests/portable/time_shift/time_shift_packs.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  wchar_t name[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, argv[1], -1, name, MAX_PATH);
  FileWriterSettings settings = {};
  settings.Mode = 1;
  FileSink* writer = nullptr;
  HRESULT hr = CreateTimeShiftSink(name, kSinkOpenReplace, &settings, &writer);
  if (FAILED(hr)) return 1;
  const uint32_t muxRate = 25200;
  for (int run = 0; run < 2 && SUCCEEDED(hr); ++run) {
    for (int burst = 0; burst < 20 && SUCCEEDED(hr); ++burst) {
      std::vector<BYTE> bytes;
      for (int i = 0; i < 4; ++i) {
        const uint64_t index = static_cast<uint64_t>(burst * 4 + i);
        TestPack pack;
        pack.scr = index * (3686400 / muxRate);
        pack.muxRate = muxRate;
        pack.systemHeader = index % 8 == 0;
        TestPes video;
        video.hasPts = video.hasDts = true;
        video.dts = pack.scr + 9000;
        video.pts = pack.scr + 12000;
        pack.packets = {video};
        const std::vector<uint8_t> sector = BuildSector(pack);
        bytes.insert(bytes.end(), sector.begin(), sector.end());
      }
      SinkWriteProps props = {run == 1 && burst == 0 ? DWORD{kSinkWriteDiscontinuity} : 0u, 0, 0};
      hr = writer->Write(bytes.data(), static_cast<DWORD>(bytes.size()), &props);
      Sleep(10);
    }
  }
  writer->Close();
  std::printf("push_writer: 0x%08lx\n", static_cast<unsigned long>(hr));
  return SUCCEEDED(hr) ? 0 : 1;
}
