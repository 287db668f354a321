// Inside the os layer: the display system's windows (SDL2) and what every window does with
// them, written once: putting a picture on a window and turning the display system's input
// into ours.
#pragma once

#include "Input.h"
#include "Pixels.h"

struct SDL_Window;
union SDL_Event;

namespace od {

// Draws the area of the picture at the same place of the window's surface and puts that part
// on the screen; false when the window has no surface.
bool UploadPicture(SDL_Window* window, const TPixelView& picture, const TRect& area);
// The input event of an event of the display system; Kind None for anything else.
TInputEvent TranslateInput(const SDL_Event& event);

// Whether the display system was started on Wayland.
bool OnWayland();
// A window given by an X11 id is to be drawn into: the display system is to start on X11.
// Throws Exception when it already runs on Wayland.
void RequireX11Windows();
// The connection to the display went away: nothing can be shown any more. This copy's files
// go the way a close takes them, the loss is said on standard error, and the process ends
// with exit 1. Throws nothing (it runs inside the display library's handlers).
[[noreturn]] void EndOnLostConnection(const char* display) noexcept;

} // namespace od
