/*
 * Carries a filter and its property page through the life a property frame would give them, using
 * the registered module. The suite registers the module once and each test gets a new frame
 * window. Opening a page creates it from the class id the filter names, then connects the site,
 * hands over the filter and activates the page in the frame, in that order. Closing undoes this
 * and leaves the pointers null, so teardown can run more than once. Running and stopping go
 * through a filter graph that is built on first use.
 */
#include "tests/windows/property_pages/module_page_fixture.h"

#include "tests/windows/module_test_support.h"

void ModulePageTest::SetUpTestSuite() {
  CoInitialize(nullptr);
  ASSERT_EQ(RunRegsvr32(L"/s"), 0u) << "the module registers in the test prefix";
}

void ModulePageTest::TearDownTestSuite() {
  RunRegsvr32(L"/u /s");
  CoUninitialize();
}

void ModulePageTest::SetUp() { frame_ = new PageFrame; }

// The page goes first because it holds the filter and the site, then the graph is stopped and
// released, then the filter. Nulling each pointer lets a test call this itself and start again
// with SetUp. The status changes recorded in site_ are not cleared.
void ModulePageTest::TearDown() {
  ClosePage();
  if (graph_) {
    IMediaControl* control = nullptr;
    if (SUCCEEDED(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) {
      control->Stop();
      control->Release();
    }
    graph_->Release();
    graph_ = nullptr;
  }
  if (filter_) {
    filter_->Release();
    filter_ = nullptr;
  }
  delete frame_;
  frame_ = nullptr;
}

void ModulePageTest::OpenPageOf(const CLSID& filterClass, const CLSID& pageClass) {
  CreateFilter(filterClass);
  OpenNamedPage(pageClass);
}

void ModulePageTest::CreateFilter(const CLSID& filterClass) {
  ASSERT_EQ(CoCreateInstance(filterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter_)),
            S_OK);
}

void ModulePageTest::OpenNamedPage(const CLSID& pageClass) {
  ASSERT_NE(filter_, nullptr);
  ISpecifyPropertyPages* specify = nullptr;
  ASSERT_EQ(filter_->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)), S_OK);
  CAUUID pages = {};
  ASSERT_EQ(specify->GetPages(&pages), S_OK);
  specify->Release();
  // The page asked for is the first one the filter names (the Video Scaler names two).
  ASSERT_GE(pages.cElems, 1u);
  // The class id is copied out first because the array belongs to the caller and is freed on the
  // next line.
  const CLSID named = pages.pElems[0];
  CoTaskMemFree(pages.pElems);
  ASSERT_TRUE(IsEqualCLSID(named, pageClass));
  ASSERT_EQ(CoCreateInstance(named, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             reinterpret_cast<void**>(&page_)),
            S_OK);
  ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
  IUnknown* objects[] = {filter_};
  ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
  // The frame takes the size the page asks for, as a property frame does.
  PROPPAGEINFO info = {};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  CoTaskMemFree(info.pszTitle);
  frame_->Resize(info.size.cx, info.size.cy);
  const RECT rect = frame_->PageRect();
  ASSERT_EQ(page_->Activate(frame_->Window(), &rect, FALSE), S_OK);
  active_ = true;
}

// Does nothing when no page is open. SetObjects with a count of 0 and a null site make the page
// drop its references before it is released.
void ModulePageTest::ClosePage() {
  if (page_ == nullptr) return;
  if (active_) page_->Deactivate();
  active_ = false;
  page_->SetObjects(0, nullptr);
  page_->SetPageSite(nullptr);
  page_->Release();
  page_ = nullptr;
}

// The page's dialog is the frame's direct child, so this gives a useful handle only while the page
// is active.
HWND ModulePageTest::Dialog() const { return GetWindow(frame_->Window(), GW_CHILD); }

void ModulePageTest::RunFilter() {
  // The graph is kept after the first run, so the filter is added to it only once.
  if (graph_ == nullptr) {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph_)),
              S_OK);
    ASSERT_EQ(graph_->AddFilter(filter_, L"filter"), S_OK);
  }
  IMediaControl* control = nullptr;
  ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
  const HRESULT hr = control->Run();
  OAFilterState state = State_Stopped;
  // Run may return before the change of state is complete, so GetState waits up to 5000 ms. The
  // control is released before the checks, because a failing ASSERT returns at once.
  control->GetState(5000, &state);
  control->Release();
  ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  ASSERT_EQ(state, State_Running);
}

void ModulePageTest::StopFilter() {
  ASSERT_NE(graph_, nullptr);
  IMediaControl* control = nullptr;
  ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
  control->Stop();
  // Starting from the opposite state makes the check below fail if GetState leaves the value
  // alone.
  OAFilterState state = State_Running;
  control->GetState(5000, &state);
  control->Release();
  ASSERT_EQ(state, State_Stopped);
}
