// Application and windows: one event loop on the main thread with an idle handler, forms
// with the events the system names, input in our own words (Input.h), and pictures put on
// windows. Behind it is one display backend (DisplayBackend.h: X11 or Wayland), chosen when
// the display starts and seen only by the os layer.
#pragma once

#include "Input.h"
#include "Pixels.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace od {

class TApplication;
class TForeignWindow;
// A display backend and its windows; only the os layer knows what they are.
class TDisplayBackend;
class TDisplayWindow;
class TDisplayHint;
struct TDisplayEvent;

// Where a display lies on the desktop, its size in pixels, its refresh rate (0 when it reports
// none), and the backend's number for it (never reused; 0 where the backend has none).
struct TDisplayRect {
  int X = 0, Y = 0, Width = 0, Height = 0, RefreshRate = 0;
  uint32_t Id = 0;
  bool operator==(const TDisplayRect&) const = default;
};

// Whether the desktop offers Wayland but no X display that a window given by an X11 id could
// be on: WAYLAND_DISPLAY is set and DISPLAY is not, or ONDARIS_DISPLAY=wayland.
bool WaylandOnlyDesktop();

// The displays of the desktop, the first one first (starts the video system).
std::vector<TDisplayRect> DisplayRects();
// The windows of a run over every display: one per display with an area, but only one for
// displays that show the same part of the desktop (mirrored outputs); the first display's
// first.
std::vector<TDisplayRect> ScreenWindows(const std::vector<TDisplayRect>& displays);

enum class TPointerShape { Arrow, Hand };

// The frame a window manager puts around a window's client area.
struct TFrameSizes {
  int Top = 0, Left = 0, Bottom = 0, Right = 0;
};

class TForm {
public:
  TForm();
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  virtual void FormShow() {}
  virtual void FormActivate() {}
  virtual void FormCloseQuery(bool& canClose) { canClose = true; }
  virtual void FormClose() {}
  virtual void FormKeyDown(int32_t /*key*/) {}
  virtual void FormMouseDown(TMouseButton /*button*/, int /*x*/, int /*y*/) {}
  virtual void FormMouseMove(int /*x*/, int /*y*/) {}
  // The window's client area (or its display's refresh rate) changed: ClientWidth,
  // ClientHeight and RefreshRate are the new ones.
  virtual void FormResize() {}

