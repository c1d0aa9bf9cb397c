// Reading a text report of the product (formats/TextReportFormat.h): its
// lines, its result and its warning and error items, against the texts the
// product's resource library gives them.
#pragma once

#include <string>
#include <vector>

namespace cedev {

// The texts of a report, as the resource library on the device holds them.
struct ReportTexts {
  std::u16string succeeded[2], failed[2];  // [0] backup, [1] restore: whole result lines
  std::u16string cancelled;                // the result line of a cancelled run
  std::u16string warning, error;           // how item lines of those kinds begin
};

// The resource strings a report is made of (TextReportFormat's ids): the
// result line's label and outcomes, and the item prefixes.
struct ReportStrings {
  std::u16string label, backupSucceeded, restoreSucceeded, backupFailed, restoreFailed, cancelled, warning, error;
};
// The texts a report holds, made of them ("LABEL : OUTCOME", "PREFIX : ").
ReportTexts MakeReportTexts(const ReportStrings& strings);

enum class ReportResult { kSucceeded, kFailed, kCancelled, kUnknown };

struct ReportSummary {
  std::u16string resultLine;  // the first line
  ReportResult result = ReportResult::kUnknown;
  int warnings = 0;
  int errors = 0;
};

// The report's lines: UTF-16 little-endian after its byte-order mark (read
// without one too), ended by CR LF; an odd last byte is dropped.
std::vector<std::u16string> ReportLines(const std::string& bytes);
// Its result line judged against the texts, and its items counted.
ReportSummary SummarizeReport(const std::string& bytes, const ReportTexts& texts);

}  // namespace cedev
