// The Video Encoder's motion gate and overlay: the interface stores the settings and prepares
// the data; the streaming path asks DetectMotion for every picture whether it is to be coded,
// and hands the active overlay to the engine with each picture.
#include "filters/video_encoder/video_encoder_filter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "encoder/core/frame_rate_table.h"

namespace {

// One allocation holds both sets of overlay planes, each sized for a 720 x 480 picture.
constexpr size_t kOverlayLumaBytes = 345600;
// Half the luma size, 720 bytes by 240 rows: the chroma planes keep the luma pitch but have half
// the rows.
constexpr size_t kOverlayChromaBytes = 172800;
constexpr size_t kOverlayAlignment = 128;
// Each set takes 2 * 345600 + 2 * 172800 = 1036800 bytes, so both take 2073600; the extra 128 let
// the start move up to an aligned address.
constexpr size_t kOverlayBufferBytes = 2 * (2 * kOverlayLumaBytes + 2 * kOverlayChromaBytes) + kOverlayAlignment;
// An alpha plane is preceded by 16 transparent bytes, which the blend may read.
constexpr int32_t kAlphaLead = 16;
// With the pitch of width + 16 used by SetOverlay, 704 gives 720 bytes a row, and 464 rows take
// 334080 of the 345600 bytes. The unused tail of a colour plane holds the lead bytes of the alpha
// plane behind it, so raising these limits would let picture data run into the lead.
constexpr int32_t kOverlayMaxWidth = 704;
constexpr int32_t kOverlayMaxHeight = 464;
// Event codes below this value are not sent. DetectMotion sends the configured code when motion
// starts and code + 1 when it ends.
constexpr int32_t kFirstEventCode = 0x8000;
// While motion lasts the detector runs on every this many pictures.
constexpr int32_t kMotionCheckInterval = 8;
constexpr int32_t kSensitivityInMotion = 8;

// Returns the change per picture in 1/256 units, where speed is the percentage of the distance
// covered in a second and rate100 is the picture rate times 100. A distance of 720 at speed 10 and
// 25 pictures a second gives 720 * 10 * 256 / 2500 = 737, about 2.88 pixels a picture. The product
// is formed in 64 bits, and a zero rate gives no movement instead of a division by zero.
int32_t OverlayStep(int64_t distance, int32_t speed, int32_t rate100) {
  if (speed == 0 || rate100 == 0) return 0;
  return static_cast<int32_t>((distance * speed * 256) / rate100);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Motion detection

void MPGVENC::AddMotionZones() {
  // The zones come from m_motionSettings, so new settings must be stored before this is called.
  HRGN region = m_motionSettings.region;
  if (region == nullptr) return;
  // Without a buffer GetRegionData returns the size it needs; the second call then fills a buffer
  // of that size.
  const DWORD bytes = GetRegionData(region, 0, nullptr);
  if (bytes < sizeof(RGNDATAHEADER)) return;
  std::vector<uint8_t> buffer(bytes);
  RGNDATA* data = reinterpret_cast<RGNDATA*>(buffer.data());
  if (GetRegionData(region, bytes, data) == 0) return;
  // The count is capped by the rectangles that fit in the buffer, so the loop cannot read past its
  // end.
  const DWORD count = std::min<DWORD>(data->rdh.nCount, (bytes - sizeof(RGNDATAHEADER)) / sizeof(RECT));
  const RECT* rects = reinterpret_cast<const RECT*>(data->Buffer);
  for (DWORD i = 0; i < count; ++i) {
    int32_t top = rects[i].top, height = rects[i].bottom - rects[i].top;
    // A field has half the rows of the picture the zones were drawn on.
    if (m_fieldInput) {
      // A zone with top 101 and height 51 becomes top 50 and height 25. Left and width stay,
      // because a field has full rows.
      top >>= 1;
      height >>= 1;
    }
    m_motionDetector->AddZone(rects[i].left, top, rects[i].right - rects[i].left, height);
  }
}

void MPGVENC::OnInputGeometryChanged() {
  // With detection off nothing needs doing: SetMotionDetection runs Init again whenever it
  // switches detection on.
  if (m_motionDetector == nullptr || !m_detectionOn) return;
  if (m_pictureWidth == m_motionWidth && m_bufferHeight == m_motionHeight) return;
  // The reference and the zones belong to the old size: a smaller picture would be read past
  // its end. Set up again for the new one, or stop gating when that cannot be had.
  CAutoLock lock(&m_streamingLock);
  if (!m_motionDetector->Init(m_pictureWidth, m_bufferHeight)) {
    m_detectionOn = false;
    m_inMotion = false;
    m_lastLevel = 0;
    return;
  }
  m_motionDetector->Reset();
  AddMotionZones();
  m_motionWidth = m_pictureWidth;
  m_motionHeight = m_bufferHeight;
}

STDMETHODIMP MPGVENC::SetMotionDetection(const MotionDetectionSettings* settings) {
  CAutoLock lock(&m_streamingLock);
  // Null only stops the gating. The detector and the stored settings remain for a later call.
  if (settings == nullptr) {
    m_detectionOn = false;
    m_inMotion = false;
    m_lastLevel = 0;
    return S_OK;
  }
  // The detector is set up for a picture size, so the input format has to be known first.
  if (m_pictureWidth == 0 || m_bufferHeight == 0) return E_FAIL;
  if (m_motionDetector == nullptr) {
    m_motionSettings = MotionDetectionSettings{};
    if (!CreateMotionDetector(&m_motionDetector)) {
      m_motionDetector = nullptr;
      return E_FAIL;
    }
  }
  const bool wasOff = !m_detectionOn;
  // A call that only changes settings at the same size skips Init and just resets the detector
  // below.
  if (wasOff || m_motionWidth != m_pictureWidth || m_motionHeight != m_bufferHeight) {
    if (!m_motionDetector->Init(m_pictureWidth, m_bufferHeight)) return E_FAIL;
    m_motionWidth = m_pictureWidth;
    m_motionHeight = m_bufferHeight;
  }
  m_motionDetector->SetValue(settings->levelOffset);
  m_motionDetector->Reset();
  // OnInputGeometryChanged reads the region from this copy again later, so the region must stay
  // valid while detection is on.
  m_motionSettings = *settings;
  m_motionSettings.size = sizeof(MotionDetectionSettings);
  AddMotionZones();
  // Changing the settings while detection is on does not cut short a motion period in progress.
  if (wasOff) m_inMotion = false;
  m_detectionOn = true;
  return S_OK;
}

STDMETHODIMP MPGVENC::GetMotionDetection(MotionDetectionSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  // The caller must fill in size before the call. S_FALSE below means detection is off and leaves
  // the rest of the structure untouched.
  if (settings->size != static_cast<int32_t>(sizeof(MotionDetectionSettings))) return E_INVALIDARG;
  if (!m_detectionOn) return S_FALSE;
  if (m_motionDetector == nullptr) m_motionSettings = MotionDetectionSettings{};
  *settings = m_motionSettings;
  settings->size = sizeof(MotionDetectionSettings);
  return S_OK;
}

STDMETHODIMP MPGVENC::EncodeNextPicture() {
  if (!m_detectionOn) return E_FAIL;
  // The exchange is atomic because the streaming lock is not taken here. DetectMotion clears the
  // flag, so several calls before the next picture force only one.
  InterlockedExchange(&m_forceEncode, 1);
  return S_OK;
}

STDMETHODIMP MPGVENC::GetMotionStatus(MotionStatus* status) {
  // A size of 12 asks for the short form, level and recording only. The full structure size adds
  // the reference picture; any other size above 12 is answered with the short form and size set to
  // 12.
  if (status == nullptr || status->size < 12 || !m_detectionOn) return E_FAIL;
  status->level = m_lastLevel;
  status->recording = m_motionDetector == nullptr || m_inMotion ? 1 : 0;
  if (status->size == static_cast<int32_t>(sizeof(MotionStatus)) && m_motionDetector != nullptr) {
    int32_t w = 0, h = 0;
    const uint8_t* reference = nullptr;
    if (!m_motionDetector->GetValue(&w, &h, &reference)) {
      w = h = 0;
      reference = nullptr;
    }
    status->referenceWidth = w;
    status->referenceHeight = h;
    status->reference = reference;
  } else {
    status->size = 12;
  }
  return S_OK;
}

bool MPGVENC::CheckMotion() {
  // With field input the second sample is the newest once the expected parity is 1; otherwise the
  // first is.
  IMediaSample* newest = m_fieldInput && m_expectedParity == 1 ? m_b.second : m_b.first;
  const double r = Rate();
  // Turns the position into a time on the scale of holdTime. With a Rate() of 25 and a position of
  // 50 the result is about 10,000,000, or about 20,000,000 with field input, where the period is
  // half as long.
  const double period = m_fieldInput ? r * 1e-7 : r * 2e-7;
  return DetectMotion(DataOf(newest), static_cast<int64_t>(static_cast<double>(m_positionB) / period));
}

// Works as two states held in m_inMotion. While idle, each picture is measured and a level of at
// least triggerLevel starts motion; in motion, pictures are coded until more than holdTime has
// passed since m_lastTrigger. With no detector or with detection off, the answer is to code the
// picture.
bool MPGVENC::DetectMotion(const uint8_t* picture, int64_t time) {
  bool encode = true;
  if (m_motionDetector != nullptr && m_detectionOn) {
    const int32_t code = m_motionSettings.eventCode;
    // Detection without a region codes nothing except pictures asked for through
    // EncodeNextPicture.
    if (m_motionSettings.region == nullptr) {
      m_inMotion = false;
      encode = false;
    } else if (m_inMotion) {
      // Seven pictures reuse the last level and the eighth is measured. Until then an old level
      // that reached the trigger keeps renewing m_lastTrigger.
      if (++m_motionCounter >= kMotionCheckInterval) {
        m_motionCounter = 0;
        m_lastLevel = m_motionDetector->Detect(picture, m_fourcc, m_pitch, kSensitivityInMotion);
      }
      if (m_lastLevel >= m_motionSettings.triggerLevel) {
        m_lastTrigger = time;
      } else if (time - m_lastTrigger > m_motionSettings.holdTime) {
        encode = false;
        m_inMotion = false;
        if (code >= kFirstEventCode) NotifyEvent(code + 1, 0, 0);
      }
    } else {
      m_lastLevel = m_motionDetector->Detect(picture, m_fourcc, m_pitch, 0);
      if (m_lastLevel >= m_motionSettings.triggerLevel) {
        m_lastTrigger = time;
        m_motionCounter = 0;
        m_inMotion = true;
        if (code >= kFirstEventCode) NotifyEvent(code, 0, 0);
      } else {
        encode = false;
      }
    }
  }
  // The flag is taken last, so it overrides the gate for this picture without starting a motion
  // period, and it is used up even if the picture would have been coded anyway.
  if (InterlockedExchange(&m_forceEncode, 0) != 0) encode = true;
  return encode;
}

// ---------------------------------------------------------------------------------------------
// Overlay

bool MPGVENC::AllocOverlayBuffers() {
  // The buffers are allocated once and reused by later overlays. The unaligned pointer is kept,
  // since the planes point into the block and not at its start.
  if (m_overlayAllocation != nullptr) return true;
  m_overlayAllocation = new (std::nothrow) uint8_t[kOverlayBufferBytes];
  if (m_overlayAllocation == nullptr) return false;
  std::memset(m_overlayAllocation, 0, kOverlayBufferBytes);
  const uintptr_t raw = reinterpret_cast<uintptr_t>(m_overlayAllocation);
  // An address with remainder 16 moves up by 112, and an aligned one by (128 - 0) % 128 = 0. The
  // shift is at most 127, within the reserve.
  uint8_t* base = m_overlayAllocation + ((kOverlayAlignment - raw % kOverlayAlignment) % kOverlayAlignment);
  const size_t set = 2 * kOverlayLumaBytes + 2 * kOverlayChromaBytes;
  for (int i = 0; i < 2; ++i) {
    // SetOverlay writes only to the pending set; the active set, which the engine is given,
    // changes only in SnapshotOverlay.
    OverlayPlanes& p = i == 0 ? m_pendingPlanes : m_activePlanes;
    uint8_t* b = base + i * set;
    p.luma = b;
    p.lumaAlpha = b + kOverlayLumaBytes;
    p.chroma = b + 2 * kOverlayLumaBytes;
    p.chromaAlpha = b + 2 * kOverlayLumaBytes + kOverlayChromaBytes;
  }
  return true;
}

STDMETHODIMP MPGVENC::SetOverlay(const OverlaySettings* settings) {
  CAutoLock lock(&m_streamingLock);
  if (settings == nullptr) {
    m_overlayOn = false;
    return S_OK;
  }
  if (m_motionDetector == nullptr) {
    m_pendingOverlay = OverlayDescription();
    if (!CreateMotionDetector(&m_motionDetector)) {
      m_motionDetector = nullptr;
      return E_FAIL;
    }
  }
  if (!AllocOverlayBuffers()) return E_FAIL;
  const int32_t w = settings->width, h = settings->height;
  // The planes hold at most 704 x 464; an empty bitmap has nothing to show.
  if (w > kOverlayMaxWidth || h > kOverlayMaxHeight || w <= 0 || h <= 0) return E_FAIL;
  if (settings->bitmap == nullptr) return E_POINTER;
  m_overlayOn = true;
  OverlayDescription& d = m_pendingOverlay;
  d.width = w;
  d.height = h;
  d.pitch = w + 16;
  d.x = settings->x;
  d.y = settings->y;
  d.level = std::clamp(settings->level, 0, 255);
  OverlayAnimation& a = m_pendingAnimation;
  a = OverlayAnimation();
  // Tells ApplyOverlay to take over this overlay at the next picture.
  a.pending = 1;
  a.flags = settings->flags;
  a.startTime = settings->startTime;
  a.endTime = settings->endTime;
  const int32_t rate100 = static_cast<int32_t>(100.0 * kFrameRates[m_frameRateIndex].rate);
  if (a.flags & kOverlayMoves) {
    // The distance runs from the starting position to the far edge of the picture, so an overlay
    // that starts exactly on that edge gets a step of 0.
    a.horizontalStep = OverlayStep(static_cast<int64_t>(m_pictureWidth) - d.x, settings->horizontalSpeed, rate100);
    a.verticalStep = OverlayStep(static_cast<int64_t>(m_pictureHeight) - d.y, settings->verticalSpeed, rate100);
  }
  // A level of 55 with speed 50 at 25 pictures a second gives 200 * 50 * 256 / 2500 = 1024, which
  // is 4 levels a picture.
  if (a.flags & kOverlayFades) a.fadeStep = OverlayStep(255 - d.level, settings->fadeSpeed, rate100);
  // A picture of fields lasts two field periods.
  if (m_fieldInput) {
    a.horizontalStep *= 2;
    a.verticalStep *= 2;
    a.fadeStep *= 2;
  }
  // The source is read with rows of w * 4 bytes, so the bitmap must be 32 bits a pixel without
  // padding between rows.
  MotionDetector::ConvertOverlay(settings->bitmap, m_pendingPlanes.luma, m_pendingPlanes.chroma,
                                 m_pendingPlanes.lumaAlpha, m_pendingPlanes.chromaAlpha, w, h, w * 4, d.pitch, false);
  d.luma = m_pendingPlanes.luma;
  d.chroma = m_pendingPlanes.chroma;
  d.lumaAlpha = m_pendingPlanes.lumaAlpha;
  d.chromaAlpha = m_pendingPlanes.chromaAlpha;
  return S_OK;
}

// The description is copied field by field because its plane pointers must lead to the active set,
// not to the pending one.
void MPGVENC::SnapshotOverlay() {
  m_activeAnimation = m_pendingAnimation;
  m_activeAnimation.pending = 0;
  const OverlayDescription& p = m_pendingOverlay;
  OverlayDescription& a = m_activeOverlay;
  a.width = p.width;
  a.height = p.height;
  a.pitch = p.pitch;
  a.x = p.x;
  a.y = p.y;
  a.level = p.level;
  const size_t lumaBytes = static_cast<size_t>(p.height) * p.pitch;
  // An odd height rounds up: 463 luma rows need 232 chroma rows.
  const size_t chromaBytes = static_cast<size_t>((p.height + 1) >> 1) * p.pitch;
  std::memcpy(m_activePlanes.luma, m_pendingPlanes.luma, lumaBytes);
  std::memcpy(m_activePlanes.chroma, m_pendingPlanes.chroma, chromaBytes);
  std::memcpy(m_activePlanes.lumaAlpha - kAlphaLead, m_pendingPlanes.lumaAlpha - kAlphaLead, kAlphaLead + lumaBytes);
  std::memcpy(m_activePlanes.chromaAlpha - kAlphaLead, m_pendingPlanes.chromaAlpha - kAlphaLead,
              kAlphaLead + chromaBytes);
  a.luma = m_activePlanes.luma;
  a.chroma = m_activePlanes.chroma;
  a.lumaAlpha = m_activePlanes.lumaAlpha;
  a.chromaAlpha = m_activePlanes.chromaAlpha;
}

void MPGVENC::ApplyOverlay(EncoderInputPicture* out) {
  // With the overlay off, out->overlay keeps whatever the caller put there.
  if (!m_overlayOn) return;
  // A new overlay is taken over once, and the step below already applies to its first picture.
  // Each call moves the animation on, so this has to run once a picture.
  if (m_pendingAnimation.pending) {
    m_pendingAnimation.pending = 0;
    SnapshotOverlay();
  }
  OverlayAnimation& an = m_activeAnimation;
  OverlayDescription& d = m_activeOverlay;
  if (an.flags & kOverlayFades) d.level = std::clamp(((d.level << 8) + an.fadeStep) >> 8, 0, 255);
  if (an.flags & kOverlayMoves) {
    const bool wraps = (an.flags & kOverlayWraps) != 0;
    if (an.horizontalStep != 0) {
      // From x = 100 a step of 737 gives (25600 + 737) >> 8 = 102. Clearing the low bit keeps the
      // position even, which suits chroma at half the luma resolution.
      d.x = (((d.x << 8) + an.horizontalStep) >> 8) & ~1;
      // Wrapping happens only past the edge and follows the direction: moving right re-enters at
      // 0, moving left at the picture width. Without the flag the overlay moves on out of the
      // picture.
      if (wraps && d.x > m_pictureWidth && an.horizontalStep > 0) d.x = 0;
      if (wraps && d.x < 0 && an.horizontalStep < 0) d.x = m_pictureWidth;
    }
    if (an.verticalStep != 0) {
      d.y = (((d.y << 8) + an.verticalStep) >> 8) & ~1;
      if (wraps && d.y > m_bufferHeight && an.verticalStep > 0) d.y = 0;
      if (wraps && d.y < 0 && an.verticalStep < 0) d.y = m_bufferHeight;
    }
  }
  // The end time hides the overlay but does not clear m_overlayOn, so the animation goes on
  // stepping unseen.
  const bool ended = (an.flags & kOverlayEnds) && TimeOfPosition(m_positionA) >= an.endTime;
  out->overlay = ended ? nullptr : &m_activeOverlay;
}
