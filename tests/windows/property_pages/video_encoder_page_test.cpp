// The Video Encoder's property page, created by its class id from the registered module for a
// Video Encoder made the same way: its controls show the filter's settings, the user's changes
// mark it dirty, Apply writes them (or reports the filter's refusal while the graph runs).
#include <windows.h>
#include <commctrl.h>
#include <dshow.h>
#include <vfwmsgs.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/video_encoder/portable/video_encoder_page_ids.h"
#include "include/com/guids.h"
#include "include/com/video_encoder_interfaces.h"
#include "tests/windows/property_pages/module_page_fixture.h"

namespace {

// Drives the page through its dialog's controls and checks the outcome on the filter itself, so a
// value counts as applied only when the filter returns it.
class VideoEncoderPageTest : public ModulePageTest {
 protected:
  // Gives the filter these settings, then opens its page.
  void OpenWith(const VideoEncoderSettings& settings) {
    // The settings must be in the filter before the page opens, because the tests then expect the
    // freshly filled controls to show them.
    CreateFilter(CLSID_VyxVideoEncoder);
    IVideoEncoderSettings* s = Settings(filter_);
    ASSERT_EQ(s->SetSettings(&settings), S_OK);
    s->Release();
    OpenNamedPage(CLSID_VyxVideoEncoderPage);
  }
  // The caller owns the returned reference and releases it. A failed query is recorded as a test
  // failure without stopping the test.
  static IVideoEncoderSettings* Settings(IUnknown* filter) {
    IVideoEncoderSettings* s = nullptr;
    EXPECT_EQ(filter->QueryInterface(IID_IVideoEncoderSettings, reinterpret_cast<void**>(&s)), S_OK);
    return s;
  }
  // Reads from the filter and not from the page, so edits that are still waiting for Apply do not
  // show up here.
  VideoEncoderSettings FilterSettings() {
    VideoEncoderSettings out;
    IVideoEncoderSettings* s = Settings(filter_);
    EXPECT_EQ(s->GetSettings(&out), S_OK);
    s->Release();
    return out;
  }
  // Trackbar ranges and positions are counted in steps, not in bits per second or percent. The
  // tests convert with the scale of the chosen format.
  int TrackbarMax(int id) { return static_cast<int>(SendDlgItemMessageW(Dialog(), id, TBM_GETRANGEMAX, 0, 0)); }
  int TrackbarPos(int id) { return static_cast<int>(SendDlgItemMessageW(Dialog(), id, TBM_GETPOS, 0, 0)); }
};

// The starting point for most tests here. Its values differ from one another in kind so that the
// controls have something to show: on the DVD scale the average sits at step 60, the peak at step
// 0, and quality 60 is step 12 of 20.
VideoEncoderSettings Dvd() {
  VideoEncoderSettings s = DefaultVideoEncoderSettings();
  s.formatCode = kCodeMpeg2Dvd;
  s.variableBitRate = 1;
  s.gopLength = 15;
  s.bPictures = 1;
  s.averageBitRate = 4000000;
  s.peakBitRate = 1000000;  // below the average: shown where it is, applied as the average
  s.quality = 60;
  s.deinterlace = kDeinterlaceAdaptive;
  s.aspect = kAspect16x9;
  s.options = kOptionClosedGop | kOptionInverseTelecine | kOptionDecimateVertical;
  return s;
}

TEST_F(VideoEncoderPageTest, TitleAndSizeComeFromTheModuleResources) {
  OpenPageOf(CLSID_VyxVideoEncoder, CLSID_VyxVideoEncoderPage);
  PROPPAGEINFO info = {};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, L"Video Encoder");
  EXPECT_GT(info.size.cx, 300);
  EXPECT_GT(info.size.cy, 200);
  // The title was allocated for the caller, who has to free it with the COM task allocator.
  CoTaskMemFree(info.pszTitle);
}

