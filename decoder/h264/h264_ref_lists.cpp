// Reference picture lists of P and B slices: the initial order (ISO/IEC 14496-10 8.2.4.2) and
// the reordering commands (8.2.4.3) over the four columns of the reference table. Picture
// numbers are absolute frame numbers, so frame_num wrapping needs no arithmetic of its own.
#include <cstring>
#include <utility>

#include "decoder/h264/h264_header_decoder.h"

namespace {
constexpr int32_t kRows = 32;
// Room for the entry a move pushes past the end of a full list.
constexpr int32_t kWorkRows = kRows + 2;

struct SortKey {
  bool exists;
  int64_t key;
  int32_t parity;  // 0 top field (or frame), 1 bottom
};

// 8.2.4.3.1 in unwrapped numbers: the prediction moves by the difference and wraps back by
// MaxPicNum when it passes the current picture or falls a whole period behind. No long-term
// references exist, so a long-term command names no picture and fails.
bool MovePrediction(const ReorderEntry& e, int64_t currPicNum, int64_t maxPicNum, int64_t* pred) {
  if (e.idc == 0) {
    *pred -= e.absDiffPicNum;
    if (*pred <= currPicNum - maxPicNum) *pred += maxPicNum;
    return true;
  }
  if (e.idc == 1) {
    *pred += e.absDiffPicNum;
    if (*pred > currPicNum) *pred -= maxPicNum;
    return true;
  }
  return false;
}
}  // namespace

int32_t H264HeaderDecoder::FieldSortOrder(const PictureBuffer* p) const {
  // A frame of a field picture's lists sorts by PicOrderCnt of its reference fields (8.2.4.2.4):
  // the smaller of the two, or the first field's alone for the current frame.
  if (p->index < 0 || p->index >= kFrameStorePictures) return p->orderKey;
  const int32_t* keys = fieldOrderKey[p->index];
  if (p == currentPicture) return keys[pictureStructure == 1 ? 1 : 0];
  return keys[0] < keys[1] ? keys[0] : keys[1];
}

void H264HeaderDecoder::InitRefPicLists() {
  const int32_t rows = refEntryCount < kRows ? refEntryCount : kRows;
  const bool b = codingType == 3;
  const bool field = pictureStructure != 3;
  int32_t currentKey = currentPicture ? currentPicture->orderKey : 0;
  if (field && currentPicture && currentPicture->index >= 0 && currentPicture->index < kFrameStorePictures)
    currentKey = fieldOrderKey[currentPicture->index][pictureStructure - 1];
  for (int32_t column = 0; column < 4; ++column) {
    const int32_t side = column >= 2 ? 1 : 0;
    const bool listOne = (column & 1) != 0;
    auto keyOf = [&](uint8_t code) {
      const PictureBuffer* p = PictureOfCode(code);
      SortKey k{p != nullptr, 0, code & 1};
      if (!p) return k;
      if (!b) {
        k.key = p->value5;  // absolute frame number, the newest first
      } else {
        int64_t d = int64_t{field ? FieldSortOrder(p) : p->orderKey} - currentKey;
        if (listOne) d = -d;
        // List 0 takes an equal count (a field's first field) among the earlier pictures.
        if (listOne ? d >= 0 : d > 0) d = -32768 - d;
        k.key = d;
      }
      return k;
    };
    auto before = [&](uint8_t a, uint8_t c) {
      const SortKey ka = keyOf(a), kc = keyOf(c);
      if (!ka.exists) return false;
      if (!kc.exists) return true;
      if (ka.key != kc.key) return ka.key > kc.key;
      return ka.parity == side && kc.parity != side;
    };
    for (int32_t row = 1; row < rows; ++row) {
      for (int32_t r = row; r > 0 && before(refLists[4 * r + column], refLists[4 * (r - 1) + column]);
           --r) {
        const uint8_t t = refLists[4 * r + column];
        refLists[4 * r + column] = refLists[4 * (r - 1) + column];
        refLists[4 * (r - 1) + column] = t;
      }
    }
    if (field) AlternateParity(column, side);
  }
  SwapIdenticalListOne();
}

