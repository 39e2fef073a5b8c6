// The recording host: builds the recording graph from the registered module's filters, with an
// input AVI or the built-in colour bars and tone as its source, and runs it to the end.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tools/record_host/console_interrupt.h"
#include "tools/record_host/options.h"
#include "tools/record_host/recording_graph.h"

int main(int argc, char** argv) {
  RecordOptions options;
  std::string error;
  if (!ParseRecordOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "record: %s\n%s", error.c_str(), kRecordUsage);
    return kRecordBadUsage;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::fprintf(stderr, "record: COM cannot be initialised\n");
    return kRecordFailed;
  }
  int result = kRecordOk;
  {
    ConsoleInterrupt interrupt(kRecordInterrupted);
    RecordingGraph graph(options);
    result = graph.Build(&error);
    if (result == kRecordOk) result = graph.Run(&error, interrupt.Event());
    if (result != kRecordOk) std::fprintf(stderr, "record: %s\n", error.c_str());
  }
  CoUninitialize();
  return result;
}
