/*
 * Puts a dialog form into an SDL window. HandleEvent turns SDL events into input calls on Client,
 * which paints into its own bitmap; UpdateWindow then copies the newly painted area to the window
 * surface and sets the cursor. ShowDialog must run first, since it makes the window and the
 * cursors. Hints bypass SDL and are bare X windows made on SDL's own X connection. Timers tick on
 * SDL's timer thread, which shares a locked table of entries with the user-interface thread and
 * hands ticks over as posted events.
 */
#include "uDialogWindow.h"

#include "uErrorBox.h"
#include "uErrors.h"
#include "uShell.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace od {

// Works in eighths of a millisecond so that the shortest period, 15.625 ms, is a whole number. An
// interval of 100 ms gives 800; 10 ms gives 80, which is raised to 125. The product is taken in 64
// bits so that a huge interval is capped instead of wrapping round to a short one.
uint32_t TimerPeriodEighths(uint32_t intervalMs) {
  const uint64_t eighths = static_cast<uint64_t>(intervalMs) * 8;
  return static_cast<uint32_t>(std::clamp<uint64_t>(eighths, 125, UINT32_MAX)); // 125 / 8 ms = 1/64 s
}

namespace {

SDL_Window* Sdl(void* w) { return static_cast<SDL_Window*>(w); }

// Window timers on SDL's timer thread. A tick is posted to the user-interface thread only when
// the previous one has been handled, so a slow handler is never flooded.
class TSystemTimers : public TTimerService {
public:
  static TSystemTimers& Instance() {
    static TSystemTimers timers;
    return timers;
  }

  uintptr_t Start(uint32_t intervalMs, std::function<void()> tick) override {
    // Set up on the first start. When SDL's timers fail to start, FEventType stays 0, so the next
    // call tries again.
    if (FEventType == 0) {
      if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0) throw Exception(std::string("no timers: ") + SDL_GetError());
      FEventType = TApplication::Instance().RegisterCodedEvent([this](int32_t code) { Dispatch(code); });
    }
    auto entry = std::make_unique<TEntry>();
    entry->Tick = std::move(tick);
    entry->Period = TimerPeriodEighths(intervalMs);
    std::lock_guard<std::mutex> lock(FLock);
    const uintptr_t handle = FNext++;
    // Stays valid after the move below: the map takes over the pointer, and the entry keeps its
    // address.
    TEntry& e = *entry;
    FEntries[handle] = std::move(entry);
    // SDL gets the handle, not the entry's address, so a late callback looks up a missing handle
    // instead of touching freed memory. FLock is still held here, so a callback that fires at once
    // waits until Id is stored.
    e.Id = SDL_AddTimer(FirstInterval(e), Callback, reinterpret_cast<void*>(handle));
    return handle;
  }

  // An unknown handle is ignored. During the timer's own tick the entry is only marked, because
  // erasing it would destroy the function that is running; Dispatch erases it afterwards.
  void Stop(uintptr_t handle) override {
    SDL_TimerID id = 0;
    {
      std::lock_guard<std::mutex> lock(FLock);
      auto it = FEntries.find(handle);
      if (it == FEntries.end()) return;
      id = it->second->Id;
      it->second->Stopped = true;
      if (!it->second->InTick) FEntries.erase(it);
    }
    // Done outside the lock. A callback that slips in before this finds the entry gone or marked
    // Stopped and returns 0, which ends the timer as well.
    if (id) SDL_RemoveTimer(id);
  }

private:
  struct TEntry {
    std::function<void()> Tick;
    SDL_TimerID Id = 0;
    uint32_t Period = 0; // eighths of a millisecond
    // Eighths left over from the last wait, 0 to 7, added to the next one.
    uint32_t Carry = 0;
    uint32_t PostedAt = 0; // SDL ticks of the tick waiting to be handled
    // Pending: a tick is posted and not yet taken up. InTick: Tick is running without the lock, so
    // the entry must stay. Stopped: later callbacks and events already queued do nothing.
    bool Pending = false, InTick = false, Stopped = false;
  };

