// Arranges for the post-boot popup program "Halvey.exe" to run once at the
// next start: its message goes into "\temp\popupMessage.txt" (UTF-16
// without byte-order mark or NUL) and a Startup-folder shortcut
// "Halvey.lnk" runs it through the starter program with the command line
//   "<message file>" "<history folder>\BackupReport.txt"[ /restore][ /turnOff]
// The popup reads and deletes the message file and removes the shortcut.
// Both are replaced in one step each (written beside, then put in place),
// so the popup can be arranged before an operation with a message that
// tells it did not finish, and given the outcome at its end.
// Failures here are ordinary log entries, never items of the task report.
#pragma once

#include "ce/cstring.h"

class AHalveyIF {
public:
  static constexpr const WCHAR *kProgram = u"Halvey.exe";
  static constexpr const WCHAR *kShortcutName = u"\\Halvey.lnk";
  static constexpr const WCHAR *kMessageFile = u"\\temp\\popupMessage.txt";
  // Where the shortcut is made before it takes its place.
  static constexpr const WCHAR *kShortcutStaging = u"\\temp\\Halvey.lnk";

  // The shortcut path: the Startup folder + "\Halvey.lnk".
  AHalveyIF();
  virtual ~AHalveyIF();

  // Replaces the message file and then the shortcut (each in one step);
  // the result is the shortcut's. A message file that cannot be written
  // leaves the popup with its old message or none (logged), nothing more.
  bool Launch(const CString &message, bool restore, bool turnOff);
  bool ShortcutExists() const;
  bool DeleteShortcut();

  const CString &ShortcutPath() const { return m_csShortcutPath; }

  // The popup's command line for a report in historyFolder.
  static CString HalveyCommandLine(const CString &historyFolder, bool restore,
                                   bool turnOff);

private:
  CString m_csShortcutPath;
};
