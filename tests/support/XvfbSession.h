// A private X server for one end-to-end test, with screen capture and real input.
#pragma once

#include "TestSupport.h"
#include "uBitmap.h"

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
  void MapWindow(unsigned long window);
  void UnmapWindow(unsigned long window);
  void ResizeWindow(unsigned long window, int width, int height);
  void DestroyWindow(unsigned long window);
  // Ends the X server at once, as a crash would (this process lets go of it first).
  void KillServer();
  // Whether a top-level window is mapped (a program has shown something).
  bool AnyWindowMapped() const;

private:
  std::string FDisplay;
  int FPid = -1;
  void* FConnection = nullptr;
};

} // namespace odtest
