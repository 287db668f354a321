#include "uForms.h"

#include "uErrorBox.h"
#include "uErrors.h"
#include "uForeignWindow.h"
#include "uSystem.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace od {

namespace {
SDL_Window* Sdl(void* w) { return static_cast<SDL_Window*>(w); }

// Whether a window manager runs on the window's X display: one that follows the common
// window-manager conventions names its check window on the root window. Other video
// systems are taken to have one.
bool WindowManagerRunning(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  Display* display = info.info.x11.display;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &left, &data);
  const bool found = status == Success && type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return found;
}
} // namespace

TForm::TForm() { TApplication::Instance().Register(this); }

TForm::~TForm() {
  Destroy();
  TApplication::Instance().Unregister(this);
}

void TForm::Destroy() {
  if (FWindow) {
    SDL_DestroyWindow(Sdl(FWindow)); // a host's window itself stays; only SDL's hold goes
    FWindow = nullptr;
  }
}

void TForm::AttachWindow(void* window, int width, int height) {
  FWindow = window;
  FWidth = width;
  FHeight = height;
}

uint32_t TForm::WindowId() const { return FWindow ? SDL_GetWindowID(Sdl(FWindow)) : 0; }

void TForm::TakeFocus() {
  if (!FWindow) return;
  SDL_RaiseWindow(Sdl(FWindow));
  SDL_SetWindowInputFocus(Sdl(FWindow));
}

std::vector<TDisplayRect> DisplayRects() {
  TApplication::Instance().Initialize();
  std::vector<TDisplayRect> displays;
  const int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds{};
    SDL_DisplayMode mode{};
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    if (SDL_GetDesktopDisplayMode(i, &mode) != 0) mode.refresh_rate = 0;
    displays.push_back({bounds.x, bounds.y, bounds.w, bounds.h, mode.refresh_rate});
  }
  return displays;
}

std::vector<TDisplayRect> ScreenWindows(const std::vector<TDisplayRect>& displays) {
  std::vector<TDisplayRect> windows;
  for (const TDisplayRect& d : displays) {
    if (d.Width <= 0 || d.Height <= 0) continue;
    const bool seen = std::any_of(windows.begin(), windows.end(), [&](const TDisplayRect& o) {
      return o.X == d.X && o.Y == d.Y && o.Width == d.Width && o.Height == d.Height;
    });
    if (!seen) windows.push_back(d);
  }
  return windows;
}

void TForm::ShowFullScreen(const std::string& caption) {
  TApplication::Instance().Initialize();
  SDL_DisplayMode mode{};
  SDL_Rect bounds{};
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || SDL_GetDisplayBounds(0, &bounds) != 0)
    throw Exception(std::string("no display: ") + SDL_GetError());
  ShowFullScreen(caption, TDisplayRect{bounds.x, bounds.y, mode.w, mode.h, mode.refresh_rate});
}

void TForm::ShowFullScreen(const std::string& caption, const TDisplayRect& display) {
  TApplication::Instance().Initialize();
  FWidth = display.Width;
  FHeight = display.Height;
  FRefreshRate = display.RefreshRate;
  FLeft = display.X;
  FTop = display.Y;
  // Made hidden and shown once it has its size: with a window manager it asks to be full
  // screen; without one (a bare X server) a borderless window of the screen's size already is,
  // and the request would only make SDL wait in vain for a manager's answer.
  SDL_Window* window = SDL_CreateWindow(caption.c_str(), FLeft, FTop, FWidth, FHeight,
                                        SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_HIDDEN);
  if (!window) throw Exception(std::string("cannot open the window: ") + SDL_GetError());
  FWindow = window;
  if (WindowManagerRunning(window)) SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_ShowWindow(window);
  SDL_GetWindowSize(window, &FWidth, &FHeight);
  SDL_RaiseWindow(window);
  SDL_SetWindowInputFocus(window);
  // A motion event where the pointer already is is no movement (the window appearing under
  // the pointer reports one): remember where it is now.
  SDL_GetGlobalMouseState(&FLastMouseX, &FLastMouseY);
  const TPixelRows rows = SurfaceRows();
  if (rows.Bits) {
    for (int y = 0; y < rows.Height; ++y) std::fill(rows.Row(y), rows.Row(y) + rows.Width, 0u);
    PresentSurface();
  } else {
    TBitmap black(FWidth, FHeight);
    black.Fill(0);
    Present(black);
  }
  Guarded([this] { FormShow(); });
}

