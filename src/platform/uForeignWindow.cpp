#include "uForeignWindow.h"

#include "uErrors.h"
#include "uForms.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <atomic>
#include <cstring>

namespace od {

namespace {

// An X error (such as a window that no longer exists) must not end the process, which is
// what Xlib's default handler does.
std::atomic<int> LastXError{0};
int RecordXError(Display*, XErrorEvent* e) {
  LastXError = e->error_code;
  return 0;
}

} // namespace

TForeignWindow::TForeignWindow(unsigned long windowId) : FWindowId(windowId) {
  XSetErrorHandler(RecordXError);
  FDisplay = XOpenDisplay(nullptr);
  if (!FDisplay) throw Exception("cannot open display " + std::string(XDisplayName(nullptr)));
  // Learn of exposure and of the window going away; SDL selects nothing on it.
  LastXError = 0;
  XSelectInput(static_cast<Display*>(FDisplay), windowId, ExposureMask | StructureNotifyMask);
  XSync(static_cast<Display*>(FDisplay), False);
}

unsigned long TForeignWindow::RootWindowId() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) throw Exception("cannot open display " + std::string(XDisplayName(nullptr)));
  const unsigned long root = DefaultRootWindow(dpy);
  XCloseDisplay(dpy);
  return root;
}

TForeignWindow::~TForeignWindow() {
  if (FDisplay) XCloseDisplay(static_cast<Display*>(FDisplay));
}

TForeignWindow::TState TForeignWindow::Check() {
  auto* dpy = static_cast<Display*>(FDisplay);
  LastXError = 0;
  XWindowAttributes attrs;
  const Status ok = XGetWindowAttributes(dpy, FWindowId, &attrs);
  XSync(dpy, False);
  if (!ok || LastXError != 0) return TState::Gone;
  FWidth = attrs.width;
  FHeight = attrs.height;
  return attrs.map_state == IsViewable ? TState::Visible : TState::NotVisible;
}

bool TForeignWindow::Present(const TBitmap& bitmap) {
  TApplication::Instance().Initialize();
  LastXError = 0;
  SDL_Window* window = SDL_CreateWindowFrom(reinterpret_cast<void*>(FWindowId));
  if (!window || LastXError != 0) {
    if (window) SDL_DestroyWindow(window);
    return false;
  }
  bool drawn = false;
  if (SDL_Surface* surface = SDL_GetWindowSurface(window)) {
    const int w = std::min(bitmap.Width(), surface->w), h = std::min(bitmap.Height(), surface->h);
    if (w > 0 && h > 0) {
      if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
      SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB888, bitmap.ScanLine(0), bitmap.Width() * 4,
                        surface->format->format, surface->pixels, surface->pitch);
      if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    }
    drawn = SDL_UpdateWindowSurface(window) == 0 && LastXError == 0;
  }
  SDL_DestroyWindow(window); // a foreign window itself stays; only SDL's hold on it goes
  return drawn;
}

} // namespace od
