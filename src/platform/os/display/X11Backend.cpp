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
