#include "Application.h"

#include "Display.h"
#include "Errors.h"
#include "ForeignWindow.h"
#include "Log.h"
#include "System.h"
#include "Wayland.h"
#include "X11.h"

#include <SDL.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace od {

namespace {
SDL_Window* Sdl(TNativeWindow* w) {
  return reinterpret_cast<SDL_Window*>(w);
}
TNativeWindow* Native(SDL_Window* w) {
  return reinterpret_cast<TNativeWindow*>(w);
}

// The display system the video system was started on; set once by TApplication::Initialize.
enum class TBackend { None, X11, Wayland, Other };
TBackend Backend = TBackend::None;
// A window given by an X11 id is to be drawn into.
bool X11WindowsWanted = false;
// The full-screen run has hidden the pointer (once, however many displays it covers; its
// close shows it again).
bool PointerHiddenForRun = false;

TShiftState ModifierState() {
  const SDL_Keymod mod = SDL_GetModState();
  TShiftState s = 0;
  if (mod & KMOD_SHIFT) s |= ssShift;
  if (mod & KMOD_CTRL) s |= ssCtrl;
  if (mod & KMOD_ALT) s |= ssAlt;
  return s;
}

TShiftState ButtonState(uint32_t buttons) {
  TShiftState s = ModifierState();
  if (buttons & SDL_BUTTON_LMASK) s |= ssLeft;
  if (buttons & SDL_BUTTON_RMASK) s |= ssRight;
  if (buttons & SDL_BUTTON_MMASK) s |= ssMiddle;
  return s;
}

TMouseButton ButtonOf(uint8_t button) {
  switch (button) {
  case SDL_BUTTON_LEFT:
    return TMouseButton::Left;
  case SDL_BUTTON_RIGHT:
    return TMouseButton::Right;
  case SDL_BUTTON_MIDDLE:
    return TMouseButton::Middle;
  default:
    return TMouseButton::Other;
  }
}

int32_t KeyOf(SDL_Keycode k) {
  switch (k) {
  case SDLK_TAB:
    return vkTab;
  case SDLK_LEFT:
    return vkLeft;
  case SDLK_RIGHT:
    return vkRight;
  case SDLK_UP:
    return vkUp;
  case SDLK_DOWN:
    return vkDown;
  case SDLK_HOME:
    return vkHome;
  case SDLK_END:
    return vkEnd;
  case SDLK_RETURN:
  case SDLK_KP_ENTER:
    return vkReturn;
  case SDLK_ESCAPE:
    return vkEscape;
  default:
    return (k >= 32 && k < 127) ? static_cast<int32_t>(k) : vkOther;
  }
}
} // namespace

TInputEvent TranslateInput(const SDL_Event& e) {
  TInputEvent in;
  switch (e.type) {
  case SDL_MOUSEMOTION:
    in.Kind = TInputKind::MouseMove;
    in.WindowId = e.motion.windowID;
    in.X = e.motion.x;
    in.Y = e.motion.y;
    in.Shift = ButtonState(e.motion.state);
    break;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
    in.Kind = e.type == SDL_MOUSEBUTTONDOWN ? TInputKind::MouseDown : TInputKind::MouseUp;
    in.WindowId = e.button.windowID;
    in.X = e.button.x;
    in.Y = e.button.y;
    in.Button = ButtonOf(e.button.button);
    in.Clicks = e.button.clicks;
    in.Shift = ButtonState(SDL_GetMouseState(nullptr, nullptr));
    break;
  case SDL_KEYDOWN:
  case SDL_KEYUP:
    in.Kind = e.type == SDL_KEYDOWN ? TInputKind::KeyDown : TInputKind::KeyUp;
    in.WindowId = e.key.windowID;
    in.Key = KeyOf(e.key.keysym.sym);
    in.Shift = ModifierState();
    break;
  case SDL_TEXTINPUT:
    in.Kind = TInputKind::Text;
    in.WindowId = e.text.windowID;
    in.Shift = ModifierState();
    static_assert(sizeof in.Text >= sizeof e.text.text);
    std::memcpy(in.Text, e.text.text, sizeof e.text.text);
    in.Text[sizeof in.Text - 1] = '\0';
    break;
  case SDL_WINDOWEVENT:
    in.WindowId = e.window.windowID;
    switch (e.window.event) {
    case SDL_WINDOWEVENT_EXPOSED:
      in.Kind = TInputKind::Exposed;
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      in.Kind = TInputKind::FocusGained;
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      in.Kind = TInputKind::FocusLost;
      break;
    case SDL_WINDOWEVENT_LEAVE:
      in.Kind = TInputKind::MouseLeave;
      break;
    case SDL_WINDOWEVENT_CLOSE:
      in.Kind = TInputKind::CloseRequest;
      break;
    default:
      break;
    }
    break;
  default:
    break;
  }
  return in;
}

