/*
 * Gets a File Writer straight from the DLL's exported DllGetClassObject, so the class need not be
 * registered. A test creates the filter, takes its pin with FirstPin and can offer it the type
 * from MultiplexedStreamType. The filter and the pin each carry a reference that the caller
 * releases.
 */
#include "tests/windows/file_writer/file_writer_from_module.h"

#include "include/com/guids.h"
#include "tests/windows/module_test_support.h"

namespace {
typedef HRESULT(WINAPI* GetClassObjectFn)(REFCLSID, REFIID, void**);
}

IBaseFilter* CreateFileWriterFromModule(HRESULT* result) {
  // Initialised on the first call only, so a failed load is remembered too and later calls answer
  // E_FAIL.
  static HMODULE module = LoadLibraryW(ModulePath().c_str());
  HRESULT hr = E_FAIL;
  IBaseFilter* filter = nullptr;
  if (module) {
    auto getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    hr = getClassObject ? getClassObject(CLSID_VyxFileWriter, IID_IClassFactory,
                                         reinterpret_cast<void**>(&factory))
                        : E_FAIL;
    if (SUCCEEDED(hr)) {
      hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
      factory->Release();
    }
  }
  if (result) *result = hr;
  return filter;
}

CMediaType MultiplexedStreamType() {
  CMediaType type;
  type.majortype = kMediaTypeStream;
  type.subtype = PrivateStreamSubtype;
  type.formattype = FORMAT_None;
  return type;
}

IPin* FirstPin(IBaseFilter* filter) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  // S_FALSE, a success code, means no pin was delivered, hence the exact comparison.
  if (pins->Next(1, &pin, &fetched) != S_OK) pin = nullptr;
  pins->Release();
  return pin;
}
