/*
 * Gives the page tests a site that records status changes, a window to host a page, and helpers
 * that read and work dialog controls by id through window messages. Screenshots are taken from the
 * screen or, failing that, from the window, and are rejected when they hold too few colours. A
 * thread hook can slip a command into a dialog while it is being created; its state is global, so
 * one such object can be in use at a time. The platform's own property frame is modal, so a second
 * thread finds it, photographs it and cancels it.
 */
#include "tests/windows/property_pages/page_test_support.h"

#include <commctrl.h>

#include <cstdlib>
#include <set>

#include "tests/windows/property_pages/png_file.h"

STDMETHODIMP TestPageSite::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
    *ppv = static_cast<IPropertyPageSite*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Flags are kept in order of arrival, so a test can look at the last one or check that none came.
STDMETHODIMP TestPageSite::OnStatusChange(DWORD flags) {
  statusChanges.push_back(flags);
  return S_OK;
}

STDMETHODIMP TestPageSite::GetLocaleID(LCID* locale) {
  if (locale == nullptr) return E_POINTER;
  *locale = GetUserDefaultLCID();
  return S_OK;
}

// The window is created hidden, and registering the class again for a later frame simply fails
// while the first registration stays in use. WS_POPUP without a border makes the client area as
// large as the window, so a page of the requested size fits exactly.
PageFrame::PageFrame() {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  // Win32 expects a system colour index plus one when it is passed in place of a brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"VyxPageFrame";
  RegisterClassW(&wc);
  hwnd_ = CreateWindowExW(0, L"VyxPageFrame", L"Page", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 400, 360, nullptr,
                          nullptr, GetModuleHandleW(nullptr), nullptr);
}

void PageFrame::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

PageFrame::~PageFrame() {
  if (hwnd_) DestroyWindow(hwnd_);
}

// The buffer starts zeroed, so a control that does not exist gives an empty string. Text is cut at
// 255 characters.
std::wstring ControlText(HWND dialog, int id) {
  wchar_t text[256] = {};
  GetWindowTextW(GetDlgItem(dialog, id), text, 256);
  return text;
}

namespace {
struct LabelSearch {
  const std::wstring* text;
  bool found;
};
BOOL CALLBACK FindLabel(HWND child, LPARAM param) {
  LabelSearch* search = reinterpret_cast<LabelSearch*>(param);
  wchar_t text[256] = {};
  GetWindowTextW(child, text, 256);
  if (*search->text == text) {
    search->found = true;
    // FALSE ends the enumeration at the first match; TRUE moves on to the next child.
    return FALSE;
  }
  return TRUE;
}
}  // namespace

bool HasLabel(HWND dialog, const std::wstring& text) {
  LabelSearch search = {&text, false};
  EnumChildWindows(dialog, FindLabel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<std::wstring> ComboItems(HWND dialog, int id) {
  std::vector<std::wstring> items;
  const LRESULT count = SendDlgItemMessageW(dialog, id, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    // CB_GETLBTEXT takes no buffer size, so entries have to be shorter than 256 characters.
    SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    items.push_back(text);
  }
  return items;
}

// Gives -1 (CB_ERR) when no entry is selected.
int ComboSelection(HWND dialog, int id) {
  return static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0));
}

LRESULT ComboItemData(HWND dialog, int id, int index) {
  return SendDlgItemMessageW(dialog, id, CB_GETITEMDATA, index, 0);
}

bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

bool IsEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE a user's pick would cause is sent
// by hand. The low word of wParam is the control id and the high word the notification.
void ChooseComboItem(HWND dialog, int id, int index) {
  HWND combo = GetDlgItem(dialog, id);
  SendMessageW(combo, CB_SETCURSEL, index, 0);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

void TypeComboText(HWND dialog, int id, const wchar_t* text) {
  HWND combo = GetDlgItem(dialog, id);
  SetWindowTextW(combo, text);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_EDITCHANGE), reinterpret_cast<LPARAM>(combo));
}

// BM_CLICK makes the button act as if pressed with the mouse, so the button itself notifies the
// dialog and no WM_COMMAND is added here.
void Click(HWND dialog, int id) { SendDlgItemMessageW(dialog, id, BM_CLICK, 0, 0); }

// TBM_SETPOS moves the thumb silently, so the scroll messages of a drag follow: one tracking step
// carrying the position, then the end of the drag.
void DragTrackbar(HWND dialog, int id, int position) {
  HWND bar = GetDlgItem(dialog, id);
  SendMessageW(bar, TBM_SETPOS, TRUE, position);
  SendMessageW(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position), reinterpret_cast<LPARAM>(bar));
  SendMessageW(dialog, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(bar));
}

