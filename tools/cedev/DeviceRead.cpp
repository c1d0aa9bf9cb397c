#include "tools/cedev/DeviceRead.h"

#include <vector>

#include "ce/errors.h"
#include "ce/file.h"
#include "ce/registry.h"

namespace cedev {

bool ReadDeviceFileBytes(const std::u16string& path, std::string* out, DWORD* error) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  out->clear();
  char buf[65536];
  DWORD got = 0;
  bool ok;
  while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr)) && got > 0) out->append(buf, got);
  *error = GetLastError();
  CloseHandle(h);  // opened for reading: a failed close loses nothing
  return ok;
}

std::optional<std::u16string> ReadMachineString(const std::u16string& key, const std::u16string& name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, 0, &k) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  LONG rc = RegQueryValueExW(k, name.c_str(), nullptr, &type, nullptr, &size);
  std::vector<BYTE> data(size);
  if (rc == ERROR_SUCCESS && size > 0) rc = RegQueryValueExW(k, name.c_str(), nullptr, &type, data.data(), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return text;
}

}  // namespace cedev
