/*
 * Builds the block that opens an ASF file: the Header Object with its file, extension and stream
 * descriptions, followed by the fixed start of the Data Object. BuildAsfHeader drives the local
 * writers, which append to one shared byte vector, so their call order is the layout in the file.
 * Sizes known beforehand are written as constants, the others as zero and patched once the content
 * is there. Totals known only after recording stay provisional, and the returned layout gives the
 * offsets of the objects that hold them.
 */
#include "filters/multiplexer/engine/asf/asf_header.h"

#include <cmath>

#include "module/portable/reduce_fraction.h"

namespace {

constexpr uint64_t kInitialPreroll = 125;  // ms, until the end of the recording says more
constexpr uint32_t kMaxObjectSize = 65536;

// The size 39 is 24 bytes of GUID and size, 2 of count, 1 of name length and 12 of name: "en-us"
// is five UTF-16 units plus the terminator. Another language text changes both 39 and 12.
void WriteLanguageList(AsfBytes& b) {
  b.Guid(asf_guid::kLanguageList);
  b.U64(39);
  b.U16(1);
  b.U8(12);
  b.Utf16z("en-us");
}

void AddMetadataDword(AsfBytes& b, uint16_t stream, const char* name, uint32_t value) {
  // Counts the terminating zero too: "AspectRatioX" has 12 characters and gives 26 bytes.
  uint32_t nameBytes = 2;
  for (const char* p = name; *p; ++p) nameBytes += 2;
  b.U16(0);
  b.U16(stream);
  b.U16(nameBytes);
  b.U16(3);  // DWORD
  b.U32(4);
  b.Utf16z(name);
  b.U32(value);
}

void WriteMetadata(AsfBytes& b, const AsfHeaderInfo& info) {
  uint32_t x = 1, y = 1;
  AsfPixelAspect(info.AspectX, info.AspectY, info.Width, info.Height, &x, &y);
  const size_t start = b.Size();
  b.Guid(asf_guid::kMetadata);
  b.U64(0);
  b.U16(2);
  AddMetadataDword(b, 1, "AspectRatioX", x);
  AddMetadataDword(b, 1, "AspectRatioY", y);
  // The size field lies 16 bytes into the object, right behind the GUID, and counts the whole
  // object including GUID and size.
  b.PatchU64(start + 16, b.Size() - start);
}

void WriteExtendedStreamProperties(AsfBytes& b, uint16_t stream, uint32_t byteRate,
                                   uint64_t timePerFrame) {
  b.Guid(asf_guid::kExtendedStreamProperties);
  // Fixed at 88 because no stream names or extension systems follow; adding either means computing
  // the size.
  b.U64(88);
  b.U64(0);  // start time
  b.U64(0);  // end time
  b.U32(byteRate * 8);
  b.U32(static_cast<uint32_t>(kInitialPreroll));
  b.U32(0);
  b.U32(byteRate * 8);
  b.U32(static_cast<uint32_t>(kInitialPreroll));
  b.U32(0);
  b.U32(kMaxObjectSize);
  b.U32(2);  // seekable
  b.U16(stream);
  b.U16(0);  // language index
  b.U64(timePerFrame);
  b.U16(0);  // stream names
  b.U16(0);  // payload extension systems
}

// Writes the part common to both stream kinds. The caller must then append exactly typeLength and
// correctionLength bytes, as the object size of 78 fixed bytes plus both lengths is already stated
// here.
void WriteStreamPropertiesHead(AsfBytes& b, const AsfGuid& type, const AsfGuid& correction,
                               uint32_t typeLength, uint32_t correctionLength, uint16_t stream) {
  b.Guid(asf_guid::kStreamProperties);
  b.U64(78 + typeLength + correctionLength);
  b.Guid(type);
  b.Guid(correction);
  b.U64(0);  // time offset
  b.U32(typeLength);
  b.U32(correctionLength);
  b.U16(stream);
  b.U32(0);
}

void WriteVideoStreamProperties(AsfBytes& b, const AsfHeaderInfo& info) {
  const uint32_t n = static_cast<uint32_t>(info.Setup.size());
  // 51 is width, height, flag byte and format length (4 + 4 + 1 + 2) plus the 40-byte
  // BITMAPINFOHEADER; the n set-up bytes follow it.
  WriteStreamPropertiesHead(b, asf_guid::kVideoMedia, asf_guid::kNoErrorCorrection, 51 + n, 0, 1);
  b.U32(info.Width);
  b.U32(info.Height);
  b.U8(2);
  b.U16(40 + n);
  b.U32(40 + n);  // BITMAPINFOHEADER
  b.U32(info.Width);
  b.U32(info.Height);
  b.U16(1);
  b.U16(24);
  b.Fourcc(info.Compression);
  b.U32(0);
  // The pixels-per-metre pair carries the pixel shape as a ratio, so it is the inverse of the
  // pixel aspect. For 4:3 at 720x576 it gives 135 and 144, that is pixels of 16:15. An unknown
  // aspect of 0 gives 0 for both.
  b.U32((info.AspectY * info.Width + 8) / 16);
  b.U32((info.AspectX * info.Height + 8) / 16);
  b.U32(0);
  b.U32(0);
  if (n > 0) b.Raw(info.Setup.data(), n);
}

void WriteAudioStreamProperties(AsfBytes& b, const AsfHeaderInfo& info, uint16_t stream) {
  const uint32_t n = static_cast<uint32_t>(info.WaveFormat.size());
  WriteStreamPropertiesHead(b, asf_guid::kAudioMedia,
                            info.AudioSpread ? asf_guid::kAudioSpread : asf_guid::kNoErrorCorrection,
                            n, info.AudioSpread ? 8 : 0, stream);
  b.Raw(info.WaveFormat.data(), n);
  if (info.AudioSpread) {
    b.U8(1);  // span: no interleaving across packets
    b.U16(info.BlockAlign);
    b.U16(info.BlockAlign);
    b.U16(1);
    b.U8(0);
  }
}

}  // namespace

