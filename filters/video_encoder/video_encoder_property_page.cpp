/*
 * Shows the encoder's settings on a property page and returns the edits through
 * IVideoEncoderSettings. m_settings is the page's working copy: it is loaded on connection, moves
 * to and from the controls through FillControls and ReadControls, and reaches the filter only in
 * OnApplyChanges. The bit-rate sliders hold positions that mean something only together with
 * m_range, so the two must change together. m_active keeps messages that arrive while the controls
 * are being set up from counting as edits.
 */
#include "filters/video_encoder/video_encoder_property_page.h"

#include <commctrl.h>

#include <string>

#include "filters/video_encoder/portable/video_encoder_page_ids.h"
#include "module/portable/number_text.h"

namespace {

// Each char becomes one wide character, which is right only for ASCII text such as the labels used
// here.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Digits and signs are all the pages read from a field.
std::string ControlTextAscii(HWND dialog, int id) {
  // Text beyond 63 characters is cut off, and a failed read leaves an empty string.
  wchar_t text[64] = {};
  GetDlgItemTextW(dialog, id, text, 64);
  std::string ascii;
  for (const wchar_t* c = text; *c; ++c) ascii.push_back(*c < 128 ? static_cast<char>(*c) : '?');
  return ascii;
}

// The entries never change, and a refill happens inside the format list's own notification:
// a list that already holds its entries is left alone.
void FillList(HWND dialog, int id, const char* const* items, int count, const uintptr_t* data = nullptr) {
  if (SendDlgItemMessageW(dialog, id, CB_GETCOUNT, 0, 0) == count) return;
  SendDlgItemMessageW(dialog, id, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < count; ++i) {
    // The returned index is used for the item data, because a sorted list may insert the string
    // somewhere other than at position i. The temporary wide string lives until the message has
    // been handled.
    const LRESULT index =
        SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(items[i]).c_str()));
    if (data != nullptr) SendDlgItemMessageW(dialog, id, CB_SETITEMDATA, index, static_cast<LPARAM>(data[i]));
  }
}

// Gives -1 (CB_ERR) when nothing is selected, and ReadControls passes that on unchanged.
int Selection(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0)); }

void SetTrackbar(HWND dialog, int id, int last, int position) {
  // The range is set before the position, since the control limits a position to its current
  // range. Only the last message asks for a redraw.
  SendDlgItemMessageW(dialog, id, TBM_SETRANGEMIN, FALSE, 0);
  SendDlgItemMessageW(dialog, id, TBM_SETRANGEMAX, FALSE, last);
  SendDlgItemMessageW(dialog, id, TBM_SETPOS, TRUE, position);
}

int TrackbarPosition(HWND dialog, int id) {
  return static_cast<int>(SendDlgItemMessageW(dialog, id, TBM_GETPOS, 0, 0));
}

}  // namespace

VideoEncoderPropertyPage::VideoEncoderPropertyPage(LPUNKNOWN outer)
    : CBasePropertyPage(L"Video Encoder property page", outer, IDD_VIDEO_ENCODER_PAGE,
                        IDS_VIDEO_ENCODER_PAGE_TITLE) {}

HRESULT VideoEncoderPropertyPage::OnConnect(IUnknown* object) {
  m_active = false;
  // A successful query adds a reference, which is held until OnDisconnect.
  HRESULT hr = object->QueryInterface(IID_IVideoEncoderSettings, reinterpret_cast<void**>(&m_settingsInterface));
  if (FAILED(hr)) {
    m_settingsInterface = nullptr;
    return hr;
  }
  hr = m_settingsInterface->GetSettings(&m_settings);
  if (FAILED(hr)) {
    // The page stays unconnected, so it must not keep the interface either.
    m_settingsInterface->Release();
    m_settingsInterface = nullptr;
  }
  return hr;
}

HRESULT VideoEncoderPropertyPage::OnDisconnect() {
  // Clearing the pointer makes a second call harmless and stops the other methods from using a
  // released interface.
  if (m_settingsInterface != nullptr) {
    m_settingsInterface->Release();
    m_settingsInterface = nullptr;
  }
  return S_OK;
}

HRESULT VideoEncoderPropertyPage::OnActivate() {
  if (m_settingsInterface != nullptr) FillControls();
  // Set only after the controls are filled, because filling them sends notifications that would
  // otherwise mark the page as changed.
  m_active = true;
  return S_OK;
}

