// Registry forms of the boot-time actions and of the boot launch list.
// Written by the main program before a reset, read by the boot-time action
// runner and the starter program. Data only.
#pragma once

#include "ce/registry.h"
#include "ce/types.h"

// HKEY_LOCAL_MACHINE "Software\Quilmo Software\RebootActions". Below it:
//   "CopyFile%u"    one copy-file action each, i = 0, 1, ... in queue order
//     "Operation"   REG_DWORD kOperationBackupCopy / kOperationRestoreCopy
//     "ActualPath"  REG_SZ
//     "BackupPath"  REG_SZ
//     "Attributes"  REG_DWORD, attributes of the file the copy creates
//   "SetRegValue%u" one registry-value action each, k = 0, 1, ...
//     "RootKey"     REG_DWORD root code (kRootKey...)
//     "KeyName"     REG_SZ, key path below the root
//     "ValueName"   REG_SZ
//     "Data"        the action's own type and bytes
//   "HklmPath"      REG_SZ, hive file to replace HKEY_LOCAL_MACHINE (only when set)
//   "HkcuPath"      REG_SZ, hive file to replace the user hive (only when set)
// Readers take the indices from 0 upward and stop at the first missing one
// (the boot-time action runner from where its progress mark, below, says
// an earlier run stopped).
struct RebootActionsKey {
  static inline const HKEY kRoot = HKEY_LOCAL_MACHINE;
  static constexpr const WCHAR* kPath = u"Software\\Quilmo Software\\RebootActions";

  static constexpr const WCHAR* kCopyFilePrefix = u"CopyFile";
  static constexpr const WCHAR* kSetRegValuePrefix = u"SetRegValue";
  // Subkey name: prefix followed by the index, decimal, no padding.
  static constexpr const WCHAR* kSubkeyFormat = u"%s%u";

  static constexpr const WCHAR* kOperation = u"Operation";
  static constexpr const WCHAR* kActualPath = u"ActualPath";
  static constexpr const WCHAR* kBackupPath = u"BackupPath";
  static constexpr const WCHAR* kAttributes = u"Attributes";
  static constexpr DWORD kOperationBackupCopy = 1;   // actual path -> backup path
  static constexpr DWORD kOperationRestoreCopy = 2;  // backup path -> actual path, then delete it

  static constexpr const WCHAR* kRootKey = u"RootKey";
  static constexpr const WCHAR* kKeyName = u"KeyName";
  static constexpr const WCHAR* kValueName = u"ValueName";
  static constexpr const WCHAR* kData = u"Data";
  static constexpr DWORD kRootKeyLocalMachine = 1;
  static constexpr DWORD kRootKeyUsers = 2;
  static constexpr DWORD kRootKeyCurrentUser = 3;
  static constexpr DWORD kRootKeyClassesRoot = 4;
  static constexpr DWORD kRootKeyOther = static_cast<DWORD>(-1);

  static constexpr const WCHAR* kHklmPath = u"HklmPath";
  static constexpr const WCHAR* kHkcuPath = u"HkcuPath";
};

// HKEY_LOCAL_MACHINE "Software\Quilmo Software\RebootActionsProgress": how
// far the boot-time action runner got through the actions queued under the
// RebootActionsKey, so that a run a reset cut short goes on at the next
// boot where it stopped. Written by the runner; removed by it once the
// whole list has run, and by the main program before it queues new actions.
//   "dwRuns"            REG_DWORD runs begun over the list (1 + runs cut short)
//   "dwSetRegValueDone" REG_DWORD registry-value actions 0..n-1 carried out
//   "dwSetRegValueBegun" REG_DWORD k + 1 once action k was begun
//   "dwCopyFileDone"    REG_DWORD copy-file actions 0..n-1 carried out
//   "dwCopyFileBegun"   REG_DWORD i + 1 once action i was begun
//   "dwUserHiveBegun"   REG_DWORD 1 once the user hive replacement began
// An action begun but not marked done may have done its work already.
struct RebootActionsProgress {
  static inline const HKEY kRoot = HKEY_LOCAL_MACHINE;
  static constexpr const WCHAR* kPath = u"Software\\Quilmo Software\\RebootActionsProgress";
  static constexpr const WCHAR* kRuns = u"dwRuns";
  static constexpr const WCHAR* kSetRegValueDone = u"dwSetRegValueDone";
  static constexpr const WCHAR* kSetRegValueBegun = u"dwSetRegValueBegun";
  static constexpr const WCHAR* kCopyFileDone = u"dwCopyFileDone";
  static constexpr const WCHAR* kCopyFileBegun = u"dwCopyFileBegun";
  static constexpr const WCHAR* kUserHiveBegun = u"dwUserHiveBegun";
};

// The file a boot-time copy writes beside its target before it puts it in
// the target's place in one step: the target's path followed by this. A
// reset may leave one; the runner's next run or the next operation removes
// it, and no backup stores it.
inline constexpr WCHAR kBootCopyStagingSuffix[] = u"~qi";

// "\QuilmoInitOutcome.txt": what the boot-time action runner could not carry
// out, kept over every run on one list of actions (it survives the system
// hive replacement). 8-bit text (the device's ANSI code page), one line
// each, ended by a line feed:
//   "interrupted"    a run of the runner was cut short by a reset (the
//                    next run carried on)
//   "failed <path>"  an action failed: the file it was to write, the hive
//                    file, or "<key>\<value>" of a registry value
// Removed by the main program when it queues new actions; read and removed
// by the post-boot popup program, which tells the outcome of a restore.
struct BootActionsOutcome {
  static constexpr const WCHAR* kPath = u"\\QuilmoInitOutcome.txt";
  static constexpr const char* kInterrupted = "interrupted";
  static constexpr const char* kFailedPrefix = "failed ";
};

// HKEY_LOCAL_MACHINE "init": the programs the platform starts at boot.
//   "Launch%d" REG_SZ     program path of launch number N (1..99)
//   "Depend%d" REG_BINARY 16-bit little-endian launch numbers N waits for
//                         (2 bytes each, 0 bytes for none)
struct InitLaunchEntries {
  static inline const HKEY kRoot = HKEY_LOCAL_MACHINE;
  static constexpr const WCHAR* kPath = u"init";
  static constexpr const WCHAR* kLaunchPrefix = u"Launch";
  static constexpr const WCHAR* kDependPrefix = u"Depend";
  static constexpr const WCHAR* kLaunchFormat = u"Launch%d";
  static constexpr const WCHAR* kDependFormat = u"Depend%d";
  static constexpr int kFirstNumber = 1;
  static constexpr int kLastNumber = 99;
  // Buffers of the enumeration: value names in characters, data in bytes.
  static constexpr DWORD kNameChars = 80;
  static constexpr DWORD kDataBytes = 256;
};
