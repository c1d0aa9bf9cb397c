// The reader of the product's text reports: lines, result and items.
#include <gtest/gtest.h>

#include <string>

#include "tools/cedev/ReportText.h"

namespace {

using cedev::ReportResult;

std::string Utf16(std::u16string_view text, bool bom = true) {
  std::string bytes = bom ? "\xFF\xFE" : "";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

cedev::ReportTexts Texts() {
  return cedev::MakeReportTexts({u"Result", u"Backup succeeded", u"Restore succeeded", u"Backup failed",
                                 u"Restore failed", u"The operation was cancelled.", u"Warning", u"Error"});
}

TEST(ReportText, TellsTheResultAndCountsTheItemsAfterTheFirstLine) {
  const cedev::ReportSummary s = cedev::SummarizeReport(
      Utf16(u"Result : Restore failed\r\nBackup file : Warning : no item\r\n\r\nWarning : a\r\nError : b\r\n"
            u"Warning : c\r\nInformation : d"),
      Texts());
  EXPECT_EQ(s.resultLine, u"Result : Restore failed");
  EXPECT_EQ(s.result, ReportResult::kFailed);
  EXPECT_EQ(s.warnings, 2);
  EXPECT_EQ(s.errors, 1);
  EXPECT_EQ(cedev::SummarizeReport(Utf16(u"Result : Backup succeeded", false), Texts()).result,
            ReportResult::kSucceeded);
  EXPECT_EQ(cedev::SummarizeReport(Utf16(u"Result : The operation was cancelled.\r\n"), Texts()).result,
            ReportResult::kCancelled);
}

TEST(ReportText, AnythingElseIsNoResultItKnows) {
  EXPECT_EQ(cedev::SummarizeReport("", Texts()).result, ReportResult::kUnknown);
  EXPECT_EQ(cedev::SummarizeReport(Utf16(u"Result : Backup succeeded!"), Texts()).result, ReportResult::kUnknown);
  // UTF-8 is no report; an odd last byte is dropped.
  EXPECT_EQ(cedev::SummarizeReport("Result : Backup succeeded", Texts()).result, ReportResult::kUnknown);
  EXPECT_EQ(cedev::SummarizeReport(Utf16(u"Result : Backup succeeded") + "x", Texts()).result,
            ReportResult::kSucceeded);
  // Empty texts (no resource library) judge nothing as succeeded.
  EXPECT_EQ(cedev::SummarizeReport(Utf16(u""), cedev::ReportTexts{}).result, ReportResult::kUnknown);
}

}  // namespace
