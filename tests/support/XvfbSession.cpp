/*
 * Runs an Xvfb server as a child process and works on its screen through one Xlib connection. The
 * constructor tries display numbers until a server of its own answers, which fills FPid and
 * FConnection; the capture, window and query methods all use that connection, while XDoTool
 * reaches the server by its display name. Calls that change windows finish with XSync, so the
 * server has handled them on return. After KillServer the connection is null, so the methods that
 * use it must not be called.
 */
#include "XvfbSession.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace odtest {

namespace {
// Xlib's default handler ends the process on an X error. With this one, which holds for the whole
// process, a request for a window that has just gone merely fails.
int IgnoreXErrors(Display*, XErrorEvent*) {
  return 0;
}

// The process that a display's lock file names, or 0 when there is none.
int LockOwner(int number) {
  std::ifstream in(DisplayLockFile(number));
  int pid = 0;
  // A missing or unreadable file gives 0, which never equals the pid of a started server.
  return in >> pid ? pid : 0;
}
} // namespace

TXvfb::TXvfb(int width, int height) {
  XSetErrorHandler(IgnoreXErrors);
  const int n = TakeFreeDisplay([&](int number) {
    FDisplay = ":" + std::to_string(number);
    FPid = StartProcess({"/usr/bin/Xvfb", FDisplay, "-screen", "0",
                         std::to_string(width) + "x" + std::to_string(height) + "x24", "-noreset",
                         "-nolisten", "tcp"});
    // Another test may have started a server on the same number at the same moment: connect
    // only once the display's lock file names our own server.
    bool up = WaitFor(
        [&] {
          if (::waitpid(FPid, nullptr, WNOHANG) == FPid)
            return true; // it ended: try the next number
          if (LockOwner(number) != FPid) return false;
          FConnection = XOpenDisplay(FDisplay.c_str());
          return FConnection != nullptr;
        },
        30);
    // The wait also ends with true when the server has died, so only the connection tells success.
    if (up && FConnection) return true;
    KillServer();
    return false;
  });
  // The destructor does not run after this throw; each failed attempt has already cleaned up
  // through KillServer.
  if (n < 0) throw std::runtime_error("cannot start Xvfb");
}

TXvfb::~TXvfb() {
  // Closed before the server stops: Xlib ends the whole process when a connection breaks under it,
  // and IgnoreXErrors does not cover that.
  if (FConnection) XCloseDisplay(static_cast<::Display*>(FConnection));
  if (FPid > 0) {
    ::kill(FPid, SIGTERM);
    if (WaitProcess(FPid, 10) == -1) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
}

void TXvfb::KillServer() {
  if (FConnection) XCloseDisplay(static_cast<::Display*>(FConnection));
  FConnection = nullptr;
  if (FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    // A killed server leaves its socket and lock file, which would keep the number from
    // every later test: remove them, the lock last, so that the number stays ours until then.
    const int number = std::atoi(FDisplay.c_str() + 1);
    // The lock may belong to another server that won the same number; its files must stay.
    if (LockOwner(number) == FPid) {
      ::unlink(DisplaySocket(number).c_str());
      ::unlink(DisplayLockFile(number).c_str());
    }
    // With both members reset, a second call or the destructor does nothing.
    FPid = -1;
  }
}

od::TBitmap TXvfb::Capture() const {
  auto* dpy = static_cast<::Display*>(FConnection);
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, root, &attrs);
  XImage* image = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  od::TBitmap bitmap(attrs.width, attrs.height);
  // When the grab fails, the caller still gets a bitmap of the screen's size, with nothing copied
  // into it.
  if (!image) return bitmap;
  for (int y = 0; y < attrs.height; ++y)
    for (int x = 0; x < attrs.width; ++x)
      bitmap.SetPixel(x, y, static_cast<uint32_t>(XGetPixel(image, x, y)) & 0x00FFFFFF);
  XDestroyImage(image);
  return bitmap;
}

int TXvfb::XDoTool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, {{"DISPLAY", FDisplay}}, 30).ExitCode;
}

unsigned long TXvfb::CreateWindow(int x, int y, int width, int height, bool mapped) {
  auto* dpy = static_cast<::Display*>(FConnection);
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, 0x808080);
  if (mapped) XMapWindow(dpy, w);
  XSync(dpy, False);
  return w;
}

