// Fuzz entry point of the device tool's reader of the product's text
// reports (tools/cedev/ReportText.h), with the texts of the product's
// resource library.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/cedev/ReportText.h"

int FuzzReportText(const uint8_t* data, size_t size) {
  cedev::ReportTexts texts;
  texts.succeeded[0] = u"Result : Backup succeeded";
  texts.succeeded[1] = u"Result : Restore succeeded";
  texts.failed[0] = u"Result : Backup failed";
  texts.failed[1] = u"Result : Restore failed";
  texts.cancelled = u"Result : The operation was cancelled.";
  texts.warning = u"Warning : ";
  texts.error = u"Error : ";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  cedev::SummarizeReport(bytes, texts);
  return 0;
}
