/*
 * Looks up coefficient tables and exponent codes in constant arrays, which the .inc file places
 * inside the unnamed namespace to keep them local to this source.
 */
#include "filters/audio_encoder/codec/wma_tables.h"

namespace {
#include "filters/audio_encoder/codec/wma_tables.inc"

const WmaCoefTable kTables[6] = {
    {kWmaCoef0Codes, kWmaCoef0Levels, kWmaCoef0Code, kWmaCoef0Bits, kWmaCoef0LevelStart},
    {kWmaCoef1Codes, kWmaCoef1Levels, kWmaCoef1Code, kWmaCoef1Bits, kWmaCoef1LevelStart},
    {kWmaCoef2Codes, kWmaCoef2Levels, kWmaCoef2Code, kWmaCoef2Bits, kWmaCoef2LevelStart},
    {kWmaCoef3Codes, kWmaCoef3Levels, kWmaCoef3Code, kWmaCoef3Bits, kWmaCoef3LevelStart},
    {kWmaCoef4Codes, kWmaCoef4Levels, kWmaCoef4Code, kWmaCoef4Bits, kWmaCoef4LevelStart},
    {kWmaCoef5Codes, kWmaCoef5Levels, kWmaCoef5Code, kWmaCoef5Bits, kWmaCoef5LevelStart},
};
}  // namespace

// The index is not checked and must be 0 to 5.
const WmaCoefTable& GetWmaCoefTable(int index) { return kTables[index]; }

// The offset maps -60..60 to 0..120; callers must stay inside that range.
uint32_t WmaExponentCode(int difference) { return kWmaExponentCode[difference + 60]; }
int WmaExponentBits(int difference) { return kWmaExponentBits[difference + 60]; }
