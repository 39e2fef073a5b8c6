// The SMPTE 421M 8x8 scans in the transposed coefficient layout of the block kernels.
#pragma once
#include "encoder/coders/vc1/vc1_vlc_table_data.h"
#include "encoder/core/picture_coder.h"

const ScanTable& Vc1ScanTable(Vc1Scan scan);
