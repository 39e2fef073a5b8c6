// The File Writer's interfaces and settings, on a filter made by the module's class factory.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <cstring>

#include "include/com/file_writer_interfaces.h"
#include "include/com/guids.h"
#include "tests/windows/file_writer/file_writer_from_module.h"
#include "tests/windows/file_writer/writer_graph.h"

namespace {

using FileWriterFilterTest = WriterGraphTest;

// Expected in two places: from SetFileName for a name over the limit, and from connecting when a
// name at the limit cannot be opened.
constexpr HRESULT kNameTooLong = static_cast<HRESULT>(0x800700CE);

TEST_F(FileWriterFilterTest, OffersItsInterfacesAndOneInputPin) {
  CLSID clsid;
  ASSERT_EQ(writer_->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_VyxFileWriter);
  for (const IID* iid : {&IID_IFileSinkFilter, &IID_IFileSinkFilter2, &IID_IMediaSeeking,
                         &IID_IFileWriterSettings, &IID_IBaseFilter, &IID_IMediaFilter}) {
    IUnknown* unknown = nullptr;
    EXPECT_EQ(writer_->QueryInterface(*iid, reinterpret_cast<void**>(&unknown)), S_OK);
    if (unknown) unknown->Release();
  }
  // The filter has no property pages, so this query must fail.
  IUnknown* pages = nullptr;
  EXPECT_EQ(writer_->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)),
            E_NOINTERFACE);

  IEnumPins* pins = nullptr;
  ASSERT_EQ(writer_->EnumPins(&pins), S_OK);
  IPin* all[2] = {};
  ULONG fetched = 0;
  // Asking for two pins of which one exists gives S_FALSE with a count of 1. The array starts out
  // null, so the release loop can skip the slot that was not filled.
  EXPECT_EQ(pins->Next(2, all, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  for (IPin* p : all)
    if (p) p->Release();
  pins->Release();
  PIN_INFO info;
  ASSERT_EQ(pin_->QueryPinInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"Input");
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  // QueryPinInfo hands out a referenced filter pointer, which the caller must release.
  info.pFilter->Release();
  // S_FALSE is the pin's promise that its Receive does not block.
  EXPECT_EQ(input_->ReceiveCanBlock(), S_FALSE);

  CMediaType stream = MultiplexedStreamType();
  EXPECT_EQ(pin_->QueryAccept(&stream), S_OK);
  // Both variants start from the accepted type and change one field, so a refusal can be put down
  // to the subtype or to the major type.
  CMediaType other = stream;
  other.subtype = MEDIASUBTYPE_MPEG2_PROGRAM;
  EXPECT_EQ(pin_->QueryAccept(&other), S_FALSE);
  other = stream;
  other.majortype = kMediaTypeVideo;
  EXPECT_EQ(pin_->QueryAccept(&other), S_FALSE);
}

TEST_F(FileWriterFilterTest, FileNames) {
  // A value that is not null, so that the check below proves the call wrote null itself.
  LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
  ASSERT_EQ(fileSink_->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(fileSink_->GetCurFile(nullptr, nullptr), E_POINTER);

  const std::wstring ok = folder_.File(L"name.mpg");
  EXPECT_EQ(fileSink_->SetFileName(ok.c_str(), nullptr), S_OK);
  AM_MEDIA_TYPE type;
  ASSERT_EQ(fileSink_->GetCurFile(&name, &type), S_OK);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::wstring(name), ok);
  // The name is a copy that belongs to the caller.
  CoTaskMemFree(name);
  EXPECT_EQ(type.majortype, GUID_NULL);  // not connected

  EXPECT_EQ(fileSink_->SetFileName(std::wstring(261, L'x').c_str(), nullptr), kNameTooLong);
  // The limit is 260 characters without the terminator. The name is merely stored here, since
  // nothing is connected and no file gets opened.
  EXPECT_EQ(fileSink_->SetFileName(std::wstring(260, L'x').c_str(), nullptr), S_OK);
  // Null takes the name away. The answer is S_FALSE, a success code, and GetCurFile then gives
  // null again.
  EXPECT_EQ(fileSink_->SetFileName(nullptr, nullptr), S_FALSE);
  ASSERT_EQ(fileSink_->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(name, nullptr);

  DWORD mode = 0;
  EXPECT_EQ(fileSink_->GetMode(nullptr), E_POINTER);
  ASSERT_EQ(fileSink_->GetMode(&mode), S_OK);
  EXPECT_EQ(mode, static_cast<DWORD>(AM_FILE_OVERWRITE));
  EXPECT_EQ(fileSink_->SetMode(0), S_OK);
  ASSERT_EQ(fileSink_->GetMode(&mode), S_OK);
  EXPECT_EQ(mode, 0u);
}

TEST_F(FileWriterFilterTest, SettingsAndWhatTheModeDoesToOverwrite) {
  FileWriterSettings settings;
  // Filling the record with a pattern first shows that GetSettings writes all its bytes: the
  // comparison below wants zeros everywhere except for Mode.
  std::memset(&settings, 0xCD, sizeof settings);
  ASSERT_EQ(settings_->GetSettings(&settings), S_OK);
  FileWriterSettings expected = {};
  expected.Mode = 2;
  EXPECT_EQ(std::memcmp(&settings, &expected, sizeof settings), 0);
  EXPECT_EQ(settings_->GetSettings(nullptr), E_POINTER);
  EXPECT_EQ(settings_->SetSettings(nullptr), E_POINTER);
  FileWriterStatistics statistics;
  EXPECT_EQ(settings_->GetStatistics(nullptr), E_POINTER);
  std::memset(&statistics, 0xCD, sizeof statistics);
  ASSERT_EQ(settings_->GetStatistics(&statistics), S_OK);
  FileWriterStatistics zero = {};
  EXPECT_EQ(std::memcmp(&statistics, &zero, sizeof statistics), 0);

  struct Case {
    DWORD mode;
    // Mode 3 leaves the flag as it was; the other modes listed switch overwriting on.
    DWORD overwriteAfter;  // starting from SetMode(0)
  } cases[] = {{3, 0}, {1, 1}, {2, 1}, {4, 1}, {5, 1}, {7, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Setting the flag back for each case makes sure that a 1 read later comes from SetSettings
    // and not from the case before.
    ASSERT_EQ(fileSink_->SetMode(0), S_OK);
    FileWriterSettings s = {};
    s.Mode = c.mode;
    // Needs more than 32 bits, so a setting cut to its low half would show up in the comparison.
    s.RingSize = 0x123456789000ull;
    s.PartSize = 0x40000000;
    s.MultipartFlag = 1;
    s.Unused9 = 99;
    ASSERT_EQ(settings_->SetSettings(&s), S_OK);
    FileWriterSettings back;
    ASSERT_EQ(settings_->GetSettings(&back), S_OK);
    EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);  // all ten words are kept
    // Neither of the two expected values, so a call that wrote nothing would be noticed.
    DWORD overwrite = 9;
    ASSERT_EQ(fileSink_->GetMode(&overwrite), S_OK);
    EXPECT_EQ(overwrite, c.overwriteAfter);
  }
}

TEST_F(FileWriterFilterTest, MaxSizeAndOffsetWritesFollowTheMode) {
  struct Case {
    DWORD mode;
    // 64 bits wide, because the case for mode 4 uses 0x80000000 * 4, which is 8 GiB.
    ULONGLONG partSize;
    HRESULT result;
    ULONGLONG maxSize;
    BOOL canWriteAtOffset;
  } cases[] = {
      {2, 0, S_FALSE, 0, TRUE},
      {2, 0x40000000, S_OK, 0x40000000, TRUE},
      {4, 0x80000000ull * 4, S_OK, 0x80000000ull * 4, TRUE},
      {5, 2048, S_OK, 2048, TRUE},
      {1, 0x40000000, S_FALSE, 0, FALSE},
      {3, 0x40000000, S_FALSE, 0, FALSE},
  };
  EXPECT_EQ(offsetWriter_->GetMaxSize(nullptr), E_POINTER);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.partSize);
    FileWriterSettings s = {};
    s.Mode = c.mode;
    s.PartSize = c.partSize;
    ASSERT_EQ(settings_->SetSettings(&s), S_OK);
    // Preset so that the S_FALSE cases prove that the size is written as 0 even when there is no
    // limit to report.
    ULONGLONG size = 77;
    // A limit is reported when the part size is not zero and the mode is 2, 4 or 5. Modes 1 and 3
    // ignore a part size of 0x40000000, and they also refuse writes at an offset.
    EXPECT_EQ(offsetWriter_->GetMaxSize(&size), c.result);
    EXPECT_EQ(size, c.maxSize);
    EXPECT_EQ(offsetWriter_->CanWriteAtOffset(), c.canWriteAtOffset);
  }
  BYTE data[4] = {};
  EXPECT_EQ(offsetWriter_->WriteAt(0, data, 4), E_UNEXPECTED);  // no file open
}