namespace {

// An SDL window over the host's window; its surface has the host window's size now.
SDL_Window* WindowOver(unsigned long windowId) {
  SDL_Window* window = SDL_CreateWindowFrom(reinterpret_cast<void*>(windowId));
  if (!window) throw Exception(std::string("cannot draw into the window: ") + SDL_GetError());
  return window;
}

int DesktopRefreshRate() {
  SDL_DisplayMode mode{};
  return SDL_GetDesktopDisplayMode(0, &mode) == 0 ? mode.refresh_rate : 0;
}

} // namespace

void TForm::ShowInWindow(unsigned long windowId) {
  TApplication::Instance().Initialize();
  FForeign = std::make_unique<TForeignWindow>(windowId);
  if (FForeign->Check() == TForeignWindow::TState::Gone)
    throw Exception("there is no window " + std::to_string(windowId));
  FWidth = FForeign->Width();
  FHeight = FForeign->Height();
  FRefreshRate = DesktopRefreshRate();
  FWindow = WindowOver(windowId);
  FormShow();
}

TForm::TWindowState TForm::CheckWindow(bool& resized) {
  resized = false;
  if (!FForeign) return FWindow ? TWindowState::Visible : TWindowState::Gone;
  const TForeignWindow::TState state = FForeign->Check();
  if (state == TForeignWindow::TState::Gone) return TWindowState::Gone;
  if (FForeign->Width() != FWidth || FForeign->Height() != FHeight) {
    // SDL sizes its surface when it takes the window: take it again at the new size.
    Destroy();
    FWidth = FForeign->Width();
    FHeight = FForeign->Height();
    FWindow = WindowOver(FForeign->WindowId());
    resized = true;
  }
  return state == TForeignWindow::TState::Visible ? TWindowState::Visible : TWindowState::NotVisible;
}

void TForm::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    const std::string& title = TApplication::Instance().Title;
    ShowErrorBox(title.empty() ? "Ondaris" : title, e.what(), FWindow);
  }
}

void TForm::Present(const TBitmap& bitmap) {
  if (!FWindow) return;
  SDL_Surface* surface = SDL_GetWindowSurface(Sdl(FWindow));
  if (!surface) return;
  const int w = std::min(bitmap.Width(), surface->w), h = std::min(bitmap.Height(), surface->h);
  if (w > 0 && h > 0) {
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    auto* dest = static_cast<uint8_t*>(surface->pixels);
    if (surface->format->format == SDL_PIXELFORMAT_RGB888) {
      for (int y = 0; y < h; ++y)
        std::memcpy(dest + static_cast<std::ptrdiff_t>(y) * surface->pitch, bitmap.ScanLine(y), w * 4u);
    } else {
      SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB888, bitmap.ScanLine(0), bitmap.Width() * 4,
                        surface->format->format, dest, surface->pitch);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  }
  SDL_UpdateWindowSurface(Sdl(FWindow));
}

TPixelRows TForm::SurfaceRows() {
  if (!FWindow) return {};
  SDL_Surface* surface = SDL_GetWindowSurface(Sdl(FWindow));
  if (!surface || surface->format->format != SDL_PIXELFORMAT_RGB888 || surface->pitch % 4 != 0) return {};
  if (SDL_MUSTLOCK(surface) && !FSurfaceLocked) {
    if (SDL_LockSurface(surface) != 0) return {};
    FSurfaceLocked = true;
  }
  return {static_cast<uint32_t*>(surface->pixels), surface->w, surface->h, surface->pitch / 4};
}

void TForm::PresentSurface() { PresentSurface({}); }

