// Where the desktop has only Wayland, as the modes that draw into an X11 window ask.
#include "Application.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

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
  const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "ONDARIS_DISPLAY"};
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i)
    if (const char* v = std::getenv(names[i])) saved[i] = v;
  for (const auto& c : cases) {
    const int row = static_cast<int>(&c - cases);
    const char* values[] = {c.Display, c.Wayland, c.Forced};
    for (int i = 0; i < 3; ++i)
      values[i] ? ::setenv(names[i], values[i], 1) : ::unsetenv(names[i]);
    EXPECT_EQ(od::WaylandOnlyDesktop(), c.WaylandOnly) << row;
  }
  for (int i = 0; i < 3; ++i)
    saved[i] ? ::setenv(names[i], saved[i]->c_str(), 1) : ::unsetenv(names[i]);
}

} // namespace
