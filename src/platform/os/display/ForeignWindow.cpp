#include "ForeignWindow.h"

#include "DisplayBackend.h"
#include "Errors.h"
#include "X11.h"

namespace od {

TForeignWindow::TForeignWindow(unsigned long windowId) : FWindowId(windowId) {
  RequireX11Windows(); // the display is to start on X11, the only one that draws into it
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
  if (!x11::WindowAttributes(FWindowId, FWidth, FHeight, viewable, FInputOnly)) return TState::Gone;
  return viewable ? TState::Visible : TState::NotVisible;
}

bool TForeignWindow::Present(const TPixelView& picture) {
  TDisplayBackend* display = CurrentDisplay();
  if (!display) return false;
  x11::TakeErrors();
  std::unique_ptr<TDisplayWindow> window;
  try {
    window = display->OpenHostWindow(FWindowId);
  } catch (const Exception&) {
    return false; // the window went, or cannot be drawn into: as the result says
  }
  if (x11::TakeErrors() != 0) return false;
  const TRect all{0, 0, picture.Width, picture.Height};
  return window->Upload(picture, all, 0) && x11::TakeErrors() == 0;
}

} // namespace od
