#include "uErrorBox.h"

#include "uCanvas.h"
#include "uFonts.h"
#include "uForms.h"
#include "uPaintCanvas.h"
#include "uSystem.h"

#include <SDL.h>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace od {

namespace {

// The box's picture: the message above an OK button, in the dialog colours.
TBitmap BoxPicture(const std::vector<std::string>& lines, const TFont& font, int& buttonTop) {
  const int lineHeight = TextHeight(font);
  int textWidth = 0;
  for (const std::string& line : lines) textWidth = std::max(textWidth, TextWidth(font, line));
  const int w = std::max(textWidth + 48, 240), h = 24 + lineHeight * static_cast<int>(lines.size()) + 20 + 26 + 14;
  TBitmap picture(w, h);
  picture.Fill(ColorToPixel(RGB(236, 233, 216)));
  int y = 24;
  for (const std::string& line : lines) {
    TextOut(picture, 24, y, font, line, 0);
    y += lineHeight;
  }
  buttonTop = y + 20;
  TCanvas canvas(picture);
  const int bx = (w - 80) / 2;
  canvas.BrushColor = RGB(0, 0, 0);
  canvas.FillRect(bx, buttonTop, bx + 80, buttonTop + 26);
  canvas.BrushColor = RGB(255, 255, 255);
  canvas.FillRect(bx + 1, buttonTop + 1, bx + 79, buttonTop + 25);
  canvas.BrushColor = RGB(236, 233, 216);
  canvas.FillRect(bx + 2, buttonTop + 2, bx + 78, buttonTop + 24);
  TextOut(picture, bx + (80 - TextWidth(font, "OK")) / 2, buttonTop + (26 - lineHeight) / 2, font, "OK", 0);
  return picture;
}

void Show(SDL_Window* window, const TBitmap& picture) {
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface) return;
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  SDL_ConvertPixels(std::min(picture.Width(), surface->w), std::min(picture.Height(), surface->h),
                    SDL_PIXELFORMAT_RGB888, picture.ScanLine(0), picture.Width() * 4, surface->format->format,
                    surface->pixels, surface->pitch);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  SDL_UpdateWindowSurface(window);
}

} // namespace

void ShowErrorBox(const std::string& title, const std::string& message, void* parentWindow) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  std::fflush(stderr);
  if (!DisplayAvailable() || TerminationRequested()) return;
  try {
    TApplication::Instance().Initialize();
  } catch (const std::exception&) {
    return; // no display after all: the message is on stderr
  }
  // A window of our own, drawn with our own fonts, above every other window of ours and
  // holding the keyboard: a key, or a click on it, dismisses it.
  const TFont font{"Tahoma", 0, 13};
  int buttonTop = 0;
  const TBitmap picture = BoxPicture(TextLines(font, message, 480, true, false), font, buttonTop);
  SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, picture.Width(),
                                        picture.Height(), SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR);
  if (!window) return;
  if (parentWindow) SDL_SetWindowModalFor(window, static_cast<SDL_Window*>(parentWindow));
  SDL_ShowWindow(window);
  SDL_RaiseWindow(window);
  SDL_SetWindowInputFocus(window);
  Show(window, picture);
  const uint32_t id = SDL_GetWindowID(window);
  for (bool done = false; !done;) {
    SDL_Event e;
    if (!SDL_WaitEvent(&e)) break;
    switch (e.type) {
    case SDL_KEYDOWN: done = true; break; // modal: a key meant for any of our windows answers it
    case SDL_MOUSEBUTTONDOWN: done = e.button.windowID == id; break;
    case SDL_WINDOWEVENT:
      if (e.window.windowID == id && e.window.event == SDL_WINDOWEVENT_CLOSE) done = true;
      if (e.window.windowID == id && e.window.event == SDL_WINDOWEVENT_EXPOSED) Show(window, picture);
      if (e.window.windowID == id && e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) SDL_RaiseWindow(window);
      break;
    case SDL_QUIT:
      SDL_PushEvent(&e); // the loop that follows ends the program
      done = true;
      break;
    default: break;
    }
  }
  SDL_DestroyWindow(window);
  if (parentWindow) { // the keyboard goes back to the window the box belonged to
    SDL_RaiseWindow(static_cast<SDL_Window*>(parentWindow));
    SDL_SetWindowInputFocus(static_cast<SDL_Window*>(parentWindow));
  }
}

} // namespace od
