// A reader in its own process: opens a time-shift file read-only (waiting for it to appear),
// follows it with blocking reads until the writer is gone, and copies what it read to a file.
//   follower IN OUT [--seek TIME100NS]
// Prints "follower: <bytes> bytes, end <hr>, the last read took <ms> ms" (the last read is the
// one that waits for a writer that has gone) and, after
// a seek, "seek: position <p> time <t>".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filters/file_writer/time_shift_file.h"

namespace {

std::wstring Widen(const char* text) {
  wchar_t wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide, MAX_PATH);
  return wide;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: follower IN OUT [--seek TIME100NS]\n");
    return 2;
  }
  const std::wstring in = Widen(argv[1]);
  const bool seek = argc >= 5 && std::strcmp(argv[3], "--seek") == 0;
  FileSink* reader = nullptr;
  HRESULT hr = E_FAIL;
  for (int attempt = 0; attempt < 400; ++attempt) {  // the writer may not have made it yet
    FileWriterSettings settings = {};
    hr = CreateTimeShiftSink(in.c_str(), kSinkOpenReadOnly, &settings, &reader);
    if (SUCCEEDED(hr)) break;
    Sleep(50);
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "follower: cannot open (0x%08lx)\n", static_cast<unsigned long>(hr));
    return 1;
  }
  if (seek) {
    ULONGLONG position = 0;
    LONGLONG time = 0;
    hr = reader->SeekByTime(&position, &time, _atoi64(argv[4]), FALSE);
    if (SUCCEEDED(hr)) hr = reader->SetReadPosition(position);
    std::printf("seek: position %llu time %lld\n", position, time);
    if (FAILED(hr)) return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) return 1;
  std::vector<BYTE> buffer(65536);
  ULONGLONG total = 0;
  DWORD readStart = 0;
  for (;;) {
    DWORD read = 0;
    readStart = GetTickCount();
    hr = reader->Read(buffer.data(), static_cast<DWORD>(buffer.size()), &read);
    if (read) {
      std::fwrite(buffer.data(), 1, read, out);
      total += read;
    }
    if (hr != S_OK) break;
  }
  const DWORD lastRead = GetTickCount() - readStart;
  std::fclose(out);
  reader->Close();
  std::printf("follower: %llu bytes, end 0x%08lx, the last read took %lu ms\n", total,
              static_cast<unsigned long>(hr), static_cast<unsigned long>(lastRead));
  return hr == S_FALSE ? 0 : 1;
}
