#include "Entry.h"

#include "AppendedPackage.h"
#include "Application.h"
#include "Canvas.h"
#include "ConfigDialog.h"
#include "Convert.h"
#include "ErrorBox.h"
#include "Errors.h"
#include "Files.h"
#include "Fonts.h"
#include "ForeignWindow.h"
#include "FullScreenRun.h"
#include "Log.h"
#include "Preview.h"
#include "Project.h"
#include "Resizer.h"
#include "System.h"
#include "Version.h"
#include "WindowRun.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace od {

namespace {

// A window id as hosts write it: decimal, or hexadecimal after 0x.
unsigned long WindowIdValue(const std::string& text) {
  const std::string t = UpperCase(text);
  const bool hex = t.size() > 2 && t.compare(0, 2, "0X") == 0;
  const std::string digits = hex ? t.substr(2) : t;
  const char* allowed = hex ? "0123456789ABCDEF" : "0123456789";
  if (digits.empty() || digits.size() > (hex ? 8u : 10u) ||
      digits.find_first_not_of(allowed) != std::string::npos)
    throw Exception("'" + text + "' is not a window id");
  const unsigned long long v = std::stoull(digits, nullptr, hex ? 16 : 10);
  if (v == 0 || v > 0xFFFFFFFFull) throw Exception("'" + text + "' is not a window id");
  return static_cast<unsigned long>(v);
}

// The option name without its one or two leading dashes, upper-cased; empty for none.
std::string OptionName(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return "";
  return UpperCase(arg.substr(arg[1] == '-' ? 2 : 1));
}

} // namespace

namespace {

// A speed as the host gives it: a whole percentage from 10 to 500.
int32_t SpeedValue(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 3 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const int32_t v = digits ? static_cast<int32_t>(std::stoi(text)) : 0;
  if (v < LeastSpeedArgument || v > MostSpeedArgument)
    throw Exception("'" + text + "' is not a speed: give a percentage from " +
                    std::to_string(LeastSpeedArgument) + " to " +
                    std::to_string(MostSpeedArgument));
  return v;
}

} // namespace

TWindowRunTarget WindowRunArguments(const std::vector<std::string>& args,
                                    const char* xscreensaverWindow) {
  TWindowRunTarget run;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string name = OptionName(args[i]);
    if (name == "WINDOW-ID") {
      if (i + 1 >= args.size()) throw Exception("-window-id needs the id of a window");
      ++i;
      if (run.Requested) continue;
      run.Requested = true;
      run.WindowId = WindowIdValue(args[i]);
    } else if (name == "ROOT") {
      if (run.Requested) continue;
      run.Requested = true;
      if (xscreensaverWindow && *xscreensaverWindow)
        run.WindowId = WindowIdValue(xscreensaverWindow);
      else
        run.Root = true;
    } else if (name == "SPEED") {
      if (i + 1 >= args.size()) throw Exception("--speed needs a percentage from 10 to 500");
      run.Settings.Speed = SpeedValue(args[++i]);
    } else if (name == "SOUND" || name == "NO-SOUND") {
      run.Settings.Sound = name == "SOUND";
    }
  }
  return run;
}

std::string ModeArgument(const std::vector<std::string>& args) {
  if (args.size() < 2) return "";
  return UpperCase(args[1]).substr(0, 2);
}

TModes ChooseModes(const std::string& mode, const std::string& startedFileName) {
  auto is = [&mode](const char* letter) {
    return mode == std::string("/") + letter || mode == std::string("-") + letter || mode == letter;
  };
  TModes modes;
  modes.Password = is("A");
  modes.Preview = !modes.Password && is("P");
  if (modes.Password || modes.Preview) return modes;
  modes.Run = is("S") || UpperExtension(startedFileName) == ".EXE";
  modes.Config = mode.empty() || is("C");
  return modes;
}

