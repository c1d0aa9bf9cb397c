#include "engine/BootActionsOutcome.h"

#include "ce/codepage.h"
#include "ce/errors.h"
#include "ce/file.h"
#include "core/Localizer.h"
#include "core/Log.h"
#include "core/System.h"
#include "formats/RebootActionsFormat.h"
#include "formats/TextReportFormat.h"

namespace {

constexpr const WCHAR* kClass = u"BootActionsOutcome";

// Texts of the outcome.
constexpr DWORD kStrActionsFailed = 65423;     // the popup's message
constexpr DWORD kStrNotPutInPlace = 65424;     // report: an action that failed, its file follows
constexpr DWORD kStrRunCutShort = 65425;       // report: a run cut short and finished
constexpr char16_t kLabelSeparator[] = u" : ";
constexpr char16_t kLineEnd[] = u"\r\n";

CString FromAnsi(const std::string& text) {
  if (text.empty()) return CString();
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return CString();
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return CString(wide);
}

bool ReadWhole(const CString& path, std::string* bytes) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD size = GetFileSize(file, nullptr);
  bool ok = size != INVALID_FILE_SIZE;
  if (ok) {
    bytes->assign(size, '\0');
    DWORD got = 0;
    ok = size == 0 || (ReadFile(file, bytes->data(), size, &got, nullptr) && got == size);
  }
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return ok;
}

CString Res(DWORD id) { return Localizer::LoadResString(id); }

// Whether text holds line as a whole line (the first one excepted).
bool HasLine(const CString& text, const CString& line) {
  return text.Find(CString(kLineEnd) + line + kLineEnd) >= 0;
}

}  // namespace

std::string EncodeReportText(const CString& text) {
  std::string bytes("\xFF\xFE", 2);
  bytes.reserve(2 + 2 * static_cast<size_t>(text.GetLength()));
  for (char16_t c : text.view()) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

CString DecodeReportText(const std::string& bytes) {
  size_t at = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE' ? 2 : 0;
  std::u16string text;
  for (; at + 1 < bytes.size(); at += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                         (static_cast<unsigned char>(bytes[at + 1]) << 8)));
  return CString(text);
}

BootActionsOutcomeRecord ParseBootActionsOutcome(const std::string& text) {
  BootActionsOutcomeRecord record;
  const std::string failed(BootActionsOutcome::kFailedPrefix);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();  // a last line cut short by a reset still counts
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == BootActionsOutcome::kInterrupted) {
      record.interrupted = true;
    } else if (line.size() > failed.size() && line.compare(0, failed.size(), failed) == 0) {
      const CString what = FromAnsi(line.substr(failed.size()));
      bool known = false;
      for (const CString& f : record.failed) known = known || f.CompareNoCase(what) == 0;
      if (!known) record.failed.push_back(what);
    }
    at = end + 1;
  }
  return record;
}

BootActionsOutcomeRecord ReadBootActionsOutcome() {
  std::string text;
  if (!ReadWhole(BootActionsOutcome::kPath, &text)) return {};
  return ParseBootActionsOutcome(text);
}

bool RemoveBootActionsOutcome() {
  if (DeleteFileW(BootActionsOutcome::kPath)) return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

CString AmendReportText(const CString& report, const BootActionsOutcomeRecord& outcome) {
  CString text = report;
  const CString lineEnd(kLineEnd);
  const CString separator(kLabelSeparator);
  int firstEnd = text.Find(lineEnd);
  if (firstEnd < 0) {
    text += lineEnd;
    firstEnd = text.Find(lineEnd);
  }
  if (!outcome.failed.empty()) {
    const CString first = text.Left(firstEnd);
    const int label = first.Find(separator);
    const CString head = label >= 0 ? first.Left(label) : Res(TextReportFormat::kStrResultLabel);
    text = head + separator + Res(TextReportFormat::kStrRestoreFailed) + text.Mid(firstEnd);
  }
  if (text.Right(2) != lineEnd) text += lineEnd;
  auto add = [&](DWORD type, const CString& item) {
    const CString line = Res(TextReportFormat::kStrItemPrefix[type]) + separator + item;
    if (!HasLine(text, line)) text += line + lineEnd;
  };
  for (const CString& what : outcome.failed) add(2, Res(kStrNotPutInPlace) + what);
  if (outcome.interrupted) add(0, Res(kStrRunCutShort));
  return text;
}

bool AmendReportFile(const CString& path, const BootActionsOutcomeRecord& outcome) {
  std::string bytes;
  if (!ReadWhole(path, &bytes)) {
    Log(GetLastError(), CString(u"Unable to read the report ") + path, kClass, __LINE__);
    return false;
  }
  const CString amended = AmendReportText(DecodeReportText(bytes), outcome);
  if (System::ReplaceFileContent(path, EncodeReportText(amended))) return true;
  Log(GetLastError(), CString(u"Unable to write the report ") + path, kClass, __LINE__);
  return false;
}

CString BootActionsFailedMessage() { return Res(kStrActionsFailed); }
