// AM_MEDIA_TYPE with ownership of its format block (allocated with the task allocator, as the
// platform requires for media types that cross object boundaries).
#pragma once
#include <windows.h>
#include <strmif.h>
#include <uuids.h>

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majorType);
  CMediaType(const AM_MEDIA_TYPE& other, HRESULT* phr = nullptr);
  CMediaType(const CMediaType& other, HRESULT* phr = nullptr);
  ~CMediaType();

  CMediaType& operator=(const AM_MEDIA_TYPE& other);
  CMediaType& operator=(const CMediaType& other);
  bool operator==(const CMediaType& other) const;
  bool operator!=(const CMediaType& other) const { return !(*this == other); }

  HRESULT Set(const CMediaType& other);
  HRESULT Set(const AM_MEDIA_TYPE& other);
  BOOL IsValid() const { return majortype != GUID_NULL; }

  const GUID* Type() const { return &majortype; }
  const GUID* Subtype() const { return &subtype; }
  const GUID* FormatType() const { return &formattype; }
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }

  void SetType(const GUID* type) { majortype = *type; }
  void SetSubtype(const GUID* type) { subtype = *type; }
  void SetFormatType(const GUID* type) { formattype = *type; }
  BOOL SetFormat(const BYTE* format, ULONG length);  // copies the block
  BYTE* AllocFormatBuffer(ULONG length);             // the block, uninitialised
  BYTE* ReallocFormatBuffer(ULONG length);           // keeps the old bytes that fit
  void ResetFormatBuffer();

  void SetSampleSize(ULONG size);  // 0 means variable-sized samples
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

  void InitMediaType();
  // A type with GUID_NULL in its major type, subtype or (with a format block) format type.
  BOOL IsPartiallySpecified() const;
  // Whether this fully specified type matches a partial type: GUID_NULL fields match anything.
  BOOL MatchesPartial(const CMediaType* partial) const;
};

// Media-type helpers for AM_MEDIA_TYPE records handed across interfaces.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& type);           // frees the format block and pUnk
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* type);         // FreeMediaType and the record itself
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* source);  // task-allocated copy
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
