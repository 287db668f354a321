// Drawing into a window that another program owns (the host of the static preview and of
// the window run), given by its X11 window id. A host window that goes away ends the work
// cleanly.
#pragma once

#include "Pixels.h"

namespace od {

class TForeignWindow {
public:
  enum class TState { Visible, NotVisible, Gone };

  explicit TForeignWindow(unsigned long windowId);
  ~TForeignWindow();
  TForeignWindow(const TForeignWindow&) = delete;
  TForeignWindow& operator=(const TForeignWindow&) = delete;

  // Whether the window is mapped and viewable, not yet, or no longer there.
  TState Check();
  unsigned long WindowId() const { return FWindowId; }
  // The root window of the default screen of the display named in the environment.
  static unsigned long RootWindowId();
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // The window takes input only: nothing can be drawn in it (as of the last Check).
  bool InputOnly() const { return FInputOnly; }
  // Draws the picture at (0, 0) of the window, once; false when the window went away. The
  // display system must be started (TApplication::Initialize).
  bool Present(const TPixelView& picture);

private:
  unsigned long FWindowId;
  int FWidth = 0, FHeight = 0;
  bool FInputOnly = false;
};

} // namespace od
