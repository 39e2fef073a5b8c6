// What the video-transform tests share: NV12 and packed video types with either format block,
// and NV12 pictures as the push source scripts them.
#pragma once
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "baseclasses/mediatype.h"
#include "include/com/guids.h"

// COM for every test of the program.
struct ComEnvironment : ::testing::Environment {
  // SUCCEEDED also accepts S_FALSE, which CoInitialize returns when the thread already has COM;
  // that call needs its CoUninitialize too.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};
// An inline variable exists once per program, so including this header in several test files
// registers one environment. Registration happens during static initialisation, and the test
// framework owns the object.
inline ::testing::Environment* const kComEnvironment =
    ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// The defaults describe a 720x480 NV12 picture at 25 a second (400000 units of 100 ns). info2
// picks the format block.
struct VideoTypeSpec {
  const char* fourcc = "NV12";
  LONG width = 720, height = 480;
  bool info2 = true;
  DWORD aspectX = 4, aspectY = 3;
  DWORD interlace = 0;
  REFERENCE_TIME period = 400000;
  RECT source = {0, 0, 0, 0};
  RECT target = {0, 0, 0, 0};
};

inline CMediaType MakeVideoType(const VideoTypeSpec& s) {
  CMediaType t;
  t.InitMediaType();
  t.SetType(&MEDIATYPE_Video);
  // Reads exactly four characters, so the code must have at least that many.
  const char code[5] = {s.fourcc[0], s.fourcc[1], s.fourcc[2], s.fourcc[3], 0};
  const GUID subtype = FourccSubtype(code);
  t.SetSubtype(&subtype);
  const bool packed = code[0] == 'Y' && code[1] == 'U' ? true : code[0] == 'U';
  // 720x480 gives 691200 bytes packed at 2 bytes a pixel and 518400 for NV12 at 1.5.
  const ULONG image = static_cast<ULONG>(s.width * s.height * (packed ? 2 : 1.5));
  t.bFixedSizeSamples = TRUE;
  t.lSampleSize = image;
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof h;
  h.biWidth = s.width;
  h.biHeight = s.height;
  h.biPlanes = 1;
  h.biBitCount = packed ? 16 : 12;
  // The first field of a FOURCC subtype is the code itself.
  h.biCompression = subtype.Data1;
  h.biSizeImage = image;
  if (s.info2) {
    VIDEOINFOHEADER2 v = {};
    v.rcSource = s.source;
    v.rcTarget = s.target;
    v.AvgTimePerFrame = s.period;
    v.dwInterlaceFlags = s.interlace;
    v.dwPictAspectRatioX = s.aspectX;
    v.dwPictAspectRatioY = s.aspectY;
    v.bmiHeader = h;
    t.SetFormatType(&FORMAT_VideoInfo2);
    t.SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
  } else {
    VIDEOINFOHEADER v = {};
    v.rcSource = s.source;
    v.rcTarget = s.target;
    v.AvgTimePerFrame = s.period;
    v.bmiHeader = h;
    // This block has no aspect fields, so the ratio travels as pixels per metre; the interlace
    // flags are dropped.
    v.bmiHeader.biXPelsPerMeter = static_cast<LONG>(s.aspectX);
    v.bmiHeader.biYPelsPerMeter = static_cast<LONG>(s.aspectY);
    t.SetFormatType(&FORMAT_VideoInfo);
    t.SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  return t;
}

// Anything but FORMAT_VideoInfo2 is read as VIDEOINFOHEADER. The pointer goes into the type's own
// block and lasts no longer than that.
inline const BITMAPINFOHEADER* Header(const AM_MEDIA_TYPE& t) {
  if (t.formattype == FORMAT_VideoInfo2) return &reinterpret_cast<const VIDEOINFOHEADER2*>(t.pbFormat)->bmiHeader;
  return &reinterpret_cast<const VIDEOINFOHEADER*>(t.pbFormat)->bmiHeader;
}

// A picture of random bytes (luma and chroma) of the given NV12 size.
inline std::vector<BYTE> RandomNv12Picture(LONG width, LONG height, uint32_t seed) {
  std::vector<BYTE> p(static_cast<size_t>(width) * height * 3 / 2);
  // The same seed gives the same picture. The added 1 makes seed 0 start from 1, since this shift
  // generator would stay at zero forever.
  uint32_t x = seed * 2654435761u + 1;
  for (BYTE& b : p) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<BYTE>(x);
  }
  return p;
}
