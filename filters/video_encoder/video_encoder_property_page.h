// "VYX Video Encoder Properties": edits a copy of the filter's settings record and offers
// three quality presets per format. What the controls show is the page model's
// (portable/video_encoder_page_model.h); this class moves it in and out of the dialog.
#pragma once
#include <windows.h>

#include "baseclasses/property_page.h"
#include "filters/video_encoder/portable/video_encoder_page_model.h"
#include "include/com/video_encoder_interfaces.h"

class VideoEncoderPropertyPage : public CBasePropertyPage {
 public:
  explicit VideoEncoderPropertyPage(LPUNKNOWN outer);

 protected:
  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void FillControls();
  void ReadControls();
  void UpdateRateTexts();
  void LoadPreset(int32_t quality);

  bool m_active = false;
  IVideoEncoderSettings* m_settingsInterface = nullptr;
  VideoEncoderSettings m_settings;
  BitrateRange m_range = kInitialPageRange;
};
