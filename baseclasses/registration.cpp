/*
 * Writes and removes the registry entries and filter mapper records for the classes listed in
 * g_Templates. AMovieDllRegisterServer2 drives both directions: RegisterServers handles the class
 * keys and RegisterFilters the mapper records, and unregistering runs them in the opposite order.
 * Each loop stops at its first failure, and entries already written or removed stay that way.
 */
#include "baseclasses/registration.h"

#include <strmif.h>
#include <uuids.h>

#include <cwchar>

#include "baseclasses/factory.h"

namespace {

constexpr size_t kKeyChars = 300;

// Fills out, which must hold kKeyChars characters. The braced GUID text has 38 characters, so it
// fits the 40 of text with its terminator, and with the "CLSID\" prefix the result is 44
// characters long.
void ClassKeyName(const CLSID& clsid, WCHAR* out) {
  WCHAR text[40];
  StringFromGUID2(clsid, text, 40);
  swprintf(out, kKeyChars, L"CLSID\\%ls", text);
}

// A null name sets the key's default value. REG_SZ data is sized in bytes with its terminator, so
// "Both" is stored as (4 + 1) * 2 = 10 bytes.
LONG SetStringValue(HKEY key, const WCHAR* name, const WCHAR* value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                        static_cast<DWORD>((wcslen(value) + 1) * sizeof(WCHAR)));
}

// A mapper entry that is not there is no failure when unregistering.
HRESULT IgnoreMissing(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

HRESULT RegisterWithMapper2(IFilterMapper2* mapper, const CFactoryTemplate& templ,
                            BOOL registering) {
  const AMOVIESETUP_FILTER* setup = templ.m_pAMovieSetup_Filter;
  // Setup data is needed only for registering; removal goes by category and class id alone.
  if (!registering)
    return IgnoreMissing(mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *templ.m_ClsID));
  // Version 1 selects the REGFILTER2 form whose pins are AMOVIESETUP_PIN records, so the setup
  // data's pin array is passed on without conversion.
  REGFILTER2 filter = {};
  filter.dwVersion = 1;
  filter.dwMerit = setup->dwMerit;
  filter.cPins = setup->nPins;
  filter.rgPins = setup->lpPin;
  return mapper->RegisterFilter(*templ.m_ClsID, templ.m_Name, nullptr, &CLSID_LegacyAmFilterCategory,
                                nullptr, &filter);
}

HRESULT RegisterWithMapper(IFilterMapper* mapper, const CFactoryTemplate& templ,
                           BOOL registering) {
  const AMOVIESETUP_FILTER* setup = templ.m_pAMovieSetup_Filter;
  const CLSID& clsid = *templ.m_ClsID;
  // An existing record goes first in both directions, so that registering again does not build on
  // old pins. The result is ignored because there may be no such record, which also means that
  // unregistering here reports S_OK.
  mapper->UnregisterFilter(clsid);
  if (!registering) return S_OK;
  HRESULT hr = mapper->RegisterFilter(clsid, templ.m_Name, setup->dwMerit);
  // This mapper takes the filter, its pins and their types in separate calls. A pin refers to the
  // filter's class id and a type to the pin's name, so each must follow its parent. Both loop
  // conditions test hr, so one failure ends both loops.
  for (UINT p = 0; SUCCEEDED(hr) && p < setup->nPins; ++p) {
    const AMOVIESETUP_PIN& pin = setup->lpPin[p];
    hr = mapper->RegisterPin(clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                             *pin.clsConnectsToFilter, pin.strConnectsToPin);
    for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
      hr = mapper->RegisterPinType(clsid, pin.strName, *pin.lpMediaType[t].clsMajorType,
                                   *pin.lpMediaType[t].clsMinorType);
    }
  }
  return hr;
}

HRESULT RegisterFilters(BOOL registering) {
  IFilterMapper2* mapper2 = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper2));
  IFilterMapper* mapper = nullptr;
  // The older mapper is tried only when the newer one cannot be created, and its result replaces
  // the first failure in hr. From here on exactly one of the two pointers is set.
  if (FAILED(hr)) {
    hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                          reinterpret_cast<void**>(&mapper));
    if (FAILED(hr)) return hr;
  }
  for (int i = 0; SUCCEEDED(hr) && i < g_cTemplates; ++i) {
    // A class without setup data is a plain COM server and gets no mapper record.
    if (g_Templates[i].m_pAMovieSetup_Filter == nullptr) continue;
    hr = mapper2 ? RegisterWithMapper2(mapper2, g_Templates[i], registering)
                 : RegisterWithMapper(mapper, g_Templates[i], registering);
  }
  if (mapper2) mapper2->Release();
  if (mapper) mapper->Release();
  return hr;
}

