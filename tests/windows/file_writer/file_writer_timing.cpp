// Times the File Writer: 64 KB samples, as the Multiplexer delivers its blocks, straight into
// the input pin of a writer made by the module, until end of stream has closed the file.
// Run by hand: file_writer_timing MODULE.ax OUTPUT-FILE [MEGABYTES] (under Wine through
// cmake/wine-run); compare with dd if=/dev/zero of=... bs=1M oflag=direct on the same disk.
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "include/com/guids.h"
#include "tests/doubles/standalone_sample.h"

namespace {
typedef HRESULT(WINAPI* GetClassObjectFn)(REFCLSID, REFIID, void**);

std::wstring Wide(const char* text) {
  std::string path(text);
  if (!path.empty() && path[0] == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
  return std::wstring(path.begin(), path.end());
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MODULE.ax OUTPUT-FILE [MEGABYTES]\n", argv[0]);
    return 2;
  }
  const int megabytes = argc > 3 ? std::atoi(argv[3]) : 1024;
  CoInitialize(nullptr);
  HMODULE module = LoadLibraryW(Wide(argv[1]).c_str());
  if (!module) return std::fprintf(stderr, "cannot load %s\n", argv[1]), 1;
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  IBaseFilter* writer = nullptr;
  if (!getClassObject || FAILED(getClassObject(CLSID_VyxFileWriter, IID_IClassFactory,
                                               reinterpret_cast<void**>(&factory))) ||
      FAILED(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&writer))))
    return std::fprintf(stderr, "cannot create the File Writer\n"), 1;
  factory->Release();

  IFileSinkFilter* fileSink = nullptr;
  writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&fileSink));
  HRESULT hr = fileSink->SetFileName(Wide(argv[2]).c_str(), nullptr);
  IEnumPins* pins = nullptr;
  IPin* pin = nullptr;
  IMemInputPin* input = nullptr;
  writer->EnumPins(&pins);
  pins->Next(1, &pin, nullptr);
  pins->Release();
  pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));

  const int blocks = megabytes * 16;
  std::vector<BYTE> data(65536);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + 3);
  StandaloneSample* sample = new StandaloneSample(data);
  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < blocks && SUCCEEDED(hr); ++i) {
    REFERENCE_TIME t0 = i * 10000LL, t1 = t0 + 10000;
    sample->SetTime(&t0, &t1);
    hr = input->Receive(sample);
  }
  if (SUCCEEDED(hr)) hr = pin->EndOfStream();  // flushes, closes and trims the file
  QueryPerformanceCounter(&end);
  sample->Release();
  if (FAILED(hr)) return std::fprintf(stderr, "writing failed: 0x%08lx\n", hr), 1;
  const double seconds = Seconds(start, end);
  std::printf("File Writer: %d MB in %.3f s = %.1f MB/s\n", megabytes, seconds, megabytes / seconds);

  input->Release();
  pin->Release();
  fileSink->Release();
  writer->Release();
  CoUninitialize();
  return 0;
}
