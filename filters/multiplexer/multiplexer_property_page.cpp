/*
 * Carries the container choice between the filter's settings interface and a combo box. OnConnect
 * copies the settings, OnActivate shows the copy, and OnDeactivate or OnApplyChanges reads the
 * list back into it. The filter sees a new choice only when OnApplyChanges hands the copy over.
 * Just word 0 is edited; the other words go back as they were read.
 */
#include "filters/multiplexer/multiplexer_property_page.h"

#include <string>

#include "filters/multiplexer/portable/multiplexer_page_ids.h"
#include "filters/multiplexer/portable/multiplexer_page_model.h"

MultiplexerPropertyPage::MultiplexerPropertyPage(LPUNKNOWN outer)
    : CBasePropertyPage(L"Multiplexer property page", outer, IDD_MULTIPLEXER_PAGE, IDS_MULTIPLEXER_PAGE_TITLE) {}

HRESULT MultiplexerPropertyPage::OnConnect(IUnknown* object) {
  HRESULT hr = object->QueryInterface(IID_IMultiplexerSettings, reinterpret_cast<void**>(&m_settingsInterface));
  if (FAILED(hr)) {
    m_settingsInterface = nullptr;
    return hr;
  }
  m_initialised = false;
  hr = m_settingsInterface->GetSettings(&m_settings);
  if (FAILED(hr)) {
    // The page stays unconnected, so it must not keep the interface either.
    m_settingsInterface->Release();
    m_settingsInterface = nullptr;
  }
  return hr;
}

HRESULT MultiplexerPropertyPage::OnDisconnect() {
  if (m_settingsInterface != nullptr) {
    m_settingsInterface->Release();
    m_settingsInterface = nullptr;
  }
  return S_OK;
}

HRESULT MultiplexerPropertyPage::OnActivate() {
  HWND dialog = Window();
  SendDlgItemMessageW(dialog, IDC_MUX_MODE, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < kMuxModeItemCount; ++i) {
    const std::string name = kMuxModeItems[i];
    const std::wstring text(name.begin(), name.end());
    const LRESULT index = SendDlgItemMessageW(dialog, IDC_MUX_MODE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // The mode index travels as item data, so reading it back does not depend on the position the
    // combo box gave the string.
    SendDlgItemMessageW(dialog, IDC_MUX_MODE, CB_SETITEMDATA, index, i);
  }
  SendDlgItemMessageW(dialog, IDC_MUX_MODE, CB_SETCURSEL, MuxModeSelection(m_settings.words[0]), 0);
  // Set last, so that WM_COMMAND messages arriving while the list is being filled do not mark the
  // page dirty.
  m_initialised = true;
  return S_OK;
}

HRESULT MultiplexerPropertyPage::OnDeactivate() {
  m_initialised = false;
  ReadSelection();
  return S_OK;
}

void MultiplexerPropertyPage::ReadSelection() {
  HWND dialog = Window();
  const LRESULT selection = SendDlgItemMessageW(dialog, IDC_MUX_MODE, CB_GETCURSEL, 0, 0);
  // With nothing selected there is no item to query, so CB_ERR itself is passed on, together with
  // the word held so far.
  const LRESULT data = selection == CB_ERR ? CB_ERR : SendDlgItemMessageW(dialog, IDC_MUX_MODE, CB_GETITEMDATA, selection, 0);
  m_settings.words[0] = MuxPageIndexFromSelection(static_cast<int>(data), m_settings.words[0]);
}

HRESULT MultiplexerPropertyPage::OnApplyChanges() {
  if (m_settingsInterface == nullptr) return S_FALSE;
  // Without its dialog the page applies the choice it kept when it was last deactivated.
  if (Window() != nullptr) ReadSelection();
  return m_settingsInterface->SetSettings(&m_settings);
}

INT_PTR MultiplexerPropertyPage::OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && m_initialised) {
    SetDirty();
    return TRUE;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, message, wParam, lParam);
}
