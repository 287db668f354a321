// Which display the program starts on, and where the desktop has only Wayland, as the modes
// that draw into an X11 window ask.
#include "Application.h"
#include "DisplayBackend.h"
#include "Errors.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// The variables of the choice, set for a case and put back as they were when it goes.
class TDisplayVariables {
public:
  static constexpr const char* Names[] = {"DISPLAY", "WAYLAND_DISPLAY", "ONDARIS_DISPLAY",
                                          "SDL_VIDEODRIVER"};
  TDisplayVariables() {
    for (int i = 0; i < 4; ++i)
      if (const char* v = std::getenv(Names[i])) FSaved[i] = v;
  }
  ~TDisplayVariables() {
    for (int i = 0; i < 4; ++i)
      FSaved[i] ? ::setenv(Names[i], FSaved[i]->c_str(), 1) : ::unsetenv(Names[i]);
  }
  // nullptr: not set.
  void Set(const char* display, const char* wayland, const char* forced,
           const char* driver = nullptr) {
    const char* values[] = {display, wayland, forced, driver};
    for (int i = 0; i < 4; ++i)
      values[i] ? ::setenv(Names[i], values[i], 1) : ::unsetenv(Names[i]);
  }

private:
  std::optional<std::string> FSaved[4];
};

TEST(DisplayChoice, AWaylandOnlyDesktopHasNoXDisplayOrForcesWayland) {
  const struct {
    const char *Display, *Wayland, *Forced;
    bool WaylandOnly;
  } cases[] = {
      {nullptr, "wayland-1", nullptr, true}, {":0", "wayland-1", nullptr, false},
      {":0", nullptr, nullptr, false},       {nullptr, nullptr, nullptr, false},
      {"", "wayland-1", nullptr, true},      {nullptr, "", nullptr, false},
      {":0", "wayland-1", "wayland", true},  {nullptr, "wayland-1", "x11", false},
      {":0", nullptr, "wayland", true},
  };
  TDisplayVariables variables;
  for (const auto& c : cases) {
    variables.Set(c.Display, c.Wayland, c.Forced);
    EXPECT_EQ(od::WaylandOnlyDesktop(), c.WaylandOnly) << &c - cases;
  }
}

// Wayland where there is one, else X11; SDL_VIDEODRIVER over that, ONDARIS_DISPLAY and a
// window given by an X11 id over everything; the display chosen must be set.
TEST(DisplayChoice, TheDisplayIsChosenAsTheEnvironmentSays) {
  const struct {
    const char *Display, *Wayland, *OndarisDisplay, *Driver;
    bool X11Windows;
    const char* Name; // nullptr: refused with Error
    bool Forced;
    const char* Error;
  } cases[] = {
      {":0", nullptr, nullptr, nullptr, false, "x11", false, ""},
      {":0", "wayland-1", nullptr, nullptr, false, "wayland", false, ""},
      {"", "wayland-1", nullptr, nullptr, false, "wayland", false, ""},
      {":0", "wayland-1", nullptr, nullptr, true, "x11", true, ""},
      {":0", "wayland-1", nullptr, "dummy", false, "", false, ""},
      {nullptr, nullptr, nullptr, "dummy", false, "", false, ""},
      {":0", nullptr, nullptr, "dummy", true, "x11", true, ""},
      {":0", "wayland-1", "x11", "wayland", false, "x11", true, ""},
      {":0", "wayland-1", "wayland", nullptr, true, "wayland", true, ""},
      {nullptr, nullptr, nullptr, nullptr, false, nullptr, false, "no display: DISPLAY is not set"},
      {nullptr, "wayland-1", nullptr, nullptr, true, nullptr, false,
       "no display: DISPLAY is not set"},
      {":0", nullptr, "wayland", nullptr, false, nullptr, false,
       "no display: WAYLAND_DISPLAY is not set"},
      {":0", nullptr, "mir", nullptr, false, nullptr, false,
       "ONDARIS_DISPLAY is 'mir'; it may be x11 or wayland"},
  };
  TDisplayVariables variables;
  for (const auto& c : cases) {
    const auto row = &c - cases;
    variables.Set(c.Display, c.Wayland, c.OndarisDisplay, c.Driver);
    if (!c.Name) {
      try {
        od::ChooseDisplay(c.X11Windows);
        ADD_FAILURE() << row << ": chosen";
      } catch (const od::Exception& e) {
        EXPECT_STREQ(e.what(), c.Error) << row;
      }
      continue;
    }
    EXPECT_EQ(od::ChooseDisplay(c.X11Windows), (od::TDisplayChoice{c.Name, c.Forced})) << row;
  }
}

} // namespace
