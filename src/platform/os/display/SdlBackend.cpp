/*
 * Runs windows, displays and input on SDL2 and feeds the program's own messages through SDL's
 * event queue. StartSdlVideo or StartSdlEvents comes first: both set their hints before SDL starts
 * and then register the posted event type, without which PostToLoop drops what it is given. Events
 * leave through NextEvent, which waits in SDL and hands them to Translate, or through NextPosted
 * for a backend that waits elsewhere and is woken by LoopWake. Pictures go out in two ways: Rows
 * and then Put, drawing straight into the window surface, or Upload, which clips and converts a
 * picture of the caller's. PostedType and LoopWake are atomic because other threads post too.
 */
#include "SdlBackend.h"

#include "Errors.h"
#include "System.h"

#include <SDL.h>
#include <algorithm>
#include <atomic>
#include <cstring>

namespace od {

namespace {

// Reads the modifiers SDL holds at the moment of the call; KMOD_SHIFT and its like cover the left
// and the right key alike.
TShiftState ModifierState() {
  const SDL_Keymod mod = SDL_GetModState();
  TShiftState s = 0;
  if (mod & KMOD_SHIFT) s |= ssShift;
  if (mod & KMOD_CTRL) s |= ssCtrl;
  if (mod & KMOD_ALT) s |= ssAlt;
  return s;
}

// Adds the held buttons to the modifiers. The mask comes from the caller, since a motion event
// brings its own and a button event does not; buttons beyond these three set no flag.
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
    // Printable ASCII stands for itself, and letters come unshifted: Shift+A gives 97 ('a') with
    // ssShift set beside it, while the typed "A" arrives as a text event. Delete is 127, just
    // outside the range, so it becomes vkOther.
    return (k >= 32 && k < 127) ? static_cast<int32_t>(k) : vkOther;
  }
}

// The one event type that SDL gives us for every event we post: which handle an event is for
// travels in its data, so handles may come and go without end (SDL has a few tens of
// thousands of types to give, and never takes one back). 0 until the queue starts.
std::atomic<uint32_t> PostedType{0};

void RegisterPostedType() {
  // A second start keeps the type already given, so events still in the queue go on being
  // recognised.
  if (PostedType.load() != 0) return;
  const uint32_t type = SDL_RegisterEvents(1);
  if (type == static_cast<uint32_t>(-1))
    throw Exception("no event type left for the program's own events");
  // Stored only after the check, so a failed registration leaves 0 and PostToLoop goes on
  // refusing.
  PostedType.store(type);
}

// The wake of a backend that waits outside SDL's queue, or null.
std::atomic<void (*)()> LoopWake{nullptr};

void Wake() {
  // Loaded once into a local, so the pointer tested is the pointer called even if SetLoopWake
  // changes it in between.
  if (void (*wake)() = LoopWake.load()) wake();
}

// A termination signal wakes the event loop with a quit message (from the watcher thread;
// pushing an event is safe from any thread).
void PushQuit() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
  Wake();
}

// Our own handlers decide what a signal does; SDL installs none.
void PrepareSdl() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SetTerminationWake(PushQuit);
}

// The area of the picture onto the window's surface, put on the screen.
bool UploadToSurface(SDL_Window* window, const TPixelView& picture, const TRect& area) {
  // Asked for anew at each upload: SDL replaces the surface when the window's size changes, so a
  // kept pointer could dangle.
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface) return false;
  // Clipped to both picture and surface, so no row is read or written past its end. With an
  // 800x600 picture, a 640x480 surface and an area from (600, 400) to (800, 600), what remains is
  // (600, 400) to (640, 480).
  const TRect r = Intersect(
      area, Intersect({0, 0, picture.Width, picture.Height}, {0, 0, surface->w, surface->h}));
  if (!r.Empty() && picture.Bits) {
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    auto* dest = static_cast<uint8_t*>(surface->pixels) +
                 static_cast<std::ptrdiff_t>(r.Top) * surface->pitch;
    // The picture's Pitch counts pixels while the surface's counts bytes; hence the plain step on
    // this pointer below and the factor of 4 where SDL is given the pitch.
    const uint32_t* source = picture.Row(r.Top) + r.Left;
    // The same pixel layout on both sides allows plain row copies; other surfaces go through SDL's
    // conversion, where the left offset is scaled by the surface's own pixel size (10 pixels are
    // 20 bytes at 16 bits).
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
  // An area wholly outside the picture or the surface is no failure: there was nothing to draw.
  if (r.Empty()) return true;
  const SDL_Rect rect{r.Left, r.Top, r.Width(), r.Height()};
  return SDL_UpdateWindowSurfaceRects(window, &rect, 1) == 0;
}

