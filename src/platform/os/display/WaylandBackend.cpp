// The Wayland backend: SDL's Wayland driver for the windows and input, with what it cannot do
// itself from Wayland.h: shared-memory buffers of our own for every window (SDL has no window
// surface there without OpenGL), hints as subsurfaces of their owner, the fixed size that
// makes a dialog float, the pointer's place learnt when it enters, and a lost compositor told
// apart from a quit.
#include "DisplayBackend.h"
#include "Errors.h"
#include "SdlBackend.h"
#include "Wayland.h"

#include <SDL.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace od {

namespace {

// A Wayland window of a fixed size says that size again once it has its role, before its
// first picture: the compositor then lets it float at that size rather than tiling it.
void KeepSize(SDL_Window* window, int width, int height) {
  SDL_SetWindowMinimumSize(window, width, height);
  SDL_SetWindowMaximumSize(window, width, height);
}

class TWaylandWindow;
// The windows open now, to find them by the ids of their events. Main thread only.
std::vector<TWaylandWindow*> OpenWindows;

class TWaylandWindow : public TSdlWindow {
public:
  TWaylandWindow(SDL_Window* window, int width, int height) : TSdlWindow(window, width, height) {
    OpenWindows.push_back(this);
  }
  ~TWaylandWindow() override {
    OpenWindows.erase(std::remove(OpenWindows.begin(), OpenWindows.end(), this), OpenWindows.end());
    wayland::Forget(Sdl()); // its buffers and hint, before the window goes
  }

  void Show() override {
    SDL_ShowWindow(Sdl());
    KeepSize(Sdl(), Width(), Height());
    wayland::ShowDrawn(Sdl());
    SDL_RaiseWindow(Sdl());
  }
  TPixelRows Rows(int /*waitMs*/) override {
    int w = 0, h = 0;
    SDL_GetWindowSize(Sdl(), &w, &h);
    return wayland::WindowRows(Sdl(), w, h);
  }
  void Put(const std::vector<TRect>& rects) override { wayland::ShowRows(Sdl(), rects); }
  bool Upload(const TPixelView& picture, const TRect& area, int waitMs) override {
    const TPixelRows rows = Rows(waitMs);
    if (!rows.Bits) return false;
    const int w = rows.Width, h = rows.Height;
    const TRect r = Intersect(area, Intersect({0, 0, picture.Width, picture.Height}, {0, 0, w, h}));
    if (!r.Empty() && picture.Bits)
      for (int y = r.Top; y < r.Bottom; ++y)
        std::memcpy(rows.Row(y) + r.Left, picture.Row(y) + r.Left,
                    static_cast<std::size_t>(r.Width()) * 4);
    if (area.Left <= 0 && area.Top <= 0 && area.Right >= w && area.Bottom >= h)
      wayland::ShowRows(Sdl(), {});
    else if (!r.Empty())
      wayland::ShowRows(Sdl(), {r});
    return true;
  }
  // The buffers are filled with what the window shows (Wayland.h).
  bool RowsShowTheWindow() const override { return true; }
  // The compositor keeps the picture itself.
  void ShowAgain() override {}
  // The compositor places windows, and SDL's driver reports no frame: waiting for one only
  // kept the dialog's first picture back by half a second.
  void CentreFrame() override {}

  // A window learns where the pointer is only when it enters: the motion of a full-screen
  // window's first entry is where the pointer already was, no movement.
  bool AwaitEntry = false, EntryMotion = false;

protected:
  void FullScreenShown() override { AwaitEntry = true; }
};

TWaylandWindow* Find(uint32_t id) {
  for (TWaylandWindow* w : OpenWindows)
    if (w->Id() == id) return w;
  return nullptr;
}

class TWaylandHint : public TDisplayHint {
public:
  void Show(TDisplayWindow& owner, const TPixelView& picture, int x, int y) override {
    // A Wayland hint lies over its owner, placed from the owner's client corner. The windows
    // of a backend are all of its own kind.
    int ox = 0, oy = 0;
    owner.ClientOrigin(ox, oy);
    FHint.Show(static_cast<TSdlWindow&>(owner).Sdl(), picture, x - ox, y - oy);
  }
  void Hide() override { FHint.Hide(); }

private:
  wayland::THintWindow FHint;
};

class TWaylandBackend : public TSdlBackend {
public:
  std::unique_ptr<TDisplayWindow> OpenHostWindow(unsigned long /*windowId*/) override {
    throw Exception(HostWindowsRefused());
  }
  const char* HostWindowsRefused() const override {
    return "drawing into an X11 window needs X11; the display runs on Wayland";
  }
  std::unique_ptr<TDisplayHint> MakeHint() override { return std::make_unique<TWaylandHint>(); }

protected:
  std::unique_ptr<TSdlWindow> Wrap(SDL_Window* window, int width, int height) override {
    return std::make_unique<TWaylandWindow>(window, width, height);
  }
  // A compositor always manages windows: full screen is asked of it on the display the window
  // lies on (TSdlBackend's way). A box keeps its size, and its owner (modal for) keeps it
  // above; a window of a fixed size is a dialog to the compositor.
  void BoxShown(TSdlWindow& window, int width, int height) override {
    KeepSize(window.Sdl(), width, height);
  }
  void Translate(const SDL_Event& e, TDisplayEvent& event) override {
    // The display system reports a lost compositor as a quit; it is no close.
    if (e.type == SDL_QUIT && wayland::ConnectionLost()) {
      const char* name = std::getenv("WAYLAND_DISPLAY");
      EndOnLostConnection(name && *name ? name : "wayland-0");
    }
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_ENTER)
      if (TWaylandWindow* w = Find(e.window.windowID); w && w->AwaitEntry) {
        w->AwaitEntry = false;
        w->EntryMotion = true;
      }
    TSdlBackend::Translate(e, event);
    if (event.Kind == TDisplayEvent::TKind::Input && event.Input.Kind == TInputKind::MouseMove)
      if (TWaylandWindow* w = Find(event.Input.WindowId); w && w->EntryMotion) {
        w->EntryMotion = false;
        event.Kind = TDisplayEvent::TKind::PointerFound;
      }
  }
};

std::unique_ptr<TDisplayBackend> StartWayland(bool forced) {
  // A saver holds no idle inhibitor: the desktop's idle watcher goes on to lock or blank the
  // screen while it runs.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  StartSdlVideo(WaylandBootstrap.Name, forced,
                std::string("no display: cannot reach Wayland display ") +
                    std::getenv("WAYLAND_DISPLAY"));
  return std::make_unique<TWaylandBackend>();
}

std::unique_ptr<TDisplayBackend> WaylandOverSdl() {
  return std::make_unique<TWaylandBackend>();
}

} // namespace

const TDisplayBootstrap WaylandBootstrap{"wayland", StartWayland, WaylandOverSdl};

} // namespace od
