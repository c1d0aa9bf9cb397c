#include "tools/cedev/RunCommand.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ce/errors.h"
#include "ce/process.h"
#include "ce/text.h"
#include "ce/time.h"
#include "cesim/boot.h"
#include "cesim/calltrap.h"
#include "cesim/device.h"
#include "cesim/time.h"
#include "tools/cedev/DeviceTime.h"
#include "tools/cedev/RunOutcome.h"
#include "ui/ScriptScope.h"

namespace fs = std::filesystem;

namespace cedev {
namespace {

constexpr unsigned long kMaxTimeoutSeconds = 0x7FFFFFFF / 1000;

// The words of one boot or run.
struct RunWords {
  bool run = false;  // run (else boot)
  ce::BootOptions opt;
  std::string dir;
  std::vector<std::string> program;  // PROGRAM [COMMAND-LINE]
  std::string uiScript;
  std::string until;
  bool screen = false;
  bool timeoutGiven = false;
  bool keepRunning = false;
};

const char* const kFlagOptions[] = {"--count-calls", "--screen", "--keep-running"};
const char* const kValueOptions[] = {"--max-resets", "--timeout", "--signal-timeout", "--until", "--ui-script",
                                     "--reset-after"};

bool IsOption(const std::string& word) {
  for (const char* o : kFlagOptions)
    if (word == o) return true;
  for (const char* o : kValueOptions)
    if (word == o) return true;
  return false;
}

// A refused command line: what is wrong, and where the whole usage is.
int Refuse(bool run, const std::string& what) {
  std::cerr << "cedev: " << what << "\n"
            << (run ? "usage: cedev run [OPTIONS] DIR [OPTIONS] [PROGRAM ['COMMAND LINE']]\n"
                    : "usage: cedev boot [OPTIONS] DIR [OPTIONS]\n")
            << "(cedev --help tells the options)\n";
  return 2;
}

// A whole number from 0 to max; false when the text is none.
bool ParseCount(const std::string& text, unsigned long max, unsigned long* out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = strtoul(text.c_str(), &end, 10);
  if (*end || errno || v > max) return false;
  *out = v;
  return true;
}

// "N" or "N:KIND" (KIND: file, reg, process or any), N at least 1; the
// error names what is wrong.
bool ParseResetAfter(const std::string& text, ce::BootOptions* opt, std::string* error) {
  const size_t colon = text.find(':');
  const std::string number = text.substr(0, colon);
  ce::ResetAfter r;
  if (colon != std::string::npos && !ce::ParseCallKind(text.substr(colon + 1), &r.kind)) {
    *error = "--reset-after " + text + ": unknown call kind '" + text.substr(colon + 1) +
             "' (file, reg, process or any)";
    return false;
  }
  unsigned long n = 0;
  if (!ParseCount(number, 0x7FFFFFFF, &n)) {
    *error = "--reset-after " + text + ": '" + number + "' is no call number (a whole number from 1)";
    return false;
  }
  if (n < 1) {
    *error = "--reset-after " + text + ": calls count from 1";
    return false;
  }
  r.n = static_cast<long long>(n);
  opt->resetAfter = r;
  return true;
}

// Takes the option at argv[*i] (and its value); false with *error naming
// what is wrong.
bool TakeOption(int argc, char** argv, int* i, RunWords* w, std::string* error) {
  const std::string o = argv[*i];
  if (!IsOption(o)) {
    *error = "unknown option " + o;
    return false;
  }
  if ((o == "--screen" || o == "--ui-script") && !w->run) {
    *error = o + " is an option of run, not of boot";
    return false;
  }
  if (o == "--count-calls") return w->opt.countCalls = true;
  if (o == "--screen") return w->screen = true;
  if (o == "--keep-running") return w->keepRunning = true;
  if (*i + 1 >= argc) {
    *error = o + " needs a value";
    return false;
  }
  const std::string v = argv[++*i];
  unsigned long n = 0;
  if (o == "--reset-after") return ParseResetAfter(v, &w->opt, error);
  if (o == "--until") {
    w->until = v;
    return true;
  }
  if (o == "--ui-script") {
    if (v.empty()) *error = "--ui-script needs a file";
    w->uiScript = v;
    return !v.empty();
  }
  if (o == "--max-resets") {
    if (!ParseCount(v, 0x7FFFFFFF, &n)) {
      *error = "--max-resets " + v + ": not a whole number of resets";
      return false;
    }
    w->opt.maxResets = static_cast<int>(n);
    return true;
  }
  if (o == "--timeout") {
    if (!ParseCount(v, kMaxTimeoutSeconds, &n) || n == 0) {
      *error = "--timeout " + v + ": not a whole number of seconds from 1 to " + std::to_string(kMaxTimeoutSeconds);
      return false;
    }
    w->opt.runTimeoutMs = static_cast<DWORD>(n * 1000);
    w->timeoutGiven = true;
    return true;
  }
  if (!ParseCount(v, 0x7FFFFFFF, &n)) {  // --signal-timeout
    *error = "--signal-timeout " + v + ": not a whole number of milliseconds";
    return false;
  }
  w->opt.signalTimeoutMs = static_cast<DWORD>(n);
  return true;
}

// Options before DIR and between DIR and PROGRAM; the words from PROGRAM on
// are the program's. False with *error naming what is wrong.
bool ReadWords(int argc, char** argv, RunWords* w, std::string* error) {
  w->run = strcmp(argv[1], "run") == 0;
  int i = 2;
  for (; i < argc && w->program.empty(); ++i) {
    const std::string word = argv[i];
    if (word.rfind("--", 0) == 0) {
      if (!TakeOption(argc, argv, &i, w, error)) return false;
    } else if (w->dir.empty()) {
      w->dir = word;
    } else {
      w->program.push_back(word);
    }
  }
  for (; i < argc; ++i) w->program.push_back(argv[i]);
  if (w->dir.empty()) {
    *error = std::string(argv[1]) + " needs the device's folder DIR";
    return false;
  }
  if (!w->run && !w->program.empty()) {
    *error = "boot starts no program ('" + w->program.front() + "'): cedev run DIR PROGRAM does";
    return false;
  }
  if (w->program.size() > 2) {
    for (size_t k = 1; k < w->program.size(); ++k)
      if (IsOption(w->program[k])) {
        *error = "the option " + w->program[k] + " comes after PROGRAM: options go before PROGRAM";
        return false;
      }
    // The shell split what was meant as one command line: joining the words
    // again would lose the quoting of a path with blanks.
    *error =
        "run takes the command line as one argument; quote it:\n"
        "  e.g. cedev run DIR '\\Program Files\\Quilmo Backup\\Quilmo Backup.exe' 'LocalBackup \"\\Storage "
        "Card\\x.pbf\"'";
    return false;
  }
  if (w->run && w->program.empty() && w->until.empty()) {
    *error = "run needs a PROGRAM, or --until ISO-TIME to run the device up to a time";
    return false;
  }
  if (w->keepRunning && w->until.empty()) {
    *error = "--keep-running goes with --until";
    return false;
  }
  return true;
}

// The scoped UI script's progress and the failures of the run's programs:
// empty files in the device folder, named to them in the environment.
bool StartScriptProgress(const std::string& deviceDir, std::string* file) {
  *file = (fs::absolute(deviceDir) / "ui-script.progress").string();
  std::ofstream out(*file, std::ios::trunc);
  std::ofstream failed(*file + ".failed", std::ios::trunc);
  if (!out || !failed) return false;
  setenv(ui::test::kScriptStateEnv, file->c_str(), 1);
  return true;
}

std::string ExitText(const ce::StartedProgram& p) {
  const std::optional<DWORD>& code = p.exitCode;
  if (!code) return "still running";
  if (!p.endedBy.empty()) return "ended by " + p.endedBy;
  char buf[48];
  if (*code == CE_EXIT_ABNORMAL)
    snprintf(buf, sizeof buf, "exit 0x%08X (ended abnormally)", *code);
  else
    snprintf(buf, sizeof buf, "exit %u", *code);
  return buf;
}

void PrintPrograms(const ce::BootReport& rep) {
  std::cout << "processes started:\n";
  for (const auto& p : rep.started)
    std::cout << "  pid " << p.pid << "  " << ce::ToUtf8(p.program) << " \"" << ce::ToUtf8(p.commandLine)
              << "\"  [" << p.origin << ", boot " << p.boot << "]  " << ExitText(p) << "\n";
  std::cout << "boots: " << rep.boots << ", resets: " << rep.resets
            << (rep.resetBudgetSpent ? ", stopped: reset budget spent" : "")
            << (rep.timedOut ? ", stopped: time limit reached" : "")
            << (rep.startLimitReached ? ", stopped: start limit reached" : "") << "\n";
}

// The script's failed steps and the sections it left unused.
std::vector<std::string> ScriptProblems(const std::string& script, const std::string& progressFile) {
  std::vector<std::string> problems = ui::test::ScriptFailures(progressFile);
  for (const std::string& line : ui::test::UnusedScriptSections(script, progressFile)) problems.push_back(line);
  return problems;
}

// Opens the device and reads the end time; a refusal status, or 0.
int PrepareRun(RunWords* w, std::string* progressFile) {
  if (!w->uiScript.empty()) {
    // The started program reads its UI script from here (and hides it
    // from the programs it starts).
    std::error_code ec;
    fs::path script = fs::absolute(w->uiScript, ec);
    if (ec || !fs::is_regular_file(script, ec)) return Refuse(w->run, "--ui-script " + w->uiScript + ": no such file");
    setenv("QUILMO_UI_SCRIPT", script.c_str(), 1);
    w->uiScript = script.string();
  }
  std::string problem;
  if (!ce::Device::Use(w->dir, &problem)) return Refuse(w->run, problem);
  if (!w->uiScript.empty() && !StartScriptProgress(w->dir, progressFile))
    return Refuse(w->run, "cannot write " + *progressFile);
  if (!w->until.empty()) {
    int64_t ms = 0;
    if (!DeviceMsOfLocalIso(w->until, &ms))
      return Refuse(w->run, "--until " + w->until + ": not a time (want YYYY-MM-DDTHH:MM:SS, device time)");
    const int64_t now = ce::DeviceNowMs();
    if (ms <= now)
      return Refuse(w->run, "--until " + w->until + " is not after the device's clock (" + ce::DeviceTimeText(now) +
                                "): nothing to run up to");
    w->opt.untilMs = ms;
    w->opt.endWaitingAtEnd = !w->keepRunning;
  }
  if (w->screen) {
    setenv("QUILMO_UI", "screen", 1);
    if (!w->timeoutGiven)
      std::cout << "run: --screen: the program's windows stay for " << w->opt.runTimeoutMs / 1000
                << " s of host time, then the run ends it (--timeout SECONDS for another end)" << std::endl;
  }
  return 0;
}

}  // namespace

int CmdBootOrRun(int argc, char** argv) {
  RunWords w;
  std::string error, progressFile;
  if (!ReadWords(argc, argv, &w, &error)) return Refuse(strcmp(argv[1], "run") == 0, error);
  if (int refused = PrepareRun(&w, &progressFile)) return refused;
  w.opt.onLine = [](const std::string& line) { std::cout << line << std::endl; };
  const DeviceMarks before = MarkDevice();
  ce::BootReport rep;
  RunFacts facts;
  facts.report = &rep;
  facts.screen = w.screen;
  bool ok = false;
  if (!w.run) {
    ok = ce::BootDevice(w.opt, &rep);
  } else if (w.program.empty()) {
    ok = ce::RunDevice(w.opt, &rep);
  } else {
    ok = ce::RunOnDevice(ce::FromUtf8(w.program[0]), ce::FromUtf8(w.program.size() == 2 ? w.program[1] : ""),
                         w.opt, &rep);
    bool started = false;
    for (const ce::StartedProgram& p : rep.started) {
      if (p.origin != "run") continue;
      started = true;
      facts.operationAsked = AsksForOperation(p.program, p.commandLine);
    }
    if (!started) rep.programNotStarted = true;
  }
  if (!ok && rep.boots == 0 && GetLastError() == ERROR_LOCK_VIOLATION) {
    std::cerr << "cedev: another process runs the device at " << w.dir << "\n";
    return 2;
  }
  if (!ok && rep.programNotStarted) {
    std::cerr << "cedev: " << w.program[0] << ": " << ce::DescribeError(GetLastError()) << "\n";
    return 2;
  }
  PrintPrograms(rep);
  if (!w.uiScript.empty()) facts.scriptProblems = ScriptProblems(w.uiScript, progressFile);
  const RunVerdict verdict = JudgeRun(before, facts);
  for (const std::string& line : verdict.lines) std::cout << line << "\n";
  return verdict.status;
}

}  // namespace cedev
