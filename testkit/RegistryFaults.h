// A registry that refuses some writes: a trigger in the device's machine
// hive (a database file) makes every write of the named value fail, as a
// store that cannot take it would. Other values write as usual.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "ce/hivepaths.h"
#include "cesim/registry.h"
#include "testkit/TestDevice.h"

namespace quilmo::test {

// False when the hive cannot be opened or changed.
inline bool RefuseRegistryValueWrites(const TestDevice& dev, std::string_view valueName) {
  std::string upper(valueName);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  ce::RegCloseHives();
  sqlite3* db = nullptr;
  if (sqlite3_open(dev.Host(ce::kSystemHivePath).c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  bool ok = true;
  for (const char* event : {"INSERT", "UPDATE"}) {
    const std::string sql = std::string("CREATE TRIGGER refuse_") + event + "_" + upper + " BEFORE " + event +
                            " ON rvalue WHEN NEW.uname = '" + upper + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(db);
  return ok;
}

}  // namespace quilmo::test
