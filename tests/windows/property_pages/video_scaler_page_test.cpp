// The Video Scaler's property page, created by its class id from the registered module for a
// Video Scaler made the same way: both lists with their entries and the filter's size, an
// edit marks the page dirty and Apply stores it, the refusal while the graph runs is reported
// and keeps the page dirty, and the sizes survive deactivation.
#include <windows.h>
#include <dshow.h>
#include <vfwmsgs.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/com/guids.h"
#include "include/com/video_scaler_interfaces.h"
#include "tests/windows/property_pages/module_page_fixture.h"

namespace {

// The control ids of the two editable lists, passed to the helpers that read them and act on them.
constexpr int kWidthList = 1578, kHeightList = 1579;

// Reads and writes the size on the filter directly, so the tests can tell what the page shows from
// what Apply has stored.
class VideoScalerPageTest : public ModulePageTest {
 protected:
  void Open() { OpenPageOf(CLSID_VyxVideoScaler, CLSID_VyxVideoScalerPage); }
  ScalerSize Size() {
    IVideoScalerSettings* s = nullptr;
    EXPECT_EQ(filter_->QueryInterface(IID_IVideoScalerSettings, reinterpret_cast<void**>(&s)), S_OK);
    // The -1 values cannot be mistaken for a stored size. After a failed query they also differ
    // from 0, which is the valid automatic size.
    ScalerSize size = {-1, -1};
    if (s) {
      s->GetSize(&size);
      s->Release();
    }
    return size;
  }
  // Needs a filter that already exists. To have the page show the size when it opens, call this
  // before OpenNamedPage.
  void SetSize(LONG w, LONG h) {
    IVideoScalerSettings* s = nullptr;
    ASSERT_EQ(filter_->QueryInterface(IID_IVideoScalerSettings, reinterpret_cast<void**>(&s)), S_OK);
    const ScalerSize size = {w, h};
    EXPECT_EQ(s->SetSize(&size), S_OK);
    s->Release();
  }
};

TEST_F(VideoScalerPageTest, ListsAndTheFiltersSize) {
  Open();
  PROPPAGEINFO info = {};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, L"Video Scaling");
  CoTaskMemFree(info.pszTitle);
  HWND d = Dialog();
  EXPECT_EQ(ComboItems(d, kWidthList),
            (std::vector<std::wstring>{L"0 (Auto)", L"320", L"352", L"480", L"640", L"704", L"720"}));
  EXPECT_EQ(ComboItems(d, kHeightList), (std::vector<std::wstring>{L"0 (Auto)", L"240", L"288", L"480", L"576"}));
  // The edit field shows the plain number, while the list entry for the same value carries the
  // extra word.
  EXPECT_EQ(ControlText(d, kWidthList), L"0");
  EXPECT_EQ(ControlText(d, kHeightList), L"0");
}

TEST_F(VideoScalerPageTest, AStoredSizeIsShownWhenThePageOpens) {
  // The filter is created separately from the page so that the size can be stored between the two
  // steps.
  CreateFilter(CLSID_VyxVideoScaler);
  SetSize(352, 288);
  OpenNamedPage(CLSID_VyxVideoScalerPage);
  EXPECT_EQ(ControlText(Dialog(), kWidthList), L"352");
  EXPECT_EQ(ControlText(Dialog(), kHeightList), L"288");
}

TEST_F(VideoScalerPageTest, TypedWidthAndChosenAutoHeightApply) {
  Open();
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  // 500 is not among the list's entries, so this width can only come from the typed text.
  TypeComboText(Dialog(), kWidthList, L"500");
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_FALSE(site_.statusChanges.empty());
  EXPECT_EQ(site_.statusChanges.back(), static_cast<DWORD>(PROPPAGESTATUS_DIRTY));
  // Entry 4 is 576. This arrives as a selection change and the width as an edit change, and one
  // Apply has to store both.
  ChooseComboItem(Dialog(), kHeightList, 4);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_EQ(Size().width, 500);
  EXPECT_EQ(Size().height, 576);
  ChooseComboItem(Dialog(), kHeightList, 0);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Size().height, 0) << "\"0 (Auto)\" reads as 0";
}

TEST_F(VideoScalerPageTest, ApplyWhileTheGraphRunsReportsTheRefusalAndStaysDirty) {
  Open();
  TypeComboText(Dialog(), kWidthList, L"640");
  RunFilter();
  EXPECT_EQ(page_->Apply(), VFW_E_WRONG_STATE);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  // The refused width must not reach the filter, which still has its initial 0. Once the filter
  // stops, the same edit applies without being typed again.
  EXPECT_EQ(Size().width, 0);
  StopFilter();
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Size().width, 640);
}

TEST_F(VideoScalerPageTest, ASizeOutsideTheRangeIsRefusedAndStaysDirty) {
  Open();
  TypeComboText(Dialog(), kWidthList, L"8");
  // The page passes on the refusal, stays dirty and leaves the stored width at 0, so the user can
  // correct the entry and apply again.
  EXPECT_EQ(page_->Apply(), E_INVALIDARG);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_EQ(Size().width, 0);
}

TEST_F(VideoScalerPageTest, SizesSurviveDeactivationAndApply) {
  Open();
  TypeComboText(Dialog(), kWidthList, L"704");
  // Entry 2 is 288.
  ChooseComboItem(Dialog(), kHeightList, 2);
  ASSERT_EQ(page_->Deactivate(), S_OK);
  active_ = false;
  // Applied without a dialog, so both numbers have to come from the copy made during deactivation.
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Size().width, 704);
  EXPECT_EQ(Size().height, 288);
}

TEST_F(VideoScalerPageTest, ACommandBeforeTheListsAreFilledMarksNothing) {
  // Created before Open so that it catches the dialog's WM_INITDIALOG. It sends an edit change,
  // the notification that marks the page dirty once the lists are filled.
  EarlyCommand early(frame_->Window(), kWidthList, CBN_EDITCHANGE);
  Open();
  EXPECT_TRUE(early.Sent());
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_TRUE(site_.statusChanges.empty());
}

TEST_F(VideoScalerPageTest, AnObjectWithoutTheInterfaceIsRefusedCleanly) {
  // A working filter without the scaler's interface, so the refusal comes from the interface
  // query.
  IBaseFilter* other = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_VyxMultiplexer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&other)),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_VyxVideoScalerPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             reinterpret_cast<void**>(&page_)),
            S_OK);
  ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
  IUnknown* objects[] = {other};
  EXPECT_EQ(page_->SetObjects(1, objects), E_NOINTERFACE);
  const RECT rect = frame_->PageRect();
  ASSERT_EQ(page_->Activate(frame_->Window(), &rect, FALSE), S_OK);
  active_ = true;
  TypeComboText(Dialog(), kWidthList, L"320");
  // Activating and typing still work after the refusal, but there is no filter to store the size
  // in, so Apply has to report an error.
  EXPECT_EQ(page_->Apply(), E_UNEXPECTED);
  ClosePage();
  other->Release();
}

TEST_F(VideoScalerPageTest, Screenshot) {
  CreateFilter(CLSID_VyxVideoScaler);
  // Both numbers are list entries, and neither is the automatic 0 that a new filter would show.
  SetSize(720, 576);
  OpenNamedPage(CLSID_VyxVideoScalerPage);
  std::string why;
  EXPECT_TRUE(SaveFrameScreenshot(frame_->Window(), ScreenshotPath("video_scaler_page.png"), 8, &why)) << why;
}

}  // namespace
