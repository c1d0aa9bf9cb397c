// The text check: library texts as patterns, what a screen log line showed,
// and the problems it finds.
#include <gtest/gtest.h>

#include "tools/textcheck/TextCheck.h"

namespace {

ce::ScreenLogEntry Entry(std::u16string caption, std::u16string text) {
  ce::ScreenLogEntry e;
  e.program = u"\\Program Files\\Quilmo Backup\\Quilmo Backup.exe";
  e.caption = std::move(caption);
  e.text = std::move(text);
  return e;
}

TEST(TextCheck, InsertsAndConversionsMatchAnyTextTheRestExactly) {
  const textcheck::TextPattern open = textcheck::PatternOf(u"Couldn't open file: %1");
  EXPECT_TRUE(open.Matches(u"Couldn't open file: \\Storage Card\\a.pbf"));
  EXPECT_TRUE(open.Matches(u"Couldn't open file: "));
  EXPECT_FALSE(open.Matches(u"Could not open file: x"));
  const textcheck::TextPattern space = textcheck::PatternOf(u"In %s: %u KB of %u KB, 100%% sure.");
  EXPECT_TRUE(space.Matches(u"In \\Storage Card: 12 KB of 4 KB, 100% sure."));
  EXPECT_FALSE(space.Matches(u"In \\Storage Card: 12 KB, 100% sure."));
  EXPECT_TRUE(textcheck::PatternOf(u"Done.").Matches(u"Done."));
  EXPECT_FALSE(textcheck::PatternOf(u"Done.").Matches(u"Done.."));
}

TEST(TextCheck, ABubbleShowsItsMessageWithoutTheButtons) {
  const textcheck::Shown s =
      textcheck::ShownBy(Entry(u"Quilmo Backup", u"notification 0 shown: The backup finished. [View report] [OK]"));
  EXPECT_EQ(s.kind, textcheck::Shown::Kind::kBubble);
  EXPECT_EQ(s.text, u"The backup finished.");
  EXPECT_EQ(textcheck::ShownBy(Entry(u"Quilmo Backup", u"notification 0 button \"OK\" (cmd:124) pressed")).kind,
            textcheck::Shown::Kind::kNone);
  EXPECT_EQ(textcheck::ShownBy(Entry(u"sound", u"notify.wav")).kind, textcheck::Shown::Kind::kNone);
  EXPECT_EQ(textcheck::ShownBy(Entry(u"Quilmo Backup", u"Unable to find DeployOptions")).kind,
            textcheck::Shown::Kind::kBox);
}

TEST(TextCheck, ProblemsAreTextsOfNoResourceAndBubblesEndingInTwoFullStops) {
  const std::vector<std::u16string> library = {u"The backup finished.", u"Couldn't open file: %1", u"View report"};
  const std::vector<ce::ScreenLogEntry> log = {
      Entry(u"Quilmo Backup", u"Couldn't open file: \\a.pbf"),
      Entry(u"Quilmo Backup", u"notification 0 shown: The backup finished. [View report] [OK]"),
      Entry(u"Quilmo Backup", u"notification 1 shown: The backup finished.. [View report] [OK]"),
      Entry(u"Quilmo Backup", u"notification 2 shown: Mail failed. [View report] [OK]"),
      Entry(u"Quilmo Backup", u"The backup file is corrupt"),
  };
  int boxes = 0, bubbles = 0;
  const std::vector<std::string> problems = textcheck::Check(library, log, &boxes, &bubbles);
  EXPECT_EQ(boxes, 2);
  EXPECT_EQ(bubbles, 3);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find("ending in \"..\""), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("Mail failed"), std::string::npos) << problems[1];
  EXPECT_NE(problems[2].find("The backup file is corrupt"), std::string::npos) << problems[2];
}

}  // namespace
