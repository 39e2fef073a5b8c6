// The header layer's parameter-set store and the preparation of each slice of a picture.
#include "decoder/h264/h264_header_decoder.h"

#include <cstring>
#include <new>

#include "decoder/portable/stream_parser.h"

H264HeaderDecoder::H264HeaderDecoder(uint32_t featureWord)
    : PictureDecoder(featureWord),
      spsStore_(new (std::nothrow) SeqParamSet[kH264SpsCount]()),
      ppsStore_(new (std::nothrow) PicParamSet[kH264PpsCount]()) {
  // 0xFF marks an empty entry, and the array has no initializer of its own.
  std::memset(refLists, 0xFF, sizeof(refLists));
  // Without its stores the decoder cannot keep a set; the parser treats it like a failed
  // allocation.
  if (!spsStore_ || !ppsStore_) {
    delete kernels;
    kernels = nullptr;
  }
}

H264HeaderDecoder::~H264HeaderDecoder() {
  // A store may be null after a failed allocation, which delete[] accepts.
  delete[] spsStore_;
  delete[] ppsStore_;
}

void H264HeaderDecoder::Init() {
  PictureDecoder::Init();
  streamKind = 4;
  colourMatrix = 2;
  activeSpsId = activePpsId = -1;
  // Clearing the valid flag is enough, since FindSps and FindPps return no record without it.
  for (int32_t i = 0; i < kH264SpsCount; ++i) spsStore_[i].valid = 0;
  for (int32_t i = 0; i < kH264PpsCount; ++i) ppsStore_[i].valid = 0;
}

// The id indexes the store unchecked, so it must be below kH264SpsCount. The whole record is
// copied, valid flag included, replacing an earlier set of that id.
void H264HeaderDecoder::StoreSps(const SeqParamSet& sps) { spsStore_[sps.seqParameterSetId] = sps; }

void H264HeaderDecoder::StorePps(const PicParamSet& pps) { ppsStore_[pps.picParameterSetId] = pps; }

const SeqParamSet* H264HeaderDecoder::FindSps(int32_t id) const {
  if (id < 0 || id >= kH264SpsCount || !spsStore_[id].valid) return nullptr;
  return &spsStore_[id];
}

const PicParamSet* H264HeaderDecoder::FindPps(int32_t id) const {
  if (id < 0 || id >= kH264PpsCount || !ppsStore_[id].valid) return nullptr;
  return &ppsStore_[id];
}

// The sequence set is looked up at each call, so a picture set stored first becomes usable once
// its sequence set arrives.
const PicParamSet* H264HeaderDecoder::PpsOfSlice(int32_t ppsId) const {
  const PicParamSet* pps = FindPps(ppsId);
  if (!pps || !FindSps(pps->seqParameterSetId)) return nullptr;
  return pps;
}

PictureBuffer* H264HeaderDecoder::PictureOfCode(uint8_t code) const {
  if (code == 0xFF || !currentPicture || !currentPicture->owner) return nullptr;
  // Both fields of a frame give the same picture: codes 6 and 7 name store index 3.
  return currentPicture->owner->GetPicture(code >> 1);
}

SlicePreparation H264HeaderDecoder::PrepareSlice(const uint32_t* ring, const StartCodeUnit* unit,
                                                 int32_t index, SliceHeader* scratch) {
  // The low five bits are the NAL unit type, 1 or 5 for a slice: code 0x165 gives type 5 and,
  // below, nalRefIdc 3.
  const uint32_t type = unit->code & 31;
  if (unit->code < 0x100 || (type != 1 && type != 5)) return SlicePreparation::kPassOver;
  reader.Init(ring + unit->wordOffset, unit->length);
  const SliceHeader* h = &sliceTemplate;
  if (index == 0) {
    // The position counts from the start of the unit, where Init has just put the reader.
    reader.SkipBits(sliceTemplate.sliceDataBitPosition);
  } else {
    scratch->nalUnitType = int32_t(type);
    scratch->nalRefIdc = int32_t((unit->code >> 5) & 3);
    scratch->weightTable = weightTable;
    if (!ParseSliceHeaderStart(scratch) || !ParseSliceHeaderRest(scratch)) {
      // Leaving before ApplySliceHeader keeps the previous slice's state.
      return SlicePreparation::kBroken;
    }
    // Only the primary coded picture is decoded.
    if (scratch->redundantPicCnt != 0) return SlicePreparation::kPassOver;
    h = scratch;
  }
  // InitRefPicLists takes no header and works from member state, so the fields must be applied
  // first.
  ApplySliceHeader(*h);
  if (h->sliceType != kH264SliceI) {
    // Every slice starts from the initial order (8.2.4.2), not from the lists the previous
    // slice reordered.
    if (refIndexTable) {
      // The parser's table must hold at least 128 bytes, 32 rows of 4.
      std::memcpy(refLists, refIndexTable, sizeof(refLists));
    } else {
      std::memset(refLists, 0xFF, sizeof(refLists));
    }
    InitRefPicLists();
    if (!ReorderRefPicList(*h)) return SlicePreparation::kBroken;
  }
  return SlicePreparation::kDecode;
}