HRESULT RegisterServers(const WCHAR* fileName, BOOL registering) {
  HRESULT hr = S_OK;
  for (int i = 0; SUCCEEDED(hr) && i < g_cTemplates; ++i) {
    const CFactoryTemplate& templ = g_Templates[i];
    hr = registering ? AMovieSetupRegisterServer(*templ.m_ClsID, templ.m_Name, fileName, L"Both",
                                                 L"InprocServer32")
                     : AMovieSetupUnregisterServer(*templ.m_ClsID);
  }
  return hr;
}

}  // namespace

// RegDeleteKeyW refuses a key that still has subkeys, so the children are deleted first, depth
// first. For a class key with one "InprocServer32" child, the recursion deletes the child, the
// next enumeration finds nothing, and the class key itself follows.
LONG DeleteRegistryTree(HKEY parent, const WCHAR* name) {
  HKEY key;
  LONG result = RegOpenKeyExW(parent, name, 0, KEY_READ | KEY_WRITE, &key);
  if (result != ERROR_SUCCESS) return result;
  WCHAR child[256];
  for (;;) {
    DWORD length = 256;
    // Always the first child: each deletion shifts the rest down.
    if (RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    // Without this exit a child that cannot be deleted would be enumerated at index 0 forever. The
    // parent's deletion below then fails too, and its error is what the caller gets.
    if (DeleteRegistryTree(key, child) != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return RegDeleteKeyW(parent, name);
}

// The class key's default value is the name; the serverType subkey holds the file path as its
// default value and the threading model as a named value. A failure skips the remaining steps but
// still closes the open keys, and ERROR_SUCCESS converts to S_OK.
HRESULT AMovieSetupRegisterServer(const CLSID& clsid, const WCHAR* name, const WCHAR* fileName,
                                  const WCHAR* threadingModel, const WCHAR* serverType) {
  WCHAR keyName[kKeyChars];
  ClassKeyName(clsid, keyName);
  HKEY classKey, serverKey;
  LONG result = RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName, 0, nullptr, 0, KEY_WRITE, nullptr,
                                &classKey, nullptr);
  if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
  result = SetStringValue(classKey, nullptr, name);
  if (result == ERROR_SUCCESS) {
    result = RegCreateKeyExW(classKey, serverType, 0, nullptr, 0, KEY_WRITE, nullptr, &serverKey,
                             nullptr);
    if (result == ERROR_SUCCESS) {
      result = SetStringValue(serverKey, nullptr, fileName);
      if (result == ERROR_SUCCESS) result = SetStringValue(serverKey, L"ThreadingModel", threadingModel);
      RegCloseKey(serverKey);
    }
  }
  RegCloseKey(classKey);
  return HRESULT_FROM_WIN32(result);
}

HRESULT AMovieSetupUnregisterServer(const CLSID& clsid) {
  WCHAR keyName[kKeyChars];
  ClassKeyName(clsid, keyName);
  LONG result = DeleteRegistryTree(HKEY_CLASSES_ROOT, keyName);
  // A class that was never registered counts as unregistered, so the call can be repeated.
  return result == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(result);
}

HRESULT AMovieDllRegisterServer2(BOOL registering) {
  WCHAR fileName[MAX_PATH];
  if (GetModuleFileNameW(g_hInst, fileName, MAX_PATH) == 0)
    return HRESULT_FROM_WIN32(GetLastError());
  HRESULT init = CoInitialize(nullptr);
  HRESULT hr = S_OK;
  if (registering) {
    hr = RegisterServers(fileName, TRUE);
    if (SUCCEEDED(hr)) hr = RegisterFilters(TRUE);
  } else {
    hr = RegisterFilters(FALSE);
    if (SUCCEEDED(hr)) hr = RegisterServers(fileName, FALSE);
  }
  // CoInitialize also succeeds with S_FALSE when COM is already initialised on this thread, and
  // that call needs its balance too. When it fails because the thread uses another apartment
  // model, the work above still runs and nothing is balanced.
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}
