// The Video Encoder's motion gate and picture overlay: record only while something moves in
// chosen zones (with a graph event when motion starts and another when it has stopped for a
// hold time), and lay a bitmap over the coded pictures, optionally moving or fading in.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <cstdint>

#include "include/com/guids.h"

inline constexpr IID IID_IVideoMotionOverlay = MakeGuid(0x4F446A83, 0xA737, 0x11D3, 0x93, 0x5C, 0x00, 0xA0, 0x24, 0xE5, 0x26, 0x61);

struct MotionDetectionSettings {
  int32_t size = 32;
  HRGN region = nullptr;  // its rectangles are the zones, in input-picture pixels
  int32_t levelOffset = 0;
  int32_t triggerLevel = 0;  // 0..100
  int64_t holdTime = 0;      // 100 ns: motion ends after this long without a trigger
  int32_t eventCode = 0;     // at least 0x8000: raised at the start, and + 1 at the end of motion
  int32_t reserved = 0;
};
static_assert(sizeof(MotionDetectionSettings) == 32, "the motion settings are 8 words");

struct MotionStatus {
  int32_t size = 12;  // 12, or 24 for the reference picture as well
  int32_t level = 0;
  int32_t recording = 0;  // pictures currently pass to the encoder
  int32_t referenceWidth = 0;
  int32_t referenceHeight = 0;
  const uint8_t* reference = nullptr;  // valid until the next detection
};
static_assert(sizeof(MotionStatus) == 24, "the full status is 6 words");

enum OverlayFlags : uint32_t {
  kOverlayStartTime = 0x01,  // stored with the start time
  kOverlayEnds = 0x02,       // pictures from the end time on carry no overlay
  kOverlayMoves = 0x04,
  kOverlayWraps = 0x08,      // a moving overlay re-enters at the opposite edge
  kOverlayFades = 0x10,
};

struct OverlaySettings {
  int32_t unused0 = 0;
  uint32_t flags = 0;  // OverlayFlags
  int32_t width = 0;   // at most 704
  int32_t height = 0;  // at most 464
  int32_t x = 0, y = 0;
  int32_t level = 255;  // opacity applied to the bitmap's own alpha
  int32_t unused7 = 0;
  int64_t startTime = 0;
  int64_t endTime = 0;
  // Hundredths of the remaining distance (or level) per second.
  int32_t horizontalSpeed = 0, verticalSpeed = 0, fadeSpeed = 0;
  const uint8_t* bitmap = nullptr;  // blue, green, red, alpha; width x 4 bytes a row, bottom-up
};
static_assert(sizeof(OverlaySettings) == 64, "the overlay settings are 16 words");

struct IVideoMotionOverlay : public IUnknown {
  // Null switches detection off. E_FAIL before the input size is known.
  virtual HRESULT STDMETHODCALLTYPE SetMotionDetection(const MotionDetectionSettings* settings) = 0;
  // S_FALSE when detection is off; E_INVALIDARG unless size is 32.
  virtual HRESULT STDMETHODCALLTYPE GetMotionDetection(MotionDetectionSettings* settings) = 0;
  // The next picture is coded whatever the detector says. E_FAIL when detection is off.
  virtual HRESULT STDMETHODCALLTYPE EncodeNextPicture() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMotionStatus(MotionStatus* status) = 0;
  // Null switches the overlay off. E_FAIL for a bitmap of 705 or more columns or 465 rows.
  virtual HRESULT STDMETHODCALLTYPE SetOverlay(const OverlaySettings* settings) = 0;
};