namespace {

// Twenty rounds with a 10 ms sleep give painting at least about 200 ms to finish, even when the
// queue is empty at first.
void PumpMessages() {
  MSG msg;
  for (int round = 0; round < 20; ++round) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

// Copies the pixels of a device context's rectangle into top-down RGB bytes.
bool CaptureRgb(HDC source, int x, int y, int width, int height, std::vector<uint8_t>* rgb) {
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height asks for a top-down bitmap, so the first row in memory is the top of the
  // picture.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  // At 32 bits a pixel the rows have no padding, which lets the copy below run over width * height
  // pixels with a single index.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = bitmap != nullptr;
  if (ok) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    ok = BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY) != FALSE;
    // GDI may batch drawing, so it is flushed before the bitmap's memory is read directly.
    GdiFlush();
    rgb->resize(static_cast<size_t>(width) * height * 3);
    const uint8_t* bgra = static_cast<const uint8_t*>(bits);
    // The bitmap stores blue, green, red and an unused byte. Pixel 1 is read from bytes 4 to 7 and
    // written to bytes 3 to 5 with red first.
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
      (*rgb)[i * 3] = bgra[i * 4 + 2];
      (*rgb)[i * 3 + 1] = bgra[i * 4 + 1];
      (*rgb)[i * 3 + 2] = bgra[i * 4];
    }
    // A bitmap has to be selected out of its device context before it can be deleted.
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  return ok;
}

