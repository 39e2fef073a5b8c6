/*
 * Keeps the reference count, the basic interface lookup and the module-wide object count for COM
 * objects. An object starts with no references, gains them through GetInterface or AddRef, and
 * deletes itself when the last one is released.
 */
#include "baseclasses/unknown.h"

namespace {
volatile LONG g_cActiveObjects = 0;
}

CBaseObject::CBaseObject(const wchar_t* name) : m_pName(name) {
  InterlockedIncrement(&g_cActiveObjects);
}

CBaseObject::~CBaseObject() { InterlockedDecrement(&g_cActiveObjects); }

LONG CBaseObject::ObjectsActive() { return g_cActiveObjects; }

// Without an outer object, m_pUnknown points at this object's own non-delegating methods, called
// as if they were an IUnknown. That works because INonDelegatingUnknown declares its three methods
// in IUnknown's order, which must therefore not change.
CUnknown::CUnknown(const wchar_t* name, LPUNKNOWN outer)
    : CBaseObject(name),
      m_cRef(0),
      m_pUnknown(outer ? outer : reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this))) {}

CUnknown::CUnknown(const wchar_t* name, LPUNKNOWN outer, HRESULT*) : CUnknown(name, outer) {}

CUnknown::~CUnknown() = default;

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IUnknown) {
    return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this)), ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
  LONG ref = InterlockedIncrement(&m_cRef);
  return ref > 1 ? static_cast<ULONG>(ref) : 1;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) {
    // A destructor that hands out and releases references to itself must not delete it twice.
    m_cRef++;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(ref > 1 ? ref : 1);
}

HRESULT GetInterface(LPUNKNOWN unknown, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = unknown;
  unknown->AddRef();
  return S_OK;
}
