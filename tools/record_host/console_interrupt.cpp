#include "tools/record_host/console_interrupt.h"

namespace {

// The handler runs on a thread of its own that the system starts for each event, so it only
// sets the event the recording loop waits on.
HANDLE g_interrupt = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  if (!g_interrupt) return FALSE;
  // A second interrupt while the stop is still running falls to the default handler.
  if (WaitForSingleObject(g_interrupt, 0) == WAIT_OBJECT_0) return FALSE;
  SetEvent(g_interrupt);
  return TRUE;
}

}  // namespace

ConsoleInterrupt::ConsoleInterrupt() {
  if (g_interrupt) ResetEvent(g_interrupt);
  else g_interrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_interrupt && !SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    CloseHandle(g_interrupt);
    g_interrupt = nullptr;
  }
}

// The event stays open until the process ends: a handler thread that is still running must
// not find it closed.
ConsoleInterrupt::~ConsoleInterrupt() {
  if (g_interrupt) SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

HANDLE ConsoleInterrupt::Event() const { return g_interrupt; }

bool ConsoleInterrupt::Requested() const {
  return g_interrupt && WaitForSingleObject(g_interrupt, 0) == WAIT_OBJECT_0;
}
