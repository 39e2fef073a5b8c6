// The three numberings of the Multiplexer's container choice: the property page's index (what
// the settings record carries), the stored mode (what the filter keeps and its control
// interface reads and writes) and the engine's MuxMode.
#pragma once
#include <cstdint>

#include "filters/multiplexer/engine/mux_types.h"

struct MuxModeRow {
  uint32_t pageIndex;
  const wchar_t* label;
  uint32_t storedMode;
  uint32_t muxMode;
};

inline constexpr MuxModeRow kMuxModeRows[] = {
    {0, L"Generic MPEG", 0, kMuxModeGeneric}, {1, L"VCD", 1, kMuxModeVideoCd},
    {2, L"SVCD", 2, kMuxModeSvcd},            {3, L"DVD", 3, kMuxModeDvd},
    {4, L"HD MPEG-2", 8, kMuxModeHdMpeg2},    {5, L"AVI", 4, kMuxModeAvi},
    {6, L"ASF", 7, kMuxModeAsf},              {7, L"MP4 Generic", 5, kMuxModeMp4},
    {8, L"MP4 Sony PSP", 6, kMuxModeMp4Psp},
};
inline constexpr uint32_t kMuxPageCount = 9;

// False for a page index outside the table.
constexpr bool StoredModeFromPage(uint32_t pageIndex, uint32_t* storedMode) {
  if (pageIndex >= kMuxPageCount) return false;
  *storedMode = kMuxModeRows[pageIndex].storedMode;
  return true;
}

// An unknown stored mode shows as page 0 and multiplexes as the generic program stream.
constexpr uint32_t PageFromStoredMode(uint32_t storedMode) {
  for (const MuxModeRow& row : kMuxModeRows)
    if (row.storedMode == storedMode) return row.pageIndex;
  return 0;
}

constexpr uint32_t MuxModeFromStoredMode(uint32_t storedMode) {
  for (const MuxModeRow& row : kMuxModeRows)
    if (row.storedMode == storedMode) return row.muxMode;
  return kMuxModeGeneric;
}
