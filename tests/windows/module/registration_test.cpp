// Registration of the module in the test prefix, checked through the platform's own filter
// mapper and the registry.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/com/guids.h"
#include "tests/windows/module_test_support.h"

namespace {

// One media type as the mapper is asked for it: major type, then subtype.
struct PinType {
  GUID major, minor;
};

// What the mapper should report for one filter. The two lists hold one entry per media type, not
// per pin, so they can be longer than the pin count: the decoder has 3 pins but 7 input and 2
// output types.
struct FilterRow {
  const wchar_t* name;
  GUID clsid;
  DWORD merit;
  // Pin count in the registration data. It can differ from what a created filter offers: the Video
  // Encoder registers 2, while the class object test finds three pin names on it.
  DWORD pins;
  std::vector<PinType> inputs;
  std::vector<PinType> outputs;
};

const GUID kNull = {};

std::vector<FilterRow> ExpectedFilters() {
  const GUID video = kMediaTypeVideo, audio = kMediaTypeAudio, stream = kMediaTypeStream;
  // Accepts only a literal of four characters plus its terminator; another length does not
  // compile. Case matters, so MP4V and mp4v are separate subtypes.
  auto fcc = [](const char (&c)[5]) { return FourccSubtype(c); };
  return {
      {L"VYX MPEG File Writer", CLSID_VyxFileWriter, 0x200000, 1, {{stream, PrivateStreamSubtype}}, {}},
      {L"VYX MPEG Video Decoder", CLSID_VyxVideoDecoder, 0x5FFFFF, 3,
       {{video, PrivateStreamSubtype}, {video, kSubtypeMpeg2Video}, {video, fcc("DIVX")},
        {video, fcc("DX50")}, {video, fcc("H264")}, {video, fcc("MP4V")}, {video, fcc("mp4v")}},
       {{video, kNull}, {kMediaTypeLine21, kSubtypeLine21BytePair}}},
      {L"VYX MPEG Video Encoder", CLSID_VyxVideoEncoder, 0x200000, 2,
       {{video, fcc("UYVY")}, {video, fcc("YUY2")}, {video, fcc("YV12")}, {video, fcc("IYUV")},
        {video, fcc("NV12")}, {video, fcc("I420")}},
       {{video, PrivateStreamSubtype}}},
      {L"VYX MPEG Multiplexer", CLSID_VyxMultiplexer, 0x200000, 3,
       {{audio, kSubtypeMpeg1AudioPayload}, {audio, kSubtypeDvdLpcmAudio}, {audio, kSubtypeMp3},
        {audio, kSubtypeDolbyAc3}, {video, kSubtypeMpeg1Payload}, {video, kSubtypeMpeg2Video},
        {video, PrivateStreamSubtype}},
       {{stream, PrivateStreamSubtype}}},
      {L"VYX Noise Reduction Filter", CLSID_VyxNoiseReduction, 0x200000, 2,
       {{video, fcc("YV12")}, {video, fcc("IYUV")}, {video, fcc("NV12")}, {video, fcc("UYVY")},
        {video, fcc("YUY2")}},
       {{video, fcc("YV12")}, {video, fcc("IYUV")}}},
      {L"VYX MPEG Audio Encoder", CLSID_VyxAudioEncoder, 0x200000, 2, {{audio, kSubtypePcm}},
       {{audio, kSubtypeMpeg1AudioPayload}, {audio, kSubtypeDvdLpcmAudio}}},
      {L"VYX Video Scaler Filter", CLSID_VyxVideoScaler, 0x200000, 2,
       {{video, fcc("NV12")}, {video, fcc("IYUV")}, {video, fcc("YV12")}, {video, fcc("UYVY")},
        {video, fcc("YUY2")}, {video, fcc("YVU9")}},
       {{video, fcc("NV12")}, {video, fcc("YV12")}, {video, fcc("YUY2")}}},
      {L"VYX Video Rotation Filter", CLSID_VyxVideoRotation, 0x200000, 2, {{video, fcc("NV12")}},
       {{video, fcc("NV12")}}},
  };
}

// The eight filters and their four property pages. Pages have a class key but no row in
// ExpectedFilters, since the filter mapper lists only filters. Each name must equal the default
// value of the class key.
const std::pair<const wchar_t*, GUID> kAllClasses[] = {
    {L"VYX MPEG File Writer", CLSID_VyxFileWriter},
    {L"VYX MPEG Video Decoder", CLSID_VyxVideoDecoder},
    {L"VYX MPEG Video Encoder", CLSID_VyxVideoEncoder},
    {L"VYX MPEG Multiplexer", CLSID_VyxMultiplexer},
    {L"VYX Noise Reduction Filter", CLSID_VyxNoiseReduction},
    {L"VYX MPEG Audio Encoder", CLSID_VyxAudioEncoder},
    {L"VYX Video Scaler Filter", CLSID_VyxVideoScaler},
    {L"VYX Video Rotation Filter", CLSID_VyxVideoRotation},
    {L"VYX Multiplexer Properties", CLSID_VyxMultiplexerPage},
    {L"VYX Video Scaler Properties", CLSID_VyxVideoScalerPage},
    {L"VYX Audio Encoder Properties", CLSID_VyxAudioEncoderPage},
    {L"VYX Video Encoder Properties", CLSID_VyxVideoEncoderPage},
};

// What the mapper holds for one registered filter.
struct MapperEntry {
  std::wstring friendlyName;
  DWORD merit = 0;
  DWORD pins = 0;
};

// Ties COM to a scope. Interfaces obtained inside the scope have to be released before it ends.
class ComScope {
 public:
  ComScope() { CoInitialize(nullptr); }
  ~ComScope() { CoUninitialize(); }
};

// Returns null when creation fails, so callers check the pointer. COM must be initialised on the
// calling thread.
IFilterMapper2* CreateMapper() {
  IFilterMapper2* mapper = nullptr;
  CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                   reinterpret_cast<void**>(&mapper));
  return mapper;
}