bool OnWayland() {
  return Backend == TBackend::Wayland;
}

void RequireX11Windows() {
  if (Backend == TBackend::Wayland)
    throw Exception("drawing into an X11 window needs X11; the display runs on Wayland");
  X11WindowsWanted = true;
}

void EndOnLostConnection(const char* display) noexcept {
  RemoveCopyFolderNoThrow();
  std::string say =
      std::string("ondaris: lost the connection to display ") + (display ? display : "") + "\n";
  std::fflush(stderr);
  (void)!write(2, say.data(), say.size());
  std::_Exit(1);
}

namespace {

// The area of the picture into the Wayland window's buffer, shown at once.
bool UploadToWayland(SDL_Window* window, const TPixelView& picture, const TRect& area) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  const TPixelRows rows = wayland::WindowRows(Native(window), w, h);
  if (!rows.Bits) return false;
  const TRect r = Intersect(area, Intersect({0, 0, picture.Width, picture.Height}, {0, 0, w, h}));
  if (!r.Empty() && picture.Bits)
    for (int y = r.Top; y < r.Bottom; ++y)
      std::memcpy(rows.Row(y) + r.Left, picture.Row(y) + r.Left,
                  static_cast<std::size_t>(r.Width()) * 4);
  if (area.Left <= 0 && area.Top <= 0 && area.Right >= w && area.Bottom >= h)
    wayland::ShowRows(Native(window), {});
  else if (!r.Empty())
    wayland::ShowRows(Native(window), {r});
  return true;
}

} // namespace

bool UploadPicture(SDL_Window* window, const TPixelView& picture, const TRect& area) {
  if (OnWayland()) return UploadToWayland(window, picture, area);
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface) return false;
  const TRect r = Intersect(
      area, Intersect({0, 0, picture.Width, picture.Height}, {0, 0, surface->w, surface->h}));
  if (!r.Empty() && picture.Bits) {
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    auto* dest = static_cast<uint8_t*>(surface->pixels) +
                 static_cast<std::ptrdiff_t>(r.Top) * surface->pitch;
    const uint32_t* source = picture.Row(r.Top) + r.Left;
    if (surface->format->format == SDL_PIXELFORMAT_RGB888) {
      for (int y = 0; y < r.Height(); ++y)
        std::memcpy(
            reinterpret_cast<uint32_t*>(dest + static_cast<std::ptrdiff_t>(y) * surface->pitch) +
                r.Left,
            source + y * picture.Pitch, static_cast<std::size_t>(r.Width()) * 4);
    } else {
      SDL_ConvertPixels(r.Width(), r.Height(), SDL_PIXELFORMAT_RGB888, source,
                        static_cast<int>(picture.Pitch * 4), surface->format->format,
                        dest + r.Left * surface->format->BytesPerPixel, surface->pitch);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  }
  // The whole window when the area covers it (the window's own update), else the part drawn.
  if (area.Left <= 0 && area.Top <= 0 && area.Right >= surface->w && area.Bottom >= surface->h)
    return SDL_UpdateWindowSurface(window) == 0;
  if (r.Empty()) return true;
  const SDL_Rect rect{r.Left, r.Top, r.Width(), r.Height()};
  return SDL_UpdateWindowSurfaceRects(window, &rect, 1) == 0;
}

TForm::TForm() {
  TApplication::Instance().Register(this);
}

TForm::~TForm() {
  Destroy();
  TApplication::Instance().Unregister(this);
}

