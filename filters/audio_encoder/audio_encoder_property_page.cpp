/*
 * Carries an audio encoder's settings between the object that owns them and a dialog. OnConnect
 * takes the settings interface and loads the record; OnActivate shows it in the controls,
 * OnDeactivate reads them back, and OnApplyChanges hands the record to the interface. m_record is
 * the meeting point, so edits outlive the dialog window being hidden. m_active tells whether the
 * controls hold the current values: it gates the dirty mark and decides whether applying must read
 * the controls first.
 */
#include "filters/audio_encoder/audio_encoder_property_page.h"

#include <commctrl.h>

#include <cstring>
#include <string>

#include "filters/audio_encoder/portable/audio_encoder_page_ids.h"
#include "filters/audio_encoder/portable/audio_encoder_page_model.h"

namespace {

// Widens char by char with no code page, so the result is right for ASCII text only.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Empties the list first, so activating the page again does not add the items twice. The reset
// also drops the selection and edit text, which is why FillControls sets those after filling.
void FillList(HWND dialog, int id, const char* const* items, int count) {
  SendDlgItemMessageW(dialog, id, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < count; ++i)
    SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(items[i]).c_str()));
}

}  // namespace

AudioEncoderPropertyPage::AudioEncoderPropertyPage(LPUNKNOWN outer)
    : CBasePropertyPage(L"Audio Encoder property page", outer, IDD_AUDIO_ENCODER_PAGE,
                        IDS_AUDIO_ENCODER_PAGE_TITLE) {
  // The union starts as zeros, so m_record has defined contents before OnConnect loads it.
  std::memset(m_area, 0, sizeof m_area);
}

HRESULT AudioEncoderPropertyPage::OnConnect(IUnknown* object) {
  m_active = false;
  // A successful query adds a reference that this page owns until OnDisconnect, or until the
  // failure path below releases it.
  HRESULT hr = object->QueryInterface(IID_IAudioEncoderPageSettings, reinterpret_cast<void**>(&m_settingsInterface));
  if (FAILED(hr)) {
    // OnDisconnect and OnApplyChanges test this pointer for null, so a failed query must leave
    // nothing in it.
    m_settingsInterface = nullptr;
    return hr;
  }
  hr = m_settingsInterface->GetPageSettings(m_area);
  if (FAILED(hr)) {
    // The page stays unconnected, so it must not keep the interface either.
    m_settingsInterface->Release();
    m_settingsInterface = nullptr;
  }
  return hr;
}

HRESULT AudioEncoderPropertyPage::OnDisconnect() {
  if (m_settingsInterface != nullptr) {
    m_settingsInterface->Release();
    m_settingsInterface = nullptr;
  }
  return S_OK;
}

HRESULT AudioEncoderPropertyPage::OnActivate() {
  FillControls();
  // Set after the controls are filled: notifications raised during filling find the flag false and
  // do not mark the page dirty.
  m_active = true;
  return S_OK;
}

HRESULT AudioEncoderPropertyPage::OnDeactivate() {
  // The controls must be read while the dialog still exists; afterwards m_record is the sole
  // holder of the edits.
  ReadControls();
  m_active = false;
  return S_OK;
}

HRESULT AudioEncoderPropertyPage::OnApplyChanges() {
  if (m_settingsInterface == nullptr) return E_UNEXPECTED;
  // A page that is not shown applies the edits its record kept when it was last deactivated.
  if (m_active) ReadControls();
  // A reconnection the filter could not make is the frame's to hear; the page stays dirty.
  return m_settingsInterface->SetPageSettings(&m_record);
}

