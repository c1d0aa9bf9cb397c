#include "tools/cedev/ReportText.h"

namespace cedev {

ReportTexts MakeReportTexts(const ReportStrings& strings) {
  const std::u16string lead = strings.label + u" : ";
  ReportTexts t;
  t.succeeded[0] = lead + strings.backupSucceeded;
  t.succeeded[1] = lead + strings.restoreSucceeded;
  t.failed[0] = lead + strings.backupFailed;
  t.failed[1] = lead + strings.restoreFailed;
  t.cancelled = lead + strings.cancelled;
  t.warning = strings.warning + u" : ";
  t.error = strings.error + u" : ";
  return t;
}

std::vector<std::u16string> ReportLines(const std::string& bytes) {
  std::u16string text;
  size_t i = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                     static_cast<unsigned char>(bytes[1]) == 0xFE
                 ? 2
                 : 0;
  for (; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

ReportSummary SummarizeReport(const std::string& bytes, const ReportTexts& texts) {
  ReportSummary s;
  const std::vector<std::u16string> lines = ReportLines(bytes);
  if (!lines.empty()) s.resultLine = lines.front();
  const std::u16string& r = s.resultLine;
  if (r.empty())
    s.result = ReportResult::kUnknown;
  else if (r == texts.succeeded[0] || r == texts.succeeded[1])
    s.result = ReportResult::kSucceeded;
  else if (r == texts.failed[0] || r == texts.failed[1])
    s.result = ReportResult::kFailed;
  else if (r == texts.cancelled)
    s.result = ReportResult::kCancelled;
  // An empty prefix (no text for it) counts nothing.
  for (size_t n = 1; n < lines.size(); ++n) {
    if (!texts.warning.empty() && lines[n].rfind(texts.warning, 0) == 0) ++s.warnings;
    if (!texts.error.empty() && lines[n].rfind(texts.error, 0) == 0) ++s.errors;
  }
  return s;
}

}  // namespace cedev
