// The base of every property page: IPropertyPage over a dialog resource of the module, with the
// page site, the objects the page edits and its dirty state. A page overrides the On* hooks; the
// base owns the dialog window, its size and title, and the apply protocol.
#pragma once
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include "baseclasses/unknown.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  // dialogId and titleId name a dialog template and a string of the module's resources.
  CBasePropertyPage(const wchar_t* name, LPUNKNOWN outer, int dialogId, int titleId);
  ~CBasePropertyPage() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The last release lets go of the site and the objects before the page goes, for hosts that
  // drop the page without SetPageSite(NULL) and SetObjects(0, NULL).
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // IPropertyPage
  STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
  STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
  STDMETHODIMP Deactivate() override;
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
  STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
  STDMETHODIMP Show(UINT command) override;
  STDMETHODIMP Move(LPCRECT rect) override;
  STDMETHODIMP IsPageDirty() override;
  STDMETHODIMP Apply() override;
  STDMETHODIMP Help(LPCOLESTR helpDir) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG* msg) override { return E_NOTIMPL; }

  // The page's dialog, or null while the page is not active.
  HWND Window() const { return m_hwnd; }

 protected:
  // SetObjects with one object; a failure leaves the page without an object.
  virtual HRESULT OnConnect(IUnknown* object) { return S_OK; }
  // SetObjects with none, and the last release, only after a successful OnConnect.
  virtual HRESULT OnDisconnect() { return S_OK; }
  // The dialog exists (its controls can be filled) but is not shown yet.
  virtual HRESULT OnActivate() { return S_OK; }
  // The dialog still exists (its controls can be read) and is destroyed next.
  virtual HRESULT OnDeactivate() { return S_OK; }
  // Apply on a dirty page; a failure keeps the page dirty.
  virtual HRESULT OnApplyChanges() { return S_OK; }
  // Every message of the dialog once it exists; the result is the dialog procedure's. The base
  // handles none but keeps the tab key working between the page's controls.
  virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  // Marks the page dirty and tells the site.
  void SetDirty();
  bool IsDirty() const { return m_bDirty; }
  bool HasObject() const { return m_bObjectSet; }
  IPropertyPageSite* PageSite() const { return m_pPageSite; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  HRESULT DialogSize(SIZE* size) const;

  HWND m_hwnd = nullptr;
  IPropertyPageSite* m_pPageSite = nullptr;
  bool m_bDirty = false;
  bool m_bObjectSet = false;
  const int m_DialogId;
  const int m_TitleId;
};