HRESULT VideoEncoderPropertyPage::OnDeactivate() {
  // The controls may be gone by the time of Apply, so the edits are saved in m_settings now.
  if (m_settingsInterface != nullptr) ReadControls();
  m_active = false;
  return S_OK;
}

HRESULT VideoEncoderPropertyPage::OnApplyChanges() {
  if (m_settingsInterface == nullptr) return E_UNEXPECTED;
  // A page that is not shown applies the edits its copy kept when it was last deactivated.
  if (m_active) ReadControls();
  // The filter refuses while the graph runs: the frame must hear it, and the page stays dirty.
  return m_settingsInterface->SetSettings(&m_settings);
}

void VideoEncoderPropertyPage::FillControls() {
  HWND dialog = Window();
  // The current range is only a starting value for the call; if the filter reports none for this
  // format, m_range stays as it was.
  int32_t minimum = m_range.minimum, maximum = m_range.maximum, step = m_range.step;
  if (SUCCEEDED(m_settingsInterface->GetBitrateRange(m_settings.formatCode, &minimum, &maximum, &step)))
    m_range = PageBitrateRange({minimum, maximum, step});
  // This must follow the range update, because the slider positions are worked out from m_range.
  const VideoEncoderPageControls c = ControlsFromSettings(m_settings, m_range);

  const char* formatNames[kFormatPresetCount];
  for (int i = 0; i < kFormatPresetCount; ++i) formatNames[i] = kFormatPresets[i].name;
  FillList(dialog, IDC_VE_FORMAT, formatNames, kFormatPresetCount);
  SendDlgItemMessageW(dialog, IDC_VE_FORMAT, CB_SETCURSEL, c.formatIndex, 0);

  FillList(dialog, IDC_VE_GOP_LENGTH, kGopItems, kGopItemCount);
  // Set as text and not as a selection, so a length that is not among the list entries can also be
  // shown.
  SetDlgItemTextW(dialog, IDC_VE_GOP_LENGTH, std::to_wstring(c.gopLength).c_str());
  FillList(dialog, IDC_VE_B_FRAMES, kBFrameItems, kBFrameItemCount);
  // The number of B frames is used as the list index here, while ReadControls parses the entry's
  // text. The two agree only as long as entry n of kBFrameItems reads n.
  SendDlgItemMessageW(dialog, IDC_VE_B_FRAMES, CB_SETCURSEL, c.bFrames, 0);
  FillList(dialog, IDC_VE_DEINTERLACE, kDeinterlaceItems, kDeinterlaceItemCount);
  SendDlgItemMessageW(dialog, IDC_VE_DEINTERLACE, CB_SETCURSEL, c.deinterlaceIndex, 0);
  const char* aspectNames[kAspectItemCount];
  uintptr_t aspectData[kAspectItemCount];
  for (int i = 0; i < kAspectItemCount; ++i) {
    aspectNames[i] = kAspectItems[i].text;
    aspectData[i] = kAspectItems[i].data;
  }
  FillList(dialog, IDC_VE_ASPECT, aspectNames, kAspectItemCount, aspectData);
  SendDlgItemMessageW(dialog, IDC_VE_ASPECT, CB_SETCURSEL, c.aspectIndex, 0);

  SetTrackbar(dialog, IDC_VE_QUALITY, kQualityPositions, c.qualityPosition);
  CheckDlgButton(dialog, IDC_VE_VBR, c.variableBitRate ? BST_CHECKED : BST_UNCHECKED);
  for (const OptionBox& box : kOptionBoxes)
    CheckDlgButton(dialog, box.controlId, (c.options & box.bit) ? BST_CHECKED : BST_UNCHECKED);
  // Both rate sliders share one scale, so equal positions mean equal rates.
  const int last = RatePositionCount(m_range);
  SetTrackbar(dialog, IDC_VE_AVERAGE_RATE, last, c.averagePosition);
  SetTrackbar(dialog, IDC_VE_PEAK_RATE, last, c.peakPosition);
  // Comes last because it reads the check box and the sliders that were just set.
  UpdateRateTexts();
}

