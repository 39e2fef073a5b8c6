/*
 * Answers configuration queries by handing them to the portable recommendation and parameter
 * functions and turning their result codes into HRESULTs. The object keeps one configuration
 * record: SetConfig merges the caller's record into it and offers the translation to the filter
 * before storing it, GetConfig copies it out, and GetCodedSize falls back on it. Capture formats
 * are handed out through a separate COM enumerator that has its own reference count and read
 * position.
 */
#include "filters/video_encoder/encoder_config.h"

#include <new>

#include "filters/video_encoder/portable/capture_formats.h"
#include "filters/video_encoder/portable/config_recommendation.h"
#include "filters/video_encoder/portable/encoder_config_parameters.h"
#include "include/com/video_encoder_interfaces.h"
#include "module/portable/cpu_features.h"

namespace {

// The capture formats one at a time; it keeps the filter (the owner's controlling unknown) alive.
class EncoderFormatEnumerator final : public IEnumEncoderFormats {
 public:
  EncoderFormatEnumerator(IUnknown* owner, int32_t selector, int64_t position)
      : m_owner(owner), m_selector(selector), m_position(position) {
    m_owner->AddRef();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IEnumEncoderFormats || riid == IID_IUnknown) {
      *ppv = static_cast<IEnumEncoderFormats*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&m_ref);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  STDMETHODIMP Next(ULONG count, EncoderFormatRecord* records, ULONG* fetched) override {
    if (records == nullptr) return E_POINTER;
    // Without a fetched count the caller could not tell how many of several records were filled,
    // so null is accepted only for a request of at most one.
    if (fetched == nullptr && count > 1) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count) {
      const EncoderFormatRecord* r = EnumeratedCaptureFormat(m_selector, m_position++);
      if (r == nullptr) break;
      records[n++] = *r;
    }
    if (fetched) *fetched = n;
    // S_FALSE marks a short read: the first n records are valid and the rest are left untouched.
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    m_position += count;
    // Success depends on the last position skipped, not on the next one. With twelve formats,
    // Skip(12) from the start tests position 11 and gives S_OK although nothing is left, while
    // Skip(13) tests position 12 and gives S_FALSE.
    return EnumeratedCaptureFormat(m_selector, m_position - 1) != nullptr ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumEncoderFormats** out) override {
    // The copy continues from the current position and takes its own reference on the owner, so
    // either enumerator may be released first.
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) EncoderFormatEnumerator(m_owner, m_selector, m_position);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Private, so the object can only end through Release, which also gives back the reference taken
  // on the owner.
  ~EncoderFormatEnumerator() { m_owner->Release(); }
  IUnknown* const m_owner;
  const int32_t m_selector;
  int64_t m_position;
  // Starts at one: the reference belongs to whoever receives the new object, so EnumFormats and
  // Clone do not call AddRef.
  volatile LONG m_ref = 1;
};

}  // namespace

// The clock speed is read once here, and every later recommendation uses the same figure.
EncoderConfig::EncoderConfig(LPUNKNOWN outer) : CUnknown(L"Encoder configuration", outer), m_mhz(GetCpuMhz()) {}

