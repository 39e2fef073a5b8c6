/*
 * Reads the three product flags from one registry key, treating an unreadable value as 0.
 */
#include "module/registry_flags.h"

const char kProductRegistryKey[] = "Software\\VYX Technologies\\Morvane";

namespace {

DWORD ReadDwordOrZero(HKEY key, const char* name) {
  DWORD type = 0, value = 0, size = sizeof value;
  LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  // A failed or mistyped read may have touched the variable, so it is used only after all three
  // checks.
  return result == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : 0;
}

}  // namespace

LONG ReadRegistryFlags(RegistryFlags* flags) {
  // Cleared first, so a failed open still leaves a defined record.
  flags->persist = flags->propertyPage = flags->verbose = 0;
  HKEY key;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductRegistryKey, 0, KEY_READ, &key);
  if (result != ERROR_SUCCESS) return result;
  flags->persist = ReadDwordOrZero(key, "Persist");
  flags->propertyPage = ReadDwordOrZero(key, "Property Page");
  flags->verbose = ReadDwordOrZero(key, "Verbose");
  return RegCloseKey(key);
}