void VideoEncoderPropertyPage::ReadControls() {
  HWND dialog = Window();
  VideoEncoderPageControls c;
  c.formatIndex = Selection(dialog, IDC_VE_FORMAT);
  // The length is parsed from the text and not taken from the selection, as the field can hold a
  // number that is not in the list.
  c.gopLength = ParseSignedNumber(ControlTextAscii(dialog, IDC_VE_GOP_LENGTH));
  c.bFrames = ParseSignedNumber(ControlTextAscii(dialog, IDC_VE_B_FRAMES));
  c.deinterlaceIndex = Selection(dialog, IDC_VE_DEINTERLACE);
  c.aspectIndex = Selection(dialog, IDC_VE_ASPECT);
  c.averagePosition = TrackbarPosition(dialog, IDC_VE_AVERAGE_RATE);
  c.peakPosition = TrackbarPosition(dialog, IDC_VE_PEAK_RATE);
  c.qualityPosition = TrackbarPosition(dialog, IDC_VE_QUALITY);
  c.variableBitRate = IsDlgButtonChecked(dialog, IDC_VE_VBR) == BST_CHECKED;
  for (const OptionBox& box : kOptionBoxes)
    if (IsDlgButtonChecked(dialog, box.controlId) == BST_CHECKED) c.options |= box.bit;
  // The positions are converted with the range the sliders were filled with, so m_range must not
  // be replaced before this point.
  m_settings = SettingsFromControls(c, m_range, m_settings);
}

void VideoEncoderPropertyPage::UpdateRateTexts() {
  HWND dialog = Window();
  // At a constant bit rate the peak slider and its text are disabled, and the text keeps its last
  // value.
  const bool variable = IsDlgButtonChecked(dialog, IDC_VE_VBR) == BST_CHECKED;
  EnableWindow(GetDlgItem(dialog, IDC_VE_PEAK_RATE), variable);
  EnableWindow(GetDlgItem(dialog, IDC_VE_PEAK_TEXT), variable);
  const int32_t average = RateAtPosition(TrackbarPosition(dialog, IDC_VE_AVERAGE_RATE), m_range);
  SetDlgItemTextW(dialog, IDC_VE_AVERAGE_TEXT, Widen(RateLabel(average)).c_str());
  if (variable) {
    const int32_t peak = RateAtPosition(TrackbarPosition(dialog, IDC_VE_PEAK_RATE), m_range);
    SetDlgItemTextW(dialog, IDC_VE_PEAK_TEXT, Widen(RateLabel(peak)).c_str());
  }
}

void VideoEncoderPropertyPage::LoadPreset(int32_t quality) {
  if (m_settingsInterface == nullptr) return;
  // Brings in the format now selected, since the presets are looked up by formatCode.
  ReadControls();
  // A format the filter has no presets for leaves the page's settings as they are.
  VideoEncoderSettings preset = m_settings;
  PresetPictureSize unusedSize;
  // The filter writes into a copy, so a call that fails cannot leave m_settings half changed.
  if (SUCCEEDED(m_settingsInterface->GetFormatDefaults(m_settings.formatCode, quality, &preset, &unusedSize, 0)))
    m_settings = preset;
  FillControls();
}

INT_PTR VideoEncoderPropertyPage::OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Until the controls are filled (and without a filter to fill them from) nothing is edited.
  const bool editing = m_active && m_settingsInterface != nullptr;
  switch (message) {
    case WM_COMMAND: {
      // Commands that arrive before activation is complete are swallowed here and do not mark the
      // page dirty.
      if (!editing) return TRUE;
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      // ReadControls turns the slider positions into rates on the old scale; FillControls then
      // fetches the new format's range and places those rates on it.
      if (id == IDC_VE_FORMAT && code == CBN_SELCHANGE) {
        // The bit-rate scale follows the new format.
        ReadControls();
        FillControls();
      } else if (code == BN_CLICKED && id == IDC_VE_PRESET_LOW) {
        LoadPreset(0);
      } else if (code == BN_CLICKED && id == IDC_VE_PRESET_MED) {
        LoadPreset(50);
      } else if (code == BN_CLICKED && id == IDC_VE_PRESET_HIGH) {
        LoadPreset(100);
      } else if (id == IDC_VE_VBR) {
        UpdateRateTexts();
      }
      // Loading a preset changes only the page's copy, so it too has to mark the page dirty before
      // the user can apply it.
      SetDirty();
      return TRUE;
    }
    case WM_HSCROLL:
      if (editing) {
        // The rate texts follow the slider while it moves, and the page is marked dirty once, when
        // the movement ends.
        if (LOWORD(wParam) == TB_ENDTRACK) {
          SetDirty();
        } else {
          UpdateRateTexts();
        }
      }
      break;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, message, wParam, lParam);
}