void AudioEncoderPropertyPage::FillControls() {
  HWND dialog = Window();
  const AudioEncoderPageControls c = ControlsFromPageRecord(m_record);
  FillList(dialog, IDC_AE_FORMAT, kAudioFormatItems, kAudioFormatItemCount);
  SendDlgItemMessageW(dialog, IDC_AE_FORMAT, CB_SETCURSEL, c.formatIndex, 0);
  FillList(dialog, IDC_AE_CHANNELS, kChannelItems, kChannelItemCount);
  SendDlgItemMessageW(dialog, IDC_AE_CHANNELS, CB_SETCURSEL, c.channelIndex, 0);
  FillList(dialog, IDC_AE_SAMPLE_RATE, kSampleRateItems, kSampleRateItemCount);
  SetDlgItemTextW(dialog, IDC_AE_SAMPLE_RATE, Widen(c.sampleRateText).c_str());
  CheckDlgButton(dialog, IDC_AE_BITRATE_ENABLED, c.bitrateEnabled ? BST_CHECKED : BST_UNCHECKED);
  // The range goes in before the position, because a trackbar limits a position to its current
  // range. Positions run from 0 to kBitrateSteps - 1.
  SendDlgItemMessageW(dialog, IDC_AE_BITRATE, TBM_SETRANGE, FALSE, MAKELPARAM(0, kBitrateSteps - 1));
  SendDlgItemMessageW(dialog, IDC_AE_BITRATE, TBM_SETTICFREQ, 1, 0);
  SendDlgItemMessageW(dialog, IDC_AE_BITRATE, TBM_SETPAGESIZE, 0, 2);
  SendDlgItemMessageW(dialog, IDC_AE_BITRATE, TBM_SETLINESIZE, 0, 1);
  SendDlgItemMessageW(dialog, IDC_AE_BITRATE, TBM_SETPOS, TRUE, c.bitratePosition);
  // Comes last because it reads the check box and slider position back from the controls set
  // above.
  UpdateSliderControls();
}

void AudioEncoderPropertyPage::ReadControls() {
  HWND dialog = Window();
  AudioEncoderPageControls c;
  // With nothing selected CB_GETCURSEL gives CB_ERR, so the index handed to the page model can be
  // -1.
  c.formatIndex = static_cast<int>(SendDlgItemMessageW(dialog, IDC_AE_FORMAT, CB_GETCURSEL, 0, 0));
  c.channelIndex = static_cast<int>(SendDlgItemMessageW(dialog, IDC_AE_CHANNELS, CB_GETCURSEL, 0, 0));
  wchar_t text[32] = {};
  GetDlgItemTextW(dialog, IDC_AE_SAMPLE_RATE, text, 32);
  // The sample rate is free text, cut to 31 characters by the buffer. A character outside ASCII
  // becomes '?' rather than being truncated to some other, valid-looking char.
  for (const wchar_t* ch = text; *ch; ++ch) c.sampleRateText.push_back(*ch < 128 ? static_cast<char>(*ch) : '?');
  c.bitrateEnabled = IsDlgButtonChecked(dialog, IDC_AE_BITRATE_ENABLED) == BST_CHECKED;
  c.bitratePosition = static_cast<int>(SendDlgItemMessageW(dialog, IDC_AE_BITRATE, TBM_GETPOS, 0, 0));
  m_record = PageRecordFromControls(c, m_record);
}

// Greys the slider and its label to match the check box. When the box is clear the label keeps its
// last text, and checking it again refreshes the label from the slider.
void AudioEncoderPropertyPage::UpdateSliderControls() {
  HWND dialog = Window();
  const bool enabled = IsDlgButtonChecked(dialog, IDC_AE_BITRATE_ENABLED) == BST_CHECKED;
  EnableWindow(GetDlgItem(dialog, IDC_AE_BITRATE), enabled);
  EnableWindow(GetDlgItem(dialog, IDC_AE_BITRATE_TEXT), enabled);
  if (enabled) {
    const int position = static_cast<int>(SendDlgItemMessageW(dialog, IDC_AE_BITRATE, TBM_GETPOS, 0, 0));
    SetDlgItemTextW(dialog, IDC_AE_BITRATE_TEXT, Widen(BitrateLabel(position)).c_str());
  }
}

INT_PTR AudioEncoderPropertyPage::OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (m_active) {
        // The check box also changes which controls are enabled; other commands just mark the page
        // dirty.
        if (LOWORD(wParam) == IDC_AE_BITRATE_ENABLED && HIWORD(wParam) == BN_CLICKED) UpdateSliderControls();
        SetDirty();
      }
      return TRUE;
    case WM_HSCROLL:
      if (m_active) {
        // Dragging updates the label continuously, while the page turns dirty once, at the end of
        // the movement. The message then still goes on to the base class.
        if (LOWORD(wParam) == TB_ENDTRACK) {
          SetDirty();
        } else {
          UpdateSliderControls();
        }
      }
      break;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, message, wParam, lParam);
}
