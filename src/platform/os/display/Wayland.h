// Every Wayland call of the program, in one unit: what the display system's Wayland driver
// cannot do itself. Its windows have no surface to draw into without OpenGL, so each window
// gets shared-memory buffers of its own that go straight to the compositor; hints are
// subsurfaces of their owner; a lost compositor is told apart from a quit. Used by the
// Wayland backend only.
#pragma once

#include "Pixels.h"

#include <vector>

struct SDL_Window;

namespace od {

namespace wayland {

// The window's pixels to draw into, width x height: a buffer the compositor does not hold,
// holding what was last shown. No Bits when the buffers cannot be made.
TPixelRows WindowRows(SDL_Window* window, int width, int height);
// Puts the buffer of WindowRows on the screen, the rectangles given as changed (all of it when
// none). A window that is not shown yet keeps it until ShowDrawn.
void ShowRows(SDL_Window* window, const std::vector<TRect>& changed);
// After the window has been shown: puts what was drawn while it was hidden on the screen.
void ShowDrawn(SDL_Window* window);
// Lets go of the window's buffers and hint, before the window goes.
void Forget(SDL_Window* window);

// Whether the connection to the compositor was lost (the display system then reports a quit).
bool ConnectionLost();

// A hint below the pointer: a surface of its own placed over the owner's window, which takes
// no input and no focus.
class THintWindow {
public:
  THintWindow() = default;
  ~THintWindow() { Hide(); }
  THintWindow(const THintWindow&) = delete;
  THintWindow& operator=(const THintWindow&) = delete;
  // Shows the picture with its top-left corner at (x, y) of the owner's client area; replaces a
  // hint shown before.
  void Show(SDL_Window* owner, const TPixelView& picture, int x, int y);
  void Hide();

private:
  SDL_Window* FOwner = nullptr;
};

} // namespace wayland

} // namespace od
