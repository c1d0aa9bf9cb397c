// What the user reads comes from the resource library. Every call that can
// show a box in the programs' sources is found here; the only ones that may
// show a text of their own are listed below with the reason (the library
// cannot be used at that moment). A new box with a text of the program, or
// a number edit that the class library would refuse with its own English
// box, fails this test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folders of the product's programs and libraries.
const char* const kProductFolders[] = {"app",       "pages",    "core",         "engine", "hostlink",
                                       "image",     "scheduling", "starter",    "bootactions",
                                       "postboot",  "reportviewer", "setup"};

struct Allowed {
  const char* file;      // relative to the source folder
  const char* fragment;  // found in the line of the call
  const char* reason;
};

const Allowed kAllowed[] = {
    {"app/QuilmoApp.cpp", "kErrorLoadingDllText", "the resource library does not load"},
    {"app/QuilmoApp.cpp", "kLowMemoryText", "out of memory: nothing more is loaded"},
    {"app/QuilmoApp.cpp", "ce::ShowMessageBox(request)", "by string id, with the text for a library that did not load"},
    {"core/Localizer.h", "int TextMessageBox(", "the declaration"},
    {"core/Localizer.cpp", "u\"Localizer\"", "a string or control the library does not have"},
    {"core/Localizer.cpp", "int TextMessageBox(", "the definition"},
    {"core/Localizer.cpp", "return MessageBoxW(nullptr, text, GetApplicationName(), style);", "the definition"},
    {"core/Localizer.cpp", "return ce::ShowMessageBox(r);", "every box by string id"},
    {"core/LogFrontEnd.cpp", "Logging not started", "a log call before the log exists"},
    {"core/Log.cpp", "u\"Quilmo Backup\"", "the log file fails: the program ends"},
    {"starter/Starter.cpp", "kErrorCaption", "the resource library does not load"},
    {"postboot/Halvey.cpp", "kSupportText", "the resource library does not load"},
    {"reportviewer/Ombric.cpp", "AfxMessageBox(text, MB_OK)", "its own module's string 130 and the path"},
    {"reportviewer/Ombric.cpp", "ombric::kStrNoHistoryFolder", "its own module's string"},
    {"setup/CESetup.cpp", "MessageBoxW(parent", "the installer's hooks run before a resource library is chosen"},
};

struct Call {
  std::string file;
  int line;
  std::string text;
};

std::vector<Call> FindCalls(const std::regex& pattern) {
  std::vector<Call> calls;
  const fs::path root(QUILMO_SOURCE_DIR);
  for (const char* folder : kProductFolders) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      const fs::path rel = fs::relative(entry.path(), root);
      if (rel.string().find("/tests/") != std::string::npos) continue;
      const std::string ext = rel.extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n)
        if (std::regex_search(line, pattern)) calls.push_back({rel.generic_string(), n, line});
    }
  }
  return calls;
}

TEST(UserTextsTest, EveryBoxOfTheProgramsTakesItsTextFromTheLibrary) {
  const std::regex box(R"((^|[^A-Za-z_])(MessageBoxW|MessageBox|AfxMessageBox|TextMessageBox|ShowMessageBox)\s*\()");
  const std::vector<Call> calls = FindCalls(box);
  ASSERT_FALSE(calls.empty()) << "no sources under " << QUILMO_SOURCE_DIR;
  std::set<const Allowed*> used;
  for (const Call& call : calls) {
    const Allowed* match = nullptr;
    for (const Allowed& a : kAllowed)
      if (call.file == a.file && call.text.find(a.fragment) != std::string::npos) match = &a;
    EXPECT_NE(match, nullptr) << call.file << ":" << call.line
                              << ": a box with a text of its own; use a resource string (Localizer)\n  "
                              << call.text;
    if (match) used.insert(match);
  }
  for (const Allowed& a : kAllowed)
    EXPECT_TRUE(used.count(&a)) << "no longer needed: " << a.file << " \"" << a.fragment << "\"";
}

// The class library refuses an edit that is not a number with its own
// English box: number fields are read as text and checked by the dialog.
TEST(UserTextsTest, NoDialogLetsTheClassLibraryRefuseANumber) {
  const std::regex numberExchange(R"(DDX_Text\s*\([^,]+,[^,]+,\s*m_(n|dw|i|u|l)[A-Z])");
  for (const Call& call : FindCalls(numberExchange))
    ADD_FAILURE() << call.file << ":" << call.line << ": a number exchanged by the class library\n  " << call.text;
  for (const Call& call : FindCalls(std::regex(R"(\bDDV_)")))
    ADD_FAILURE() << call.file << ":" << call.line << ": a check with the class library's own box\n  " << call.text;
}

}  // namespace
