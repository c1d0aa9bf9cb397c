// The task progress window driven as a user (or the countdown) would: a
// backup run to its end with the report, the last-backup values, the sound,
// the post-boot popup and the reset; the automatic starts; cancels before
// and during a run; failed runs and their closing questions; the refresh
// throttle and the keep-alive pump. The text report is checked byte for
// byte. The device reset is replaced by a counter (a real one ends the
// process).
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "app/TaskProgressDlg.h"
#include "ce/errors.h"
#include "ce/file.h"
#include "ce/process.h"
#include "ce/registry.h"
#include "ce/time.h"
#include "cesim/file.h"
#include "cesim/gdi.h"
#include "cesim/msgbox.h"
#include "cesim/window.h"
#include "core/Localizer.h"
#include "core/System.h"
#include "dlg_fixture.h"
#include "engine/BackupHistory.h"
#include "engine/FileSystemComponent.h"
#include "engine/HalveyIF.h"
#include "engine/ImagingTask.h"
#include "engine/RebootActions.h"
#include "engine/TaskReport.h"
#include "testkit/Closable.h"
#include "testkit/TaskSetup.h"
#include "ui/Automation.h"
#include "ui/ScreenFile.h"

using ui::test::Automation;
using ui::test::Dialog;

namespace {

constexpr int kDlg = 132;
constexpr const char16_t* kHistory = u"\\Program Files\\Quilmo Backup\\Quilmo Backup History";
constexpr const char16_t* kReport = u"\\Program Files\\Quilmo Backup\\Quilmo Backup History\\BackupReport.txt";
const CString kImage = u"\\temp\\progress.pbf";
const CString kCardImage = u"\\Storage Card\\progress.pbf";
const IncludedKinds kFileSystem{true, false, false, false};

std::u16string Res(DWORD id) { return Localizer::LoadResString(id).str(); }

// The report's bytes as they must be: FF FE, then UTF-16LE.
std::string Utf16File(const std::u16string& text) {
  std::string bytes("\xFF\xFE", 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

std::u16string FromUtf16(const std::string& bytes) {
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return text;
}

// A tap on the window's Cancel button, as the screen posts it.
void PostCancelTap(HWND window) {
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(2013, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, 2013)));
}

class TaskProgressTest : public dlgtest::DialogTest {
 protected:
  TaskProgressTest() : context_(MakeFileSystemContext(global_)), fileSystem_(context_) {
    fileSystem_.Register();
    RebootActions::Instance().Clear();
    CTaskProgressDlg::SetResetFunctionForTest([this] { ++resets_; });
    dev_.PutFile(u"\\My Documents\\note.txt", std::string(3000, 'n'));
    dev_.MakeDir(u"\\Program Files\\Quilmo Backup");
    dev_.MakeDir(u"\\Windows\\StartUp");
    dev_.MakeDir(u"\\temp");
    // Every device boots from its launch list: a restore that queues boot
    // work adds the runner to it.
    HKEY init = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"init", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &init, nullptr) ==
        ERROR_SUCCESS)
      RegCloseKey(init);
  }
  ~TaskProgressTest() override {
    CTaskProgressDlg::SetResetFunctionForTest(nullptr);
    RebootActions::Instance().Clear();
    if (HasFailure()) std::cerr << LogText();
  }

  void PrepareBackup(const CString& image) {
    quilmo::test::PrepareBackupOperation(global_, kFileSystem, image, CString());
  }
  void PrepareRestore(const CString& image) {
    quilmo::test::SetOperation(global_, kOperationRestore, kFileSystem, image, CString(), kHostModeLocal);
  }

  INT_PTR Run(CTaskProgressDlg& dlg, Automation& a) {
    const INT_PTR result = dlg.DoModal();
    EXPECT_TRUE(a.Failures().empty()) << a.Failures().front();
    EXPECT_TRUE(a.Done());
    return result;
  }
  // The same with a task over the global operation, dropped afterwards.
  INT_PTR RunWithTask(CTaskProgressDlg& dlg, Automation& a) {
    AImagingTaskClient task(global_.g_Operation, &dlg);
    dlg.SetTask(&task);
    const INT_PTR result = Run(dlg, a);
    dlg.SetTask(nullptr);
    return result;
  }

  // The report's text (after its byte-order mark) and its first line.
  std::u16string ReportText() const { return FromUtf16(dev_.ReadFile(kReport).substr(2)); }
  std::u16string ReportResult() const {
    const std::u16string report = ReportText();
    return report.substr(0, report.find(u"\r\n"));
  }
  // A backup window that waits for Start, and its task.
  struct BackupWindow {
    explicit BackupWindow(const OperationDescriptor& op) : task(op, &dlg) { dlg.SetTask(&task); }
    CTaskProgressDlg dlg{kStartWaitForUser, nullptr, nullptr};
    AImagingTaskClient task;
  };
  // After a tap on Cancel while the backup runs: the question answered yes,
  // then the window closed and the closing question declined.
  static void AnswerTheCancelThenClose(Automation& a) {
    a.ExpectBox(65074, IDYES);
    a.AdvanceClock(100);
    a.InDialog([](Dialog& d) { d.Click(1002); });
    a.ExpectBox(65310, IDCANCEL);
  }

  // The post-boot popup's message, "<none>" without its shortcut.
  static std::u16string PopupMessage() {
    if (!AHalveyIF().ShortcutExists()) return u"<none>";
    return FromUtf16(quilmo::test::ReadDeviceFile(AHalveyIF::kMessageFile));
  }
  static int Sounds() {
    int n = 0;
    for (const auto& e : ce::ReadScreenLog()) n += e.caption == u"sound" && e.text == u"notify.wav";
    return n;
  }
  static DWORD Setting(LPCWSTR name) {
    ABackupRegistrySettings settings(kSettingsKeyKind);
    DWORD value = 0xDEADBEEF;
    return settings.ReadDWORD(name, value) ? value : 0xDEADBEEF;
  }

  int resets_ = 0;
  FileSystemContext context_;
  AFileSystemComponent fileSystem_;
};

