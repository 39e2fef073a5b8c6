// The module's exports and class objects, called directly after loading it.
#include <windows.h>
#include <dshow.h>
#include <ocidl.h>
#include <vfwmsgs.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "include/com/guids.h"
#include "include/com/video_scaler_interfaces.h"
#include "tests/windows/module_test_support.h"

namespace {

typedef HRESULT(WINAPI* GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT(WINAPI* CanUnloadFn)();

// Calls the module through its two exported functions instead of CoCreateInstance, so these tests
// need no registration. Each test loads the module anew and has to release its objects before
// TearDown.
class LoadedModule : public testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    module_ = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(module_, nullptr);
    getClassObject_ = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module_, "DllGetClassObject"));
    canUnload_ = reinterpret_cast<CanUnloadFn>(GetProcAddress(module_, "DllCanUnloadNow"));
    ASSERT_NE(getClassObject_, nullptr);
    ASSERT_NE(canUnload_, nullptr);
  }
  void TearDown() override {
    // After this the module's code may be unmapped, so an object still held by a test could no
    // longer be released.
    if (module_) FreeLibrary(module_);
    CoUninitialize();
  }
  IClassFactory* Factory(const CLSID& clsid) {
    IClassFactory* factory = nullptr;
    // The ASSERT macros work only in functions returning void, so a failure is just recorded here
    // and the test goes on with the pointer it gets.
    EXPECT_EQ(getClassObject_(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
  }

  HMODULE module_ = nullptr;
  GetClassObjectFn getClassObject_ = nullptr;
  CanUnloadFn canUnload_ = nullptr;
};

TEST_F(LoadedModule, ExportsExactlyTheFourEntryPoints) {
  // A module handle from LoadLibrary is the address of the mapped image. The offsets in its
  // headers are relative to that address, so each is added to base.
  const BYTE* base = reinterpret_cast<const BYTE*>(module_);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  const IMAGE_EXPORT_DIRECTORY* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  // This count includes functions exported by ordinal alone, which the loop over names below would
  // miss.
  EXPECT_EQ(exports->NumberOfFunctions, 4u);
  // The name table holds 32-bit offsets from base, not pointers, hence DWORD.
  const DWORD* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  std::set<std::string> found;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    found.insert(reinterpret_cast<const char*>(base + names[i]));
  EXPECT_EQ(found, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                          "DllRegisterServer", "DllUnregisterServer"}));
}

