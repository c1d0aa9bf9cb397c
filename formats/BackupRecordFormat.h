// The product's record of its own backups: values of the product's
// "Settings" key (HKEY_LOCAL_MACHINE "SOFTWARE\Quilmo Software\Quilmo
// Backup\Settings") that the task progress window writes after each backup
// and the backup history keeps. They describe the device's backups, not an
// image's: a restore of the registry keeps the device's. Data only.
#pragma once

#include "ce/types.h"

struct BackupRecordValues {
  static constexpr const WCHAR* kLastBackupHigh = u"dwLastBackupHigh";      // REG_DWORD, FILETIME high half (UTC)
  static constexpr const WCHAR* kLastBackupLow = u"dwLastBackupLow";        // REG_DWORD, FILETIME low half
  static constexpr const WCHAR* kLastBackupResult = u"dwLastBackupResult";  // REG_DWORD, the report's result
  static constexpr const WCHAR* kLastBackupSize = u"dwLastBackupSize";      // REG_DWORD, bytes written
  static constexpr const WCHAR* kHistoryFolder = u"csBackupHistoryFolder";  // REG_SZ, the history folder

  static constexpr const WCHAR* kAll[] = {kLastBackupHigh, kLastBackupLow, kLastBackupResult, kLastBackupSize,
                                          kHistoryFolder};
};