TEST_F(VideoEncoderPageTest, ControlsCarryTheirLabelsAndEntries) {
  OpenPageOf(CLSID_VyxVideoEncoder, CLSID_VyxVideoEncoderPage);
  HWND d = Dialog();
  for (const wchar_t* label : {L"Standard", L"Load preset:", L"GOP length", L"B-frames", L"De-interlacing",
                               L"Aspect Ratio", L"Average bit rate:", L"Quality:"})
    EXPECT_TRUE(HasLabel(d, label)) << label;
  const struct {
    int id;
    const wchar_t* text;
  } buttons[] = {{1100, L"Low"},          {1101, L"Med"},
                 {1102, L"High"},         {1106, L"VBR, Peak bitrate:"},
                 {1098, L"Closed GOP"},   {1099, L"Handheld frame rate"},
                 {1107, L"No pre-processing"}, {1108, L"Crop Overscan"},
                 {1109, L"Inverse Telecine"}, {1110, L"Decimate Horizontal"},
                 {1111, L"Decimate Vertical"}};
  for (const auto& b : buttons) EXPECT_EQ(ControlText(d, b.id), b.text) << b.id;
  // The order matters as well as the text: other tests choose formats by index, such as 1 for
  // VideoCD, 4 for DVD and 11 for the last H.264 entry.
  EXPECT_EQ(ComboItems(d, 1011),
            (std::vector<std::wstring>{L"MPEG-1", L"MPEG-1 VideoCD", L"MPEG-2", L"MPEG-2 SVCD", L"MPEG-2 DVD",
                                       L"MPEG-4 (DivX)", L"MPEG-4 (Generic)", L"MPEG-4 (Sony PSP)", L"WMV9",
                                       L"H.264 (AVI)", L"H.264 (Generic)", L"H.264 (Sony PSP)"}));
  EXPECT_EQ(ComboItems(d, 1012), (std::vector<std::wstring>{L"0 (auto)", L"12", L"15", L"50", L"60"}));
  EXPECT_EQ(ComboItems(d, 1013), (std::vector<std::wstring>{L"0", L"1", L"2"}));
  EXPECT_EQ(ComboItems(d, 1015),
            (std::vector<std::wstring>{L"Auto", L"Keep interlaced", L"Adaptive", L"Blend", L"Weave"}));
  EXPECT_EQ(ComboItems(d, 1014), (std::vector<std::wstring>{L"Auto", L"Square", L"4:3", L"16:9"}));
  EXPECT_EQ(ComboItemData(d, 1014, 0), 0);
  // The cast keeps the low 32 bits, so the comparison holds whether or not a 64-bit LRESULT was
  // sign-extended.
  EXPECT_EQ(static_cast<uint32_t>(ComboItemData(d, 1014, 1)), 0xFFFFFFFFu);
  // The ratio is packed with its height part in the high word and its width part in the low word:
  // 4:3 is 0x0003 and 0x0004, and 16:9 below is 0x0009 and 0x0010.
  EXPECT_EQ(ComboItemData(d, 1014, 2), 0x30004);
  EXPECT_EQ(ComboItemData(d, 1014, 3), 0x90010);
  // Quality moves in steps of 5, so 20 steps reach 100.
  EXPECT_EQ(TrackbarMax(1103), 20);
  for (int id : {1104, 1105, 1103, 1112, 1113}) EXPECT_NE(GetDlgItem(d, id), nullptr) << id;
}

TEST_F(VideoEncoderPageTest, ControlsShowTheFiltersSettings) {
  OpenWith(Dvd());
  HWND d = Dialog();
  EXPECT_EQ(ComboSelection(d, 1011), 4) << "MPEG-2 DVD";
  EXPECT_EQ(ControlText(d, 1012), L"15");
  EXPECT_EQ(ComboSelection(d, 1013), 1);
  EXPECT_EQ(ComboSelection(d, 1015), 2);
  EXPECT_EQ(ComboSelection(d, 1014), 3);
  // Quality 60 divided by 5 is step 12.
  EXPECT_EQ(TrackbarPos(1103), 12);
  EXPECT_TRUE(IsChecked(d, 1106));
  EXPECT_TRUE(IsChecked(d, 1098));
  EXPECT_TRUE(IsChecked(d, 1109));
  EXPECT_TRUE(IsChecked(d, 1111));
  EXPECT_FALSE(IsChecked(d, 1099));
  EXPECT_FALSE(IsChecked(d, 1110));
  // DVD: 1 to 15 mbit/s in steps of 50000.
  EXPECT_EQ(TrackbarMax(1104), 280);
  EXPECT_EQ(TrackbarMax(1105), 280);
  // (4000000 - 1000000) / 50000 is 60. The peak of 1000000 is the bottom of the scale, so it sits
  // at 0 and is shown below the average without being corrected.
  EXPECT_EQ(TrackbarPos(1104), 60);
  EXPECT_EQ(TrackbarPos(1105), 0);
  EXPECT_EQ(ControlText(d, 1112), L"4.000 mbps");
  EXPECT_EQ(ControlText(d, 1113), L"1.000 mbps");
  EXPECT_TRUE(IsEnabled(d, 1105));
}

