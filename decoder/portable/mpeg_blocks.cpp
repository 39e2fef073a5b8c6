// The MPEG-1/2 block layer: intra DC, DCT coefficients (Tables B-14 and B-15 with escapes) and
// inverse quantisation as ISO/IEC 11172-2 2.4.4 and ISO/IEC 13818-2 7.4: products divided with
// truncation toward zero, saturated to -2048..2047, MPEG-1 values made odd, MPEG-2 mismatch
// control toggling coefficient 63.
#include "decoder/portable/mpeg_code_tables.h"
#include "decoder/portable/mpeg_picture_decoder.h"
#include "decoder/portable/mpeg4_symbol_decoders.h"

namespace {
int32_t Saturate(int32_t v) { return v > 2047 ? 2047 : (v < -2048 ? -2048 : v); }

// Software reconstruction: coefficients into the raster block, with the mask of the positions
// written for the IDCT's sparse paths.
struct BlockSink {
  int16_t* block;
  uint32_t mask = 0;
  void Put(int32_t, int32_t raster, int32_t value) {
    block[raster] = static_cast<int16_t>(value);
    mask |= static_cast<uint32_t>(raster);
  }
  void ToggleLast() {
    block[63] = static_cast<int16_t>(block[63] ^ 1);
    mask |= 63;
  }
};

// An accelerator's IDCT: the same values as entries in scan order. Raster position 63 is scan
// position 63 in both scans, so mismatch control touches the last entry or adds one there.
struct EntrySink {
  MpegPictureDecoder::CoefficientEntries* entries;
  void Put(int32_t position, int32_t, int32_t value) {
    entries->position[entries->count] = static_cast<uint8_t>(position);
    entries->value[entries->count] = static_cast<int16_t>(value);
    ++entries->count;
  }
  void ToggleLast() {
    const int32_t n = entries->count;
    if (n && entries->position[n - 1] == 63) {
      entries->value[n - 1] = static_cast<int16_t>(entries->value[n - 1] ^ 1);
    } else {
      Put(63, 63, 1);
    }
  }
};
}  // namespace

int32_t MpegPictureDecoder::DecodeDcDifferential(bool chroma) {
  const MpegDecodeTables& t = GetMpegDecodeTables();
  const VlcEntry& e = chroma ? LookUp(t.dcSizeChroma, 10, reader.Window())
                             : LookUp(t.dcSizeLuma, 9, reader.Window());
  if (e.value == kVlcInvalid) {
    errorCode = 7;
    return 0;
  }
  reader.SkipBits(e.length);
  const int32_t size = e.value;
  if (size == 0) return 0;
  const int32_t bits = static_cast<int32_t>(reader.ReadBits(size));
  return (bits >> (size - 1)) ? bits : bits - ((1 << size) - 1);
}

int32_t MpegPictureDecoder::DecodeIntraDc(int32_t index) {
  const int32_t component = index < 4 ? 0 : index - 3;
  int32_t differential = 0;
  if (streamKind == 2) {
    if (!DecodeMpeg4DcDifferential(reader, component != 0, &differential)) errorCode = 7;
  } else {
    differential = DecodeDcDifferential(component != 0);
  }
  if (errorCode) return 0;
  dcPredictor_[component] += differential;
  // Around 0: the stored samples are biased by 128, so the predictor's reset value is 0. The
  // variant's DC levels are always in units of 8.
  const int32_t shift = streamKind == 0 ? 3 : (streamKind == 2 ? 3 : 3 - intraDcPrecision);
  const int32_t dc = dcPredictor_[component] * (1 << shift);
  return dc < -2048 ? -2048 : (dc > 2047 ? 2047 : dc);
}

uint32_t MpegPictureDecoder::DecodeIntraBlock(int16_t* block, int32_t index) {
  const int32_t dc = DecodeIntraDc(index);
  if (errorCode) return 0;
  block[0] = static_cast<int16_t>(dc);
  BlockSink sink{block};
  WalkCoefficients(sink, 1, true, (streamKind != 0 && intraVlcFormat) ? 1 : 0, dc);
  return sink.mask;
}

uint32_t MpegPictureDecoder::DecodeNonIntraBlock(int16_t* block) {
  BlockSink sink{block};
  WalkCoefficients(sink, 0, false, streamKind == 2 ? kMpeg4Codes : 0, 0);
  return sink.mask;
}

