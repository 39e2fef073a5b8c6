// The portable decoders write DirectX VA 1 records as bytes at named offsets; here those offsets
// meet the platform's declarations, so a wrong one stops the Windows build.
#include <cstddef>
#include <cstring>

#include "decoder/portable/accelerator_callbacks.h"
#include "include/com/dxva1_interfaces.h"

namespace pp = dxva_picture_parameters;
namespace mb = dxva_macroblock_control;

// Size and offsets are both needed: the size alone would miss two swapped fields, and the offsets
// alone would miss a change at the end of the record. Only the fields named here are compared, so
// a newly written offset needs its own line.
static_assert(sizeof(DXVA_PictureParameters) == pp::kSize);
// The four picture indexes are 16-bit words at 0, 2, 4 and 6. Exchanging two of them would still
// fit the record but name the wrong surface, which only these lines can catch.
static_assert(offsetof(DXVA_PictureParameters, wDecodedPictureIndex) == pp::kDecodedPictureIndex);
static_assert(offsetof(DXVA_PictureParameters, wDeblockedPictureIndex) == pp::kDeblockedPictureIndex);
static_assert(offsetof(DXVA_PictureParameters, wForwardRefPictureIndex) == pp::kForwardRefPictureIndex);
static_assert(offsetof(DXVA_PictureParameters, wBackwardRefPictureIndex) == pp::kBackwardRefPictureIndex);
static_assert(offsetof(DXVA_PictureParameters, wPicWidthInMBminus1) == pp::kPicWidthInMBminus1);
static_assert(offsetof(DXVA_PictureParameters, wPicHeightInMBminus1) == pp::kPicHeightInMBminus1);
static_assert(offsetof(DXVA_PictureParameters, bMacroblockWidthMinus1) == pp::kMacroblockWidthMinus1);
static_assert(offsetof(DXVA_PictureParameters, bMacroblockHeightMinus1) == pp::kMacroblockHeightMinus1);
static_assert(offsetof(DXVA_PictureParameters, bBlockWidthMinus1) == pp::kBlockWidthMinus1);
static_assert(offsetof(DXVA_PictureParameters, bBlockHeightMinus1) == pp::kBlockHeightMinus1);
static_assert(offsetof(DXVA_PictureParameters, bBPPminus1) == pp::kBPPminus1);
static_assert(offsetof(DXVA_PictureParameters, bPicStructure) == pp::kPicStructure);
static_assert(offsetof(DXVA_PictureParameters, bSecondField) == pp::kSecondField);
static_assert(offsetof(DXVA_PictureParameters, bPicIntra) == pp::kPicIntra);
static_assert(offsetof(DXVA_PictureParameters, bPicBackwardPrediction) == pp::kPicBackwardPrediction);
static_assert(offsetof(DXVA_PictureParameters, bChromaFormat) == pp::kChromaFormat);
static_assert(offsetof(DXVA_PictureParameters, bPicScanFixed) == pp::kPicScanFixed);
static_assert(offsetof(DXVA_PictureParameters, bPicScanMethod) == pp::kPicScanMethod);
static_assert(offsetof(DXVA_PictureParameters, wBitstreamFcodes) == pp::kBitstreamFcodes);

// Intra and inter macroblocks use records of different lengths, so both sizes are checked. The
// field offsets are taken from the inter record, which begins with the same fields as the intra
// one and adds the motion vectors.
static_assert(sizeof(DXVA_MBctrl_I_OffHostIDCT_1) == mb::kIntraSize);
static_assert(sizeof(DXVA_MBctrl_P_OffHostIDCT_1) == mb::kInterSize);
static_assert(offsetof(DXVA_MBctrl_P_OffHostIDCT_1, wMBaddress) == mb::kMbAddress);
static_assert(offsetof(DXVA_MBctrl_P_OffHostIDCT_1, wMBtype) == mb::kMbType);
static_assert(offsetof(DXVA_MBctrl_P_OffHostIDCT_1, dwMB_SNL) == mb::kMbSnl);
static_assert(offsetof(DXVA_MBctrl_P_OffHostIDCT_1, wPatternCode) == mb::kPatternCode);
static_assert(offsetof(DXVA_MBctrl_P_OffHostIDCT_1, bNumCoef) == mb::kNumCoef);
// The fields before the vectors take 2 + 2 + 4 + 2 + 6 = 16 bytes, so the vectors start where an
// intra record ends.
static_assert(offsetof(DXVA_MBctrl_P_OffHostIDCT_1, MVector) == mb::kVectors);
// Coefficient records follow one another in a buffer, so a wrong size would shift every record
// after the first.
static_assert(sizeof(DXVA_TCoefSingle) == kTCoefSingleBytes);
static_assert(sizeof(DXVA_TCoef4Group) == kTCoef4GroupBytes);

// Here both sides are structures, so offsetof is compared with offsetof. The sampled members are
// the first GUID, the first byte field after the GUIDs and two later flags.
static_assert(sizeof(DXVA_ConfigPictureDecode) == sizeof(DxvaConfigPictureDecode));
static_assert(offsetof(DXVA_ConfigPictureDecode, guidConfigBitstreamEncryption) ==
              offsetof(DxvaConfigPictureDecode, guidConfigBitstreamEncryption));
static_assert(offsetof(DXVA_ConfigPictureDecode, bConfigBitstreamRaw) ==
              offsetof(DxvaConfigPictureDecode, bConfigBitstreamRaw));
static_assert(offsetof(DXVA_ConfigPictureDecode, bConfigHostInverseScan) ==
              offsetof(DxvaConfigPictureDecode, bConfigHostInverseScan));
static_assert(offsetof(DXVA_ConfigPictureDecode, bConfig4GroupedCoefs) ==
              offsetof(DxvaConfigPictureDecode, bConfig4GroupedCoefs));
