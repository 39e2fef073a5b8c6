// Picture parameter sets (ISO/IEC 14496-10 7.3.2.2).
#include <cstring>

#include "decoder/h264/h264_header_decoder.h"

namespace {
// rbsp_trailing_bits: a stop bit of 1, then zero bits up to the byte boundary, and nothing
// after them in the unit.
bool TrailingBitsFollow(BitReader& r) {
  if (r.BitsLeft() < 1 || r.ReadBit() != 1) return false;
  // With 13 bits consumed before the call, the stop bit is the 14th and two zero bits must follow
  // to reach 16.
  while (r.BitsConsumed() & 7) {
    if (r.BitsLeft() < 1 || r.ReadBit() != 0) return false;
  }
  return r.BitsLeft() >= 0;
}
}  // namespace

// Fills p from the shared reader in bitstream order. p is cleared first and valid is set last, so
// a failed parse leaves valid at 0 and whatever p held before is lost.
bool H264HeaderDecoder::ParsePps(PicParamSet* p) {
  BitReader& r = reader;
  std::memset(p, 0, sizeof(*p));
  const uint32_t id = r.ReadUE();
  const uint32_t spsId = r.ReadUE();
  if (id >= uint32_t(kH264PpsCount) || spsId >= uint32_t(kH264SpsCount)) return false;
  p->picParameterSetId = int32_t(id);
  p->seqParameterSetId = int32_t(spsId);
  p->entropyCodingModeFlag = int32_t(r.ReadBit());
  p->picOrderPresentFlag = int32_t(r.ReadBit());
  // More than one slice group would bring further fields here that this parser does not read, so
  // such a set is refused.
  if (r.ReadUE() != 0) return false;  // slice groups
  // The sum is unsigned, so a code of 0xFFFFFFFF wraps to 0 and is caught by the lower bound.
  const uint32_t l0 = r.ReadUE() + 1, l1 = r.ReadUE() + 1;
  if (l0 < 1 || l0 > 32 || l1 < 1 || l1 > 32) return false;
  p->numRefIdxL0Active = int32_t(l0);
  p->numRefIdxL1Active = int32_t(l1);
  p->weightedPredFlag = int32_t(r.ReadBit());
  p->weightedBipredIdc = int32_t(r.ReadBits(2));
  const int32_t qp = 26 + r.ReadSE();
  // Read only to bring the reader to the chroma offset.
  r.ReadSE();  // pic_init_qs_minus26
  const int32_t chromaOffset = r.ReadSE();
  if (qp < 0 || qp > 51 || chromaOffset < -12 || chromaOffset > 12) return false;
  p->picInitQp = qp;
  p->chromaQpIndexOffset = chromaOffset;
  // Stands for both chroma planes unless the optional tail below supplies a second offset.
  p->secondChromaQpIndexOffset = chromaOffset;
  p->deblockingFilterControlPresentFlag = int32_t(r.ReadBit());
  p->constrainedIntraPredFlag = int32_t(r.ReadBit());
  p->redundantPicCntPresentFlag = int32_t(r.ReadBit());
  // One test covers the reads above: a negative count means they ran past the end of the unit.
  if (r.BitsLeft() < 0) return false;
  if (r.BitsLeft() > 0) {
    // The High-profile fields stand only when the unit's trailing bits follow them; a unit
    // that ends here has its stop bit where they would begin.
    const BitReader before = r;
    const int32_t transform8x8 = int32_t(r.ReadBit());
    const int32_t matrix = int32_t(r.ReadBit());
    if (matrix) {
      // Six 4x4 lists, plus two 8x8 lists when transform8x8 is 1; a list whose bit is 0 keeps its
      // cleared flag.
      for (int32_t i = 0; i < 6 + 2 * transform8x8; ++i) {
        if (!r.ReadBit()) continue;
        p->scalingListPresent[i] = 1;
        uint8_t* list = i < 6 ? p->scaling4x4[i] : p->scaling8x8[i - 6];
        p->useDefaultScaling[i] = ParseScalingList(list, i < 6 ? 16 : 64) ? 1 : 0;
      }
    }
    const int32_t second = r.ReadSE();
    if (TrailingBitsFollow(r) && second >= -12 && second <= 12) {
      p->transform8x8ModeFlag = transform8x8;
      p->picScalingMatrixPresentFlag = matrix;
      p->secondChromaQpIndexOffset = second;
    } else {
      // Not High-profile fields after all: nothing read in the attempt counts.
      r = before;
      // Only the flags are undone; scaling4x4 and scaling8x8 may still hold values from the
      // attempt, so they mean something only where scalingListPresent is set.
      std::memset(p->scalingListPresent, 0, sizeof(p->scalingListPresent));
      std::memset(p->useDefaultScaling, 0, sizeof(p->useDefaultScaling));
    }
  }
  p->valid = 1;
  return true;
}

// Copies the set into the decoder's own fields, so later changes to p have no effect on them until
// the next activation. valid is not tested here, and of the scaling data only the matrix flag is
// taken, not the lists.
void H264HeaderDecoder::ActivatePps(const PicParamSet& p) {
  entropyCodingModeFlag = p.entropyCodingModeFlag;
  picOrderPresentFlag = p.picOrderPresentFlag;
  redundantPicCntPresentFlag = p.redundantPicCntPresentFlag;
  weightedPredFlag = p.weightedPredFlag;
  weightedBipredIdc = p.weightedBipredIdc;
  deblockingFilterControlPresentFlag = p.deblockingFilterControlPresentFlag;
  picInitQp = p.picInitQp;
  transform8x8ModeFlag = p.transform8x8ModeFlag;
  numRefIdxDefault[0] = p.numRefIdxL0Active;
  numRefIdxDefault[1] = p.numRefIdxL1Active;
  picScalingMatrixPresentFlag = p.picScalingMatrixPresentFlag;
  chromaQpIndexOffset = p.chromaQpIndexOffset;
  secondChromaQpIndexOffset = p.secondChromaQpIndexOffset;
  constrainedIntraPredFlag = p.constrainedIntraPredFlag;
  activePpsId = p.picParameterSetId;
}
