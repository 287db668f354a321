#include "DisplayBackend.h"

#include "Errors.h"
#include "SdlBackend.h"
#include "System.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace od {

namespace {

// The display systems we have a backend of our own for, each with the variable that names
// its display.
struct TKnownDisplay {
  const TDisplayBootstrap* Bootstrap;
  const char* Variable;
};
const TKnownDisplay KnownDisplays[] = {{&X11Bootstrap, "DISPLAY"},
                                       {&WaylandBootstrap, "WAYLAND_DISPLAY"}};

// A window given by an X11 id is to be drawn into.
bool X11WindowsWanted = false;

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// ONDARIS_DISPLAY's choice: "x11", "wayland", or empty when it is not set.
std::string ForcedDisplay() {
  const char* forced = std::getenv("ONDARIS_DISPLAY");
  if (!forced || !*forced) return "";
  const std::string_view value = forced;
  for (const TKnownDisplay& known : KnownDisplays)
    if (value == known.Bootstrap->Name) return std::string(value);
  throw Exception("ONDARIS_DISPLAY is '" + std::string(value) + "'; it may be x11 or wayland");
}

} // namespace

bool WaylandOnlyDesktop() {
  const char* forced = std::getenv("ONDARIS_DISPLAY");
  if (forced && std::string_view(forced) == "wayland") return true;
  return IsSet("WAYLAND_DISPLAY") && !IsSet("DISPLAY") &&
         !(forced && std::string_view(forced) == "x11");
}

TDisplayChoice ChooseDisplay(bool x11Windows) {
  const std::string forced = ForcedDisplay();
  const bool driverNamed = IsSet("SDL_VIDEODRIVER");
  // Without a display SDL would fall back to drivers that show nothing to anyone.
  if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !driverNamed && forced.empty())
    throw Exception("no display: DISPLAY is not set");
  // Ours, in this order: ONDARIS_DISPLAY; X11 for a window given by its X11 id; the driver that
  // SDL_VIDEODRIVER names (SDL's own choice); Wayland where there is one, else X11.
  TDisplayChoice choice;
  choice.Name = forced;
  if (choice.Name.empty() && x11Windows) choice.Name = X11Bootstrap.Name;
  if (choice.Name.empty() && !driverNamed)
    choice.Name = IsSet("WAYLAND_DISPLAY") ? WaylandBootstrap.Name : X11Bootstrap.Name;
  choice.Forced = !forced.empty() || (x11Windows && choice.Name == X11Bootstrap.Name);
  for (const TKnownDisplay& known : KnownDisplays)
    if (choice.Name == known.Bootstrap->Name && !IsSet(known.Variable))
      throw Exception(std::string("no display: ") + known.Variable + " is not set");
  return choice;
}

std::unique_ptr<TDisplayBackend> StartDisplay() {
  const TDisplayChoice choice = ChooseDisplay(X11WindowsWanted);
  for (const TKnownDisplay& known : KnownDisplays)
    if (choice.Name == known.Bootstrap->Name) return known.Bootstrap->Start(choice.Forced);
  // SDL_VIDEODRIVER chose: a backend that runs without SDL's video starts on its own.
  if (const char* named = std::getenv("SDL_VIDEODRIVER"))
    for (const TKnownDisplay& known : KnownDisplays)
      if (!known.Bootstrap->OverSdl && std::string_view(named) == known.Bootstrap->Name)
        return known.Bootstrap->Start(false);
  // Else our backend for the driver SDL started, where we have one.
  StartSdlVideo("", false, "");
  const std::string driver = SdlVideoDriver();
  for (const TKnownDisplay& known : KnownDisplays)
    if (driver == known.Bootstrap->Name && known.Bootstrap->OverSdl)
      return known.Bootstrap->OverSdl();
  return std::make_unique<TSdlBackend>();
}

void RequireX11Windows() {
  if (const TDisplayBackend* display = CurrentDisplay())
    if (const char* refused = display->HostWindowsRefused()) throw Exception(refused);
  X11WindowsWanted = true;
}

bool Retried(const std::function<bool()>& start, std::string& error,
             const std::function<bool()>& worthTrying) {
  using TClock = std::chrono::steady_clock;
  const TClock::time_point giveUp = TClock::now() + std::chrono::seconds(2);
  for (int wait = 10;; wait = std::min(wait * 2, 200)) {
    try {
      if (start()) return true;
    } catch (const Exception& e) {
      error = e.what();
    }
    if (TClock::now() >= giveUp || TerminationRequested() || !worthTrying()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
}

void EndOnLostConnection(const char* display) noexcept {
  RemoveCopyFolderNoThrow();
  std::string say =
      std::string("ondaris: lost the connection to display ") + (display ? display : "") + "\n";
  std::fflush(stderr);
  (void)!write(2, say.data(), say.size());
  std::_Exit(1);
}

} // namespace od