void TForm::Destroy() {
  FShm.reset(); // before the window it draws on
  if (FWindow) {
    if (OnWayland()) wayland::Forget(FWindow);
    SDL_DestroyWindow(Sdl(FWindow)); // a host's window itself stays; only SDL's hold goes
    FWindow = nullptr;
  }
}

uint32_t TForm::WindowId() const {
  return FWindow ? SDL_GetWindowID(Sdl(FWindow)) : 0;
}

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

namespace {
// ONDARIS_SHM=0 keeps a full-screen window on the display system's own surface.
bool SharedPicturesWanted() {
  const char* shm = std::getenv("ONDARIS_SHM");
  return !shm || std::string_view(shm) != "0";
}
} // namespace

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
  SDL_Window* window =
      SDL_CreateWindow(caption.c_str(), FLeft, FTop, FWidth, FHeight,
                       SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_HIDDEN);
  if (!window) throw Exception(std::string("cannot open the window: ") + SDL_GetError());
  FWindow = Native(window);
  // A Wayland compositor always manages windows: full screen is asked of it on the display the
  // window lies on.
  if (OnWayland() || x11::WindowManagerRunning(FWindow))
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  if (!PointerHiddenForRun) {
    PointerHiddenForRun = true;
    TApplication::Instance().ShowCursor(false);
  }
  SDL_ShowWindow(window);
  SDL_GetWindowSize(window, &FWidth, &FHeight);
  SDL_RaiseWindow(window);
  SDL_SetWindowInputFocus(window);
  // A motion event where the pointer already is is no movement (the window appearing under
  // the pointer reports one): remember where it is now, or on Wayland take its first entry.
  SDL_GetGlobalMouseState(&FLastMouseX, &FLastMouseY);
  FAwaitEntry = OnWayland();
  if (!OnWayland() && SharedPicturesWanted())
    FShm = x11::TShmPresenter::For(FWindow, FWidth, FHeight);
  const TPixelRows rows = FShm ? TPixelRows{} : SurfaceRows();
  if (FShm) {
    // New shared memory is all zero, black already: written only by the first frame, it takes
    // no memory of ours until then.
    FShm->Put({});
  } else if (rows.Bits) {
    for (int y = 0; y < rows.Height; ++y)
      std::fill(rows.Row(y), rows.Row(y) + rows.Width, 0u);
    PresentSurface();
  } else {
    const std::vector<uint32_t> black(
        static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight), 0u);
    Present({black.data(), FWidth, FHeight, FWidth});
  }
  Guarded([this] { FormShow(); });
}

namespace {

// A Wayland window of a fixed size says that size again once it has its role, before its
// first picture: the compositor then lets it float at that size rather than tiling it.
void KeepSize(SDL_Window* window, int width, int height) {
  SDL_SetWindowMinimumSize(window, width, height);
  SDL_SetWindowMaximumSize(window, width, height);
}

} // namespace

void TForm::OpenWindow(TWindowKind kind, const std::string& caption, int width, int height,
                       TForm* owner) {
  TApplication::Instance().Initialize();
  const bool dialog = kind == TWindowKind::Dialog;
  const bool x11 = !OnWayland();
  // On Wayland a window of a fixed size is a dialog to the compositor, and the box's owner
  // (SDL_SetWindowModalFor) keeps it above.
  if (dialog && x11) SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE_DIALOG");
  SDL_Window* window = SDL_CreateWindow(
      caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
      dialog ? SDL_WINDOW_HIDDEN : SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR);
  if (dialog && x11) SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "");
  if (!window) throw Exception(std::string("cannot open the window: ") + SDL_GetError());
  FWindow = Native(window);
  FWidth = width;
  FHeight = height;
  if (dialog) {
    if (x11) x11::SetDialogFrame(FWindow);
    return;
  }
  if (owner && owner->FWindow) SDL_SetWindowModalFor(window, Sdl(owner->FWindow));
  SDL_ShowWindow(window);
  if (OnWayland()) KeepSize(window, width, height);
  SDL_RaiseWindow(window);
  SDL_SetWindowInputFocus(window);
}

