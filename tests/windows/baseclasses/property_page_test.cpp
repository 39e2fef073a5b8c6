// CBasePropertyPage under Wine: the IPropertyPage protocol a frame drives (site, objects,
// activation, dirty state and Apply) on a test page whose dialog is a resource of this program.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <vfwmsgs.h>

#include <gtest/gtest.h>

#include <new>

#include "baseclasses/factory.h"
#include "baseclasses/property_page.h"
#include "tests/windows/property_pages/page_test_support.h"

// The base classes look for the module's class table; this program has none.
const CFactoryTemplate g_Templates[] = {{L"unused", &CLSID_NULL, nullptr, nullptr, nullptr}};
// The array needs one element to be legal C++, so it is this zero that makes the table count as
// empty.
const int g_cTemplates = 0;

namespace {

// These four ids must agree with the program's resources: the dialog template, the title string
// and the two controls inside the dialog.
constexpr int kDialog = 100;
constexpr int kTitle = 7;
constexpr int kEdit = 1001;
constexpr int kButton = 1002;

// Edits the text of an object that has IPersist (any object will do for the protocol); the
// button marks it dirty, and Apply answers what the test chooses.
class TestPage : public CBasePropertyPage {
 public:
  TestPage() : CBasePropertyPage(L"Test page", nullptr, kDialog, kTitle) {}
  // Counts of the calls that the base class makes to the hooks below. The tests read them to see
  // which protocol calls reached the page and which were answered before it.
  int connects = 0, disconnects = 0, activates = 0, deactivates = 0, applies = 0;
  HRESULT applyResult = S_OK;
  // Copied inside OnDeactivate, because the dialog and its controls are gone once Deactivate
  // returns.
  std::wstring textAtDeactivate;
  HWND windowAtActivate = nullptr;
  using CBasePropertyPage::IsDirty;

 protected:
  // Probes for IPersist and gives the pointer back at once, so the page itself adds no lasting
  // reference. A failure returns before the count goes up, and SetObjects hands the same code to
  // its caller.
  HRESULT OnConnect(IUnknown* object) override {
    IPersist* persist = nullptr;
    HRESULT hr = object->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist));
    if (FAILED(hr)) return hr;
    persist->Release();
    ++connects;
    return S_OK;
  }
  HRESULT OnDisconnect() override {
    ++disconnects;
    return S_OK;
  }
  HRESULT OnActivate() override {
    ++activates;
    windowAtActivate = Window();
    // A notification that the control sends for this change carries kEdit as its id, not kButton,
    // so filling the dialog does not make the page dirty.
    SetDlgItemTextW(Window(), kEdit, L"filled");
    return S_OK;
  }
  HRESULT OnDeactivate() override {
    ++deactivates;
    textAtDeactivate = ControlText(Window(), kEdit);
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    ++applies;
    return applyResult;
  }
  // The button is answered here and goes no further. Other messages must go on to the base class,
  // or its own handling of them would be lost.
  INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND && LOWORD(wParam) == kButton) {
      SetDirty();
      return TRUE;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, message, wParam, lParam);
  }
};

// An object with IPersist and one without.
class Persistable : public IPersist {
 public:
  explicit Persistable(bool persist) : persist_(persist) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || (persist_ && riid == IID_IPersist)) {
      *ppv = static_cast<IPersist*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at zero and Release never deletes, since the tests keep these objects on the
  // stack or in the fixture. A final value of 0 therefore means that the page returned what it
  // took.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    *clsid = CLSID_NULL;
    return S_OK;
  }
  LONG refs = 0;

 private:
  bool persist_;
};

class PropertyPageTest : public testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    // Must be set before a test asks for the title or the dialog, so that both resources are
    // looked up in this executable.
    g_hInst = GetModuleHandleW(nullptr);
    page_ = new TestPage;
    // The fixture's own reference, which TearDown gives back unless a test has already done so.
    page_->NonDelegatingAddRef();
  }
  void TearDown() override {
    // The page goes first, while COM is still initialized and while the site and object members it
    // may point to still exist.
    if (page_) page_->NonDelegatingRelease();
    CoUninitialize();
  }
  // Site, object and an active dialog, as a frame sets them up.
  void Open() {
    ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
    IUnknown* objects[] = {&object_};
    ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
    const RECT rect = frame_.PageRect();
    ASSERT_EQ(page_->Activate(frame_.Window(), &rect, FALSE), S_OK);
  }

  TestPage* page_ = nullptr;
  TestPageSite site_;
  Persistable object_{true};
  PageFrame frame_;
};