void TForm::PresentSurface(const std::vector<TPixelRect>& rects) {
  if (!FWindow) return;
  SDL_Surface* surface = SDL_GetWindowSurface(Sdl(FWindow));
  if (surface && FSurfaceLocked) SDL_UnlockSurface(surface);
  FSurfaceLocked = false;
  if (rects.empty()) {
    SDL_UpdateWindowSurface(Sdl(FWindow));
    return;
  }
  static_assert(sizeof(TPixelRect) == sizeof(SDL_Rect) && offsetof(TPixelRect, Height) == offsetof(SDL_Rect, h));
  SDL_UpdateWindowSurfaceRects(Sdl(FWindow), reinterpret_cast<const SDL_Rect*>(rects.data()),
                               static_cast<int>(rects.size()));
}

void TForm::Close() {
  if (FClosing) return;
  bool canClose = true;
  FormCloseQuery(canClose);
  if (!canClose) return;
  FClosing = true;
  FormClose();
  Destroy();
  TApplication& app = TApplication::Instance();
  if (app.MainForm == this) app.Terminate();
}

namespace {

// A termination signal wakes the event loop with a quit message (from the watcher thread;
// pushing an event is safe from any thread).
void PushQuit() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
}

// Our own handlers decide what a signal does; SDL installs none.
void PrepareSdl() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SetTerminationWake(PushQuit);
}

} // namespace

TApplication& TApplication::Instance() {
  static TApplication app;
  return app;
}

namespace {

// The X server went away under us: nothing can be shown any more. This copy's files go the
// way a close takes them, then the process ends (Xlib ends it after this handler anyway).
int OnXConnectionLost(Display*) {
  RemoveCopyFolder();
  const char* display = std::getenv("DISPLAY");
  std::fprintf(stderr, "ondaris: lost the connection to display %s\n", display ? display : "");
  std::_Exit(1);
}

} // namespace

void TApplication::Initialize() {
  if (FInitialized) return;
  // Without a display SDL would fall back to drivers that show nothing to anyone.
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if ((!display || !*display) && (!wayland || !*wayland) && (!driver || !*driver))
    throw Exception("no display: DISPLAY is not set");
  if (display && *display && (!driver || !*driver)) {
    // A named X display that cannot be reached is an error, not a reason to try others.
    Display* probe = XOpenDisplay(display);
    if (!probe) throw Exception(std::string("cannot open display ") + display);
    XCloseDisplay(probe);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  }
  // The window surface goes straight to the X server; SDL's default would route it through
  // OpenGL, which is software rendering on most of these machines and many times slower.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  PrepareSdl();
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    throw Exception(std::string("no display: ") + SDL_GetError());
  XSetIOErrorHandler(OnXConnectionLost);
  FInitialized = FEventsInitialized = true;
}

void TApplication::InitializeEvents() {
  if (FEventsInitialized) return;
  PrepareSdl();
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) throw Exception(std::string("no event queue: ") + SDL_GetError());
  FEventsInitialized = true;
}

void TApplication::EndOnRequest() {
  if (!TerminationRequested() || FTerminated) return;
  // As the form's own close would; a close that is refused cannot hold a signal back.
  if (MainForm) MainForm->Guarded([this] { MainForm->Close(); });
  Terminate();
}

uint32_t TApplication::RegisterEvent(std::function<void()> handler) {
  InitializeEvents();
  const uint32_t type = SDL_RegisterEvents(1);
  if (type == static_cast<uint32_t>(-1)) throw Exception("no more event types");
  FEvents.emplace_back(type, std::move(handler));
  return type;
}

void TApplication::PostEvent(uint32_t type) { PostEvent(type, 0); }

uint32_t TApplication::RegisterCodedEvent(std::function<void(int32_t)> handler) {
  InitializeEvents();
  const uint32_t type = SDL_RegisterEvents(1);
  if (type == static_cast<uint32_t>(-1)) throw Exception("no more event types");
  FCodedEvents.emplace_back(type, std::move(handler));
  return type;
}

void TApplication::PostEvent(uint32_t type, int32_t code) {
  SDL_Event e{};
  e.type = type;
  e.user.code = code;
  SDL_PushEvent(&e);
}

void TApplication::Register(TForm* form) { FForms.push_back(form); }

void TApplication::Unregister(TForm* form) {
  FForms.erase(std::remove(FForms.begin(), FForms.end(), form), FForms.end());
  if (MainForm == form) MainForm = nullptr;
}