uint64_t AsfAverageTimePerFrame(uint32_t rateNum, uint32_t rateDen) {
  if (rateNum == 0 || rateDen == 0) return 0;
  const uint64_t t = static_cast<uint64_t>(std::llround(10000000.0 * rateDen / rateNum));
  // 15 fps rounds to 666,667 and is written as 666,666; 25 fps gives 400,000 and passes unchanged.
  return t >= 665966 && t <= 667365 ? 666666 : t;
}

void AsfPixelAspect(uint32_t aspectX, uint32_t aspectY, uint32_t width, uint32_t height,
                    uint32_t* x, uint32_t* y) {
  int64_t px = static_cast<int64_t>(aspectX) * height;
  int64_t py = static_cast<int64_t>(aspectY) * width;
  // An unknown aspect or size makes a product zero and ends in 1:1, as does a product too large
  // for the 32-bit terms of ReduceFraction.
  if (px <= 0 || py <= 0 || px > INT32_MAX || py > INT32_MAX) {
    *x = *y = 1;
    return;
  }
  int32_t a = static_cast<int32_t>(px), c = static_cast<int32_t>(py);
  ReduceFraction(&a, &c);
  // Halving rounds up, so a term never drops to 0. For 16:9 at 1366x768 the ratio 2048:2049
  // shrinks step by step to 64:65, close to the true shape but no longer exact.
  while (a >= 100 || c >= 100) {
    a = (a + 1) / 2;
    c = (c + 1) / 2;
    ReduceFraction(&a, &c);
  }
  *x = static_cast<uint32_t>(a);
  *y = static_cast<uint32_t>(c);
}

AsfHeaderLayout BuildAsfHeader(const AsfHeaderInfo& info) {
  AsfHeaderLayout layout;
  AsfBytes b(layout.Bytes);
  b.Guid(asf_guid::kHeader);
  b.U64(0);  // size, set below
  // The count of objects directly in the header: one per stream, plus File Properties and Header
  // Extension. The objects nested in the extension are not counted.
  b.U32((info.HasVideo ? 1 : 0) + (info.HasAudio ? 1 : 0) + 2);
  b.U8(1);
  b.U8(2);

  layout.FileProperties = b.Size();
  b.Guid(asf_guid::kFileProperties);
  b.U64(104);
  b.Guid(info.FileId);
  b.U64(0);  // file size, patched
  b.U64(info.CreationTime);
  b.U64(0);  // data packets, patched
  b.U64(kInitialPreroll * 10000);  // play duration, patched
  b.U64(0);  // send duration, patched
  b.U64(kInitialPreroll);
  b.U32(1);  // broadcast until the end makes it seekable
  // Minimum and maximum packet size are equal because the packets have one fixed size.
  b.U32(info.PacketSize);
  b.U32(info.PacketSize);
  b.U32(info.MuxRate * 8);

  const size_t extension = b.Size();
  b.Guid(asf_guid::kHeaderExtension);
  b.U64(0);
  b.Guid(asf_guid::kReserved1);
  b.U16(6);
  b.U32(0);
  const size_t data = b.Size();
  WriteLanguageList(b);
  if (info.HasVideo) {
    WriteMetadata(b, info);
    layout.ExtendedStreamProperties[0] = b.Size();
    WriteExtendedStreamProperties(b, 1, info.VideoByteRate,
                                  AsfAverageTimePerFrame(info.FrameRateNum, info.FrameRateDen));
  }
  if (info.HasAudio) {
    layout.ExtendedStreamProperties[1] = b.Size();
    // The layout slot stays 1 for audio even when the stream number is 1 for lack of video.
    WriteExtendedStreamProperties(b, info.HasVideo ? 2 : 1, info.AudioByteRate, 0);
  }
  b.PatchU64(extension + 16, b.Size() - extension);
  // The extension's data length sits at 42, behind GUID, size, reserved GUID and the 2-byte value.
  // It counts just the nested objects, 46 bytes less than the object size.
  b.PatchU32(extension + 42, static_cast<uint32_t>(b.Size() - data));

  if (info.HasVideo) WriteVideoStreamProperties(b, info);
  if (info.HasAudio) WriteAudioStreamProperties(b, info, info.HasVideo ? 2 : 1);
  // Must come before the Data Object is appended, since the header's size ends where that object
  // begins.
  b.PatchU64(16, b.Size());

  layout.DataObject = b.Size();
  b.Guid(asf_guid::kData);
  b.U64(0);  // size, patched
  b.Guid(info.FileId);
  b.U64(0);  // total data packets, patched
  b.U8(1);
  b.U8(1);
  return layout;
}
