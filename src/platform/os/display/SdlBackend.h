// Inside the os layer: the display backend over SDL2's video, written once for every driver
// SDL runs on: its windows and their surfaces, its displays, its queue and the one mapping of
// its input to ours. SDL's drivers other than X11 and Wayland (its window-less one, for
// tests) use it as it is; the X11 and Wayland backends build on it, each adding what the
// driver cannot do itself.
#pragma once

#include "DisplayBackend.h"

#include <string>

struct SDL_Window;
union SDL_Event;

namespace od {

// The input event of an event of the display system; Kind None for anything else.
TInputEvent TranslateInput(const SDL_Event& event);

// An SDL window: the driver's surface and what SDL does alike on every driver.
class TSdlWindow : public TDisplayWindow {
public:
  // Takes the window (destroyed with the object; a host's window itself stays).
  TSdlWindow(SDL_Window* window, int width, int height);
  ~TSdlWindow() override;

  SDL_Window* Sdl() const { return FWindow; }
  uint32_t Id() const override { return FId; }
  void ShowFullScreen(int& pointerX, int& pointerY) override;
  void Show() override;
  void Hide() override;
  void TakeFocus() override;
  TPixelRows Rows(int waitMs) override;
  void Put(const std::vector<TRect>& rects) override;
  bool Upload(const TPixelView& picture, const TRect& area, int waitMs) override;
  bool RowsShowTheWindow() const override { return false; }
  uint64_t Puts() const override { return 0; }
  void ShowBlack() override;
  void ShowAgain() override;
  TFrameSizes FrameSizes() const override;
  void CentreFrame() override;
  void ClientOrigin(int& x, int& y) const override;
  TRect DisplayArea() const override;

protected:
  // After ShowFullScreen has shown the window and learnt its size.
  virtual void FullScreenShown() {}

private:
  SDL_Window* FWindow;
  uint32_t FId;
  bool FSurfaceLocked = false;
};

// The backend over SDL's video on whatever driver it started.
class TSdlBackend : public TDisplayBackend {
public:
  TSdlBackend() = default;
  std::vector<TDisplayRect> Displays() override;
  TDisplayRect FirstDisplay() override;
  std::unique_ptr<TDisplayWindow> OpenFullScreen(const std::string& caption,
                                                 const TDisplayRect& display) override;
  std::unique_ptr<TDisplayWindow> OpenWindow(TDisplayWindowKind kind, const std::string& caption,
                                             int width, int height, TDisplayWindow* owner) override;
  std::unique_ptr<TDisplayWindow> OpenHostWindow(unsigned long windowId) override;
  int DesktopRefreshRate() override;
  std::unique_ptr<TDisplayHint> MakeHint() override;
  void ShowPointer(bool show) override;
  void SetPointerShape(TPointerShape shape) override;
  uint32_t KeyboardFocus() const override;
  bool NextEvent(TDisplayEvent& event, int timeoutMs) override;

protected:
  // The backend's window object over an SDL window of width x height (its size asked for).
  virtual std::unique_ptr<TSdlWindow> Wrap(SDL_Window* window, int width, int height);
  // Whether a full-screen window asks the window manager for full screen; without a manager
  // a borderless window of the display's size already is, and the request would only make
  // SDL wait in vain for an answer.
  virtual bool AsksForFullScreen(TSdlWindow& /*window*/) { return true; }
  // Around the making of a window of the kind; after a dialog was made (hidden), and after a
  // box was shown.
  virtual void BeforeWindow(TDisplayWindowKind /*kind*/) {}
  virtual void AfterWindow(TDisplayWindowKind /*kind*/) {}
  virtual void DialogMade(TSdlWindow& /*window*/) {}
  virtual void BoxShown(TSdlWindow& /*window*/, int /*width*/, int /*height*/) {}
  // An event of SDL's queue into ours.
  virtual void Translate(const SDL_Event& sdl, TDisplayEvent& event);
};

// Starts SDL's video and events on the driver named (empty: SDL's own choice, which
// SDL_VIDEODRIVER sets), named over SDL_VIDEODRIVER when forced, trying for up to two seconds;
// throws Exception with failure (or SDL's message when failure is empty) when it cannot.
void StartSdlVideo(const std::string& driver, bool forced, const std::string& failure);
// The driver SDL's video runs on.
std::string SdlVideoDriver();
// Starts SDL's event queue alone (our posted events, the quit a signal wakes the loop with),
// for a backend with a display connection of its own; throws Exception when it cannot.
void StartSdlEvents();
// For such a backend, which waits outside SDL's queue: wake is called after every event
// posted to the queue (from any thread, a signal's watcher too). Set before it waits.
void SetLoopWake(void (*wake)());
// Takes one posted event or quit from SDL's queue, without pumping a display system's events
// in; false when there is none.
bool NextPosted(TDisplayEvent& event);

} // namespace od
