// Helpers for tests that load the module or register it in the test prefix.
#pragma once
#include <windows.h>

#include <string>

// The module's path as Windows sees it, from the first argument of the test program (a Unix
// path under Wine becomes a Z: path).
std::wstring ModulePath();
void SetModulePathArgument(const char* path);

// Runs a program in the prefix and returns its exit code (or ~0u when it cannot start).
DWORD RunAndWait(const std::wstring& commandLine);

// regsvr32 with the given switches ("/s", "/u /s") on the module.
DWORD RunRegsvr32(const wchar_t* switches);

std::wstring GuidText(const GUID& guid);
