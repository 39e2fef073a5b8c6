#include <windows.h>

#include "filters/file_writer/file_sink.h"
#include "filters/file_writer/file_writer_settings.h"
#include "filters/file_writer/segmented_file_sink.h"
#include "module/portable/debug_print.h"

HRESULT CreateSink(const wchar_t* name, DWORD openMode, const FileWriterSettings& settings,
                   FileSink** sink) {
  *sink = nullptr;
  if (IsSegmentedMode(settings.Mode)) return CreateSegmentedSink(name, openMode, settings, sink);
  if (IsTimeShiftMode(settings.Mode)) {
    DebugPrint("VYX File Writer: time-shift files (mode %lu) are not available in this build\n",
               static_cast<unsigned long>(settings.Mode));
    return E_NOTIMPL;
  }
  return E_INVALIDARG;
}