  // Gives every wait, not just the first, in whole milliseconds and carries the remainder so that
  // the average stays exact. With Period 125 the waits run 15, 16, 15, 16, 16, 15, 16, 16: 125 ms
  // for eight ticks. The result is at least 1, as SDL takes 0 to mean the end of the timer. Needs
  // FLock, since it changes Carry.
  static uint32_t FirstInterval(TEntry& e) {
    e.Carry += e.Period;
    const uint32_t ms = e.Carry / 8;
    e.Carry %= 8;
    return std::max<uint32_t>(ms, 1);
  }

  // Runs on SDL's timer thread, so it posts an event and leaves Tick to Dispatch. The value
  // returned is the next wait.
  static Uint32 Callback(Uint32, void* param) {
    TSystemTimers& self = Instance();
    const auto handle = reinterpret_cast<uintptr_t>(param);
    std::lock_guard<std::mutex> lock(self.FLock);
    auto it = self.FEntries.find(handle);
    if (it == self.FEntries.end() || it->second->Stopped) return 0;
    TEntry& e = *it->second;
    // A tick that has waited a second was lost (a modal loop of its own took it): post again.
    const uint32_t now = SDL_GetTicks();
    // The unsigned difference stays right when SDL's tick count wraps: posted at 4294967000 and
    // now 800 gives 1096, so the tick is posted again.
    if (!e.Pending || now - e.PostedAt > 1000) {
      e.Pending = true;
      e.PostedAt = now;
      TApplication::PostEvent(self.FEventType, static_cast<int32_t>(handle));
    }
    return FirstInterval(e);
  }

  void Dispatch(int32_t code) {
    // Goes through uint32_t so that a code with its top bit set is not sign-extended into a
    // different 64-bit handle.
    const auto handle = static_cast<uintptr_t>(static_cast<uint32_t>(code));
    TEntry* e = nullptr;
    {
      std::lock_guard<std::mutex> lock(FLock);
      auto it = FEntries.find(handle);
      if (it == FEntries.end() || it->second->Stopped) return;
      e = it->second.get();
      // Cleared before the tick runs, so the timer thread may queue one more tick meanwhile.
      // InTick keeps the entry alive once the lock is released; the tick must run unlocked,
      // because it may call Start or Stop, which take the same lock.
      e->Pending = false;
      e->InTick = true;
    }
    // The tick may stop its own timer: the entry then goes once the tick has returned.
    e->Tick();
    std::lock_guard<std::mutex> lock(FLock);
    e->InTick = false;
    if (e->Stopped) FEntries.erase(handle);
  }

  // Guards the map, the entries' state and FNext. FEventType is set before the first timer is
  // added.
  std::mutex FLock;
  std::map<uintptr_t, std::unique_ptr<TEntry>> FEntries;
  uintptr_t FNext = 1;
  uint32_t FEventType = 0;
};

class TSystemDialogServices : public TDialogServices {
public:
  TTimerService& Timers() override { return TSystemTimers::Instance(); }
  void ErrorBox(const std::string& title, const std::string& message) override {
    // The window with the keyboard becomes the box's parent and gets the keyboard back afterwards.
    // Without video there is no window to ask for.
    ShowErrorBox(title, message, SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetKeyboardFocus() : nullptr);
  }
  // The od:: is needed: the bare name would find this method and call itself without end.
  void OpenWebAddress(const std::string& address) override { od::OpenWebAddress(address); }
  void Terminate() override { TApplication::Instance().Terminate(); }
};