void H264HeaderDecoder::AlternateParity(int32_t column, int32_t side) {
  // 8.2.4.2.5: fields are taken from the sorted frames alternately, the current field's parity
  // first; when one parity runs out the other's remaining fields follow in order.
  int32_t used = 0;
  const int32_t rows = refEntryCount < kRows ? refEntryCount : kRows;
  while (used < rows && refLists[4 * used + column] != 0xFF) ++used;
  int32_t wanted = side;
  for (int32_t row = 0; row < used; ++row, wanted ^= 1) {
    int32_t found = row;
    while (found < used && (refLists[4 * found + column] & 1) != wanted) ++found;
    if (found == used) break;
    const uint8_t code = refLists[4 * found + column];
    for (int32_t r = found; r > row; --r) refLists[4 * r + column] = refLists[4 * (r - 1) + column];
    refLists[4 * row + column] = code;
  }
}

void H264HeaderDecoder::SwapIdenticalListOne() {
  // 8.2.4.2.3: a list 1 of more than one entry that equals list 0 (every reference on one
  // side of the current picture) has its first two entries switched. Frames take two rows.
  const int32_t rows = refEntryCount < 32 ? refEntryCount : 32;
  if (codingType != 3) return;
  if (pictureStructure != 3) {
    // Fields take one row each, in the columns of the current parity.
    const int32_t c = pictureStructure == 2 ? 2 : 0;
    int32_t used = 0;
    while (used < rows && refLists[4 * used + c] != 0xFF) ++used;
    if (used < 2) return;
    for (int32_t r = 0; r < used; ++r)
      if (refLists[4 * r + c] != refLists[4 * r + c + 1]) return;
    std::swap(refLists[c + 1], refLists[4 + c + 1]);
    return;
  }
  if (rows < 4) return;
  for (int32_t r = 0; r < rows; ++r)
    if (refLists[4 * r] != refLists[4 * r + 1]) return;
  for (int32_t column = 1; column < 4; column += 2)
    for (int32_t r = 0; r < 2; ++r) std::swap(refLists[4 * r + column], refLists[4 * (r + 2) + column]);
}

int32_t H264HeaderDecoder::FindShortTermRef(int32_t picNum, int32_t list) const {
  // Any short-term reference may be moved into the list (8.2.4.3.1), also one that the
  // initial order left beyond num_ref_idx_active: the parser's full table is searched.
  const uint8_t* table = refIndexTable ? refIndexTable : refLists;
  const int32_t rows = refEntryCount < kRows ? refEntryCount : kRows;
  const bool field = pictureStructure != 3;
  if (field) {
    // Field picture numbers (8.2.4.1): 2 FrameNumWrap + 1 names the field of the current
    // parity, 2 FrameNumWrap the other one. Searched in the current parity's column, where
    // the first field of the current frame stands too.
    const int32_t column = list + (pictureStructure == 2 ? 2 : 0);
    const int32_t parity = (picNum & 1) ? pictureStructure - 1 : 2 - pictureStructure;
    for (int32_t row = 0; row < rows; ++row) {
      const uint8_t code = table[4 * row + column];
      const PictureBuffer* p = PictureOfCode(code);
      if (!p || (p->state == 0 && p != currentPicture) || p->state == 3) continue;
      if (p->value5 == (picNum >> 1) && (code & 1) == parity) return code;
    }
    return -1;
  }
  for (int32_t row = 0; row < rows; ++row) {
    const uint8_t code = table[4 * row + list];
    const PictureBuffer* p = PictureOfCode(code);
    if (!p || p->state == 0 || p->state == 3) continue;
    if (p->value5 == picNum) return code & ~1;
  }
  return -1;
}