// Packs each pixel into one number, so 255, 0, 128 becomes 0xFF0080, and counts the different
// values in a set.
size_t DistinctColours(const std::vector<uint8_t>& rgb) {
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    colours.insert((rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
  return colours.size();
}

}  // namespace

bool SaveFrameScreenshot(HWND frame, const std::string& path, int minColours, std::string* why) {
  ShowWindow(frame, SW_SHOWNORMAL);
  // Topmost keeps other windows from covering the frame, since the first capture reads the screen
  // itself.
  SetWindowPos(frame, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  PumpMessages();
  RECT rect = {};
  GetWindowRect(frame, &rect);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  std::vector<uint8_t> rgb;
  // The screen shows what the X server drew; the window's own surface is the fallback.
  HDC screen = GetDC(nullptr);
  bool ok = CaptureRgb(screen, rect.left, rect.top, width, height, &rgb);
  ReleaseDC(nullptr, screen);
  // A capture that worked but shows too few colours also falls back to the window's surface. The
  // count is repeated below on whichever picture was kept.
  if (!ok || DistinctColours(rgb) < static_cast<size_t>(minColours)) {
    HDC window = GetWindowDC(frame);
    ok = CaptureRgb(window, 0, 0, width, height, &rgb);
    ReleaseDC(frame, window);
  }
  ShowWindow(frame, SW_HIDE);
  if (!ok) {
    *why = "the frame could not be captured";
    return false;
  }
  const size_t colours = DistinctColours(rgb);
  if (colours < static_cast<size_t>(minColours)) {
    *why = "the picture has only " + std::to_string(colours) + " colours";
    return false;
  }
  if (!WritePngFile(path, width, height, rgb)) {
    *why = "cannot write " + path;
    return false;
  }
  return true;
}

// Without VYX_SCREENSHOT_DIR the picture goes to the current directory. A directory beginning with
// a slash is turned into a path on drive Z, so /tmp/shots and a.png give Z:\tmp\shots\a.png.
std::string ScreenshotPath(const char* name) {
  const char* dir = std::getenv("VYX_SCREENSHOT_DIR");
  std::string path = dir ? dir : ".";
  if (!path.empty() && path[0] == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
  return path + "\\" + name;
}

namespace {

HHOOK g_earlyHook = nullptr;
HWND g_earlyFrame = nullptr;
int g_earlyControl = 0;
WORD g_earlyNotification = 0;
bool g_earlySent = false;

// This hook type runs after the window procedure has handled a message, so the command arrives
// just after WM_INITDIALOG, while Activate is still at work. The parent and control tests pick out
// the page's dialog from other windows.
LRESULT CALLBACK AfterWindowProc(int code, WPARAM wParam, LPARAM lParam) {
  const CWPRETSTRUCT* message = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
  if (code == HC_ACTION && message->message == WM_INITDIALOG && !g_earlySent &&
      GetParent(message->hwnd) == g_earlyFrame && GetDlgItem(message->hwnd, g_earlyControl) != nullptr) {
    // Set before sending, so that messages passing through the hook in the meantime cannot send
    // the command twice.
    g_earlySent = true;
    SendMessageW(message->hwnd, WM_COMMAND, MAKEWPARAM(g_earlyControl, g_earlyNotification),
                 reinterpret_cast<LPARAM>(GetDlgItem(message->hwnd, g_earlyControl)));
  }
  return CallNextHookEx(g_earlyHook, code, wParam, lParam);
}

}  // namespace

EarlyCommand::EarlyCommand(HWND frame, int controlId, WORD notification) {
  g_earlyFrame = frame;
  g_earlyControl = controlId;
  g_earlyNotification = notification;
  g_earlySent = false;
  // The hook covers the calling thread only, so the object must be made on the thread that will
  // create the dialog.
  g_earlyHook = SetWindowsHookExW(WH_CALLWNDPROCRET, AfterWindowProc, nullptr, GetCurrentThreadId());
}

EarlyCommand::~EarlyCommand() {
  if (g_earlyHook) UnhookWindowsHookEx(g_earlyHook);
  g_earlyHook = nullptr;
}

bool EarlyCommand::Sent() const { return g_earlySent; }

namespace {

// Shared between the test's thread and the watcher. The test fills in the process id and path, and
// reads the results after the watcher has ended.
struct FrameWatch {
  DWORD processId;
  HWND frame;
  std::string path;
  std::wstring tabTitle;
  std::string why;
  bool saved;
};

BOOL CALLBACK FindFrame(HWND hwnd, LPARAM param) {
  FrameWatch* watch = reinterpret_cast<FrameWatch*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  // #32770 is the window class of Win32 dialogs. The tests' own frame has a different class, so it
  // is not mistaken for the property frame.
  if (process == watch->processId && IsWindowVisible(hwnd) && std::wstring(cls) == L"#32770") {
    watch->frame = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindTab(HWND hwnd, LPARAM param) {
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (std::wstring(cls) == WC_TABCONTROLW) {
    *reinterpret_cast<HWND*>(param) = hwnd;
    return FALSE;
  }
  return TRUE;
}

// Runs on a thread of its own while the frame's modal loop runs on the test's thread.
DWORD WINAPI WatchFrame(void* param) {
  FrameWatch* watch = static_cast<FrameWatch*>(param);
  // Looks up to 500 times, 20 ms apart, so about 10 seconds pass before the watcher gives up.
  for (int i = 0; i < 500 && watch->frame == nullptr; ++i) {
    Sleep(20);
    EnumWindows(FindFrame, reinterpret_cast<LPARAM>(watch));
  }
  if (watch->frame == nullptr) {
    watch->why = "the property frame did not show";
    return 0;
  }
  Sleep(300);
  HWND tab = nullptr;
  EnumChildWindows(watch->frame, FindTab, reinterpret_cast<LPARAM>(&tab));
  if (tab != nullptr) {
    wchar_t text[128] = {};
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 128;
    // Tab 0 belongs to the first page, and its text is what the tests compare with the page title.
    if (SendMessageW(tab, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) watch->tabTitle = text;
  }
  watch->saved = SaveFrameScreenshot(watch->frame, watch->path, 8, &watch->why);
  // Cancelling ends the frame's modal loop and lets OleCreatePropertyFrame return. It is posted
  // whether or not the picture was saved, because the test would otherwise stay blocked.
  PostMessageW(watch->frame, WM_COMMAND, IDCANCEL, 0);
  return 0;
}

}  // namespace

bool ShowInPlatformFrame(IUnknown* filter, const std::string& path, std::wstring* tabTitle, std::string* why) {
  ISpecifyPropertyPages* specify = nullptr;
  if (FAILED(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)))) {
    *why = "no ISpecifyPropertyPages";
    return false;
  }
  CAUUID pages = {};
  specify->GetPages(&pages);
  specify->Release();
  FrameWatch watch = {GetCurrentProcessId(), nullptr, path, L"", "", false};
  // The watcher has to start before the frame opens, as the next call does not return until the
  // frame is closed.
  HANDLE thread = CreateThread(nullptr, 0, WatchFrame, &watch, 0, nullptr);
  IUnknown* objects[] = {filter};
  const HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, L"Filter", 1, objects, pages.cElems, pages.pElems, 0, 0,
                                            nullptr);
  // The 20 seconds cover the watcher's longest search of about 10 seconds plus the time for the
  // picture. Its results are read only after this wait.
  WaitForSingleObject(thread, 20000);
  CloseHandle(thread);
  CoTaskMemFree(pages.pElems);
  *tabTitle = watch.tabTitle;
  if (FAILED(hr)) {
    *why = "OleCreatePropertyFrame failed: " + std::to_string(hr);
    return false;
  }
  *why = watch.why;
  return watch.saved;
}
