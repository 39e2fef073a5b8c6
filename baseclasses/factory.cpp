/*
 * Turns a class ID into an object by way of the module's g_Templates table. BaseDllGetClassObject
 * finds the matching entry and wraps it in a CClassFactory, whose CreateInstance runs the entry's
 * creation function. DllEntryPoint walks the same table to run the init routines. Server locks and
 * live objects together keep the module loaded.
 */
#include "baseclasses/factory.h"

#include <new>

HINSTANCE g_hInst = nullptr;
OSVERSIONINFOW g_osInfo = {};
volatile LONG CClassFactory::s_cLocked = 0;

CClassFactory::CClassFactory(const CFactoryTemplate* templ)
    : CBaseObject(L"Class factory"), m_pTemplate(templ) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CClassFactory::Release() {
  // The count is kept in a local because m_cRef is gone once delete this has run.
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) delete this;
  return ref;
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = nullptr;
  // An aggregated object can only hand its inner IUnknown to the outer object.
  if (outer != nullptr && riid != IID_IUnknown) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  CUnknown* object = m_pTemplate->CreateInstance(outer, &hr);
  // A creator may return null without setting hr; the caller must still see a failure.
  if (object == nullptr) return SUCCEEDED(hr) ? E_OUTOFMEMORY : hr;
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  // This reference holds the object during the query; after a successful query and the release
  // below, the one handed to the caller remains.
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
  if (lock) {
    InterlockedIncrement(&s_cLocked);
  } else {
    InterlockedDecrement(&s_cLocked);
  }
  return S_OK;
}

HRESULT BaseDllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = nullptr;
  if (riid != IID_IClassFactory && riid != IID_IUnknown) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* templ = &g_Templates[i];
    if (!templ->IsClassID(clsid)) continue;
    CClassFactory* factory = new (std::nothrow) CClassFactory(templ);
    if (factory == nullptr) return E_OUTOFMEMORY;
    // The count starts at 0, so this makes it 1: the caller's reference, whose release deletes the
    // factory.
    factory->AddRef();
    *ppv = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT BaseDllCanUnloadNow() {
  return (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() > 0) ? S_FALSE : S_OK;
}

BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(instance);
      g_hInst = instance;
      // GetVersionExW requires the structure size to be filled in beforehand.
      g_osInfo.dwOSVersionInfoSize = sizeof g_osInfo;
      GetVersionExW(&g_osInfo);
      // Comes last so that the init routines can already read g_hInst and g_osInfo.
      for (int i = 0; i < g_cTemplates; ++i)
        if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
      break;
    case DLL_PROCESS_DETACH:
      for (int i = 0; i < g_cTemplates; ++i)
        if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
      break;
  }
  return TRUE;
}
