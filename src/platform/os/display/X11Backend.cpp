// The X11 backend: SDL's X11 driver for the windows and input, with what it cannot do itself
// from X11.h: the full-screen windows' pictures in the server's shared memory, hint windows
// of their own, the window-manager probe, dialog frame hints, and the error handlers with
// the lost-connection path.
#include "DisplayBackend.h"
#include "Errors.h"
#include "SdlBackend.h"
#include "X11.h"

#include <SDL.h>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace od {

namespace {

// ONDARIS_SHM=0 keeps a full-screen window on the display system's own surface.
bool SharedPicturesWanted() {
  const char* shm = std::getenv("ONDARIS_SHM");
  return !shm || std::string_view(shm) != "0";
}

// ONDARIS_REFRESH=HZ[,HZ...]: the refresh rates of the displays in their order, over what the
// server says (a virtual server such as Xvfb says none); the last one given stands for the
// displays after it. Rates outside 1..1000 are not taken.
int RefreshOverride(std::size_t display) {
  const char* rates = std::getenv("ONDARIS_REFRESH");
  if (!rates || !*rates) return 0;
  int rate = 0;
  std::size_t index = 0;
  for (const char* p = rates; *p && index <= display; ++index) {
    char* end = nullptr;
    const long hz = std::strtol(p, &end, 10);
    if (end == p) return 0;
    rate = hz >= 1 && hz <= 1000 ? static_cast<int>(hz) : 0;
    p = *end == ',' ? end + 1 : end;
    if (*end != ',') break;
  }
  return rate;
}

class TX11Window : public TSdlWindow {
public:
  using TSdlWindow::TSdlWindow;

  TPixelRows Rows(int waitMs) override {
    // Frames wait for the server to give back the picture on the screen (one picture's
    // memory); only a server slower than the wait gets the other one drawn meanwhile.
    return FShm ? FShm->Rows(waitMs) : TSdlWindow::Rows(waitMs);
  }
  void Put(const std::vector<TRect>& rects) override {
    if (FShm)
      FShm->Put(rects, true);
    else
      TSdlWindow::Put(rects);
  }
  bool Upload(const TPixelView& picture, const TRect& area, int waitMs) override {
    if (!FShm) return TSdlWindow::Upload(picture, area, waitMs);
    const TPixelRows rows = FShm->Rows(waitMs);
    const TRect r = Intersect(
        area, Intersect({0, 0, picture.Width, picture.Height}, {0, 0, rows.Width, rows.Height}));
    if (r.Empty() || !picture.Bits) return true;
    for (int y = r.Top; y < r.Bottom; ++y)
      std::memcpy(rows.Row(y) + r.Left, picture.Row(y) + r.Left,
                  static_cast<std::size_t>(r.Width()) * 4);
    FShm->Put({r});
    return true;
  }
  uint64_t Puts() const override { return FShm ? FShm->Puts() : 0; }
  void ShowBlack() override {
    // New shared memory is all zero, black already: written only by the first frame, it takes
    // no memory of ours until then.
    if (FShm)
      FShm->Put({});
    else
      TSdlWindow::ShowBlack();
  }
  void ShowAgain() override {
    if (FShm)
      FShm->PutAgain();
    else
      TSdlWindow::ShowAgain();
  }
  void CentreFrame() override {
    if (x11::WindowManagerRunning(Sdl())) TSdlWindow::CentreFrame();
  }

protected:
  void FullScreenShown() override {
    if (SharedPicturesWanted()) FShm = x11::TShmPresenter::For(Sdl(), Width(), Height());
  }

private:
  // A full-screen window's pictures in the server's shared memory, where that works; else
  // SDL's surface. Destroyed before the window it draws on.
  std::unique_ptr<x11::TShmPresenter> FShm;
};

class TX11Hint : public TDisplayHint {
public:
  void Show(TDisplayWindow& owner, const TPixelView& picture, int x, int y) override {
    // The windows of a backend are all of its own kind.
    FHint.Show(static_cast<TSdlWindow&>(owner).Sdl(), picture, x, y);
  }
  void Hide() override { FHint.Hide(); }

private:
  x11::THintWindow FHint;
};

class TX11Backend : public TSdlBackend {
public:
  // SDL may have set its own error handlers as it started: ours go over them.
  TX11Backend() { x11::InstallHandlers(); }

  std::unique_ptr<TDisplayHint> MakeHint() override { return std::make_unique<TX11Hint>(); }
  // Frames are paced to the displays' rates: those the environment gives go over the server's.
  std::vector<TDisplayRect> Displays() override {
    std::vector<TDisplayRect> displays = TSdlBackend::Displays();
    for (std::size_t i = 0; i < displays.size(); ++i)
      if (const int rate = RefreshOverride(i); rate > 0) displays[i].RefreshRate = rate;
    return displays;
  }
  TDisplayRect FirstDisplay() override {
    TDisplayRect first = TSdlBackend::FirstDisplay();
    if (const int rate = RefreshOverride(0); rate > 0) first.RefreshRate = rate;
    return first;
  }
  int DesktopRefreshRate() override {
    const int rate = RefreshOverride(0);
    return rate > 0 ? rate : TSdlBackend::DesktopRefreshRate();
  }

protected:
  std::unique_ptr<TSdlWindow> Wrap(SDL_Window* window, int width, int height) override {
    return std::make_unique<TX11Window>(window, width, height);
  }
  bool AsksForFullScreen(TSdlWindow& window) override {
    return x11::WindowManagerRunning(window.Sdl());
  }
  void BeforeWindow(TDisplayWindowKind kind) override {
    if (kind == TDisplayWindowKind::Dialog)
      SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE_DIALOG");
  }
  void AfterWindow(TDisplayWindowKind kind) override {
    if (kind == TDisplayWindowKind::Dialog) SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "");
  }
  void DialogMade(TSdlWindow& window) override { x11::SetDialogFrame(window.Sdl()); }
};

std::unique_ptr<TDisplayBackend> StartX11(bool forced) {
  // A named X display that cannot be reached is an error, not a reason to try others; tried
  // again only while a server is there to answer (a local display's socket exists).
  std::string error;
  if (!Retried([] { return x11::Open(), true; }, error, [] { return x11::ServerMayAnswer(); }))
    throw Exception(error);
  StartSdlVideo(X11Bootstrap.Name, forced, "");
  return std::make_unique<TX11Backend>();
}

std::unique_ptr<TDisplayBackend> X11OverSdl() {
  return std::make_unique<TX11Backend>();
}

} // namespace

const TDisplayBootstrap X11Bootstrap{"x11", StartX11, X11OverSdl};

} // namespace od
