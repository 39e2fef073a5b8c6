/*
 * Keeps the module's path in one process-wide string and runs child processes, regsvr32 on that
 * module among them. SetModulePathArgument has to come first: until then ModulePath and
 * RunRegsvr32 work with an empty path.
 */
#include "tests/windows/module_test_support.h"

#include <vector>

namespace {
std::wstring g_modulePath;
}

void SetModulePathArgument(const char* path) {
  std::string text(path);
  if (!text.empty() && text[0] == '/') {
    // /tmp/m.ax becomes Z:\tmp\m.ax; a path without a leading slash stays as given.
    for (char& c : text)
      if (c == '/') c = '\\';
    text = "Z:" + text;
  }
  g_modulePath.assign(text.begin(), text.end());
}

std::wstring ModulePath() { return g_modulePath; }

DWORD RunAndWait(const std::wstring& commandLine) {
  // CreateProcessW may write into its command line, so it gets a writable, null-terminated copy.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return ~0u;
  WaitForSingleObject(process.hProcess, 120000);
  DWORD code = ~0u;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

DWORD RunRegsvr32(const wchar_t* switches) {
  return RunAndWait(std::wstring(L"regsvr32.exe ") + switches + L" \"" + ModulePath() + L"\"");
}

std::wstring GuidText(const GUID& guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}