// Asks the window manager for a dialog frame: a title with its menu and close box, moving and
// closing, but no resizing, minimising or maximising.
void SetDialogFrameHints(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL checks the version the caller fills in, so it must be set before the query.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  enum : long { FunctionsGiven = 1, DecorationsGiven = 2 };
  enum : long { FuncMove = 4, FuncClose = 32, DecorBorder = 2, DecorTitle = 8, DecorMenu = 16 };
  // The first word, 3, says that the next two count: functions 36 and decorations 26. Xlib reads
  // format 32 data as an array of long, even where long has 64 bits, so the element type must not
  // be narrowed.
  long hints[5] = {FunctionsGiven | DecorationsGiven, FuncMove | FuncClose, DecorBorder | DecorTitle | DecorMenu, 0, 0};
  XChangeProperty(display, info.info.x11.window, motif, motif, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
  XFlush(display);
}

TShiftState ModifierState() {
  const SDL_Keymod mod = SDL_GetModState();
  TShiftState s = 0;
  if (mod & KMOD_SHIFT) s |= ssShift;
  if (mod & KMOD_CTRL) s |= ssCtrl;
  if (mod & KMOD_ALT) s |= ssAlt;
  return s;
}

// Takes the buttons from the mask given, but the modifier keys as they are at the time of the
// call.
TShiftState ButtonState(uint32_t buttons) {
  TShiftState s = ModifierState();
  if (buttons & SDL_BUTTON_LMASK) s |= ssLeft;
  if (buttons & SDL_BUTTON_RMASK) s |= ssRight;
  if (buttons & SDL_BUTTON_MMASK) s |= ssMiddle;
  return s;
}

TMouseButton ButtonOf(uint8_t button) {
  switch (button) {
  case SDL_BUTTON_LEFT: return TMouseButton::Left;
  case SDL_BUTTON_RIGHT: return TMouseButton::Right;
  case SDL_BUTTON_MIDDLE: return TMouseButton::Middle;
  default: return TMouseButton::Other;
  }
}

int32_t KeyOf(SDL_Keycode k) {
  switch (k) {
  case SDLK_TAB: return vkTab;
  case SDLK_LEFT: return vkLeft;
  case SDLK_RIGHT: return vkRight;
  case SDLK_UP: return vkUp;
  case SDLK_DOWN: return vkDown;
  case SDLK_HOME: return vkHome;
  case SDLK_END: return vkEnd;
  case SDLK_RETURN:
  case SDLK_KP_ENTER: return vkReturn;
  case SDLK_ESCAPE: return vkEscape;
  // SDL names a letter key by its lower-case character, so the A key gives 97 with or without
  // Shift.
  default: return (k >= 32 && k < 127) ? static_cast<int32_t>(k) : vkOther;
  }
}

// The Windows-1252 characters of UTF-8 text; characters it has no byte for are left out.
std::string Cp1252FromUtf8(const char* text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t code = *p;
    int extra = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : 0;
    // Keeps the payload bits of the lead byte: five, four or three for one, two or three further
    // bytes. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9. The loop below stops at a byte that is no
    // continuation, the closing zero included, so text cut short is not read past its end.
    if (extra) code &= 0x3F >> extra;
    ++p;
    for (; extra > 0 && (*p & 0xC0) == 0x80; --extra, ++p) code = code << 6 | (*p & 0x3F);
    if (uint8_t ch = UnicodeToCp1252(code)) out += static_cast<char>(ch);
  }
  return out;
}

} // namespace

TDialogServices& SystemDialogServices() {
  static TSystemDialogServices services;
  return services;
}

TDialogForm::TDialogForm(int clientWidth, int clientHeight, TDialogServices& services)
    : Client(clientWidth, clientHeight, services) {
  // The handlers hold this, so the form must stay at one address while Client may call them.
  Client.OnPaint = [this](TPaintCanvas& canvas) { FormPaint(canvas); };
  Client.OnShowHint = [this](const std::string& text, int x, int y) { ShowHintWindow(text, x, y); };
  Client.OnHideHint = [this] { HideHintWindow(); };
}

TDialogForm::~TDialogForm() { ReleaseWindowParts(); }

