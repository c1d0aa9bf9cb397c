#include "engine/HalveyIF.h"

#include <string>

#include "ce/errors.h"
#include "ce/file.h"
#include "ce/shell.h"
#include "core/Log.h"
#include "core/System.h"
#include "engine/BackupHistory.h"

namespace {

constexpr const WCHAR *kClass = u"AHalveyIF";

// The message's characters, two bytes each.
std::string MessageBytes(const CString &message) {
  std::string bytes;
  bytes.reserve(2 * static_cast<size_t>(message.GetLength()));
  for (char16_t c : message.view()) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

} // namespace

AHalveyIF::AHalveyIF() {
  WCHAR startup[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPath(nullptr, startup, CSIDL_STARTUP, FALSE))
    Log(GetLastError(), u"Unable to find the Startup folder", kClass, __LINE__);
  m_csShortcutPath = CString(startup) + kShortcutName;
}

AHalveyIF::~AHalveyIF() = default;

bool AHalveyIF::ShortcutExists() const {
  return System::FileExists(m_csShortcutPath);
}

bool AHalveyIF::DeleteShortcut() {
  return DeleteFileW(m_csShortcutPath) != FALSE;
}

CString AHalveyIF::HalveyCommandLine(const CString &historyFolder, bool restore,
                                     bool turnOff) {
  CString line = CString(u"\"") + kMessageFile + u"\" \"" + historyFolder +
                 ABackupHistoryHandler::kReportFileName + u"\"";
  if (restore)
    line += u" /restore";
  if (turnOff)
    line += u" /turnOff";
  return line;
}

bool AHalveyIF::Launch(const CString &message, bool restore, bool turnOff) {
  // Each part is replaced in one step: a reset in between leaves the popup
  // arranged with the old message or the new, never none.
  if (!System::ReplaceFileContent(kMessageFile, MessageBytes(message)))
    Log(GetLastError(), u"Unable to write the popup message file", kClass,
        __LINE__);
  const ABackupHistoryHandler history;
  const CString commandLine =
      HalveyCommandLine(history.Folder(), restore, turnOff);
  const CString staging = CString(kShortcutStaging);
  if (System::FileExists(staging) && !DeleteFileW(staging))
    Log(GetLastError(), u"Unable to delete the old popup shortcut", kClass,
        __LINE__);
  if (!System::CreateQuilmoStartupShortcut(staging, kProgram, commandLine,
                                           false))
    return false;
  if (System::PutFileInPlace(staging, m_csShortcutPath))
    return true;
  Log(GetLastError(), u"Unable to put the popup shortcut in place", kClass,
      __LINE__);
  DeleteFileW(staging);
  return false;
}
