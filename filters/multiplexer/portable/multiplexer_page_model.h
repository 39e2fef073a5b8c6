// The Multiplexer property page's mode list: each entry's position is the page index that the
// settings record's word 0 holds.
#pragma once
#include <cstdint>

constexpr int kMuxModeItemCount = 9;
extern const char* const kMuxModeItems[kMuxModeItemCount];

// The entry that shows a page index, or -1 when the list has none.
int MuxModeSelection(uint32_t pageIndex);
// The page index of the selected entry (its item data); without a selection the previous one.
uint32_t MuxPageIndexFromSelection(int selection, uint32_t previous);
