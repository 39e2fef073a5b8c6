// Ctrl-C and Ctrl-Break on the host's console: the first one asks the recording to stop (the
// graph is stopped, so the File Writer writes out and closes the file); a second one, while
// that stop is still going on, ends the process at once with the same exit code, so that a
// stop that does not come to an end can still be cut short.
#pragma once
#include <windows.h>

class ConsoleInterrupt {
 public:
  explicit ConsoleInterrupt(UINT exitCode);
  ~ConsoleInterrupt();
  ConsoleInterrupt(const ConsoleInterrupt&) = delete;
  ConsoleInterrupt& operator=(const ConsoleInterrupt&) = delete;

  // Set (manual reset) once an interrupt came; null when none can be watched.
  HANDLE Event() const;
};
