// "VYX Video Scaler Properties": the Video Scaler's output width and height from two editable
// lists (0 keeps the input's size in that direction), applied through IVideoScalerProperties.
#pragma once
#include <windows.h>

#include "baseclasses/property_page.h"
#include "include/com/video_scaler_interfaces.h"

class VideoScalerPropertyPage : public CBasePropertyPage {
 public:
  explicit VideoScalerPropertyPage(LPUNKNOWN outer);

 protected:
  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void ReadFields();

  IVideoScalerProperties* m_properties = nullptr;
  ScalerRecord m_record = {};
  // The lists have been filled.
  bool m_active = false;
};
