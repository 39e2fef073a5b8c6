// "VYX Audio Encoder Properties": edits the filter's page record (format, channels, sample
// rate, bit rate). What the controls show is the page model's
// (portable/audio_encoder_page_model.h); this class moves it in and out of the dialog.
#pragma once
#include <windows.h>

#include "baseclasses/property_page.h"
#include "filters/audio_encoder/codec/audio_encoder_settings.h"
#include "include/com/audio_encoder_interfaces.h"

class AudioEncoderPropertyPage : public CBasePropertyPage {
 public:
  explicit AudioEncoderPropertyPage(LPUNKNOWN outer);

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
  void UpdateSliderControls();

  // The filter writes a 64-byte area; the page record is its start.
  union {
    BYTE m_area[64];
    AudioEncoderPageSettings m_record;
  };
  IAudioEncoderPageSettings* m_settingsInterface = nullptr;
  bool m_active = false;
};