  // Asks the form to close: FormCloseQuery may refuse; else FormClose runs, the window goes
  // and, for the main form, the application's loop ends.
  void Close();
  // Close has run (the window is gone or going).
  bool Closing() const { return FClosing; }
  // Opens the window (a borderless full-screen window at the desktop's size, black), then
  // runs FormShow; an error there is reported (the error box) and the window stays.
  void ShowFullScreen(const std::string& caption);
  // The same over one display of the desktop.
  void ShowFullScreen(const std::string& caption, const TDisplayRect& display);
  // Raises the window and gives it the keyboard.
  void TakeFocus();
  // Where the window lies on the desktop (its display's corner for a full-screen one).
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  // Opens the form inside a window of another program (given by its X11 window id) at that
  // window's size, then runs FormShow; an error there is raised to the caller, as is a window
  // that is not there or takes input only. The form takes no input from it: the host owns
  // the window.
  void ShowInWindow(unsigned long windowId);
  enum class TWindowState { Visible, NotVisible, Gone };
  // For a form inside another program's window: whether that window is viewable, not (yet
  // or any more), or gone; resized tells that its size changed since the last check (the
  // client size is then the new one).
  TWindowState CheckWindow(bool& resized);
  // Runs an event handler: an error that reaches its top is reported (the error box); work
  // that was cancelled (ECancelled) ends the handler quietly.
  void Guarded(const std::function<void()>& handler);
  // Draws a picture at (0, 0) of the window.
  void Present(const TPixelView& picture);
  // Draws the area of the picture at the same place of the window (the rest stays).
  void PresentArea(const TPixelView& picture, const TRect& area);
  // The window's own pixels, for drawing a frame in place when they are pixel words as ours
  // are (no Bits otherwise, or without a window). Valid until PresentSurface.
  TPixelRows SurfaceRows();
  // Puts what was drawn into SurfaceRows on the screen: all of it, or the rectangles given,
  // which hold every pixel that differs from what the window shows.
  void PresentSurface();
  void PresentSurface(const std::vector<TRect>& rects);
  // Whether rows that SurfaceRows gives after a PresentSurface, when they are other rows than
  // before, hold what the window shows (Wayland's buffers are filled so); else any rows hold
  // what was last drawn in them.
  bool SurfaceShowsTheWindow() const;
  // The requests that have put the window's shared pictures on the screen so far (0 where it
  // has none), for the run's figures.
  uint64_t SurfacePuts() const;
  // The window's own title bar where the display system draws no frame (TDisplayWindow):
  // its height in the client's pixels (0: none), and its picture.
  int TitleBarHeight() const;
  void ShowTitleBar(const TPixelView& picture);
  int ClientWidth() const { return FWidth; }
  int ClientHeight() const { return FHeight; }
  // The display's refresh rate in Hz, 0 when it reports none.
  int RefreshRate() const { return FRefreshRate; }
  // Whether the display system says when the window can take its next frame (Wayland's frame
  // callbacks), and whether it can now: the picture put last has been drawn, and a new one
  // put now is shown at the display's next refresh. The loop wakes when that changes.
  bool PacedByDisplay() const;
  bool FrameWanted() const;
  // The backend's number of the display a full-screen window was opened on (0: none known).
  uint32_t DisplayId() const { return FDisplayId; }
  uint32_t WindowId() const;

protected:
  enum class TWindowKind {
    Dialog, // hidden until ShowWindow; a dialog frame without resizing or maximising
    Box,    // shown at once above every window, modal for its owner, off the task bar
  };
  // Opens a window of the kind with a client area of width x height, centred on the screen.
  void OpenWindow(TWindowKind kind, const std::string& caption, int width, int height,
                  TForm* owner = nullptr);
  // Shows and raises a window opened hidden; hides it again.
  void ShowWindow();
  void HideWindow();
  // The window manager's frame around the client area (none without a manager).
  TFrameSizes FrameSizes() const;
  // Under a window manager, moves a shown window so that its frame, not only its client
  // area, is centred on its display (once the manager has said how large the frame is).
  void CentreFrame();
  // Where the client area lies on the desktop, and the area of the display it is on.
  void ClientOrigin(int& x, int& y) const;
  TRect DisplayArea() const;
  void SetPointer(TPointerShape shape);
  // Releases the window and whatever belongs to it.
  virtual void Destroy();
  // For forms that handle their window's input themselves: every input event is offered
  // here first; returns whether the form took it.
  virtual bool HandleEvent(const TInputEvent& /*event*/) { return false; }
  // Runs whenever the message queue is empty, before the loop waits: the time to paint.
  virtual void UpdateWindow() {}
  TDisplayWindow* Window() const { return FWindow.get(); }

private:
  friend class TApplication;
  friend class THintWindow;
  std::unique_ptr<TForeignWindow> FForeign; // the host's window, for ShowInWindow
  std::unique_ptr<TDisplayWindow> FWindow;  // destroyed first: it draws on the host's window
  int FWidth = 0, FHeight = 0, FRefreshRate = 0;
  uint32_t FDisplayId = 0;
  // Where the pointer was last seen in the window (a motion event there is no movement).
  int FLastMouseX = -1000000, FLastMouseY = -1000000;
  int FLeft = 0, FTop = 0;
  bool FClosing = false;
};

// A small window of its own for a hint, outside the owner's window, that takes no focus.
class THintWindow {
public:
  THintWindow();
  ~THintWindow();
  THintWindow(const THintWindow&) = delete;
  THintWindow& operator=(const THintWindow&) = delete;
  // Shows the picture with its top-left corner at (x, y) of the desktop, on the owner's
  // display; replaces a hint shown before.
  void Show(const TForm& owner, const TPixelView& picture, int x, int y);
  void Hide();

private:
  std::unique_ptr<TDisplayHint> FHint; // made at the first Show, by the display's backend
};

// An event of the application's own, registered for as long as the handle lives: the handler
// is unregistered when the handle goes, so an event still queued then runs nothing. Handles
// are numbered and never reused, and all of them share one event type of the display
// system's queue, so any number may come and go.
// What posts one handle's events: copyable, for a thread that may outlive the handle; once the
// handle has gone, what it posts runs nothing.
class TEventPoster {
public:
  TEventPoster() = default;
  // Posts the event (from any thread); its handler runs on the loop's thread.
  void Post(int32_t code = 0) const;

private:
  friend class TEventHandle;
  explicit TEventPoster(uint64_t id) : FId(id) {}
  uint64_t FId = 0;
};

