// The program entry: command line, extraction of the package, single instance, the four
// modes and the clean-up of the package files.
#pragma once

#include "MakerInfo.h"
#include "Settings.h"

#include <string>
#include <vector>

namespace od {

// Names of the package's three files in the temporary folder, in entry order.
inline constexpr const char* ProjectFileName = "~odgodp.tmp";
inline constexpr const char* GreetingsFileName = "~odgodg.tmp";
inline constexpr const char* TuneFileName = "~odgmusic.mid";
inline constexpr const char* InstanceGuardName = "ODStndAlneScreenSaverSemaphore";
inline constexpr const char* ApplicationTitle = "Ondaris Screen Saver";

// The modes a start asks for. Run and Config are decided one after the other, so both
// can be set (an .exe started without arguments).
struct TModes {
  bool Password = false;
  bool Preview = false;
  bool Run = false;
  bool Config = false;
};

// The window run for a host program: `-window-id ID` (decimal or 0x hex) names the window;
// `-root` takes XSCREENSAVER_WINDOW when that is set, else the root window (Root then says
// so); the first of the two counts. `--speed PCT` (10 to 500) and `--sound` or `--no-sound`
// win over the settings file; the last of each counts. One or two dashes, any case, anywhere
// on the command line.
struct TWindowRunTarget {
  bool Requested = false;
  bool Root = false;          // the display's root window
  unsigned long WindowId = 0; // else this window
  TSettingsOverrides Settings;
};
inline constexpr int32_t LeastSpeedArgument = 10, MostSpeedArgument = 500;
// Throws Exception for a window id that is not a number, or a speed that is not one of 10 to 500.
TWindowRunTarget WindowRunArguments(const std::vector<std::string>& args,
                                    const char* xscreensaverWindow);

// The first argument upper-cased and cut to its first two characters.
std::string ModeArgument(const std::vector<std::string>& args);

// The modes for a mode argument and the name the program was started under.
TModes ChooseModes(const std::string& modeArgument, const std::string& startedFileName);

// Runs the program for the command line (args[0] is the program name); returns the exit code.
int RunEntry(const std::vector<std::string>& args);

} // namespace od