// The variant's intra block: the MPEG-4 DC size codes on this decoder's predictors, and AC
// levels (MPEG-4 TCOEF codes, MPEG-2 dequantisation) only where the pattern says so; a block
// with only its DC still gets mismatch control, as the coder reconstructs it.
uint32_t MpegPictureDecoder::DecodeIntraBlockVariant(int16_t* block, int32_t index, bool coded) {
  const int32_t dc = DecodeIntraDc(index);
  if (errorCode) return 0;
  block[0] = static_cast<int16_t>(dc);
  BlockSink sink{block};
  if (coded) {
    WalkCoefficients(sink, 1, true, kMpeg4Codes, dc);
  } else if ((dc & 1) == 0) {
    sink.ToggleLast();
  }
  return sink.mask;
}

bool MpegPictureDecoder::DecodeIntraEntries(CoefficientEntries* entries, int32_t index, bool coded) {
  entries->count = 0;
  const int32_t dc = DecodeIntraDc(index);
  if (errorCode) return false;
  EntrySink sink{entries};
  sink.Put(0, 0, dc);
  if (streamKind != 2) {
    WalkCoefficients(sink, 1, true, (streamKind != 0 && intraVlcFormat) ? 1 : 0, dc);
  } else if (coded) {
    WalkCoefficients(sink, 1, true, kMpeg4Codes, dc);
  } else if ((dc & 1) == 0) {
    sink.ToggleLast();
  }
  return errorCode == 0;
}

bool MpegPictureDecoder::DecodeNonIntraEntries(CoefficientEntries* entries) {
  entries->count = 0;
  EntrySink sink{entries};
  WalkCoefficients(sink, 0, false, streamKind == 2 ? kMpeg4Codes : 0, 0);
  return errorCode == 0;
}

template <class Sink>
void MpegPictureDecoder::WalkCoefficients(Sink& sink, int32_t start, bool intra, int32_t table,
                                          int32_t sum) {
  const MpegDecodeTables& t = GetMpegDecodeTables();
  const uint8_t* scan = t.scan[(streamKind != 0 && alternateScan) ? 1 : 0];
  const uint16_t* matrix = intra ? intraMatrix : nonIntraMatrix;
  const bool mpeg1 = streamKind == 0;
  int32_t position = start;
  bool firstCoefficient = !intra;
  bool lastEvent = false;
  for (;;) {
    const uint32_t window = reader.Window();
    int32_t run, level;
    if (table == kMpeg4Codes) {
      int32_t last = 0;
      if (!DecodeMpeg4Tcoef(reader, intra, &last, &run, &level)) {
        errorCode = 8;
        return;
      }
      lastEvent = last != 0;
    } else if (firstCoefficient && (window >> 31)) {
      // The first coefficient of a non-intra block: "1s" is run 0, level 1.
      run = 0;
      level = (window >> 30) & 1 ? -1 : 1;
      reader.SkipBits(2);
    } else {
      const DctEntry& e = t.dct[table][window >> 16];
      if (!e.length) {
        errorCode = 8;
        return;
      }
      if (e.run == kDctEndOfBlock) {
        reader.SkipBits(e.length);
        break;
      }
      if (e.run == kDctEscape) {
        reader.SkipBits(6);
        run = static_cast<int32_t>(reader.ReadBits(6));
        if (mpeg1) {
          int32_t byte = static_cast<int32_t>(reader.ReadBits(8));
          if (byte == 0) {
            byte = static_cast<int32_t>(reader.ReadBits(8));
          } else if (byte == 0x80) {
            byte = static_cast<int32_t>(reader.ReadBits(8)) - 256;
          } else if (byte > 127) {
            byte -= 256;
          }
          level = byte;
        } else {
          level = static_cast<int32_t>(reader.ReadBits(12));
          if (level >= 2048) level -= 4096;
        }
        if (level == 0) {
          errorCode = 8;
          return;
        }
      } else {
        reader.SkipBits(e.length);
        run = e.run;
        level = reader.ReadBit() ? -static_cast<int32_t>(e.level) : e.level;
      }
    }
    firstCoefficient = false;
    position += run;
    if (position > 63) {
      errorCode = 8;
      return;
    }
    const int32_t raster = scan[position];
    const int32_t product = (2 * level + (intra ? 0 : (level > 0 ? 1 : -1))) *
                            static_cast<int32_t>(matrix[raster]) * quantiserScale_;
    int32_t value = product / 32;  // truncation toward zero
    if (mpeg1 && value != 0 && (value & 1) == 0) value += value > 0 ? -1 : 1;
    value = Saturate(value);
    sink.Put(position, raster, value);
    sum += value;
    ++position;
    if (lastEvent) break;
    if (OverranUnit()) {
      errorCode = 8;
      return;
    }
  }
  if (!mpeg1 && (sum & 1) == 0) sink.ToggleLast();
}