TEST_F(VideoEncoderPageTest, RateLabelsBelowOneMegabitShowKilobits) {
  VideoEncoderSettings s = DefaultVideoEncoderSettings();
  s.formatCode = kCodeMpeg4Generic;
  s.variableBitRate = 0;
  s.averageBitRate = 768000;
  s.peakBitRate = 768000;
  OpenWith(s);
  HWND d = Dialog();
  // This format's scale starts at 128000 and moves in steps of 8000: 128000 + 80 * 8000 is 768000.
  EXPECT_EQ(TrackbarPos(1104), 80);
  EXPECT_EQ(ControlText(d, 1112), L"768.0 kbps");
  EXPECT_FALSE(IsEnabled(d, 1105)) << "the peak takes part only with VBR";
  EXPECT_FALSE(IsEnabled(d, 1113));
  // One step further is 776000. The label has to follow the drag at once, without an Apply.
  DragTrackbar(d, 1104, 81);
  EXPECT_EQ(ControlText(d, 1112), L"776.0 kbps");
}

TEST_F(VideoEncoderPageTest, ChoosingVideoCdRescalesBothTrackbars) {
  OpenWith(Dvd());
  HWND d = Dialog();
  ChooseComboItem(d, 1011, 1);
  // The scale runs from 800000 to 800000 + 1600 * 2000, which is 4000000. The DVD average
  // therefore lands exactly on the last step and keeps its value.
  EXPECT_EQ(TrackbarMax(1104), 1600);
  EXPECT_EQ(TrackbarMax(1105), 1600);
  // The average read on the DVD scale, placed again on the VideoCD scale (800000 + 2000 n).
  EXPECT_EQ(TrackbarPos(1104), (4000000 - 800000) / 2000);
  EXPECT_EQ(ControlText(d, 1112), L"4.000 mbps");
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
}

TEST_F(VideoEncoderPageTest, ChangesMarkThePageDirtyAndApplyWritesThem) {
  OpenWith(Dvd());
  HWND d = Dialog();
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  // Filling the controls while the page opens must not count as an edit, or the frame would offer
  // Apply before the user had changed anything.
  EXPECT_TRUE(site_.statusChanges.empty());
  TypeComboText(d, 1012, L"12");
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_FALSE(site_.statusChanges.empty());
  // Only the last flag word is checked, so the page may notify its site more than once for an
  // edit.
  EXPECT_EQ(site_.statusChanges.back(), static_cast<DWORD>(PROPPAGESTATUS_DIRTY));
  ChooseComboItem(d, 1013, 2);
  ChooseComboItem(d, 1015, 4);
  ChooseComboItem(d, 1014, 2);
  // Clicks toggle, so the result depends on Dvd() having closed GOP ticked and horizontal
  // decimation unticked.
  Click(d, 1098);  // closed GOP off
  Click(d, 1110);  // decimate horizontally
  DragTrackbar(d, 1104, 100);
  DragTrackbar(d, 1103, 20);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  const VideoEncoderSettings s = FilterSettings();
  EXPECT_EQ(s.formatCode, kCodeMpeg2Dvd);
  EXPECT_EQ(s.gopLength, 12);
  EXPECT_EQ(s.bPictures, 2);
  EXPECT_EQ(s.deinterlace, kDeinterlaceWeave);
  EXPECT_EQ(s.aspect, kAspect4x3);
  // Closed GOP is gone and horizontal decimation is new. The two options that were not touched
  // must come through Apply unchanged.
  EXPECT_EQ(s.options, kOptionInverseTelecine | kOptionDecimateVertical | kOptionDecimateHorizontal);
  // Step 100 on the DVD scale is 6000000.
  EXPECT_EQ(s.averageBitRate, 1000000 + 100 * 50000);
  EXPECT_EQ(s.variableBitRate, 1);
  // The peak trackbar was never moved from step 0, which stands for 1000000, so it is raised to
  // 6000000.
  EXPECT_EQ(s.peakBitRate, s.averageBitRate) << "a peak left of the average applies as the average";
  EXPECT_EQ(s.quality, 100);
}

