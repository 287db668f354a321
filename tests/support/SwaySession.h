// A private sway compositor for one end-to-end test: headless, drawn without a GPU, run as an
// ordinary user (sway refuses root) in a runtime folder of its own, with screen capture, typed
// keys and a pointer of its own.
#pragma once

#include "Bitmap.h"
#include "TestSupport.h"

#include <string>
#include <vector>

namespace odtest {

class TSway {
public:
  // Why a session cannot be had on this machine (not root, so no user of its own can be made;
  // a program it needs is missing), or "" when it can. Tests skip with this reason.
  static std::string CannotRun();
  // The ordinary user that compositors of the tests run as (made when there is none yet).
  static std::string SessionUser();
  // Starts sway with one output (HEADLESS-1) of width x height at (0, 0); needs root. Where
  // CannotRun() gives a reason it starts nothing and Error() gives that reason. With keyboard,
  // a keyboard stays in the seat as a desk's does; without, the seat has one only while a key
  // is typed.
  explicit TSway(int width = 1280, int height = 720, bool keyboard = true);
  // A sway that runs as a client of host, its outputs (WL-1, WL-2, ...) windows of the
  // host's, side by side: an output goes when the host closes its window. With a keyboard.
  TSway(const TSway& host, int outputs);
  ~TSway();
  TSway(const TSway&) = delete;
  TSway& operator=(const TSway&) = delete;

  // Whether it runs and answers; Error() says why not.
  bool Ready() const { return FSwayPid > 0; }
  const std::string& Error() const { return FError; }
  // The session's user, and a folder of its own that it may write.
  const std::string& User() const { return FUser; }
  const std::string& Home() const { return FHome; }
  // Its runtime folder (XDG_RUNTIME_DIR), where the sockets are.
  const std::string& RuntimeDir() const { return FRuntime; }
  // The environment of a program on this compositor: its runtime folder and socket, and no X
  // display.
  TEnvChanges Env() const;
  // A command line that runs the command as the session's user with only that environment
  // (and HOME, PATH, no sound device).
  std::vector<std::string> As(const std::vector<std::string>& command) const;

  // A further output of width x height to the right of the others; returns its name.
  std::string AddOutput(int width, int height);
  // Takes the output away (one of a sway run in a host; false for others).
  bool RemoveOutput(const std::string& name);
  // The whole layout, or one output by name, as pixel words (empty when it fails); at the
  // scale given (pixels per logical unit), else at the largest output's.
  od::TBitmap Capture(const std::string& output = "", const std::string& scale = "") const;
  // Types a key (by its XKB name, as "space" or "Escape") with wtype, afterMs after its
  // keyboard came, let go at once or after holdMs; returns its exit code.
  int Key(const std::string& key, int afterMs = 0, int holdMs = 0) const;
  // swaymsg with the arguments.
  TProcessResult Message(const std::vector<std::string>& args) const;
  // Moves the pointer to (x, y) of the layout, and clicks the left button, through a virtual
  // pointer of this process.
  void MovePointer(int x, int y);
  void Click();
  // Presses or lets go the left button.
  void Button(bool down);

  struct TGeometry {
    int X = 0, Y = 0, Width = 0, Height = 0; // a window's inside, in layout coordinates
    bool Focused = false;                    // it has the keyboard
  };
  // The window with this title; false when none shows.
  bool FindWindow(const std::string& title, TGeometry& where) const;
  // Ends the compositor at once, as a crash would.
  void Kill();

private:
  void Launch(const std::string& outputs, const std::vector<std::string>& backend, bool keyboard);
  void ConnectPointer();

  std::string FUser;
  std::string FHome, FRuntime, FSocket, FError;
  int FRunUserPid = -1, FSwayPid = -1, FKeyboardPid = -1;
  int FLayoutWidth = 0, FLayoutHeight = 0, FOutputs = 1;
  void* FDisplay = nullptr; // our own connection, for the virtual pointer
  void* FPointer = nullptr;
  const TSway* FHost = nullptr;
};

} // namespace odtest
