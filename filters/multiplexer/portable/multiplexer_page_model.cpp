/*
 * Translates between page indices and list selections within 0 to 8: page index 9 gives selection
 * -1, and a selection of -1 keeps the previous page index.
 */
#include "filters/multiplexer/portable/multiplexer_page_model.h"

const char* const kMuxModeItems[kMuxModeItemCount] = {"Generic MPEG", "VCD", "SVCD", "DVD", "HD MPEG-2",
                                                      "AVI", "ASF", "MP4 Generic", "MP4 Sony PSP"};

int MuxModeSelection(uint32_t pageIndex) {
  return pageIndex < kMuxModeItemCount ? static_cast<int>(pageIndex) : -1;
}

uint32_t MuxPageIndexFromSelection(int selection, uint32_t previous) {
  return selection >= 0 && selection < kMuxModeItemCount ? static_cast<uint32_t>(selection) : previous;
}
