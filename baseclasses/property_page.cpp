#include "baseclasses/property_page.h"

#include <commctrl.h>

#include <cwchar>

#include "baseclasses/factory.h"

namespace {

// Only measures: the template is created hidden, so no page code runs for it.
INT_PTR CALLBACK MeasuringDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// A task-allocated copy of a string of the module's string table (empty when it has none).
LPOLESTR ResourceStringCopy(int id) {
  wchar_t text[256] = {};
  int length = LoadStringW(g_hInst, static_cast<UINT>(id), text, 256);
  if (length < 0) length = 0;
  LPOLESTR copy = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  std::wmemcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(const wchar_t* name, LPUNKNOWN outer, int dialogId, int titleId)
    : CUnknown(name, outer), m_DialogId(dialogId), m_TitleId(titleId) {
  // Pages hold trackbars and other common controls, whose window classes a host need not have
  // registered before it asks for the page's size.
  INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
  InitCommonControlsEx(&classes);
}

CBasePropertyPage::~CBasePropertyPage() {
  if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePropertyPage::NonDelegatingRelease() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref > 0) return static_cast<ULONG>(ref);
  // Keeps the count above zero while the site and the object are let go, which may call back.
  m_cRef++;
  if (m_pPageSite != nullptr) {
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  if (m_bObjectSet) {
    m_bObjectSet = false;
    OnDisconnect();
  }
  delete this;
  return 0;
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site != nullptr) {
    if (m_pPageSite != nullptr) return E_UNEXPECTED;
    m_pPageSite = site;
    m_pPageSite->AddRef();
    return S_OK;
  }
  if (m_pPageSite == nullptr) return E_UNEXPECTED;
  m_pPageSite->Release();
  m_pPageSite = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
  CheckPointer(rect, E_POINTER);
  if (m_hwnd != nullptr) return E_UNEXPECTED;
  HWND dialog = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(m_DialogId), parent, DialogProc,
                                   reinterpret_cast<LPARAM>(this));
  if (dialog == nullptr) return E_OUTOFMEMORY;
  m_hwnd = dialog;
  HRESULT hr = OnActivate();
  if (FAILED(hr)) {
    m_hwnd = nullptr;
    DestroyWindow(dialog);
    return hr;
  }
  Move(rect);
  return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  OnDeactivate();
  HWND dialog = m_hwnd;
  m_hwnd = nullptr;
  // A frame that looks for the next tab stop through a control parent that is being destroyed
  // can search forever; the dialog stops being one first.
  LONG_PTR exStyle = GetWindowLongPtrW(dialog, GWL_EXSTYLE);
  SetWindowLongPtrW(dialog, GWL_EXSTYLE, exStyle & ~static_cast<LONG_PTR>(WS_EX_CONTROLPARENT));
  DestroyWindow(dialog);
  return S_OK;
}

HRESULT CBasePropertyPage::DialogSize(SIZE* size) const {
  HWND dialog = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(m_DialogId), GetDesktopWindow(),
                                   MeasuringDialogProc, 0);
  if (dialog == nullptr) return E_FAIL;
  RECT rect = {};
  GetWindowRect(dialog, &rect);
  size->cx = rect.right - rect.left;
  size->cy = rect.bottom - rect.top;
  DestroyWindow(dialog);
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  CheckPointer(info, E_POINTER);
  SIZE size = {};
  HRESULT hr = DialogSize(&size);
  if (FAILED(hr)) return hr;
  LPOLESTR title = ResourceStringCopy(m_TitleId);
  if (title == nullptr) return E_OUTOFMEMORY;
  info->cb = sizeof *info;
  info->pszTitle = title;
  info->size = size;
  info->pszDocString = nullptr;
  info->pszHelpFile = nullptr;
  info->dwHelpContext = 0;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count > 1) return E_UNEXPECTED;
  // A new object (or none) replaces the one the page edits.
  if (m_bObjectSet) {
    m_bObjectSet = false;
    HRESULT hr = OnDisconnect();
    if (count == 0) return hr;
  }
  if (count == 0) return S_OK;
  if (objects == nullptr || objects[0] == nullptr) return E_POINTER;
  HRESULT hr = OnConnect(objects[0]);
  if (SUCCEEDED(hr)) m_bObjectSet = true;
  return hr;
}

STDMETHODIMP CBasePropertyPage::Show(UINT command) {
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  if (command != SW_SHOW && command != SW_SHOWNORMAL && command != SW_HIDE) return E_INVALIDARG;
  ShowWindow(m_hwnd, static_cast<int>(command));
  InvalidateRect(m_hwnd, nullptr, TRUE);
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT rect) {
  CheckPointer(rect, E_POINTER);
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }

STDMETHODIMP CBasePropertyPage::Apply() {
  if (!m_bObjectSet || m_pPageSite == nullptr) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  HRESULT hr = OnApplyChanges();
  if (SUCCEEDED(hr)) m_bDirty = false;
  return hr;
}

void CBasePropertyPage::SetDirty() {
  m_bDirty = true;
  if (m_pPageSite != nullptr) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  // Frames clear the control-parent style of their pages, which takes the tab key away from the
  // page's controls; it is kept while the page is active.
  if (message == WM_STYLECHANGING && wParam == static_cast<WPARAM>(GWL_EXSTYLE) && m_hwnd != nullptr) {
    reinterpret_cast<STYLESTRUCT*>(lParam)->styleNew |= WS_EX_CONTROLPARENT;
    return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
  CBasePropertyPage* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (page == nullptr) return FALSE;
  return page->OnReceiveMessage(hwnd, message, wParam, lParam);
}
