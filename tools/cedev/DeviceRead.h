// Reading the device from the host side, through the device API.
#pragma once

#include <optional>
#include <string>

#include "ce/types.h"

namespace cedev {

// The whole device file at path; false with *error (the last error) when it
// cannot be opened or read.
bool ReadDeviceFileBytes(const std::u16string& path, std::string* out, DWORD* error);

// A string value of an HKLM key; none when the key or the value is missing
// or holds no string.
std::optional<std::u16string> ReadMachineString(const std::u16string& key, const std::u16string& name);

}  // namespace cedev