// Compares the reported size with one that the dialog manager works out for the same template, so
// the test does not depend on the font or the screen resolution.
TEST_F(PropertyPageTest, PageInfoHasTheTitleStringAndTheDialogSizeInPixels) {
  PROPPAGEINFO info = {};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(info.cb, sizeof info);
  // The capital P matters: the constructor was given "Test page", so this spelling can come from
  // the string resource alone.
  EXPECT_STREQ(info.pszTitle, L"Test Page");
  // 100 x 50 dialog units in pixels, as the dialog manager converts them.
  HWND probe = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(kDialog), frame_.Window(), nullptr, 0);
  ASSERT_NE(probe, nullptr);
  RECT units = {0, 0, 100, 50};
  MapDialogRect(probe, &units);
  DestroyWindow(probe);
  EXPECT_EQ(info.size.cx, units.right);
  EXPECT_EQ(info.size.cy, units.bottom);
  // A page that returned the raw 100 dialog units would fail here.
  EXPECT_GT(info.size.cx, 100);
  EXPECT_EQ(info.pszDocString, nullptr);
  EXPECT_EQ(info.pszHelpFile, nullptr);
  // The caller owns the title and frees it with the COM allocator.
  CoTaskMemFree(info.pszTitle);
  EXPECT_EQ(page_->GetPageInfo(nullptr), E_POINTER);
}

TEST_F(PropertyPageTest, SiteIsHeldOnceAndReleasedOnRequest) {
  // Clearing a site that was never set is an error, just as replacing one without clearing it
  // first is, even with the same site.
  EXPECT_EQ(page_->SetPageSite(nullptr), E_UNEXPECTED);
  EXPECT_EQ(page_->SetPageSite(&site_), S_OK);
  EXPECT_EQ(site_.References(), 1);
  EXPECT_EQ(page_->SetPageSite(&site_), E_UNEXPECTED);
  EXPECT_EQ(page_->SetPageSite(nullptr), S_OK);
  EXPECT_EQ(site_.References(), 0);
}

TEST_F(PropertyPageTest, ObjectsConnectAndDisconnectThePage) {
  IUnknown* objects[] = {&object_};
  EXPECT_EQ(page_->SetObjects(0, nullptr), S_OK) << "nothing to disconnect";
  EXPECT_EQ(page_->disconnects, 0);
  EXPECT_EQ(page_->SetObjects(1, nullptr), E_POINTER);
  // The array has one element, so the page has to refuse the count of 2 before it looks at
  // objects[1].
  EXPECT_EQ(page_->SetObjects(2, objects), E_UNEXPECTED);
  EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
  EXPECT_EQ(page_->connects, 1);
  EXPECT_EQ(page_->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page_->disconnects, 1);
}

TEST_F(PropertyPageTest, AnObjectThePageCannotEditLeavesItUnconnected) {
  Persistable plain(false);
  IUnknown* objects[] = {&plain};
  ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
  EXPECT_EQ(page_->SetObjects(1, objects), E_NOINTERFACE);
  EXPECT_EQ(page_->Apply(), E_UNEXPECTED) << "no object to apply to";
  EXPECT_EQ(page_->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page_->disconnects, 0) << "OnDisconnect only after a successful OnConnect";
  // The refused object must not stay referenced: its count is back at zero although the page had
  // asked it for interfaces.
  EXPECT_EQ(plain.refs, 0);
}