void TDialogForm::ShowDialog(const std::string& caption) {
  TApplication& app = TApplication::Instance();
  app.Initialize();
  SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE_DIALOG");
  // Created hidden, so that the frame hints are in place before the window manager first sees it.
  // SDL reads the window type hint, which is global, during creation; it is therefore changed
  // again right after, before the check that may throw.
  SDL_Window* window = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        Client.Width(), Client.Height(), SDL_WINDOW_HIDDEN);
  SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "");
  if (!window) throw Exception(std::string("cannot open the window: ") + SDL_GetError());
  AttachWindow(window, Client.Width(), Client.Height());
  SetDialogFrameHints(window);
  FHandCursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  FArrowCursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  Client.Guarded([this] { FormShow(); });
  // FormShow may have closed the form or ended the program; the window is then never shown.
  if (app.Terminated() || Closing()) return;
  Client.FocusFirst();
  Client.Invalidate();
  SDL_ShowWindow(window);
  SDL_RaiseWindow(window);
  // Asked once the window is shown, as the frame belongs to the window manager; all four sizes are
  // 0 when it cannot be told.
  if (SDL_GetWindowBordersSize(window, &FFrameTop, &FFrameLeft, &FFrameBottom, &FFrameRight) != 0)
    FFrameTop = FFrameLeft = FFrameBottom = FFrameRight = 0;
  UpdateWindow();
}

void TDialogForm::Destroy() {
  ReleaseWindowParts();
  TForm::Destroy();
}

// May run twice, from Destroy and then from the destructor, so what is freed is also cleared. The
// hint must go while SDL's X connection is still open.
void TDialogForm::ReleaseWindowParts() {
  HideHintWindow();
  if (FHandCursor) SDL_FreeCursor(static_cast<SDL_Cursor*>(FHandCursor));
  if (FArrowCursor) SDL_FreeCursor(static_cast<SDL_Cursor*>(FArrowCursor));
  FHandCursor = FArrowCursor = nullptr;
}

// Returns true when the event was for this window and has been dealt with, false to leave it to
// others.
bool TDialogForm::HandleEvent(const void* raw) {
  if (!Window()) return false;
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  const uint32_t own = WindowId();
  switch (e.type) {
  case SDL_MOUSEMOTION:
    if (e.motion.windowID != own) return false;
    Client.InputMouseMove(ButtonState(e.motion.state), e.motion.x, e.motion.y);
    return true;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP: {
    if (e.button.windowID != own) return false;
    TShiftState shift = ButtonState(SDL_GetMouseState(nullptr, nullptr));
    if (e.type == SDL_MOUSEBUTTONDOWN) {
      // Even click counts are doubles: three quick clicks arrive as single, double, single.
      if (e.button.clicks >= 2 && e.button.clicks % 2 == 0) shift |= ssDouble;
      Client.InputMouseDown(ButtonOf(e.button.button), shift, e.button.x, e.button.y);
    } else {
      Client.InputMouseUp(ButtonOf(e.button.button), shift, e.button.x, e.button.y);
    }
    return true;
  }
  case SDL_KEYDOWN:
  case SDL_KEYUP:
    if (e.key.windowID != own) return false;
    if (e.type == SDL_KEYDOWN) Client.InputKeyDown(KeyOf(e.key.keysym.sym), ModifierState());
    else Client.InputKeyUp(KeyOf(e.key.keysym.sym), ModifierState());
    return true;
  case SDL_TEXTINPUT:
    if (e.text.windowID != own) return false;
    // With Alt (or Ctrl) the key down has been handled as an accelerator already.
    if (!(SDL_GetModState() & (KMOD_ALT | KMOD_CTRL)))
      for (char ch : Cp1252FromUtf8(e.text.text)) Client.InputChar(ch, ModifierState());
    return true;
  case SDL_WINDOWEVENT:
    if (e.window.windowID != own) return false;
    switch (e.window.event) {
    case SDL_WINDOWEVENT_LEAVE: Client.InputMouseLeave(); break;
    // The picture still holds the last painting, so it is copied again without a repaint.
    case SDL_WINDOWEVENT_EXPOSED: PresentRect(Client.ClientRect()); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: HideHintWindow(); break;
    case SDL_WINDOWEVENT_CLOSE: Client.Guarded([this] { Close(); }); break;
    default: break;
    }
    return true;
  default: return false;
  }
}