// Succeeds when the CLSID can be read, whatever happens to the other two values. A missing name or
// filter data leaves the defaults in the entry, so the test reports a wrong name or merit and not
// a missing filter.
bool ReadEntry(IMoniker* moniker, GUID* clsid, MapperEntry* entry) {
  IPropertyBag* bag = nullptr;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))))
    return false;
  VARIANT value;
  VariantInit(&value);
  bool ok = SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR &&
            SUCCEEDED(CLSIDFromString(value.bstrVal, clsid));
  // Frees the string and sets the type back to empty. Otherwise the string would leak, and the
  // next Read would take the old type as a request to convert.
  VariantClear(&value);
  if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR)
    entry->friendlyName = value.bstrVal;
  VariantClear(&value);
  // The filter data starts with the REGFILTER2 header words: version, merit, pin count.
  if (SUCCEEDED(bag->Read(L"FilterData", &value, nullptr)) && value.vt == (VT_ARRAY | VT_UI1)) {
    DWORD* words = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(value.parray, reinterpret_cast<void**>(&words)))) {
      // The array elements are bytes, so 16 of them make four DWORDs. Merit is read from bytes 4
      // to 7 and the pin count from bytes 8 to 11, and shorter data is ignored.
      if (value.parray->rgsabound[0].cElements >= 16) {
        entry->merit = words[1];
        entry->pins = words[2];
      }
      SafeArrayUnaccessData(value.parray);
    }
  }
  VariantClear(&value);
  bag->Release();
  return ok;
}

// The filters the mapper finds for one query, by CLSID.
std::vector<std::pair<GUID, MapperEntry>> Query(IFilterMapper2* mapper, DWORD merit,
                                                const PinType* input, const PinType* output) {
  std::vector<std::pair<GUID, MapperEntry>> found;
  IEnumMoniker* monikers = nullptr;
  // The mapper expects a flat array with two GUIDs for each type, so a single type fills both
  // elements while the count passed below is 1.
  GUID in[2], out[2];
  if (input) in[0] = input->major, in[1] = input->minor;
  if (output) out[0] = output->major, out[1] = output->minor;
  // The merit is a lower bound: filters below it are left out, and 0 leaves out none. A null input
  // or output turns that side of the query off, so one call can ask about a single direction.
  HRESULT hr = mapper->EnumMatchingFilters(&monikers, 0, TRUE, merit, input != nullptr, input ? 1 : 0,
                                           input ? in : nullptr, nullptr, nullptr, FALSE,
                                           output != nullptr, output ? 1 : 0, output ? out : nullptr,
                                           nullptr, nullptr);
  if (FAILED(hr) || monikers == nullptr) return found;
  IMoniker* moniker = nullptr;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    GUID clsid;
    MapperEntry entry;
    // An entry without a readable CLSID is dropped, as it could not be matched to a class.
    if (ReadEntry(moniker, &clsid, &entry)) found.emplace_back(clsid, entry);
    moniker->Release();
  }
  monikers->Release();
  return found;
}

