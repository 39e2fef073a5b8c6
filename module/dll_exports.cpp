// The module's four exports and its entry point.
#include <windows.h>

#include "baseclasses/factory.h"
#include "baseclasses/registration.h"
#include "include/com/create_functions.h"
#include "include/com/shared_stubs.h"

namespace {

typedef HRESULT(WINAPI* RegistrationHook)(ULONG_PTR registering);

// One hook for each of the first six classes of the table, in table order.
const RegistrationHook kRegistrationHooks[] = {
    ReturnOkStub,                // File Writer
    RegisterVideoDecoderExtras,  // Video Decoder
    ReturnOkStub,                // Video Encoder
    ReturnOkStub,                // Multiplexer
    ReturnOkStub,                // Noise Reduction
    RegisterAudioEncoder,        // Audio Encoder
};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return DllEntryPoint(instance, reason, reserved);
}

STDAPI DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  for (RegistrationHook hook : kRegistrationHooks) {
    hr = hook(1);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

STDAPI DllUnregisterServer() {
  for (RegistrationHook hook : kRegistrationHooks) hook(0);
  return AMovieDllRegisterServer2(FALSE);
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return BaseDllGetClassObject(clsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return BaseDllCanUnloadNow(); }
