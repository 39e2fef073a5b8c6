#include "tools/record_host/console_interrupt.h"

namespace {

// The handler runs on a thread of its own that the system starts for each event: the first
// one only sets the event the recording loop waits on.
HANDLE g_interrupt = nullptr;
UINT g_exitCode = 1;

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  if (!g_interrupt) return FALSE;
  // The console's default handler would end the process with 0, as if the recording had
  // succeeded; the file may lack its tail now, which the message and the exit code say.
  if (WaitForSingleObject(g_interrupt, 0) == WAIT_OBJECT_0) {
    static const char kMessage[] = "\nrecord: interrupted again: ended before the file was closed\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kMessage, sizeof kMessage - 1, &written, nullptr);
    TerminateProcess(GetCurrentProcess(), g_exitCode);
    return TRUE;
  }
  SetEvent(g_interrupt);
  return TRUE;
}

}  // namespace

ConsoleInterrupt::ConsoleInterrupt(UINT exitCode) {
  g_exitCode = exitCode;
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
