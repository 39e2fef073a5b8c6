// Registration of a module's classes as in-process servers and of its filters with the filter
// mapper.
#pragma once
#include <windows.h>

// Registers (TRUE) or unregisters (FALSE) every class of g_Templates as an in-process server
// with threading model "Both", and every record with setup data in the legacy DirectShow filter
// category through IFilterMapper2 (or the older IFilterMapper). Unregistration removes the
// filters first and the server entries only when that succeeded.
HRESULT AMovieDllRegisterServer2(BOOL registering);

// One class's "CLSID\{...}" key with its "InprocServer32" key.
HRESULT AMovieSetupRegisterServer(const CLSID& clsid, const WCHAR* name, const WCHAR* fileName,
                                  const WCHAR* threadingModel, const WCHAR* serverType);
HRESULT AMovieSetupUnregisterServer(const CLSID& clsid);

// Deletes a registry key with all its subkeys.
LONG DeleteRegistryTree(HKEY parent, const WCHAR* name);
