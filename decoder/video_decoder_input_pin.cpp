// "Video In": the types it takes and what it reads from their format blocks, the rate-change
// property, pushed captions, and the stream events it passes to both outputs.
#include "decoder/video_decoder_filter.h"

#include <ks.h>
#include <ksproxy.h>
#include <vfwmsgs.h>

#include <cstddef>

#include "include/com/guids.h"
#include "module/portable/reduce_fraction.h"

namespace {

const GUID kMediaTypeMpeg2Pack = MakeGuid(0x36523B13, 0x8EE5, 0x11D1, 0x8C, 0xA3, 0x00, 0x60, 0xB0, 0x57, 0x66, 0x4A);
const GUID kMediaTypeMpeg2Pes = MakeGuid(0xE06D8020, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);
const GUID kFormatMpeg2Video = MakeGuid(0xE06D80E3, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);
const GUID kFormatMpegVideo = MakeGuid(0x05589F82, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
const GUID kFormatVideoInfo = MakeGuid(0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
const GUID kFormatVideoInfo2 = MakeGuid(0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
// AM_KSPROPSETID_TSRateChange and its properties.
constexpr DWORD kRateSimpleChange = 1, kRateExactChange = 2, kRateMaxFullDataRate = 3;
// The LONG is followed by four bytes of padding, because the 64-bit time gives the struct 8-byte
// alignment. Its size, which Set demands as a minimum, is therefore 16 and not 12.
struct RateChangeRecord {  // AM_SimpleRateChange and AM_ExactRateChange alike
  REFERENCE_TIME time;
  LONG rate;
};
const GUID kRateChangeSet = MakeGuid(0xA503C5C0, 0x1D1D, 0x11D1, 0xAD, 0x80, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);

// Where the sequence header lies in the two MPEG format blocks: MPEG2VIDEOINFO has five words
// behind its VIDEOINFOHEADER2 (dwStartTimeCode, cbSequenceHeader, dwProfile, dwLevel, dwFlags),
// MPEG1VIDEOINFO two behind its VIDEOINFOHEADER.
constexpr ULONG kMpeg2SequenceHeaderOffset = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
constexpr ULONG kMpeg1SequenceHeaderOffset = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
// 112 bytes of VIDEOINFOHEADER2 plus 5 * 4 make 132, and 88 bytes of VIDEOINFOHEADER plus 2 * 4
// make 96. CheckInputType and SequenceHeader use these offsets as the smallest valid block size,
// so a change in struct packing has to stop the build.
static_assert(kMpeg2SequenceHeaderOffset == 132, "MPEG2VIDEOINFO layout");
static_assert(kMpeg1SequenceHeaderOffset == 96, "MPEG1VIDEOINFO layout");

// Frame periods in 100 ns units, indexed by the frame rate code of an MPEG sequence header; code 4
// (29.97 Hz) gives 333667. Entry 0 is a placeholder, so callers check for 1 to 8 before indexing.
const REFERENCE_TIME kFrameRatePeriods[9] = {0,      417083, 416667, 400000, 333667,
                                             333333, 200000, 166833, 166667};

// The sequence header bytes a format block carries, bounded by the block.
const BYTE* SequenceHeader(const CMediaType& type, ULONG* length) {
  *length = 0;
  ULONG offset, declared;
  if (type.formattype == kFormatMpeg2Video && type.cbFormat >= kMpeg2SequenceHeaderOffset) {
    offset = kMpeg2SequenceHeaderOffset;
    declared = reinterpret_cast<const MPEG2VIDEOINFO*>(type.pbFormat)->cbSequenceHeader;
  } else if (type.formattype == kFormatMpegVideo && type.cbFormat >= kMpeg1SequenceHeaderOffset) {
    offset = kMpeg1SequenceHeaderOffset;
    declared = reinterpret_cast<const MPEG1VIDEOINFO*>(type.pbFormat)->cbSequenceHeader;
  } else {
    return nullptr;
  }
  // Cannot wrap, since both branches above made sure that cbFormat reaches the offset. A block of
  // 140 bytes with the header at 132 that declares 150 bytes yields a length of 8.
  const ULONG available = type.cbFormat - offset;
  *length = declared < available ? declared : available;
  return type.pbFormat + offset;
}

// H.264 as the FourCC "H264" or as {8D2D71CB-243F-45E3-B2D8-5FD7967EC09B}.
const GUID kSubtypeH264FourCc = MakeGuid(0x34363248, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
const GUID kSubtypeH264 = MakeGuid(0x8D2D71CB, 0x243F, 0x45E3, 0xB2, 0xD8, 0x5F, 0xD7, 0x96, 0x7E, 0xC0, 0x9B);
bool IsH264Subtype(const GUID& subtype) { return subtype == kSubtypeH264FourCc || subtype == kSubtypeH264; }

bool IsAcceptedSubtype(const GUID& subtype) {
  return subtype == PrivateStreamSubtype || subtype == kSubtypeMpeg2Video ||
         subtype == kSubtypeMpeg1Payload || IsH264Subtype(subtype);
}

}  // namespace

// The sequence header of a type, for the parser (declared in the filter's streaming part).
const BYTE* InputSequenceHeader(const CMediaType& type, ULONG* length) { return SequenceHeader(type, length); }

// ---------------------------------------------------------------------------------------------
// Caption ring

void PushedCaptionRing::Push(WORD pair, const LONGLONG* time) {
  // PopDue answers 0 for "nothing due", so a stored zero pair could not be told from an empty
  // ring.
  if (pair == 0) return;
  CAutoLock lock(&m_lock);
  Entry& e = m_entries[m_write];
  // The pair takes the low 16 bits, which leaves bit 31 free to mark an entry that has a time; a
  // time of 0 thus stays distinct from no time.
  e.pair = pair | (time ? 0x80000000u : 0);
  e.time = time ? *time : 0;
  m_write = (m_write + 1) % kEntries;
  // Equal indices mean empty, so one slot stays unused and the ring holds kEntries - 1 pairs. With
  // m_read at 0 and a write into the last slot, m_write wraps to 0 and m_read moves on to 1,
  // dropping the pair in slot 0.
  if (m_write == m_read) m_read = (m_read + 1) % kEntries;  // full: the oldest is lost
}

// Takes the oldest pair if it is due, else returns 0 and leaves it queued. Only the head is looked
// at, so pairs leave in the order they were pushed, and an untimed pair waits behind a timed one
// that is not due yet.
WORD PushedCaptionRing::PopDue(const LONGLONG* time, LONGLONG* lateness) {
  CAutoLock lock(&m_lock);
  *lateness = 0;
  if (m_read == m_write) return 0;
  const Entry& e = m_entries[m_read];
  const bool timed = (e.pair & 0x80000000u) != 0;
  if (timed) {
    // A timed pair may leave up to 10000 units early: at *time 1000000 an entry for 1005000 goes
    // out with *lateness 5000. The value is positive for a pair ahead of the time and negative for
    // one behind it. Without a current time, a timed head stays where it is.
    if (time == nullptr || e.time > *time + 10000) return 0;
    *lateness = e.time - *time;
  }
  m_read = (m_read + 1) % kEntries;
  // The cast drops the bit 31 mark along with the upper half.
  return static_cast<WORD>(e.pair);
}

void PushedCaptionRing::Clear() {
  CAutoLock lock(&m_lock);
  m_read = m_write = 0;
}

// ---------------------------------------------------------------------------------------------

VideoDecoderInputPin::VideoDecoderInputPin(VideoDecoderFilter* filter, HRESULT* phr)
    : CBaseInputPin(L"Video Decoder input pin", filter, filter->FilterLock(), phr, L"Video In"),
      m_pDecoder(filter) {}

STDMETHODIMP VideoDecoderInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  if (riid == IID_ICaptionInput) return GetInterface(static_cast<ICaptionInput*>(this), ppv);
  return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT VideoDecoderInputPin::CheckMediaType(const CMediaType* type) {
  return m_pDecoder->CheckInputType(type);
}

// The filter reads the format only once the base class has accepted the type, so a refused type
// leaves the filter's picture size and period alone.
HRESULT VideoDecoderInputPin::SetMediaType(const CMediaType* type) {
  HRESULT hr = CBaseInputPin::SetMediaType(type);
  if (SUCCEEDED(hr)) m_pDecoder->SetInputFormat(*type);
  return hr;
}

// The streaming lock is held for the whole decode, which keeps end of stream and parser resets out
// of a running picture. The base class answers S_OK only for a sample that is to be processed;
// other results, such as S_FALSE during a flush, go back upstream without decoding.
STDMETHODIMP VideoDecoderInputPin::Receive(IMediaSample* sample) {
  CAutoLock streaming(m_pDecoder->StreamingLock());
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr == S_OK) hr = m_pDecoder->ProcessSample(sample);
  return hr;
}

// Waiting for the streaming lock lets a sample still being decoded finish first, so its pictures
// go out ahead of the end of stream.
STDMETHODIMP VideoDecoderInputPin::EndOfStream() {
  CAutoLock streaming(m_pDecoder->StreamingLock());
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pDecoder->DeliverEndOfStreamOutputs();
}

// Takes the filter lock only: the streaming thread may hold the streaming lock while blocked in a
// downstream call, and waiting for it here could deadlock. The pin is marked as flushing first, so
// that new samples are refused by the time the outputs pass the flush on and free that thread.
STDMETHODIMP VideoDecoderInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  CBaseInputPin::BeginFlush();
  return m_pDecoder->DeliverBeginFlushOutputs();
}

// The reverse order of BeginFlush: the outputs leave the flush and the old captions go while this
// pin still refuses samples. Ending the base class's flush earlier would let a new sample meet
// captions from before the flush.
STDMETHODIMP VideoDecoderInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = m_pDecoder->EndFlushOutputs();
  m_captions.Clear();
  CBaseInputPin::EndFlush();
  return hr;
}

STDMETHODIMP VideoDecoderInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return m_pDecoder->DeliverNewSegmentOutputs(start, stop, rate);
}