// SDL's drivers other than X11 and Wayland have no hint windows.
class TNoHint : public TDisplayHint {
public:
  void Show(TDisplayWindow&, const TPixelView&, int, int) override {}
  void Hide() override {}
};

} // namespace

// Fills in just the fields that the kind of event has. An event with no counterpart keeps the
// default Kind, by which Translate tells that there is no input to pass on.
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
    // A button event names the one button that changed, not those held, so SDL is asked for the
    // whole mask; the position is taken from the event.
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
    // Copies SDL's whole fixed array, which the assertion above guarantees to fit; the last byte
    // is then set to zero so the text ends whatever it held.
    std::memcpy(in.Text, e.text.text, sizeof e.text.text);
    in.Text[sizeof in.Text - 1] = '\0';
    break;
  case SDL_WINDOWEVENT:
    // Set for window events of all sorts, including moves and resizes, which fall to the default
    // below and stay without a kind.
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

void PostToLoop(uint64_t handle, int32_t code) {
  const uint32_t type = PostedType.load();
  if (type == 0) return; // no queue: nothing could take it
  SDL_Event e{};
  e.type = type;
  e.user.code = code;
  // The handle in two halves, whatever the size of a pointer.
  e.user.data1 = reinterpret_cast<void*>(static_cast<uintptr_t>(handle & 0xFFFFFFFFu));
  // Handle 0x100000002 travels as 2 in data1 and 1 in data2; NextPosted and Translate both join
  // the halves again as 2 | 1 << 32, so the three must change together.
  e.user.data2 = reinterpret_cast<void*>(static_cast<uintptr_t>(handle >> 32));
  SDL_PushEvent(&e);
  // Woken after the push: a loop woken before it could find the queue empty and go back to sleep.
  Wake();
}

void SetLoopWake(void (*wake)()) {
  LoopWake.store(wake);
}

// A quit is looked for first, so it overtakes posted events already waiting.
bool NextPosted(TDisplayEvent& event) {
  SDL_Event e;
  // Only our own events and the quit: no display system's events are pumped in.
  if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) <= 0 &&
      SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_USEREVENT, SDL_LASTEVENT) <= 0)
    return false;
  // Cleared only once something was taken; on false the caller's event is untouched. A user event
  // of a type other than ours comes out as this default event, still with true.
  event = {};
  if (e.type == SDL_QUIT) {
    event.Kind = TDisplayEvent::TKind::Quit;
  } else if (e.type == PostedType.load()) {
    event.Kind = TDisplayEvent::TKind::Posted;
    event.Handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e.user.data1)) |
                   static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e.user.data2)) << 32;
    event.Code = e.user.code;
  }
  return true;
}

void PostQuitToLoop() {
  PushQuit();
}

// The id is SDL's own window id, the same number that TranslateInput puts into WindowId, so input
// can be matched to its window by Id().
TSdlWindow::TSdlWindow(SDL_Window* window, int width, int height)
    : FWindow(window), FId(SDL_GetWindowID(window)) {
  FWidth = width;
  FHeight = height;
}

TSdlWindow::~TSdlWindow() {
  SDL_DestroyWindow(FWindow); // a host's window itself stays; only SDL's hold goes
}

void TSdlWindow::ShowFullScreen(int& pointerX, int& pointerY) {
  SDL_ShowWindow(FWindow);
  // Read back after showing, as the window may have been given another size than the one asked
  // for; FullScreenShown runs last so that an override finds it known.
  SDL_GetWindowSize(FWindow, &FWidth, &FHeight);
  SDL_RaiseWindow(FWindow);
  SDL_SetWindowInputFocus(FWindow);
  SDL_GetGlobalMouseState(&pointerX, &pointerY);
  FullScreenShown();
}

void TSdlWindow::Show() {
  SDL_ShowWindow(FWindow);
  SDL_RaiseWindow(FWindow);
}

void TSdlWindow::Hide() {
  SDL_HideWindow(FWindow);
}

