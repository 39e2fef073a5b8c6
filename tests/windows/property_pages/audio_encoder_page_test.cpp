// The Audio Encoder's property page, created by its class id from the registered module for an
// Audio Encoder made the same way: format, channel and rate lists and the bit-rate slider show
// the filter's page record, the user's changes mark the page dirty and Apply writes them, in
// any filter state.
#include <windows.h>
#include <commctrl.h>
#include <dshow.h>
#include <vfwmsgs.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/audio_encoder/portable/audio_encoder_page_ids.h"
#include "include/com/audio_encoder_interfaces.h"
#include "include/com/guids.h"
#include "tests/windows/property_pages/module_page_fixture.h"

namespace {

// Drives the Audio Encoder's property page through its real dialog controls and compares it with
// the settings record held by the filter. The tests that apply a change store a record in a new
// filter, open the page on it, work the controls with the shared helpers, call Apply and read the
// record back over IAudioEncoderSettings. The base fixture owns the filter, page, site and frame.
// A test that activates or deactivates the page itself must keep active_ in step, because
// ClosePage relies on it. Bit rates are bits per second in the record and kbps on the label.
class AudioEncoderPageTest : public ModulePageTest {
 protected:
  // QueryInterface adds a reference, so the caller has to release the returned pointer. The check
  // is an EXPECT because gtest's ASSERT macros need a function that returns void.
  IAudioEncoderSettings* Settings() {
    IAudioEncoderSettings* s = nullptr;
    EXPECT_EQ(filter_->QueryInterface(IID_IAudioEncoderSettings, reinterpret_cast<void**>(&s)), S_OK);
    return s;
  }
  AudioEncoderSettings FilterSettings() {
    AudioEncoderSettings out = {};
    IAudioEncoderSettings* s = Settings();
    EXPECT_EQ(s->GetSettings(&out), S_OK);
    s->Release();
    return out;
  }
  // The record goes into the filter before the page exists, so the page meets it while opening and
  // not as a later change.
  void OpenWith(const AudioEncoderSettings& settings) {
    CreateFilter(CLSID_VyxAudioEncoder);
    IAudioEncoderSettings* s = Settings();
    ASSERT_EQ(s->SetSettings(&settings), S_OK);
    s->Release();
    OpenNamedPage(CLSID_VyxAudioEncoderPage);
  }
  int SliderPos() { return static_cast<int>(SendDlgItemMessageW(Dialog(), IDC_AE_BITRATE, TBM_GETPOS, 0, 0)); }
};

TEST_F(AudioEncoderPageTest, ControlsCarryTheirLabelsAndEntries) {
  OpenWith(kNewFilterSettings);
  PROPPAGEINFO info = {};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, L"Encoding Parameters");
  // The page allocates the title with the COM allocator and the caller owns it.
  CoTaskMemFree(info.pszTitle);
  HWND d = Dialog();
  for (const wchar_t* label : {L"Output format", L"Standard:", L"Sample rate:"}) EXPECT_TRUE(HasLabel(d, label)) << label;
  EXPECT_EQ(ControlText(d, IDC_AE_BITRATE_ENABLED), L"Audio Bitrate:");
  EXPECT_EQ(ComboItems(d, IDC_AE_FORMAT),
            (std::vector<std::wstring>{L"MPEG1", L"Video CD", L"SVCD", L"DVD", L"DVD LPCM", L"MPEG1 Layer3",
                                       L"WM Audio", L"MPEG4 AAC"}));
  EXPECT_EQ(ComboItems(d, IDC_AE_CHANNELS), (std::vector<std::wstring>{L"Auto", L"Mono", L"Stereo"}));
  EXPECT_EQ(ComboItems(d, IDC_AE_SAMPLE_RATE),
            (std::vector<std::wstring>{L"0 (Auto)", L"24000", L"32000", L"44100", L"48000"}));
  EXPECT_EQ(SendDlgItemMessageW(d, IDC_AE_BITRATE, TBM_GETRANGEMIN, 0, 0), 0);
  // Range 0 to 18 gives nineteen positions. The tests here tie 14 to 192 kbps, 15 to 224 and 17 to
  // 320.
  EXPECT_EQ(SendDlgItemMessageW(d, IDC_AE_BITRATE, TBM_GETRANGEMAX, 0, 0), 18);
  EXPECT_EQ(SendDlgItemMessageW(d, IDC_AE_BITRATE, TBM_GETPAGESIZE, 0, 0), 2);
  EXPECT_EQ(SendDlgItemMessageW(d, IDC_AE_BITRATE, TBM_GETLINESIZE, 0, 0), 1);
  // A new filter: everything automatic, the slider parked at 224 kbit/s and switched off.
  EXPECT_EQ(ComboSelection(d, IDC_AE_FORMAT), 0);
  EXPECT_EQ(ComboSelection(d, IDC_AE_CHANNELS), 0);
  // The rate is compared as text, not as a list index: the box shows the plain number 0, while the
  // list entry reads "0 (Auto)".
  EXPECT_EQ(ControlText(d, IDC_AE_SAMPLE_RATE), L"0");
  EXPECT_FALSE(IsChecked(d, IDC_AE_BITRATE_ENABLED));
  EXPECT_EQ(SliderPos(), 15);
  EXPECT_FALSE(IsEnabled(d, IDC_AE_BITRATE));
  EXPECT_FALSE(IsEnabled(d, IDC_AE_BITRATE_TEXT));
}