void TForm::ShowWindow() {
  if (!FWindow) return;
  SDL_ShowWindow(Sdl(FWindow));
  if (OnWayland()) {
    KeepSize(Sdl(FWindow), FWidth, FHeight);
    wayland::ShowDrawn(FWindow);
  }
  SDL_RaiseWindow(Sdl(FWindow));
}

void TForm::HideWindow() {
  if (FWindow) SDL_HideWindow(Sdl(FWindow));
}

TFrameSizes TForm::FrameSizes() const {
  TFrameSizes f;
  if (!FWindow || SDL_GetWindowBordersSize(Sdl(FWindow), &f.Top, &f.Left, &f.Bottom, &f.Right) != 0)
    return {};
  return f;
}

void TForm::CentreFrame() {
  if (!FWindow || !x11::WindowManagerRunning(FWindow)) return;
  SDL_Window* window = Sdl(FWindow);
  // The manager reports its frame soon after the window is mapped: wait for it a little.
  TFrameSizes f;
  for (int tries = 0; tries < 50; ++tries) {
    f = FrameSizes();
    if (f.Top + f.Left + f.Bottom + f.Right > 0) break;
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  if (f.Top + f.Left + f.Bottom + f.Right == 0) return;
  const TRect screen = DisplayArea();
  if (screen.Empty()) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  const int outerW = w + f.Left + f.Right, outerH = h + f.Top + f.Bottom;
  // The position of the client area, as SDL takes it.
  SDL_SetWindowPosition(window, screen.Left + (screen.Width() - outerW) / 2 + f.Left,
                        screen.Top + (screen.Height() - outerH) / 2 + f.Top);
}

void TForm::ClientOrigin(int& x, int& y) const {
  x = y = 0;
  if (FWindow) SDL_GetWindowPosition(Sdl(FWindow), &x, &y);
}

TRect TForm::DisplayArea() const {
  SDL_Rect screen{};
  if (!FWindow ||
      SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(Sdl(FWindow)), 0), &screen) != 0)
    return {};
  return Bounds(screen.x, screen.y, screen.w, screen.h);
}

void TForm::SetPointer(TPointerShape shape) {
  // The system's two shapes, made once and kept while the program runs.
  static SDL_Cursor* const hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  static SDL_Cursor* const arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  if (SDL_Cursor* c = shape == TPointerShape::Hand ? hand : arrow) SDL_SetCursor(c);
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
  RequireX11Windows();
  TApplication::Instance().Initialize();
  FForeign = std::make_unique<TForeignWindow>(windowId);
  if (FForeign->Check() == TForeignWindow::TState::Gone)
    throw Exception("there is no window " + std::to_string(windowId));
  FWidth = FForeign->Width();
  FHeight = FForeign->Height();
  FRefreshRate = DesktopRefreshRate();
  FWindow = Native(WindowOver(windowId));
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
    FWindow = Native(WindowOver(FForeign->WindowId()));
    resized = true;
  }
  return state == TForeignWindow::TState::Visible ? TWindowState::Visible
                                                  : TWindowState::NotVisible;
}

void TForm::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const ECancelled&) {
    // Work stopped on purpose (the program is ending): nothing to report.
  } catch (const std::exception& e) {
    TApplication::Instance().ReportError(e.what(), this);
  }
}

void TForm::Present(const TPixelView& picture) {
  PresentArea(picture, {0, 0, picture.Width, picture.Height});
}

void TForm::PresentArea(const TPixelView& picture, const TRect& area) {
  if (!FWindow) return;
  if (!FShm) {
    UploadPicture(Sdl(FWindow), picture, area);
    return;
  }
  const TPixelRows rows = SurfaceRows();
  const TRect r = Intersect(
      area, Intersect({0, 0, picture.Width, picture.Height}, {0, 0, rows.Width, rows.Height}));
  if (r.Empty() || !picture.Bits) return;
  for (int y = r.Top; y < r.Bottom; ++y)
    std::memcpy(rows.Row(y) + r.Left, picture.Row(y) + r.Left,
                static_cast<std::size_t>(r.Width()) * 4);
  FShm->Put({r});
}