void TSdlWindow::TakeFocus() {
  SDL_RaiseWindow(FWindow);
  SDL_SetWindowInputFocus(FWindow);
}

// Gives direct access to the surface's memory, or empty rows when its pixels are not in our 32-bit
// layout; the caller then has to go through Upload, as ShowBlack does. A lock taken here is held
// until Put.
TPixelRows TSdlWindow::Rows(int /*waitMs*/) {
  SDL_Surface* surface = SDL_GetWindowSurface(FWindow);
  if (!surface || surface->format->format != SDL_PIXELFORMAT_RGB888 || surface->pitch % 4 != 0)
    return {};
  // Rows may be called several times before one Put; the flag keeps the locks from piling up,
  // since Put unlocks once.
  if (SDL_MUSTLOCK(surface) && !FSurfaceLocked) {
    if (SDL_LockSurface(surface) != 0) return {};
    FSurfaceLocked = true;
  }
  // The pitch is turned from bytes into pixels: 5464 bytes a row make 1366. That is why a pitch
  // not divisible by 4 was turned away above.
  return {static_cast<uint32_t*>(surface->pixels), surface->w, surface->h, surface->pitch / 4};
}

// Ends what Rows began: unlocks first, then shows the rectangles, which are in window pixels. An
// empty list means the whole window, not nothing.
void TSdlWindow::Put(const std::vector<TRect>& rects) {
  SDL_Surface* surface = SDL_GetWindowSurface(FWindow);
  if (surface && FSurfaceLocked) SDL_UnlockSurface(surface);
  FSurfaceLocked = false;
  if (rects.empty()) {
    SDL_UpdateWindowSurface(FWindow);
    return;
  }
  // The rectangles in SDL's form, in a buffer kept from frame to frame.
  static thread_local std::vector<SDL_Rect> sdlRects;
  sdlRects.clear();
  for (const TRect& r : rects)
    sdlRects.push_back({r.Left, r.Top, r.Width(), r.Height()});
  SDL_UpdateWindowSurfaceRects(FWindow, sdlRects.data(), static_cast<int>(sdlRects.size()));
}

bool TSdlWindow::Upload(const TPixelView& picture, const TRect& area, int /*waitMs*/) {
  return UploadToSurface(FWindow, picture, area);
}

void TSdlWindow::ShowBlack() {
  const TPixelRows rows = Rows(0);
  if (rows.Bits) {
    for (int y = 0; y < rows.Height; ++y)
      std::fill(rows.Row(y), rows.Row(y) + rows.Width, 0u);
    Put({});
    return;
  }
  // The surface cannot be written directly, so a black picture of the window's size goes through
  // Upload, which converts it.
  const std::vector<uint32_t> black(
      static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight), 0u);
  Upload({black.data(), FWidth, FHeight, FWidth}, {0, 0, FWidth, FHeight}, 0);
}

// The surface still holds the last picture, so nothing is drawn again, just put on the screen once
// more.
void TSdlWindow::ShowAgain() {
  if (SDL_GetWindowSurface(FWindow)) SDL_UpdateWindowSurface(FWindow);
}

TFrameSizes TSdlWindow::FrameSizes() const {
  TFrameSizes f;
  // Drivers that cannot tell the borders fail here; CentreFrame reads sizes that add up to zero as
  // no frame.
  if (SDL_GetWindowBordersSize(FWindow, &f.Top, &f.Left, &f.Bottom, &f.Right) != 0) return {};
  return f;
}

void TSdlWindow::CentreFrame() {
  // The manager reports its frame soon after the window is mapped: wait for it a little.
  TFrameSizes f;
  // At most 50 waits of 10 ms, so about half a second on the calling thread.
  for (int tries = 0; tries < 50; ++tries) {
    f = FrameSizes();
    if (f.Top + f.Left + f.Bottom + f.Right > 0) break;
    // Lets SDL take in the manager's report, without which the sizes would not change; other
    // events stay queued for the loop.
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  // No frame was reported, so the window stays where it was put.
  if (f.Top + f.Left + f.Bottom + f.Right == 0) return;
  const TRect screen = DisplayArea();
  if (screen.Empty()) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(FWindow, &w, &h);
  // Centres the window with its frame. On a 1920x1080 screen at (0, 0), a 400x300 client area with
  // borders of 4 and a top of 24 is 408x328 outside; its client area goes to x = 756 + 4 = 760 and
  // y = 376 + 24 = 400.
  const int outerW = w + f.Left + f.Right, outerH = h + f.Top + f.Bottom;
  // The position of the client area, as SDL takes it.
  SDL_SetWindowPosition(FWindow, screen.Left + (screen.Width() - outerW) / 2 + f.Left,
                        screen.Top + (screen.Height() - outerH) / 2 + f.Top);
}

void TSdlWindow::ClientOrigin(int& x, int& y) const {
  x = y = 0;
  SDL_GetWindowPosition(FWindow, &x, &y);
}

TRect TSdlWindow::DisplayArea() const {
  SDL_Rect screen{};
  // SDL answers with a negative index when it cannot tell the window's display; the first one is
  // taken then.
  if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(FWindow), 0), &screen) != 0)
    return {};
  return Bounds(screen.x, screen.y, screen.w, screen.h);
}

