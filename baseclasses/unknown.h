// COM object plumbing: the non-delegating IUnknown with aggregation and the module's live-object
// count behind DllCanUnloadNow.
#pragma once
#include <windows.h>
#include <unknwn.h>

// The inner IUnknown of an aggregatable object. Its methods never delegate to the outer object.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Every object of the module counts itself while it lives.
class CBaseObject {
 public:
  explicit CBaseObject(const wchar_t* name);
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  virtual ~CBaseObject();
  static LONG ObjectsActive();

 private:
  const wchar_t* m_pName;
};

// Reference counting and interface lookup. Without an outer object, the object's own
// non-delegating IUnknown is its controlling unknown.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(const wchar_t* name, LPUNKNOWN outer);
  CUnknown(const wchar_t* name, LPUNKNOWN outer, HRESULT* phr);
  ~CUnknown() override;

  LPUNKNOWN GetOwner() const { return m_pUnknown; }

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

 protected:
  volatile LONG m_cRef;

 private:
  LPUNKNOWN const m_pUnknown;
};

// Hands out an interface with one reference.
HRESULT GetInterface(LPUNKNOWN unknown, void** ppv);

// Delegating IUnknown methods for a class derived from CUnknown that also derives from COM
// interfaces: every call goes to the controlling unknown.
#define DECLARE_IUNKNOWN                                                               \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                      \
    return GetOwner()->QueryInterface(riid, ppv);                                      \
  }                                                                                    \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }              \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// Pointer validation that the platform's helpers perform on arguments.
#define CheckPointer(p, ret) \
  do {                       \
    if ((p) == nullptr) return (ret); \
  } while (0)