TPixelRows TForm::SurfaceRows() {
  if (!FWindow) return {};
  if (FShm) {
    // Paced frames can wait up to half a frame for the server to give back the picture on
    // the screen (one picture's memory); frames back to back draw the other one meanwhile.
    const int pace = TApplication::Instance().PaceHz;
    return FShm->Rows(pace > 0 ? 500 / pace : 0);
  }
  if (OnWayland()) {
    int w = 0, h = 0;
    SDL_GetWindowSize(Sdl(FWindow), &w, &h);
    return wayland::WindowRows(FWindow, w, h);
  }
  SDL_Surface* surface = SDL_GetWindowSurface(Sdl(FWindow));
  if (!surface || surface->format->format != SDL_PIXELFORMAT_RGB888 || surface->pitch % 4 != 0)
    return {};
  if (SDL_MUSTLOCK(surface) && !FSurfaceLocked) {
    if (SDL_LockSurface(surface) != 0) return {};
    FSurfaceLocked = true;
  }
  return {static_cast<uint32_t*>(surface->pixels), surface->w, surface->h, surface->pitch / 4};
}

void TForm::PresentSurface() {
  PresentSurface({});
}

bool TForm::SurfaceShowsTheWindow() const {
  return FWindow && !FShm && OnWayland();
}

uint64_t TForm::SurfacePuts() const {
  return FShm ? FShm->Puts() : 0;
}

void TForm::PresentSurface(const std::vector<TRect>& rects) {
  if (!FWindow) return;
  if (FShm) {
    FShm->Put(rects, true);
    return;
  }
  if (OnWayland()) {
    wayland::ShowRows(FWindow, rects);
    return;
  }
  SDL_Surface* surface = SDL_GetWindowSurface(Sdl(FWindow));
  if (surface && FSurfaceLocked) SDL_UnlockSurface(surface);
  FSurfaceLocked = false;
  if (rects.empty()) {
    SDL_UpdateWindowSurface(Sdl(FWindow));
    return;
  }
  // The rectangles in SDL's form, in a buffer kept from frame to frame.
  static thread_local std::vector<SDL_Rect> sdlRects;
  sdlRects.clear();
  for (const TRect& r : rects)
    sdlRects.push_back({r.Left, r.Top, r.Width(), r.Height()});
  SDL_UpdateWindowSurfaceRects(Sdl(FWindow), sdlRects.data(), static_cast<int>(sdlRects.size()));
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

THintWindow::THintWindow()
    : FX11(std::make_unique<x11::THintWindow>()),
      FWayland(std::make_unique<wayland::THintWindow>()) {}

THintWindow::~THintWindow() = default;

void THintWindow::Show(const TForm& owner, const TPixelView& picture, int x, int y) {
  if (!OnWayland()) {
    FX11->Show(owner.FWindow, picture, x, y);
    return;
  }
  // A Wayland hint lies over its owner, placed from the owner's client corner.
  int ox = 0, oy = 0;
  owner.ClientOrigin(ox, oy);
  FWayland->Show(owner.FWindow, picture, x - ox, y - oy);
}

void THintWindow::Hide() {
  FX11->Hide();
  FWayland->Hide();
}

TEventHandle::~TEventHandle() {
  if (FType) TApplication::Instance().Unregister(FType);
}

TEventHandle::TEventHandle(TEventHandle&& other) noexcept : FType(other.FType) {
  other.FType = 0;
}

TEventHandle& TEventHandle::operator=(TEventHandle&& other) noexcept {
  if (this != &other) {
    if (FType) TApplication::Instance().Unregister(FType);
    FType = other.FType;
    other.FType = 0;
  }
  return *this;
}

void TEventHandle::Post(int32_t code) const {
  if (FType) TApplication::PostEvent(FType, code);
}

namespace {

// The longest the loop waits without looking at the queue (see Run).
constexpr int WaitSliceMs = 20;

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

// Runs start until it works, for up to two seconds while worth trying: a display that was
// started just before us on a busy machine may not answer yet. The last failure's message
// is kept.
template <class F, class G> bool Retried(F&& start, std::string& error, G&& worthTrying) {
  using TClock = std::chrono::steady_clock;
  const TClock::time_point giveUp = TClock::now() + std::chrono::seconds(2);
  for (int wait = 10;; wait = std::min(wait * 2, 200)) {
    try {
      if (start()) return true;
    } catch (const Exception& e) {
      error = e.what();
    }
    if (TClock::now() >= giveUp || TerminationRequested() || !worthTrying()) return false;
    SDL_Delay(static_cast<Uint32>(wait));
  }
}

} // namespace

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// ONDARIS_DISPLAY's choice: "x11", "wayland", or empty when it is not set.
std::string ForcedDisplay() {
  const char* forced = std::getenv("ONDARIS_DISPLAY");
  if (!forced || !*forced) return "";
  const std::string_view value = forced;
  if (value != "x11" && value != "wayland")
    throw Exception("ONDARIS_DISPLAY is '" + std::string(value) + "'; it may be x11 or wayland");
  return std::string(value);
}

} // namespace

