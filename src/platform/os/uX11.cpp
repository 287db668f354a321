#include "uX11.h"

#include "uDisplay.h"
#include "uErrors.h"
#include "uLog.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace od {

namespace {

Display* Ours = nullptr;               // our one connection, kept for the life of the process
XErrorHandler PassOn = nullptr;        // the handler that was there before ours
std::vector<unsigned long> Watched;    // other programs' windows we draw into
std::atomic<int> LastError{0};

SDL_Window* Sdl(TNativeWindow* w) { return reinterpret_cast<SDL_Window*>(w); }

// The X display and window behind a window of the display system; false when it is no X
// window.
bool XWindowOf(TNativeWindow* window, Display*& display, ::Window& xwindow) {
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(Sdl(window), &info) || info.subsystem != SDL_SYSWM_X11) return false;
  display = info.info.x11.display;
  xwindow = info.info.x11.window;
  return true;
}

// Errors on our own connection and about a watched window are expected and recorded. While a
// window of another program is watched, the display system's requests about it (its picture,
// its graphics context) may fail at any time when the host destroys it: those are recorded
// too and logged once. Anything else goes to the handler that was there before, as without us.
int OnError(Display* display, XErrorEvent* e) {
  const bool watched = std::find(Watched.begin(), Watched.end(), e->resourceid) != Watched.end();
  if (display == Ours || watched || !Watched.empty()) {
    LastError = e->error_code;
    if (display != Ours && !watched) {
      char text[80];
      XGetErrorText(display, e->error_code, text, sizeof text);
      LogOnce("ondaris: X error while drawing into another program's window: " + std::string(text));
    }
    return 0;
  }
  return PassOn ? PassOn(display, e) : 0;
}

// The X server went away under us (Xlib would end the process after this handler anyway).
int OnConnectionLost(Display*) { EndOnLostConnection(std::getenv("DISPLAY")); }

} // namespace

namespace x11 {

void InstallHandlers() {
  const XErrorHandler previous = XSetErrorHandler(OnError);
  if (previous != OnError) PassOn = previous;
  XSetIOErrorHandler(OnConnectionLost);
}

void Open() {
  if (Ours) return;
  Ours = XOpenDisplay(nullptr);
  if (!Ours) throw Exception("cannot open display " + std::string(XDisplayName(nullptr)));
  InstallHandlers();
}

bool Opened() { return Ours != nullptr; }

bool ServerMayAnswer() {
  const char* name = std::getenv("DISPLAY");
  if (!name) return false;
  std::string display = name;
  if (display.rfind("unix:", 0) == 0) display.erase(0, 4);
  if (display.empty() || display[0] != ':') return true; // over the network
  const std::string number = display.substr(1, display.find('.') == std::string::npos ? std::string::npos
                                                                                      : display.find('.') - 1);
  struct stat st {};
  return ::stat(("/tmp/.X11-unix/X" + number).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool WindowManagerRunning(TNativeWindow* window) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!XWindowOf(window, display, xwindow)) return true;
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

void SetDialogFrame(TNativeWindow* window) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!XWindowOf(window, display, xwindow)) return;
  const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  enum : long { FunctionsGiven = 1, DecorationsGiven = 2 };
  enum : long { FuncMove = 4, FuncClose = 32, DecorBorder = 2, DecorTitle = 8, DecorMenu = 16 };
  long hints[5] = {FunctionsGiven | DecorationsGiven, FuncMove | FuncClose, DecorBorder | DecorTitle | DecorMenu, 0, 0};
  XChangeProperty(display, xwindow, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
  XFlush(display);
}

unsigned long RootWindowId() {
  Open();
  return DefaultRootWindow(Ours);
}

void Watch(unsigned long window) {
  Open();
  Watched.push_back(window);
  // Learn of exposure and of the window going away; the display system selects nothing on it.
  LastError = 0;
  XSelectInput(Ours, window, ExposureMask | StructureNotifyMask);
  XSync(Ours, False);
}

void Unwatch(unsigned long window) {
  const auto at = std::find(Watched.begin(), Watched.end(), window);
  if (at != Watched.end()) Watched.erase(at);
}

bool WindowAttributes(unsigned long window, int& width, int& height, bool& viewable) {
  Open();
  LastError = 0;
  XWindowAttributes attrs;
  const Status ok = XGetWindowAttributes(Ours, window, &attrs);
  XSync(Ours, False);
  if (!ok || LastError != 0) return false;
  width = attrs.width;
  height = attrs.height;
  viewable = attrs.map_state == IsViewable;
  return true;
}

int TakeErrors() { return LastError.exchange(0); }

void THintWindow::Show(TNativeWindow* owner, const TPixelView& picture, int x, int y) {
  Hide();
  Display* display = nullptr;
  ::Window ownerWindow = 0;
  if (!XWindowOf(owner, display, ownerWindow) || !picture.Bits) return;
  const int screenNumber = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screenNumber);
  const int depth = DefaultDepth(display, screenNumber);
  if (visual->c_class != TrueColor || depth < 24) return;
  const ::Window root = ::XRootWindow(display, screenNumber);
  const unsigned w = static_cast<unsigned>(picture.Width), h = static_cast<unsigned>(picture.Height);
  // The picture in the screen's pixel layout: each 8-bit channel scaled into its mask.
  auto place = [](uint32_t value, unsigned long mask) -> uint32_t {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<uint32_t>((value * mask / 255) << shift);
  };
  std::vector<uint32_t> words(static_cast<std::size_t>(w) * h);
  for (unsigned row = 0; row < h; ++row)
    for (unsigned col = 0; col < w; ++col) {
      const uint32_t p = picture.Row(static_cast<int>(row))[col];
      words[row * w + col] = place(p >> 16 & 0xFF, visual->red_mask) | place(p >> 8 & 0xFF, visual->green_mask) |
                             place(p & 0xFF, visual->blue_mask);
    }
  XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                               reinterpret_cast<char*>(words.data()), w, h, 32, static_cast<int>(w * 4));
  if (!image) return;
  const Pixmap pixmap = XCreatePixmap(display, root, w, h, static_cast<unsigned>(depth));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, w, h);
  XFreeGC(display, gc);
  image->data = nullptr; // the words are ours
  XDestroyImage(image);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixmap = pixmap;
  attributes.save_under = True;
  const ::Window window = XCreateWindow(display, root, x, y, w, h, 0, depth, InputOutput, visual,
                                        CWOverrideRedirect | CWBackPixmap | CWSaveUnder, &attributes);
  const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  const Atom tooltip = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
  XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&tooltip),
                  1);
  XMapRaised(display, window);
  XFlush(display);
  FDisplay = display;
  FWindow = window;
  FPixmap = pixmap;
}

void THintWindow::Hide() {
  if (!FWindow) return;
  auto* display = static_cast<Display*>(FDisplay);
  XDestroyWindow(display, FWindow);
  XFreePixmap(display, FPixmap);
  XFlush(display);
  FWindow = FPixmap = 0;
}

} // namespace x11

} // namespace od
