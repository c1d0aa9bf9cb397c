// The outcome of the boot-time actions of a restore, as the post-boot
// popup tells it: what the runner (QuilmoInit) could not carry out, and
// whether a reset cut one of its runs short, read from the outcome file the
// runner keeps (formats/RebootActionsFormat.h, BootActionsOutcome).
#pragma once

#include <string>
#include <vector>

#include "ce/cstring.h"

struct BootActionsOutcomeRecord {
  bool interrupted = false;     // a run was cut short (the next one went on)
  std::vector<CString> failed;  // what each failed action was to write
  bool Any() const { return interrupted || !failed.empty(); }
};

// Parses the outcome file's text (8-bit, the device's ANSI code page).
BootActionsOutcomeRecord ParseBootActionsOutcome(const std::string& text);
// Reads the outcome file; an empty record when there is none.
BootActionsOutcomeRecord ReadBootActionsOutcome();
// Deletes the outcome file (a missing one is no failure).
bool RemoveBootActionsOutcome();

// The report text made to tell the outcome: with a failure its first
// line's result becomes "Restore failed" and an error line names each
// failed action's file; a run cut short adds an information line. Lines
// the text holds already are not added again (a popup run again after a
// reset amends the same report). Texts come from the resource library.
CString AmendReportText(const CString& report, const BootActionsOutcomeRecord& outcome);
// The same for the report file at path, replaced in one step. False when
// it cannot be read or written.
bool AmendReportFile(const CString& path, const BootActionsOutcomeRecord& outcome);
// The popup's message for a restore whose boot-time actions failed.
CString BootActionsFailedMessage();

// A report's file bytes (FF FE, then UTF-16LE) and back (a missing mark is
// taken as none).
std::string EncodeReportText(const CString& text);
CString DecodeReportText(const std::string& bytes);
