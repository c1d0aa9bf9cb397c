// Times of the device as cedev reads them: ISO texts in the device's local
// time, and device-clock milliseconds (since 1970 UTC). (Printed by
// ce::DeviceTimeText and ce::FileTimeText, cesim/time.h.)
#pragma once

#include <cstdint>
#include <string>

#include "ce/types.h"

namespace cedev {

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS" (a blank for the T); false when the
// text is no time the clock holds.
bool ParseIso(const std::string& s, SYSTEMTIME* st);
// Device-clock milliseconds of a device-local ISO time; false when the
// text is no time.
bool DeviceMsOfLocalIso(const std::string& text, int64_t* ms);
int64_t MsOfFileTime(const FILETIME& ft);

}  // namespace cedev
