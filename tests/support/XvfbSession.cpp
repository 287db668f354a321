#include "XvfbSession.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace odtest {

namespace {
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }
} // namespace

TXvfb::TXvfb(int width, int height) {
  XSetErrorHandler(IgnoreXErrors);
  for (int n = 90 + (::getpid() % 50); n < 400; ++n) {
    std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (Exists(lock) || Exists(socket)) continue;
    FDisplay = ":" + std::to_string(n);
    FPid = StartProcess({"/usr/bin/Xvfb", FDisplay, "-screen", "0",
                         std::to_string(width) + "x" + std::to_string(height) + "x24", "-noreset", "-nolisten", "tcp"});
    bool up = WaitFor(
        [&] {
          if (::waitpid(FPid, nullptr, WNOHANG) == FPid) return true; // it ended: try the next number
          FConnection = XOpenDisplay(FDisplay.c_str());
          return FConnection != nullptr;
        },
        30);
    if (up && FConnection) return;
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
  throw std::runtime_error("cannot start Xvfb");
}

TXvfb::~TXvfb() {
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

bool TXvfb::AnyWindowMapped() const {
  auto* dpy = static_cast<::Display*>(FConnection);
  Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
  unsigned count = 0;
  bool mapped = false;
  if (XQueryTree(dpy, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable) mapped = true;
    }
    if (children) XFree(children);
  }
  return mapped;
}

} // namespace odtest
