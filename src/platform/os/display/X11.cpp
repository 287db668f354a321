#include "X11.h"

#include "DisplayBackend.h"
#include "Errors.h"
#include "Log.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <vector>

namespace od {

namespace {

Display* Ours = nullptr;            // our one connection, kept for the life of the process
XErrorHandler PassOn = nullptr;     // the handler that was there before ours
std::vector<unsigned long> Watched; // other programs' windows we draw into
std::atomic<int> LastError{0};

// The X display and window behind a window of the display system; false when it is no X
// window.
bool XWindowOf(SDL_Window* window, Display*& display, ::Window& xwindow) {
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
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
int OnConnectionLost(Display*) {
  EndOnLostConnection(std::getenv("DISPLAY"));
}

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

bool ServerMayAnswer() {
  const char* name = std::getenv("DISPLAY");
  if (!name) return false;
  std::string display = name;
  if (display.rfind("unix:", 0) == 0) display.erase(0, 4);
  if (display.empty() || display[0] != ':') return true; // over the network
  const std::string number = display.substr(
      1, display.find('.') == std::string::npos ? std::string::npos : display.find('.') - 1);
  struct stat st {};
  return ::stat(("/tmp/.X11-unix/X" + number).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool WindowManagerRunning(SDL_Window* window) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!XWindowOf(window, display, xwindow)) return true;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                        XA_WINDOW, &type, &format, &count, &left, &data);
  const bool found = status == Success && type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return found;
}

void SetDialogFrame(SDL_Window* window) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!XWindowOf(window, display, xwindow)) return;
  const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  enum : long { FunctionsGiven = 1, DecorationsGiven = 2 };
  enum : long { FuncMove = 4, FuncClose = 32, DecorBorder = 2, DecorTitle = 8, DecorMenu = 16 };
  long hints[5] = {FunctionsGiven | DecorationsGiven, FuncMove | FuncClose,
                   DecorBorder | DecorTitle | DecorMenu, 0, 0};
  XChangeProperty(display, xwindow, motif, motif, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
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

bool WindowAttributes(unsigned long window, int& width, int& height, bool& viewable,
                      bool& inputOnly) {
  Open();
  LastError = 0;
  XWindowAttributes attrs;
  const Status ok = XGetWindowAttributes(Ours, window, &attrs);
  XSync(Ours, False);
  if (!ok || LastError != 0) return false;
  width = attrs.width;
  height = attrs.height;
  viewable = attrs.map_state == IsViewable;
  inputOnly = attrs.c_class == InputOnly;
  return true;
}

int TakeErrors() {
  return LastError.exchange(0);
}

void THintWindow::Show(SDL_Window* owner, const TPixelView& picture, int x, int y) {
  Hide();
  Display* display = nullptr;
  ::Window ownerWindow = 0;
  if (!XWindowOf(owner, display, ownerWindow) || !picture.Bits) return;
  const int screenNumber = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screenNumber);
  const int depth = DefaultDepth(display, screenNumber);
  if (visual->c_class != TrueColor || depth < 24) return;
  const ::Window root = ::XRootWindow(display, screenNumber);
  const unsigned w = static_cast<unsigned>(picture.Width),
                 h = static_cast<unsigned>(picture.Height);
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
      words[row * w + col] = place(p >> 16 & 0xFF, visual->red_mask) |
                             place(p >> 8 & 0xFF, visual->green_mask) |
                             place(p & 0xFF, visual->blue_mask);
    }
  XImage* image =
      XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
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
  const ::Window window =
      XCreateWindow(display, root, x, y, w, h, 0, depth, InputOutput, visual,
                    CWOverrideRedirect | CWBackPixmap | CWSaveUnder, &attributes);
  const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  const Atom tooltip = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
  XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&tooltip), 1);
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

struct TShmPresenter::TPicture {
  XShmSegmentInfo Segment{};
  XImage* Image = nullptr;
  bool Attached = false;
  bool Busy = false; // put with a report asked for that has not come yet
};

