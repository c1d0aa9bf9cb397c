#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ce/errors.h"
#include "ce/file.h"
#include "ce/text.h"
#include "cesim/device.h"
#include "cesim/file.h"
#include "files/spares.h"
#include "testkit/TestDevice.h"

using quilmo::test::TestDevice;

namespace {

HANDLE OpenF(std::u16string_view path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
  std::u16string p(path);
  return CreateFileW(p.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool PutF(std::u16string_view path, const std::string& bytes) {
  HANDLE h = OpenF(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  return CloseHandle(h) && ok;
}

DWORD AttrsF(std::u16string_view path) { return GetFileAttributesW(std::u16string(path).c_str()); }

DWORD Err() { return GetLastError(); }

constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Runs body in a forked child that holds whatever it opens until the
// parent writes to the pipe (or kills it).
class Child {
 public:
  template <class Fn>
  explicit Child(Fn body) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      char r = body() ? 'y' : 'n';
      if (write(up[1], &r, 1) != 1) _exit(2);
      char c;
      if (read(down[0], &c, 1) < 0) _exit(3);
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    release_ = down[1];
    char r = 0;
    ready_ = read(up[0], &r, 1) == 1 && r == 'y';
    close(up[0]);
  }
  ~Child() { Finish(); }
  bool ready() const { return ready_; }
  void Kill() {
    kill(pid_, SIGKILL);
    Finish(false);
  }
  void Finish(bool release = true) {
    if (pid_ <= 0) return;
    char c = 'x';
    if (release && write(release_, &c, 1) < 0) ADD_FAILURE() << "child gone early";
    close(release_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ready_ = false;
};

}  // namespace

TEST(FileRom, RomFilesAreReadOnlyForGood) {
  ce::Profile p;
  p.romFiles = {u"\\Windows\\shell.dll", u"\\Windows\\stwater.gif"};
  TestDevice dev(p);
  dev.PutFile(u"\\Windows\\shell.dll", "MZ");
  dev.PutFile(u"\\Windows\\stwater.gif", "GIF");
  EXPECT_EQ(AttrsF(u"\\windows\\SHELL.DLL"),
            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_INROM | FILE_ATTRIBUTE_ROMMODULE);
  EXPECT_EQ(AttrsF(u"\\Windows\\stwater.gif"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_INROM);

  EXPECT_EQ(OpenF(u"\\Windows\\shell.dll", GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(OpenF(u"\\Windows\\shell.dll", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileW(u"\\Windows\\shell.dll"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetFileAttributesW(u"\\Windows\\shell.dll", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(MoveFileW(u"\\Windows\\shell.dll", u"\\shell.dll"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(CopyFileW(u"\\Windows\\stwater.gif", u"\\Windows\\shell.dll", FALSE));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(dev.ReadFile(u"\\Windows\\shell.dll"), "MZ");
  // Reading works; a copy is an ordinary file without the ROM bits.
  HANDLE h = OpenF(u"\\Windows\\shell.dll", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ASSERT_TRUE(CopyFileW(u"\\Windows\\stwater.gif", u"\\copy.gif", TRUE));
  EXPECT_EQ(AttrsF(u"\\copy.gif"), FILE_ATTRIBUTE_READONLY);
}

// A RAM file put in the place of a ROM file in "\Windows" shadows it; ROM
// modules and ROM files elsewhere stay refused.
TEST(FileRom, ARamFileMayShadowARomFileInWindowsButNoRomModule) {
  ce::Profile p;
  p.romFiles = {u"\\Windows\\shell.dll", u"\\Windows\\stwater.gif", u"\\Rom\\tune.wav"};
  TestDevice dev(p);
  dev.PutFile(u"\\Windows\\shell.dll", "MZ");
  dev.PutFile(u"\\Windows\\stwater.gif", "GIF rom");
  dev.PutFile(u"\\Rom\\tune.wav", "RIFF");
  for (const char16_t* staged : {u"\\Windows\\a~qr", u"\\Windows\\b~qr", u"\\Rom\\c~qr"})
    ASSERT_TRUE(PutF(staged, "RAM"));
  EXPECT_FALSE(DeleteAndRenameFile(u"\\Windows\\shell.dll", u"\\Windows\\a~qr"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteAndRenameFile(u"\\Rom\\tune.wav", u"\\Rom\\c~qr"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(dev.ReadFile(u"\\Windows\\shell.dll"), "MZ");

  ASSERT_TRUE(SetFileAttributesW(u"\\Windows\\b~qr", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(DeleteAndRenameFile(u"\\WINDOWS\\STWATER.GIF", u"\\Windows\\b~qr")) << Err();
  EXPECT_EQ(dev.ReadFile(u"\\Windows\\stwater.gif"), "RAM");
  EXPECT_EQ(AttrsF(u"\\Windows\\stwater.gif"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(AttrsF(u"\\Windows\\b~qr"), INVALID_FILE_ATTRIBUTES);
  // From now on an ordinary file: written, replaced and deleted as one.
  ASSERT_TRUE(SetFileAttributesW(u"\\Windows\\stwater.gif", FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(PutF(u"\\Windows\\stwater.gif", "RAM 2"));
  ASSERT_TRUE(PutF(u"\\Windows\\d~qr", "RAM 3"));
  ASSERT_TRUE(DeleteAndRenameFile(u"\\Windows\\stwater.gif", u"\\Windows\\d~qr"));
  EXPECT_EQ(dev.ReadFile(u"\\Windows\\stwater.gif"), "RAM 3");
  EXPECT_EQ(AttrsF(u"\\Windows\\stwater.gif") & (FILE_ATTRIBUTE_INROM | FILE_ATTRIBUTE_READONLY), 0u);
  ASSERT_TRUE(DeleteFileW(u"\\Windows\\stwater.gif"));
  ASSERT_TRUE(PutF(u"\\Windows\\stwater.gif", "RAM 4"));
  EXPECT_EQ(AttrsF(u"\\Windows\\stwater.gif"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
}

TEST(FileShare, ModesDecideWhoMayOpen) {
  TestDevice dev;
  ASSERT_TRUE(PutF(u"\\log.txt", "x"));
  // A writer sharing read: readers that share write may join, others not.
  HANDLE w = OpenF(u"\\log.txt", GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenF(u"\\LOG.TXT", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(OpenF(u"\\log.txt", GENERIC_WRITE, kShareRW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  HANDLE r = OpenF(u"\\log.txt", GENERIC_READ, kShareRW);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  // Anyone holding the file blocks deletes, moves and copies onto it.
  EXPECT_FALSE(DeleteFileW(u"\\log.txt"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileW(u"\\log.txt", u"\\old.txt"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(PutF(u"\\other.txt", "y"));
  EXPECT_FALSE(CopyFileW(u"\\other.txt", u"\\log.txt", FALSE));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // A failed exclusive CREATE_ALWAYS must not have truncated the file.
  EXPECT_EQ(OpenF(u"\\log.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  DWORD n = 0;
  char c = 0;
  ASSERT_TRUE(ReadFile(r, &c, 1, &n, nullptr));
  EXPECT_EQ(n, 1u);
  CloseHandle(w);
  CloseHandle(r);
  HANDLE x = OpenF(u"\\log.txt", kRW, 0);
  ASSERT_NE(x, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenF(u"\\log.txt", GENERIC_READ, kShareRW), INVALID_HANDLE_VALUE);
  CloseHandle(x);
  EXPECT_TRUE(DeleteFileW(u"\\log.txt"));
}

TEST(FileShare, ConflictsAcrossProcessesAndDeadHoldersDoNotCount) {
  TestDevice dev;
  ASSERT_TRUE(PutF(u"\\shared.dat", "data"));
  {
    Child child([] { return OpenF(u"\\shared.dat", GENERIC_WRITE, 0) != INVALID_HANDLE_VALUE; });
    ASSERT_TRUE(child.ready());
    EXPECT_EQ(OpenF(u"\\shared.dat", GENERIC_READ, kShareRW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(u"\\shared.dat"));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // The child dies without closing: its open no longer counts.
    child.Kill();
  }
  HANDLE h = OpenF(u"\\shared.dat", GENERIC_WRITE, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // And the other way round: the child is refused while we hold it.
  Child refused([] {
    return OpenF(u"\\shared.dat", GENERIC_READ, kShareRW) == INVALID_HANDLE_VALUE &&
           GetLastError() == ERROR_SHARING_VIOLATION;
  });
  EXPECT_TRUE(refused.ready());
  CloseHandle(h);
}

TEST(FileShare, AnotherProcessesOpenBlocksFolderMovesAndCopies) {
  TestDevice dev;
  ASSERT_TRUE(CreateDirectoryW(u"\\Work", nullptr));
  ASSERT_TRUE(PutF(u"\\Work\\deep.txt", "deep"));
  ASSERT_TRUE(PutF(u"\\src.txt", "src"));
  ASSERT_TRUE(PutF(u"\\busy.txt", "busy"));
  {
    Child child([] {
      return OpenF(u"\\Work\\deep.txt", GENERIC_READ, kShareRW) != INVALID_HANDLE_VALUE &&
             OpenF(u"\\busy.txt", GENERIC_READ, 0) != INVALID_HANDLE_VALUE;
    });
    ASSERT_TRUE(child.ready());
    // The folder of a file open elsewhere stays where it is.
    EXPECT_FALSE(MoveFileW(u"\\Work", u"\\Moved"));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(AttrsF(u"\\Work\\deep.txt"), FILE_ATTRIBUTE_ARCHIVE);
    // A copy meets the other process's share mode at either end.
    EXPECT_FALSE(CopyFileW(u"\\src.txt", u"\\busy.txt", FALSE));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(CopyFileW(u"\\busy.txt", u"\\copy.txt", FALSE));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(AttrsF(u"\\copy.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(dev.ReadFile(u"\\busy.txt"), "busy");
  }
  EXPECT_TRUE(MoveFileW(u"\\Work", u"\\Moved")) << Err();
  EXPECT_EQ(dev.ReadFile(u"\\Moved\\deep.txt"), "deep");
  EXPECT_TRUE(CopyFileW(u"\\src.txt", u"\\busy.txt", FALSE)) << Err();
  EXPECT_EQ(dev.ReadFile(u"\\busy.txt"), "src");
}

// Two processes take turns at one file through exclusive opens that make
// it when missing: every turn reads, adds one and writes back, so a turn
// let in beside another loses a count.
TEST(FileShare, ExclusiveOpensAcrossProcessesTakeTurns) {
  TestDevice dev;
  constexpr int kTurns = 150;
  auto turns = [] {
    int done = 0;
    while (done < kTurns) {
      HANDLE h = OpenF(u"\\count.txt", kRW, 0, OPEN_ALWAYS);
      if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
        continue;
      }
      char buf[16] = {};
      DWORD n = 0;
      if (!ReadFile(h, buf, sizeof buf - 1, &n, nullptr)) return false;
      std::string next = std::to_string(atoi(buf) + 1);
      if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) != 0 ||
          !WriteFile(h, next.data(), static_cast<DWORD>(next.size()), &n, nullptr) || !CloseHandle(h))
        return false;
      ++done;
    }
    return true;
  };
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(turns() ? 0 : 1);
  EXPECT_TRUE(turns());
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(dev.ReadFile(u"\\count.txt"), std::to_string(2 * kTurns));
}

TEST(FileShare, SystemHeldFilesAndHolds) {
  ce::Profile p;
  p.heldOpen = {u"\\cemail.vol"};
  TestDevice dev(p);
  dev.PutFile(u"\\cemail.vol", "mail");
  dev.PutFile(u"\\Documents and Settings\\system.hv", "hive");
  ASSERT_TRUE(PutF(u"\\src.txt", "s"));
  for (auto path : {u"\\CEMAIL.VOL", u"\\documents and settings\\System.hv"}) {
    SCOPED_TRACE(ce::ToUtf8(path));
    EXPECT_EQ(OpenF(path, GENERIC_READ, kShareRW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileW(path, u"\\moved"));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(CopyFileW(u"\\src.txt", path, FALSE));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileW(u"\\src.txt", path));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_EQ(dev.ReadFile(u"\\cemail.vol"), "mail");
  // The folder holding a live hive cannot move either.
  EXPECT_FALSE(MoveFileW(u"\\Documents and Settings", u"\\DS"));
  // A hold made by a stand-in reads like an open with its share mode.
  int64_t hold = ce::HoldFileOpen(u"\\src.txt", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(hold, 0);
  HANDLE h = OpenF(u"\\src.txt", GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(OpenF(u"\\src.txt", GENERIC_WRITE, kShareRW), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(ce::ReleaseHold(hold));
  EXPECT_FALSE(ce::ReleaseHold(hold));
  EXPECT_TRUE(DeleteFileW(u"\\src.txt"));
}

TEST(FileFolders, CreateRemoveMove) {
  TestDevice dev(ce::Profile{});
  ASSERT_TRUE(CreateDirectoryW(u"\\Reboot", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"\\REBOOT", nullptr));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(u"\\a\\b", nullptr));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  ASSERT_TRUE(PutF(u"\\Reboot\\entry.lnk", "x"));
  ASSERT_TRUE(SetFileAttributesW(u"\\Reboot\\entry.lnk", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(RemoveDirectoryW(u"\\Reboot"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryW(u"\\Reboot\\entry.lnk"));
  EXPECT_FALSE(RemoveDirectoryW(u"\\"));

  // Moving a folder takes its children's attributes and times along.
  WIN32_FIND_DATAW before, after;
  FindClose(FindFirstFileW(u"\\Reboot\\entry.lnk", &before));
  ASSERT_TRUE(MoveFileW(u"\\reboot", u"\\WStartUp"));
  EXPECT_EQ(AttrsF(u"\\WStartUp\\entry.lnk"), FILE_ATTRIBUTE_HIDDEN);
  FindClose(FindFirstFileW(u"\\WStartUp\\entry.lnk", &after));
  EXPECT_EQ(after.ftCreationTime.dwLowDateTime, before.ftCreationTime.dwLowDateTime);
  EXPECT_EQ(AttrsF(u"\\Reboot"), INVALID_FILE_ATTRIBUTES);
  // A new folder at the old place does not inherit stale rows.
  ASSERT_TRUE(CreateDirectoryW(u"\\Reboot", nullptr));
  ASSERT_TRUE(PutF(u"\\Reboot\\entry.lnk", "y"));
  EXPECT_EQ(AttrsF(u"\\Reboot\\entry.lnk"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_FALSE(MoveFileW(u"\\WStartUp\\entry.lnk", u"\\Reboot\\ENTRY.LNK"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(MoveFileW(u"\\WStartUp", u"\\WStartUp\\inner"));
  // A change of letter case only renames.
  ASSERT_TRUE(MoveFileW(u"\\WStartUp\\entry.lnk", u"\\WStartUp\\Entry.LNK"));
  WIN32_FIND_DATAW fd;
  FindClose(FindFirstFileW(u"\\WStartUp\\*", &fd));
  EXPECT_EQ(std::u16string(fd.cFileName), u"Entry.LNK");
  EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(SetFileAttributesW(u"\\WStartUp\\Entry.LNK", FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(DeleteFileW(u"\\wstartup\\entry.lnk"));
  EXPECT_TRUE(RemoveDirectoryW(u"\\WStartUp"));
  EXPECT_FALSE(RemoveDirectoryW(u"\\WStartUp"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(FileCopy, CarriesAttributesAndTimes) {
  TestDevice dev;
  ASSERT_TRUE(PutF(u"\\a.txt", "alpha"));
  HANDLE h = OpenF(u"\\a.txt", GENERIC_WRITE, 0);
  FILETIME c{1, 0x01c00000}, a{2, 0x01c00001}, w{3, 0x01c00002};
  ASSERT_TRUE(SetFileTime(h, &c, &a, &w));
  CloseHandle(h);
  ASSERT_TRUE(SetFileAttributesW(u"\\a.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(CopyFileW(u"\\A.TXT", u"\\b.txt", TRUE));
  EXPECT_EQ(dev.ReadFile(u"\\b.txt"), "alpha");
  WIN32_FIND_DATAW fd;
  FindClose(FindFirstFileW(u"\\b.txt", &fd));
  EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(fd.ftCreationTime.dwLowDateTime, 1u);
  EXPECT_EQ(fd.ftLastAccessTime.dwLowDateTime, 2u);
  EXPECT_EQ(fd.ftLastWriteTime.dwLowDateTime, 3u);
  EXPECT_FALSE(CopyFileW(u"\\a.txt", u"\\b.txt", TRUE));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  ASSERT_TRUE(PutF(u"\\a.txt", "replaced"));
  ASSERT_TRUE(CopyFileW(u"\\a.txt", u"\\b.txt", FALSE));
  EXPECT_EQ(dev.ReadFile(u"\\b.txt"), "replaced");
  ASSERT_TRUE(SetFileAttributesW(u"\\b.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(CopyFileW(u"\\a.txt", u"\\b.txt", FALSE));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(CopyFileW(u"\\none.txt", u"\\c.txt", FALSE));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CopyFileW(u"\\a.txt", u"\\a.txt", FALSE));
  EXPECT_EQ(dev.ReadFile(u"\\a.txt"), "replaced");
}

// The replacement of a file by another in one step: what a restore needs
// so that a reset never finds the file missing.
// Paths in a folder resolved before are found without walking the folder
// again: a folder that another process moves, replaces or renames in
// letter case is found where it is now, not where it was.
TEST(FileResolve, FoldersChangedBehindTheCallerAreFoundAgain) {
  TestDevice dev;
  ASSERT_TRUE(CreateDirectoryW(u"\\Docs", nullptr));
  ASSERT_TRUE(PutF(u"\\Docs\\a.txt", "first"));
  EXPECT_EQ(dev.ReadFile(u"\\Docs\\a.txt"), "first");
  ASSERT_NE(AttrsF(u"\\docs\\a.txt"), INVALID_FILE_ATTRIBUTES);
  ASSERT_NE(AttrsF(u"\\Docs\\a.txt"), INVALID_FILE_ATTRIBUTES);

  std::filesystem::rename(dev.Host(u"\\Docs"), dev.Host(u"\\") / "Moved");
  EXPECT_EQ(AttrsF(u"\\docs\\a.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(OpenF(u"\\Docs\\a.txt", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_NE(AttrsF(u"\\moved\\a.txt"), INVALID_FILE_ATTRIBUTES);

  // Another folder of the old name, and one renamed in letter case only.
  std::filesystem::create_directory(dev.Host(u"\\") / "docs");
  ASSERT_TRUE(PutF(u"\\Docs\\a.txt", "second"));
  EXPECT_EQ(dev.ReadFile(u"\\docs\\a.txt"), "second");  // the host's names
  std::filesystem::rename(dev.Host(u"\\") / "docs", dev.Host(u"\\") / "DOCS");
  HANDLE h = OpenF(u"\\Docs\\a.txt", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << Err();
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(DeleteFileW(u"\\docs\\a.txt")) << Err();
  EXPECT_FALSE(std::filesystem::exists(dev.Host(u"\\") / "DOCS" / "a.txt"));
  EXPECT_EQ(dev.ReadFile(u"\\Moved\\a.txt"), "first");
}

TEST(FileReplace, DeleteAndRenameFilePutsTheSourceInTheDestsPlace) {
  ce::Profile p;
  p.cards = {u"Storage Card"};
  TestDevice dev(p);
  ASSERT_TRUE(PutF(u"\\doc.txt", "old"));
  ASSERT_TRUE(PutF(u"\\doc.txt~qr", "restored"));
  HANDLE h = OpenF(u"\\doc.txt~qr", GENERIC_WRITE, 0);
  FILETIME w{7, 0x01c00002};
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &w));
  CloseHandle(h);
  ASSERT_TRUE(SetFileAttributesW(u"\\doc.txt~qr", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(DeleteAndRenameFile(u"\\DOC.TXT", u"\\doc.txt~qr"));
  EXPECT_EQ(dev.ReadFile(u"\\doc.txt"), "restored");
  EXPECT_EQ(AttrsF(u"\\doc.txt~qr"), INVALID_FILE_ATTRIBUTES);
  WIN32_FIND_DATAW fd;
  FindClose(FindFirstFileW(u"\\doc.txt", &fd));
  EXPECT_EQ(fd.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(fd.ftLastWriteTime.dwLowDateTime, 7u);

  // Refused, leaving both files as they were.
  ASSERT_TRUE(PutF(u"\\new.txt", "new"));
  EXPECT_FALSE(DeleteAndRenameFile(u"\\absent.txt", u"\\new.txt"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE held = OpenF(u"\\doc.txt", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteAndRenameFile(u"\\doc.txt", u"\\new.txt"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(held);
  ASSERT_TRUE(SetFileAttributesW(u"\\doc.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(DeleteAndRenameFile(u"\\doc.txt", u"\\new.txt"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(CreateDirectoryW(u"\\folder", nullptr));
  EXPECT_FALSE(DeleteAndRenameFile(u"\\folder", u"\\new.txt"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(PutF(u"\\Storage Card\\doc.txt", "on the card"));
  EXPECT_FALSE(DeleteAndRenameFile(u"\\Storage Card\\doc.txt", u"\\new.txt"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
  EXPECT_EQ(dev.ReadFile(u"\\doc.txt"), "restored");
  EXPECT_EQ(dev.ReadFile(u"\\new.txt"), "new");
  EXPECT_EQ(dev.ReadFile(u"\\Storage Card\\doc.txt"), "on the card");
}

TEST(FileSpace, CapacityMakesTheDiskFull) {
  ce::Profile p;
  p.cards = {u"Storage Card"};
  p.capacities = {{u"\\", 1000}, {u"\\Storage Card", 4000}};
  TestDevice dev(p);
  ULARGE_INTEGER freeCaller{}, total{}, totalFree{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\", &freeCaller, &total, &totalFree));
  EXPECT_EQ(total.QuadPart, 1000u);
  EXPECT_EQ(totalFree.QuadPart, 1000u);

  HANDLE h = OpenF(u"\\big.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
  std::string chunk(600, 'a');
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, chunk.data(), 600, &n, nullptr));
  EXPECT_FALSE(WriteFile(h, chunk.data(), 500, &n, nullptr));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(GetFileSize(h, nullptr), 600u);
  // Overwriting in place needs no room.
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  EXPECT_TRUE(WriteFile(h, chunk.data(), 600, &n, nullptr));
  CloseHandle(h);
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\", &freeCaller, nullptr, nullptr));
  EXPECT_EQ(freeCaller.QuadPart, 400u);
  // The card is a volume of its own; a copy that does not fit fails whole.
  ASSERT_TRUE(CopyFileW(u"\\big.bin", u"\\Storage Card\\big.bin", FALSE));
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\storage card\\big.bin", &freeCaller, &total, nullptr));
  EXPECT_EQ(total.QuadPart, 4000u);
  EXPECT_EQ(freeCaller.QuadPart, 3400u);
  ASSERT_TRUE(PutF(u"\\Storage Card\\fill.bin", std::string(3000, 'f')));
  EXPECT_FALSE(CopyFileW(u"\\big.bin", u"\\Storage Card\\big2.bin", FALSE));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(AttrsF(u"\\Storage Card\\big2.bin"), INVALID_FILE_ATTRIBUTES);
  // Deleting frees the room again.
  ASSERT_TRUE(DeleteFileW(u"\\big.bin"));
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\", &freeCaller, nullptr, nullptr));
  EXPECT_EQ(freeCaller.QuadPart, 1000u);
}

// A restore replaces file after file on a volume with a capacity: each
// replace or delete adjusts the volume's counted bytes instead of making
// the next write count the whole volume again (which made a restore's cost
// per file grow with the number of files on the device). Bytes put there
// from the host side, which the count has not seen, show that no recount
// happened.
TEST(FileSpace, ReplaceAndDeleteKeepTheCountedBytes) {
  ce::Profile p;
  p.capacities = {{u"\\", 10000}};
  TestDevice dev(p);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(PutF(u"\\doc.txt", std::string(1000, 'a')));  // counts the volume: 1000 bytes
  {
    std::ofstream host(dev.Host(u"\\unseen.bin"), std::ios::binary);
    host << std::string(8000, 'h');
  }
  ASSERT_TRUE(PutF(u"\\doc.txt~new", std::string(500, 'b')));
  ASSERT_TRUE(DeleteAndRenameFile(u"\\doc.txt", u"\\doc.txt~new")) << Err();
  ASSERT_TRUE(PutF(u"\\gone.txt", std::string(100, 'c')));
  ASSERT_TRUE(DeleteFileW(u"\\gone.txt")) << Err();
  // 500 bytes counted; a recount would find 8500 and refuse 2000 more.
  const bool written = PutF(u"\\more.bin", std::string(2000, 'm'));
  if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(800))
    GTEST_SKIP() << "too slow to tell: the count is renewed after a second anyway";
  EXPECT_TRUE(written) << Err();
  // The caller asking for the free space gets a fresh count, with the
  // host's bytes in it.
  ULARGE_INTEGER freeCaller{}, totalFree{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\", &freeCaller, nullptr, &totalFree));
  EXPECT_EQ(freeCaller.QuadPart, 0u);
}

TEST(FileCards, EnumerationAndRemoval) {
  ce::Profile p;
  p.cards = {u"Storage Card", u"SD Card", u"Absent Card"};
  TestDevice dev(p);
  std::error_code ec;
  std::filesystem::remove(dev.Host(u"\\Absent Card"), ec);
  auto cards = [] {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFlashCard(&fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
      names.push_back(fd.cFileName);
    } while (FindNextFlashCard(h, &fd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(h);
    return names;
  };
  EXPECT_EQ(cards(), (std::vector<std::u16string>{u"Storage Card", u"SD Card"}));
  EXPECT_FALSE(RemoveDirectoryW(u"\\SD Card"));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  ASSERT_TRUE(PutF(u"\\Storage Card\\backup.pbf", "image"));
  ULARGE_INTEGER freeBytes{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Storage Card", &freeBytes, nullptr, nullptr));
  ASSERT_TRUE(ce::RemoveStorageCard(u"storage card"));
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"\\Storage Card", &freeBytes, nullptr, nullptr));
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(OpenF(u"\\Storage Card\\backup.pbf", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(cards(), (std::vector<std::u16string>{u"SD Card"}));
  ASSERT_TRUE(ce::InsertStorageCard(u"Storage Card"));
  EXPECT_EQ(cards(), (std::vector<std::u16string>{u"Storage Card", u"SD Card"}));
  EXPECT_EQ(dev.ReadFile(u"\\Storage Card\\backup.pbf"), "image");
}

TEST(FileNames, NamesEndingInADotOrABlankAreRefusedWhereTheyWouldBeMade) {
  TestDevice dev(ce::Profile{});
  ASSERT_TRUE(PutF(u"\\kept.txt", "x"));
  for (std::u16string_view bad : {u"\\trailing.dot.", u"\\trailing blank ", u"\\...", u"\\dir.\\file.txt"}) {
    const std::u16string name(bad);
    EXPECT_EQ(OpenF(name, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE) << ce::ToUtf8(name);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_INVALID_NAME)) << ce::ToUtf8(name);
    EXPECT_FALSE(CreateDirectoryW(name.c_str(), nullptr)) << ce::ToUtf8(name);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_INVALID_NAME)) << ce::ToUtf8(name);
    EXPECT_FALSE(MoveFileW(u"\\kept.txt", name.c_str())) << ce::ToUtf8(name);
    EXPECT_FALSE(CopyFileW(u"\\kept.txt", name.c_str(), FALSE)) << ce::ToUtf8(name);
  }
  EXPECT_EQ(AttrsF(u"\\kept.txt"), FILE_ATTRIBUTE_ARCHIVE);
  // Dots elsewhere in a name are ordinary.
  EXPECT_TRUE(PutF(u"\\name.with...dots", "y"));
  EXPECT_TRUE(CreateDirectoryW(u"\\.hidden.folder", nullptr));
}

TEST(FileNames, ANameTheListingReturnsOpensUnderThatName) {
  TestDevice dev(ce::Profile{});
  // Put there from the host side, as a device folder copied in may hold it.
  dev.PutFile(u"\\Docs\\from the host.", "old");
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(u"\\Docs\\*", &fd);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  const std::u16string listed = u"\\Docs\\" + std::u16string(fd.cFileName);
  EXPECT_EQ(listed, u"\\Docs\\from the host.");
  HANDLE h = OpenF(listed, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << Err();
  char buf[8];
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "old");
  CloseHandle(h);
  EXPECT_TRUE(PutF(u"\\DOCS\\FROM THE HOST.", "new"));
  EXPECT_TRUE(DeleteFileW(listed.c_str()));
}

namespace {

size_t SparesIn(TestDevice& dev) {
  std::error_code ec;
  size_t n = 0;
  for (std::filesystem::directory_iterator it(dev.device()->Dir() / "spares", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

ino_t InodeOf(TestDevice& dev, const char* name) {
  struct stat st {};
  return stat((dev.device()->FsRoot() / name).c_str(), &st) == 0 ? st.st_ino : 0;
}

// A restore's replace: a new file beside the old one, then in its place.
bool ReplaceWith(std::u16string_view path, const std::string& bytes) {
  std::u16string staging = std::u16string(path) + u"~new";
  HANDLE h = OpenF(staging, GENERIC_WRITE, 0, CREATE_NEW);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  ok = CloseHandle(h) && ok;
  return ok && DeleteAndRenameFile(std::u16string(path).c_str(), staging.c_str());
}

}  // namespace

TEST(FileSpares, AReplacedFileBecomesTheNextNewFileEmptyAndWithItsOwnRow) {
  TestDevice dev;
  ASSERT_TRUE(PutF(u"\\a.txt", "the old a, longer than what replaces it"));
  ASSERT_TRUE(PutF(u"\\b.txt", "old b"));
  ASSERT_TRUE(SetFileAttributesW(u"\\a.txt", FILE_ATTRIBUTE_HIDDEN));
  const ino_t oldA = InodeOf(dev, "a.txt");

  ASSERT_TRUE(ReplaceWith(u"\\a.txt", "new a")) << Err();
  EXPECT_EQ(dev.ReadFile(u"\\a.txt"), "new a");
  EXPECT_EQ(AttrsF(u"\\a.txt~new"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(SparesIn(dev), 1u);

  // The next new file is the old a's inode, emptied: none of its bytes,
  // attributes or times come along.
  HANDLE h = OpenF(u"\\c.txt", kRW, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << Err();
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(InodeOf(dev, "c.txt"), oldA);
  EXPECT_EQ(AttrsF(u"\\c.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(dev.ReadFile(u"\\c.txt"), "");
  EXPECT_EQ(SparesIn(dev), 0u);

  // A chain of replaces keeps one spare at a time and loses no bytes.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(ReplaceWith(u"\\b.txt", "b " + std::to_string(i))) << Err();
  EXPECT_EQ(dev.ReadFile(u"\\b.txt"), "b 9");
  EXPECT_EQ(SparesIn(dev), 1u);
}

TEST(FileSpares, AFileWithAnotherNameIsNeverTakenAndABootEmptiesTheFolder) {
  TestDevice dev;
  ASSERT_TRUE(PutF(u"\\a.txt", "old a"));
  ASSERT_TRUE(ReplaceWith(u"\\a.txt", "new a")) << Err();
  ASSERT_EQ(SparesIn(dev), 1u);
  // The spare gains a second name (as a replace cut short would leave it):
  // the next new file must not empty it.
  const auto spares = dev.device()->Dir() / "spares";
  const auto spare = std::filesystem::directory_iterator(spares)->path();
  const auto other = dev.device()->Dir() / "kept-elsewhere";
  ASSERT_EQ(link(spare.c_str(), other.c_str()), 0);
  {
    std::ofstream(other) << "still wanted";
  }
  ASSERT_TRUE(PutF(u"\\c.txt", "c"));
  std::ifstream in(other);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "still wanted");
  EXPECT_EQ(dev.ReadFile(u"\\c.txt"), "c");
  EXPECT_EQ(SparesIn(dev), 0u);  // dropped, not taken

  ASSERT_TRUE(ReplaceWith(u"\\c.txt", "new c")) << Err();
  ASSERT_EQ(SparesIn(dev), 1u);
  ce::filestate::ClearSpares(dev.device());
  EXPECT_EQ(SparesIn(dev), 0u);
}
