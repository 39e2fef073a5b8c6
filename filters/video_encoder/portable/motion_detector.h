// MotionDetector: how much the luma inside chosen zones differs from a slowly adapting
// half-resolution reference, as a level from 0 to 100 for the zone that moved most. The Video
// Encoder records only while something moves. The same object turns an overlay bitmap into the
// planes that the encoder blends.
#pragma once
#include <cstdint>

struct MotionZone {
  int32_t x = 0, y = 0, width = 0, height = 0;  // reference pixels
  MotionZone* next = nullptr;
};

class MotionDetector {
 public:
  MotionDetector();
  ~MotionDetector();
  MotionDetector(const MotionDetector&) = delete;
  MotionDetector& operator=(const MotionDetector&) = delete;

  void Release() { delete this; }
  // Sizes the reference for pictures of w x h pixels (kept when the size is unchanged). A new
  // size drops the zones, which were clipped to the old one. The next Detect stores the reference.
  bool Init(int32_t width, int32_t height);
  // Drops every zone; the next Detect stores the reference.
  void Reset();
  // A zone in input pixels, clipped to the reference; nothing is added when nothing is left.
  void AddZone(int32_t x, int32_t y, int32_t width, int32_t height);
  // The level of the zone that moved most (the whole picture when there are no zones), or 0
  // when the reference was stored. `pitch` is in pixels; YUY2 and UYVY are packed, any other
  // FourCC is taken as planar with luma first. Sensitivity 0..8 lowers the level as it rises.
  int32_t Detect(const uint8_t* picture, uint32_t fourcc, int32_t pitch, int32_t sensitivity);
  // Subtracted from every zone's level.
  void SetValue(int32_t levelOffset) { m_levelOffset = levelOffset; }
  // The reference picture: its size and the address of its samples (row pitch = width).
  bool GetValue(int32_t* width, int32_t* height, const uint8_t** picture) const;
  int32_t LastLevel() const { return m_lastLevel; }

  // Overlay bitmap (blue, green, red, alpha bytes per pixel, `stride` bytes a row, bottom-up
  // unless `topDown`) to studio-range luma, interleaved Cb/Cr pairs at half the rows, and their
  // alphas, each plane `pitch` bytes a row. Each alpha plane needs 16 writable bytes before it;
  // those and the bytes after the written width of each alpha row up to `pitch` become 0.
  static void ConvertOverlay(const uint8_t* bitmap, uint8_t* luma, uint8_t* chroma, uint8_t* lumaAlpha,
                             uint8_t* chromaAlpha, int32_t width, int32_t height, int32_t stride, int32_t pitch,
                             bool topDown);

  // The level of `acc` summed differences over `n` reference pixels whose summed quarter-luma is
  // `sumQuarter`: dark zones weigh more, higher sensitivity divides more.
  static int32_t ComputeLevel(uint32_t acc, uint32_t sumQuarter, uint32_t n, int32_t sensitivity, int32_t levelOffset);

 private:
  int32_t CompareZone(const uint8_t* picture, uint32_t fourcc, int32_t pitch, const MotionZone& zone,
                      int32_t sensitivity);
  void StoreReference(const uint8_t* picture, uint32_t fourcc, int32_t pitch, const MotionZone& zone);
  void FreeZones();

  bool m_store = true;
  int32_t m_levelOffset = 0;
  int32_t m_lastLevel = 0;
  int32_t m_width = 0, m_height = 0;  // of the reference
  uint8_t* m_reference = nullptr;
  MotionZone* m_free = nullptr;
  MotionZone* m_zones = nullptr;
};

// Null and false when the object cannot be had.
bool CreateMotionDetector(MotionDetector** out);
