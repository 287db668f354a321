// Inside the os layer: what a display backend does for the window loop, as one table of
// virtual calls with one implementation per display system (X11, Wayland, and SDL's other
// video drivers), chosen once when the display starts. A backend owns its windows, how
// pictures reach them, its input and its translation into ours, its outputs, and the loss of
// its display connection; the loop (Application) sees only these types and never asks which
// system runs.
#pragma once

#include "Application.h"
#include "Input.h"
#include "Pixels.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace od {

// What the loop takes from the backend's queue.
struct TDisplayEvent {
  enum class TKind {
    None,            // something of the display system's own that asks nothing of the loop
    Input,           // Input holds it
    PointerFound,    // the pointer is at (Input.X, Input.Y) of window Input.WindowId: no movement
    Posted,          // an event posted for the handle Handle, with Code
    Quit,            // the display system asks the program to end (or a termination signal woke it)
    DisplaysChanged, // an output came, went, or changed its size, scale or rate
  };
  TKind Kind = TKind::None;
  TInputEvent Input;
  uint64_t Handle = 0;
  int32_t Code = 0;
};

enum class TDisplayWindowKind {
  Dialog, // hidden until shown; a dialog frame without resizing or maximising
  Box,    // shown at once above every window, modal for its owner, off the task bar
};

// One window of a backend: its own, or a host's window drawn into. It goes with its object.
class TDisplayWindow {
public:
  virtual ~TDisplayWindow() = default;
  TDisplayWindow(const TDisplayWindow&) = delete;
  TDisplayWindow& operator=(const TDisplayWindow&) = delete;

  // The window's number in the input events of the backend.
  virtual uint32_t Id() const = 0;
  // The client area's size, as last known.
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // The refresh rate of the display the window is on, where it knows one (else 0).
  virtual int RefreshRate() const { return 0; }
  // Whether the display system says when the window can take its next frame, and whether it
  // can now (the picture put last has been drawn); its queue gives an event (None will do)
  // when it comes to want one.
  virtual bool PacedByDisplay() const { return false; }
  virtual bool FrameWanted() const { return true; }

  // For a window of OpenFullScreen: shows it, raises it and gives it the keyboard, then learns
  // its size; x, y is where the pointer is (a motion event there later is no movement).
  virtual void ShowFullScreen(int& pointerX, int& pointerY) = 0;
  // Shows and raises a dialog window opened hidden; hides it again.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Raises the window and gives it the keyboard.
  virtual void TakeFocus() = 0;

  // The window's own pixels to draw a frame into, when they are pixel words as ours are (no
  // Bits otherwise). A window whose picture the display may still be copying waits up to
  // waitMs for it. Valid until Put.
  virtual TPixelRows Rows(int waitMs) = 0;
  // Puts what was drawn into Rows on the screen: all of it, or the rectangles given, which
  // hold every pixel that differs from what the window shows.
  virtual void Put(const std::vector<TRect>& rects) = 0;
  // Draws the area of the picture at the same place of the window and shows it (waiting up to
  // waitMs as Rows does); false when the window has nothing to draw into.
  virtual bool Upload(const TPixelView& picture, const TRect& area, int waitMs) = 0;
  // Whether rows that Rows gives after a Put, when they are other rows than before, hold what
  // the window shows; else any rows hold what was last drawn in them.
  virtual bool RowsShowTheWindow() const = 0;
  // The requests that have put the window's pictures on the screen so far (0 where the
  // backend does not count them), for the run's figures.
  virtual uint64_t Puts() const = 0;
  // A window just opened shows black.
  virtual void ShowBlack() = 0;
  // Part of the window was uncovered: it shows its last picture again where the display
  // system does not keep it.
  virtual void ShowAgain() = 0;

  // The window manager's frame around the client area (none without a manager).
  virtual TFrameSizes FrameSizes() const = 0;
  // Under a window manager, moves a shown window so that its frame is centred on its display.
  virtual void CentreFrame() = 0;
  // Where the client area lies on the desktop, and the area of the display it is on.
  virtual void ClientOrigin(int& x, int& y) const = 0;
  virtual TRect DisplayArea() const = 0;
  // Where the display system draws no frame around a dialog or a box, the window has a
  // title bar of its own above its client area, TitleBarHeight() pixels of the design high
  // (0: none; it may come or go with an Exposed event). Its picture, the client area's width
  // wide, is given with ShowTitleBar: the title at the left, the close button the square at
  // its right end. The window answers the bar itself: a press on that square is a close
  // request, one elsewhere on the bar moves the window.
  virtual int TitleBarHeight() const { return 0; }
  virtual void ShowTitleBar(const TPixelView& /*picture*/) {}

protected:
  TDisplayWindow() = default;
  int FWidth = 0, FHeight = 0;
};

// A small surface of a backend for a hint below the pointer, which takes no input or focus.
class TDisplayHint {
public:
  virtual ~TDisplayHint() = default;
  // Shows the picture with its top-left corner at (x, y) of the desktop, on the owner's
  // display; replaces a hint shown before.
  virtual void Show(TDisplayWindow& owner, const TPixelView& picture, int x, int y) = 0;
  virtual void Hide() = 0;
};