namespace {
// The presenters there are (main thread only): they share our connection, so a report read by
// one may be another's.
std::vector<TShmPresenter*>& Presenters() {
  static std::vector<TShmPresenter*> presenters;
  return presenters;
}
} // namespace

std::unique_ptr<TShmPresenter> TShmPresenter::For(SDL_Window* window, int width, int height) {
  Display* sdlDisplay = nullptr;
  ::Window xwindow = 0;
  if (width <= 0 || height <= 0 || !XWindowOf(window, sdlDisplay, xwindow)) return nullptr;
  try {
    Open();
  } catch (const std::exception&) {
    return nullptr; // the display system reached the server, we cannot: its own path stays
  }
  Display* d = Ours;
  if (!XShmQueryExtension(d)) return nullptr;
  TakeErrors();
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, xwindow, &attrs) || !attrs.visual) return nullptr;
  const Visual* v = attrs.visual;
  // Our pixel words as they are: red, green, blue in the low three bytes of 32-bit pixels
  // (the display system may give its window a direct-colour visual, as it does its own
  // pictures the same way).
  if ((v->c_class != TrueColor && v->c_class != DirectColor) || attrs.depth != 24 ||
      v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 || v->blue_mask != 0xFF)
    return nullptr;
  std::unique_ptr<TShmPresenter> p(new TShmPresenter);
  p->FDisplay = d;
  p->FWindow = xwindow;
  p->FWidth = width;
  p->FHeight = height;
  p->FCompletionEvent = XShmGetEventBase(d) + ShmCompletion;
  for (auto& picture : p->FPictures) {
    picture = std::make_unique<TPicture>();
    TPicture& pic = *picture;
    pic.Image = XShmCreateImage(d, attrs.visual, 24, ZPixmap, nullptr, &pic.Segment,
                                static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!pic.Image) return nullptr;
    // Pixel words in memory are the image's pixels where both are lowest byte first.
    if (pic.Image->bits_per_pixel != 32 || pic.Image->bytes_per_line % 4 != 0 ||
        pic.Image->byte_order != LSBFirst || std::endian::native != std::endian::little)
      return nullptr;
    const std::size_t bytes =
        static_cast<std::size_t>(pic.Image->bytes_per_line) * static_cast<std::size_t>(height);
    pic.Segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (pic.Segment.shmid < 0) return nullptr;
    void* at = shmat(pic.Segment.shmid, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      shmctl(pic.Segment.shmid, IPC_RMID, nullptr);
      pic.Segment.shmid = -1;
      return nullptr;
    }
    pic.Segment.shmaddr = pic.Image->data = static_cast<char*>(at);
    pic.Segment.readOnly = False;
    const bool attached = XShmAttach(d, &pic.Segment);
    XSync(d, False);
    // Gone with the last detach, ours or the server's (also when this process dies).
    shmctl(pic.Segment.shmid, IPC_RMID, nullptr);
    if (!attached || TakeErrors() != 0)
      return nullptr; // a server on another machine or in another namespace
    pic.Attached = true;
  }
  p->FGc = XCreateGC(d, xwindow, 0, nullptr);
  XSync(d, False);
  if (!p->FGc || TakeErrors() != 0) return nullptr;
  // Both pictures once, black: the server maps their memory now, not at the first frames,
  // whose copies then take no longer than any other.
  p->PutRect(1, {0, 0, width, height}, true);
  p->PutRect(0, {0, 0, width, height}, true);
  XFlush(d);
  Presenters().push_back(p.get());
  return p;
}

TShmPresenter::~TShmPresenter() {
  std::erase(Presenters(), this);
  auto* d = static_cast<Display*>(FDisplay);
  if (!d) return;
  for (auto& picture : FPictures) {
    if (!picture) continue;
    if (picture->Attached) XShmDetach(d, &picture->Segment);
    if (picture->Image) {
      picture->Image->data = nullptr; // the segment, not Xlib's memory
      XDestroyImage(picture->Image);
    }
  }
  if (FGc) XFreeGC(d, static_cast<GC>(FGc));
  XSync(d, False); // the server has let go of the segments before we do
  for (auto& picture : FPictures)
    if (picture && picture->Segment.shmaddr) shmdt(picture->Segment.shmaddr);
  TakeErrors();
}