std::vector<TDisplayRect> TSdlBackend::Displays() {
  std::vector<TDisplayRect> displays;
  const int count = SDL_GetNumVideoDisplays();
  // A negative count, SDL's sign of failure, skips the loop and gives an empty list.
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds{};
    SDL_DisplayMode mode{};
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    // A display without a known mode is still listed, with a rate of 0; one without bounds has no
    // place to be listed at and is left out.
    if (SDL_GetDesktopDisplayMode(i, &mode) != 0) mode.refresh_rate = 0;
    displays.push_back({bounds.x, bounds.y, bounds.w, bounds.h, mode.refresh_rate});
  }
  return displays;
}

TDisplayRect TSdlBackend::FirstDisplay() {
  SDL_DisplayMode mode{};
  SDL_Rect bounds{};
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || SDL_GetDisplayBounds(0, &bounds) != 0)
    throw Exception(std::string("no display: ") + SDL_GetError());
  return {bounds.x, bounds.y, mode.w, mode.h, mode.refresh_rate};
}

int TSdlBackend::DesktopRefreshRate() {
  SDL_DisplayMode mode{};
  return SDL_GetDesktopDisplayMode(0, &mode) == 0 ? mode.refresh_rate : 0;
}

// The point where a derived backend puts in its own window class; the object returned owns the SDL
// window from here on.
std::unique_ptr<TSdlWindow> TSdlBackend::Wrap(SDL_Window* window, int width, int height) {
  return std::make_unique<TSdlWindow>(window, width, height);
}

std::unique_ptr<TDisplayWindow> TSdlBackend::OpenFullScreen(const std::string& caption,
                                                            const TDisplayRect& display) {
  // Made hidden and shown once it has its size.
  SDL_Window* window =
      SDL_CreateWindow(caption.c_str(), display.X, display.Y, display.Width, display.Height,
                       SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_HIDDEN);
  if (!window) throw Exception(std::string("cannot open the window: ") + SDL_GetError());
  std::unique_ptr<TSdlWindow> made = Wrap(window, display.Width, display.Height);
  // Asked after wrapping because the decision is made on the window object, and while the window
  // is still hidden.
  if (AsksForFullScreen(*made)) SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  return made;
}

// A dialog is returned hidden, for its caller to show when ready; a window of another kind is
// shown, raised and given the focus before this returns.
std::unique_ptr<TDisplayWindow> TSdlBackend::OpenWindow(TDisplayWindowKind kind,
                                                        const std::string& caption, int width,
                                                        int height, TDisplayWindow* owner) {
  const bool dialog = kind == TDisplayWindowKind::Dialog;
  BeforeWindow(kind);
  SDL_Window* window = SDL_CreateWindow(
      caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
      dialog ? SDL_WINDOW_HIDDEN : SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR);
  // Called before the result is checked, so that BeforeWindow has its counterpart even when no
  // window was made.
  AfterWindow(kind);
  if (!window) throw Exception(std::string("cannot open the window: ") + SDL_GetError());
  std::unique_ptr<TSdlWindow> made = Wrap(window, width, height);
  if (dialog) {
    DialogMade(*made);
    return made;
  }
  // The windows of a backend are all of its own kind.
  if (owner) SDL_SetWindowModalFor(window, static_cast<TSdlWindow*>(owner)->Sdl());
  SDL_ShowWindow(window);
  BoxShown(*made, width, height);
  SDL_RaiseWindow(window);
  SDL_SetWindowInputFocus(window);
  return made;
}

