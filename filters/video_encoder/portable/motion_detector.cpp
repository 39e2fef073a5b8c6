#include "filters/video_encoder/portable/motion_detector.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t FourCc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// Where the luma of a picture lies: byte offset of the first sample and bytes per pixel.
struct LumaLayout {
  int32_t first, step;
};

LumaLayout LayoutOf(uint32_t fourcc) {
  if (fourcc == FourCc('Y', 'U', 'Y', '2')) return {0, 2};
  if (fourcc == FourCc('U', 'Y', 'V', 'Y')) return {1, 2};
  return {0, 1};
}

// The rounded mean of the 2x2 input samples under reference pixel (column i, row j).
inline uint32_t Average2x2(const uint8_t* picture, const LumaLayout& l, int32_t rowBytes, int32_t i, int32_t j) {
  const uint8_t* top = picture + static_cast<intptr_t>(2 * j) * rowBytes + l.first + 2 * i * l.step;
  const uint8_t* bottom = top + rowBytes;
  return (top[0] + top[l.step] + bottom[0] + bottom[l.step] + 2u) >> 2;
}

inline uint8_t Clip8(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

MotionDetector::MotionDetector() = default;

MotionDetector::~MotionDetector() {
  delete[] m_reference;
  FreeZones();
  for (MotionZone* z = m_free; z != nullptr;) {
    MotionZone* next = z->next;
    delete z;
    z = next;
  }
}

void MotionDetector::FreeZones() {
  while (m_zones != nullptr) {
    MotionZone* z = m_zones;
    m_zones = z->next;
    z->next = m_free;
    m_free = z;
  }
}

bool MotionDetector::Init(int32_t width, int32_t height) {
  m_store = true;
  if (m_reference != nullptr && width == 2 * m_width && height == 2 * m_height) return true;
  delete[] m_reference;
  m_reference = nullptr;
  m_width = m_height = 0;
  // Zones were clipped to the old reference and could lie outside the new one.
  FreeZones();
  if (width < 2 || height < 2) return false;
  m_reference = new (std::nothrow) uint8_t[static_cast<size_t>(width >> 1) * (height >> 1)]();
  if (m_reference == nullptr) return false;
  m_width = width >> 1;
  m_height = height >> 1;
  return true;
}

void MotionDetector::Reset() {
  FreeZones();
  m_store = true;
}

void MotionDetector::AddZone(int32_t x, int32_t y, int32_t width, int32_t height) {
  const int32_t zx = std::clamp(x >> 1, 0, m_width);
  const int32_t zy = std::clamp(y >> 1, 0, m_height);
  // A zone that starts left of or above the picture loses the part outside it.
  const int64_t cutX = x < 0 ? (static_cast<int64_t>(-x) + 1) >> 1 : 0;
  const int64_t cutY = y < 0 ? (static_cast<int64_t>(-y) + 1) >> 1 : 0;
  int64_t zw = ((static_cast<int64_t>(width) + 1) >> 1) - cutX;
  zw = std::min<int64_t>(zw, m_width - zx);
  int64_t zh = ((static_cast<int64_t>(height) + 1) >> 1) - cutY;
  // The last reference row is never part of a zone.
  if (zy + zh >= m_height) zh = m_height - zy - 1;
  if (zw < 1 || zh < 1) return;
  MotionZone* z = m_free;
  if (z != nullptr) {
    m_free = z->next;
  } else {
    z = new (std::nothrow) MotionZone;
    if (z == nullptr) return;
  }
  z->x = zx;
  z->y = zy;
  z->width = static_cast<int32_t>(zw);
  z->height = static_cast<int32_t>(zh);
  z->next = m_zones;
  m_zones = z;
}

int32_t MotionDetector::Detect(const uint8_t* picture, uint32_t fourcc, int32_t pitch, int32_t sensitivity) {
  if (picture == nullptr || m_reference == nullptr) return 0;
  sensitivity = std::clamp(sensitivity, 0, 8);
  MotionZone whole;
  whole.width = m_width;
  whole.height = m_height;
  const MotionZone* zones = m_zones != nullptr ? m_zones : &whole;
  int32_t level = 0;
  for (const MotionZone* z = zones; z != nullptr; z = z->next) {
    if (m_store) StoreReference(picture, fourcc, pitch, *z);
    else level = std::max(level, CompareZone(picture, fourcc, pitch, *z, sensitivity));
  }
  m_lastLevel = level;
  m_store = false;
  return level;
}

void MotionDetector::StoreReference(const uint8_t* picture, uint32_t fourcc, int32_t pitch, const MotionZone& z) {
  const LumaLayout l = LayoutOf(fourcc);
  const int32_t rowBytes = pitch * l.step;
  // From the even column where the comparison starts: a zone at an odd column is compared
  // from the column before it, which must hold this picture too, not whatever was there.
  for (int32_t j = z.y; j < z.y + z.height; ++j)
    for (int32_t i = z.x & ~1; i < z.x + z.width; ++i)
      m_reference[static_cast<size_t>(j) * m_width + i] = static_cast<uint8_t>(Average2x2(picture, l, rowBytes, i, j));
}

int32_t MotionDetector::CompareZone(const uint8_t* picture, uint32_t fourcc, int32_t pitch, const MotionZone& z,
                                    int32_t sensitivity) {
  // Compared in pairs of reference columns from an even column: an odd width starting at an
  // even column loses its last column.
  const int32_t x0 = z.x & ~1;
  const int32_t w = ((z.x & 1) + z.width) & ~1;
  if (w <= 0) return 0;
  const LumaLayout l = LayoutOf(fourcc);
  const int32_t rowBytes = pitch * l.step;
  uint32_t sum = 0, acc = 0;
  for (int32_t j = z.y; j < z.y + z.height; ++j) {
    uint8_t* ref = m_reference + static_cast<size_t>(j) * m_width;
    for (int32_t i = x0; i < x0 + w; ++i) {
      const uint32_t cur = Average2x2(picture, l, rowBytes, i, j);
      sum += cur;
      const int32_t diff = std::abs(static_cast<int32_t>(cur) - ref[i]);
      acc += static_cast<uint32_t>(std::max(diff - 1, 0));
      // The reference moves a quarter of the way toward every compared picture.
      ref[i] = static_cast<uint8_t>((3u * ref[i] + cur + 2u) >> 2);
    }
  }
  return ComputeLevel(acc, sum >> 2, static_cast<uint32_t>(z.height) * static_cast<uint32_t>(w), sensitivity,
                      m_levelOffset);
}

int32_t MotionDetector::ComputeLevel(uint32_t acc, uint32_t sumQuarter, uint32_t n, int32_t sensitivity,
                                     int32_t levelOffset) {
  if (n == 0) return 0;
  const uint32_t weight = ((255u - sumQuarter / n) >> 4) + 4u;
  const uint32_t a = weight * acc;
  const uint32_t b = (static_cast<uint32_t>(sensitivity) / 4u + 1u) * n + 1u;
  const int64_t raw = a < b ? a * 10u / b : a / b + 9u;
  const int64_t level = raw - levelOffset;
  if (level <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(level, 100));
}

bool MotionDetector::GetValue(int32_t* width, int32_t* height, const uint8_t** picture) const {
  *width = m_width;
  *height = m_height;
  *picture = m_reference;
  return true;
}

void MotionDetector::ConvertOverlay(const uint8_t* bitmap, uint8_t* luma, uint8_t* chroma, uint8_t* lumaAlpha,
                                    uint8_t* chromaAlpha, int32_t width, int32_t height, int32_t stride,
                                    int32_t pitch, bool topDown) {
  std::memset(lumaAlpha - 16, 0, 16);
  std::memset(chromaAlpha - 16, 0, 16);
  if (width <= 0 || height <= 0) return;
  const int32_t pairs = ((width - 1) >> 1) + 1;
  // Rows and columns past an odd bitmap size repeat the last one: nothing outside it is read.
  auto pixel = [&](int32_t x, int32_t y) {
    x = std::min(x, width - 1);
    y = std::min(y, height - 1);
    const int32_t row = topDown ? y : height - 1 - y;
    return bitmap + static_cast<intptr_t>(row) * stride + 4 * x;
  };
  for (int32_t y = 0; y < height; y += 2) {
    uint8_t* ya[2] = {lumaAlpha + static_cast<intptr_t>(y) * pitch, lumaAlpha + static_cast<intptr_t>(y + 1) * pitch};
    uint8_t* yy[2] = {luma + static_cast<intptr_t>(y) * pitch, luma + static_cast<intptr_t>(y + 1) * pitch};
    uint8_t* c = chroma + static_cast<intptr_t>(y >> 1) * pitch;
    uint8_t* ca = chromaAlpha + static_cast<intptr_t>(y >> 1) * pitch;
    const int32_t rows = y + 1 < height ? 2 : 1;
    for (int32_t x = 0; x < 2 * pairs; x += 2) {
      for (int32_t r = 0; r < rows; ++r) {
        for (int32_t k = 0; k < 2 && x + k < width; ++k) {
          const uint8_t* p = pixel(x + k, y + r);
          yy[r][x + k] = static_cast<uint8_t>((8415 * p[2] + 16520 * p[1] + 3209 * p[0] + 524288) >> 15);
          ya[r][x + k] = p[3];
        }
      }
      const uint8_t* p0 = pixel(x, y);
      const uint8_t* p1 = pixel(x, y + 1);
      const int32_t b = (p0[0] + p1[0] + 1) >> 1, g = (p0[1] + p1[1] + 1) >> 1, red = (p0[2] + p1[2] + 1) >> 1;
      c[x] = Clip8((14392 * b - 9527 * g - 4865 * red + 4194304) >> 15);
      c[x + 1] = Clip8((14392 * red - 12061 * g - 2331 * b + 4194304) >> 15);
      ca[x] = ca[x + 1] = static_cast<uint8_t>((p0[3] + p1[3] + 1) >> 1);
    }
    // The blend may read past the width in whole groups: what lies there must be transparent.
    for (int32_t r = 0; r < rows; ++r) std::memset(ya[r] + width, 0, static_cast<size_t>(pitch - width));
    if (2 * pairs < pitch) std::memset(ca + 2 * pairs, 0, static_cast<size_t>(pitch - 2 * pairs));
  }
}

bool CreateMotionDetector(MotionDetector** out) {
  *out = new (std::nothrow) MotionDetector;
  return *out != nullptr;
}
