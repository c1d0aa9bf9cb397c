// What the boot-time runner kept of its runs, and the report of a restore
// made to tell it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Resources.h"
#include "engine/BootActionsOutcome.h"
#include "testkit/ResourceLibrary.h"
#include "testkit/TestDevice.h"

namespace {

using quilmo::test::TestDevice;

const std::u16string kNotInPlace = u"Could not be put in place at the restart: ";
const std::u16string kCutShort =
    u"A reset cut short the restart that completes the restore; the next restart completed it.";

// A run cut short by a reset may leave its last line without its line
// feed; an action that failed in two runs is told once.
TEST(BootActionsOutcome, LinesOfEveryRunAreReadOnce) {
  const BootActionsOutcomeRecord record =
      ParseBootActionsOutcome("failed \\pim.vol\ninterrupted\nfailed \\PIM.VOL\r\nnonsense\nfailed \\cemail.vol");
  EXPECT_TRUE(record.interrupted);
  EXPECT_EQ(record.failed, (std::vector<CString>{CString(u"\\pim.vol"), CString(u"\\cemail.vol")}));
  EXPECT_FALSE(ParseBootActionsOutcome("").Any());
}

class AmendReportTest : public ::testing::Test {
 protected:
  void SetUp() override { quilmo::test::LoadBuiltResourceLibrary(); }
  void TearDown() override { UnloadResourceLibraries(true); }
  TestDevice dev;
};

// Amending twice (a popup run again after a reset) gives the same report.
TEST_F(AmendReportTest, AFailureTurnsTheResultAndEachLineIsAddedOnce) {
  BootActionsOutcomeRecord outcome;
  outcome.interrupted = true;
  outcome.failed = {CString(u"\\pim.vol"), CString(u"\\Documents and Settings\\default\\user.hv")};
  const CString report = u"Result : Restore succeeded\r\nBackup file : \\img.pbf\r\n\r\nWarning : w\r\n";
  const CString once = AmendReportText(report, outcome);
  EXPECT_EQ(once.str(), u"Result : Restore failed\r\nBackup file : \\img.pbf\r\n\r\nWarning : w\r\n"
                        u"Error : " + kNotInPlace + u"\\pim.vol\r\n"
                        u"Error : " + kNotInPlace + u"\\Documents and Settings\\default\\user.hv\r\n"
                        u"Information : " + kCutShort + u"\r\n");
  EXPECT_EQ(AmendReportText(once, outcome), once);

  // Only cut short: the result stands.
  BootActionsOutcomeRecord cut;
  cut.interrupted = true;
  EXPECT_EQ(AmendReportText(report, cut).str(), report.str() + u"Information : " + kCutShort + u"\r\n");
}

TEST_F(AmendReportTest, TheReportFileIsReplacedWithItsMark) {
  const CString path = u"\\report.txt";
  dev.PutFile(path.view(), EncodeReportText(u"Result : Restore succeeded\r\n"));
  BootActionsOutcomeRecord outcome;
  outcome.failed = {CString(u"\\pim.vol")};
  ASSERT_TRUE(AmendReportFile(path, outcome));
  EXPECT_EQ(DecodeReportText(dev.ReadFile(path.view())).str(),
            u"Result : Restore failed\r\nError : " + kNotInPlace + u"\\pim.vol\r\n");
  EXPECT_EQ(dev.ReadFile(path.view()).substr(0, 2), "\xFF\xFE");
  EXPECT_FALSE(AmendReportFile(u"\\missing.txt", outcome));
}

}  // namespace
