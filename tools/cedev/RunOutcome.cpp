#include "tools/cedev/RunOutcome.h"

#include <algorithm>
#include <optional>

#include "ce/errors.h"
#include "ce/file.h"
#include "ce/module.h"
#include "ce/msgbox.h"
#include "ce/process.h"
#include "ce/text.h"
#include "cesim/msgbox.h"
#include "formats/TextReportFormat.h"
#include "tools/cedev/DeviceRead.h"
#include "tools/cedev/ReportText.h"

namespace cedev {
namespace {

namespace report = TextReportFormat;
using u16 = std::u16string;

constexpr const char16_t* kMainProgram = u"Quilmo Backup.exe";
constexpr const char16_t* kResourceLibrary = u"QuilmoRes.dll";
constexpr const char16_t* kSettingsKey = u"SOFTWARE\\Quilmo Software\\Quilmo Backup\\Settings";
constexpr const char16_t* kSharedKey = u"SOFTWARE\\Quilmo Software\\Shared";
constexpr const char16_t* kProgramPathValue = u"csBackupEXEPath";

u16 FolderOf(const u16& path) {
  const size_t slash = path.rfind(u'\\');
  return slash == u16::npos ? u16() : path.substr(0, slash + 1);
}

bool IsFolder(const u16& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != 0xFFFFFFFFu && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The folders the product may keep its reports in: the one it remembers,
// the one beside the program it recorded, the one in "\Windows".
std::vector<u16> HistoryFolders() {
  std::vector<u16> candidates;
  if (auto remembered = ReadMachineString(kSettingsKey, report::kHistoryFolderValue)) candidates.push_back(*remembered);
  if (auto program = ReadMachineString(kSharedKey, kProgramPathValue))
    candidates.push_back(FolderOf(*program) + report::kHistoryFolderName);
  candidates.push_back(u16(u"\\Windows\\") + report::kHistoryFolderName);
  std::vector<u16> folders;
  for (const u16& c : candidates) {
    if (c.empty() || !IsFolder(c)) continue;
    bool seen = false;
    for (const u16& f : folders) seen = seen || ce::EqualNoCase(f, c);
    if (!seen) folders.push_back(c);
  }
  return folders;
}

struct ReportFile {
  u16 path;
  int number = 0;  // 0 the newest of its folder
  std::string bytes;
};

// The report number of a file name ("BackupReport.txt" 0, "BackupReport7.txt"
// 7); -1 for other names.
int ReportNumber(const u16& name) {
  const u16 base = report::kReportBaseName;
  const u16 upper = ce::DeviceUpper(name);
  if (upper.size() < base.size() + 4 || upper.compare(0, base.size(), ce::DeviceUpper(base)) != 0 ||
      upper.compare(upper.size() - 4, 4, u".TXT") != 0)
    return -1;
  const u16 digits = name.substr(base.size(), name.size() - base.size() - 4);
  if (digits.empty()) return 0;
  if (digits.size() > 2) return -1;
  int n = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return -1;
    n = n * 10 + (c - u'0');
  }
  return n > 0 && n < report::kReportsKept ? n : -1;
}

// Every report in the history folders, oldest first within each folder.
std::vector<ReportFile> HistoryReports() {
  std::vector<ReportFile> all;
  for (const u16& folder : HistoryFolders()) {
    std::vector<ReportFile> here;
    WIN32_FIND_DATAW fd{};
    HANDLE find = FindFirstFileW((folder + u"\\*.txt").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      const int n = ReportNumber(fd.cFileName);
      if (n < 0 || (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      ReportFile r;
      r.path = folder + u"\\" + fd.cFileName;
      r.number = n;
      DWORD error = 0;
      if (ReadDeviceFileBytes(r.path, &r.bytes, &error)) here.push_back(std::move(r));
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    std::sort(here.begin(), here.end(), [](const ReportFile& a, const ReportFile& b) { return a.number > b.number; });
    for (ReportFile& r : here) all.push_back(std::move(r));
  }
  return all;
}

// The report's texts as the product's resource library on the device holds
// them; false when it holds none.
bool LoadReportTexts(ReportTexts* t) {
  std::vector<u16> paths = {u16(u"\\Windows\\") + kResourceLibrary};
  if (auto program = ReadMachineString(kSharedKey, kProgramPathValue))
    paths.push_back(FolderOf(*program) + kResourceLibrary);
  HMODULE library = nullptr;
  for (const u16& p : paths)
    if (!library) library = LoadLibraryExW(p.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!library) return false;
  auto text = [&](unsigned id) {
    WCHAR buf[512];
    const int n = LoadStringW(library, id, buf, 512);
    return u16(buf, static_cast<size_t>(std::max(n, 0)));
  };
  const ReportStrings strings{text(report::kStrResultLabel),     text(report::kStrBackupSucceeded),
                              text(report::kStrRestoreSucceeded), text(report::kStrBackupFailed),
                              text(report::kStrRestoreFailed),    text(report::kStrCancelled),
                              text(report::kStrItemPrefix[1]),    text(report::kStrItemPrefix[2])};
  *t = MakeReportTexts(strings);
  FreeLibrary(library);  // a data load: nothing to lose
  return !strings.label.empty();
}

// An error-icon box the user did not answer Yes (a question that goes on):
// the product refused or gave up.
bool IsRefusal(const ce::ScreenLogEntry& e) {
  if ((e.style & MB_ICONMASK) != MB_ICONERROR) return false;
  const UINT type = e.style & MB_TYPEMASK;
  if (type == MB_OK) return true;
  return e.answer != IDYES && !(type == MB_OKCANCEL && e.answer == IDOK);
}

std::string OneLine(const u16& text) {
  std::string s = ce::ToUtf8(text);
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

std::string Count(int n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

class Judge {
 public:
  void Fail(int status, const std::string& why) {
    status_ = std::max(status_, status);
    lines_.push_back(why);
  }
  int Status() const { return status_; }
  std::vector<std::string>& Lines() { return lines_; }

 private:
  int status_ = 0;
  std::vector<std::string> lines_;
};

void JudgeLimits(const RunFacts& facts, Judge* judge) {
  const ce::BootReport& rep = *facts.report;
  if (rep.timedOut && !facts.screen) judge->Fail(3, "run: stopped at its time limit: a program did not end");
  if (rep.resetBudgetSpent) judge->Fail(3, "run: stopped by the reset guard: the device kept resetting itself");
  if (rep.startLimitReached) judge->Fail(3, "run: stopped by the start guard: a program kept starting programs");
}

void JudgePrograms(const RunFacts& facts, Judge* judge) {
  for (const ce::StartedProgram& p : facts.report->started) {
    if (!p.exitCode || !p.endedBy.empty()) continue;
    if (*p.exitCode == CE_EXIT_ABNORMAL)
      judge->Fail(3, "run: pid " + std::to_string(p.pid) + " " + ce::ToUtf8(p.program) + " \"" +
                         ce::ToUtf8(p.commandLine) + "\" ended abnormally");
    else if (p.origin == "run" && *p.exitCode != 0)
      judge->Fail(1, "run: " + ce::ToUtf8(p.program) + " failed (exit " + std::to_string(*p.exitCode) + ")");
  }
  for (const std::string& problem : facts.scriptProblems) judge->Fail(3, "ui script: " + problem);
}

void JudgeBoxes(const DeviceMarks& before, Judge* judge) {
  for (const ce::ScreenLogEntry& e : ce::ReadScreenLog()) {
    if (e.id <= before.lastBoxId || !IsRefusal(e)) continue;
    judge->Fail(1, "run: " + ce::ToUtf8(e.program) + " showed a refusal: [" + OneLine(e.caption) + "] " +
                       OneLine(e.text));
  }
}

// Judges the reports the run wrote; returns the lines that tell them, the
// newest's result line last.
std::vector<std::string> JudgeReports(const DeviceMarks& before, const RunFacts& facts, Judge* judge) {
  std::vector<ReportFile> written;
  for (ReportFile& r : HistoryReports())
    if (!before.reports.count(r.bytes)) written.push_back(std::move(r));
  if (written.empty()) {
    if (facts.operationAsked)
      judge->Fail(1, "run: the main program was asked for a backup or restore, but no report was written");
    return {};
  }
  ReportTexts texts;
  const bool readable = LoadReportTexts(&texts);
  if (!readable)
    judge->Fail(1, "run: the reports' results cannot be read: no resource library \\Windows\\" +
                       ce::ToUtf8(kResourceLibrary) + " on the device");
  std::vector<std::string> told;
  std::string last;
  for (const ReportFile& r : written) {
    const ReportSummary summary = SummarizeReport(r.bytes, texts);
    const std::string where = ce::ToUtf8(r.path);
    const std::string first = OneLine(summary.resultLine);
    if (readable) {
      switch (summary.result) {
        case ReportResult::kSucceeded: break;
        case ReportResult::kFailed: judge->Fail(1, "run: the report " + where + " says the operation failed"); break;
        case ReportResult::kCancelled:
          judge->Fail(1, "run: the report " + where + " says the operation was cancelled");
          break;
        case ReportResult::kUnknown:
          judge->Fail(1, "run: the report " + where + " holds no result the product writes: \"" + first + "\"");
          break;
      }
    }
    std::string line = "report: " + where;
    if (summary.warnings || summary.errors)
      line += " (" + Count(summary.warnings, "warning") + ", " + Count(summary.errors, "error") + ")";
    if (&r != &written.back()) line += ": " + first;
    told.push_back(line);
    last = first;
  }
  told.push_back(last);
  return told;
}

std::string StatusLine(int status, bool reports) {
  switch (status) {
    case 0: return reports ? "run: status 0: the operation succeeded" : "run: status 0: nothing failed";
    case 1: return "run: status 1: the product reported a failure";
    default:
      return "run: status 3: a program ended abnormally, a UI-script step failed, or a limit stopped the run";
  }
}

}  // namespace

DeviceMarks MarkDevice() {
  DeviceMarks marks;
  for (const ce::ScreenLogEntry& e : ce::ReadScreenLog()) marks.lastBoxId = std::max(marks.lastBoxId, e.id);
  for (ReportFile& r : HistoryReports()) marks.reports.insert(std::move(r.bytes));
  return marks;
}

RunVerdict JudgeRun(const DeviceMarks& before, const RunFacts& facts) {
  Judge judge;
  JudgeLimits(facts, &judge);
  JudgePrograms(facts, &judge);
  JudgeBoxes(before, &judge);
  const std::vector<std::string> reports = JudgeReports(before, facts, &judge);
  RunVerdict v;
  v.status = judge.Status();
  v.lines = std::move(judge.Lines());
  v.lines.push_back(StatusLine(v.status, !reports.empty()));
  v.lines.insert(v.lines.end(), reports.begin(), reports.end());
  return v;
}

bool AsksForOperation(std::u16string_view program, std::u16string_view commandLine) {
  const size_t slash = program.find_last_of(u"\\/");
  if (!ce::EqualNoCase(slash == std::u16string_view::npos ? program : program.substr(slash + 1), kMainProgram))
    return false;
  static constexpr const char16_t* kOperations[] = {u"LocalBackup",  u"RemoteBackup",    u"LocalRestore",
                                                    u"RemoteRestore", u"ScheduledBackup", u"MerrowAutoBackup"};
  // Words as the main program's parser splits them: blanks separate,
  // double quotes group, a leading "/" or "-" is no part of a keyword.
  u16 word;
  bool quoted = false;
  auto check = [&] {
    const std::u16string_view w = !word.empty() && (word[0] == u'/' || word[0] == u'-')
                                      ? std::u16string_view(word).substr(1)
                                      : std::u16string_view(word);
    bool found = false;
    for (const char16_t* op : kOperations) found = found || w == op;
    word.clear();
    return found;
  };
  for (char16_t c : commandLine) {
    if (c == u'"') {
      quoted = !quoted;
    } else if ((c == u' ' || c == u'\t') && !quoted) {
      if (check()) return true;
    } else {
      word += c;
    }
  }
  return check();
}

}  // namespace cedev