bool WaylandOnlyDesktop() {
  const char* forced = std::getenv("ONDARIS_DISPLAY");
  if (forced && std::string_view(forced) == "wayland") return true;
  return IsSet("WAYLAND_DISPLAY") && !IsSet("DISPLAY") &&
         !(forced && std::string_view(forced) == "x11");
}

void TApplication::Initialize() {
  if (FInitialized) return;
  // A display that could not be had is not tried again (an error box would otherwise start
  // it late and wait for an answer nobody sees): the start fails with its message.
  if (!FInitializeError.empty()) throw Exception(FInitializeError);
  std::string forced;
  try {
    forced = ForcedDisplay();
  } catch (const Exception& e) {
    throw Exception(FInitializeError = e.what());
  }
  const bool driverNamed = IsSet("SDL_VIDEODRIVER");
  // Without a display SDL would fall back to drivers that show nothing to anyone.
  if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !driverNamed && forced.empty())
    throw Exception(FInitializeError = "no display: DISPLAY is not set");
  // Ours, in this order: ONDARIS_DISPLAY; X11 for a window given by its X11 id; the driver that
  // SDL_VIDEODRIVER names (SDL's own choice); Wayland where there is one, else X11.
  std::string chosen = forced;
  if (chosen.empty() && X11WindowsWanted) chosen = "x11";
  if (chosen.empty() && !driverNamed) chosen = IsSet("WAYLAND_DISPLAY") ? "wayland" : "x11";
  const bool overrides = !forced.empty() || (X11WindowsWanted && chosen == "x11");
  if (chosen == "x11") {
    if (!IsSet("DISPLAY")) throw Exception(FInitializeError = "no display: DISPLAY is not set");
    // A named X display that cannot be reached is an error, not a reason to try others.
    std::string error;
    // Tried again only while a server is there to answer (a local display's socket exists).
    if (!Retried([] { return x11::Open(), true; }, error, [] { return x11::ServerMayAnswer(); }))
      throw Exception(FInitializeError = error);
  } else if (chosen == "wayland" && !IsSet("WAYLAND_DISPLAY")) {
    throw Exception(FInitializeError = "no display: WAYLAND_DISPLAY is not set");
  }
  if (!chosen.empty())
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, chosen.c_str(),
                            overrides ? SDL_HINT_OVERRIDE : SDL_HINT_NORMAL);
  // The window surface goes straight to the X server; SDL's default would route it through
  // OpenGL, which is software rendering on most of these machines and many times slower. On
  // Wayland our own buffers go straight to the compositor (Wayland).
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  PrepareSdl();
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "1");
  // A saver holds no idle inhibitor: the desktop's idle watcher goes on to lock or blank the
  // screen while it runs.
  if (chosen == "wayland") SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  std::string error;
  const bool started = Retried(
      [&] {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) return true;
        error = std::string("no display: ") + SDL_GetError();
        if (chosen == "wayland")
          error = std::string("no display: cannot reach Wayland display ") +
                  std::getenv("WAYLAND_DISPLAY");
        return false;
      },
      error, [] { return true; });
  if (!started) throw Exception(FInitializeError = error);
  const char* current = SDL_GetCurrentVideoDriver();
  const std::string_view driver = current ? current : "";
  Backend = driver == "x11"       ? TBackend::X11
            : driver == "wayland" ? TBackend::Wayland
                                  : TBackend::Other;
  if (Backend == TBackend::X11) x11::InstallHandlers();
  FInitialized = FEventsInitialized = true;
}

