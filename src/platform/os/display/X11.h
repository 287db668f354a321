// Every X11 call of the program, in one unit: our one X connection beside the display
// system's, the one X error handler and the lost-connection path, and what the display
// system cannot do itself (the window-manager probe, dialog frame hints, hint windows, the
// checks on another program's window, the shared-memory pictures). Used by the X11 backend
// and by the host windows (ForeignWindow) only; without an X display these answer as a
// desktop without X would.
#pragma once

#include "Pixels.h"

#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace od {

namespace x11 {

// Opens our connection to the display named in the environment, once; throws Exception
// ("cannot open display …") when it cannot be reached. Installs the error handlers.
void Open();
// Installs the error handlers again after the display system has started (it may set its
// own): one for errors, which passes those it does not expect on, one for a lost connection.
void InstallHandlers();
// Whether a server may answer on the display named in the environment: for a local display,
// whether its socket exists; a remote one may always.
bool ServerMayAnswer();

// Whether a window manager runs on the window's X display: one that follows the common
// window-manager conventions names its check window on the root window. Windows that are no
// X windows are taken to have one.
bool WindowManagerRunning(SDL_Window* window);
// Asks the window manager for a dialog frame: a title with its menu and close box, moving and
// closing, but no resizing, minimising or maximising.
void SetDialogFrame(SDL_Window* window);

// The root window of the default screen.
unsigned long RootWindowId();

// Another program's window, watched for as long as it is drawn into: errors about it are
// expected (the host may destroy it at any time) and recorded, not fatal.
void Watch(unsigned long window);
void Unwatch(unsigned long window);
// The window's size, whether it is viewable and whether it takes input only (nothing can be
// drawn in it); false when it is gone.
bool WindowAttributes(unsigned long window, int& width, int& height, bool& viewable,
                      bool& inputOnly);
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
  void Show(SDL_Window* owner, const TPixelView& picture, int x, int y);
  void Hide();

private:
  void* FDisplay = nullptr; // the owner's X display, whose connection made the window
  unsigned long FWindow = 0, FPixmap = 0;
};

// The pictures of one window in the X server's shared memory, drawn in place and put on the
// window through our connection: one request per rectangle, the server told to report when
// it has copied the last. Two pictures, so that a frame can be drawn while the server still
// copies the one before; the second is only touched (and only then takes memory) when the
// server has not finished within the wait that the next frame allows (a tenth of a second
// for frames that are not paced). Used on the main thread only.
class TShmPresenter {
public:
  // For the X window of a window of the display system, of width x height; null where that
  // cannot work (no X window, no shared memory on the server or not reachable from here, a
  // visual whose pixels are not our pixel words). Allocates.
  static std::unique_ptr<TShmPresenter> For(SDL_Window* window, int width, int height);
  ~TShmPresenter();
  TShmPresenter(const TShmPresenter&) = delete;
  TShmPresenter& operator=(const TShmPresenter&) = delete;

  // The picture to draw the next frame in: the one on the screen once the server has copied
  // it (waiting up to waitMs for that; 0, frames back to back, a tenth of a second), else the
  // other one, else (both still being copied) the first that the server gives back. The same
  // until the next Put. It keeps what was drawn into it last.
  TPixelRows Rows(int waitMs);
  // Puts the rectangles of the picture that Rows gave (all of it when none are given) on the
  // window, without waiting for the server. Where that picture is not the one on the screen,
  // all of it goes, unless changes says that the rectangles hold every pixel in which it
  // differs from the screen.
  void Put(const std::vector<TRect>& rects, bool changes = false);
  // The picture last put, all of it, again (the window was uncovered).
  void PutAgain();
  // Puts so far (for the figures of the benchmarks).
  uint64_t Puts() const { return FPuts; }

private:
  struct TPicture;
  TShmPresenter() = default;
  // Reads the server's reports that have arrived; waits up to waitMs for one when none has.
  void TakeCompletions(int waitMs);
  void PutRect(int picture, const TRect& r, bool report);
  void* FDisplay = nullptr;
  unsigned long FWindow = 0;
  void* FGc = nullptr;
  int FCompletionEvent = 0;
  int FWidth = 0, FHeight = 0;
  std::unique_ptr<TPicture> FPictures[2];
  int FShown = 0;    // the picture the window shows (put last)
  int FDrawing = -1; // the picture Rows gave since the last Put, or -1
  uint64_t FPuts = 0;
};

} // namespace x11

} // namespace od