// Copies the first match and leaves the entry untouched when there is none, so a caller's fresh
// entry keeps its zero merit and pin count.
bool Contains(const std::vector<std::pair<GUID, MapperEntry>>& found, const GUID& clsid,
              MapperEntry* entry = nullptr) {
  for (const auto& f : found)
    if (f.first == clsid) {
      if (entry) *entry = f.second;
      return true;
    }
  return false;
}

// Returns a marker text on failure, so a failed comparison shows whether the key or the value was
// missing. A null name reads the key's default value.
std::wstring ReadStringValue(HKEY root, const std::wstring& key, const wchar_t* name) {
  wchar_t data[1024];
  // The size is in bytes, not characters, and the call overwrites it. A value too long for the
  // buffer is reported as missing.
  DWORD size = sizeof data, type = 0;
  HKEY handle;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return L"<no key>";
  LONG result = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(handle);
  if (result != ERROR_SUCCESS || type != REG_SZ) return L"<no value>";
  return data;
}

bool KeyExists(HKEY root, const std::wstring& key) {
  HKEY handle;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// Paths and GUID texts may be stored in either case, so both sides of such a comparison go through
// this.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = towlower(c);
  return text;
}

// The key sits below the category's class key and ends in the filter's name, not its CLSID.
std::wstring AudioCompressorInstanceKey() {
  return L"CLSID\\" + GuidText(kAudioCompressorCategory) + L"\\Instance\\VYX MPEG Audio Encoder";
}

// Cuts each character to one byte, which is right only for ASCII. It is used for failure messages,
// never for comparisons.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Registers, checks the class keys, the mapper and the compressor entry, then unregisters and
// checks that they are gone. The loops use EXPECT, so one mismatch does not keep the test from
// reaching the unregistration.
TEST(ModuleRegistration, Regsvr32RegistersServersFiltersAndTheAudioCompressor) {
  ComScope com;
  ASSERT_EQ(RunRegsvr32(L"/s"), 0u);

  // Twelve in-process servers, threading model "Both", the module as their server.
  for (const auto& cls : kAllClasses) {
    const std::wstring key = L"CLSID\\" + GuidText(cls.second);
    SCOPED_TRACE(Narrow(cls.first));
    EXPECT_EQ(ReadStringValue(HKEY_CLASSES_ROOT, key, nullptr), cls.first);
    EXPECT_EQ(Lower(ReadStringValue(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr)),
              Lower(ModulePath()));
    EXPECT_EQ(ReadStringValue(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel"), L"Both");
  }

  IFilterMapper2* mapper = CreateMapper();
  ASSERT_NE(mapper, nullptr);
  // MPEG-2 video finds the decoder at its merit, one below normal, and no higher.
  const PinType mpeg2{kMediaTypeVideo, kSubtypeMpeg2Video};
  MapperEntry decoder;
  // The decoder is found at 0x5FFFFF and must vanish at 0x600000, which pins its merit from both
  // sides.
  EXPECT_TRUE(Contains(Query(mapper, 0x5FFFFF, &mpeg2, nullptr), CLSID_VyxVideoDecoder, &decoder));
  EXPECT_EQ(decoder.merit, 0x5FFFFFu);
  EXPECT_FALSE(Contains(Query(mapper, 0x600000, &mpeg2, nullptr), CLSID_VyxVideoDecoder));

  for (const FilterRow& row : ExpectedFilters()) {
    SCOPED_TRACE(Narrow(row.name));
    // Each type gets its own query, so a single type missing from the registration is reported by
    // its subtype.
    for (const PinType& type : row.inputs) {
      MapperEntry entry;
      EXPECT_TRUE(Contains(Query(mapper, row.merit, &type, nullptr), row.clsid, &entry))
          << "input " << Narrow(GuidText(type.minor));
      EXPECT_EQ(entry.friendlyName, row.name);
      EXPECT_EQ(entry.merit, row.merit);
      EXPECT_EQ(entry.pins, row.pins);
      // One step above the merit must exclude the filter: a row with 0x200000 is asked for at
      // 0x200001.
      EXPECT_FALSE(Contains(Query(mapper, row.merit + 1, &type, nullptr), row.clsid));
    }
    for (const PinType& type : row.outputs) {
      EXPECT_TRUE(Contains(Query(mapper, row.merit, nullptr, &type), row.clsid))
          << "output " << Narrow(GuidText(type.minor));
    }
    // A type the filter does not list is not matched.
    const PinType rgb{kMediaTypeVideo, FourccSubtype("RGBQ")};
    if (row.clsid != CLSID_VyxVideoDecoder) {  // its output takes any video subtype
      // Merit 0 rules out no filter, so only the media type can cause the miss.
      EXPECT_FALSE(Contains(Query(mapper, 0, nullptr, &rgb), row.clsid));
    }
    // This holds for the decoder too, because its inputs name specific subtypes.
    EXPECT_FALSE(Contains(Query(mapper, 0, &rgb, nullptr), row.clsid));
  }
  mapper->Release();

  // The Audio Encoder is also an audio compressor, with the same merit.
  const std::wstring compressor = AudioCompressorInstanceKey();
  EXPECT_EQ(ReadStringValue(HKEY_CLASSES_ROOT, compressor, L"FriendlyName"), L"VYX MPEG Audio Encoder");
  EXPECT_EQ(Lower(ReadStringValue(HKEY_CLASSES_ROOT, compressor, L"CLSID")),
            Lower(GuidText(CLSID_VyxAudioEncoder)));

  // Unregistration removes all of it; a second run still succeeds.
  ASSERT_EQ(RunRegsvr32(L"/u /s"), 0u);
  for (const auto& cls : kAllClasses)
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidText(cls.second))) << Narrow(cls.first);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, compressor));
  // A new mapper is made, so the answer does not come from the one used before unregistration.
  mapper = CreateMapper();
  ASSERT_NE(mapper, nullptr);
  EXPECT_FALSE(Contains(Query(mapper, 0, &mpeg2, nullptr), CLSID_VyxVideoDecoder));
  mapper->Release();
  EXPECT_EQ(RunRegsvr32(L"/u /s"), 0u);
}

