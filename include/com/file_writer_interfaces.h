// The File Writer's own COM interfaces: the settings interface of the filter and the
// positioned-write interface of its input pin, which the Multiplexer calls.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <cstddef>

#include "include/com/guids.h"

// File Writer modes (word 0 of FileWriterSettings).
enum FileWriterMode : DWORD {
  kFileWriterTimeShiftGrowing = 1,  // time-shift file of unlimited size
  kFileWriterSegmented = 2,         // plain file cut into numbered segments (also 4 and 5)
  kFileWriterTimeShiftRing = 3,     // time-shift ring of fixed size
  kFileWriterSegmentedAlt4 = 4,
  kFileWriterSegmentedAlt5 = 5,
};

// Exchanged through IFileWriterSettings; ten 32-bit words, not persisted.
struct FileWriterSettings {
  DWORD Mode;            // word 0: a FileWriterMode
  DWORD Unused1;         // word 1
  ULONGLONG RingSize;    // words 2-3: ring size for mode 3, including the 2048-byte control block
  DWORD Unused4;         // word 4
  DWORD Unused5;         // word 5
  ULONGLONG PartSize;    // words 6-7: part size (a multiple of 2048); 0 = one part of any size
  DWORD MultipartFlag;   // word 8: handed to the multipart file with the ring size; no effect
  DWORD Unused9;         // word 9
};
static_assert(sizeof(FileWriterSettings) == 40, "FileWriterSettings is ten words");
static_assert(offsetof(FileWriterSettings, RingSize) == 8, "ring size at words 2-3");
static_assert(offsetof(FileWriterSettings, PartSize) == 24, "part size at words 6-7");
static_assert(offsetof(FileWriterSettings, MultipartFlag) == 32, "flag at word 8");

// What IFileWriterSettings::GetStatistics fills: 32 bytes.
struct FileWriterStatistics {
  LONGLONG NewestTime;         // REFERENCE_TIME of the sink's newest data
  ULONGLONG LastBytePosition;  // the sink's last byte position
  ULONGLONG Reserved[2];       // always 0
};
static_assert(sizeof(FileWriterStatistics) == 32, "FileWriterStatistics is 32 bytes");

inline constexpr IID IID_IFileWriterSettings =
    MakeGuid(0x37A4D880, 0xE76C, 0x11D2, 0x93, 0x5C, 0x00, 0xA0, 0x24, 0xE5, 0x26, 0x61);
inline constexpr IID IID_IOffsetWriter =
    MakeGuid(0xA3B2C340, 0xDCC4, 0x11D5, 0xB3, 0x38, 0x00, 0x01, 0x03, 0xBE, 0xE1, 0x60);

struct IFileWriterSettings : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSettings(const FileWriterSettings* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSettings(FileWriterSettings* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatistics(FileWriterStatistics* statistics) = 0;
};

// On the File Writer's input pin.
struct IOffsetWriter : public IUnknown {
  // The size a file may grow to: S_OK with the limit, or S_FALSE with 0 for no limit.
  virtual HRESULT STDMETHODCALLTYPE GetMaxSize(ULONGLONG* maxSize) = 0;
  // TRUE when headers may be patched at file offsets; 0 or less marks a time-shift writer.
  virtual BOOL STDMETHODCALLTYPE CanWriteAtOffset() = 0;
  // Writes length bytes at offset of the current file (at most its current end).
  virtual HRESULT STDMETHODCALLTYPE WriteAt(ULONGLONG offset, const BYTE* data, ULONG length) = 0;
};