std::unique_ptr<TDisplayWindow> TSdlBackend::OpenHostWindow(unsigned long windowId) {
  // SDL's surface has the host window's size now.
  SDL_Window* window = SDL_CreateWindowFrom(reinterpret_cast<void*>(windowId));
  // TForeignWindow::Present relies on this exception: it catches it and reports false.
  if (!window) throw Exception(std::string("cannot draw into the window: ") + SDL_GetError());
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  // Made directly and not through Wrap, so a host's window is a plain TSdlWindow in derived
  // backends that keep this method.
  return std::make_unique<TSdlWindow>(window, w, h);
}

std::unique_ptr<TDisplayHint> TSdlBackend::MakeHint() {
  return std::make_unique<TNoHint>();
}

void TSdlBackend::ShowPointer(bool show) {
  SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void TSdlBackend::SetPointerShape(TPointerShape shape) {
  // The system's two shapes, made once and kept while the program runs.
  static SDL_Cursor* const hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  static SDL_Cursor* const arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  // A shape the driver could not make is null, and the pointer then keeps the one it has.
  if (SDL_Cursor* c = shape == TPointerShape::Hand ? hand : arrow) SDL_SetCursor(c);
}

uint32_t TSdlBackend::KeyboardFocus() const {
  SDL_Window* focus = SDL_GetKeyboardFocus();
  return focus ? SDL_GetWindowID(focus) : 0;
}

// A negative timeout waits without end, 0 just polls, and a positive one waits that many
// milliseconds at most. True means that an event was taken, not that it means anything to us: one
// that Translate passes over comes back with the default Kind.
bool TSdlBackend::NextEvent(TDisplayEvent& event, int timeoutMs) {
  SDL_Event e;
  const int got = timeoutMs < 0    ? SDL_WaitEvent(&e)
                  : timeoutMs == 0 ? SDL_PollEvent(&e)
                                   : SDL_WaitEventTimeout(&e, timeoutMs);
  if (!got) return false;
  event = {};
  Translate(e, event);
  return true;
}

void TSdlBackend::Translate(const SDL_Event& e, TDisplayEvent& event) {
  if (e.type == SDL_QUIT) {
    event.Kind = TDisplayEvent::TKind::Quit;
    return;
  }
  if (e.type >= SDL_USEREVENT) {
    // Other code may have registered user event types of its own; their data is not a handle and
    // must not be read as one.
    if (e.type != PostedType.load()) return;
    event.Kind = TDisplayEvent::TKind::Posted;
    event.Handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e.user.data1)) |
                   static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e.user.data2)) << 32;
    event.Code = e.user.code;
    return;
  }
  event.Input = TranslateInput(e);
  if (event.Input.Kind != TInputKind::None) event.Kind = TDisplayEvent::TKind::Input;
}

void StartSdlVideo(const std::string& driver, bool forced, const std::string& failure) {
  // With no driver named the hint stays unset and SDL chooses. At normal priority SDL_VIDEODRIVER
  // still wins over the name; the override priority beats it.
  if (!driver.empty())
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver.c_str(),
                            forced ? SDL_HINT_OVERRIDE : SDL_HINT_NORMAL);
  // The window surface goes straight to the display; SDL's default would route it through
  // OpenGL, which is software rendering on most of these machines and many times slower.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  PrepareSdl();
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "1");
  std::string error;
  const bool started = Retried(
      [&] {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) return true;
        // Written anew at each failed try, so the exception below carries the message of the last
        // one.
        error = failure.empty() ? std::string("no display: ") + SDL_GetError() : failure;
        return false;
      },
      error, [] { return true; });
  if (!started) throw Exception(error);
  RegisterPostedType();
}

std::string SdlVideoDriver() {
  const char* current = SDL_GetCurrentVideoDriver();
  // SDL gives null while no video is started, from which a std::string must not be built.
  return current ? current : "";
}

// Brings up the queue without video, so SDL opens no display connection of its own beside the
// backend's.
void StartSdlEvents() {
  PrepareSdl();
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0)
    throw Exception(std::string("no event queue: ") + SDL_GetError());
  RegisterPostedType();
}

std::unique_ptr<TDisplayBackend> StartEventsOnly() {
  StartSdlEvents();
  // No video: it has no outputs, and its windows cannot be made.
  return std::make_unique<TSdlBackend>();
}

} // namespace od
