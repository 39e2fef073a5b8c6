#include "decoder/h264/h264_picture_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "decoder/h264/h264_cavlc_decode_tables.h"
#include "decoder/h264/h264_decoder_state.h"
#include "decoder/portable/stream_parser.h"

namespace {

constexpr int32_t kSideInfoPerMb = static_cast<int32_t>(sizeof(MbRecord)) + 2 * 64;
constexpr int32_t kRefTableBytes = 128;
constexpr int32_t kKernelScratchBytes = 1024;

}  // namespace

H264PictureDecoder::H264PictureDecoder(uint32_t featureWord)
    : H264HeaderDecoder(featureWord), impl_(new (std::nothrow) Impl(this)) {}

H264HeaderDecoder* CreateH264PictureDecoder(uint32_t featureWord) {
  auto* decoder = new (std::nothrow) H264PictureDecoder(featureWord);
  if (decoder && !decoder->kernels) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

H264PictureDecoder::~H264PictureDecoder() { Free(); }

void H264PictureDecoder::Init() {
  H264HeaderDecoder::Init();
  streamKind = 4;
  colourMatrix = 2;
  GetCavlcDecodeTables();
  if (!scratch) {
    scratch = static_cast<uint8_t*>(::operator new(kKernelScratchBytes, std::align_val_t{128}, std::nothrow));
  }
}

void H264PictureDecoder::Free() {
  if (scratch) {
    ::operator delete(scratch, std::align_val_t{128});
    scratch = nullptr;
  }
}

void H264PictureDecoder::Impl::Allocate(int32_t widthMbs, int32_t heightMbs) {
  w = widthMbs;
  h = heightMbs;
  frameHeightMbs = heightMbs;
  mbCount = w * h;
  const size_t blocks = static_cast<size_t>(16) * mbCount;
  lumaCount.assign(blocks, 0);
  intraModes.assign(blocks, 2);
  for (int32_t list = 0; list < 2; ++list) {
    refIdx[list].assign(blocks, -1);
    refPic[list].assign(blocks, 0xFF);
    mvs[list].assign(blocks, 0);
  }
  for (auto& c : chromaCount) c.assign(static_cast<size_t>(4) * mbCount, 0);
  for (auto& m : absMvd) m.assign(blocks, 0);
  sliceOf.assign(static_cast<size_t>(mbCount), -1);
  ownRecords.assign(static_cast<size_t>(mbCount), MbRecord{});
}

bool H264PictureDecoder::BeginSequence() {
  if (!impl_ || widthMbs <= 0 || heightMbs <= 0) return false;
  codedWidth = 16 * widthMbs;
  codedHeight = 16 * heightMbs;
  stride = codedWidth + 32;
  paddedHeight = codedHeight + 64;
  impl_->Allocate(widthMbs, heightMbs);
  impl_->SetPictureGeometry(3);
  // Not the base's: its geometry comes from the display size, H.264's from the macroblocks.
  if (kernels && scratch) kernels->SetMvBounds(codedWidth, codedHeight, 1, scratch);
  return true;
}

void H264PictureDecoder::EndSequence() {}

int32_t H264PictureDecoder::GetSideInfoSize() const {
  return widthMbs * heightMbs * kSideInfoPerMb + kRefTableBytes;
}

bool H264PictureDecoder::BeginPicture(bool bandModeAllowed) {
  // The base passes over a non-reference picture that is not shown at once (it never would
  // be); here such a picture may wait behind the reorder depth, so it is decoded all the same.
  PictureBuffer* picture = currentPicture;
  const uint32_t state = picture ? picture->state : 0;
  if (picture && state == 0 && picture->awaitingOutput) picture->state = 1;
  const bool begun = PictureDecoder::BeginPicture(bandModeAllowed);
  if (picture) picture->state = state;
  if (!begun) return false;
  Impl& s = *impl_;
  s.SetPictureGeometry(pictureStructure);
  if (currentPicture && currentPicture->index >= 0 && currentPicture->index < kFrameStorePictures)
    codedAsFields[currentPicture->index] = pictureStructure != 3 ? 1 : 0;
  const int32_t frameMbs = s.w * s.frameHeightMbs;
  // A field's records are made in its own raster order and moved to the frame's rows (record
  // row 2y + parity, the layout of MBAFF pairs) when the field is finished.
  s.records = s.ownRecords.data();
  s.sideVectors[0] = s.sideVectors[1] = nullptr;
  if (currentPicture && currentPicture->sideInfo) {
    if (s.structure == 3) s.records = reinterpret_cast<MbRecord*>(currentPicture->sideInfo);
    s.sideVectors[0] = reinterpret_cast<uint32_t*>(currentPicture->sideInfo + frameMbs * sizeof(MbRecord));
    s.sideVectors[1] = s.sideVectors[0] + 16 * frameMbs;
  }
  std::fill(s.sliceOf.begin(), s.sliceOf.end(), -1);
  // Until a slice names its references, concealment copies the base's default reference.
  for (int32_t list = 0; list < 2; ++list)
    for (int32_t i = 0; i < 32; ++i) {
      s.refPlanes[list][i] = forwardPlanes;
      s.refPicOf[list][i] = 0xFE;
      for (auto& side : s.fieldRefs) side[list][i] = Impl::FieldRef{forwardPlanes, 0xFF, 0};
    }
  s.sliceFilters.clear();
  s.deblockedRows = 0;
  s.decodedMbs = 0;
  return true;
}

bool H264PictureDecoder::DecodePicture(const uint32_t* ring, const StartCodeUnit* first,
                                       PictureBuffer* current, PictureBuffer* output,
                                       PictureBuffer*, const uint8_t* refIndexTable) {
  currentPicture = current;
  outputPicture = output;
  postFilterPicture = nullptr;
  this->refIndexTable = refIndexTable;
  if (!impl_ || !BeginPicture(false)) return false;
  if (currentPicture && currentPicture->luma && impl_->mbCount > 0) {
    const StartCodeUnit* unit = first;
    SliceHeader scratch{};
    for (int32_t i = 0; i < pictureUnitCount && unit; ++i, unit = unit->next) {
      // A broken slice decodes nothing: its macroblocks are concealed with the picture's end.
      if (PrepareSlice(ring, unit, i, &scratch) != SlicePreparation::kDecode) continue;
      DecodeSlice(CurrentSliceSetup(), i);
    }
  }
  FinishPicture();
  // The lists of the picture's last slice stay with it: temporal direct prediction of later
  // pictures finds which pictures its blocks referred to.
  if (currentPicture && currentPicture->sideInfo) {
    std::memcpy(currentPicture->sideInfo + impl_->w * impl_->frameHeightMbs * kSideInfoPerMb, refLists,
                kRefTableBytes);
  }
  return true;
}

H264SliceSetup H264PictureDecoder::CurrentSliceSetup() const {
  H264SliceSetup s;
  s.firstMb = firstMb;
  s.sliceType = sliceTypeOfHeader;
  s.qp = picInitQp + sliceQpDelta;
  s.disableDeblocking = disableDeblockingFilterIdc;
  s.alphaOffset = sliceAlphaC0Offset;
  s.betaOffset = sliceBetaOffset;
  s.chromaQpOffset[0] = chromaQpIndexOffset;
  s.chromaQpOffset[1] = secondChromaQpIndexOffset;
  s.constrainedIntraPred = constrainedIntraPredFlag;
  s.numRefIdxActive = numRefIdxActive[0];
  s.numRefIdxActiveL1 = numRefIdxActive[1];
  s.directSpatialMvPred = directSpatialMvPredFlag;
  s.weightedBipredIdc = weightedBipredIdc;
  s.entropyCodingMode = entropyCodingModeFlag;
  s.cabacInitIdc = cabacInitIdc;
  s.transform8x8Mode = transform8x8ModeFlag;
  s.weightedPred = weightedPredFlag;
  s.scalingMatrix = seqScalingMatrixPresentFlag || picScalingMatrixPresentFlag;
  s.direct8x8Inference = direct8x8InferenceFlag;
  // A field picture's macroblocks are addressed within the field.
  if (pictureStructure != 3) s.firstMb = firstMb / 2;
  const SeqParamSet* sps = FindSps(activeSpsId);
  const PicParamSet* pps = FindPps(activePpsId);
  if (sps && pps) ResolveScalingLists(*sps, *pps, &s.scalingLists);  // else flat
  s.fieldOrMbaff = mbaff || pictureStructure != 3;
  s.pictureStructure = pictureStructure;
  s.mbaff = mbaff && pictureStructure == 3;
  // Frame ref_idx r is row 2r of the lists, column 0 list 0; a field picture's ref_idx r is
  // row r of its parity's columns, a field code.
  const int32_t fieldColumn = pictureStructure == 2 ? 2 : 0;
  for (int32_t r = 0; r < 32; ++r) {
    if (pictureStructure != 3) {
      s.list0[r] = refLists[4 * r + fieldColumn];
      s.list1[r] = refLists[4 * r + fieldColumn + 1];
      continue;
    }
    s.list0[r] = r < 16 ? refLists[4 * (2 * r)] : 0xFF;
    s.list1[r] = r < 16 ? refLists[4 * (2 * r) + 1] : 0xFF;
  }
  return s;
}

void H264PictureDecoder::DecodeSlice(const H264SliceSetup& setup, int32_t sliceIndex) {
  Impl& s = *impl_;
  if (!currentPicture || !currentPicture->luma || s.mbCount <= 0) return;
  if (setup.sliceType < 0 || setup.sliceType > 2) return;
  // A slice of another structure than the picture's (a broken stream) is not decoded.
  if (setup.pictureStructure != s.structure) return;
  if (setup.firstMb < 0 || setup.firstMb >= s.mbCount) return;
  const int32_t maxRefs = s.structure == 3 ? 16 : 32;
  if (setup.sliceType != 2 && (setup.numRefIdxActive < 1 || setup.numRefIdxActive > maxRefs)) return;
  if (setup.sliceType == 1 && (setup.numRefIdxActiveL1 < 1 || setup.numRefIdxActiveL1 > maxRefs)) return;
  s.slice = setup;
  s.sliceIndex = sliceIndex;
  s.mbaff = setup.mbaff != 0;
  s.fieldMb = false;
  if (static_cast<int32_t>(s.sliceFilters.size()) <= sliceIndex) s.sliceFilters.resize(sliceIndex + 1);
  H264SliceFilter& f = s.sliceFilters[sliceIndex];
  f.disable = setup.disableDeblocking;
  f.alphaOffset = setup.alphaOffset;
  f.betaOffset = setup.betaOffset;
  f.chromaQpOffset[0] = setup.chromaQpOffset[0];
  f.chromaQpOffset[1] = setup.chromaQpOffset[1];
  s.qp = std::clamp(setup.qp, 0, 51);
  s.error = false;
  s.UpdateDequantTables(setup.scalingLists);
  if (s.structure != 3) {
    SetupFieldReferences();
  } else {
    SetupFrameReferences(setup);
  }
  s.numRefIdxActive[0] = setup.numRefIdxActive;
  s.numRefIdxActive[1] = setup.sliceType == 1 ? setup.numRefIdxActiveL1 : 0;
  if (setup.sliceType == 1) s.SetupTemporalDirect();
  s.BuildWeightTables();
  s.DecodeSliceData();
}

void H264PictureDecoder::SetupFrameReferences(const H264SliceSetup& setup) {
  Impl& s = *impl_;
  for (int32_t list = 0; list < 2; ++list)
    for (int32_t i = 0; i < 32; ++i) {
      const uint8_t b = list ? setup.list1[i] : setup.list0[i];
      PictureBuffer* p = (b != 0xFF && currentPicture->owner) ? currentPicture->owner->GetPicture(b >> 1) : nullptr;
      if (p && p->luma && p != currentPicture) {
        p->GetPlanes(&s.refPlanes[list][i]);
        s.refPicOf[list][i] = static_cast<uint8_t>(b >> 1);
      } else {
        s.refPlanes[list][i] = forwardPlanes;
        s.refPicOf[list][i] = 0xFE;  // a missing reference: one stand-in picture
      }
    }
}

void H264PictureDecoder::FinishPicture() {
  Impl& s = *impl_;
  if (currentPicture && currentPicture->luma && s.mbCount > 0) {
    int32_t concealed = 0;
    for (int32_t a = 0; a < s.mbCount; ++a)
      if (s.sliceOf[a] < 0) {
        s.ConcealMacroblock(a);
        ++concealed;
      }
    // Every macroblock of a field picture is a field macroblock (for the colocated picture of
    // later pictures).
    if (s.structure != 3)
      for (int32_t a = 0; a < s.mbCount; ++a) s.records[a].typeFlags |= kMbField;
    if (mbaff && s.structure == 3) {
      if (concealed) s.deblockMaskPairRow = -1;  // the kept masks may predate the concealment
      while (s.deblockedRows < s.h / 2) s.DeblockRowMbaff(s.deblockedRows++);
    } else {
      while (s.deblockedRows < s.h) s.DeblockRow(s.deblockedRows++);
    }
    s.ExtendBorders();
    decodedMbCount = s.mbCount - concealed;
    if (s.structure != 3 && currentPicture->sideInfo) {
      auto* frameRecords = reinterpret_cast<MbRecord*>(currentPicture->sideInfo);
      for (int32_t y = 0; y < s.h; ++y)
        std::memcpy(frameRecords + (2 * y + s.structure - 1) * s.w, s.records + y * s.w, s.w * sizeof(MbRecord));
    }
  }
  EndPicture();
}

void H264PictureDecoder::SetupFieldReferences() {
  // ref_idx r of a field picture is row r of its parity's columns: a field of a stored frame,
  // or the first field of the current frame. The planes start at the field's first line.
  Impl& s = *impl_;
  const int32_t side = s.structure == 2 ? 1 : 0;
  s.SetupFieldRefs(side);
  // refPlanes hold the frame's planes; the fetch adds the field's line (ReferenceView).
  for (int32_t list = 0; list < 2; ++list)
    for (int32_t i = 0; i < 32; ++i) {
      const Impl::FieldRef& f = s.fieldRefs[side][list][i];
      s.refPlanes[list][i] = f.planes;
      if (f.code != 0xFF && (f.code & 1)) {
        s.refPlanes[list][i].luma -= stride;
        s.refPlanes[list][i].chroma -= stride;
      }
      s.refPicOf[list][i] = f.code == 0xFF ? 0xFE : f.code;
    }
}

void H264PictureDecoder::Impl::SetPictureGeometry(int32_t pictureStructure) {
  structure = pictureStructure;
  const bool field = structure != 3;
  lineStride = field ? 2 * d->stride : d->stride;
  planeHeight = field ? d->codedHeight / 2 : d->codedHeight;
  h = field ? frameHeightMbs / 2 : frameHeightMbs;
  mbCount = w * h;
  fieldBase = structure == 2 ? mbCount : 0;
}

void H264PictureDecoder::Impl::UpdateDequantTables(const H264ScalingLists& lists) {
  // A later parameter set (or another one of the same sequence) may change the lists between
  // slices, so the tables follow the lists of each slice rather than the sequence start. The
  // 8x8 factors are always built: the 8x8 transform mode may change with the next picture set.
  if (dequantBuilt && lists == scalingLists) return;
  scalingLists = lists;
  BuildDequantTables(lists, true, &dequant);
  dequantBuilt = true;
}

void H264PictureDecoder::Impl::FinishRowIfLast() {
  if (mbX == w - 1) RowFinished(mbY);
}

void H264PictureDecoder::Impl::RowFinished(int32_t row) {
  if (d->mbaff) {
    // MBAFF frames go by pair rows, complete after their bottom macroblocks: pair row p - 1 is
    // filtered once pair row p is (its intra prediction reads it unfiltered), and that filter
    // reaches six lines into pair row p - 2 (field macroblocks' edges), which is then final.
    if (!(row & 1)) return;
    const int32_t pairRow = row >> 1;
    while (deblockedRows < pairRow) DeblockRowMbaff(deblockedRows++);
    const int32_t finalPairs = d->outputPicture == d->currentPicture ? pairRow - 1 : pairRow + 1;
    if (finalPairs > 0) d->EmitRowsUpTo(32 * finalPairs);
    return;
  }
  // Intra prediction of row r reads row r - 1 unfiltered, so row r - 1 is filtered once row r
  // is complete; filtering row r - 1 changes the bottom lines of row r - 2, which is then final.
  while (deblockedRows < row) DeblockRow(deblockedRows++);
  const int32_t finalRows = d->outputPicture == d->currentPicture ? row - 1 : row + 1;
  if (finalRows > 0) d->EmitRowsUpTo(16 * finalRows);
}

void H264PictureDecoder::Impl::ExtendBorders() {
  // A field extends the sides of its own lines. The borders above and below stay in frame
  // form (field fetches never read them, they clamp to the field's lines): a field pair's
  // second field rewrites them from the finished frame.
  const int32_t stride = d->stride;
  const int32_t width = d->codedWidth, height = d->codedHeight;
  uint8_t* luma = d->currentPlanes.luma;
  uint8_t* chroma = d->currentPlanes.chroma;
  const DecoderKernelsTable& t = *d->kernels->table;
  t.ExtendRowEdges(d->kernels, luma, width, lineStride, planeHeight);
  t.ExtendChromaRowEdges(d->kernels, chroma, width, lineStride, planeHeight / 2);
  if (structure == 2) {
    luma -= stride;
    chroma -= stride;
  }
  for (int32_t y = 1; y <= 32; ++y) {
    std::memcpy(luma - y * stride - 16, luma - 16, stride);
    std::memcpy(luma + (height - 1 + y) * stride - 16, luma + (height - 1) * stride - 16, stride);
  }
  const int32_t ch = height / 2;
  for (int32_t y = 1; y <= 16; ++y) {
    std::memcpy(chroma - y * stride - 16, chroma - 16, stride);
    std::memcpy(chroma + (ch - 1 + y) * stride - 16, chroma + (ch - 1) * stride - 16, stride);
  }
}
