/*
 * Builds a settings record that is zero except for its mode, and sorts modes into two groups; an
 * unlisted mode is in neither.
 */
#include "filters/file_writer/file_writer_settings.h"

FileWriterSettings DefaultFileWriterSettings() {
  FileWriterSettings settings = {};
  settings.Mode = kFileWriterSegmented;
  return settings;
}

bool IsTimeShiftMode(DWORD mode) {
  return mode == kFileWriterTimeShiftGrowing || mode == kFileWriterTimeShiftRing;
}

bool IsSegmentedMode(DWORD mode) {
  return mode == kFileWriterSegmented || mode == kFileWriterSegmentedAlt4 ||
         mode == kFileWriterSegmentedAlt5;
}