unsigned long TXvfb::CreateInputOnlyWindow(int x, int y, int width, int height) {
  auto* dpy = static_cast<::Display*>(FConnection);
  XSetWindowAttributes attributes{};
  // X demands a border and depth of 0 for an InputOnly window. The value mask is 0 too, so the
  // attributes are not read.
  Window w =
      XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, 0, InputOnly, CopyFromParent, 0, &attributes);
  XMapWindow(dpy, w);
  XSync(dpy, False);
  return w;
}

void TXvfb::MapWindow(unsigned long window) {
  auto* dpy = static_cast<::Display*>(FConnection);
  XMapWindow(dpy, window);
  XSync(dpy, False);
}

void TXvfb::UnmapWindow(unsigned long window) {
  auto* dpy = static_cast<::Display*>(FConnection);
  XUnmapWindow(dpy, window);
  XSync(dpy, False);
}

void TXvfb::ResizeWindow(unsigned long window, int width, int height) {
  auto* dpy = static_cast<::Display*>(FConnection);
  XResizeWindow(dpy, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(dpy, False);
}

void TXvfb::DestroyWindow(unsigned long window) {
  auto* dpy = static_cast<::Display*>(FConnection);
  XDestroyWindow(dpy, window);
  XSync(dpy, False);
}

namespace {
// The mapped children of the root window.
std::vector<Window> MappedTopLevels(::Display* dpy) {
  // The list runs from the bottom of the stack to the top and includes input-only windows. A
  // window destroyed since XQueryTree fails the attribute call and is left out.
  std::vector<Window> out;
  Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(dpy, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable)
        out.push_back(children[i]);
    }
    if (children) XFree(children);
  }
  return out;
}
} // namespace

bool TXvfb::AnyWindowMapped() const {
  return MappedWindowCount() > 0;
}

int TXvfb::MappedWindowCount() const {
  return static_cast<int>(MappedTopLevels(static_cast<::Display*>(FConnection)).size());
}

unsigned long TXvfb::FindWindow(const std::string& title) const {
  auto* dpy = static_cast<::Display*>(FConnection);
  for (Window w : MappedTopLevels(dpy)) {
    char* name = nullptr;
    // The title is WM_NAME and must match whole; a window without one is passed over.
    bool match = XFetchName(dpy, w, &name) && name && title == name;
    if (name) XFree(name);
    if (match) return w;
  }
  return 0;
}

TXvfb::TGeometry TXvfb::Geometry(unsigned long window) const {
  auto* dpy = static_cast<::Display*>(FConnection);
  TGeometry g;
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, window, &a)) return g;
  Window child;
  // The attributes give a position relative to the parent, so the window's own (0, 0) is
  // translated to the root instead. A window that no longer exists has returned all zeros above.
  XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &g.X, &g.Y, &child);
  g.Width = a.width;
  g.Height = a.height;
  return g;
}

void TXvfb::RequestClose(unsigned long window) {
  auto* dpy = static_cast<::Display*>(FConnection);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. It is only a
  // request: the window may still be there on return.
  XSendEvent(dpy, window, False, NoEventMask, &e);
  XSync(dpy, False);
}

std::vector<long> TXvfb::Property(unsigned long window, const std::string& name) const {
  auto* dpy = static_cast<::Display*>(FConnection);
  Atom type;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, name.c_str(), False), 0, 64, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    // Xlib hands over 32-bit items as an array of long, even where long has 64 bits. At most 64
    // items are read; a longer property is cut there.
    const long* items = reinterpret_cast<const long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

bool TXvfb::SizeLimits(unsigned long window, TGeometry& least, TGeometry& most) const {
  auto* dpy = static_cast<::Display*>(FConnection);
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(dpy, window, &hints, &supplied)) return false;
  // Both limits must be set; otherwise least and most stay as the caller passed them. X and Y are
  // not written in either case.
  if (!(hints.flags & PMinSize) || !(hints.flags & PMaxSize)) return false;
  least.Width = hints.min_width;
  least.Height = hints.min_height;
  most.Width = hints.max_width;
  most.Height = hints.max_height;
  return true;
}

} // namespace odtest
