// The text report of a backup or restore ("BackupReport.txt" in the backup
// history folder): UTF-16LE after the byte-order mark FF FE, lines ended by
// CR LF. Its first line is "<kStrResult> : <result text>"; summary lines
// are "<label of their type> : <text>". Data only: the resource string ids
// of its texts.
#pragma once

#include "ce/types.h"

namespace reportfmt {

inline constexpr DWORD kStrResult = 65135;
inline constexpr DWORD kStrBackupSucceeded = 65131;
inline constexpr DWORD kStrRestoreSucceeded = 65132;
inline constexpr DWORD kStrBackupFailed = 65133;
inline constexpr DWORD kStrRestoreFailed = 65134;
// Labels of the summary lines by item type: information, warning, error.
inline constexpr DWORD kStrItemLabel[] = {57738, 57717, 57739};
inline constexpr const char16_t kLabelSeparator[] = u" : ";
inline constexpr const char16_t kLineEnd[] = u"\r\n";

}  // namespace reportfmt
