// Fuzz entry point of the post-boot popup's reading of what the boot-time
// runner kept (its outcome file) and of a report that it amends: the
// bytes up to the first NUL are the outcome file, the rest a report file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/BootActionsOutcome.h"

int FuzzBootOutcome(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t split = bytes.find('\0');
  const BootActionsOutcomeRecord outcome = ParseBootActionsOutcome(bytes.substr(0, split));
  const std::string report = split == std::string::npos ? std::string() : bytes.substr(split + 1);
  const CString amended = AmendReportText(DecodeReportText(report), outcome);
  // Amending is idempotent: a popup run again after a reset changes nothing.
  if (AmendReportText(amended, outcome) != amended) __builtin_trap();
  EncodeReportText(amended);
  return 0;
}
