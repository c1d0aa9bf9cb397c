// The simulator's controls of the device clock's tick counter, and its
// times as text.
#pragma once

#include <cstdint>
#include <string>

#include "ce/time.h"
#include "ce/types.h"

namespace ce {

// Marks "now" as the device's boot: GetTickCount counts from here. The
// boot stamp lives in device.db; it is set on first use when missing.
void MarkDeviceBoot();
// Makes this process's GetTickCount read `tick` now (it keeps counting
// from there), so tests can let the counter wrap.
void SetTickBaseForTest(DWORD tick);

// A device-clock time (milliseconds since 1970 UTC) as the device's local
// time, "2006-03-08 02:00:10" (the host tools' and the run's reports).
std::string DeviceTimeText(int64_t unixMs);
// The same for a UTC file time.
std::string FileTimeText(const FILETIME& utc);

}  // namespace ce