class TEventHandle {
public:
  TEventHandle() = default;
  ~TEventHandle();
  TEventHandle(TEventHandle&& other) noexcept;
  TEventHandle& operator=(TEventHandle&& other) noexcept;
  TEventHandle(const TEventHandle&) = delete;
  TEventHandle& operator=(const TEventHandle&) = delete;
  explicit operator bool() const { return FId != 0; }
  // Posts the event (from any thread); its handler runs on the loop's thread.
  void Post(int32_t code = 0) const;
  TEventPoster Poster() const { return TEventPoster(FId); }

private:
  friend class TApplication;
  explicit TEventHandle(uint64_t id) : FId(id) {}
  uint64_t FId = 0;
};

// The application: process-wide, used from the main thread only (the event handles' Post
// excepted, which any thread may call).
class TApplication {
public:
  static TApplication& Instance();

  // Starts the video system (once), trying for up to two seconds; throws Exception without a
  // display, and again with the same message at every later call. The display system is
  // Wayland when WAYLAND_DISPLAY is set, else X11 when DISPLAY is; SDL_VIDEODRIVER names
  // another, ONDARIS_DISPLAY=x11|wayland forces one. A window given by an X11 id makes it X11.
  void Initialize();
  // Starts only the event queue (enough for timers, sound reports and tests).
  void InitializeEvents();
  std::string Title;
  TForm* MainForm = nullptr;

  // Runs the message loop until Terminate. Whenever the queue is empty the idle handler runs;
  // it returns the time (nanoseconds of the steady clock) at which it wants to run again, and
  // the loop waits in the queue until then or until an event comes, which it handles before
  // running the handler again (a message posted by another thread is seen within a few
  // milliseconds).
  void Run();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  // Handles the messages that are waiting, then returns.
  void ProcessMessages();
  std::function<uint64_t()> OnIdle;
  // What the idle handler returns to run again at once, or only after the next event.
  static constexpr uint64_t IdleAgainAtOnce = 0;
  static constexpr uint64_t IdleAfterAnEvent = UINT64_MAX;
  // Runs the loop for a modal window until it closes or the program is asked to end (a
  // termination already asked for ends it at once): every event is handled as usual (timers, sound,
  // painting), but input meant for other windows is not theirs: keys go to the modal window, clicks
  // and closes elsewhere are dropped.
  void RunModal(TForm& form);

  // Frames are paced when it is above 0: each window's to its display (PacedByDisplay), or
  // to its display's refresh rate, this rate (Hz) where the display reports none; the idle
  // handler says when the next is due. 0: frames back to back, for measuring.
  int PaceHz = 0;

  // An output of the desktop came, went, or changed its size, scale or rate (DisplayRects
  // says how they are now).
  std::function<void()> OnDisplaysChanged;

  // Counting cursor show/hide: the cursor shows while the count is 0 or more.
  void ShowCursor(bool show);

  // An event of our own whose handler runs on this thread when the event arrives, for as
  // long as the handle lives; the handle's Post posts it (from any thread).
  TEventHandle RegisterEvent(std::function<void()> handler);
  // The same with a number carried from the poster to the handler.
  TEventHandle RegisterCodedEvent(std::function<void(int32_t code)> handler);

  // Reports an error that reached the top of a handler: through OnError (the error box),
  // else to the log. owner is the form it belongs to, or nullptr.
  void ReportError(const std::string& message, TForm* owner);
  std::function<void(const std::string& title, const std::string& message, TForm* owner)> OnError;
  // The form whose window has the keyboard, or nullptr.
  TForm* FocusedForm() const;

  // After a termination signal: closes the main form as its own close would and ends the
  // loop. The loop calls it; modes without a loop may too.
  void EndOnRequest();

  void Register(TForm* form);
  void Unregister(TForm* form);

private:
  friend class TEventHandle;
  friend TDisplayBackend* CurrentDisplay();
  TApplication();
  ~TApplication();
  void Unregister(uint64_t handle);
  // Handles one event of the display's queue.
  void Dispatch(const TDisplayEvent& event, TForm* modal = nullptr);
  void DispatchInput(const TInputEvent& event, TForm* modal);
  TForm* FormOf(uint32_t windowId) const;
  // The display the loop runs on: only the event queue until Initialize.
  std::unique_ptr<TDisplayBackend> FDisplay;
  bool FInitialized = false;
  bool FEventsInitialized = false;
  std::string FInitializeError; // why the video system could not be started
  bool FTerminated = false;
  int FCursorCount = 0;
  std::vector<TForm*> FForms;
  std::vector<std::pair<uint64_t, std::function<void(int32_t)>>> FEvents;
  uint64_t FLastHandle = 0; // the number of the handle registered last
};

} // namespace od