bool H264HeaderDecoder::ReorderRefPicList(const SliceHeader& h) {
  const bool field = pictureStructure != 3;
  const int32_t step = field ? 1 : 2;
  const int32_t currPicNum = field ? 2 * currentFrameNumAbs + 1 : currentFrameNumAbs;
  const int64_t maxPicNum = (int64_t{1} << log2MaxFrameNum) * (field ? 2 : 1);
  const int32_t lists = h.sliceType == kH264SliceB ? 2 : 1;
  for (int32_t x = 0; x < lists; ++x) {
    if (!h.refPicListReorderingFlag[x]) continue;
    const int32_t end = numRefIdxActive[x] * step;
    if (end > kRows) return false;
    if (field) {
      if (!ReorderFieldList(h, x, currPicNum, maxPicNum)) return false;
      continue;
    }
    uint8_t work[kWorkRows][2];
    for (int32_t r = 0; r < kWorkRows; ++r) {
      work[r][0] = r < kRows ? refLists[4 * r + x] : 0xFF;
      work[r][1] = r < kRows ? refLists[4 * r + x + 2] : 0xFF;
    }
    int64_t pred = currPicNum;
    int32_t k = 0;
    for (int32_t n = 0; n < h.reorderCount[x]; ++n) {
      const ReorderEntry& e = h.reorder[x][n];
      if (e.idc == 3) break;
      if (k >= end || !MovePrediction(e, currPicNum, maxPicNum, &pred)) return false;
      for (int32_t r = end - 1; r >= k; --r) {
        work[r + step][0] = work[r][0];
        work[r + step][1] = work[r][1];
      }
      const int32_t f = (pred < 0 || pred > INT32_MAX) ? -1 : FindShortTermRef(int32_t(pred), x);
      const uint8_t top = f < 0 ? 0xFF : uint8_t(f), bottom = f < 0 ? 0xFF : uint8_t(f + 1);
      work[k][0] = top;
      work[k][1] = bottom;
      if (!field) {
        work[k + 1][0] = bottom;
        work[k + 1][1] = top;
      }
      k += step;
      int32_t next = k;
      for (int32_t r = k; r < end + step; ++r) {
        const PictureBuffer* p = PictureOfCode(work[r][0]);
        if (!p) continue;
        if (!field && p->value5 == pred) continue;
        work[next][0] = work[r][0];
        work[next][1] = work[r][1];
        ++next;
      }
    }
    for (int32_t r = 0; r < kRows; ++r) {
      refLists[4 * r + x] = work[r][0];
      refLists[4 * r + x + 2] = work[r][1];
    }
  }
  return true;
}

bool H264HeaderDecoder::ReorderFieldList(const SliceHeader& h, int32_t x, int32_t currPicNum,
                                         int64_t maxPicNum) {
  // 8.2.4.3.1 for a field picture: one row per field in the current parity's column of list
  // X; the moved field's later entry (the same field, not its frame) is removed.
  const int32_t column = x + (pictureStructure == 2 ? 2 : 0);
  const int32_t end = numRefIdxActive[x];
  uint8_t work[kWorkRows];
  for (int32_t r = 0; r < kWorkRows; ++r) work[r] = r < kRows ? refLists[4 * r + column] : 0xFF;
  int64_t pred = currPicNum;
  int32_t k = 0;
  for (int32_t n = 0; n < h.reorderCount[x]; ++n) {
    const ReorderEntry& e = h.reorder[x][n];
    if (e.idc == 3) break;
    if (k >= end || !MovePrediction(e, currPicNum, maxPicNum, &pred)) return false;
    for (int32_t r = end - 1; r >= k; --r) work[r + 1] = work[r];
    const int32_t f = (pred < 0 || pred > INT32_MAX) ? -1 : FindShortTermRef(int32_t(pred), x);
    work[k++] = f < 0 ? 0xFF : uint8_t(f);
    int32_t next = k;
    for (int32_t r = k; r <= end; ++r) {
      if (!PictureOfCode(work[r]) || (f >= 0 && work[r] == uint8_t(f))) continue;
      work[next++] = work[r];
    }
  }
  for (int32_t r = 0; r < kRows; ++r) refLists[4 * r + column] = work[r];
  return true;
}