void TApplication::ShowCursor(bool show) {
  FCursorCount += show ? 1 : -1;
  if (FInitialized) SDL_ShowCursor(FCursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
}

void TApplication::Dispatch(const void* raw) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  for (std::size_t i = 0; i < FForms.size(); ++i)
    if (FForms[i]->HandleEvent(raw)) return;
  auto formOf = [this](uint32_t windowId) -> TForm* {
    for (TForm* f : FForms)
      if (f->WindowId() == windowId && windowId != 0) return f;
    return nullptr;
  };
  switch (e.type) {
  case SDL_MOUSEMOTION:
    if (TForm* f = formOf(e.motion.windowID)) {
      if (e.motion.x == f->FLastMouseX && e.motion.y == f->FLastMouseY) break;
      f->FLastMouseX = e.motion.x;
      f->FLastMouseY = e.motion.y;
      f->Guarded([&] { f->FormMouseMove(e.motion.x, e.motion.y); });
    }
    break;
  case SDL_MOUSEBUTTONDOWN:
    if (TForm* f = formOf(e.button.windowID)) {
      TMouseButton b = e.button.button == SDL_BUTTON_LEFT    ? TMouseButton::Left
                       : e.button.button == SDL_BUTTON_RIGHT ? TMouseButton::Right
                       : e.button.button == SDL_BUTTON_MIDDLE ? TMouseButton::Middle
                                                              : TMouseButton::Other;
      f->Guarded([&] { f->FormMouseDown(b, e.button.x, e.button.y); });
    }
    break;
  case SDL_KEYDOWN:
    if (TForm* f = formOf(e.key.windowID)) {
      SDL_Keycode k = e.key.keysym.sym;
      int32_t key = (k >= 32 && k < 127) ? static_cast<int32_t>(k)
                    : k == SDLK_ESCAPE  ? vkEscape
                    : k == SDLK_RETURN  ? vkReturn
                                        : vkOther;
      f->Guarded([&] { f->FormKeyDown(key); });
    }
    break;
  case SDL_WINDOWEVENT:
    if (TForm* f = formOf(e.window.windowID)) {
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) f->Guarded([&] { f->FormActivate(); });
      // Uncovered parts (an error box gone from above) show the last picture again.
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED && f->FWindow && SDL_GetWindowSurface(Sdl(f->FWindow)))
        SDL_UpdateWindowSurface(Sdl(f->FWindow));
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) f->Guarded([&] { f->Close(); });
    }
    break;
  case SDL_QUIT:
    if (TerminationRequested()) EndOnRequest();
    else if (MainForm) MainForm->Guarded([this] { MainForm->Close(); });
    break;
  default:
    for (auto& [type, handler] : FEvents)
      if (e.type == type && handler) handler();
    for (auto& [type, handler] : FCodedEvents)
      if (e.type == type && handler) handler(e.user.code);
    break;
  }
}

void TApplication::ProcessMessages() {
  EndOnRequest();
  if (!FEventsInitialized) return;
  SDL_Event e;
  while (!FTerminated && SDL_PollEvent(&e)) Dispatch(&e);
}

void TApplication::Run() {
  Initialize();
  using TClock = std::chrono::steady_clock;
  TClock::time_point due = TClock::now();
  while (!FTerminated) {
    ProcessMessages();
    if (FTerminated) break;
    for (std::size_t i = 0; i < FForms.size(); ++i) FForms[i]->UpdateWindow();
    const bool done = !OnIdle || OnIdle();
    if (FTerminated) break;
    SDL_Event e;
    if (done) {
      if (SDL_WaitEvent(&e)) Dispatch(&e);
      due = TClock::now();
      continue;
    }
    if (PaceHz <= 0) continue;
    // Wait in the queue until the next frame is due; input is handled meanwhile.
    due += std::chrono::nanoseconds(1000000000LL / PaceHz);
    TClock::time_point now = TClock::now();
    if (due < now) due = now;
    while (!FTerminated && now < due) {
      int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count());
      if (SDL_WaitEventTimeout(&e, std::max(ms, 1))) Dispatch(&e);
      now = TClock::now();
    }
  }
}

} // namespace od