void TShmPresenter::TakeCompletions(int waitMs) {
  auto* d = static_cast<Display*>(FDisplay);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    bool got = false;
    XEvent e;
    while (XCheckTypedEvent(d, FCompletionEvent, &e)) {
      const auto& done = reinterpret_cast<const XShmCompletionEvent&>(e);
      // Whichever window's picture it is (each window of the run has its own presenter).
      for (TShmPresenter* presenter : Presenters())
        for (auto& picture : presenter->FPictures)
          if (picture && picture->Segment.shmseg == done.shmseg) {
            picture->Busy = false;
            got |= presenter == this;
          }
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    if (waitMs <= 0 || got || waited >= waitMs) return;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, std::max(1, waitMs - static_cast<int>(waited)));
  }
}

namespace {
// How long a frame that is not paced waits for the server to give back the picture on the
// screen before it draws the other one. Such frames keep no deadline: drawing the other
// picture meanwhile gains them only frames far beyond any display's rate (measured under
// Xvfb, 1.4 to 1.6 times the frames at 1080p and 4K, hundreds a second either way) and
// costs a whole picture of memory, so they draw it only when the server falls far behind
// (a wait as short as a paced frame's is passed now and then on a busy machine).
constexpr int UnpacedWaitMs = 100;
} // namespace

TPixelRows TShmPresenter::Rows(int waitMs) {
  if (FDrawing < 0) {
    // The picture on the screen is drawn again once the server has copied it; only a server
    // that takes longer than the wait gets the other one drawn meanwhile (which then takes
    // its memory).
    TakeCompletions(0);
    if (FPictures[FShown]->Busy) TakeCompletions(waitMs > 0 ? waitMs : UnpacedWaitMs);
    const auto start = std::chrono::steady_clock::now();
    while (FPictures[0]->Busy && FPictures[1]->Busy) {
      TakeCompletions(100);
      if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(1)) {
        // A put that failed (the window went) reports nothing: the pictures are free anyway.
        LogOnce("ondaris: the X server did not say that it had copied a frame; going on");
        for (auto& picture : FPictures)
          picture->Busy = false;
      }
    }
    FDrawing = !FPictures[FShown]->Busy ? FShown : 1 - FShown;
  }
  const XImage* image = FPictures[FDrawing]->Image;
  return {reinterpret_cast<uint32_t*>(image->data), FWidth, FHeight, image->bytes_per_line / 4};
}

void TShmPresenter::PutRect(int picture, const TRect& r, bool report) {
  TPicture& pic = *FPictures[picture];
  XShmPutImage(static_cast<Display*>(FDisplay), FWindow, static_cast<GC>(FGc), pic.Image, r.Left,
               r.Top, r.Left, r.Top, static_cast<unsigned>(r.Width()),
               static_cast<unsigned>(r.Height()), report ? True : False);
  ++FPuts;
  if (report) pic.Busy = true;
}

void TShmPresenter::Put(const std::vector<TRect>& rects, bool changes) {
  const int picture = FDrawing >= 0 ? FDrawing : FShown;
  const TRect all{0, 0, FWidth, FHeight};
  if (rects.empty() || (picture != FShown && !changes)) {
    PutRect(picture, all, true);
  } else {
    std::size_t last = rects.size();
    while (last > 0 && Intersect(rects[last - 1], all).Empty())
      --last;
    for (std::size_t i = 0; i < last; ++i) {
      const TRect r = Intersect(rects[i], all);
      if (!r.Empty()) PutRect(picture, r, i + 1 == last);
    }
  }
  XFlush(static_cast<Display*>(FDisplay));
  FShown = picture;
  FDrawing = -1;
}

void TShmPresenter::PutAgain() {
  // A picture being drawn keeps its place: the window shows the one put last.
  PutRect(FShown, {0, 0, FWidth, FHeight}, true);
  XFlush(static_cast<Display*>(FDisplay));
}

} // namespace x11

} // namespace od