namespace {

// Frames are paced (each window to its display, 60 Hz where a display reports no rate),
// unless pacing is turned off for measuring.
int Pace() {
  const char* vsync = std::getenv("ONDARIS_VSYNC");
  if (vsync && std::string(vsync) == "0") return 0;
  return 60;
}

// The full-screen run: the window with the three package files, until it closes.
void RunFullScreen(const std::vector<std::string>& packageFiles) {
  TApplication& app = TApplication::Instance();
  app.Title = ApplicationTitle;
  TFullScreenRun form(packageFiles[0], packageFiles[2], packageFiles[1]);
  app.MainForm = &form;
  // A window over every display, the first display's the main one.
  std::vector<TDisplayRect> displays = ScreenWindows(DisplayRects());
  if (displays.empty()) {
    form.ShowFullScreen("fmStndAlneScr");
  } else {
    form.ExtraDisplays.assign(displays.begin() + 1, displays.end());
    form.ShowFullScreen("fmStndAlneScr", displays.front());
  }
  app.PaceHz = Pace();
  app.Run();
}

// The run inside a host's window, until the host ends it (a signal) or the window goes.
int RunInWindow(const TWindowRunTarget& target, const std::vector<std::string>& packageFiles) {
  TApplication& app = TApplication::Instance();
  app.Title = ApplicationTitle;
  const unsigned long windowId = target.Root ? TForeignWindow::RootWindowId() : target.WindowId;
  TWindowRun form(packageFiles[0], packageFiles[2], packageFiles[1]);
  form.SettingsOverrides = target.Settings;
  app.MainForm = &form;
  try {
    form.ShowInWindow(windowId);
  } catch (const std::exception& e) {
    // No error box: the host holds the screen and the keyboard, no one could answer it.
    std::fprintf(stderr, "%s: %s\n", ApplicationTitle, e.what());
    form.Close();
    return 1;
  }
  app.PaceHz = Pace();
  app.Run();
  return form.ExitCode();
}

// The argument, as given, of a mode that draws into an X11 window (the preview, the window
// run); empty for the others.
std::string X11WindowArgument(const std::vector<std::string>& args,
                              const TWindowRunTarget& windowRun) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string name = OptionName(args[i]);
    if (windowRun.Requested && (name == "WINDOW-ID" || name == "ROOT")) return args[i];
  }
  if (!windowRun.Requested && args.size() >= 2 &&
      ChooseModes(ModeArgument(args), StartedFileName(args[0])).Preview)
    return args[1];
  return "";
}

// Printed as it is (never as a format: it holds "%"), after the usage line.
const char* HelpText =
    "\n"
    "Modes (with /, - or no sign, any case):\n"
    "  /s               the full-screen run; a key, a click or moving the mouse ends it\n"
    "  /c, or nothing   the configuration dialog: speed and music\n"
    "  /p WINDOW        draws the scene once into that X11 window (decimal id)\n"
    "  /a WINDOW        password change (no such service on Linux: does nothing)\n"
    "\n"
    "Window run, for a screen-saver daemon or another host:\n"
    "  -window-id ID    the full animation inside that X11 window (decimal or 0x hex)\n"
    "  -root            inside the window named by XSCREENSAVER_WINDOW, else the root window\n"
    "  --speed PCT      the animation's speed, 10 to 500 %, over the settings file's\n"
    "  --sound, --no-sound  the tune on or off, over the settings file's\n"
    "  The host owns input; SIGTERM ends the run.\n"
    "\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Settings: a file named after the program (.ini), beside it or, where its folder cannot be\n"
    "written, in ~/.config/ondaris/; section [Config], keys Speed and Sound. See ondaris(7).\n";

