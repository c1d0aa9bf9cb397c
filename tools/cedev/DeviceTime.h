// Times of the device as cedev reads and prints them: ISO texts in the
// device's local time, and device-clock milliseconds (since 1970 UTC).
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
// "2006-03-07 09:00:00", in the device's local time (a device-clock time:
// ce::DeviceTimeText, cesim/time.h).
std::string TimeText(const FILETIME& ft);

}  // namespace cedev
