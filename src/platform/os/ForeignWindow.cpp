#include "ForeignWindow.h"

#include "Display.h"
#include "X11.h"

#include <SDL.h>

namespace od {

TForeignWindow::TForeignWindow(unsigned long windowId) : FWindowId(windowId) {
  RequireX11Windows(); // the display system draws into it only on X11
  x11::Watch(windowId);
}

TForeignWindow::~TForeignWindow() {
  x11::Unwatch(FWindowId);
}

unsigned long TForeignWindow::RootWindowId() {
  return x11::RootWindowId();
}

TForeignWindow::TState TForeignWindow::Check() {
  bool viewable = false;
  if (!x11::WindowAttributes(FWindowId, FWidth, FHeight, viewable)) return TState::Gone;
  return viewable ? TState::Visible : TState::NotVisible;
}

bool TForeignWindow::Present(const TPixelView& picture) {
  x11::TakeErrors();
  SDL_Window* window = SDL_CreateWindowFrom(reinterpret_cast<void*>(FWindowId));
  if (!window || x11::TakeErrors() != 0) {
    if (window) SDL_DestroyWindow(window);
    return false;
  }
  const TRect all{0, 0, picture.Width, picture.Height};
  const bool drawn = UploadPicture(window, picture, all) && x11::TakeErrors() == 0;
  SDL_DestroyWindow(window); // a foreign window itself stays; only SDL's hold on it goes
  return drawn;
}

} // namespace od
