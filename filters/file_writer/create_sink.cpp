/*
 * Chooses the kind of sink from the settings' mode and passes on the result of opening it. A mode
 * that is neither segmented nor time-shift gets E_INVALIDARG and a null sink.
 */
#include <windows.h>

#include "filters/file_writer/file_sink.h"
#include "filters/file_writer/file_writer_settings.h"
#include "filters/file_writer/segmented_file_sink.h"
#include "filters/file_writer/time_shift_file.h"

HRESULT CreateSink(const wchar_t* name, DWORD openMode, const FileWriterSettings& settings,
                   FileSink** sink) {
  *sink = nullptr;
  if (IsSegmentedMode(settings.Mode)) return CreateSegmentedSink(name, openMode, settings, sink);
  if (IsTimeShiftMode(settings.Mode)) {
    FileWriterSettings copy = settings;  // only a reader's open fills it in
    return CreateTimeShiftSink(name, openMode, &copy, sink);
  }
  return E_INVALIDARG;
}