int Run(const std::vector<std::string>& args) {
  if (args.size() >= 2 && (args[1] == "--help" || args[1] == "--version")) {
    if (args[1] == "--version")
      std::printf("ondaris %s\n", OndarisVersion);
    else
      std::printf("Usage: %s [MODE]   an Ondaris greeting screen saver\n%s", args[0].c_str(),
                  HelpText);
    return 0;
  }
  InstallTerminationHandlers();
  const TWindowRunTarget windowRun = WindowRunArguments(args, std::getenv("XSCREENSAVER_WINDOW"));
  // The modes that draw into an X11 window cannot be had where there is only Wayland: said at
  // once on standard error (no box: a host started them, and no one may be there to answer).
  const std::string x11Mode = X11WindowArgument(args, windowRun);
  if (!x11Mode.empty() && WaylandOnlyDesktop()) {
    std::fprintf(stderr, "%s: %s needs an X11 window; this desktop has only Wayland\n",
                 ApplicationTitle, x11Mode.c_str());
    return 1;
  }
  // Copies that crashed or were killed left their folders: they go first.
  RemoveStaleCopyFolders();
  std::string temp = TempFolder();
  std::string mode = ModeArgument(args);
  std::string windowArgument = args.size() >= 3 ? UpperCase(args[2]) : "";
  std::vector<std::string> packageFiles = {temp + ProjectFileName, temp + GreetingsFileName,
                                           temp + TuneFileName};

  // This copy's folder goes when the mode ends, however it ends; only the password mode
  // leaves its files (as the system's own program does).
  struct TCleanUp {
    bool Keep = false;
    std::unique_ptr<TInstanceGuard> Guard;
    ~TCleanUp() {
      if (!Keep) RemoveCopyFolderNoThrow(); // a destructor: what cannot be removed is logged
      if (Guard) Guard->Close();
    }
  } cleanUp;

  const bool carried = ExtractPackage(OwnFileName(), packageFiles);
  // The bare engine shows nothing: say what it is and how a saver is made from it.
  auto needsPackage = [&] {
    if (carried) return;
    const std::string self = OwnRealFileName();
    throw Exception(
        self +
        " carries no greeting package: it is the bare engine. Make a saver from it with "
        "odpack bundle --engine " +
        self + " --project P.odp --greetings G.odg --tune T.mid -o my-saver");
  };

  const std::string started = StartedFileName(args.empty() ? "" : args[0]);
  SetProgramFileName(started);
  if (windowRun.Requested) { // no guard: one copy per monitor and the host's preview run together
    needsPackage();
    return RunInWindow(windowRun, packageFiles);
  }

  TModes modes = ChooseModes(mode, started);
  if (modes.Password) {
    // There is no password-change service on Linux: the mode only extracts, and keeps the
    // files as the system's own program does; its window argument is not read.
    cleanUp.Keep = true;
    return 0;
  }
  if (modes.Preview || modes.Run || modes.Config) needsPackage();

  cleanUp.Guard = std::make_unique<TInstanceGuard>(InstanceGuardName);
  if (cleanUp.Guard->AlreadyExists()) return 0;
  if (TerminationRequested()) return 0;

  if (modes.Preview) {
    ShowPreview(static_cast<uint32_t>(StrToInt(windowArgument)), packageFiles[0]);
    return 0;
  }
  // A start that asks for both (an .exe without a mode) sees the run only: its end has told
  // the application's loop to end, so no dialog follows it.
  if (modes.Run) {
    RunFullScreen(packageFiles);
  } else if (modes.Config) {
    TApplication& app = TApplication::Instance();
    TConfigDialog form(packageFiles[2]);
    app.MainForm = &form;
    form.ShowDialog(ConfigCaption);
    app.Run();
  }
  // A mode ends the program with 0 once its window has closed, whatever the user chose; what
  // failed on the way has thrown to RunEntry, which says so and ends with 1.
  return 0;
}

} // namespace

namespace {

// Whether the command line asks for the window run, whether or not its window can be used.
bool WindowRunAsked(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (OptionName(args[i]) == "WINDOW-ID" || OptionName(args[i]) == "ROOT") return true;
  return false;
}

} // namespace

int RunEntry(const std::vector<std::string>& args) {
  // The window run shows no error box: the host holds the screen and the keyboard, no one
  // could answer it. Its errors go to standard error (the log) only.
  const bool box = !WindowRunAsked(args);
  if (box) InstallErrorBox();
  try {
    return Run(args);
  } catch (const ECancelled&) {
    return 0; // a termination signal stopped the work; the clean-up has run
  } catch (const std::exception& e) {
    const std::string& title = TApplication::Instance().Title;
    if (box)
      ShowErrorBox(title.empty() ? "Ondaris" : title, e.what());
    else
      Log((title.empty() ? "Ondaris" : title) + ": " + e.what());
    return 1;
  }
}

} // namespace od