// The audio-compressor hook works from a thread that never initialised COM.
TEST(ModuleRegistration, RegisterServerWorksOnAThreadWithoutCom) {
  HMODULE module = LoadLibraryW(ModulePath().c_str());
  ASSERT_NE(module, nullptr);
  struct Calls {
    HRESULT(WINAPI* reg)();
    HRESULT(WINAPI* unreg)();
    HRESULT registered, unregistered;
    // The failure codes and false are starting values that the expectations reject, so a worker
    // that never ran cannot pass. The worker only records its results, and the test thread judges
    // them after the wait.
    bool compressorPresent;
  } calls = {reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(module, "DllRegisterServer")),
             reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(module, "DllUnregisterServer")),
             E_FAIL, E_FAIL, false};
  ASSERT_NE(calls.reg, nullptr);
  ASSERT_NE(calls.unreg, nullptr);
  // CreateThread needs a plain function with the WINAPI convention. A static member of a local
  // struct provides one inside the test body.
  struct Worker {
    static DWORD WINAPI Run(LPVOID p) {
      Calls* c = static_cast<Calls*>(p);
      c->registered = c->reg();
      // Looked up between the two calls, the only time the key should exist.
      c->compressorPresent = KeyExists(HKEY_CLASSES_ROOT, AudioCompressorInstanceKey());
      c->unregistered = c->unreg();
      return 0;
    }
  };
  HANDLE thread = CreateThread(nullptr, 0, &Worker::Run, &calls, 0, nullptr);
  WaitForSingleObject(thread, 60000);
  CloseHandle(thread);
  EXPECT_EQ(calls.registered, S_OK);
  EXPECT_TRUE(calls.compressorPresent);
  EXPECT_EQ(calls.unregistered, S_OK);
  // Looked up again once both calls are done, to show that unregistration removed the key and did
  // not just return S_OK.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, AudioCompressorInstanceKey()));
  FreeLibrary(module);
}

}  // namespace