// ---------------------------------------------------------------------------------------------
// IKsPropertySet

STDMETHODIMP VideoDecoderInputPin::Set(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data,
                                       DWORD dataLength) {
  if (set != kRateChangeSet) return E_PROP_SET_UNSUPPORTED;
  if (id != kRateSimpleChange && id != kRateExactChange) return E_PROP_ID_UNSUPPORTED;
  // Both records are {REFERENCE_TIME; LONG}.
  if (data == nullptr) return E_POINTER;
  if (dataLength < sizeof(RateChangeRecord)) return E_INVALIDARG;
  // Data longer than the record is accepted and the excess ignored.
  const RateChangeRecord* record = static_cast<const RateChangeRecord*>(data);
  if (id == kRateSimpleChange) return m_pDecoder->ChangePlaybackRate(record->time, record->rate);
  return m_pDecoder->SetPlaybackRateExact(record->time, record->rate);
}

STDMETHODIMP VideoDecoderInputPin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data,
                                       DWORD dataLength, DWORD* returned) {
  if (set != kRateChangeSet) return E_PROP_SET_UNSUPPORTED;
  if (id == kRateSimpleChange || id == kRateExactChange) return S_OK;
  if (id != kRateMaxFullDataRate) return E_PROP_ID_UNSUPPORTED;
  if (data == nullptr || returned == nullptr) return E_POINTER;
  if (dataLength < sizeof(LONG)) return E_INVALIDARG;
  *static_cast<LONG*>(data) = 2500;
  *returned = sizeof(LONG);
  return S_OK;
}

