// What the boot-time runner kept of its runs, and the report of a restore
// made to tell it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ce/rescontainer.h"
#include "core/Resources.h"
#include "engine/BootActionsOutcome.h"
#include "testkit/TestDevice.h"

namespace {

using quilmo::test::TestDevice;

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
  void SetUp() override {
    std::vector<ce::res::Resource> resources;
    for (auto [id, text] : {std::pair<uint32_t, std::u16string>{65134, u"Restore failed"},
                            {65135, u"Result"},
                            {57738, u"Information"},
                            {57739, u"Error"},
                            {65424, u"Not put in place: "},
                            {65425, u"Cut short, finished."}})
      resources.push_back(ce::res::StringResource(id, text));
    std::string container, error;
    ASSERT_TRUE(ce::res::BuildContainer(resources, &container, &error)) << error;
    container += ce::res::MakeTrailer(0, static_cast<uint32_t>(container.size()));
    dev.PutFile(u"\\Windows\\QuilmoRes.dll", container);
    ASSERT_TRUE(InitResources(u"\\Windows\\QuilmoRes.dll", nullptr, nullptr));
  }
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
  EXPECT_EQ(once, CString(u"Result : Restore failed\r\nBackup file : \\img.pbf\r\n\r\nWarning : w\r\n"
                          u"Error : Not put in place: \\pim.vol\r\n"
                          u"Error : Not put in place: \\Documents and Settings\\default\\user.hv\r\n"
                          u"Information : Cut short, finished.\r\n"));
  EXPECT_EQ(AmendReportText(once, outcome), once);

  // Only cut short: the result stands.
  BootActionsOutcomeRecord cut;
  cut.interrupted = true;
  EXPECT_EQ(AmendReportText(report, cut), report + u"Information : Cut short, finished.\r\n");
}

TEST_F(AmendReportTest, TheReportFileIsReplacedWithItsMark) {
  const CString path = u"\\report.txt";
  dev.PutFile(path.view(), EncodeReportText(u"Result : Restore succeeded\r\n"));
  BootActionsOutcomeRecord outcome;
  outcome.failed = {CString(u"\\pim.vol")};
  ASSERT_TRUE(AmendReportFile(path, outcome));
  EXPECT_EQ(DecodeReportText(dev.ReadFile(path.view())),
            CString(u"Result : Restore failed\r\nError : Not put in place: \\pim.vol\r\n"));
  EXPECT_EQ(dev.ReadFile(path.view()).substr(0, 2), "\xFF\xFE");
  EXPECT_FALSE(AmendReportFile(u"\\missing.txt", outcome));
}

}  // namespace
