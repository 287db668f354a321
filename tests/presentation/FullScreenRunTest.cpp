#include "FullScreenRun.h"
#include "WindowRun.h"

#include <gtest/gtest.h>

using namespace od;

TEST(ExitRules, SkipFiveRecordTheSixthCloseBeyondTwoPixels) {
  TExitRules rules;
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(rules.MouseMoved(500 * i, 900 - 100 * i)) << i;
  EXPECT_FALSE(rules.MouseMoved(100, 100)); // recorded
  EXPECT_EQ(rules.LastMouseX, 100);
  EXPECT_FALSE(rules.MouseMoved(102, 98)); // 2 pixels away
  EXPECT_TRUE(rules.MouseMoved(102, 101)); // 3 pixels from the previous event
  TExitRules again;
  again.SkipMoves = 0;
  again.MouseMoved(10, 10);
  EXPECT_TRUE(again.MouseMoved(13, 10));
}

// The saver asks for no password of its own: every request to close a run, full-screen or
// in a host's window, is granted at once, and the exit rules are left as they were.
TEST(ExitRules, EveryCloseRequestIsGrantedAndLeavesTheRules) {
  TFullScreenRun fullScreen("no.odp", "no.mid", "no.odg");
  TWindowRun inWindow("no.odp", "no.mid", "no.odg");
  TExitRules& rules = ExitRules();
  const TExitRules before = rules;
  for (TForm* run : {static_cast<TForm*>(&fullScreen), static_cast<TForm*>(&inWindow)}) {
    rules.SkipMoves = 3;
    rules.LastMouseX = 40;
    rules.LastMouseY = 50;
    bool canClose = false;
    run->FormCloseQuery(canClose);
    EXPECT_TRUE(canClose);
    EXPECT_EQ(rules.SkipMoves, 3);
    EXPECT_EQ(rules.LastMouseX, 40);
    EXPECT_EQ(rules.LastMouseY, 50);
  }
  rules = before;
}
