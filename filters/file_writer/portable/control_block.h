// The 2048-byte control block at the start of a time-shift file and in its shared mapping.
// All integers little-endian:
//   0 format GUID {69BC8FC6-E6B5-11D2-935C-00A024E52661}   16 file GUID (last six bytes "VYXMRV")
//  32 BytesWritten u64   40 Capacity u64   48 NewestTime i64 (100 ns)   56 ReadersWaiting u32
//  60 Mode u32   64 PartSize u64   72..2047 zero
// Data position p lies at file offset 2048 + p mod Capacity. The first byte of every part of
// the multipart file is stored bitwise inverted on disk.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kControlBlockSize = 2048;
constexpr uint64_t kUnboundedCapacity = 0x7FFFFFFFFFFFFFFFull;
constexpr uint32_t kGrowingMode = 1;
constexpr uint32_t kRingMode = 3;

extern const uint8_t kTimeShiftFormatGuid[16];

struct ControlBlockFields {
  uint8_t fileGuid[16] = {};
  uint64_t bytesWritten = 0;
  uint64_t capacity = 0;
  int64_t newestTime = 0;
  uint32_t readersWaiting = 0;
  uint32_t mode = 0;
  uint64_t partSize = 0;
};

// Field offsets, for the live block that readers and the writer update in place.
enum ControlBlockOffset : size_t {
  kBytesWrittenOffset = 32,
  kCapacityOffset = 40,
  kNewestTimeOffset = 48,
  kReadersWaitingOffset = 56,
  kModeOffset = 60,
  kPartSizeOffset = 64,
};

void EncodeControlBlock(const ControlBlockFields& fields, uint8_t* block);
void DecodeControlBlock(const uint8_t* block, ControlBlockFields* fields);

// Marks a freshly made GUID as one of ours.
void BrandFileGuid(uint8_t* fileGuid);

// A block is used only when it carries the format GUID, the expected file GUID (when one is
// given), a capacity that is the unbounded mark of mode 1 or a non-zero whole number of
// sectors below 2^63 for mode 3, whole sectors written, and a BytesWritten not below the last
// value seen: nothing is divided or seeked with other values.
bool IsUsableControlBlock(const uint8_t* block, const uint8_t* expectedFileGuid, uint64_t lastBytesWritten);

uint64_t LoadU64(const uint8_t* p);
uint32_t LoadU32(const uint8_t* p);
void StoreU64(uint8_t* p, uint64_t v);
void StoreU32(uint8_t* p, uint32_t v);
