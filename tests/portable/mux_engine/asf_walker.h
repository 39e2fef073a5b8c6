#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "filters/multiplexer/engine/asf/asf_bytes.h"

// Reads an ASF file as a reader would: the header objects with the fields the tests check, every
// data packet with its payloads (media objects put back together per stream), and the simple
// index. Error names the first thing that does not follow the format.

struct AsfObjectRecord {
  AsfGuid Guid;
  uint64_t Offset;
  uint64_t Size;
  int Depth;  // 0 top level, 1 in the header, 2 in the header extension
};

struct AsfStreamRecord {
  uint32_t Number = 0;
  bool Video = false;
  bool AudioSpread = false;
  std::vector<uint8_t> TypeSpecific;
  std::vector<uint8_t> ErrorCorrection;
  // Video: BITMAPINFOHEADER fields; audio: WAVEFORMATEX fields.
  std::string Compression;
  uint32_t Width = 0, Height = 0;
  uint32_t FormatTag = 0, Channels = 0, SampleRate = 0, BytesPerSecond = 0, BlockAlign = 0,
           BitsPerSample = 0;
};

struct AsfExtendedRecord {
  uint32_t Number = 0;
  uint32_t DataBitrate = 0, BufferSize = 0, AlternateBufferSize = 0, MaxObjectSize = 0;
  uint64_t AverageTimePerFrame = 0;
};

struct AsfPayloadRecord {
  uint32_t Stream;
  bool KeyFrame;
  uint32_t ObjectNumber;
  uint32_t Offset;
  uint32_t ObjectSize;
  uint32_t Presentation;  // ms
  uint32_t Length;
};

struct AsfPacketRecord {
  uint64_t Offset;
  bool ErrorCorrection;
  bool Multiple;
  bool WordPadding;
  uint32_t Padding;
  uint32_t SendTime;
  uint32_t Duration;
  std::vector<AsfPayloadRecord> Payloads;
};

struct AsfMediaObject {
  uint32_t Number;
  bool KeyFrame;
  uint32_t Presentation;
  uint32_t Size;  // as the payloads declare it
  uint64_t FirstPacket;
  uint64_t LastPacket;
  std::vector<uint8_t> Bytes;
};

struct AsfIndexEntry {
  uint32_t Packet;
  uint32_t Count;
};

struct AsfWalk {
  explicit AsfWalk(const std::vector<uint8_t>& file);

  std::vector<AsfObjectRecord> Objects;
  // File Properties.
  AsfGuid FileId{};
  uint64_t FileSize = 0, CreationTime = 0, DataPackets = 0, PlayDuration = 0, SendDuration = 0,
           Preroll = 0;
  uint32_t Flags = 0, MinPacketSize = 0, MaxPacketSize = 0, MaxBitrate = 0;
  bool HasMetadata = false;
  std::map<std::string, uint32_t> Metadata;  // DWORD records by name
  std::vector<AsfStreamRecord> Streams;
  std::vector<AsfExtendedRecord> Extended;
  // Data Object.
  uint64_t DataOffset = 0, DataSize = 0, TotalPackets = 0;
  AsfGuid DataFileId{};
  std::vector<AsfPacketRecord> Packets;
  std::map<uint32_t, std::vector<AsfMediaObject>> Media;  // by stream number
  // Simple Index.
  bool HasIndex = false;
  AsfGuid IndexFileId{};
  uint64_t IndexInterval = 0;
  uint32_t IndexMaxPacketCount = 0;
  std::vector<AsfIndexEntry> Index;
  std::string Error;

  const AsfStreamRecord* Stream(uint32_t number) const;
  const AsfExtendedRecord* ExtendedFor(uint32_t number) const;
  size_t Count(const AsfGuid& guid) const;

 private:
  void ReadHeader(uint64_t begin, uint64_t end);
  void ReadExtension(uint64_t begin, uint64_t end);
  void ReadStreamProperties(uint64_t at, uint64_t size);
  void ReadExtendedStreamProperties(uint64_t at);
  void ReadMetadata(uint64_t at, uint64_t end);
  void ReadData(uint64_t at, uint64_t size);
  bool ReadPacket(uint64_t at, uint32_t size);
  void ReadIndex(uint64_t at, uint64_t size);
  void Fail(const std::string& what, uint64_t at);
  uint64_t Le(uint64_t at, int n) const;
  AsfGuid GuidAt(uint64_t at) const;
  const std::vector<uint8_t>& f_;
};
