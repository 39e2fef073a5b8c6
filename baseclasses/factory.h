// The class-factory table, the class factory and the DLL entry routine of a filter module.
#pragma once
#include <windows.h>
#include <strmif.h>

#include "baseclasses/unknown.h"

// Registration data of a filter, in the shape the filter mapper takes.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

typedef CUnknown* (CALLBACK* LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* phr);
typedef void (CALLBACK* LPFNInitRoutine)(BOOL loading, const CLSID* clsid);

// One creatable class. An aggregate with constant members, so the module's table needs no
// constructor at load.
struct CFactoryTemplate {
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID clsid) const { return IsEqualCLSID(*m_ClsID, clsid); }
  CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

// Defined by the module.
extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;

// The module handle and the operating-system version, recorded by the entry routine.
extern HINSTANCE g_hInst;
extern OSVERSIONINFOW g_osInfo;

class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* templ);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL lock) override;

  static BOOL IsLocked() { return s_cLocked > 0; }

 private:
  const CFactoryTemplate* const m_pTemplate;
  volatile LONG m_cRef = 0;
  static volatile LONG s_cLocked;
};

// The entry routine: records the module handle and the system version and runs the table's
// init routines at process attach and detach.
BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);

// The platform routines behind the module's exports.
HRESULT BaseDllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
HRESULT BaseDllCanUnloadNow();
