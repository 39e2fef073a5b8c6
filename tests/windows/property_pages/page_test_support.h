// What the property-page tests share: a page site that records what the page tells it, a
// frame window to activate pages in, control reading and "user" actions sent as the controls
// themselves would notify, and a screenshot of the frame.
#pragma once
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>
#include <vector>

class TestPageSite : public IPropertyPageSite {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs_); }
  STDMETHODIMP OnStatusChange(DWORD flags) override;
  STDMETHODIMP GetLocaleID(LCID* locale) override;
  STDMETHODIMP GetPageContainer(IUnknown** container) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG* msg) override { return S_FALSE; }

  // Every OnStatusChange flag word, in order.
  std::vector<DWORD> statusChanges;
  // References the page holds (the site lives on the test's stack).
  LONG References() const { return refs_; }

 private:
  volatile LONG refs_ = 0;
};

// A top-level window that stands in for the property frame. Shown only for screenshots.
class PageFrame {
 public:
  PageFrame();
  ~PageFrame();
  HWND Window() const { return hwnd_; }
  // Where a page goes: the whole frame.
  RECT PageRect() const { return {0, 0, width_, height_}; }
  void Resize(int width, int height);

 private:
  HWND hwnd_ = nullptr;
  int width_ = 400, height_ = 360;
};

std::wstring ControlText(HWND dialog, int id);
bool HasLabel(HWND dialog, const std::wstring& text);
std::vector<std::wstring> ComboItems(HWND dialog, int id);
int ComboSelection(HWND dialog, int id);
LRESULT ComboItemData(HWND dialog, int id, int index);
bool IsChecked(HWND dialog, int id);
bool IsEnabled(HWND dialog, int id);

// The user picks a list entry (CBN_SELCHANGE follows, as from the control).
void ChooseComboItem(HWND dialog, int id, int index);
// The user types into an editable combo box (CBN_EDITCHANGE follows).
void TypeComboText(HWND dialog, int id, const wchar_t* text);
// The user clicks a button or check box.
void Click(HWND dialog, int id);
// The user drags a trackbar to a position and lets go (a move, then the end of the drag).
void DragTrackbar(HWND dialog, int id, int position);

// Captures the frame with its page into a PNG. False when it cannot, or when the picture has
// fewer than minColours distinct colours (a blank window).
bool SaveFrameScreenshot(HWND frame, const std::string& path, int minColours, std::string* why);

// The build folder's screenshot directory, from VYX_SCREENSHOT_DIR (a Unix path is accepted).
std::string ScreenshotPath(const char* name);

// A hook that sends a page's dialog (a child of the frame; a page also makes a dialog of its own
// to measure) a command as soon as its WM_INITDIALOG has been handled, before the page has
// filled its controls.
class EarlyCommand {
 public:
  EarlyCommand(HWND frame, int controlId, WORD notification);
  ~EarlyCommand();
  bool Sent() const;
};

// Shows the filter's pages in the platform's property frame (OleCreatePropertyFrame), saves a
// screenshot of the frame and closes it with Cancel. Fills *tabTitle with the frame's first
// tab. False with a reason when the frame does not show or the picture is blank.
bool ShowInPlatformFrame(IUnknown* filter, const std::string& path, std::wstring* tabTitle, std::string* why);
