// The application's own events: handles come and go without end, each hears only its own
// events, posted from any thread, and an event of a handle that went runs nothing.
#include "Application.h"
#include "TestSupport.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace od;

TEST(EventHandle, AnyNumberComeAndGoAndEachHearsOnlyItsOwnEvents) {
  TApplication& app = TApplication::Instance();
  // More handles than the display system's queue has event types (about 32 000), each
  // registered and let go in turn, as sound players, timers and background work come and go
  // through a long session.
  for (int i = 0; i < 40000; ++i) {
    TEventHandle passing = app.RegisterEvent([] {});
    ASSERT_TRUE(passing) << i;
  }
  std::vector<int32_t> heardA, heardB;
  int heardGone = 0, heardLater = 0;
  TEventHandle a = app.RegisterCodedEvent([&](int32_t code) { heardA.push_back(code); });
  TEventHandle b = app.RegisterCodedEvent([&](int32_t code) { heardB.push_back(code); });
  TEventHandle gone = app.RegisterEvent([&] { ++heardGone; });
  gone.Post();
  gone = TEventHandle();
  // Made after that handle went, its event still queued: not heard for it.
  TEventHandle later = app.RegisterEvent([&] { ++heardLater; });
  // A handle moved on keeps its registration; the one it came from posts nothing.
  TEventHandle moved = std::move(b);
  b.Post(99);
  std::thread poster([&] {
    a.Post(1);
    moved.Post(-2);
    a.Post(INT32_MAX);
  });
  poster.join();
  ASSERT_TRUE(odtest::WaitFor(
      [&] {
        app.ProcessMessages();
        return heardA.size() == 2 && heardB.size() == 1;
      },
      10));
  app.ProcessMessages();
  EXPECT_EQ(heardA, (std::vector<int32_t>{1, INT32_MAX}));
  EXPECT_EQ(heardB, std::vector<int32_t>{-2});
  EXPECT_EQ(heardGone, 0);
  EXPECT_EQ(heardLater, 0);
}