TEST_F(VideoEncoderPageTest, UntickingVbrAppliesAConstantRate) {
  OpenWith(Dvd());
  HWND d = Dialog();
  Click(d, 1106);
  EXPECT_FALSE(IsEnabled(d, 1105));
  ASSERT_EQ(page_->Apply(), S_OK);
  const VideoEncoderSettings s = FilterSettings();
  EXPECT_EQ(s.variableBitRate, 0);
  // With a constant rate the peak trackbar is ignored and the average is stored as the peak, in
  // place of the 1000000 that Dvd() set.
  EXPECT_EQ(s.peakBitRate, 4000000);
}

TEST_F(VideoEncoderPageTest, MedPresetForHandheldH264LoadsItsRates) {
  OpenWith(Dvd());
  HWND d = Dialog();
  // The format has to be chosen before the preset button is clicked, because the preset is looked
  // up for the format in the list. Loading it must leave that choice alone.
  ChooseComboItem(d, 1011, 11);
  Click(d, 1101);
  EXPECT_EQ(ComboSelection(d, 1011), 11);
  // 128 kbit/s to 2 mbit/s in steps of 8000.
  EXPECT_EQ(TrackbarMax(1104), 234);
  // 256000 is step 16 on this scale: 128000 + 16 * 8000.
  EXPECT_EQ(ControlText(d, 1112), L"256.0 kbps");
  ASSERT_EQ(page_->Apply(), S_OK);
  const VideoEncoderSettings s = FilterSettings();
  EXPECT_EQ(s.formatCode, kCodeH264Psp);
  EXPECT_EQ(s.averageBitRate, 256000);
  // Whether the preset uses a variable rate is left open here. Without it, the peak has to equal
  // the average.
  EXPECT_EQ(s.peakBitRate, s.variableBitRate ? 384000 : 256000);
  if (s.variableBitRate) {
    EXPECT_EQ(ControlText(d, 1113), L"384.0 kbps");
  }
  VideoEncoderSettings expected;
  PresetPictureSize size;
  IVideoEncoderSettings* i = Settings(filter_);
  // The remaining values are compared with the filter's own defaults, so this test does not repeat
  // them as numbers.
  ASSERT_EQ(i->GetFormatDefaults(kCodeH264Psp, 50, &expected, &size, 0), S_OK);
  i->Release();
  EXPECT_EQ(s.gopLength, expected.gopLength);
  EXPECT_EQ(s.bPictures, expected.bPictures);
  // The quality passes through a trackbar with steps of 5, which drops the remainder: a default of
  // 63 would come back as 60.
  EXPECT_EQ(s.quality, expected.quality / 5 * 5);
}

TEST_F(VideoEncoderPageTest, APresetForAFormatWithoutPresetsLeavesTheSettings) {
  VideoEncoderSettings s = Dvd();
  s.formatCode = 2;  // not in the format table: the list shows no entry
  OpenWith(s);
  // -1 is the combo box's answer for no selection.
  EXPECT_EQ(ComboSelection(Dialog(), 1011), -1);
  Click(Dialog(), 1101);
  ASSERT_EQ(page_->Apply(), S_OK);
  const VideoEncoderSettings back = FilterSettings();
  // Apply must keep the unlisted code, even though no list entry can supply it.
  EXPECT_EQ(back.formatCode, 2);
  EXPECT_EQ(back.gopLength, 15);
  EXPECT_EQ(back.bPictures, 1);
  EXPECT_EQ(back.averageBitRate, 4000000);
  EXPECT_EQ(back.deinterlace, kDeinterlaceAdaptive);
}

