// The text report of a backup or restore and the history folder that keeps
// it (data only): written by the main program's task progress window, read
// by the report viewer, the post-boot popup and the device tool.
//
// The report is UTF-16 little-endian with a byte-order mark, lines ended by
// CR LF. Its first line is the result: the label string, " : ", and the
// outcome string (succeeded, failed, or cancelled). Its item lines, after
// the blank line that ends the figures, begin with the prefix string of
// their kind, then " : " and the text. The texts are string resources of
// the product's resource library, by the ids below.
#pragma once

namespace TextReportFormat {

// The folder "Quilmo Backup History" beside the main program (or in
// "\Windows"); once found or made it is remembered under this value of the
// product's "Settings" key.
inline constexpr const char16_t* kHistoryFolderName = u"Quilmo Backup History";
inline constexpr const char16_t* kHistoryFolderValue = u"csBackupHistoryFolder";
// "BackupReport.txt" the newest, then "BackupReport1.txt" ... up to 29.
inline constexpr const char16_t* kReportBaseName = u"BackupReport";
inline constexpr const char16_t* kReportFileName = u"\\BackupReport.txt";
inline constexpr int kReportsKept = 30;

// The result line's label and outcomes.
inline constexpr unsigned kStrResultLabel = 65135;
inline constexpr unsigned kStrBackupSucceeded = 65131;
inline constexpr unsigned kStrRestoreSucceeded = 65132;
inline constexpr unsigned kStrBackupFailed = 65133;
inline constexpr unsigned kStrRestoreFailed = 65134;
inline constexpr unsigned kStrCancelled = 65072;
// The item prefixes by item type: information, warning, error.
inline constexpr unsigned kStrItemPrefix[] = {57738, 57717, 57739};

}  // namespace TextReportFormat