void TApplication::InitializeEvents() {
  if (FEventsInitialized) return;
  PrepareSdl();
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0)
    throw Exception(std::string("no event queue: ") + SDL_GetError());
  FEventsInitialized = true;
}

void TApplication::EndOnRequest() {
  if (!TerminationRequested() || FTerminated) return;
  // As the form's own close would; a close that is refused cannot hold a signal back.
  if (MainForm) MainForm->Guarded([this] { MainForm->Close(); });
  Terminate();
}

TEventHandle TApplication::RegisterEvent(std::function<void()> handler) {
  return RegisterCodedEvent([handler = std::move(handler)](int32_t) {
    if (handler) handler();
  });
}

TEventHandle TApplication::RegisterCodedEvent(std::function<void(int32_t)> handler) {
  InitializeEvents();
  const uint32_t type = SDL_RegisterEvents(1);
  if (type == static_cast<uint32_t>(-1)) throw Exception("no more event types");
  FEvents.emplace_back(type, std::move(handler));
  return TEventHandle(type);
}

void TApplication::Unregister(uint32_t eventType) {
  FEvents.erase(std::remove_if(FEvents.begin(), FEvents.end(),
                               [&](const auto& e) { return e.first == eventType; }),
                FEvents.end());
}

void TApplication::PostEvent(uint32_t type, int32_t code) {
  SDL_Event e{};
  e.type = type;
  e.user.code = code;
  SDL_PushEvent(&e);
}

void TApplication::ReportError(const std::string& message, TForm* owner) {
  const std::string title = Title.empty() ? "Ondaris" : Title;
  if (OnError)
    OnError(title, message, owner);
  else
    Log(title + ": " + message);
}

TForm* TApplication::FocusedForm() const {
  if (!FInitialized) return nullptr;
  SDL_Window* focus = SDL_GetKeyboardFocus();
  return focus ? FormOf(SDL_GetWindowID(focus)) : nullptr;
}

void TApplication::Register(TForm* form) {
  FForms.push_back(form);
}

void TApplication::Unregister(TForm* form) {
  FForms.erase(std::remove(FForms.begin(), FForms.end(), form), FForms.end());
  if (MainForm == form) MainForm = nullptr;
}

