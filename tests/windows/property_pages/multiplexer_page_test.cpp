// The Multiplexer's property page, created by its class id from the registered module for a
// Multiplexer made the same way: the mode list shows the filter's container, a choice marks
// the page dirty and Apply stores it (or reports the refusal while the graph runs).
#include <windows.h>
#include <dshow.h>
#include <vfwmsgs.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/com/guids.h"
#include "include/com/mux_interfaces.h"
#include "tests/windows/property_pages/module_page_fixture.h"

namespace {

// Checks the Multiplexer's property page, whose one setting under test is the entry picked in the
// mode list. Tests choose an entry, call Apply and read the stored index back from the filter's
// settings record, so the list order is part of what they verify. The page and filter come from
// the shared fixture, which also puts the filter in a running graph for the test where Apply is
// refused.
constexpr int kModeList = 1502;

class MultiplexerPageTest : public ModulePageTest {
 protected:
  void Open() { OpenPageOf(CLSID_VyxMultiplexer, CLSID_VyxMultiplexerPage); }
  // The caller releases the returned pointer.
  IMultiplexerSettings* Settings() {
    IMultiplexerSettings* s = nullptr;
    EXPECT_EQ(filter_->QueryInterface(IID_IMultiplexerSettings, reinterpret_cast<void**>(&s)), S_OK);
    return s;
  }
  // The first word of the record holds the zero-based index of the entry in the page's mode list.
  uint32_t PageIndex() {
    MultiplexerSettings record = {};
    IMultiplexerSettings* s = Settings();
    EXPECT_EQ(s->GetSettings(&record), S_OK);
    s->Release();
    return record.words[0];
  }
  // Reads the mode through a second interface. It is numbered differently from the page index: the
  // AVI entry is index 5 but mode 4.
  uint32_t Mode() {
    IMultiplexerControl* control = nullptr;
    EXPECT_EQ(filter_->QueryInterface(IID_IMultiplexerControl, reinterpret_cast<void**>(&control)), S_OK);
    uint32_t mode = 0;
    control->GetMode(&mode);
    control->Release();
    return mode;
  }
};

TEST_F(MultiplexerPageTest, TheModeListShowsTheFiltersContainer) {
  Open();
  PROPPAGEINFO info = {};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, L"Muxer Parameters");
  CoTaskMemFree(info.pszTitle);
  HWND d = Dialog();
  EXPECT_TRUE(HasLabel(d, L"Multiplexer Mode:"));
  const std::vector<std::wstring> items = ComboItems(d, kModeList);
  EXPECT_EQ(items, (std::vector<std::wstring>{L"Generic MPEG", L"VCD", L"SVCD", L"DVD", L"HD MPEG-2", L"AVI",
                                              L"ASF", L"MP4 Generic", L"MP4 Sony PSP"}));
  // Each entry carries its own index as item data, so position and stored value agree, for example
  // 3 for DVD.
  for (int i = 0; i < static_cast<int>(items.size()); ++i) EXPECT_EQ(ComboItemData(d, kModeList, i), i);
  EXPECT_EQ(ComboSelection(d, kModeList), static_cast<int>(PageIndex()));
}

// The record is stored before the page is opened, so the selection must come from the filter and
// not from a default. Index 3 is the fourth entry, DVD.
TEST_F(MultiplexerPageTest, AStoredChoiceIsShownWhenThePageOpens) {
  CreateFilter(CLSID_VyxMultiplexer);
  MultiplexerSettings record = {};
  record.words[0] = 3;
  IMultiplexerSettings* s = Settings();
  ASSERT_EQ(s->SetSettings(&record), S_OK);
  s->Release();
  OpenNamedPage(CLSID_VyxMultiplexerPage);
  EXPECT_EQ(ComboSelection(Dialog(), kModeList), 3);
  EXPECT_EQ(ControlText(Dialog(), kModeList), L"DVD");
}

