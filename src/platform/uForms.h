// Application and windows over SDL2: one event loop on the main thread with an idle handler,
// forms with the events the system names, input converted to our own types, and presenting
// a TBitmap on a window.
#pragma once

#include "uBitmap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace od {

enum class TMouseButton { Left, Right, Middle, Other };

// Keys as the platform-neutral codes of the forms: the character for printable keys, else
// one of these.
enum TKeyCode : int32_t { vkEscape = 27, vkReturn = 13, vkOther = 0x10000 };

class TApplication;
class TForeignWindow;

// Where a display lies on the desktop, and its refresh rate (0 when it reports none).
struct TDisplayRect {
  int X = 0, Y = 0, Width = 0, Height = 0, RefreshRate = 0;
  bool operator==(const TDisplayRect&) const = default;
};

// The displays of the desktop, the first one first (starts the video system).
std::vector<TDisplayRect> DisplayRects();
// The windows of a run over every display: one per display with an area, but only one for
// displays that show the same part of the desktop (mirrored outputs); the first display's
// first.
std::vector<TDisplayRect> ScreenWindows(const std::vector<TDisplayRect>& displays);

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

  // Asks the form to close: FormCloseQuery may refuse; else FormClose runs, the window goes
  // and, for the main form, the application's loop ends.
  void Close();
  // Opens the window (a borderless full-screen window at the desktop's size, black), then
  // runs FormShow; an error there is shown in the error box and the window stays.
  void ShowFullScreen(const std::string& caption);
  // The same over one display of the desktop.
  void ShowFullScreen(const std::string& caption, const TDisplayRect& display);
  // Raises the window and gives it the keyboard.
  void TakeFocus();
  // Where the window lies on the desktop (its display's corner for a full-screen one).
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  // Opens the form inside a window of another program (given by its X11 window id) at that
  // window's size, then runs FormShow; an error there is raised to the caller. The form
  // takes no input from it: the host owns the window.
  void ShowInWindow(unsigned long windowId);
  enum class TWindowState { Visible, NotVisible, Gone };
  // For a form inside another program's window: whether that window is viewable, not (yet
  // or any more), or gone; resized tells that its size changed since the last check (the
  // client size is then the new one).
  TWindowState CheckWindow(bool& resized);
  // Runs an event handler: an error that reaches its top goes to the error box.
  void Guarded(const std::function<void()>& handler);
  // Draws a bitmap at (0, 0) of the window.
  void Present(const TBitmap& bitmap);
  // The window's own pixels, for drawing a frame in place when they are pixel words as ours
  // are (no Bits otherwise, or without a window). Valid until PresentSurface.
  TPixelRows SurfaceRows();
  // Puts what was drawn into SurfaceRows on the screen: all of it, or the rectangles given.
  void PresentSurface();
  void PresentSurface(const std::vector<TPixelRect>& rects);
  int ClientWidth() const { return FWidth; }
  int ClientHeight() const { return FHeight; }
  // The display's refresh rate in Hz, 0 when it reports none.
  int RefreshRate() const { return FRefreshRate; }
  uint32_t WindowId() const;

  int Tag = 0;
  // Close has run (the window is gone or going).
  bool Closing() const { return FClosing; }

protected:
  // Releases the window and whatever belongs to it.
  virtual void Destroy();
  // For forms that handle their window's input themselves: each message is offered here
  // first (an SDL_Event); returns whether the form took it.
  virtual bool HandleEvent(const void* /*event*/) { return false; }
  // Runs whenever the message queue is empty, before the loop waits: the time to paint.
  virtual void UpdateWindow() {}
  void AttachWindow(void* window, int width, int height);
  void* Window() const { return FWindow; }

private:
  friend class TApplication;
  void* FWindow = nullptr; // SDL_Window
  std::unique_ptr<TForeignWindow> FForeign; // the host's window, for ShowInWindow
  int FWidth = 0, FHeight = 0, FRefreshRate = 0;
  int FLastMouseX = -1000000, FLastMouseY = -1000000;
  int FLeft = 0, FTop = 0;
  bool FClosing = false;
  bool FSurfaceLocked = false;
};

class TApplication {
public:
  static TApplication& Instance();

  // Starts the video system (once); throws Exception without a display.
  void Initialize();
  // Starts only the event queue (enough for timers, sound reports and tests).
  void InitializeEvents();
  std::string Title;
  TForm* MainForm = nullptr;

  // Runs the message loop until Terminate. Between messages the idle handler runs; it
  // returns true when done, so the loop waits for the next message before calling it again.
  void Run();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  // Handles the messages that are waiting, then returns.
  void ProcessMessages();
  std::function<bool()> OnIdle;

  // Frames are paced to this rate (Hz) when it is above 0: the loop waits in the message
  // queue, still handling input, until the next frame is due.
  int PaceHz = 0;

  // Counting cursor show/hide: the cursor shows while the count is 0 or more.
  void ShowCursor(bool show);

  // An event type of our own whose handler runs on this thread when the event arrives;
  // PostEvent may be called from any thread.
  uint32_t RegisterEvent(std::function<void()> handler);
  static void PostEvent(uint32_t type);
  // The same with a number carried from the poster to the handler.
  uint32_t RegisterCodedEvent(std::function<void(int32_t code)> handler);
  static void PostEvent(uint32_t type, int32_t code);

  // After a termination signal: closes the main form as its own close would and ends the
  // loop. The loop calls it; modes without a loop may too.
  void EndOnRequest();

  void Register(TForm* form);
  void Unregister(TForm* form);

private:
  TApplication() = default;
  void Dispatch(const void* event);
  bool FInitialized = false;
  bool FEventsInitialized = false;
  bool FTerminated = false;
  int FCursorCount = 0;
  std::vector<TForm*> FForms;
  std::vector<std::pair<uint32_t, std::function<void()>>> FEvents;
  std::vector<std::pair<uint32_t, std::function<void(int32_t)>>> FCodedEvents;
};

} // namespace od