// A display system, started. Main thread only (Post excepted: see PostToLoop).
class TDisplayBackend {
public:
  virtual ~TDisplayBackend() = default;

  // The outputs of the desktop, the first one first; the first alone, with its mode's size
  // (throws Exception when there is none).
  virtual std::vector<TDisplayRect> Displays() = 0;
  virtual TDisplayRect FirstDisplay() = 0;

  // A borderless window over the display, full screen asked for, not shown yet.
  virtual std::unique_ptr<TDisplayWindow> OpenFullScreen(const std::string& caption,
                                                         const TDisplayRect& display) = 0;
  // A window of the kind with a client area of width x height, centred on the screen.
  virtual std::unique_ptr<TDisplayWindow> OpenWindow(TDisplayWindowKind kind,
                                                     const std::string& caption, int width,
                                                     int height, TDisplayWindow* owner) = 0;
  // Takes another program's window, given by its X11 id, to draw into at its size now (the
  // window itself stays when the object goes); throws Exception where it cannot.
  virtual std::unique_ptr<TDisplayWindow> OpenHostWindow(unsigned long windowId) = 0;
  // Why a window given by an X11 id cannot be drawn into here; nullptr where it can.
  virtual const char* HostWindowsRefused() const { return nullptr; }
  // The refresh rate of the first display (0 when it reports none), for a host's window.
  virtual int DesktopRefreshRate() = 0;
  virtual std::unique_ptr<TDisplayHint> MakeHint() = 0;

  virtual void ShowPointer(bool show) = 0;
  virtual void SetPointerShape(TPointerShape shape) = 0;
  // The window with the keyboard (its Id), 0 for none of ours.
  virtual uint32_t KeyboardFocus() const = 0;

  // Takes the next event of the queue: waits up to timeoutMs for one (0: only what is there,
  // negative: as long as it takes); false when none came. A lost connection to the display
  // ends the program here (EndOnLostConnection).
  virtual bool NextEvent(TDisplayEvent& event, int timeoutMs) = 0;
};

// How a display system starts, one entry per backend (as a video driver's bootstrap):
// Start brings it up when it is chosen (forced: by ONDARIS_DISPLAY, or for a window given by
// an X11 id, over SDL_VIDEODRIVER), throwing Exception with the user's message when it cannot;
// OverSdl makes the backend for SDL's video already started on the driver of that name
// (SDL_VIDEODRIVER chose it), null where the backend does not run over SDL.
struct TDisplayBootstrap {
  const char* Name; // as ONDARIS_DISPLAY and SDL name it
  std::unique_ptr<TDisplayBackend> (*Start)(bool forced);
  std::unique_ptr<TDisplayBackend> (*OverSdl)();
};
extern const TDisplayBootstrap X11Bootstrap;
extern const TDisplayBootstrap WaylandBootstrap;

// Which display the start takes, from the environment and whether a window given by an X11
// id is to be drawn into: a bootstrap's name, or "" for SDL's own choice (SDL_VIDEODRIVER
// names a driver); forced when it goes over SDL_VIDEODRIVER. Throws Exception for an unknown
// ONDARIS_DISPLAY, and where the display chosen (or any at all) is not set.
struct TDisplayChoice {
  std::string Name;
  bool Forced = false;
  bool operator==(const TDisplayChoice&) const = default;
};
TDisplayChoice ChooseDisplay(bool x11Windows);
// Starts the display chosen (the one start; the loop keeps what it returns).
std::unique_ptr<TDisplayBackend> StartDisplay();
// Only the event queue, for a program without windows (timers, sound reports, tests): no
// outputs, and windows cannot be opened.
std::unique_ptr<TDisplayBackend> StartEventsOnly();

// The display the loop runs on; nullptr before the display or the event queue started.
TDisplayBackend* CurrentDisplay();

// Runs start until it returns true, for up to two seconds while worthTrying: a display that
// was started just before us on a busy machine may not answer yet. The message of the last
// Exception that start threw is kept in error.
bool Retried(const std::function<bool()>& start, std::string& error,
             const std::function<bool()>& worthTrying);

// A window given by an X11 id is to be drawn into: the display is to start on X11. Throws
// Exception when it already runs on a display that cannot.
void RequireX11Windows();

// The loop's queue, from any thread: an event for the handle, and the quit that a termination
// signal (or a box handing on a quit) wakes the loop with. Every backend's NextEvent gives
// them back as Posted and Quit, also what was posted before it started (the queue is SDL's
// event queue, which the events-only start opens too).
void PostToLoop(uint64_t handle, int32_t code);
void PostQuitToLoop();

// The connection to the display went away: nothing can be shown any more. This copy's files
// go the way a close takes them, the loss is said on standard error, and the process ends
// with exit 1. Throws nothing (it runs inside the display library's handlers).
[[noreturn]] void EndOnLostConnection(const char* display) noexcept;

} // namespace od
