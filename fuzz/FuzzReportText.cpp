// Fuzz entry point of the device tool's reader of the product's text
// reports (tools/cedev/ReportText.h), with the texts of the product's
// resource library.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/cedev/ReportText.h"

int FuzzReportText(const uint8_t* data, size_t size) {
  const cedev::ReportTexts texts = cedev::MakeReportTexts(
      {u"Result", u"Backup succeeded", u"Restore succeeded", u"Backup failed", u"Restore failed",
       u"The operation was cancelled.", u"Warning", u"Error"});
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  cedev::SummarizeReport(bytes, texts);
  return 0;
}