TEST_F(MultiplexerPageTest, ApplyingAviStoresPageIndexFive) {
  Open();
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  ChooseComboItem(Dialog(), kModeList, 5);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_FALSE(site_.statusChanges.empty());
  EXPECT_EQ(site_.statusChanges.back(), static_cast<DWORD>(PROPPAGESTATUS_DIRTY));
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_EQ(PageIndex(), 5u);
  EXPECT_EQ(Mode(), 4u) << "kept as the stored mode of the AVI writer";
}

// A refused Apply must change nothing: the filter keeps its old index and the page stays dirty.
// The choice is therefore still pending, and the second Apply succeeds once the graph has stopped
// without picking the entry again.
TEST_F(MultiplexerPageTest, ApplyWhileTheGraphRunsLeavesTheFilterAndReportsTheRefusal) {
  Open();
  const uint32_t before = PageIndex();
  ChooseComboItem(Dialog(), kModeList, 6);
  RunFilter();
  EXPECT_EQ(page_->Apply(), VFW_E_WRONG_STATE);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_EQ(PageIndex(), before);
  StopFilter();
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(PageIndex(), 6u);
}

TEST_F(MultiplexerPageTest, ACommandBeforeTheListIsFilledMarksNothing) {
  // The frame window exists since SetUp, so the hook can be aimed at it before the page's dialog
  // is created in it.
  EarlyCommand early(frame_->Window(), kModeList, CBN_SELCHANGE);
  Open();
  EXPECT_TRUE(early.Sent());
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_TRUE(site_.statusChanges.empty());
}

// Index 7, MP4 Generic, is chosen and the page is then deactivated, so Apply has to work from the
// value the page kept. Clearing active_ stops ClosePage from deactivating it again.
TEST_F(MultiplexerPageTest, AChoiceSurvivesDeactivationAndApplies) {
  Open();
  ChooseComboItem(Dialog(), kModeList, 7);
  ASSERT_EQ(page_->Deactivate(), S_OK);
  active_ = false;
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(PageIndex(), 7u) << "the choice kept at deactivation, not the first entry";
}

// An Audio Encoder serves as the unsuitable object. The page is built by hand because the
// fixture's own opening demands that SetObjects succeeds. Activation still works after the
// refusal, and Apply then fails with E_UNEXPECTED because there is nothing to write to.
TEST_F(MultiplexerPageTest, AnObjectWithoutTheSettingsInterfaceIsRefusedCleanly) {
  IBaseFilter* encoder = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_VyxAudioEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&encoder)),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_VyxMultiplexerPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             reinterpret_cast<void**>(&page_)),
            S_OK);
  ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
  IUnknown* objects[] = {encoder};
  EXPECT_EQ(page_->SetObjects(1, objects), E_NOINTERFACE);
  const RECT rect = frame_->PageRect();
  ASSERT_EQ(page_->Activate(frame_->Window(), &rect, FALSE), S_OK);
  active_ = true;
  ChooseComboItem(Dialog(), kModeList, 2);
  EXPECT_EQ(page_->Apply(), E_UNEXPECTED);
  // Closed here and not left to TearDown, so the page is gone before the encoder is released.
  ClosePage();
  encoder->Release();
}

TEST_F(MultiplexerPageTest, Screenshot) {
  Open();
  std::string why;
  EXPECT_TRUE(SaveFrameScreenshot(frame_->Window(), ScreenshotPath("multiplexer_page.png"), 8, &why)) << why;
}

// The frame asks the filter for its pages and creates them itself, so the fixture opens none. The
// tab text must match the title the page reports.
TEST_F(MultiplexerPageTest, ShownByThePlatformsPropertyFrame) {
  CreateFilter(CLSID_VyxMultiplexer);
  std::wstring tab;
  std::string why;
  EXPECT_TRUE(ShowInPlatformFrame(filter_, ScreenshotPath("multiplexer_frame.png"), &tab, &why)) << why;
  EXPECT_EQ(tab, L"Muxer Parameters");
}

}  // namespace