// A bit rate of 0 stands for automatic, so that row expects an unticked box and no label. The same
// row uses a codec without a list entry of its own, which the page shows as DVD LPCM.
TEST_F(AudioEncoderPageTest, EachOutputChoiceShowsItsCodecRateAndBitRate) {
  const struct {
    uint32_t codec;
    uint32_t flags;
    uint32_t rate;
    uint32_t bitRate;
    const wchar_t* format;
    int channels;
    const wchar_t* label;
  } cases[] = {
      {kCodecDvd, kAudioFlagForceStereo, 48000, 256000, L"DVD", 2, L"256 kbps"},
      {kCodecVideoCd, 0, 44100, 224000, L"Video CD", 0, L"224 kbps"},
      {kCodecLayer3, kAudioFlagForceMono, 32000, 64000, L"MPEG1 Layer3", 1, L"64 kbps"},
      {kCodecAac, 0, 24000, 96000, L"MPEG4 AAC", 0, L"96 kbps"},
      {kCodecMpeg2Audio, 0, 48000, 0, L"DVD LPCM", 0, L""},
  };
  for (const auto& c : cases) {
    // The record is filled by position: the second value is the codec, the fourth the sample rate,
    // the fifth the flags and the seventh the bit rate.
    OpenWith({28, c.codec, 0, c.rate, c.flags, 0, c.bitRate});
    HWND d = Dialog();
    EXPECT_EQ(ControlText(d, IDC_AE_FORMAT), c.format);
    EXPECT_EQ(ComboSelection(d, IDC_AE_CHANNELS), c.channels);
    EXPECT_EQ(ControlText(d, IDC_AE_SAMPLE_RATE), std::to_wstring(c.rate));
    EXPECT_EQ(IsChecked(d, IDC_AE_BITRATE_ENABLED), c.bitRate != 0);
    EXPECT_EQ(ControlText(d, IDC_AE_BITRATE_TEXT), c.label);
    // Each row needs a new filter and page, so the fixture is torn down and rebuilt inside the
    // test. The last SetUp leaves a frame for the TearDown that gtest runs afterwards.
    TearDown();
    SetUp();
  }
}

TEST_F(AudioEncoderPageTest, ChangesMarkThePageDirtyAndApplyWritesThem) {
  OpenWith(kNewFilterSettings);
  HWND d = Dialog();
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  // Index 3 is DVD in the format list, which is why kCodecDvd is expected after Apply.
  ChooseComboItem(d, IDC_AE_FORMAT, 3);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_FALSE(site_.statusChanges.empty());
  EXPECT_EQ(site_.statusChanges.back(), static_cast<DWORD>(PROPPAGESTATUS_DIRTY));
  ChooseComboItem(d, IDC_AE_CHANNELS, 1);
  TypeComboText(d, IDC_AE_SAMPLE_RATE, L"44100");
  // The bit rate starts switched off, so one click ticks the box. The slider becomes usable and
  // the label shows the parked position 15, 224 kbps.
  Click(d, IDC_AE_BITRATE_ENABLED);
  EXPECT_TRUE(IsEnabled(d, IDC_AE_BITRATE));
  EXPECT_EQ(ControlText(d, IDC_AE_BITRATE_TEXT), L"224 kbps");
  // Position 17 reads 320 kbps on the label and must arrive in the record as 320000.
  DragTrackbar(d, IDC_AE_BITRATE, 17);
  EXPECT_EQ(ControlText(d, IDC_AE_BITRATE_TEXT), L"320 kbps");
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  const AudioEncoderSettings s = FilterSettings();
  EXPECT_EQ(s.codecId, kCodecDvd);
  EXPECT_EQ(s.flags, static_cast<uint32_t>(kAudioFlagForceMono));
  EXPECT_EQ(s.sampleRate, 44100u);
  EXPECT_EQ(s.bitRate, 320000u);
}

