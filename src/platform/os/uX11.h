// Every X11 call of the program, in one unit: our one X connection beside the display
// system's, the one X error handler and the lost-connection path, and what the display
// system cannot do itself (the window-manager probe, dialog frame hints, hint windows, the
// checks on another program's window). Used by the os layer only; without an X display
// these answer as a desktop without X would.
#pragma once

#include "uPixels.h"

#include <string>

namespace od {

struct TNativeWindow;

namespace x11 {

// Opens our connection to the display named in the environment, once; throws Exception
// ("cannot open display …") when it cannot be reached. Installs the error handlers.
void Open();
// Installs the error handlers again after the display system has started (it may set its
// own): one for errors, which passes those it does not expect on, one for a lost connection.
void InstallHandlers();
// Whether our connection is open.
bool Opened();
// Whether a server may answer on the display named in the environment: for a local display,
// whether its socket exists; a remote one may always.
bool ServerMayAnswer();

// Whether a window manager runs on the window's X display: one that follows the common
// window-manager conventions names its check window on the root window. Windows of other
// video systems are taken to have one.
bool WindowManagerRunning(TNativeWindow* window);
// Asks the window manager for a dialog frame: a title with its menu and close box, moving and
// closing, but no resizing, minimising or maximising.
void SetDialogFrame(TNativeWindow* window);

// The root window of the default screen.
unsigned long RootWindowId();

// Another program's window, watched for as long as it is drawn into: errors about it are
// expected (the host may destroy it at any time) and recorded, not fatal.
void Watch(unsigned long window);
void Unwatch(unsigned long window);
// The window's size and whether it is viewable; false when it is gone.
bool WindowAttributes(unsigned long window, int& width, int& height, bool& viewable);
// The last error code recorded since the last call (0 when none).
int TakeErrors();

// A window of its own below the pointer for a hint: outside the display system, so that
// showing it takes no focus; the X server repaints it from its background picture.
class THintWindow {
public:
  THintWindow() = default;
  ~THintWindow() { Hide(); }
  THintWindow(const THintWindow&) = delete;
  THintWindow& operator=(const THintWindow&) = delete;
  // Shows the picture with its top-left corner at (x, y) of the desktop, on the display of
  // the owner window; replaces a hint shown before.
  void Show(TNativeWindow* owner, const TPixelView& picture, int x, int y);
  void Hide();

private:
  void* FDisplay = nullptr; // the owner's X display, whose connection made the window
  unsigned long FWindow = 0, FPixmap = 0;
};

} // namespace x11

} // namespace od
