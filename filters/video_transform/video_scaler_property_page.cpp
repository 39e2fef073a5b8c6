#include "filters/video_transform/video_scaler_property_page.h"

#include <string>

#include "filters/video_transform/portable/video_scaler_page_ids.h"
#include "module/portable/number_text.h"

namespace {

const wchar_t* const kWidths[] = {L"0 (Auto)", L"320", L"352", L"480", L"640", L"704", L"720"};
const wchar_t* const kHeights[] = {L"0 (Auto)", L"240", L"288", L"480", L"576"};

template <size_t N>
void Fill(HWND dialog, int id, const wchar_t* const (&items)[N], LONG value) {
  SendDlgItemMessageW(dialog, id, CB_RESETCONTENT, 0, 0);
  for (const wchar_t* item : items) SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  SetDlgItemTextW(dialog, id, std::to_wstring(value).c_str());
}

// The field's leading number ("0 (Auto)" is 0), as unsigned.
LONG ReadField(HWND dialog, int id) {
  wchar_t text[64] = {};
  GetDlgItemTextW(dialog, id, text, 64);
  std::string narrow;
  for (const wchar_t* c = text; *c; ++c) narrow.push_back(*c < 128 ? static_cast<char>(*c) : '?');
  return static_cast<LONG>(ParseUnsignedNumber(narrow));
}

}  // namespace

VideoScalerPropertyPage::VideoScalerPropertyPage(LPUNKNOWN outer)
    : CBasePropertyPage(L"Video Scaler property page", outer, IDD_VIDEO_SCALER_PAGE, IDS_VIDEO_SCALER_PAGE_TITLE) {}

HRESULT VideoScalerPropertyPage::OnConnect(IUnknown* object) {
  HRESULT hr = object->QueryInterface(IID_IVideoScalerProperties, reinterpret_cast<void**>(&m_properties));
  if (FAILED(hr)) {
    m_properties = nullptr;
    return hr;
  }
  m_active = false;
  hr = m_properties->GetSize(&m_record);
  if (FAILED(hr)) {
    // The page stays unconnected, so it must not keep the interface either.
    m_properties->Release();
    m_properties = nullptr;
  }
  return hr;
}

HRESULT VideoScalerPropertyPage::OnDisconnect() {
  if (m_properties == nullptr) return E_UNEXPECTED;
  m_properties->Release();
  m_properties = nullptr;
  return S_OK;
}

HRESULT VideoScalerPropertyPage::OnActivate() {
  if (m_properties != nullptr) {
    HWND dialog = Window();
    Fill(dialog, IDC_SCALER_WIDTH, kWidths, m_record.width);
    Fill(dialog, IDC_SCALER_HEIGHT, kHeights, m_record.height);
  }
  m_active = true;
  return S_OK;
}

HRESULT VideoScalerPropertyPage::OnDeactivate() {
  m_active = false;
  if (m_properties != nullptr) ReadFields();
  return S_OK;
}

void VideoScalerPropertyPage::ReadFields() {
  HWND dialog = Window();
  m_record.width = ReadField(dialog, IDC_SCALER_WIDTH);
  m_record.height = ReadField(dialog, IDC_SCALER_HEIGHT);
}

// The filter's refusal (a size outside 16-4096, or any size while the graph runs) is the
// result, so that the page stays dirty and the edit is not lost.
HRESULT VideoScalerPropertyPage::OnApplyChanges() {
  if (m_properties == nullptr) return E_UNEXPECTED;
  // Without its dialog the page applies the sizes it kept when it was last deactivated.
  if (m_active && Window() != nullptr) ReadFields();
  return m_properties->SetSize(&m_record);
}

INT_PTR VideoScalerPropertyPage::OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && m_active) {
    SetDirty();
    return TRUE;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, message, wParam, lParam);
}
