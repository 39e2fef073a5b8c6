// The registration hooks that do more than the common registration.
#include <windows.h>
#include <strmif.h>
#include <uuids.h>

#include <cwchar>

#include "include/com/create_functions.h"
#include "include/com/guids.h"
#include "module/setup_data.h"

HRESULT WINAPI RegisterVideoDecoderExtras(ULONG_PTR registering) {
  WCHAR category[40], decoder[40], key[256];
  StringFromGUID2(kLegacyAmFilterCategory, category, 40);
  StringFromGUID2(CLSID_VyxVideoDecoder, decoder, 40);
  swprintf(key, 256, L"CLSID\\%ls\\Instance\\%ls\\Capabilities", category, decoder);
  // The capabilities key may be missing; unregistration goes on either way.
  if (!registering) RegDeleteKeyW(HKEY_CLASSES_ROOT, key);
  return S_OK;
}

HRESULT WINAPI RegisterAudioEncoder(ULONG_PTR registering) {
  // The hook may be called by a thread that has not initialised COM.
  const HRESULT init = CoInitialize(nullptr);
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper));
  if (SUCCEEDED(hr)) {
    if (registering) {
      REGFILTER2 filter = {};
      filter.dwVersion = 1;
      filter.dwMerit = kMeritDoNotUse;
      filter.cPins = g_AudioEncoderSetup.nPins;
      filter.rgPins = g_AudioEncoderSetup.lpPin;
      hr = mapper->RegisterFilter(CLSID_VyxAudioEncoder, kAudioEncoderName, nullptr,
                                  &kAudioCompressorCategory, kAudioEncoderName, &filter);
    } else {
      hr = mapper->UnregisterFilter(&kAudioCompressorCategory, kAudioEncoderName,
                                    CLSID_VyxAudioEncoder);
    }
    mapper->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}