TEST_F(LoadedModule, ClassObjectsAnswerOnlyKnownClassesAndFactoryInterfaces) {
  // Starts as a non-null value so that the null check below proves the failing call cleared it.
  void* object = reinterpret_cast<void*>(1);
  const GUID unknownClass = MakeGuid(0x12345678, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  EXPECT_EQ(getClassObject_(unknownClass, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  // The class is known here and only the interface is wrong, so the error must differ from the one
  // for an unknown class.
  EXPECT_EQ(getClassObject_(CLSID_VyxMultiplexer, IID_IPersist, &object), E_NOINTERFACE);
  EXPECT_EQ(getClassObject_(CLSID_VyxMultiplexer, IID_IClassFactory, nullptr), E_POINTER);

  IUnknown* unknown = nullptr;
  // Asks for IUnknown first, as a client may, and must still reach IClassFactory from there.
  ASSERT_EQ(getClassObject_(CLSID_VyxVideoEncoderPage, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  IClassFactory* factory = nullptr;
  EXPECT_EQ(unknown->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  factory->Release();
  unknown->Release();
}

TEST_F(LoadedModule, CanUnloadOnlyWithoutLocksOrLiveObjects) {
  EXPECT_EQ(canUnload_(), S_OK);
  IClassFactory* factory = Factory(CLSID_VyxFileWriter);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(canUnload_(), S_FALSE) << "a live class factory";
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // With the factory gone, the server lock alone has to keep the module loaded.
  factory->Release();
  EXPECT_EQ(canUnload_(), S_FALSE) << "a locked server";
  IClassFactory* again = Factory(CLSID_VyxFileWriter);
  // The lock is undone through a different factory object than the one that took it, so the count
  // has to belong to the module and not to a factory.
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
  again->Release();
  EXPECT_EQ(canUnload_(), S_OK);
}

TEST_F(LoadedModule, VideoScalerIsMadeWithItsSettings) {
  IClassFactory* factory = Factory(CLSID_VyxVideoScaler);
  ASSERT_NE(factory, nullptr);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  // Only the presence of the interface matters, and IUnknown is enough to release it.
  IUnknown* settings = nullptr;
  EXPECT_EQ(filter->QueryInterface(IID_IVideoScalerSettings, reinterpret_cast<void**>(&settings)), S_OK);
  if (settings) settings->Release();
  CLSID clsid = {};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_VyxVideoScaler);
  filter->Release();
  factory->Release();
  EXPECT_EQ(canUnload_(), S_OK);
}

TEST_F(LoadedModule, BuiltPagesAreCreatedAsPropertyPages) {
  for (const CLSID& clsid : {CLSID_VyxMultiplexerPage, CLSID_VyxAudioEncoderPage, CLSID_VyxVideoEncoderPage,
                            CLSID_VyxVideoScalerPage}) {
    IClassFactory* factory = Factory(clsid);
    ASSERT_NE(factory, nullptr);
    IPropertyPage* page = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
    factory->Release();
    // The factory is already released, so the S_FALSE must come from the page itself.
    EXPECT_EQ(canUnload_(), S_FALSE) << "a page lives";
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    // Apply has nothing to work on, because the test never gives the page an object through
    // SetObjects.
    EXPECT_EQ(page->Apply(), E_UNEXPECTED) << "no object yet";
    page->Release();
  }
  EXPECT_EQ(canUnload_(), S_OK);
}

TEST_F(LoadedModule, BuiltFiltersAreCreatedWithTheirPinsAndClass) {
  struct Built {
    CLSID clsid;
    // A set ignores the order in which the filter lists its pins, and two pins of the same name
    // would count as one.
    std::set<std::wstring> pins;
  };
  const Built built[] = {
      {CLSID_VyxMultiplexer, {L"Audio In", L"Video In", L"Output"}},
      {CLSID_VyxAudioEncoder, {L"XForm In", L"XForm Out"}},
      {CLSID_VyxFileWriter, {L"Input"}},
      {CLSID_VyxVideoEncoder, {L"Video In", L"Video Out", L"CC In"}},
      {CLSID_VyxVideoRotation, {L"Input", L"Output"}},
      {CLSID_VyxNoiseReduction, {L"Input", L"Output"}},
      {CLSID_VyxVideoDecoder, {L"Video In", L"Video Out", L"~CC Out"}},
  };
  for (const Built& b : built) {
    IClassFactory* factory = Factory(b.clsid);
    ASSERT_NE(factory, nullptr);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    factory->Release();
    CLSID clsid;
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, b.clsid);
    IEnumPins* pins = nullptr;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    std::set<std::wstring> names;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
      PIN_INFO info;
      pin->QueryPinInfo(&info);
      names.insert(info.achName);
      // QueryPinInfo hands out a counted reference to the filter. Keeping it would leave the
      // filter alive and make the last canUnload_ check of this round fail.
      if (info.pFilter) info.pFilter->Release();
      pin->Release();
    }
    pins->Release();
    EXPECT_EQ(names, b.pins);
    EXPECT_EQ(canUnload_(), S_FALSE) << "a live filter";
    filter->Release();
    // Checked after each filter, so a leaked reference is reported in the round of the class that
    // caused it.
    EXPECT_EQ(canUnload_(), S_OK);
  }
}

// Runs with and without a forced feature word lacking integer SSE (see the CTest entries).
TEST_F(LoadedModule, NoiseReductionNeedsMmxAndIntegerSse) {
  IClassFactory* factory = Factory(CLSID_VyxNoiseReduction);
  ASSERT_NE(factory, nullptr);
  IUnknown* object = nullptr;
  const HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
  const char* forced = std::getenv("VYX_CPU_FEATURES");
  // Both bits of the mask must be set: 0x07 gives 5 and expects a filter, 0x01 gives 1 and expects
  // a refusal. Base 0 lets the variable be written in decimal or with a 0x prefix. When it is
  // unset, the processor running the test must have the features.
  const bool hasIntegerSse = forced == nullptr || (std::strtoul(forced, nullptr, 0) & 0x05) == 0x05;
  EXPECT_EQ(hr, hasIntegerSse ? S_OK : VFW_E_PROCESSOR_NOT_SUITABLE);
  // A refusal must also leave the pointer null, not just return the error code.
  EXPECT_EQ(object != nullptr, hasIntegerSse);
  if (object) object->Release();
  factory->Release();
}

}  // namespace
