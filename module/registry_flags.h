// The product's registry flags under HKLM "Software\VYX Technologies\Morvane".
#pragma once
#include <windows.h>

struct RegistryFlags {
  DWORD persist;       // "Persist"
  DWORD propertyPage;  // "Property Page"
  DWORD verbose;       // "Verbose"
};

// Fills the record (each word 0 when its value is absent or not a 4-byte DWORD) and returns a
// Win32 error code: the error of opening the key, else that of closing it.
LONG ReadRegistryFlags(RegistryFlags* flags);

extern const char kProductRegistryKey[];