// ------------------------------------------------------------ the report

TEST_F(TaskProgressTest, ReportIsExactlyUtf16WithMarkCrLfAndTheItemsInOrder) {
  ATaskReport report;
  report.AddItem(0, u"Backup started", TaskReportItem::kInformation);
  report.AddItem(5, u"File in use", TaskReportItem::kWarning);
  report.AddItem(0, u"not for the report", 3);
  report.AddItem(7, u"Could not read", TaskReportItem::kError);
  BackupReportFile::Run run;
  run.backup = true;
  run.succeeded = true;
  run.imagePath = u"\\Storage Card\\Backup.pbf";
  run.start = ADateTime(2006, 3, 14, 10, 0, 0);
  run.end = run.start + 3725;  // 1:02:05
  run.bytesProcessed = 5 * 1048576 + 512;
  int result = 0;
  const CString text = BackupReportFile::Compose(run, report, &result);
  const std::u16string expected =
      u"Result : Backup succeeded\r\n"
      u"Backup file : \\Storage Card\\Backup.pbf\r\n\r\n"
      u"Started : 3/14/2006, 10:00:00 AM\r\n"
      u"Finished : 3/14/2006, 11:02:05 AM\r\n\r\n"
      u"Elapsed time : 1:02:05 hours\r\n"
      u"Data processed : 5120 KB \r\n"
      u"Rate : 1 KB/s\r\n"  // 5243392 bytes / 3725 s / 1024
      u"\r\n"
      u"Information : Backup started\r\n"
      u"Warning : File in use\r\n"
      u"Error : Could not read\r\n";
  EXPECT_EQ(text.str(), expected);
  EXPECT_EQ(result, kReportErrors);
  const std::string bytes = BackupReportFile::Encode(text);
  EXPECT_EQ(bytes, Utf16File(expected));
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) EXPECT_FALSE(bytes[i] == 0 && bytes[i + 1] == 0) << i;
}

TEST_F(TaskProgressTest, ReportResultIsTheWorstItemWhateverTheOrder) {
  ATaskReport report;
  EXPECT_EQ(BackupReportFile::ResultOf(report), kReportClean);
  report.AddItem(0, u"info", TaskReportItem::kInformation);
  report.AddItem(0, u"skipped", 3);
  EXPECT_EQ(BackupReportFile::ResultOf(report), kReportClean);
  report.AddItem(0, u"warn", TaskReportItem::kWarning);
  EXPECT_EQ(BackupReportFile::ResultOf(report), kReportWarnings);
  report.Clear();
  report.AddItem(0, u"err", TaskReportItem::kError);
  report.AddItem(0, u"warn", TaskReportItem::kWarning);
  EXPECT_EQ(BackupReportFile::ResultOf(report), kReportErrors);
  int composed = 0;
  BackupReportFile::Compose(BackupReportFile::Run(), report, &composed);
  EXPECT_EQ(composed, kReportErrors);
}

TEST_F(TaskProgressTest, ZeroSecondRunsHaveRateZeroAndTheOutcomeLineFollowsTheRun) {
  ATaskReport report;
  BackupReportFile::Run run;
  run.start = run.end = ADateTime(2006, 3, 14, 10, 0, 0);
  run.bytesProcessed = 4096;
  auto lines = [&] {
    int result = 0;
    return BackupReportFile::Compose(run, report, &result).str();
  };
  run.backup = false;
  run.succeeded = false;
  std::u16string text = lines();
  EXPECT_EQ(text.substr(0, text.find(u"\r\n")), u"Result : Restore failed");
  EXPECT_NE(text.find(u"Elapsed time : 0 seconds\r\nData processed : 4 KB \r\nRate : 0 KB/s\r\n"),
            std::u16string::npos);
  run.succeeded = true;
  run.cancelled = true;
  text = lines();
  EXPECT_EQ(text.substr(0, text.find(u"\r\n")), u"Result : " + Res(65072));
  run.start = run.start - 75;
  EXPECT_NE(lines().find(u"Elapsed time : 1:15 minutes\r\n"), std::u16string::npos);
}