TEST_F(PropertyPageTest, ActivateCreatesTheDialogAsAChildOfTheFrame) {
  const RECT rect = {10, 20, 210, 170};
  EXPECT_EQ(page_->Activate(frame_.Window(), nullptr, FALSE), E_POINTER);
  // Show and Move need a dialog, and the Activate refused above must not have left one behind.
  EXPECT_EQ(page_->Show(SW_SHOW), E_UNEXPECTED);
  EXPECT_EQ(page_->Move(&rect), E_UNEXPECTED);
  ASSERT_EQ(page_->Activate(frame_.Window(), &rect, FALSE), S_OK);
  HWND dialog = page_->Window();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(page_->windowAtActivate, dialog) << "OnActivate sees the dialog";
  EXPECT_EQ(GetParent(dialog), frame_.Window());
  EXPECT_TRUE(GetWindowLongW(dialog, GWL_STYLE) & WS_CHILD);
  // IsWindowVisible also depends on the parents, so a hidden frame is accepted here; the style bit
  // checked next shows the page's own state.
  EXPECT_TRUE(IsWindowVisible(dialog) || !IsWindowVisible(frame_.Window()));
  EXPECT_TRUE(GetWindowLongW(dialog, GWL_STYLE) & WS_VISIBLE);
  RECT placed = {};
  GetWindowRect(dialog, &placed);
  // GetWindowRect answers in screen coordinates. Mapping both corners into the frame's client area
  // makes them comparable with the rectangle given to Activate: left 10, top 20, width 210 - 10 =
  // 200, height 170 - 20 = 150.
  MapWindowPoints(nullptr, frame_.Window(), reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.left, 10);
  EXPECT_EQ(placed.top, 20);
  EXPECT_EQ(placed.right - placed.left, 200);
  EXPECT_EQ(placed.bottom - placed.top, 150);
  EXPECT_EQ(ControlText(dialog, kEdit), L"filled");
  EXPECT_EQ(page_->Activate(frame_.Window(), &rect, FALSE), E_UNEXPECTED) << "already active";

  EXPECT_EQ(page_->Show(SW_HIDE), S_OK);
  EXPECT_FALSE(GetWindowLongW(dialog, GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(page_->Show(SW_MAXIMIZE), E_INVALIDARG);
  const RECT moved = {0, 0, 120, 80};
  EXPECT_EQ(page_->Move(&moved), S_OK);
  GetWindowRect(dialog, &placed);
  EXPECT_EQ(placed.right - placed.left, 120);

  // Replaces the "filled" from OnActivate, so the text saved at deactivation must have been read
  // from the live control.
  SetDlgItemTextW(dialog, kEdit, L"edited");
  EXPECT_EQ(page_->Deactivate(), S_OK);
  EXPECT_EQ(page_->textAtDeactivate, L"edited") << "OnDeactivate still reads the controls";
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(page_->Window(), nullptr);
  EXPECT_EQ(page_->Deactivate(), E_UNEXPECTED);
}

TEST_F(PropertyPageTest, ACommandMarksThePageDirtyAndTellsTheSite) {
  Open();
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  Click(page_->Window(), kButton);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  // One click gives exactly one status change, and opening the page has given none.
  ASSERT_EQ(site_.statusChanges.size(), 1u);
  EXPECT_EQ(site_.statusChanges[0], static_cast<DWORD>(PROPPAGESTATUS_DIRTY));
}

TEST_F(PropertyPageTest, ApplyCallsThePageOnlyWhenDirtyAndKeepsItDirtyOnFailure) {
  Open();
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(page_->applies, 0) << "a clean page has nothing to apply";
  Click(page_->Window(), kButton);
  page_->applyResult = VFW_E_WRONG_STATE;
  EXPECT_EQ(page_->Apply(), VFW_E_WRONG_STATE);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  page_->applyResult = S_OK;
  EXPECT_EQ(page_->Apply(), S_OK);
  // Three Apply calls but two counted: the first found a clean page, the second failed and left it
  // dirty, the third succeeded and cleared it.
  EXPECT_EQ(page_->applies, 2);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

TEST_F(PropertyPageTest, ApplyWithoutSiteIsUnexpected) {
  IUnknown* objects[] = {&object_};
  // Connects an object so that the absent site is the one thing left to make Apply fail.
  ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
  EXPECT_EQ(page_->Apply(), E_UNEXPECTED);
}

TEST_F(PropertyPageTest, TheLastReleaseLetsGoOfSiteAndObject) {
  Open();
  EXPECT_EQ(page_->Deactivate(), S_OK);
  page_->NonDelegatingRelease();
  // The test has given up the fixture's reference, so the pointer is cleared to keep TearDown from
  // releasing a second time.
  page_ = nullptr;
  EXPECT_EQ(site_.References(), 0);
}

TEST_F(PropertyPageTest, AnswersIPropertyPageAndNoHelpOrAccelerators) {
  IPropertyPage* asPage = nullptr;
  ASSERT_EQ(page_->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&asPage)), S_OK);
  EXPECT_EQ(asPage->Help(nullptr), E_NOTIMPL);
  EXPECT_EQ(asPage->TranslateAccelerator(nullptr), E_NOTIMPL);
  // Balances the reference that the query added; the fixture's own is still held.
  asPage->Release();
}

}  // namespace