TEST_F(AudioEncoderPageTest, UntickingTheBitRateSendsAutomatic) {
  OpenWith({28, kCodecLayer2, 0, 48000, 0, 0, 192000});
  HWND d = Dialog();
  EXPECT_EQ(SliderPos(), 14);
  // The box starts ticked because the stored rate is not 0. Unticking it must make Apply write 0,
  // although the slider still has a position.
  Click(d, IDC_AE_BITRATE_ENABLED);
  EXPECT_FALSE(IsEnabled(d, IDC_AE_BITRATE));
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(FilterSettings().bitRate, 0u);
}

TEST_F(AudioEncoderPageTest, ACodecThePageDoesNotListAppliesAsDvdLpcm) {
  OpenWith({28, kCodecMpeg2Audio, 0, 48000, 0, 0, 0});
  // Two clicks are two edits that leave the tick as it was. Apply then writes the format the list
  // shows, so kCodecMpeg2Audio turns into kCodecDvdLpcm.
  Click(Dialog(), IDC_AE_BITRATE_ENABLED);
  Click(Dialog(), IDC_AE_BITRATE_ENABLED);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(FilterSettings().codecId, kCodecDvdLpcm);
}

// The choice, index 7 for MPEG4 AAC, is made while stopped and applied while running. The
// Multiplexer's page gets VFW_E_WRONG_STATE in the same situation.
TEST_F(AudioEncoderPageTest, ApplyWhileTheGraphRunsIsTaken) {
  OpenWith(kNewFilterSettings);
  ChooseComboItem(Dialog(), IDC_AE_FORMAT, 7);
  RunFilter();
  EXPECT_EQ(page_->Apply(), S_OK) << "the Audio Encoder takes settings in any state";
  EXPECT_EQ(FilterSettings().codecId, kCodecAac);
  StopFilter();
}

TEST_F(AudioEncoderPageTest, EditsSurviveDeactivationAndApplyFromTheKeptRecord) {
  OpenWith(kNewFilterSettings);
  ChooseComboItem(Dialog(), IDC_AE_FORMAT, 5);
  ASSERT_EQ(page_->Deactivate(), S_OK);
  // The page was deactivated directly, so the flag is cleared by hand; otherwise ClosePage would
  // deactivate it a second time.
  active_ = false;
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(FilterSettings().codecId, kCodecLayer3);
}

TEST_F(AudioEncoderPageTest, ACommandBeforeTheControlsAreFilledMarksNothing) {
  // The hook has to be installed before the page opens, because the command is sent during the
  // opening. The object lives to the end of the test and then removes the hook.
  EarlyCommand early(frame_->Window(), IDC_AE_FORMAT, CBN_SELCHANGE);
  OpenPageOf(CLSID_VyxAudioEncoder, CLSID_VyxAudioEncoderPage);
  EXPECT_TRUE(early.Sent());
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_TRUE(site_.statusChanges.empty());
}

// The page is created by hand here, since OpenNamedPage requires SetObjects to succeed. After the
// refusal the page can still be activated and edited, but Apply has no settings interface to write
// to and must return E_UNEXPECTED.
TEST_F(AudioEncoderPageTest, AnObjectWithoutTheSettingsInterfaceIsRefusedCleanly) {
  IBaseFilter* mux = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_VyxMultiplexer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&mux)),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_VyxAudioEncoderPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             reinterpret_cast<void**>(&page_)),
            S_OK);
  ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
  IUnknown* objects[] = {mux};
  EXPECT_EQ(page_->SetObjects(1, objects), E_NOINTERFACE);
  const RECT rect = frame_->PageRect();
  ASSERT_EQ(page_->Activate(frame_->Window(), &rect, FALSE), S_OK);
  active_ = true;
  ChooseComboItem(Dialog(), IDC_AE_FORMAT, 2);
  EXPECT_EQ(page_->Apply(), E_UNEXPECTED);
  // The page lets go of its objects and site before the test gives up its own reference to the
  // filter.
  ClosePage();
  mux->Release();
}

TEST_F(AudioEncoderPageTest, Screenshot) {
  OpenWith({28, kCodecDvd, 0, 48000, kAudioFlagForceStereo, 0, 256000});
  std::string why;
  // The picture must hold at least 8 distinct colours, which a blank frame would not reach.
  EXPECT_TRUE(SaveFrameScreenshot(frame_->Window(), ScreenshotPath("audio_encoder_page.png"), 8, &why)) << why;
}

// Only the filter is created: the platform's frame makes the page itself, so page_ stays null and
// TearDown has no page to close.
TEST_F(AudioEncoderPageTest, ShownByThePlatformsPropertyFrame) {
  CreateFilter(CLSID_VyxAudioEncoder);
  std::wstring tab;
  std::string why;
  EXPECT_TRUE(ShowInPlatformFrame(filter_, ScreenshotPath("audio_encoder_frame.png"), &tab, &why)) << why;
  EXPECT_EQ(tab, L"Encoding Parameters");
}

}  // namespace
