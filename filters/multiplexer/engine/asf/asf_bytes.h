/*
 * Supplies the byte-level tools of the ASF writer: GUID constants, an appending little-endian
 * writer, and two helpers that store into memory the caller already has. The wider writes of
 * AsfBytes are built from narrower ones, so the byte order comes from shifts and does not depend
 * on the host. An ASF object states its size ahead of its content, so a caller notes an offset
 * from Size(), appends the content, then returns with PatchU32 or PatchU64 to fill the field in.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A GUID as ASF stores it: Data1 to Data3 little-endian, Data4 as it stands.
struct AsfGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

inline bool operator==(const AsfGuid& a, const AsfGuid& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// The identifiers of the objects and values this writer uses.
namespace asf_guid {
constexpr AsfGuid kHeader = {0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
constexpr AsfGuid kData = {0x75B22636, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
constexpr AsfGuid kSimpleIndex = {0x33000890, 0xE5B1, 0x11CF, {0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB}};
constexpr AsfGuid kFileProperties = {0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr AsfGuid kStreamProperties = {0xB7DC0791, 0xA9B7, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr AsfGuid kHeaderExtension = {0x5FBF03B5, 0xA92E, 0x11CF, {0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr AsfGuid kReserved1 = {0xABD3D211, 0xA9BA, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr AsfGuid kAudioMedia = {0xF8699E40, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
constexpr AsfGuid kVideoMedia = {0xBC19EFC0, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
constexpr AsfGuid kNoErrorCorrection = {0x20FB5700, 0x5B55, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
constexpr AsfGuid kAudioSpread = {0xBFC3CD50, 0x618F, 0x11CF, {0x8B, 0xB2, 0x00, 0xAA, 0x00, 0xB4, 0xE2, 0x20}};
constexpr AsfGuid kExtendedStreamProperties = {0x14E6A5CB, 0xC672, 0x4332, {0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A}};
constexpr AsfGuid kMetadata = {0xC5F8CBEA, 0x5BAF, 0x4877, {0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA}};
constexpr AsfGuid kLanguageList = {0x7C4346A9, 0xEFE0, 0x4BFC, {0xB2, 0x29, 0x39, 0x3E, 0xDE, 0x41, 0x5C, 0x85}};
}  // namespace asf_guid

// Little-endian writer over a growing byte vector, with in-place patching of earlier fields.
class AsfBytes {
 public:
  // Keeps a reference, so the vector must outlive the writer. Appending starts behind whatever the
  // vector already holds, and patch offsets count from the vector's start.
  explicit AsfBytes(std::vector<uint8_t>& out) : out_(out) {}
  // Keeps the low 8 bits, which lets U16 pass v and v >> 8 unmasked: U16(0x1234) appends 34 12.
  void U8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    U16(v);
    U16(v >> 16);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Guid(const AsfGuid& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    Raw(g.Data4, 8);
  }
  // Four characters as a little-endian code (a BITMAPINFOHEADER compression).
  void Fourcc(const char* s) { Raw(reinterpret_cast<const uint8_t*>(s), 4); }
  // UTF-16 of an ASCII text with its terminating zero.
  void Utf16z(const char* s) {
    // The cast stops a char above 0x7F from being sign-extended into the high byte.
    for (; *s; ++s) U16(static_cast<uint8_t>(*s));
    U16(0);
  }
  // p must not point into the target vector itself, since inserting can reallocate it.
  void Raw(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  size_t Size() const { return out_.size(); }
  void PatchU32(size_t at, uint32_t v) { PutLe(at, v, 4); }
  void PatchU64(size_t at, uint64_t v) { PutLe(at, v, 8); }

 private:
  // Overwrites bytes that exist already and never grows the vector, so at + n must not exceed
  // Size().
  void PutLe(size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::vector<uint8_t>& out_;
};

// Stores byte by byte, so p needs 2 writable bytes but no alignment.
inline void AsfPutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void AsfPutU32(uint8_t* p, uint32_t v) {
  AsfPutU16(p, v);
  AsfPutU16(p + 2, v >> 16);
}
