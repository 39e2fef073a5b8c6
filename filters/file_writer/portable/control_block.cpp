/*
 * Converts the time-shift control block between its byte layout and ControlBlockFields, and judges
 * whether a block's values can be used. Integers are built and split byte by byte, so the layout
 * does not depend on the host's byte order or alignment. Decoding checks nothing;
 * IsUsableControlBlock does the checking, on its own decoded copy.
 */
#include "filters/file_writer/portable/control_block.h"

#include <cstring>

// {69BC8FC6-E6B5-11D2-935C-00A024E52661}: Data1-Data3 little-endian, Data4 as it stands.
const uint8_t kTimeShiftFormatGuid[16] = {0xC6, 0x8F, 0xBC, 0x69, 0xB5, 0xE6, 0xD2, 0x11,
                                          0x93, 0x5C, 0x00, 0xA0, 0x24, 0xE5, 0x26, 0x61};

uint64_t LoadU64(const uint8_t* p) {
  uint64_t v = 0;
  // Starting at the highest byte leaves p[0] lowest: bytes 01 02 followed by zeros give 0x0201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void EncodeControlBlock(const ControlBlockFields& f, uint8_t* block) {
  // Clearing first keeps the unused tail zero. The whole block is replaced, including the readers'
  // waiting field.
  std::memset(block, 0, kControlBlockSize);
  std::memcpy(block, kTimeShiftFormatGuid, 16);
  std::memcpy(block + 16, f.fileGuid, 16);
  StoreU64(block + kBytesWrittenOffset, f.bytesWritten);
  StoreU64(block + kCapacityOffset, f.capacity);
  StoreU64(block + kNewestTimeOffset, static_cast<uint64_t>(f.newestTime));
  StoreU32(block + kReadersWaitingOffset, f.readersWaiting);
  StoreU32(block + kModeOffset, f.mode);
  StoreU64(block + kPartSizeOffset, f.partSize);
}

void DecodeControlBlock(const uint8_t* block, ControlBlockFields* f) {
  std::memcpy(f->fileGuid, block + 16, 16);
  f->bytesWritten = LoadU64(block + kBytesWrittenOffset);
  f->capacity = LoadU64(block + kCapacityOffset);
  f->newestTime = static_cast<int64_t>(LoadU64(block + kNewestTimeOffset));
  f->readersWaiting = LoadU32(block + kReadersWaitingOffset);
  f->mode = LoadU32(block + kModeOffset);
  f->partSize = LoadU64(block + kPartSizeOffset);
}

void BrandFileGuid(uint8_t* fileGuid) { std::memcpy(fileGuid + 10, "VYXMRV", 6); }

bool IsUsableControlBlock(const uint8_t* block, const uint8_t* expectedFileGuid, uint64_t lastBytesWritten) {
  if (std::memcmp(block, kTimeShiftFormatGuid, 16) != 0) return false;
  // A null expected GUID accepts a block of any file.
  if (expectedFileGuid && std::memcmp(block + 16, expectedFileGuid, 16) != 0) return false;
  ControlBlockFields f;
  DecodeControlBlock(block, &f);
  // Zero needs its own test in ring mode because 0 % 2048 is 0. A ring of 4096 bytes passes, one
  // of 3000 fails, and any other mode is refused.
  const bool capacityOk = f.mode == kGrowingMode ? f.capacity == kUnboundedCapacity
                          : f.mode == kRingMode  ? f.capacity != 0 && f.capacity % kControlBlockSize == 0 &&
                                                      f.capacity < kUnboundedCapacity
                                                 : false;
  // Passing 0 as lastBytesWritten switches off the test against going backwards.
  return capacityOk && f.bytesWritten % kControlBlockSize == 0 && f.bytesWritten < kUnboundedCapacity &&
         f.bytesWritten >= lastBytesWritten;
}