TEST_F(TaskProgressTest, WriteRotatesTheOldReportAndWritesTheNewOneWhole) {
  dev_.MakeDir(kHistory);
  const std::string old(5000, 'o');  // longer than the new report: truncated
  dev_.PutFile(kReport, old);
  ATaskReport report;
  report.AddItem(0, u"done", TaskReportItem::kWarning);
  BackupReportFile::Run run;
  run.succeeded = true;
  run.start = run.end = ADateTime(2006, 3, 14, 10, 0, 0);
  ABackupHistoryHandler history;
  CString path;
  EXPECT_EQ(BackupReportFile::Write(run, report, history, &path), kReportWarnings);
  EXPECT_EQ(path.str(), kReport);
  int result = 0;
  EXPECT_EQ(dev_.ReadFile(kReport), BackupReportFile::Encode(BackupReportFile::Compose(run, report, &result)));
  EXPECT_EQ(dev_.ReadFile(std::u16string(kHistory) + u"\\BackupReport1.txt"), old);
}

// A report the rotation cannot move on (another program holds it open)
// does not cost the new report: it is written, and it lists the failure.
TEST_F(TaskProgressTest, AReportThatCannotBeMovedOnStillGetsTheNewReportWritten) {
  dev_.MakeDir(kHistory);
  dev_.PutFile(kReport, "newest old report");
  const std::u16string first = std::u16string(kHistory) + u"\\BackupReport1.txt";
  dev_.PutFile(first, "held report");
  const int64_t hold = ce::HoldFileOpen(first, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(hold, 0);
  global_.g_TaskReport.Clear();
  BackupReportFile::Run run;
  run.succeeded = true;
  run.start = run.end = ADateTime(2006, 3, 14, 10, 0, 0);
  ABackupHistoryHandler history;
  CString path;
  EXPECT_EQ(BackupReportFile::Write(run, global_.g_TaskReport, history, &path), kReportErrors);
  ce::ReleaseHold(hold);
  EXPECT_EQ(path.str(), kReport);
  const std::u16string report = ReportText();
  EXPECT_EQ(ReportResult(), u"Result : " + Res(65131)) << ce::ToUtf8(report);
  EXPECT_NE(report.find(u" : Error iterating history files"), std::u16string::npos) << ce::ToUtf8(report);
  EXPECT_EQ(dev_.ReadFile(first), "held report");
  EXPECT_NE(LogText().find("E CTaskProgressDlg"), std::string::npos);
}

TEST_F(TaskProgressTest, WithoutAHistoryFolderOneIsMadeAndWhenItCannotBeTheResultIs4) {
  ATaskReport report;
  BackupReportFile::Run run;
  {
    ABackupHistoryHandler history;
    ASSERT_FALSE(history.Found());
    CString path;
    EXPECT_EQ(BackupReportFile::Write(run, report, history, &path), kReportClean);
    EXPECT_EQ(path.str(), kReport);
    EXPECT_EQ(dev_.ReadFile(kReport).substr(0, 2), "\xFF\xFE");
  }
  std::filesystem::remove_all(dev_.Host(kHistory));
  {
    ABackupRegistrySettings settings(kSettingsKeyKind);
    settings.DeleteValue(ABackupHistoryHandler::kFolderValue);
  }
  dev_.PutFile(kHistory, "a file where the folder would go");
  ABackupHistoryHandler history;
  CString path;
  EXPECT_EQ(BackupReportFile::Write(run, report, history, &path), kReportNotWritten);
  EXPECT_TRUE(path.IsEmpty());
}

// ------------------------------------------------------------ the window

TEST_F(TaskProgressTest, BackupWaitsForStartRunsAndEndsWithReportPopupAndReset) {
  PrepareBackup(kImage);
  Automation a;
  a.OnDialog(kDlg, [](Dialog& d) {
    EXPECT_EQ(d.Text(2128), Res(57679) + u"  " + Res(65305));
    EXPECT_EQ(d.Text(1002), Res(57712));
    EXPECT_EQ(d.Text(2013), Res(57686));
    EXPECT_EQ(d.Text(1322), Res(57714));
    EXPECT_TRUE(d.IsEnabled(1002));
    EXPECT_FALSE(d.IsVisible(2097));
    EXPECT_FALSE(d.IsVisible(2137));
    EXPECT_FALSE(d.IsVisible(2138));
    d.Click(1002);
  });
  a.AdvanceClock(100);  // timer 1011
  a.InDialog([&](Dialog& d) {
    EXPECT_EQ(d.Text(2138), Res(65380));
    EXPECT_TRUE(d.IsVisible(2097));
    EXPECT_TRUE(d.IsEnabled(2097));
    EXPECT_TRUE(d.IsEnabled(1002));
    EXPECT_EQ(d.Text(1002), Res(57702));
    EXPECT_FALSE(d.IsVisible(1321));
    EXPECT_FALSE(d.IsVisible(2013));
    d.Click(1002);
  });
  CTaskProgressDlg dlg(kStartWaitForUser, nullptr, nullptr);
  AImagingTaskClient task(global_.g_Operation, &dlg);
  dlg.SetTask(&task);
  EXPECT_EQ(Run(dlg, a), IDOK);
  EXPECT_TRUE(a.Boxes().empty());
  EXPECT_EQ(dlg.GetState(), CTaskProgressDlg::kFinished);
  // The running hive is held open: left out with a log line, no warning.
  EXPECT_EQ(dlg.GetReportResult(), kReportClean);
  EXPECT_EQ(dlg.GetReportPath().str(), kReport);
  EXPECT_NE(dlg.GetInformationText().str().find(Res(65242) + u"\\temp\\progress.pbf"), std::u16string::npos);
  EXPECT_TRUE(dlg.HasPictures());
  EXPECT_EQ(ReportResult(), u"Result : Backup succeeded");
  EXPECT_EQ(ReportText().find(u"Warning : "), std::u16string::npos);
  EXPECT_NE(LogText().find("Sharing violation on \\Documents and Settings\\system.hv"), std::string::npos);
  EXPECT_EQ(PopupMessage(), Res(65144));
  EXPECT_EQ(resets_, 1);
  EXPECT_EQ(Sounds(), 1);
  EXPECT_EQ(Setting(u"dwLastBackupResult"), 1u);
  EXPECT_GT(Setting(u"dwLastBackupSize"), 1528u);  // more than the metadata: the note is in
  EXPECT_NE(Setting(u"dwLastBackupHigh"), 0xDEADBEEF);
  EXPECT_NE(Setting(u"dwLastBackupLow"), 0xDEADBEEF);
  EXPECT_NE(LogText().find("Waiting for user input to start"), std::string::npos);
  EXPECT_NE(LogText().find("Operation completed"), std::string::npos);
}

// While the task runs, the popup arranged for the next start and the
// newest report say that the run did not finish: a reset in the middle is
// told. Its outcome replaces both at the end, the report without a second
// rotation.
class WatchedTask : public AImagingTaskClient {
 public:
  using AImagingTaskClient::AImagingTaskClient;
  bool RunBackup() override {
    shortcutDuring = AHalveyIF().ShortcutExists();
    messageDuring = FromUtf16(quilmo::test::ReadDeviceFile(AHalveyIF::kMessageFile));
    const std::u16string report = FromUtf16(quilmo::test::ReadDeviceFile(kReport).substr(2));
    reportDuring = report.substr(0, report.find(u"\r\n"));
    reportItemDuring = report.find(u"\r\nError : " + Res(65421) + u"\r\n") != std::u16string::npos;
    return AImagingTaskClient::RunBackup();
  }
  bool shortcutDuring = false;
  bool reportItemDuring = false;
  std::u16string messageDuring, reportDuring;
};

TEST_F(TaskProgressTest, WhileTheTaskRunsThePopupAndTheReportSayItDidNotFinish) {
  PrepareBackup(kImage);
  const std::u16string older = u"\\Program Files\\Quilmo Backup\\Quilmo Backup History\\BackupReport1.txt";
  dev_.PutFile(kReport, "an older report");
  Automation a;
  a.OnDialog(kDlg, [](Dialog& d) { d.Click(1002); });
  a.AdvanceClock(100);
  a.InDialog([](Dialog& d) { d.Click(1002); });
  CTaskProgressDlg dlg(kStartWaitForUser, nullptr, nullptr);
  WatchedTask task(global_.g_Operation, &dlg);
  dlg.SetTask(&task);
  EXPECT_EQ(Run(dlg, a), IDOK);

  EXPECT_TRUE(task.shortcutDuring);
  EXPECT_EQ(task.messageDuring, Res(65421));
  EXPECT_EQ(task.reportDuring, u"Result : Backup failed");
  EXPECT_TRUE(task.reportItemDuring);
  EXPECT_EQ(PopupMessage(), Res(65144));
  const std::u16string report = FromUtf16(dev_.ReadFile(kReport).substr(2));
  EXPECT_EQ(report.substr(0, report.find(u"\r\n")), u"Result : Backup succeeded");
  EXPECT_EQ(dev_.ReadFile(older), "an older report");
  EXPECT_EQ(quilmo::test::ReadDeviceFile(u"\\Program Files\\Quilmo Backup\\Quilmo Backup History\\BackupReport2.txt"),
            "<unreadable>");
}

// Start mode 3 keeps the start button disabled; the countdown's tick must
// still start the task.
TEST_F(TaskProgressTest, StartAtOnceRunsWithTheStartButtonDisabledAndAFailureAsksBeforeTheReset) {
  PrepareBackup(kCardImage);  // no card: the image folder is missing
  global_.g_bUnattended = true;  // a scheduled run: no sound, close when done
  Automation a;
  a.OnDialog(kDlg, [](Dialog& d) {
    EXPECT_FALSE(d.IsEnabled(1002));
    EXPECT_EQ(d.Text(1322), Res(65303));
  });
  a.AdvanceClock(1000);
  a.AdvanceClock(100);
  a.InDialog([&](Dialog& d) {
    EXPECT_EQ(d.Text(2138), Res(65380));
    d.Click(1002);
  });
  a.ExpectBox(65310, IDCANCEL);
  CTaskProgressDlg dlg(kStartAtOnce, nullptr, nullptr);
  AImagingTaskClient task(global_.g_Operation, &dlg);
  dlg.SetTask(&task);
  EXPECT_EQ(Run(dlg, a), IDOK);
  EXPECT_EQ(dlg.GetState(), CTaskProgressDlg::kFailed);
  EXPECT_TRUE(dlg.IsCloseWhenDone());
  EXPECT_EQ(task.GetFailureKind(), kFailPathNotFound);
  EXPECT_EQ(PopupMessage(), task.GetFailureText().str());
  EXPECT_EQ(resets_, 1);  // the popup's; the question was declined
  EXPECT_EQ(Sounds(), 0);
  EXPECT_EQ(a.Boxes().at(0).request.style, static_cast<UINT>(MB_OKCANCEL | MB_ICONINFORMATION));
  EXPECT_NE(LogText().find("Performing Autostart, countdown set to 1"), std::string::npos);
  EXPECT_NE(LogText().find("Error occurred, backup unsuccessful"), std::string::npos);
  MSG quit;
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(TaskProgressTest, CountdownOfZeroStartsAtTheFirstTick) {
  {
    ABackupRegistrySettings settings(kSettingsKeyKind);
    ASSERT_TRUE(settings.WriteDWORD(CTaskProgressDlg::kCountdownValue, 0));
  }
  global_.g_Operation.operationKind = kOperationNotSet;  // the task does nothing and fails
  Automation a;
  a.OnDialog(kDlg, [](Dialog& d) { EXPECT_TRUE(d.IsEnabled(1002)); });
  a.AdvanceClock(1000);
  a.AdvanceClock(100);
  a.InDialog([](Dialog& d) { d.Click(1002); });
  a.ExpectBox(65310, IDCANCEL);
  CTaskProgressDlg dlg(kStartCountdown, nullptr, nullptr);
  AImagingTaskClient task(global_.g_Operation, &dlg);
  dlg.SetTask(&task);
  EXPECT_EQ(Run(dlg, a), IDOK);
  EXPECT_EQ(dlg.GetState(), CTaskProgressDlg::kFailed);
  EXPECT_EQ(PopupMessage(), Res(65293));
  EXPECT_NE(LogText().find("Countdown delay set to 0"), std::string::npos);
}

// A restore cancelled before its start changed nothing: no message, no
// reset, also when the window is then closed.
TEST_F(TaskProgressTest, RestoreCancelledBeforeItsStartNeitherLeavesAMessageNorResets) {
  PrepareRestore(kImage);
  Automation a;
  a.OnDialog(kDlg, [](Dialog& d) {
    EXPECT_EQ(d.Text(2128), Res(65221) + u"  " + Res(65305));
    EXPECT_EQ(d.Text(1322), Res(57713));
    d.Click(2013);
  });
  a.AdvanceClock(100);
  a.InDialog([](Dialog& d) {
    EXPECT_EQ(d.Text(2138), Res(65072));
    EXPECT_TRUE(d.IsEnabled(1002));
    d.Click(1002);
  });
  CTaskProgressDlg dlg(kStartWaitForUser, nullptr, nullptr);
  EXPECT_EQ(Run(dlg, a), IDOK);
  EXPECT_EQ(dlg.GetState(), CTaskProgressDlg::kCancelled);
  EXPECT_TRUE(a.Boxes().empty());
  EXPECT_EQ(PopupMessage(), u"<none>");
  EXPECT_EQ(resets_, 0);
  EXPECT_TRUE(dlg.GetReportPath().IsEmpty());
}

TEST_F(TaskProgressTest, BackupCancelledBeforeItsStartStillTellsThePopupAndResets) {
  PrepareBackup(kImage);
  Automation a;
  a.OnDialog(kDlg, [](Dialog& d) { d.Click(2013); });
  a.AdvanceClock(100);
  a.InDialog([](Dialog& d) { d.Click(1002); });
  CTaskProgressDlg dlg(kStartWaitForUser, nullptr, nullptr);
  EXPECT_EQ(Run(dlg, a), IDOK);
  EXPECT_EQ(PopupMessage(), Res(65377));
  EXPECT_EQ(resets_, 1);
  EXPECT_EQ(GetFileAttributesW(kImage), INVALID_FILE_ATTRIBUTES);
}

// The cancel button's click waits in the queue until the running task
// gives the window its turn; the question is asked there.
TEST_F(TaskProgressTest, RunningBackupIsCancelledAfterTheQuestionAndLeavesNoImage) {
  PrepareBackup(kImage);
  Automation a;
  a.OnDialog(kDlg, [](Dialog& d) {
    PostCancelTap(d.Hwnd());
    d.Click(1002);
  });
  AnswerTheCancelThenClose(a);
  BackupWindow window(global_.g_Operation);
  EXPECT_EQ(Run(window.dlg, a), IDOK);
  ASSERT_GE(a.Boxes().size(), 1u);
  EXPECT_EQ(a.Boxes()[0].request.style, static_cast<UINT>(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2));
  EXPECT_EQ(window.dlg.GetState(), CTaskProgressDlg::kCancelled);
  EXPECT_EQ(GetFileAttributesW(kImage), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReportResult(), u"Result : " + Res(65072));
  EXPECT_EQ(PopupMessage(), Res(65377));
}

// A part that fails after the user's cancel reached it, before the task's
// own cancel check.
class FailsAfterTheCancel : public ATaskComponent {
 public:
  explicit FailsAfterTheCancel(ITaskProgress* progress) : progress_(progress) {}
  bool Backup() override {
    // The user taps Cancel while this part runs; the window takes it here.
    PostCancelTap(dynamic_cast<CTaskProgressDlg*>(progress_)->m_hWnd);
    progress_->UpdateProgress(true);
    EXPECT_TRUE(m_bCancel);
    return false;
  }
  bool Restore() override { return false; }

 private:
  ITaskProgress* progress_;
};

TEST_F(TaskProgressTest, ACancelFollowedByAnotherFailureIsReportedAsTheFailure) {
  quilmo::test::PrepareBackupOperation(global_, IncludedKinds{false, false, false, true}, kImage, CString());
  SetTaskComponentFactory(TaskPart::Registry, [](AImageFile&, ITaskProgress* progress) {
    return std::unique_ptr<ATaskComponent>(new FailsAfterTheCancel(progress));
  });
  Automation a;
  a.OnDialog(kDlg, [](Dialog& d) { d.Click(1002); });
  AnswerTheCancelThenClose(a);
  BackupWindow window(global_.g_Operation);
  EXPECT_EQ(Run(window.dlg, a), IDOK);
  SetTaskComponentFactory(TaskPart::Registry, nullptr);
  EXPECT_EQ(window.task.GetFailureKind(), kFailGeneral);
  EXPECT_EQ(window.dlg.GetState(), CTaskProgressDlg::kFailed);
  EXPECT_EQ(GetFileAttributesW(kImage), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReportResult(), u"Result : " + Res(65133));
  EXPECT_EQ(PopupMessage(), Res(65293));
  EXPECT_NE(LogText().find("Error occurred, backup unsuccessful"), std::string::npos);
  EXPECT_EQ(LogText().find("Operation cancelled"), std::string::npos);
}

TEST_F(TaskProgressTest, FailedRestoreAsksWithOkOnlyAndResets) {
  PrepareRestore(kImage);  // no such image
  Automation a;
  a.OnDialog(kDlg, [](Dialog& d) { d.Click(1002); });
  a.AdvanceClock(100);
  a.InDialog([](Dialog& d) {
    EXPECT_FALSE(d.IsEnabled(2013));
    d.Click(1002);
  });
  a.ExpectBox(65310, IDOK);
  CTaskProgressDlg dlg(kStartWaitForUser, nullptr, nullptr);
  AImagingTaskClient task(global_.g_Operation, &dlg);
  dlg.SetTask(&task);
  EXPECT_EQ(Run(dlg, a), IDOK);
  EXPECT_EQ(dlg.GetState(), CTaskProgressDlg::kFailed);
  EXPECT_EQ(a.Boxes().at(0).request.style, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
  EXPECT_EQ(resets_, 2);  // the popup's and the closing question's
  EXPECT_NE(PopupMessage(), u"<none>");
  EXPECT_EQ(Setting(u"dwLastBackupResult"), 0xDEADBEEF);  // only backups record it
}

TEST_F(TaskProgressTest, ProgressRefreshesOncePerSecondUnlessForced) {
  Automation a;
  CTaskProgressDlg dlg(kStartWaitForUser, nullptr, nullptr);
  TaskProgressRecord& record = *dlg.GetRecord();
  a.OnDialog(kDlg, [&](Dialog& d) {
    dlg.SetStatusText(u"first");
    record.bytesWritten = 3 * 1048576;
    record.estimatedImageSize = 2 * 1048576;  // below what is done: raised
    dlg.UpdateProgress(false);
    EXPECT_EQ(d.Text(1322), u"first");
    EXPECT_EQ(d.Text(2138), Res(65125) + u" 3.00 M " + Res(65126) + u" 3.00 M\n");
    EXPECT_EQ(SendDlgItemMessageW(d.Hwnd(), 1321, PBM_GETPOS, 0, 0), 100);
    dlg.SetStatusText(u"second");
    dlg.UpdateProgress(false);
    EXPECT_EQ(d.Text(1322), u"first");
    dlg.UpdateProgress(true);
    EXPECT_EQ(d.Text(1322), u"second");
    dlg.SetStatusText(u"third");
  });
  // The device clock also runs with the host's here: only a second later
  // is certain.
  a.AdvanceClock(1000);
  a.InDialog([&](Dialog& d) {
    dlg.UpdateProgress(false);
    EXPECT_EQ(d.Text(1322), u"third");
    d.Click(2013);
  });
  a.AdvanceClock(100);
  a.InDialog([](Dialog& d) { d.Click(1002); });
  EXPECT_EQ(Run(dlg, a), IDOK);
}

TEST_F(TaskProgressTest, KeepAliveReportsAQuitAndPostsItAgain) {
  Automation a;
  CTaskProgressDlg dlg(kStartWaitForUser, nullptr, nullptr);
  EXPECT_TRUE(dlg.KeepAlive());  // no window yet
  a.OnDialog(kDlg, [&](Dialog&) {
    EXPECT_TRUE(KeepAliveConsumer::NotifyNewest());
    PostQuitMessage(0);
    EXPECT_FALSE(KeepAliveConsumer::NotifyNewest());
    MSG quit;
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  });
  // The quit ends the modal loop.
  Run(dlg, a);
  MSG quit;
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// The viewer starts through the starter program when there is one, else
// straight from the program folder, with the report path in quotes.
TEST_F(TaskProgressTest, ReportViewerGetsTheQuotedReportPath) {
  quilmo::test::InstallClosable(dev_, u"\\Program Files\\Quilmo Backup\\Ombric.exe");
  global_.g_Operation.operationKind = kOperationNotSet;
  Automation a;
  a.OnDialog(kDlg, [](Dialog& d) { d.Click(1002); });
  a.AdvanceClock(100);
  a.InDialog([](Dialog& d) { d.Click(2097); });
  a.InDialog([](Dialog& d) { d.Click(1002); });
  a.ExpectBox(65310, IDCANCEL);
  CTaskProgressDlg dlg(kStartWaitForUser, nullptr, nullptr);
  AImagingTaskClient task(global_.g_Operation, &dlg);
  dlg.SetTask(&task);
  EXPECT_EQ(Run(dlg, a), IDOK);
  const std::vector<std::u16string> started = quilmo::test::StartedAs(dev_, "Ombric.exe");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], u"\"" + std::u16string(kReport) + u"\"");
  EXPECT_NE(LogText().find("Launching report viewer \\Program Files\\Quilmo Backup\\Ombric.exe"),
            std::string::npos);
}

// ------------------------------------------------ what the user reads

// A backup of the note into an image, compressed or not, then the restore
// of it prepared with the backup's flags the other way round (a resumed
// run does not know the image's).
void PrepareRestoreOfNewImage(AGlobal& g, const CString& image, bool compressed) {
  g.g_BackupOptions.SetOptionOn(kOptionCompress, compressed);
  quilmo::test::PrepareBackupOperation(g, kFileSystem, image, CString());
  {
    AImagingTaskClient backup(g.g_Operation, nullptr);
    ASSERT_TRUE(backup.Run()) << ce::ToUtf8(backup.GetFailureText().view());
  }
  ASSERT_TRUE(quilmo::test::PrepareRestoreOperation(g, kFileSystem, image, CString()));
  g.g_bCompress = !compressed;
  g.g_BackupOptions.SetOptionOn(kOptionCompress, !compressed);
}

std::u16string CompressionLine(bool on) { return Res(65120) + Res(on ? 65121 : 65122) + u"\n"; }

// The restore shows the image's own compression, whatever the backup
// options say; a restore that queues boot-time actions (a file held open)
// shows 65366 on its button once it has queued them, keeps the report
// closed and restarts after the closing box.
TEST_F(TaskProgressTest, RestoreShowsTheImagesCompressionAndTheRestartItQueued) {
  PrepareRestoreOfNewImage(global_, kImage, true);
  HANDLE held = CreateFileW(u"\\My Documents\\note.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Automation a;
  a.OnDialog(kDlg, [](Dialog& d) {
    EXPECT_EQ(d.Text(1002), Res(57712));
    d.Click(1002);
  });
  a.InDialog([](Dialog& d) {
    EXPECT_EQ(d.Text(1002), Res(65366));
    EXPECT_FALSE(d.IsEnabled(1002));
  });
  a.AdvanceClock(100);
  a.InDialog([](Dialog& d) {
    EXPECT_EQ(d.Text(1002), Res(65366));
    EXPECT_TRUE(d.IsEnabled(1002));
    EXPECT_FALSE(d.IsEnabled(2097));
    // The status shows in the finished state's red.
    UpdateWindow(d.FindControl(2138));
    ce::ModelWindow status;
    ASSERT_TRUE(ce::DescribeWindow(d.FindControl(2138), &status));
    EXPECT_TRUE(status.hasTextColor);
    EXPECT_EQ(status.textColor, CTaskProgressDlg::kStatusColour);
    d.Click(1002);
  });
  a.ExpectBox(57670, IDOK);
  CTaskProgressDlg dlg(kStartWaitForUser, nullptr, nullptr);
  AImagingTaskClient task(global_.g_Operation, &dlg);
  dlg.SetTask(&task);
  EXPECT_EQ(Run(dlg, a), IDOK);
  CloseHandle(held);
  EXPECT_EQ(dlg.GetState(), CTaskProgressDlg::kFinished);
  EXPECT_EQ(dlg.GetInformationText().str().rfind(CompressionLine(true), 0), 0u)
      << ce::ToUtf8(dlg.GetInformationText().view());
  // The popup's reset, the button's and the closing box's.
  EXPECT_EQ(resets_, 3);
}

TEST_F(TaskProgressTest, AnUncompressedImageShowsCompressionOffBeforeTheRun) {
  PrepareRestoreOfNewImage(global_, kImage, false);
  Automation a;
  a.OnDialog(kDlg, [](Dialog& d) { d.Click(2013); });
  a.AdvanceClock(100);
  a.InDialog([](Dialog& d) { d.Click(1002); });
  CTaskProgressDlg dlg(kStartWaitForUser, nullptr, nullptr);
  EXPECT_EQ(RunWithTask(dlg, a), IDOK);
  EXPECT_EQ(dlg.GetInformationText().str().rfind(CompressionLine(false), 0), 0u);
}

// A restore that fails, run from Start to the closing box; the task's
// failure text, message and the popup's message.
struct FailedRestore {
  int state = 0;
  CString text, message;
  std::u16string popup;
};

// What a failed restore tells the user comes from the resource library:
// a damaged image its own string, a component that fails with no text of
// its own 65293; the task's internal text stays in the log.
class FailedRestoreTest : public TaskProgressTest {
 protected:
  FailedRestore RunFailingRestore() {
    Automation a;
    a.OnDialog(kDlg, [](Dialog& d) { d.Click(1002); });
    a.AdvanceClock(100);
    a.InDialog([](Dialog& d) { d.Click(1002); });
    a.ExpectBox(65310, IDOK);
    CTaskProgressDlg dlg(kStartWaitForUser, nullptr, nullptr);
    AImagingTaskClient task(global_.g_Operation, &dlg);
    dlg.SetTask(&task);
    EXPECT_EQ(Run(dlg, a), IDOK);
    return FailedRestore{dlg.GetState(), task.GetFailureText(), task.GetFailureMessage(), PopupMessage()};
  }
};

TEST_F(FailedRestoreTest, ADamagedImageGetsTheLibrarysText) {
  PrepareRestoreOfNewImage(global_, kImage, false);
  std::string bytes = dev_.ReadFile(kImage.str());
  bytes[bytes.size() / 2] ^= 0x5A;
  dev_.PutFile(kImage.str(), bytes);
  const FailedRestore run = RunFailingRestore();
  EXPECT_EQ(run.state, CTaskProgressDlg::kFailed);
  EXPECT_EQ(run.text, CString(u"The backup file is corrupt"));
  EXPECT_EQ(run.popup, Res(61402));
  EXPECT_NE(LogText().find("The backup file is corrupt"), std::string::npos);
}

TEST_F(FailedRestoreTest, AComponentThatFailsShowsTheGeneralFailure) {
  PrepareRestoreOfNewImage(global_, kImage, false);
  // The file system's folder cannot be made: a file stands where it goes.
  DeleteFileW(u"\\My Documents\\note.txt");
  RemoveDirectoryW(u"\\My Documents");
  dev_.PutFile(u"\\My Documents", "a file in the way");
  const FailedRestore run = RunFailingRestore();
  ASSERT_EQ(run.state, CTaskProgressDlg::kFailed) << LogText();
  EXPECT_TRUE(run.message.IsEmpty());
  EXPECT_EQ(run.popup, Res(65293));
}

// Cancel from the keyboard on the finished dialog takes the button's
// closing steps: the closing question, the reset and the quit message of
// an unattended run.
TEST_F(TaskProgressTest, CancelKeyOnTheFinishedDialogClosesAsTheButtonDoes) {
  PrepareBackup(kCardImage);  // no card: the run fails
  global_.g_bUnattended = true;
  global_.g_BackupOptions.SetOptionOn(0, true);  // close programs first: the question is asked
  Automation a;
  a.OnDialog(kDlg, [](Dialog&) {});
  a.AdvanceClock(1000);
  a.InDialog([](Dialog& d) {
    // Before timer 1011 the dialog may not close yet.
    SendMessageW(d.Hwnd(), WM_COMMAND, IDCANCEL, 0);
  });
  a.AdvanceClock(100);
  a.InDialog([](Dialog& d) {
    EXPECT_TRUE(d.IsEnabled(1002));
    SendMessageW(d.Hwnd(), WM_COMMAND, IDCANCEL, 0);
  });
  a.ExpectBox(65310, IDOK);
  CTaskProgressDlg dlg(kStartAtOnce, nullptr, nullptr);
  AImagingTaskClient task(global_.g_Operation, &dlg);
  dlg.SetTask(&task);
  EXPECT_EQ(Run(dlg, a), IDOK);
  EXPECT_EQ(dlg.GetState(), CTaskProgressDlg::kFailed);
  EXPECT_EQ(resets_, 2);  // the popup's and the question's
  MSG quit;
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// While the dialog waits for the reset that follows the popup, the screen
// shows the restart: the screen file holds 65380 when the reset comes.
TEST_F(TaskProgressTest, TheScreenShowsTheRestartWhileTheResetWaits) {
  PrepareBackup(kImage);
  std::string screenAtReset;
  CTaskProgressDlg::SetResetFunctionForTest([&] {
    ++resets_;
    if (!screenAtReset.empty()) return;
    std::ifstream in(ui::ScreenFilePath(), std::ios::binary);
    screenAtReset.assign(std::istreambuf_iterator<char>(in), {});
  });
  Automation a;
  a.OnDialog(kDlg, [](Dialog& d) { d.Click(1002); });
  a.AdvanceClock(100);
  a.InDialog([](Dialog& d) { d.Click(1002); });
  CTaskProgressDlg dlg(kStartWaitForUser, nullptr, nullptr);
  EXPECT_EQ(RunWithTask(dlg, a), IDOK);
  EXPECT_NE(screenAtReset.find(ce::ToUtf8(Res(65380))), std::string::npos) << screenAtReset;
}

// The pictures are copied into their frames whenever the window paints.
TEST_F(TaskProgressTest, PaintingCopiesBothPictures) {
  Automation a;
  CTaskProgressDlg dlg(kStartWaitForUser, nullptr, nullptr);
  a.OnDialog(kDlg, [&](Dialog& d) {
    const uint64_t before = ce::GdiDrawCallCount();
    InvalidateRect(d.Hwnd(), nullptr, TRUE);
    UpdateWindow(d.Hwnd());
    // The separator's line and the two pictures.
    EXPECT_EQ(ce::GdiDrawCallCount() - before, 3u);
    d.Click(2013);
  });
  a.AdvanceClock(100);
  a.InDialog([](Dialog& d) { d.Click(1002); });
  EXPECT_EQ(Run(dlg, a), IDOK);
  EXPECT_TRUE(dlg.HasPictures());
}

}  // namespace
