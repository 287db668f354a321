// The error box waits for its answer in a loop of its own, which still handles the program's
// other events (timers, sound reports) and keeps input from the windows below it.
#include "ErrorBox.h"
#include "Application.h"

#include <SDL.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

using namespace od;

namespace {

// A window of ours below the box that counts the input it is given.
class TCountingForm : public TForm {
public:
  void Open() { OpenWindow(TWindowKind::Dialog, "below", 40, 30); }
  void FormMouseDown(TMouseButton, int, int) override { ++Clicks; }
  void FormKeyDown(int32_t) override { ++Keys; }
  int Clicks = 0, Keys = 0;
};

void Push(const SDL_Event& e) {
  SDL_Event copy = e;
  SDL_PushEvent(&copy);
}

} // namespace

TEST(ErrorBox, ItsLoopHandlesOtherEventsAndKeepsInputFromTheWindowsBelow) {
  // SDL's window-less video driver: windows and surfaces, no screen.
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  ::setenv("DISPLAY", ":dummy", 1);
  TApplication& app = TApplication::Instance();
  app.Initialize();
  TCountingForm below;
  below.Open();

  std::atomic<int> ticks{0};
  TEventHandle tick = app.RegisterEvent([&] { ++ticks; });
  // A click meant for the window below and a tick wait in the queue; only the box's loop
  // handles them. Once the tick was handled a key comes, which answers the box.
  std::thread poster([&] {
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.windowID = below.WindowId();
    click.button.button = SDL_BUTTON_LEFT;
    Push(click);
    tick.Post();
    for (int i = 0; i < 2000 && ticks == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = below.WindowId();
    key.key.keysym.sym = SDLK_RETURN;
    Push(key);
  });
  const auto start = std::chrono::steady_clock::now();
  ShowErrorBox("Test", "Something went wrong", &below);
  poster.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(ticks, 1) << "the tick waited until the box was answered";
  EXPECT_EQ(below.Clicks, 0) << "a click on the window below the box reached it";
  EXPECT_EQ(below.Keys, 0) << "the key that answered the box reached the window below";
}