STDMETHODIMP VideoDecoderInputPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  // Tested before the pointer, so a caller probing for another property set gets that answer even
  // with a null support pointer.
  if (set != kRateChangeSet) return E_PROP_SET_UNSUPPORTED;
  CheckPointer(support, E_POINTER);
  if (id == kRateSimpleChange || id == kRateExactChange) {
    *support = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
  } else if (id == kRateMaxFullDataRate) {
    *support = KSPROPERTY_SUPPORT_GET;
  } else {
    return E_PROP_ID_UNSUPPORTED;
  }
  return S_OK;
}

// The ring has its own lock, so this needs neither the filter lock nor the streaming lock. S_OK is
// also the answer for a zero pair, which the ring drops.
STDMETHODIMP VideoDecoderInputPin::PushCaptionPair(WORD pair, const LONGLONG* time) {
  m_captions.Push(pair, time);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The filter's input types

bool VideoDecoderFilter::IsMpeg4Input() const { return false; }
// The connection is tested first because the pin's current type describes the input only while it
// is connected.
bool VideoDecoderFilter::IsH264Input() const {
  return m_pInput && m_pInput->IsConnected() && IsH264Subtype(m_pInput->CurrentMediaType().subtype);
}

// Checks major type, subtype and then the format block. A type that passes has a block at least as
// long as the fixed part SetInputFormat reads; the sequence header itself may be absent or cut
// short, as SequenceHeader bounds it.
HRESULT VideoDecoderFilter::CheckInputType(const CMediaType* type) const {
  if (type == nullptr) return E_POINTER;
  if (type->majortype != kMediaTypeVideo && type->majortype != kMediaTypeMpeg2Pack &&
      type->majortype != kMediaTypeMpeg2Pes) {
    return E_INVALIDARG;
  }
  // MPEG-4 part 2 is refused until the filter feeds its parser, so intelligent connect tries
  // other decoders for it.
  if (!IsAcceptedSubtype(type->subtype)) return E_INVALIDARG;
  // The block must hold the header SetInputFormat reads.
  if (type->pbFormat == nullptr) return E_INVALIDARG;
  if (type->formattype == kFormatMpeg2Video) {
    if (type->cbFormat < kMpeg2SequenceHeaderOffset) return E_INVALIDARG;
  } else if (type->formattype == kFormatMpegVideo) {
    if (type->cbFormat < kMpeg1SequenceHeaderOffset) return E_INVALIDARG;
  } else if (type->formattype == kFormatVideoInfo) {
    if (type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

// Works out size, aspect ratio and frame period in locals, falling back step by step where the
// block is silent or out of range, and stores them together at the end under m_valueLock.
void VideoDecoderFilter::SetInputFormat(const CMediaType& type) {
  if (type.majortype == kMediaTypeMpeg2Pack) {
    m_inputStreamKind = 2;
  } else if (type.majortype == kMediaTypeMpeg2Pes) {
    m_inputStreamKind = 1;
  } else {
    m_inputStreamKind = 0;
  }
  int32_t width = 0, height = 0, displayWidth = 0, displayHeight = 0;
  int32_t aspectX = 0, aspectY = 0;
  // The current period is the last resort: a block with neither a frame time nor a usable rate
  // code leaves it unchanged.
  REFERENCE_TIME period = m_framePeriod;
  ULONG headerLength = 0;
  const BYTE* header = SequenceHeader(type, &headerLength);
  // Bytes 4 to 7 are read below, so a shorter header counts as none.
  if (headerLength < 8) header = nullptr;
  const bool mpegFormat = type.formattype == kFormatMpeg2Video || type.formattype == kFormatMpegVideo;
  if ((type.formattype == kFormatMpeg2Video || type.formattype == kFormatVideoInfo2) &&
      type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    const VIDEOINFOHEADER2* v = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
    width = v->bmiHeader.biWidth;
    // A negative biHeight marks a top-down image; only its magnitude matters here.
    height = v->bmiHeader.biHeight < 0 ? -v->bmiHeader.biHeight : v->bmiHeader.biHeight;
    displayWidth = v->rcTarget.right;
    displayHeight = v->rcTarget.bottom;
    // An X too large for int32_t turns negative in the cast and is then caught by the aspectX < 1
    // fallback below.
    if (v->dwPictAspectRatioX != 0 && static_cast<LONG>(v->dwPictAspectRatioY) > 0) {
      aspectX = static_cast<int32_t>(v->dwPictAspectRatioX);
      aspectY = static_cast<int32_t>(v->dwPictAspectRatioY);
    }
    if (header && type.formattype == kFormatMpeg2Video) {
      const int code = header[7] & 15;
      if (code >= 1 && code <= 8) period = kFrameRatePeriods[code];
      // An implausible size in the block gives way to the two 12-bit fields of the sequence
      // header: bytes 4 to 6 of 2D 01 E0 give 0x2D0 by 0x1E0, or 720 x 480.
      if (width == 0 || width > 4096 || height == 0 || height > 2048) {
        width = displayWidth = header[4] << 4 | header[5] >> 4;
        height = displayHeight = (header[5] & 15) << 8 | header[6];
      }
    }
    // The block's own frame time overrides the header's rate code. The doubling that follows
    // applies to either source unless m_fromStream is set: 200000 becomes 400000, while 333667
    // stays.
    if (v->AvgTimePerFrame > 0) period = v->AvgTimePerFrame;
    // A period this short is a field period.
    if (!m_fromStream && period < 250000) period *= 2;
  } else if (type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    width = v->bmiHeader.biWidth;
    height = v->bmiHeader.biHeight < 0 ? -v->bmiHeader.biHeight : v->bmiHeader.biHeight;
    displayWidth = v->rcTarget.right;
    displayHeight = v->rcTarget.bottom;
    // Pels per meter carry the pixel aspect ratio in units of 1/16.
    aspectX = static_cast<int32_t>((int64_t{v->bmiHeader.biYPelsPerMeter} * width + 8) >> 4);
    // Each side is scaled by the other axis's density, since denser pixels are narrower. The
    // product is 64-bit to avoid overflow, and the 8 rounds the division by 16. With 16 in both
    // fields, 720 x 480 stays 720:480; with 0 in both, the results are 0 and the fallback below
    // applies.
    aspectY = static_cast<int32_t>((int64_t{v->bmiHeader.biXPelsPerMeter} * height + 8) >> 4);
    if (v->AvgTimePerFrame > 0) {
      period = v->AvgTimePerFrame;
    } else if (header && type.formattype == kFormatMpegVideo) {
      const int code = header[7] & 15;
      if (code >= 1 && code <= 8) period = kFrameRatePeriods[code];
    }
  }
  // Without a usable ratio, MPEG formats are taken as 16:9 from 720 lines up and 4:3 below that,
  // while other formats are given square pixels.
  if (aspectX < 1 || aspectY < 1) {
    if (mpegFormat) {
      aspectX = height >= 720 ? 16 : 4;
      aspectY = height >= 720 ? 9 : 3;
    } else {
      aspectX = width;
      aspectY = height;
    }
  }
  // Still reached when a non-MPEG block has no width or height; it ensures that ReduceFraction
  // gets two positive numbers.
  if (aspectX < 1 || aspectY < 1) {
    aspectX = 4;
    aspectY = 3;
  }
  ReduceFraction(&aspectX, &aspectY);
  // Rounds up to whole 16-pixel macroblocks, so 1080 lines become 1088. The clamps below turn a
  // missing size of 0 into 16 and cap the picture at 4096 x 2048.
  int32_t alignedWidth = (width + 15) & ~15, alignedHeight = (height + 15) & ~15;
  alignedWidth = alignedWidth < 16 ? 16 : alignedWidth > 4096 ? 4096 : alignedWidth;
  alignedHeight = alignedHeight < 16 ? 16 : alignedHeight > 2048 ? 2048 : alignedHeight;
  // An empty or oversized target rectangle means the whole aligned picture is shown. A bottom of
  // 1080 within 1088 lines is kept, which hides the eight padding lines.
  if (displayWidth < 1 || displayWidth > alignedWidth) displayWidth = alignedWidth;
  if (displayHeight < 1 || displayHeight > alignedHeight) displayHeight = alignedHeight;
  // Taken only for the stores, so a reader holding this lock sees the size, aspect and period of
  // one format and not a mixture of two.
  CAutoLock values(&m_valueLock);
  m_alignedWidth = alignedWidth;
  m_alignedHeight = alignedHeight;
  m_displayWidth = displayWidth;
  m_displayHeight = displayHeight;
  m_aspectX = aspectX;
  m_aspectY = aspectY;
  m_framePeriod = period;
}