STDMETHODIMP EncoderConfig::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IEncoderConfig) return GetInterface(static_cast<IEncoderConfig*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP EncoderConfig::Recommend(const ConfigRequest* request, EncoderConfigRecord* out, SIZE* size,
                                      LONGLONG* period) {
  if (request == nullptr || out == nullptr || size == nullptr || period == nullptr) return E_POINTER;
  Recommendation r;
  // The outputs are written only after success, so a refused request leaves the caller's variables
  // as they were.
  if (RecommendConfig(*request, GetCpuFeatureFlags(), m_mhz, &r) != RecommendResult::kOk) return E_INVALIDARG;
  *out = r.record;
  size->cx = r.width;
  size->cy = r.height;
  *period = r.period;
  return S_OK;
}

STDMETHODIMP EncoderConfig::SetConfig(const EncoderConfigRecord* record) {
  if (record == nullptr) return E_POINTER;
  // The merge goes into a local copy because the filter may still refuse it.
  const EncoderConfigRecord merged = MergeConfigRecord(m_record, *record);
  IVideoEncoderSettings* settings = nullptr;
  // The query goes to the owner, so it reaches the whole aggregate and not just this object. If
  // the settings interface is not available, the merged record is stored without being applied.
  if (SUCCEEDED(GetOwner()->QueryInterface(IID_IVideoEncoderSettings, reinterpret_cast<void**>(&settings)))) {
    const VideoEncoderSettings s = TranslateConfigRecord(merged);
    const HRESULT hr = settings->SetSettings(&s);
    // Released before the result is tested, so the failure return does not leak the reference.
    settings->Release();
    // A refused configuration is not in effect: the record keeps the one that is.
    if (FAILED(hr)) return hr;
  }
  m_record = merged;
  return S_OK;
}

STDMETHODIMP EncoderConfig::GetConfig(EncoderConfigRecord* out) {
  if (out == nullptr) return E_POINTER;
  *out = m_record;
  return S_OK;
}

STDMETHODIMP EncoderConfig::GetCodedSize(const EncoderConfigRecord* record, SIZE inputSize, LONGLONG period,
                                         SIZE* coded, int32_t placement[4]) {
  if (coded == nullptr || placement == nullptr) return E_POINTER;
  CodedPlacement p;
  // A null record asks about the configuration now in effect.
  switch (ComputeConfigCodedSize(record ? *record : m_record, inputSize.cx, inputSize.cy, period, &p)) {
    case CodedSizeResult::kInvalidPeriod: return E_INVALIDARG;
    case CodedSizeResult::kNoEngine: return E_OUTOFMEMORY;
    case CodedSizeResult::kOk: break;
  }
  coded->cx = p.width;
  coded->cy = p.height;
  // The array holds two corners, the offsets first and then the end coordinates; it does not hold
  // a width and height.
  placement[0] = p.offsetX;
  placement[1] = p.offsetY;
  placement[2] = p.endX;
  placement[3] = p.endY;
  return S_OK;
}

STDMETHODIMP EncoderConfig::GetParameterInfo(uint32_t id, ParameterRange* out) {
  return GetParameterRange(id, nullptr, out);
}

STDMETHODIMP EncoderConfig::EnumFormats(int32_t selector, IEnumEncoderFormats** out) {
  if (out == nullptr) return E_POINTER;
  *out = new (std::nothrow) EncoderFormatEnumerator(GetOwner(), selector, 0);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP EncoderConfig::GetParameterRange(uint32_t id, const EncoderConfigRecord* record, ParameterRange* out) {
  if (out == nullptr) return E_POINTER;
  switch (QueryParameterRange(id, record, out)) {
    case ParameterRangeResult::kInvalidId: return E_INVALIDARG;
    case ParameterRangeResult::kUnknownId: return E_NOTIMPL;
    case ParameterRangeResult::kOk: break;
  }
  return S_OK;
}

STDMETHODIMP EncoderConfig::GetAudioConfig(const ConfigRequest* request, AudioConfigRecord* out) {
  if (request == nullptr || out == nullptr) return E_POINTER;
  switch (RecommendAudio(*request, out)) {
    case ProfileAdviceResult::kInvalid: return E_INVALIDARG;
    // No matching profile is a success code, so callers using SUCCEEDED must still compare with
    // S_OK before relying on the record.
    case ProfileAdviceResult::kNoProfile: return S_FALSE;
    case ProfileAdviceResult::kOk: break;
  }
  return S_OK;
}

STDMETHODIMP EncoderConfig::GetMuxConfig(const ConfigRequest* request, MuxConfigRecord* out) {
  if (request == nullptr || out == nullptr) return E_POINTER;
  // Unlike GetAudioConfig, an invalid request is not told apart here: every result other than kOk
  // becomes S_FALSE.
  return RecommendMux(*request, out) == ProfileAdviceResult::kOk ? S_OK : S_FALSE;
}