void TDialogForm::UpdateWindow() {
  if (!Window()) return;
  Client.PaintPending();
  const TRect r = Client.TakePainted();
  if (!r.Empty()) PresentRect(r);
  UpdateCursor();
}

void TDialogForm::PresentRect(const TRect& area) {
  SDL_Surface* surface = SDL_GetWindowSurface(Sdl(Window()));
  if (!surface) return;
  const TBitmap& picture = Client.Picture();
  // Clipped to both the picture and the surface, whose sizes may differ, so that neither is read
  // or written out of bounds.
  const TRect r = Intersect(area, Intersect({0, 0, picture.Width(), picture.Height()}, {0, 0, surface->w, surface->h}));
  if (r.Empty()) return;
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  // Points to the start of the row; the column is added later, because its size in bytes depends
  // on the surface format.
  auto* dest = static_cast<uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(r.Top) * surface->pitch;
  const uint32_t* source = picture.ScanLine(r.Top) + r.Left;
  // With the same pixel layout the rows are copied as they are. The source steps by the picture's
  // width in pixels, the target by its pitch in bytes, which may include padding.
  if (surface->format->format == SDL_PIXELFORMAT_RGB888) {
    for (int y = 0; y < r.Height(); ++y)
      std::copy_n(source + static_cast<std::ptrdiff_t>(y) * picture.Width(), r.Width(),
                  reinterpret_cast<uint32_t*>(dest + static_cast<std::ptrdiff_t>(y) * surface->pitch) + r.Left);
  } else {
    SDL_ConvertPixels(r.Width(), r.Height(), SDL_PIXELFORMAT_RGB888, source, picture.Width() * 4,
                      surface->format->format, dest + r.Left * surface->format->BytesPerPixel, surface->pitch);
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  const SDL_Rect rect{r.Left, r.Top, r.Width(), r.Height()};
  SDL_UpdateWindowSurfaceRects(Sdl(Window()), &rect, 1);
}

void TDialogForm::UpdateCursor() {
  const TCursor cursor = Client.CurrentCursor();
  // SDL is called only on a change. Shapes other than the hand show as the arrow.
  if (cursor == FCursor) return;
  FCursor = cursor;
  void* shape = cursor == TCursor::HandPoint ? FHandCursor : FArrowCursor;
  if (shape) SDL_SetCursor(static_cast<SDL_Cursor*>(shape));
}

void TDialogForm::ShowHintWindow(const std::string& text, int x, int y) {
  HideHintWindow();
  if (!Window()) return;
  const TFont font{"Tahoma", 0, 11};
  const std::vector<std::string> lines = TextLines(font, text, 0, false, false);
  int widest = 0;
  for (const std::string& line : lines) widest = std::max(widest, TextWidth(font, line));
  const int lineHeight = TextHeight(font);
  // Leaves 3 pixels at each side and 2 above and below, the outline included: two lines of 13
  // pixels, the wider 100, give 106 by 30.
  FHintPicture.SetSize(widest + 6, lineHeight * static_cast<int>(lines.size()) + 4);
  TPaintCanvas canvas(FHintPicture);
  canvas.PenColor = clWindowFrame;
  canvas.BrushColor = clInfoBk;
  canvas.Rectangle({0, 0, FHintPicture.Width(), FHintPicture.Height()});
  canvas.Font = font;
  canvas.FontColor = clInfoText;
  for (std::size_t i = 0; i < lines.size(); ++i) canvas.TextOut(3, 2 + lineHeight * static_cast<int>(i), lines[i]);

  // Below the pointer, inside the screen.
  int wx = 0, wy = 0;
  SDL_GetWindowPosition(Sdl(Window()), &wx, &wy);
  int sx = wx + x, sy = wy + y + 20;
  SDL_Rect screen{};
  if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(Sdl(Window())), 0), &screen) == 0) {
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; a hint wider than the screen starts at its left edge.
    sx = std::clamp(sx, screen.x, std::max(screen.x, screen.x + screen.w - FHintPicture.Width()));
    // Flips above the pointer when there is no room below. On a screen 1080 high with the pointer
    // at 1070, a hint of 30 would start at 1090, so it goes to 1038 and ends 2 pixels above the
    // pointer.
    if (sy + FHintPicture.Height() > screen.y + screen.h) sy = wy + y - FHintPicture.Height() - 2;
  }

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(Sdl(Window()), &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  const int screenNumber = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screenNumber);
  const int depth = DefaultDepth(display, screenNumber);
  // The words built below are 32-bit pixels with colour masks, which other visuals do not use.
  if (visual->c_class != TrueColor || depth < 24) return;
  const ::Window root = RootWindow(display, screenNumber);
  const unsigned w = static_cast<unsigned>(FHintPicture.Width()), h = static_cast<unsigned>(FHintPicture.Height());
  // The picture in the screen's pixel layout: each 8-bit channel scaled into its mask.
  auto place = [](uint32_t value, unsigned long mask) -> uint32_t {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    // The mask has been shifted down to its lowest bit, so it is now the channel's largest value.
    // For a ten-bit channel 255 becomes 1023 and 128 becomes 513, then moves up to its place.
    return static_cast<uint32_t>((value * mask / 255) << shift);
  };
  std::vector<uint32_t> words(static_cast<std::size_t>(w) * h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      const uint32_t p = FHintPicture.Pixel(static_cast<int>(x), static_cast<int>(y));
      words[y * w + x] = place(p >> 16 & 0xFF, visual->red_mask) | place(p >> 8 & 0xFF, visual->green_mask) |
                         place(p & 0xFF, visual->blue_mask);
    }
  XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                               reinterpret_cast<char*>(words.data()), w, h, 32, static_cast<int>(w * 4));
  if (!image) return;
  const Pixmap pixmap = XCreatePixmap(display, root, w, h, static_cast<unsigned>(depth));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, w, h);
  XFreeGC(display, gc);
  // XDestroyImage would otherwise free the vector's memory too.
  image->data = nullptr; // the words are ours
  XDestroyImage(image);
  XSetWindowAttributes attributes{};
  // Keeps the window manager out of it: no frame, no placing and no focus. With the pixmap as
  // background the server redraws the hint itself, so no expose events need handling.
  attributes.override_redirect = True;
  attributes.background_pixmap = pixmap;
  attributes.save_under = True;
  const ::Window window = XCreateWindow(display, root, sx, sy, w, h, 0, depth, InputOutput, visual,
                                        CWOverrideRedirect | CWBackPixmap | CWSaveUnder, &attributes);
  const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  const Atom tooltip = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
  XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&tooltip), 1);
  XMapRaised(display, window);
  XFlush(display);
  // Stored last, so that the early returns above leave no hint recorded.
  FHintDisplay = display;
  FHintWindow = window;
  FHintPixmap = pixmap;
}

void TDialogForm::HideHintWindow() {
  if (!FHintWindow) return;
  auto* display = static_cast<Display*>(FHintDisplay);
  XDestroyWindow(display, FHintWindow);
  XFreePixmap(display, FHintPixmap);
  // Xlib only queues the requests; without the flush the hint could linger on the screen.
  XFlush(display);
  FHintWindow = FHintPixmap = 0;
}

} // namespace od
