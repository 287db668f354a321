// A private X server for one end-to-end test, with screen capture and real input.
#pragma once

#include "Bitmap.h"
#include "TestSupport.h"

#include <string>
#include <vector>

namespace odtest {

class TXvfb {
public:
  // Starts Xvfb on a free display with one screen of width x height x 24.
  TXvfb(int width = 1280, int height = 1024);
  ~TXvfb();
  const std::string& Display() const { return FDisplay; }
  // The whole screen as pixel words.
  od::TBitmap Capture() const;
  // Runs xdotool with the arguments on this display.
  int XDoTool(const std::vector<std::string>& args) const;
  // A plain grey window of our own at (x, y), mapped or not; returns its id.
  unsigned long CreateWindow(int x, int y, int width, int height, bool mapped);
  // A mapped window that takes input only (it has no pixels); returns its id.
  unsigned long CreateInputOnlyWindow(int x, int y, int width, int height);
  void MapWindow(unsigned long window);
  void UnmapWindow(unsigned long window);
  void ResizeWindow(unsigned long window, int width, int height);
  void DestroyWindow(unsigned long window);
  // Ends the X server at once, as a crash would (this process lets go of it first).
  void KillServer();
  // Whether a top-level window is mapped (a program has shown something).
  bool AnyWindowMapped() const;
  int MappedWindowCount() const;

  struct TGeometry {
    int X = 0, Y = 0, Width = 0, Height = 0; // the window's inside, in screen coordinates
  };
  // The first mapped top-level window with this title, or 0.
  unsigned long FindWindow(const std::string& title) const;
  TGeometry Geometry(unsigned long window) const;
  // Asks the window to close as a window manager does (WM_DELETE_WINDOW).
  void RequestClose(unsigned long window);
  // A window property of 32-bit items (empty when it is not set).
  std::vector<long> Property(unsigned long window, const std::string& name) const;
  // The size limits a window asks for; false when it gives none.
  bool SizeLimits(unsigned long window, TGeometry& least, TGeometry& most) const;

private:
  std::string FDisplay;
  int FPid = -1;
  void* FConnection = nullptr;
};

} // namespace odtest
