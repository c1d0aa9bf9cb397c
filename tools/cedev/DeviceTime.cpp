#include "tools/cedev/DeviceTime.h"

#include <cctype>
#include <cstdio>

#include "ce/time.h"

namespace cedev {

bool ParseIso(const std::string& s, SYSTEMTIME* st) {
  unsigned y, mo, d, h = 0, mi = 0, se = 0;
  char tail = 0;
  int n = sscanf(s.c_str(), "%u-%u-%u%*[T ]%u:%u:%u%c", &y, &mo, &d, &h, &mi, &se, &tail);
  if (n != 3 && n != 6) return false;
  // Larger numbers would wrap into the 16-bit fields below.
  for (unsigned v : {y, mo, d, h, mi, se})
    if (v > 0xFFFF) return false;
  if (!isdigit(static_cast<unsigned char>(s[0]))) return false;
  *st = SYSTEMTIME{};
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(mo);
  st->wDay = static_cast<WORD>(d);
  st->wHour = static_cast<WORD>(h);
  st->wMinute = static_cast<WORD>(mi);
  st->wSecond = static_cast<WORD>(se);
  FILETIME ft;
  return SystemTimeToFileTime(st, &ft);
}

bool DeviceMsOfLocalIso(const std::string& text, int64_t* ms) {
  SYSTEMTIME st;
  FILETIME local{}, utc{};
  if (!ParseIso(text, &st) || !SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc))
    return false;
  *ms = MsOfFileTime(utc);
  return true;
}

int64_t MsOfFileTime(const FILETIME& ft) {
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000) - 11644473600000LL;
}

}  // namespace cedev