TEST_F(FileWriterFilterTest, SeekingReportsProgressOnly) {
  DWORD caps = 0;
  ASSERT_EQ(seeking_->GetCapabilities(&caps), S_OK);
  // The sum of the flags for reading the current position (0x08), the stop position (0x10) and the
  // duration (0x20). No flag for seeking is among them.
  EXPECT_EQ(caps, 0x38u);
  struct CapCase {
    DWORD asked;
    HRESULT result;
  } capCases[] = {{0x38, S_OK}, {0x08, S_OK}, {0, S_OK}, {0x01, S_FALSE}, {0x3C, S_FALSE}};
  for (const CapCase& c : capCases) {
    // A copy, because CheckCapabilities takes a pointer through which it may change the value.
    DWORD asked = c.asked;
    // S_OK requires that everything asked for is offered: 0x3C adds 0x04 to the offered 0x38 and
    // gets S_FALSE, while asking for nothing succeeds.
    EXPECT_EQ(seeking_->CheckCapabilities(&asked), c.result) << c.asked;
  }
  struct FormatCase {
    const GUID* format;
    HRESULT supported;
  } formats[] = {{&TIME_FORMAT_MEDIA_TIME, S_OK}, {&TIME_FORMAT_BYTE, S_OK},
                 {&TIME_FORMAT_FRAME, S_FALSE}, {&TIME_FORMAT_SAMPLE, S_FALSE},
                 {&TIME_FORMAT_FIELD, S_FALSE}};
  for (const FormatCase& c : formats) {
    EXPECT_EQ(seeking_->IsFormatSupported(c.format), c.supported);
    // A format refused here must leave the current one alone. The three refusals come after the
    // byte format, which is why GetTimeFormat still finds it below.
    EXPECT_EQ(seeking_->SetTimeFormat(c.format), c.supported == S_OK ? S_OK : E_INVALIDARG);
  }
  GUID format;
  ASSERT_EQ(seeking_->QueryPreferredFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
  ASSERT_EQ(seeking_->GetTimeFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_BYTE);  // the last supported one set above
  EXPECT_EQ(seeking_->IsUsingTimeFormat(&TIME_FORMAT_BYTE), S_OK);
  EXPECT_EQ(seeking_->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_FALSE);
  ASSERT_EQ(seeking_->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking_->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);

  LONGLONG current = -1, stop = -1, earliest = -1, latest = -1;
  ASSERT_EQ(seeking_->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 0);
  ASSERT_EQ(seeking_->GetDuration(&current), S_OK);
  EXPECT_EQ(current, 0);
  ASSERT_EQ(seeking_->GetStopPosition(&stop), S_OK);
  // The largest LONGLONG stands for a stop position that is never reached.
  EXPECT_EQ(stop, 0x7FFFFFFFFFFFFFFFLL);
  // GetPositions needs both pointers; leaving out either one is an error.
  EXPECT_EQ(seeking_->GetPositions(&current, nullptr), E_POINTER);
  EXPECT_EQ(seeking_->GetPositions(nullptr, &stop), E_POINTER);
  ASSERT_EQ(seeking_->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(stop, 0x7FFFFFFFFFFFFFFFLL);
  EXPECT_EQ(seeking_->GetAvailable(&earliest, nullptr), E_POINTER);
  ASSERT_EQ(seeking_->GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(latest, 0);
  EXPECT_EQ(seeking_->GetCurrentPosition(nullptr), E_POINTER);

  double rate = 0;
  LONGLONG target = 0;
  // The calls that would convert, seek or change the rate are all answered with E_NOTIMPL.
  EXPECT_EQ(seeking_->ConvertTimeFormat(&target, &TIME_FORMAT_BYTE, 0, &TIME_FORMAT_MEDIA_TIME), E_NOTIMPL);
  EXPECT_EQ(seeking_->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, 0), E_NOTIMPL);
  EXPECT_EQ(seeking_->SetRate(1.0), E_NOTIMPL);
  EXPECT_EQ(seeking_->GetRate(&rate), E_NOTIMPL);
  EXPECT_EQ(seeking_->GetPreroll(&target), E_NOTIMPL);
}

TEST_F(FileWriterFilterTest, ConnectingWithoutAFileNameFailsWithEFail) {
  AddSource(TimedSamples(2, 100, 1));
  CMediaType type = MultiplexedStreamType();
  // Tried on the pin itself and then through the helper, so that both ways of connecting are seen
  // to give the same error.
  EXPECT_EQ(pin_->ReceiveConnection(source_->Pin(), &type), E_FAIL);
  EXPECT_EQ(ConnectSource(), E_FAIL);
  IPin* peer = nullptr;
  // The failed attempts must leave the pin unconnected, or the connection made below would be
  // refused.
  EXPECT_EQ(pin_->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  // With a name it connects, and the file exists from then on.
  const std::wstring name = folder_.File(L"connect.mpg");
  ASSERT_EQ(fileSink_->SetFileName(name.c_str(), nullptr), S_OK);
  ASSERT_EQ(ConnectSource(), S_OK);
  EXPECT_TRUE(FileExists(name));
  AM_MEDIA_TYPE connected;
  LPOLESTR current = nullptr;
  ASSERT_EQ(fileSink_->GetCurFile(&current, &connected), S_OK);
  EXPECT_EQ(connected.majortype, kMediaTypeStream);
  EXPECT_EQ(connected.subtype, PrivateStreamSubtype);
  // Frees what the media type points to; the structure itself is a local variable.
  FreeMediaType(connected);
  CoTaskMemFree(current);
}

TEST_F(FileWriterFilterTest, ANameOfExactly260CharactersIsTakenButCannotBeOpened) {
  AddSource(TimedSamples(2, 100, 1));
  std::wstring name = folder_.Path() + L"\\";
  // Pads the full path, not just the file name, to 260. If folder and backslash take 40
  // characters, 220 are added.
  name += std::wstring(260 - name.size(), L'n');
  ASSERT_EQ(name.size(), 260u);
  ASSERT_EQ(fileSink_->SetFileName(name.c_str(), nullptr), S_OK);
  // SetFileName took the name, so the error appears when connecting tries to open the file.
  EXPECT_EQ(ConnectSource(), kNameTooLong);
}

TEST_F(FileWriterFilterTest, SettingsOnlyWhileStoppedAndAFailedReopeningIsReported) {
  // An empty script: the source serves for the connection alone, and the test hands over its
  // samples itself through ReceiveBytes.
  AddSource({});
  const std::wstring name = folder_.File(L"settings.mpg");
  ASSERT_EQ(fileSink_->SetFileName(name.c_str(), nullptr), S_OK);
  ASSERT_EQ(ConnectSource(), S_OK);
  FileWriterSettings s = {};
  s.Mode = 3;
  s.RingSize = 5000;  // a time-shift ring that is no whole number of sectors cannot be opened
  // With a connected pin, new settings take effect on the file at once, so the error from opening
  // it comes back from SetSettings.
  EXPECT_EQ(settings_->SetSettings(&s), E_INVALIDARG);
  BYTE data[4] = {};
  // The old file was closed and the new one did not open, so there is nothing to write to.
  EXPECT_EQ(offsetWriter_->WriteAt(0, data, 4), E_UNEXPECTED);
  s.Mode = 2;
  s.RingSize = 0;
  EXPECT_EQ(settings_->SetSettings(&s), S_OK);
  ASSERT_EQ(ReceiveBytes(Pattern(10, 1)), S_OK);  // opens the file again
  EXPECT_EQ(offsetWriter_->WriteAt(0, data, 4), S_OK);

  // Pausing is enough to lock the settings; the graph need not run.
  ASSERT_EQ(control_->Pause(), S_OK);
  s.Mode = 4;
  EXPECT_EQ(settings_->SetSettings(&s), VFW_E_WRONG_STATE);
  FileWriterSettings back;
  ASSERT_EQ(settings_->GetSettings(&back), S_OK);
  // The refused record must not be stored even in part, so the mode is still the 2 set before.
  EXPECT_EQ(back.Mode, 2u);
  ASSERT_EQ(control_->Stop(), S_OK);
  // The record refused while paused is accepted unchanged after the stop.
  EXPECT_EQ(settings_->SetSettings(&s), S_OK);
}

TEST_F(FileWriterFilterTest, ChangingTheNameReopensAtOnce) {
  AddSource({});
  const std::wstring first = folder_.File(L"first.mpg"), second = folder_.File(L"second.mpg");
  ASSERT_EQ(fileSink_->SetFileName(first.c_str(), nullptr), S_OK);
  ASSERT_EQ(ConnectSource(), S_OK);
  ASSERT_EQ(ReceiveBytes(Pattern(100, 1)), S_OK);
  ASSERT_EQ(fileSink_->SetFileName(second.c_str(), nullptr), S_OK);
  // Read before another sample arrives: the change of name alone must have finished the first file
  // at exactly 100 bytes.
  EXPECT_EQ(ReadWholeFile(first), Pattern(100, 1));  // closed and trimmed
  ASSERT_EQ(ReceiveBytes(Pattern(50, 2)), S_OK);
  // S_FALSE is the normal answer to a null name, and the second file must be complete as soon as
  // the call returns.
  ASSERT_EQ(fileSink_->SetFileName(nullptr, nullptr), S_FALSE);  // closes
  EXPECT_EQ(ReadWholeFile(second), Pattern(50, 2));
  // Without a name a sample cannot open a file.
  EXPECT_EQ(ReceiveBytes(Pattern(50, 3)), E_FAIL);
}

}  // namespace
