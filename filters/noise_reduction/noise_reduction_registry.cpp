// The Noise Reduction filter's settings in the registry: "NRFilterData" (the 44-byte record)
// and "Persist" under the product key of HKEY_LOCAL_MACHINE.
#include "filters/noise_reduction/noise_reduction_filter.h"
#include "module/registry_flags.h"

bool NoiseReductionFilter::LoadSettings() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, persist = 0, size = sizeof persist;
  if (RegQueryValueExA(key, "Persist", nullptr, &type, reinterpret_cast<BYTE*>(&persist), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof persist)
    m_persist = persist;
  BYTE bytes[sizeof(NoiseReductionSettings)] = {};
  size = sizeof bytes;
  // A longer value does not fit (ERROR_MORE_DATA) and counts as missing.
  const LONG result = RegQueryValueExA(key, "NRFilterData", nullptr, &type, bytes, &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return false;
  return SettingsFromStoredBytes(bytes, size, &m_settings);
}

HRESULT NoiseReductionFilter::SaveSettings() {
  if (m_persist == 0) return S_OK;
  HKEY key;
  // Only the right to set a value: a user without full rights on the key can still save.
  LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE, nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
  result = RegSetValueExA(key, "NRFilterData", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&m_settings),
                          sizeof m_settings);
  RegCloseKey(key);
  return HRESULT_FROM_WIN32(result);
}
