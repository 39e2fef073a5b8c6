// The recording host: builds the recording graph from the registered module's filters and runs
// it to the end. While the filters of the recording graph cannot be created yet, it says so and
// fails.
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <cstring>

#include "include/com/guids.h"

namespace {

struct GraphFilter {
  const char* name;
  CLSID clsid;
};

const GraphFilter kRecordingFilters[] = {
    {"Video Encoder", CLSID_VyxVideoEncoder},
    {"Audio Encoder", CLSID_VyxAudioEncoder},
    {"Multiplexer", CLSID_VyxMultiplexer},
    {"File Writer", CLSID_VyxFileWriter},
};

int Usage() {
  std::fprintf(stderr,
               "usage: record OUTPUT.mpg [INPUT.avi] [--preset dvd|svcd|vcd|mpeg2|mpeg1]\n"
               "              [--bitrate BITS] [--duration SECONDS] [--segment-size BYTES]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strncmp(argv[1], "--", 2) == 0) return Usage();
  if (FAILED(CoInitialize(nullptr))) {
    std::fprintf(stderr, "record: COM cannot be initialised\n");
    return 1;
  }
  int missing = 0;
  for (const GraphFilter& filter : kRecordingFilters) {
    IBaseFilter* object = nullptr;
    HRESULT hr = CoCreateInstance(filter.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr)) {
      object->Release();
      continue;
    }
    std::fprintf(stderr, "record: the %s cannot be created (0x%08lX)\n", filter.name,
                 static_cast<unsigned long>(hr));
    ++missing;
  }
  CoUninitialize();
  if (missing) {
    std::fprintf(stderr,
                 "record: recording is not available yet: this build of the module does not have "
                 "the filters of the recording graph\n");
    return 3;
  }
  std::fprintf(stderr, "record: the recording graph is not built by this host yet\n");
  return 3;
}