TEST_F(VideoEncoderPageTest, ApplyWhileTheGraphRunsReportsTheRefusalAndStaysDirty) {
  OpenWith(Dvd());
  HWND d = Dialog();
  TypeComboText(d, 1012, L"50");
  // The edit is made while the filter is stopped and applied while it runs, so the refusal comes
  // from the filter and not from the controls.
  RunFilter();
  EXPECT_EQ(page_->Apply(), VFW_E_WRONG_STATE);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  // A refused Apply leaves the old value in the filter. The edit stays in the page, so the second
  // Apply succeeds without typing it again.
  EXPECT_EQ(FilterSettings().gopLength, 15);
  StopFilter();
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(FilterSettings().gopLength, 50);
}

TEST_F(VideoEncoderPageTest, EditsSurviveDeactivationAndApplyFromTheKeptCopy) {
  OpenWith(Dvd());
  TypeComboText(Dialog(), 1012, L"60");
  ASSERT_EQ(page_->Deactivate(), S_OK);
  // The test deactivates and activates the page itself, so it keeps the fixture's flag in step by
  // hand.
  active_ = false;
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  // The dialog is gone by now, so the value can only come from what the page saved when it was
  // deactivated.
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(FilterSettings().gopLength, 60);
  const RECT rect = frame_->PageRect();
  ASSERT_EQ(page_->Activate(frame_->Window(), &rect, FALSE), S_OK);
  active_ = true;
  EXPECT_EQ(ControlText(Dialog(), 1012), L"60");
}

TEST_F(VideoEncoderPageTest, ACommandBeforeTheControlsAreFilledMarksNothing) {
  // The hook has to exist before the page opens, since it acts on the dialog's WM_INITDIALOG.
  EarlyCommand early(frame_->Window(), 1011, CBN_SELCHANGE);
  OpenPageOf(CLSID_VyxVideoEncoder, CLSID_VyxVideoEncoderPage);
  // Without this check the test would also pass if the command had never been sent.
  EXPECT_TRUE(early.Sent());
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_TRUE(site_.statusChanges.empty());
}

TEST_F(VideoEncoderPageTest, AnObjectWithoutTheSettingsInterfaceIsRefusedCleanly) {
  // The multiplexer is a real filter that lacks the encoder's settings interface, so SetObjects
  // fails on the query and not on a bad pointer.
  IBaseFilter* mux = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_VyxMultiplexer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&mux)),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_VyxVideoEncoderPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             reinterpret_cast<void**>(&page_)),
            S_OK);
  ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
  IUnknown* objects[] = {mux};
  EXPECT_EQ(page_->SetObjects(1, objects), E_NOINTERFACE);
  // The frame may still show the page: nothing in it reaches for a filter.
  const RECT rect = frame_->PageRect();
  ASSERT_EQ(page_->Activate(frame_->Window(), &rect, FALSE), S_OK);
  active_ = true;
  // A list choice, a preset click and a drag each take a different path through the page, and none
  // may depend on a filter being set.
  ChooseComboItem(Dialog(), 1011, 1);
  Click(Dialog(), 1100);
  DragTrackbar(Dialog(), 1104, 3);
  EXPECT_EQ(page_->Apply(), E_UNEXPECTED);
  ClosePage();
  mux->Release();
}

TEST_F(VideoEncoderPageTest, Screenshot) {
  OpenWith(Dvd());
  std::string why;
  EXPECT_TRUE(SaveFrameScreenshot(frame_->Window(), ScreenshotPath("video_encoder_page.png"), 8, &why)) << why;
}

TEST_F(VideoEncoderPageTest, ShownByThePlatformsPropertyFrame) {
  // Only the filter is created here. The platform's frame makes the page and hosts it, so the
  // fixture's own page and frame window are not used.
  ASSERT_EQ(CoCreateInstance(CLSID_VyxVideoEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter_)),
            S_OK);
  std::wstring tab;
  std::string why;
  EXPECT_TRUE(ShowInPlatformFrame(filter_, ScreenshotPath("video_encoder_frame.png"), &tab, &why)) << why;
  EXPECT_EQ(tab, L"Video Encoder");
}

}  // namespace