void TApplication::ShowCursor(bool show) {
  FCursorCount += show ? 1 : -1;
  if (FInitialized) SDL_ShowCursor(FCursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
}

TForm* TApplication::FormOf(uint32_t windowId) const {
  if (windowId == 0) return nullptr;
  for (TForm* f : FForms)
    if (f->WindowId() == windowId) return f;
  return nullptr;
}

void TApplication::DispatchInput(const TInputEvent& e, TForm* modal) {
  if (e.Kind == TInputKind::MouseMove)
    if (TForm* f = FormOf(e.WindowId); f && f->FEntryMotion) {
      f->FEntryMotion = false;
      f->FLastMouseX = e.X;
      f->FLastMouseY = e.Y;
      return;
    }
  if (modal) {
    // Keys meant for any of our windows answer the modal one; other input elsewhere is not
    // for the windows below it, but their pictures are still shown again when uncovered.
    const bool own = e.WindowId == modal->WindowId();
    if (e.Kind == TInputKind::KeyDown || e.Kind == TInputKind::KeyUp || own) {
      TInputEvent forModal = e;
      forModal.WindowId = modal->WindowId();
      modal->HandleEvent(forModal);
      return;
    }
    if (e.Kind != TInputKind::Exposed) return;
  }
  for (std::size_t i = 0; i < FForms.size(); ++i)
    if (FForms[i]->HandleEvent(e)) return;
  TForm* f = FormOf(e.WindowId);
  if (!f) return;
  switch (e.Kind) {
  case TInputKind::MouseMove:
    if (e.X == f->FLastMouseX && e.Y == f->FLastMouseY) break;
    f->FLastMouseX = e.X;
    f->FLastMouseY = e.Y;
    f->Guarded([&] { f->FormMouseMove(e.X, e.Y); });
    break;
  case TInputKind::MouseDown:
    f->Guarded([&] { f->FormMouseDown(e.Button, e.X, e.Y); });
    break;
  case TInputKind::KeyDown:
    f->Guarded([&] { f->FormKeyDown(e.Key); });
    break;
  case TInputKind::FocusGained:
    f->Guarded([&] { f->FormActivate(); });
    break;
  case TInputKind::Exposed:
    // Uncovered parts (an error box gone from above) show the last picture again; a Wayland
    // compositor keeps the picture itself.
    if (f->FShm)
      f->FShm->PutAgain();
    else if (f->FWindow && !OnWayland() && SDL_GetWindowSurface(Sdl(f->FWindow)))
      SDL_UpdateWindowSurface(Sdl(f->FWindow));
    break;
  case TInputKind::CloseRequest:
    f->Guarded([&] { f->Close(); });
    break;
  default:
    break;
  }
}

void TApplication::Dispatch(const void* raw, TForm* modal) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  // The display system reports a lost compositor as a quit; it is no close.
  if (e.type == SDL_QUIT && OnWayland() && wayland::ConnectionLost()) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    EndOnLostConnection(name && *name ? name : "wayland-0");
  }
  if (e.type == SDL_QUIT) {
    if (modal) {
      SDL_Event again = e;
      SDL_PushEvent(&again); // the loop that follows ends the program
      modal->Guarded([modal] { modal->Close(); });
    } else if (TerminationRequested()) {
      EndOnRequest();
    } else if (MainForm) {
      MainForm->Guarded([this] { MainForm->Close(); });
    }
    return;
  }
  if (e.type >= SDL_USEREVENT) {
    for (std::size_t i = 0; i < FEvents.size(); ++i)
      if (FEvents[i].first == e.type) {
        // A copy: the handler may unregister its own event, or register others.
        const std::function<void(int32_t)> handler = FEvents[i].second;
        if (handler) handler(e.user.code);
        break;
      }
    return;
  }
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_ENTER)
    if (TForm* f = FormOf(e.window.windowID); f && f->FAwaitEntry) {
      f->FAwaitEntry = false;
      f->FEntryMotion = true;
    }
  const TInputEvent input = TranslateInput(e);
  if (input.Kind != TInputKind::None) DispatchInput(input, modal);
}

void TApplication::ProcessMessages() {
  EndOnRequest();
  if (!FEventsInitialized) return;
  SDL_Event e;
  while (!FTerminated && SDL_PollEvent(&e))
    Dispatch(&e);
}

void TApplication::RunModal(TForm& form) {
  while (!form.Closing() && !TerminationRequested()) {
    for (std::size_t i = 0; i < FForms.size(); ++i)
      FForms[i]->UpdateWindow();
    SDL_Event e;
    if (!SDL_WaitEvent(&e)) break;
    Dispatch(&e, &form);
  }
}

void TApplication::Run() {
  Initialize();
  using TClock = std::chrono::steady_clock;
  TClock::time_point due = TClock::now();
  while (!FTerminated) {
    ProcessMessages();
    if (FTerminated) break;
    for (std::size_t i = 0; i < FForms.size(); ++i)
      FForms[i]->UpdateWindow();
    const bool done = !OnIdle || OnIdle();
    if (FTerminated) break;
    SDL_Event e;
    if (done) {
      // In slices: an event posted by another thread wakes the wait through a window of our
      // own, and a run in a host's window has none; between slices the queue is looked at.
      bool got = false;
      while (!(got = SDL_WaitEventTimeout(&e, WaitSliceMs)) && !TerminationRequested() &&
             !FTerminated) {
      }
      if (got) Dispatch(&e);
      due = TClock::now();
      continue;
    }
    if (PaceHz <= 0) continue;
    // Wait in the queue until the next frame is due; input is handled meanwhile.
    due += std::chrono::nanoseconds(1000000000LL / PaceHz);
    TClock::time_point now = TClock::now();
    if (due < now) due = now;
    while (!FTerminated && now < due) {
      int ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count());
      if (SDL_WaitEventTimeout(&e, std::max(ms, 1))) Dispatch(&e);
      now = TClock::now();
    }
  }
}

} // namespace od
