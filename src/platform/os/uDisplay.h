// Inside the os layer: the display system's windows (SDL2) and what every window does with
// them, written once: putting a picture on a window and turning the display system's input
// into ours.
#pragma once

#include "uInput.h"
#include "uPixels.h"

struct SDL_Window;
union SDL_Event;

namespace od {

// Draws the area of the picture at the same place of the window's surface and puts that part
// on the screen; false when the window has no surface.
bool UploadPicture(SDL_Window* window, const TPixelView& picture, const TRect& area);
// The input event of an event of the display system; Kind None for anything else.
TInputEvent TranslateInput(const SDL_Event& event);

} // namespace od
