// Every Wayland call of the program, in one unit: a client of our own on libwayland-client,
// with xdg-shell toplevels, the outputs as xdg-output describes them, the seats as they change
// (keyboards and pointers that come and go, keymaps compiled by xkbcommon, none at all), and
// shared-memory buffers at the output's physical pixels (a whole-number buffer scale, or a
// viewport for a fractional one). Used by the Wayland backend only; SDL plays no part in it
// but for its event queue, which carries our posted events and the quit.
#pragma once

#include "DisplayBackend.h"

#include <cstdint>
#include <memory>

namespace od {

namespace wayland {

// Connects to the compositor of WAYLAND_DISPLAY and learns its outputs and seats; throws
// Exception with the user's message when it cannot (no compositor, or one without the shell
// or the shared memory that windows need).
std::unique_ptr<TDisplayBackend> Start();

// The window's size in the compositor's own (logical) units against its pixels: what a
// fractional scale gives. Exposed for tests of the sizing rules.
struct TSizing {
  int LogicalWidth = 0, LogicalHeight = 0; // the surface's size to the compositor
  int BufferWidth = 0, BufferHeight = 0;   // its pixels
  int BufferScale = 1;                     // a whole-number scale, or 1 with a viewport
  bool Viewport = false;                   // the buffer is shown at the logical size
  int Zoom = 1;                            // design pixels to buffer pixels
  int OffsetX = 0, OffsetY = 0;            // where the design's picture lies in the buffer
};
// For a design of designWidth x designHeight pixels (a dialog's, fixed; 0 for a full-screen
// window, which takes the buffer's size) on a surface the compositor sized logicalWidth x
// logicalHeight (0: its own choice), at scale (pixels per logical unit), with or without a
// viewport to show a buffer of any size at the logical size.
TSizing SizeFor(int designWidth, int designHeight, int logicalWidth, int logicalHeight,
                double scale, bool viewport);

} // namespace wayland

} // namespace od
