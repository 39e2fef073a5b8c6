// The File Writer's settings record: its defaults and what each mode selects.
#pragma once
#include <windows.h>

#include "include/com/file_writer_interfaces.h"

// A new filter writes plain segmented files; every other word is 0.
FileWriterSettings DefaultFileWriterSettings();

// Modes 1 and 3 write a time-shift file, which cannot be patched at offsets.
bool IsTimeShiftMode(DWORD mode);
// Modes 2, 4 and 5 write plain segmented files.
bool IsSegmentedMode(DWORD mode);
