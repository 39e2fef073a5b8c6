// "VYX Multiplexer Properties": chooses the container the Multiplexer writes, from the mode
// list of the page model (portable/multiplexer_page_model.h).
#pragma once
#include <windows.h>

#include "baseclasses/property_page.h"
#include "include/com/mux_interfaces.h"

class MultiplexerPropertyPage : public CBasePropertyPage {
 public:
  explicit MultiplexerPropertyPage(LPUNKNOWN outer);

 protected:
  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void ReadSelection();

  IMultiplexerSettings* m_settingsInterface = nullptr;
  MultiplexerSettings m_settings = {};
  // The list has been filled.
  bool m_initialised = false;
};
